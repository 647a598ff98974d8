#pragma once

#include "quaystonesyncexport.h"

#include <QAbstractSocket>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <cstdint>

class QWebSocket;

namespace FHC {

QUAYSTONESYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPushNotifications)

class Account;

/**
 * Client of the server's push web socket: the server announces there that
 * files, activities or notifications of the account changed.
 *
 * The socket authenticates with the credentials' user and secret as its first
 * two text frames, so it is opened only to the account's own host, over wss
 * (ws only for a plain-http account), with the account's TLS configuration
 * and proxy. A keep-alive ping replaces a connection that went silent.
 */
class QUAYSTONESYNC_EXPORT PushNotifications : public QObject
{
    Q_OBJECT
public:
    explicit PushNotifications(Account *account, QObject *parent = nullptr);
    ~PushNotifications() override;

    /** Closes any open connection and connects afresh, with the failure count at 0. */
    void setup();

    /** True from the server's "authenticated" until the connection closes. */
    bool isReady() const { return _isReady; }

    /** Delay before reconnecting after refused credentials; applies from the next retry on. */
    void setReconnectTimerInterval(uint32_t interval);

    /** Interval of the keep-alive ping and of the wait for its pong. */
    void setPingInterval(int timeoutInterval);

    /**
     * Whether @p pushUrl may receive the credentials of an account at
     * @p accountUrl: a web-socket address on the account's host, encrypted
     * unless the account itself is plain http.
     */
    static bool isUsablePushUrl(const QUrl &pushUrl, const QUrl &accountUrl);

signals:
    void ready();
    void filesChanged(Account *account);
    void activitiesChanged(Account *account);
    void notificationsChanged(Account *account);
    /** The server refused the credentials three times in a row, or TLS failed. */
    void authenticationFailed();
    /** The socket failed, or the server offers no usable push address. */
    void connectionLost();

private slots:
    void onWebSocketConnected();
    void onWebSocketDisconnected();
    void onWebSocketTextMessageReceived(const QString &message);
    void onWebSocketError(QAbstractSocket::SocketError error);
    void onWebSocketSslErrors(const QList<QSslError> &errors);
    void onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload);
    void onPingTimedOut();

private:
    void openWebSocket();
    void closeWebSocket();
    void reconnectToWebSocket();
    void authenticateOnWebSocket();
    void handleNotifyFile();
    void handleNotifyActivity();
    void handleNotifyNotification();
    void handleAuthenticated();
    void handleInvalidCredentials();
    bool tryReconnectToWebSocket();
    void pingWebSocketServer();
    void startPingTimer();
    void startPingTimedOutTimer();
    void emitFilesChanged();
    void emitActivitiesChanged();
    void emitNotificationsChanged();
    void attachErrorHandlers();
    void detachErrorHandlers();
    QUrl accountUrlForLog() const;

    Account *_account = nullptr;
    QWebSocket *_webSocket = nullptr;
    uint8_t _failedAuthenticationAttemptsCount = 0;
    QTimer *_reconnectTimer = nullptr;
    uint32_t _reconnectTimerInterval = 20 * 1000;
    bool _isReady = false;
    QTimer _pingTimer;
    QTimer _pingTimedOutTimer;
    bool _pongReceivedFromWebSocketServer = false;
};

} // namespace FHC
