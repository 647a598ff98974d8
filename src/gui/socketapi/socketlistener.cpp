/*
 * Writes lines to one file-manager connection and remembers, in a small filter, which directories
 * it asked about. sendMessage() lets at most one line through per call and marks the connection as
 * cut off when too much stays unsent.
 */
#include "socketapi/socketlistener.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSocketApi)

namespace FHC {

SocketListener::SocketListener(QLocalSocket *socket)
    : _socket(socket)
{
}

void SocketListener::sendMessage(const QString &message, bool flush) const
{
    if (!_socket) {
        qCWarning(lcSocketApi) << "Not sending message to dead socket:" << message;
        return;
    }
    if (_cutOff)
        return;
    QString line = message;
    // One trailing break is allowed and taken off here, since the line gets its own below.
    if (line.endsWith(QLatin1Char('\n')))
        line.chop(1);
    // A line break inside (a file name may hold one) would let the text pass for lines of its own.
    if (line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r'))) {
        qCWarning(lcSocketApi) << "Not sending a message that holds a line break:" << line;
        return;
    }
    qCDebug(lcSocketApi) << "Sending SocketAPI message -->" << line << "to" << _socket;
    line += QLatin1Char('\n');
    const QByteArray bytes = line.toUtf8();
    const qint64 sent = _socket->write(bytes);
    if (sent != bytes.size())
        qCWarning(lcSocketApi) << "Could not send all data on socket for " << line;
    if (flush)
        _socket->flush();
    if (_socket->bytesToWrite() > maxUnsentBytes) {
        qCWarning(lcSocketApi) << "Cutting off" << _socket << ": it left" << _socket->bytesToWrite() << "bytes unread";
        // Set at once, because the queued abort runs later and messages sent until then must be
        // dropped.
        _cutOff = true;
        // Not from inside the write: the caller may be walking the listeners.
        QMetaObject::invokeMethod(_socket.data(), &QLocalSocket::abort, Qt::QueuedConnection);
    }
}

std::pair<size_t, size_t> SocketListener::bitsOf(uint hash)
{
    // Two ten-bit numbers, each below 1024: hash 0x00050403 gives 3 from the low half and 5 from
    // the high half.
    return { hash & 0x3FF, (hash >> 16) & 0x3FF };
}

void SocketListener::addWatchedDirectory(uint hash)
{
    const auto bits = bitsOf(hash);
    _watchedDirectories.set(bits.first);
    _watchedDirectories.set(bits.second);
}

bool SocketListener::hasWatchedDirectory(uint hash) const
{
    const auto bits = bitsOf(hash);
    return _watchedDirectories.test(bits.first) && _watchedDirectories.test(bits.second);
}

} // namespace FHC
