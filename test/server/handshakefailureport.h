#pragma once

#include <QTcpServer>
#include <QUrl>

namespace FHC {
namespace TestServer {

/**
 * A port on 127.0.0.1 where every TLS handshake fails: the server reads the
 * client's hello and answers with a fatal "handshake_failure" alert, as a
 * server with no cipher or protocol in common would.
 */
class HandshakeFailurePort : public QTcpServer
{
    Q_OBJECT
public:
    explicit HandshakeFailurePort(QObject *parent = nullptr);
    bool start();
    QUrl url() const; // https://127.0.0.1:port
    int connections() const { return _connections; }

private:
    void answer();
    int _connections = 0;
};

} // namespace TestServer
} // namespace FHC
