#pragma once

#include <QStringList>

class Shooter;

namespace FHC {
class AccountState;
class FolderMan;
namespace TestServer {
class Server;
}
}

/**
 * The account page (connected with quota and folders, its tree with check
 * boxes and notices, signed out, with the encryption banner), the folder
 * menu, the three add-folder wizard pages and the folder creation dialog,
 * each light and dark; returns the shots that failed.
 */
QStringList shootAccountPage(Shooter &shooter, FHC::TestServer::Server &server, FHC::AccountState *accountState,
    FHC::FolderMan &folderMan, const QString &localRoot);
