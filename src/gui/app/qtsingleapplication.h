#pragma once

#include <QApplication>
#include <QLocalSocket>

namespace SharedTools {

class QtLocalPeer;

/**
 * A widgets application of which one process per user runs: the first start
 * holds the instance lock for its whole life and listens for the messages of
 * later starts, which only send theirs.
 */
class QtSingleApplication : public QApplication
{
    Q_OBJECT
public:
    QtSingleApplication(const QString &id, int &argc, char **argv);
    ~QtSingleApplication() override;

    /// True when another process is the running instance.
    bool isRunning() const { return _running; }
    /// Delivers a message to the running instance; true once it acknowledged.
    bool sendMessage(const QString &message, int timeout = 5000);
    QString applicationId() const { return _id; }

signals:
    void messageReceived(const QString &message, QLocalSocket *socket);

private:
    QString _id;
    QtLocalPeer *_peer = nullptr;
    bool _running = false;
};

} // namespace SharedTools
