#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>

#include <functional>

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

private:
    struct Client
    {
        QWebSocket *socket = nullptr;
        QStringList frames;
        QString user; // set once authenticated
    };

    void slotNewConnection();

    CheckCredentials _check;
    QWebSocketServer *_server = nullptr;
    QList<Client> _clients;
    bool _secure = false;
};

} // namespace TestServer
} // namespace FHC
