#pragma once

#include "app/qtlockedfile.h"

#include <QHash>
#include <QLocalServer>
#include <QObject>

#include <functional>

#include <sys/types.h>

class QLocalSocket;

namespace SharedTools {

/**
 * One instance's end of the messages between two starts of the program. The
 * holder of the lock file listens on the socket next to it; any other process
 * of the same user is a client and may send it one message per connection:
 * a big-endian 32-bit length and that many UTF-8 bytes, answered by "ack".
 */
class QtLocalPeer : public QObject
{
    Q_OBJECT
public:
    /// `directory`: a private directory of this user; `id`: names the files in it.
    QtLocalPeer(QObject *parent, const QString &directory, const QString &id);

    /// True when another process holds the lock, so that this one must send, not listen.
    bool isClient();
    bool sendMessage(const QString &message, int timeout, bool block = false);

    QString socketName() const { return _socketName; }

    /// Messages above this size are dropped unread.
    static constexpr quint32 maxMessageSize = 64 * 1024;

    /// Whether the process at the other end of a local connection runs as this
    /// process's user; false for another user or when it cannot be told, logged
    /// as a refused `what`.
    static bool peerIsSameUser(QLocalSocket *socket, const char *what = "an instance message");

    /// Fills in the other end's user and process id; false when it cannot be told.
    using PeerCredentialsLookup = std::function<bool(qintptr descriptor, uid_t *uid, pid_t *pid)>;
    /// Tests put another lookup in place of SO_PEERCRED; an empty one restores it.
    static void setPeerCredentialsLookup(PeerCredentialsLookup lookup);

signals:
    void messageReceived(const QString &message, QLocalSocket *socket);

private slots:
    void receiveConnection();

private:
    void readMessage(QLocalSocket *socket);
    /// Closes a connection without an answer.
    void drop(QLocalSocket *socket);

    QString _socketName;
    QLocalServer *_server = nullptr;
    QtLockedFile _lockFile;
    QHash<QLocalSocket *, QByteArray> _pending;
};

} // namespace SharedTools
