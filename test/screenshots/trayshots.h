#pragma once

#include <QStringList>

class Shooter;

namespace FHC {
class FolderMan;
namespace TestServer {
class Server;
}
}

/**
 * The tray window over alice's account on the test server (activities,
 * notifications with actions, a sync error, search results): the panel with
 * its activity list and sync progress, the account menu, search results and
 * an empty search, the file activity dialog and the ordinary-window mode;
 * returns the shots that failed.
 */
QStringList shootTray(Shooter &shooter, FHC::TestServer::Server &server, FHC::FolderMan &folderMan, const QString &localRoot);
