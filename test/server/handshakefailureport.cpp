/*
 * Listens on a free loopback port and answers the first bytes from each client with a fixed TLS
 * alert, then hangs up. No TLS library is involved, so no certificate is needed. url() gives a
 * usable port only after start() has succeeded.
 */
#include "server/handshakefailureport.h"

#include <QTcpSocket>

namespace FHC {
namespace TestServer {

HandshakeFailurePort::HandshakeFailurePort(QObject *parent)
    : QTcpServer(parent)
{
    connect(this, &QTcpServer::newConnection, this, &HandshakeFailurePort::answer);
}

bool HandshakeFailurePort::start()
{
    return listen(QHostAddress::LocalHost);
}

QUrl HandshakeFailurePort::url() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(serverPort()));
}

void HandshakeFailurePort::answer()
{
    // One signal may stand for several waiting clients, hence the loop.
    while (QTcpSocket *socket = nextPendingConnection()) {
        ++_connections;
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            // Record type alert (21), TLS 1.2, length 2: fatal (2), handshake_failure (40).
            static const char alert[] = { 0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28 };
            socket->write(alert, sizeof alert);
            socket->disconnectFromHost();
        });
    }
}

} // namespace TestServer
} // namespace FHC
