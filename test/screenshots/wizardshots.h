#pragma once

#include <QStringList>

class Shooter;

namespace FHC {
namespace TestServer {
class Server;
}
}

/// The setup wizard's pages and its connection-method question; returns the shots that failed.
QStringList shootWizard(Shooter &shooter, FHC::TestServer::Server &server);
