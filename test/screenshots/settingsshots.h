#pragma once

#include "network/account.h"

#include <QPalette>
#include <QStringList>

class Shooter;

namespace FHC {
namespace TestServer {
class Server;
}
}

/// The settings window and its dialogs, each in a light and a dark palette; returns the shots that failed.
QStringList shootSettings(Shooter &shooter, FHC::TestServer::Server &server, const FHC::AccountPtr &account);

/// The dark palette the shots use.
QPalette darkPalette();
