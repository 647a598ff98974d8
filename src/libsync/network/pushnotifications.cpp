/*
 * Keeps a web socket open to the account's server and turns its text messages into signals about
 * changes. setup() closes and reopens the socket; once connected, the credentials go out, and the
 * answer either sets _isReady and starts the ping cycle or leads to a delayed retry. In that cycle
 * _pingTimer sends a ping and _pingTimedOutTimer waits for the pong, ending in setup() if none
 * came. closeWebSocket() stops the timers and detaches the error handlers, and openWebSocket()
 * attaches them again, so a deliberate close does not end in connectionLost().
 */
#include "network/pushnotifications.h"

#include "creds/abstractcredentials.h"
#include "network/account.h"
#include "network/capabilities.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QWebSocket>

namespace FHC {

Q_LOGGING_CATEGORY(lcPushNotifications, "tidewell.sync.pushnotifications", QtInfoMsg)

namespace {
    // Used for the pause before a ping and again for the wait for its pong, so a silent connection
    // is replaced about 60 seconds after the last pong.
    constexpr int defaultPingIntervalMs = 30 * 1000;
    constexpr uint8_t maxAllowedFailedAuthenticationAttempts = 3;
}

PushNotifications::PushNotifications(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _webSocket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
{
    connect(_webSocket, &QWebSocket::connected, this, &PushNotifications::onWebSocketConnected);
    connect(_webSocket, &QWebSocket::disconnected, this, &PushNotifications::onWebSocketDisconnected);
    connect(_webSocket, &QWebSocket::pong, this, &PushNotifications::onWebSocketPongReceived);
    attachErrorHandlers();

    // Single shot, because each round is started by hand: a pong starts the next pause, and a ping
    // starts the next wait.
    _pingTimer.setSingleShot(true);
    _pingTimer.setInterval(defaultPingIntervalMs);
    connect(&_pingTimer, &QTimer::timeout, this, &PushNotifications::pingWebSocketServer);

    _pingTimedOutTimer.setSingleShot(true);
    _pingTimedOutTimer.setInterval(defaultPingIntervalMs);
    connect(&_pingTimedOutTimer, &QTimer::timeout, this, &PushNotifications::onPingTimedOut);
}

PushNotifications::~PushNotifications()
{
    // The account may already be half gone (we are its child): close without
    // touching it, and without reporting the close as an error.
    _pingTimer.stop();
    _pingTimedOutTimer.stop();
    if (_reconnectTimer)
        _reconnectTimer->stop();
    _isReady = false;
    // Cuts all signals from the socket to this object, so that close() cannot reach
    // onWebSocketDisconnected(), which reads the account's URL for its log line.
    _webSocket->disconnect(this);
    _webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void PushNotifications::setup()
{
    qCInfo(lcPushNotifications) << "Setup push notifications";
    // Reset here and not in reconnectToWebSocket(): the retry timer calls that one, and the count
    // has to survive from one retry to the next.
    _failedAuthenticationAttemptsCount = 0;
    reconnectToWebSocket();
}

void PushNotifications::setReconnectTimerInterval(uint32_t interval)
{
    _reconnectTimerInterval = interval;
}

void PushNotifications::setPingInterval(int timeoutInterval)
{
    _pingTimer.setInterval(timeoutInterval);
    _pingTimedOutTimer.setInterval(timeoutInterval);
}

bool PushNotifications::isUsablePushUrl(const QUrl &pushUrl, const QUrl &accountUrl)
{
    if (!pushUrl.isValid() || pushUrl.host().isEmpty())
        return false;
    const QString scheme = pushUrl.scheme().toLower();
    const bool plainAccount = accountUrl.scheme().toLower() == QLatin1String("http");
    // For an https account "ws" is refused and "wss" accepted; for an http account both pass. Any
    // other scheme, https included, is refused.
    if (scheme != QLatin1String("wss") && !(scheme == QLatin1String("ws") && plainAccount))
        return false;
    // QUrl keeps host names in lower case.
    return pushUrl.host() == accountUrl.host();
}

// A URL can carry a user name and password, which must not reach the log.
QUrl PushNotifications::accountUrlForLog() const
{
    return _account->url().adjusted(QUrl::RemoveUserInfo);
}

// The unique connection keeps a repeated call from adding a second one, which would handle each
// error twice.
void PushNotifications::attachErrorHandlers()
{
    connect(_webSocket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
        &PushNotifications::onWebSocketError, Qt::UniqueConnection);
    connect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors, Qt::UniqueConnection);
}

void PushNotifications::detachErrorHandlers()
{
    disconnect(_webSocket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
        &PushNotifications::onWebSocketError);
    disconnect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors);
}

void PushNotifications::openWebSocket()
{
    // Read afresh each time: the capabilities may have changed since.
    const Capabilities capabilities = _account->capabilities();
    const QUrl webSocketUrl = capabilities.pushNotificationsWebSocketUrl();

    qCInfo(lcPushNotifications) << "Open connection to websocket on" << webSocketUrl.adjusted(QUrl::RemoveUserInfo)
                                << "for account" << accountUrlForLog();

    // The credentials travel as the first frames: never in clear over a
    // network the account itself does not use, never to another host.
    if (!isUsablePushUrl(webSocketUrl, _account->url())) {
        qCWarning(lcPushNotifications) << "Push notifications unavailable: no usable websocket address for account"
                                       << accountUrlForLog();
        // No timer is running at this point, so nothing retries by itself; a new attempt needs
        // another setup().
        emit connectionLost();
        return;
    }

    attachErrorHandlers();
    // An earlier handshake's decision covers that handshake only.
    _webSocket->ignoreSslErrors(QList<QSslError>());
    // TLS configuration and proxy take effect for the connection opened next, so both must be set
    // before open().
    _webSocket->setSslConfiguration(_account->requestSslConfiguration());
    if (const QNetworkAccessManager *nam = _account->networkAccessManager())
        _webSocket->setProxy(nam->proxy());
    _webSocket->open(webSocketUrl);
}

void PushNotifications::closeWebSocket()
{
    qCInfo(lcPushNotifications) << "Close websocket for account" << accountUrlForLog();

    // A timer left running would ping a closed socket, or take the missing pong for a dead
    // connection and reopen what was just closed.
    _pingTimer.stop();
    _pingTimedOutTimer.stop();
    _isReady = false;
    // Null until the first refused login, since tryReconnectToWebSocket() creates the timer on
    // demand.
    if (_reconnectTimer)
        _reconnectTimer->stop();

    // Closing on purpose is no error.
    detachErrorHandlers();
    _webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void PushNotifications::reconnectToWebSocket()
{
    closeWebSocket();
    openWebSocket();
}

void PushNotifications::onWebSocketConnected()
{
    qCInfo(lcPushNotifications) << "Connected to websocket for account" << accountUrlForLog();

    // The same socket object serves every reconnect. Without the unique connection each message
    // would be handled twice after the second connect.
    connect(_webSocket, &QWebSocket::textMessageReceived, this, &PushNotifications::onWebSocketTextMessageReceived,
        Qt::UniqueConnection);

    authenticateOnWebSocket();
}

void PushNotifications::authenticateOnWebSocket()
{
    const AbstractCredentials *credentials = _account->credentials();
    if (!credentials) {
        qCWarning(lcPushNotifications) << "No credentials to authenticate on websocket for account"
                                       << accountUrlForLog();
        closeWebSocket();
        emit authenticationFailed();
        return;
    }

    // The order matters: the user name is the first frame, the password the second. The server's
    // verdict comes back as a text message.
    _webSocket->sendTextMessage(credentials->user());
    _webSocket->sendTextMessage(credentials->password());
}

void PushNotifications::onWebSocketDisconnected()
{
    qCInfo(lcPushNotifications) << "Disconnected from websocket for account" << accountUrlForLog();
}

// Messages are compared as whole strings; an unknown one is logged and otherwise ignored.
void PushNotifications::onWebSocketTextMessageReceived(const QString &message)
{
    qCInfo(lcPushNotifications) << "Received push notification:" << message;

    if (message == QLatin1String("notify_file")) {
        handleNotifyFile();
    } else if (message == QLatin1String("notify_activity")) {
        handleNotifyActivity();
    } else if (message == QLatin1String("notify_notification")) {
        handleNotifyNotification();
    } else if (message == QLatin1String("authenticated")) {
        handleAuthenticated();
    } else if (message == QLatin1String("err: Invalid credentials")) {
        handleInvalidCredentials();
    }
}

void PushNotifications::onWebSocketError(QAbstractSocket::SocketError error)
{
    // Reported while a connection is still being set up; not a failure.
    if (error == QAbstractSocket::UnfinishedSocketOperationError)
        return;

    qCWarning(lcPushNotifications) << "Websocket error on with account" << accountUrlForLog() << error;
    // Closes before it emits: a slot may call setup() straight from the signal, and a close after
    // that would tear down the new connection.
    closeWebSocket();
    emit connectionLost();
}

void PushNotifications::onWebSocketSslErrors(const QList<QSslError> &errors)
{
    // The socket trusts what the account's own requests trust, no more.
    if (_account->approvalsCover(errors)) {
        qCInfo(lcPushNotifications) << "Websocket ssl errors on certificates approved for account" << accountUrlForLog();
        // The handshake goes on only if the errors are ignored while this signal is being
        // delivered, so the slot must not be connected as queued.
        _webSocket->ignoreSslErrors(errors);
        return;
    }
    qCWarning(lcPushNotifications) << "Websocket ssl errors on with account" << accountUrlForLog() << errors;
    closeWebSocket();
    emit authenticationFailed();
}

void PushNotifications::onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload)
{
    Q_UNUSED(elapsedTime)
    Q_UNUSED(payload)
    qCDebug(lcPushNotifications) << "Pong received in time";
    // The flag answers the ping sent last, and startPingTimer() also stops the running wait, so
    // onPingTimedOut() does not fire for this round.
    _pongReceivedFromWebSocketServer = true;
    startPingTimer();
}

void PushNotifications::onPingTimedOut()
{
    if (_pongReceivedFromWebSocketServer) {
        qCDebug(lcPushNotifications) << "Websocket respond with a pong in time.";
        return;
    }

    qCInfo(lcPushNotifications) << "Websocket did not respond with a pong in time. Try to reconnect.";
    // Silence says nothing about the credentials, so setup() also gives the new connection a fresh
    // count of login attempts.
    setup();
}

void PushNotifications::handleNotifyFile()
{
    qCInfo(lcPushNotifications) << "Files push notification arrived";
    emitFilesChanged();
}

void PushNotifications::handleNotifyActivity()
{
    qCInfo(lcPushNotifications) << "Push activity arrived";
    emitActivitiesChanged();
}

void PushNotifications::handleNotifyNotification()
{
    qCInfo(lcPushNotifications) << "Push notification arrived";
    emitNotificationsChanged();
}

void PushNotifications::handleAuthenticated()
{
    qCInfo(lcPushNotifications) << "Authenticated successful on websocket";
    _failedAuthenticationAttemptsCount = 0;
    // Set before ready() is emitted, so that a slot asking isReady() already gets true.
    _isReady = true;
    startPingTimer();
    emit ready();

    // Changes may have happened while nobody listened.
    emitFilesChanged();
    emitNotificationsChanged();
    emitActivitiesChanged();
}

void PushNotifications::handleInvalidCredentials()
{
    qCInfo(lcPushNotifications) << "Invalid credentials submitted to websocket";
    // While a retry is pending the refused socket stays open; reconnectToWebSocket() closes it
    // when the timer fires. After the last attempt it is closed here.
    if (!tryReconnectToWebSocket()) {
        closeWebSocket();
        emit authenticationFailed();
    }
}

bool PushNotifications::tryReconnectToWebSocket()
{
    // Counts before it compares: the first and second refusal give 1 and 2 and start the timer,
    // the third gives 3 and returns false. That makes three logins with two pauses, each 20
    // seconds by default.
    ++_failedAuthenticationAttemptsCount;
    if (_failedAuthenticationAttemptsCount >= maxAllowedFailedAuthenticationAttempts) {
        qCInfo(lcPushNotifications) << "Max authentication attempts reached";
        return false;
    }

    if (!_reconnectTimer) {
        _reconnectTimer = new QTimer(this);
        connect(_reconnectTimer, &QTimer::timeout, this, &PushNotifications::reconnectToWebSocket);
    }
    // Read at each retry, so a changed interval applies although the timer object is reused.
    _reconnectTimer->setInterval(static_cast<int>(_reconnectTimerInterval));
    _reconnectTimer->setSingleShot(true);
    _reconnectTimer->start();
    return true;
}

void PushNotifications::pingWebSocketServer()
{
    qCDebug(lcPushNotifications) << "Ping websocket server";
    // Cleared before the ping goes out; otherwise the pong of an earlier round would count as the
    // answer to this one.
    _pongReceivedFromWebSocketServer = false;
    _webSocket->ping({});
    startPingTimedOutTimer();
}

void PushNotifications::startPingTimer()
{
    // Stops the wait first, so that a pause and a wait do not run at the same time.
    _pingTimedOutTimer.stop();
    _pingTimer.start();
}

void PushNotifications::startPingTimedOutTimer()
{
    _pingTimedOutTimer.start();
}

void PushNotifications::emitFilesChanged()
{
    emit filesChanged(_account);
}

void PushNotifications::emitActivitiesChanged()
{
    emit activitiesChanged(_account);
}

void PushNotifications::emitNotificationsChanged()
{
    emit notificationsChanged(_account);
}

} // namespace FHC
