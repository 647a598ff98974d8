/*
 * Runs a browser login as two kinds of request driven by one timer. fetchNewToken posts for a link
 * and a poll token, handleTokenReply stores them and starts the timer, the ticks count down to
 * startPoll, and handlePollReply either restarts the countdown or reports the login. _isBusy marks
 * a step in progress and turns away new fetches and ticks; _hasToken says whether there is a token
 * to poll with. The exit paths of both reply handlers decide through these flags whether the flow
 * goes on.
 */
#include "creds/flow2auth.h"

#include "common/utility.h"
#include "config/configfile.h"
#include "config/httplogger.h"
#include "desktop/guiutility.h"
#include "network/abstractnetworkjob.h"
#include "network/account.h"
#include "network/jobs/simplenetworkjob.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcFlow2auth, "tidewell.sync.credentials.flow2auth", QtInfoMsg)

namespace FHC {

namespace {
    constexpr int defaultTickMsec = 1000;
    constexpr qint64 requestTimeoutMsec = 30000;
    // Shared by all flows but read only in the constructor, so a change reaches flows created
    // afterwards, not running ones.
    int tickMsec = defaultTickMsec;

    struct ParsedReply
    {
        QJsonObject json;
        QJsonParseError parseError;
    };

    // Consumes the reply's body, so it can be called only once per reply. Invalid JSON, or a
    // top-level array, leaves json empty.
    ParsedReply parse(QNetworkReply *reply)
    {
        ParsedReply parsed;
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll(), &parsed.parseError);
        parsed.json = doc.object();
        return parsed;
    }

    // Valid JSON is not enough: "{}" and "[]" both give an empty object and count as unusable.
    bool usable(QNetworkReply *reply, const ParsedReply &parsed)
    {
        return reply->error() == QNetworkReply::NoError && parsed.parseError.error == QJsonParseError::NoError
            && !parsed.json.isEmpty();
    }

    // For failure lines: the answer may hold the poll token or the app password.
    QByteArray maskedJson(const QJsonObject &json)
    {
        return HttpLogger::maskJsonSecrets(QJsonDocument(json).toJson(QJsonDocument::Compact));
    }

    // The most specific cause wins: the server's own "error" text, then the network error, then
    // the parse error, and last the missing fields. The results contain markup, which is why text
    // from the server is escaped before it is inserted.
    QString errorText(QNetworkReply *reply, const QJsonObject &json, const QJsonParseError &parseError)
    {
        const QString serverError = json.value(QStringLiteral("error")).toString();
        if (!serverError.isEmpty())
            return Flow2Auth::tr("Error returned from the server: <em>%1</em>").arg(Utility::escape(serverError));
        if (reply->error() != QNetworkReply::NoError)
            return Flow2Auth::tr("There was an error accessing the \"token\" endpoint: <br><em>%1</em>").arg(Utility::escape(reply->errorString()));
        if (parseError.error != QJsonParseError::NoError)
            return Flow2Auth::tr("Could not parse the JSON returned from the server: <br><em>%1</em>").arg(parseError.errorString());
        return Flow2Auth::tr("The reply from the server did not contain all expected fields");
    }
}

Flow2Auth::Flow2Auth(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
    _pollTimer.setInterval(tickMsec);
    connect(&_pollTimer, &QTimer::timeout, this, &Flow2Auth::slotPollTimerTimeout);
}

Flow2Auth::~Flow2Auth() = default;

void Flow2Auth::setTickInterval(int msec)
{
    tickMsec = msec > 0 ? msec : defaultTickMsec;
}

void Flow2Auth::start()
{
    fetchNewToken(OpenBrowserAction);
}

void Flow2Auth::openBrowser()
{
    fetchNewToken(OpenBrowserAction);
}

// Fetches a fresh link instead of copying the stored one, so a successful copy also replaces the
// poll token and restarts the countdown.
void Flow2Auth::copyLinkToClipboard()
{
    fetchNewToken(CopyLinkAction);
}

// Empty until the first token reply succeeds and again after a login; a failed refetch leaves the
// earlier link in place.
QUrl Flow2Auth::authorisationLink() const
{
    return _loginUrl;
}

