/*
 * Accepts sockets, sets up TLS when a certificate is present, and wraps each socket in an
 * HttpConnection that later calls back into handle(). Configuration is read as each socket
 * arrives, so certificates and verification settings belong before the first client connects.
 */
#include "server/httpserver.h"

#include "server/httpconnection.h"

#include <QLoggingCategory>
#include <QSslConfiguration>

Q_LOGGING_CATEGORY(lcHttpServer, "tidewell.testserver.http", QtInfoMsg)

namespace FHC {
namespace TestServer {

HttpServer::HttpServer(QObject *parent)
    : QTcpServer(parent)
{
}

HttpServer::~HttpServer() = default;

void HttpServer::setTls(const QSslCertificate &certificate, const QSslKey &key)
{
    // incomingConnection() copies these into each new socket; sockets already set up keep the
    // configuration they got.
    _certificate = certificate;
    _key = key;
}

void HttpServer::setClientCertificateMode(QSslSocket::PeerVerifyMode mode, const QList<QSslCertificate> &trusted)
{
    _peerVerifyMode = mode;
    _trustedClientCertificates = trusted;
}

bool HttpServer::listenOnLoopback(quint16 port)
{
    return listen(QHostAddress::LocalHost, port);
}

HttpResponse HttpServer::handle(HttpRequest &request)
{
    // With no handler installed the client still gets an answer, a 500.
    if (!_handler)
        return HttpResponse::text(500, "no handler");
    return _handler(request);
}

void HttpServer::incomingConnection(qintptr socketDescriptor)
{
    QTcpSocket *socket = nullptr;
    if (isSecure()) {
        auto ssl = new QSslSocket(this);
        // Returning here or in the plain branch leaves the connection count untouched, because it
        // is raised only after a socket has been adopted.
        if (!ssl->setSocketDescriptor(socketDescriptor)) {
            delete ssl;
            return;
        }
        auto config = ssl->sslConfiguration();
        config.setLocalCertificate(_certificate);
        config.setPrivateKey(_key);
        config.setPeerVerifyMode(_peerVerifyMode);
        if (!_sessionTickets) {
            // TLS 1.3 hands out tickets even with the option set; 1.2 honours it.
            config.setSslOption(QSsl::SslOptionDisableSessionTickets, true);
            config.setProtocol(QSsl::TlsV1_2);
        }
        // An empty list leaves the default CA certificates in place.
        if (!_trustedClientCertificates.isEmpty())
            config.setCaCertificates(_trustedClientCertificates);
        // The configuration is a copy, so it must be written back, and before
        // startServerEncryption(), for the handshake to use it.
        ssl->setSslConfiguration(config);
        connect(ssl, qOverload<const QList<QSslError> &>(&QSslSocket::sslErrors), ssl, [ssl](const QList<QSslError> &errors) {
            // A client certificate we asked for but do not know is refused.
            qCInfo(lcHttpServer) << "TLS errors from client" << errors;
            ssl->abort();
        });
        ssl->startServerEncryption();
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(socketDescriptor)) {
            delete socket;
            return;
        }
    }
    ++_connections;
    auto connection = new HttpConnection(socket, this, _nextConnectionId++);
    // The count falls when the connection object is destroyed, not when its socket closes. Using
    // the server as context drops the lambda if the server goes first.
    connect(connection, &QObject::destroyed, this, [this] { --_connections; });
}

} // namespace TestServer
} // namespace FHC
