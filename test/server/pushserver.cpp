/*
 * Runs a web-socket server on a loopback port and tracks a login state for each client. A
 * connection passes from the listener, after the TLS handshake if there is one, through handOver()
 * to the web-socket server, and slotNewConnection() then pairs the finished web socket with its
 * transport in _clients. The text frame handler moves a client from collecting two frames to being
 * logged in. The control methods work on that list, on the two sets of refused users and on the
 * silenced flag.
 */
#include "server/pushserver.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>

namespace FHC {
namespace TestServer {

namespace {

    /**
     * Accepts TCP connections itself (TLS included) and hands them to the
     * web-socket server, so the server keeps the transport of each client.
     */
    class PushListener : public QTcpServer
    {
    public:
        PushListener(const QSslConfiguration &tls, std::function<void(QTcpSocket *)> handOver, QObject *parent)
            : QTcpServer(parent)
            , _tls(tls)
            , _handOver(std::move(handOver))
        {
        }

    protected:
        void incomingConnection(qintptr descriptor) override
        {
            // listen() passes a default-constructed configuration when it has no certificate, and
            // that one is null: plain TCP, handed over at once.
            if (_tls.isNull()) {
                auto socket = new QTcpSocket(this);
                if (socket->setSocketDescriptor(descriptor))
                    _handOver(socket);
                else
                    socket->deleteLater();
                return;
            }
            auto socket = new QSslSocket(this);
            if (!socket->setSocketDescriptor(descriptor)) {
                socket->deleteLater();
                return;
            }
            socket->setSslConfiguration(_tls);
            // Hand-over waits for the end of the handshake, because the web-socket server is to
            // see decrypted bytes only.
            connect(socket, &QSslSocket::encrypted, this, [this, socket] { _handOver(socket); });
            // A client that leaves during the handshake is not handed over, so its socket is freed
            // here instead of staying until the listener goes.
            connect(socket, &QAbstractSocket::disconnected, socket, [socket] {
                if (!socket->isEncrypted())
                    socket->deleteLater();
            });
            // Aborting also leads to the disconnected handler above, which frees the socket.
            connect(socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), socket, [socket] { socket->abort(); });
            socket->startServerEncryption();
        }

    private:
        QSslConfiguration _tls;
        std::function<void(QTcpSocket *)> _handOver;
    };

} // namespace

PushServer::PushServer(CheckCredentials check, QObject *parent)
    : QObject(parent)
    , _check(std::move(check))
{
}

PushServer::~PushServer()
{
    // The sockets are children and are deleted after this body, when the client list is already
    // gone, so their signals must not reach the handlers here any more.
    for (const auto &client : qAsConst(_clients))
        client.socket->disconnect(this);
}

bool PushServer::listen(const QSslCertificate &certificate, const QSslKey &key)
{
    _secure = !certificate.isNull();
    QSslConfiguration tls;
    if (_secure) {
        tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certificate);
        tls.setPrivateKey(key);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    }
    // The transport is encrypted before the hand-over, if at all.
    _server = new QWebSocketServer(QStringLiteral("Quaystone push"), QWebSocketServer::NonSecureMode, this);
    connect(_server, &QWebSocketServer::newConnection, this, &PushServer::slotNewConnection);
    _listener = new PushListener(tls, [this](QTcpSocket *transport) { handOver(transport); }, this);
    // Port 0 lets the system pick a free port; url() reports the one chosen, so ask for it after
    // listen() has succeeded.
    return _listener->listen(QHostAddress::LocalHost, 0);
}

QUrl PushServer::url() const
{
    if (!_listener)
        return QUrl();
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/push/ws").arg(_secure ? QStringLiteral("wss") : QStringLiteral("ws")).arg(_listener->serverPort()));
}

void PushServer::handOver(QTcpSocket *transport)
{
    // Recorded before the web-socket handshake starts, as slotNewConnection() looks the transport
    // up here.
    _transports.append(transport);
    // A transport that dies before it is matched must not leave a dangling pointer in the list.
    // Only the pointer's value is compared, the object is not touched.
    connect(transport, &QObject::destroyed, this, [this, transport] { _transports.removeAll(transport); });
    _server->handleConnection(transport);
}