SimpleNetworkJob *Flow2Auth::post(const QUrl &url, QNetworkRequest request, const QByteArray &body)
{
    // Neither the account's password nor its session cookies go along.
    request.setAttribute(NoCredentialsAttribute, true);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    QBuffer *device = nullptr;
    if (!body.isEmpty()) {
        device = new QBuffer;
        device->setData(body);
    }
    auto job = _account->sendRequest("POST", url, request, device);
    job->setIgnoreCredentialFailure(true);
    // Caps the wait at 30 seconds but keeps a shorter timeout: a job set to 10000 ms stays at
    // 10000.
    job->setTimeout(qMin(requestTimeoutMsec, job->timeoutMsec()));
    return job;
}

void Flow2Auth::fetchNewToken(TokenAction action)
{
    // _account is a QPointer, so it reads as null once the account has been deleted.
    if (_isBusy || !_account)
        return;

    _isBusy = true;
    // The old token is given up before the new one arrives. Ticks then return early, and if the
    // fetch fails the old token is not polled again.
    _hasToken = false;
    emit statusChanged(FetchingToken, 0);

    const QUrl url = Utility::concatUrlPath(QUrl(_account->url().toString()), QStringLiteral("/index.php/login/v2"));
    // Remembered for the whole flow: the poll endpoint and the final server URL are both held to
    // this scheme.
    _enforceHttps = url.scheme() == QLatin1String("https");

    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    request.setHeader(QNetworkRequest::UserAgentHeader, Utility::friendlyUserAgentString());

    auto job = post(url, request, QByteArray());
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this, action](QNetworkReply *reply) { handleTokenReply(reply, action); });
}

void Flow2Auth::handleTokenReply(QNetworkReply *reply, TokenAction action)
{
    const ParsedReply parsed = parse(reply);
    QString pollToken, pollEndpoint, loginUrl;

    if (usable(reply, parsed)) {
        const QJsonObject poll = parsed.json.value(QStringLiteral("poll")).toObject();
        pollToken = poll.value(QStringLiteral("token")).toString();
        pollEndpoint = poll.value(QStringLiteral("endpoint")).toString();
        if (_enforceHttps && QUrl(pollEndpoint).scheme() != QLatin1String("https")) {
            qCWarning(lcFlow2auth) << "Can not poll endpoint because the returned url" << pollEndpoint << "does not start with https";
            // Stays busy: this flow takes no further request.
            emit result(Error,
                tr("The polling URL does not start with HTTPS despite the login URL started with HTTPS. Login will not be possible because this might be a security issue. Please contact your administrator."));
            return;
        }
        loginUrl = parsed.json.value(QStringLiteral("login")).toString();
    }

    if (!usable(reply, parsed) || pollToken.isEmpty() || pollEndpoint.isEmpty() || loginUrl.isEmpty()) {
        const QString error = errorText(reply, parsed.json, parsed.parseError);
        qCWarning(lcFlow2auth) << "Error when getting the loginUrl" << maskedJson(parsed.json) << error;
        _pollTimer.stop();
        // Releasing the flag lets the user try again; the next successful fetch restarts the
        // timer.
        _isBusy = false;
        emit result(Error, error);
        return;
    }

    _loginUrl = QUrl(loginUrl);
    const QString currentUser = Utility::getCurrentUserName();
    if (_account->isUsernamePrefillSupported() && !currentUser.isEmpty()) {
        // Built from the existing link, so query items the server put there are kept and "user" is
        // added to them.
        QUrlQuery query(_loginUrl);
        query.addQueryItem(QStringLiteral("user"), currentUser);
        _loginUrl.setQuery(query);
    }
    _pollToken = pollToken;
    _pollEndpoint = pollEndpoint;

    const qint64 pollInterval = ConfigFile().remotePollInterval().count();
    qCInfo(lcFlow2auth) << "setting remote poll timer interval to" << pollInterval << "msec";
    // Counted in whole ticks: 30500 ms gives 30. An interval below 1000 ms gives 0, and then each
    // tick that finds the flow idle polls.
    _secondsInterval = pollInterval / 1000;
    _secondsLeft = _secondsInterval;
    emit statusChanged(Countdown, int(_secondsLeft));
    // After a refetch the timer may still be running; it then keeps its rhythm and only the count
    // starts over.
    if (!_pollTimer.isActive())
        _pollTimer.start();

    switch (action) {
    case OpenBrowserAction:
        // A browser that fails to open does not end the flow: the token is still marked valid
        // below, so polling goes on while the user opens the link by hand.
        if (!Utility::openBrowser(_loginUrl))
            emit result(NotSupported);
        break;
    case CopyLinkAction:
        QGuiApplication::clipboard()->setText(QString::fromLatin1(_loginUrl.toEncoded(QUrl::FullyEncoded)));
        emit statusChanged(LinkCopied, 0);
        break;
    }

    // Released only after the signals above, so a receiver that directly asks for another token
    // from within them is turned away.
    _isBusy = false;
    _hasToken = true;
}

