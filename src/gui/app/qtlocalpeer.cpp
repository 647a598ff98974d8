/*
 * Lets a later start of the program hand a message to the first one over a local socket.
 * isClient() settles the roles: the process that gets the write lock listens, and one that does
 * not get it may send. On the listening side receiveConnection() checks the sender's user and
 * opens an empty buffer in _pending, and readMessage() fills it until the frame is whole, then
 * acknowledges and emits messageReceived. A socket has an entry in _pending only while its message
 * is still awaited.
 */
#include "app/qtlocalpeer.h"

#include <QDataStream>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

namespace SharedTools {

Q_LOGGING_CATEGORY(lcLocalPeer, "tidewell.gui.application.localpeer", QtInfoMsg)

namespace {
    constexpr int lengthSize = 4;
    constexpr int receiveTimeoutMs = 2000;
    const QByteArray ack = QByteArrayLiteral("ack");

    bool socketPeerCredentials(qintptr descriptor, uid_t *uid, pid_t *pid)
    {
        struct ucred cred = {};
        socklen_t len = sizeof(cred);
        if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
            return false;
        *uid = cred.uid;
        *pid = cred.pid;
        return true;
    }

    QtLocalPeer::PeerCredentialsLookup &peerCredentialsLookup()
    {
        static QtLocalPeer::PeerCredentialsLookup lookup;
        return lookup;
    }
}

void QtLocalPeer::setPeerCredentialsLookup(PeerCredentialsLookup lookup)
{
    peerCredentialsLookup() = std::move(lookup);
}

QtLocalPeer::QtLocalPeer(QObject *parent, const QString &directory, const QString &id)
    : QObject(parent)
    , _socketName(directory + QLatin1Char('/') + id + QStringLiteral(".socket"))
    , _lockFile(directory + QLatin1Char('/') + id + QStringLiteral(".lock"))
{
    if (!_lockFile.open(QIODevice::ReadWrite))
        qCWarning(lcLocalPeer) << "Cannot open the instance lock file" << _lockFile.fileName() << _lockFile.errorString();
}

bool QtLocalPeer::isClient()
{
    if (_lockFile.isLocked())
        return false;
    // Does not block: a second start must learn at once that the lock is taken, not wait until the
    // first instance ends.
    if (!_lockFile.lock(QtLockedFile::WriteLock, false))
        return true;

    // Only the lock holder may remove a socket a crashed instance left behind.
    if (!QLocalServer::removeServer(_socketName))
        qCWarning(lcLocalPeer) << "QtSingleCoreApplication: could not cleanup socket";
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(_socketName))
        qCWarning(lcLocalPeer) << "QtSingleCoreApplication: listen on local socket failed," << _server->errorString();
    connect(_server, &QLocalServer::newConnection, this, &QtLocalPeer::receiveConnection);
    return false;
}

bool QtLocalPeer::sendMessage(const QString &message, int timeout, bool block)
{
    if (!isClient())
        return false;

    QLocalSocket socket;
    bool connected = false;
    // The lock holder takes the lock before it listens, so a first attempt can come too early. A
    // timeout of 5000 gives two attempts of up to 2500 ms each, 250 ms apart.
    for (int attempt = 0; attempt < 2 && !connected; ++attempt) {
        if (attempt > 0)
            QThread::msleep(250);
        socket.connectToServer(_socketName);
        connected = socket.waitForConnected(timeout / 2);
    }
    if (!connected)
        return false;

    const QByteArray text = message.toUtf8();
    // The text "hi" becomes the six bytes 00 00 00 02 68 69.
    QByteArray frame(lengthSize, '\0');
    qToBigEndian<quint32>(quint32(text.size()), frame.data());
    frame.append(text);
    socket.write(frame);
    bool result = socket.waitForBytesWritten(timeout);
    if (result) {
        // The answer may arrive in pieces. The loop also ends when a wait times out or the
        // connection closes; the short read then differs from ack and the result is false.
        while (socket.bytesAvailable() < ack.size() && socket.waitForReadyRead(timeout)) { }
        result = socket.read(ack.size()) == ack;
    }
    // No time limit applies here: the call returns once the receiving side closes the connection.
    if (block)
        socket.waitForDisconnected(-1);
    return result;
}

bool QtLocalPeer::peerIsSameUser(QLocalSocket *socket, const char *what)
{
    uid_t uid = 0;
    pid_t pid = 0;
    const auto &lookup = peerCredentialsLookup();
    const qintptr descriptor = socket->socketDescriptor();
    if (!(lookup ? lookup(descriptor, &uid, &pid) : socketPeerCredentials(descriptor, &uid, &pid))) {
        qCWarning(lcLocalPeer).noquote() << QStringLiteral("Cannot tell who sent %1; refused").arg(QLatin1String(what));
        return false;
    }
    if (uid != ::geteuid()) {
        qCWarning(lcLocalPeer).noquote() << "Refused" << what << "from user" << uid << "process" << pid;
        return false;
    }
    return true;
}

void QtLocalPeer::receiveConnection()
{
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        if (!peerIsSameUser(socket)) {
            drop(socket);
            continue;
        }
        _pending.insert(socket, QByteArray());
        // A sender that stops half-way is dropped, never waited for.
        auto timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [this, socket] {
            qCWarning(lcLocalPeer) << "QtLocalPeer: Message reception failed: incomplete message";
            drop(socket);
        });
        timer->start(receiveTimeoutMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The socket is only a key here and is not dereferenced, as its destructor is already
        // running.
        connect(socket, &QObject::destroyed, this, [this, socket] { _pending.remove(socket); });
        // Bytes that arrived before readyRead was connected may not raise the signal again, so
        // they are read now.
        readMessage(socket);
    }
}

void QtLocalPeer::drop(QLocalSocket *socket)
{
    // With the entry gone first, a readMessage() call that still follows returns at once. Deletion
    // is deferred because this can run inside a signal of the socket or of its child timer.
    _pending.remove(socket);
    socket->abort();
    socket->deleteLater();
}

void QtLocalPeer::readMessage(QLocalSocket *socket)
{
    if (!_pending.contains(socket))
        return;
    QByteArray &buffer = _pending[socket];
    buffer.append(socket->readAll());
    if (buffer.size() < lengthSize)
        return;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData());
    // A length of 5 allows 9 bytes in all, and a tenth gets the connection dropped. The size limit
    // is tested first, which keeps the sum from overflowing.
    if (length > maxMessageSize || quint32(buffer.size()) > lengthSize + length) {
        qCWarning(lcLocalPeer) << "QtLocalPeer: Message reception failed: message of" << length << "bytes refused";
        drop(socket);
        return;
    }
    // The rest comes with a later readyRead. The timer is not restarted, so the whole message has
    // to arrive within receiveTimeoutMs.
    if (quint32(buffer.size()) < lengthSize + length)
        return;

    const QString message = QString::fromUtf8(buffer.mid(lengthSize));
    // This invalidates the reference `buffer`, so the text has to be decoded before it.
    _pending.remove(socket);
    if (auto timer = socket->findChild<QTimer *>())
        timer->stop();
    // Written and flushed before the signal, so that the sender need not wait for the connected
    // slots to finish.
    socket->write(ack);
    socket->flush();
    emit messageReceived(message, socket);
}

} // namespace SharedTools
