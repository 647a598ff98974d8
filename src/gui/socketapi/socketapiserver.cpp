/*
 * Accepts local socket connections and hands out those of the same user: slotIncoming() checks
 * each new peer and queues it, newConnection() tells the owner, and nextPendingConnection() takes
 * the oldest from the queue. listen() also takes over a socket file that a dead instance left
 * behind.
 */
#include "socketapi/socketapiserver.h"

#include "app/qtlocalpeer.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSocketApi)

namespace FHC {

namespace {
    /// Whether a process answers at `path`; a socket file nobody listens on refuses at once.
    bool isServed(const QString &path)
    {
        QLocalSocket probe;
        probe.connectToServer(path);
        const bool served = probe.waitForConnected(1000);
        probe.abort();
        return served;
    }
}

SocketApiServer::SocketApiServer(QObject *parent)
    : QObject(parent)
{
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&_server, &QLocalServer::newConnection, this, &SocketApiServer::slotIncoming);
}

SocketApiServer::~SocketApiServer() = default;

bool SocketApiServer::listen(const QString &path)
{
    if (_server.listen(path))
        return true;
    // Only an address in use can mean a leftover socket file; other errors stand.
    if (_server.serverError() != QAbstractSocket::AddressInUseError)
        return false;
    const QFileInfo existing(path);
    // A path with a live server, a directory or a path that is gone again is not removed.
    if (isServed(path) || existing.isDir() || !existing.exists()) {
        qCWarning(lcSocketApi) << "Another process serves" << path;
        return false;
    }
    qCInfo(lcSocketApi) << "Replacing the socket a previous instance left at" << path;
    if (!QLocalServer::removeServer(path))
        return false;
    return _server.listen(path);
}

void SocketApiServer::close()
{
    _server.close();
}

QLocalSocket *SocketApiServer::nextPendingConnection()
{
    // A queued socket may have been deleted since, which leaves a null pointer to skip.
    while (!_pending.isEmpty()) {
        if (QLocalSocket *socket = _pending.takeFirst())
            return socket;
    }
    return nullptr;
}

void SocketApiServer::slotIncoming()
{
    while (QLocalSocket *socket = _server.nextPendingConnection()) {
        if (!SharedTools::QtLocalPeer::peerIsSameUser(socket, "a file-manager connection")) {
            qCWarning(lcSocketApi) << "Closed a connection of another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        _pending.append(socket);
        emit newConnection();
    }
}

} // namespace FHC