void PushServer::slotNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QWebSocket *socket = _server->nextPendingConnection()) {
        socket->setParent(this);
        ++_accepted;
        QTcpSocket *transport = nullptr;
        for (QTcpSocket *candidate : qAsConst(_transports)) {
            // The listener is bound to loopback, so the client's port tells open connections
            // apart. Without a match transport stays null, and silenceConnections() then blocks
            // the web socket alone.
            if (candidate->peerPort() == socket->peerPort()) {
                transport = candidate;
                break;
            }
        }
        _transports.removeAll(transport);
        _clients.append(Client { socket, transport, {}, {}, false });
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &message) {
            _receivedFrames.append(message);
            // Looked up by socket on each frame, since positions in the list shift when other
            // clients leave.
            for (auto &client : _clients) {
                if (client.socket != socket)
                    continue;
                if (!client.user.isEmpty())
                    return; // nothing more is expected from an authenticated client
                client.frames.append(message);
                // The first frame is kept as the user name until the second brings the secret.
                if (client.frames.size() < 2)
                    return;
                const QString user = client.frames.at(0);
                const QString secret = client.frames.at(1);
                // Cleared before the outcome is known, so after a failed login the next two frames
                // form a fresh attempt on the same connection.
                client.frames.clear();
                // A refused user is closed without an answer and without asking _check; refused
                // credentials get the error text and stay connected.
                if (_refusedUsers.contains(user)) {
                    socket->close();
                    return;
                }
                if (_check(user, secret) && !_refusedCredentials.contains(user)) {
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
            // Deferred, because the socket is still emitting the signal that led here.
            socket->deleteLater();
        });
    }
}

void PushServer::silenceConnections()
{
    for (auto &client : _clients) {
        if (client.silenced)
            continue;
        // The flag belongs to the client, so later connections are not affected. With its signals
        // blocked the socket no longer reports a disconnect either, and its entry stays in
        // _clients; connections() and notify() therefore skip silenced clients.
        client.silenced = true;
        // Nothing read means no pong and no answer; the web socket reads
        // only when its transport says data arrived.
        if (client.transport)
            client.transport->blockSignals(true);
        client.socket->blockSignals(true);
    }
}

void PushServer::refuseUser(const QString &user, bool refuse)
{
    // Lifting the refusal only admits new logins; connections closed before are not restored.
    if (!refuse) {
        _refusedUsers.remove(user);
        return;
    }
    _refusedUsers.insert(user);
    for (const auto &client : qAsConst(_clients)) {
        if (client.user == user)
            client.socket->close();
    }
}

void PushServer::refuseCredentials(const QString &user, bool refuse)
{
    // Clients logged out by an earlier refusal stay so until they send user and secret again.
    if (!refuse) {
        _refusedCredentials.remove(user);
        return;
    }
    _refusedCredentials.insert(user);
    for (auto &client : _clients) {
        // Silenced clients are left alone, as an error text would be a sign of life.
        if (client.user != user || client.silenced)
            continue;
        client.user.clear(); // its next two frames are a new login
        client.socket->sendTextMessage(QStringLiteral("err: Invalid credentials"));
    }
}

void PushServer::dropConnections(const QString &user)
{
    // Collected first: an aborted socket may leave the client list at once.
    QList<QWebSocket *> sockets;
    for (const auto &client : qAsConst(_clients)) {
        if (client.user == user)
            sockets.append(client.socket);
    }
    for (QWebSocket *socket : qAsConst(sockets))
        socket->abort();
}

void PushServer::notify(const QString &user, const QByteArray &message)
{
    for (const auto &client : qAsConst(_clients)) {
        // Clients that have not logged in have an empty user, so a message for a named user passes
        // them by.
        if (client.user == user && !client.silenced)
            client.socket->sendTextMessage(QString::fromLatin1(message));
    }
}

int PushServer::connections(const QString &user) const
{
    int n = 0;
    for (const auto &client : _clients) {
        if (client.silenced)
            continue;
        // With no name given, every logged-in client counts. With two clients of "a", one of "b"
        // and one not logged in, connections() gives 3 and connections("a") gives 2.
        if (user.isEmpty() ? !client.user.isEmpty() : client.user == user)
            ++n;
    }
    return n;
}

} // namespace TestServer
} // namespace FHC
