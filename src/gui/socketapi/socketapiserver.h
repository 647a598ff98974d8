#pragma once

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QPointer>

class QLocalSocket;

namespace FHC {

/**
 * The file-manager extension's end point: a local socket in the user's
 * private directory. Only connections from processes of this user are
 * handed out; any other is closed before a byte is read or sent.
 */
class SocketApiServer : public QObject
{
    Q_OBJECT
public:
    explicit SocketApiServer(QObject *parent = nullptr);
    ~SocketApiServer() override;

    /**
     * Listens at `path`. A socket file that nobody answers on (an instance
     * that died) is replaced; one that a live process serves is left alone.
     */
    bool listen(const QString &path);
    void close();
    QString errorString() const { return _server.errorString(); }

    /// The oldest vetted connection not yet taken, or null.
    QLocalSocket *nextPendingConnection();

signals:
    void newConnection();

private slots:
    void slotIncoming();

private:
    QLocalServer _server;
    QList<QPointer<QLocalSocket>> _pending;
};

} // namespace FHC