void Flow2Auth::slotPollNow()
{
    if (_isBusy || !_hasToken)
        return;
    // The tick decrements first, so 1 becomes 0 and the poll starts at once instead of at the end
    // of the countdown.
    _secondsLeft = 1;
    slotPollTimerTimeout();
}

void Flow2Auth::slotPollTimerTimeout()
{
    if (_isBusy || !_hasToken)
        return;

    // Stays set from here until the poll is answered, so ticks that arrive meanwhile return early
    // and two polls cannot overlap.
    _isBusy = true;
    // With an interval of 30, the first 29 ticks report 29 down to 1 and the 30th starts the poll.
    --_secondsLeft;
    if (_secondsLeft > 0) {
        emit statusChanged(Countdown, int(_secondsLeft));
        _isBusy = false;
        return;
    }
    emit statusChanged(Polling, 0);
    startPoll();
}

void Flow2Auth::startPoll()
{
    if (!_account)
        return;
    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    const QByteArray body = QUrlQuery(QStringLiteral("token=") + _pollToken).toString(QUrl::FullyEncoded).toLatin1();

    auto job = post(QUrl(_pollEndpoint), request, body);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &Flow2Auth::handlePollReply);
}

void Flow2Auth::handlePollReply(QNetworkReply *reply)
{
    const ParsedReply parsed = parse(reply);
    QUrl serverUrl;
    QString loginName, appPassword;

    if (usable(reply, parsed)) {
        serverUrl = QUrl(parsed.json.value(QStringLiteral("server")).toString());
        if (_enforceHttps && serverUrl.scheme() != QLatin1String("https")) {
            qCWarning(lcFlow2auth) << "Returned server url" << serverUrl << "does not start with https";
            // Stays busy: countdown and polling end here.
            emit result(Error,
                tr("The returned server URL does not start with HTTPS despite the login URL started with HTTPS. Login will not be possible because this might be a security issue. Please contact your administrator."));
            return;
        }
        loginName = parsed.json.value(QStringLiteral("loginName")).toString();
        appPassword = parsed.json.value(QStringLiteral("appPassword")).toString();
    }

    // Waiting for the user and a real failure share this path: both restart the countdown and keep
    // the token, so polling goes on. They differ only in whether an error is reported.
    if (!usable(reply, parsed) || serverUrl.isEmpty() || loginName.isEmpty() || appPassword.isEmpty()) {
        const QString error = errorText(reply, parsed.json, parsed.parseError);
        qCDebug(lcFlow2auth) << "Error when polling for the appPassword" << maskedJson(parsed.json) << error;
        // 404: the user has not granted access yet.
        _secondsLeft = _secondsInterval;
        _isBusy = false;
        if (reply->error() != QNetworkReply::ContentNotFoundError)
            emit result(Error, error);
        return;
    }

    _pollTimer.stop();
    qCInfo(lcFlow2auth) << "Success getting the appPassword for user: " << loginName << ", server: " << serverUrl;
    // From here on the account uses the address the server named, which may differ from the one
    // the login began with.
    if (_account)
        _account->setUrl(serverUrl);

    // Cleared first: a receiver may drop this object.
    _loginUrl.clear();
    _pollToken.clear();
    _pollEndpoint.clear();
    _isBusy = false;
    _hasToken = false;
    // Nothing touches the members after this, and the strings passed on are locals, so clearing
    // the fields above does not affect them.
    emit result(LoggedIn, QString(), loginName, appPassword);
}

} // namespace FHC
