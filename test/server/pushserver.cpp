#include "pushserver.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QWebSocket>
#include <QWebSocketServer>

namespace FHC {
namespace TestServer {

PushServer::PushServer(CheckCredentials check, QObject *parent)
    : QObject(parent)
    , _check(std::move(check))
{
}

PushServer::~PushServer()
{
    for (const auto &client : qAsConst(_clients))
        client.socket->disconnect(this);
}

bool PushServer::listen(const QSslCertificate &certificate, const QSslKey &key)
{
    _secure = !certificate.isNull();
    _server = new QWebSocketServer(QStringLiteral("Quaystone push"), _secure ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
    if (_secure) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(certificate);
        config.setPrivateKey(key);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        _server->setSslConfiguration(config);
    }
    connect(_server, &QWebSocketServer::newConnection, this, &PushServer::slotNewConnection);
    return _server->listen(QHostAddress::LocalHost, 0);
}

QUrl PushServer::url() const
{
    if (!_server)
        return QUrl();
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/push/ws").arg(_secure ? QStringLiteral("wss") : QStringLiteral("ws")).arg(_server->serverPort()));
}

void PushServer::slotNewConnection()
{
    while (QWebSocket *socket = _server->nextPendingConnection()) {
        socket->setParent(this);
        _clients.append(Client { socket, {}, {} });
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &message) {
            for (auto &client : _clients) {
                if (client.socket != socket)
                    continue;
                if (!client.user.isEmpty())
                    return; // nothing more is expected from an authenticated client
                client.frames.append(message);
                if (client.frames.size() < 2)
                    return;
                const QString user = client.frames.at(0);
                const QString secret = client.frames.at(1);
                client.frames.clear();
                if (_check(user, secret)) {
                    client.user = user;
                    socket->sendTextMessage(QStringLiteral("authenticated"));
                } else {
                    socket->sendTextMessage(QStringLiteral("err: Invalid credentials"));
                }
                return;
            }
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            for (int i = 0; i < _clients.size(); ++i) {
                if (_clients.at(i).socket == socket) {
                    _clients.removeAt(i);
                    break;
                }
            }
            socket->deleteLater();
        });
    }
}

void PushServer::notify(const QString &user, const QByteArray &message)
{
    for (const auto &client : qAsConst(_clients)) {
        if (client.user == user)
            client.socket->sendTextMessage(QString::fromLatin1(message));
    }
}

int PushServer::connections(const QString &user) const
{
    int n = 0;
    for (const auto &client : _clients) {
        if (user.isEmpty() ? !client.user.isEmpty() : client.user == user)
            ++n;
    }
    return n;
}

} // namespace TestServer
} // namespace FHC
