#pragma once

#include <QLocalSocket>
#include <QMetaType>
#include <QPointer>
#include <QString>

#include <bitset>

namespace FHC {

/**
 * One connected file-manager extension: its socket and the directories it
 * asked about, so that status pushes reach only those who want them.
 * Writing never waits: an extension that stops reading is cut off once its
 * unsent bytes pass a limit.
 */
class SocketListener
{
public:
    explicit SocketListener(QLocalSocket *socket);

    /// Sends one line; `flush` hands it to the system at once, without waiting.
    void sendMessage(const QString &message, bool flush = false) const;
    void sendError(const QString &message, bool flush = false) const { sendMessage(QStringLiteral("ERROR:") + message, flush); }

    /// The filter keeps two bits per directory hash: it may answer true for a
    /// directory never added, never false for one that was.
    void addWatchedDirectory(uint hash);
    bool hasWatchedDirectory(uint hash) const;

    QLocalSocket *socket() const { return _socket; }

    /// Bytes an extension may leave unread before it is cut off.
    static constexpr qint64 maxUnsentBytes = 4 * 1024 * 1024;

private:
    static std::pair<size_t, size_t> bitsOf(uint hash);

    QPointer<QLocalSocket> _socket;
    std::bitset<1024> _watchedDirectories;
    mutable bool _cutOff = false;
};

} // namespace FHC

Q_DECLARE_METATYPE(FHC::SocketListener *)
