#pragma once

#include <QList>
#include <QSet>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>

#include <functional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace FHC {
namespace TestServer {

/**
 * The push web socket: a client sends its user name and secret as the first
 * two text frames and then hears "notify_file", "notify_activity" and
 * "notify_notification" when its user's things change.
 */
class PushServer : public QObject
{
    Q_OBJECT
public:
    using CheckCredentials = std::function<bool(const QString &user, const QString &secret)>;

    explicit PushServer(CheckCredentials check, QObject *parent = nullptr);
    ~PushServer() override;

    bool listen(const QSslCertificate &certificate = QSslCertificate(), const QSslKey &key = QSslKey());
    QUrl url() const;

    void notify(const QString &user, const QByteArray &message);
    int connections(const QString &user = QString()) const;

    /** Every web-socket connection accepted since the start, authenticated or not. */
    int connectionsAccepted() const { return _accepted; }
    /** Every text frame that clients sent, in arrival order. */
    QStringList receivedFrames() const { return _receivedFrames; }
    /**
     * Stops reading from every open connection, as a hung server would: no
     * pong, no answer, no close. Later connections are served as usual.
     */
    void silenceConnections();
    /**
     * Closes the user's connections and closes every new one of the user
     * right after its credentials, until called again with false.
     */
    void refuseUser(const QString &user, bool refuse);
    /**
     * Answers "err: Invalid credentials" on the user's open connections and to
     * every new login of the user, as after a revoked app password, until
     * called again with false.
     */
    void refuseCredentials(const QString &user, bool refuse);
    /** Cuts the transport of the user's connections without a closing handshake, as a crashed server would. */
    void dropConnections(const QString &user);

private:
    struct Client
    {
        QWebSocket *socket = nullptr;
        QTcpSocket *transport = nullptr;
        QStringList frames;
        QString user; // set once authenticated
        bool silenced = false;
    };

    void slotNewConnection();
    void handOver(QTcpSocket *transport);

    CheckCredentials _check;
    QTcpServer *_listener = nullptr;
    QWebSocketServer *_server = nullptr;
    QList<QTcpSocket *> _transports; // handed to the web-socket server, not yet matched to a client
    QStringList _receivedFrames;
    int _accepted = 0;
    QList<Client> _clients;
    QSet<QString> _refusedUsers;
    QSet<QString> _refusedCredentials;
    bool _secure = false;
};

} // namespace TestServer
} // namespace FHC
