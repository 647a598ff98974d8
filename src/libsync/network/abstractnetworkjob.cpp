/*
 * Drives one HTTP request from sending to its final reply, replacing the reply underneath when the
 * request has to be sent again. A subclass sends through sendRequest(), which hands the reply to
 * adoptRequest(); the reply's finished() signal then leads to slotFinished(). There an HTTP/2
 * resend, a credential retry or a redirect may put a new reply in place and end the handling, and
 * otherwise the subclass's finished() decides whether the job goes away. A single-shot timer
 * restarted by network activity aborts a silent request, and the abort takes the same path through
 * slotFinished().
 */
#include "network/abstractnetworkjob.h"

#include "network/account.h"
#include "network/accessmanager.h"
#include "network/serverunreachable.h"
#include "common/asserts.h"
#include "creds/abstractcredentials.h"
#include "config/configfile.h"
#include "config/httplogger.h"
#include "common/utility.h"

#include <QCoreApplication>
#include <QHttpMultiPart>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QXmlStreamReader>

Q_LOGGING_CATEGORY(lcNetworkJob, "tidewell.sync.networkjob", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNetworkJobTrace, "trace.tidewell.sync.networkjob", QtInfoMsg)

namespace FHC {

namespace {

    // Read once at start-up; an unset or non-numeric variable gives 0, which the constructor turns
    // into the default.
    int httpTimeoutSeconds = qEnvironmentVariableIntValue("FARHAVEN_TIMEOUT");

    constexpr int maxRedirects = 10; // requests in one chain, the first included
    constexpr int maxHttp2Resends = 3;

    // A request that leaves its origin carries no credentials of the old one:
    // neither the headers it had nor cookies the jar would add.
    void dropCredentials(QNetworkRequest &request)
    {
        request.setRawHeader("Authorization", QByteArray());
        request.setRawHeader("Cookie", QByteArray());
        request.setHeader(QNetworkRequest::CookieHeader, QVariant());
        // Both attributes stay on the request, and a further redirect or retry copies that
        // request, so later hops go without the jar's cookies too.
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        // Tells an authenticating access manager to add no Authorization either.
        request.setAttribute(NoCredentialsAttribute, true);
    }

    QString errorKey(QNetworkReply::NetworkError error)
    {
        // valueToKey() returns null for a value the enum does not name, which becomes an empty
        // string here.
        return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
    }

} // namespace

AbstractNetworkJob::AbstractNetworkJob(AccountPtr account, const QString &path, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _path(path)
{
    // A job whose parent is the account would keep it alive through its own shared pointer.
    FHC_ASSERT_X(account.data() != parent, "account != parent");

    _timer.setSingleShot(true);
    // Sets the interval without starting the countdown: 0 gives 300 * 1000 = 300000 ms. A later
    // setHttpTimeout() does not reach this job.
    _timer.setInterval((httpTimeoutSeconds ? httpTimeoutSeconds : 300) * 1000);
    connect(&_timer, &QTimer::timeout, this, &AbstractNetworkJob::slotTimeout);
    connect(this, &AbstractNetworkJob::networkActivity, this, &AbstractNetworkJob::resetTimeout);
    if (_account)
        connect(_account.data(), &Account::propagatorNetworkActivity, this, &AbstractNetworkJob::resetTimeout);
}

AbstractNetworkJob::~AbstractNetworkJob()
{
    if (_reply) {
        // Must come before abort(), which emits finished() at once: slotFinished() would then call
        // the pure virtual finished() on a job whose subclass part is already destroyed.
        _reply->disconnect(this);
        if (_reply->isRunning())
            _reply->abort();
        _reply->deleteLater();
    }
}

void AbstractNetworkJob::setHttpTimeout(int seconds)
{
    httpTimeoutSeconds = seconds;
}

int AbstractNetworkJob::httpTimeout()
{
    return httpTimeoutSeconds;
}

void AbstractNetworkJob::setReply(QNetworkReply *reply)
{
    // The new reply is in place before the old one is let go, and setting the same reply again
    // leaves it alone. A null reply just drops the old one.
    QNetworkReply *old = _reply;
    _reply = reply;
    if (old && old != reply) {
        old->disconnect(this);
        // Possibly inside the old reply's own finished() notification.
        old->deleteLater();
    }
}

void AbstractNetworkJob::setTimeout(qint64 msec)
{
    // QTimer::start() also stores the interval, so later calls of resetTimeout() keep this value.
    // The countdown begins here, even before start().
    _timer.start(static_cast<int>(msec));
}

void AbstractNetworkJob::resetTimeout()
{
    const int interval = _timer.interval();
    _timer.stop();
    _timer.start(interval);
}

void AbstractNetworkJob::setIgnoreCredentialFailure(bool ignore)
{
    _ignoreCredentialFailure = ignore;
}

void AbstractNetworkJob::setFollowRedirects(bool follow)
{
    _followRedirects = follow;
}

void AbstractNetworkJob::setPath(const QString &path)
{
    _path = path;
}

void AbstractNetworkJob::setupConnections(QNetworkReply *reply)
{
    if (!reply)
        return;
    connect(reply, &QNetworkReply::finished, this, &AbstractNetworkJob::slotFinished);
    connect(reply, &QNetworkReply::encrypted, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::sslErrors, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::metaDataChanged, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::downloadProgress, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::uploadProgress, this, &AbstractNetworkJob::networkActivity);
    // This signal belongs to the manager, not to one reply: a proxy question raised by another
    // request of the same manager also restarts this job's timeout.
    if (auto manager = reply->manager())
        connect(manager, &QNetworkAccessManager::proxyAuthenticationRequired, this, &AbstractNetworkJob::networkActivity);
}

void AbstractNetworkJob::addTimer(QNetworkReply *reply)
{
    // Leaves a pointer to the job's own timer on the reply, where NetworkJobTimeoutPauser finds it
    // knowing nothing but the reply.
    if (reply)
        reply->setProperty("timer", QVariant::fromValue(&_timer));
}

void AbstractNetworkJob::adoptRequest(QNetworkReply *reply)
{
    if (!reply)
        qCCritical(lcNetworkJob) << metaObject()->className() << "got no reply for" << _path;
    addTimer(reply);
    // A reply sent by some other manager leaves _manager as it was; keeping that manager alive is
    // up to its owner.
    if (reply && _account && _account->networkAccessManager() == reply->manager())
        _manager = _account->sharedNetworkAccessManager();
    setReply(reply);
    setupConnections(reply);
    // Runs last so that the subclass finds reply() already set and the job's own connections made.
    newReplyHook(reply);
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *requestBody)
{
    auto reply = _account->sendRawRequest(verb, url, req, requestBody);
    _requestBody = requestBody;
    // The body now lives as long as the newest reply. On a resend this has to happen before
    // adoptRequest() schedules the previous reply for deletion, or the body would be deleted along
    // with its old parent.
    if (_requestBody && reply)
        _requestBody->setParent(reply);
    adoptRequest(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &requestBody)
{
    auto reply = _account->sendRawRequest(verb, url, req, requestBody);
    // Forgets the device of an earlier request, so that rewindBody() and a resend cannot pick it
    // up in place of these bytes. The job keeps no copy of the bytes.
    _requestBody = nullptr;
    adoptRequest(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *requestBody)
{
    auto reply = _account->sendRawRequest(verb, url, req, requestBody);
    _requestBody = nullptr;
    adoptRequest(reply);
    return reply;
}

void AbstractNetworkJob::start()
{
    // Sends nothing; it begins the countdown with the interval set so far.
    _timer.start();

    const QUrl url = _account ? _account->url() : QUrl();
    // Put together from scheme, host and path, so user info and query of the account's URL stay
    // out of the log.
    const QString displayUrl = QStringLiteral("%1://%2%3").arg(url.scheme(), url.host(), url.path());
    const QString parentName = parent() ? QString::fromLatin1(parent()->metaObject()->className()) : QString();
    qCDebug(lcNetworkJobTrace) << metaObject()->className() << "created for" << displayUrl << "+" << _path << parentName;
}

void AbstractNetworkJob::rewindBody()
{
    // The previous attempt may have read the device to its end, so it has to go back to the start
    // before the next sendRequest(). Callers that resend rule out sequential bodies first, as
    // those cannot seek.
    if (!_requestBody)
        return;
    if (!_requestBody->isOpen())
        _requestBody->open(QIODevice::ReadOnly);
    _requestBody->seek(0);
}

bool AbstractNetworkJob::resendHttp2(QNetworkReply *reply, const QByteArray &verb)
{
    const QUrl url = reply->request().url();
    if ((_requestBody && _requestBody->isSequential()) || verb.isEmpty()) {
        qCWarning(lcNetworkJob) << "Can't resend HTTP2 request, verb or body not suitable" << url << verb << _requestBody.data();
        return false;
    }
    // The count covers the whole job and is not reset by redirects or retries: resends go out at
    // counts 0, 1 and 2, and at 3 the error stands.
    if (_http2ResendCount >= maxHttp2Resends) {
        qCWarning(lcNetworkJob) << "Not resending HTTP2 request, number of resends exhausted" << url << _http2ResendCount;
        return false;
    }
    qCInfo(lcNetworkJob) << "HTTP2 resending" << url;
    ++_http2ResendCount;
    resetTimeout();
    rewindBody();
    sendRequest(verb, url, reply->request(), _requestBody.data());
    return true;
}

bool AbstractNetworkJob::followRedirect(QNetworkReply *reply, const QByteArray &verb)
{
    // The URL as it was asked for, which can differ from the one on the wire when AccessManager
    // rewrote dot segments. Resolving and comparing must use the former.
    const QUrl requestedUrl = AccessManager::requestedUrl(reply->request());
    QUrl redirectUrl = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!_followRedirects || redirectUrl.isEmpty())
        return false;

    if (redirectUrl.isRelative())
        redirectUrl = requestedUrl.resolved(redirectUrl);

    if (reply->operation() == QNetworkAccessManager::PostOperation && requestedUrl.hasQuery() && !redirectUrl.hasQuery()
        && !_requestBody) {
        qCWarning(lcNetworkJob) << "Redirecting a POST request with an implicit body loses that body";
    }

    const QString targetScheme = redirectUrl.scheme();
    if (requestedUrl.scheme() == QLatin1String("https") && targetScheme == QLatin1String("http")) {
        qCWarning(lcNetworkJob) << this << "HTTPS->HTTP downgrade detected!";
        return false;
    }
    if (targetScheme != QLatin1String("https") && targetScheme != QLatin1String("http")) {
        // The access manager would read local files or speak other protocols for us.
        qCWarning(lcNetworkJob) << this << "refusing redirect to a non-HTTP URL" << redirectUrl.scheme();
        return false;
    }
    // With _redirectCount at 9, 9 + 1 reaches the limit of 10, so a job follows at most nine
    // redirects. A redirect to the very same URL is refused at once.
    if (requestedUrl == redirectUrl || _redirectCount + 1 >= maxRedirects) {
        qCWarning(lcNetworkJob) << this << "Redirect loop detected!";
        return false;
    }
    if (_requestBody && _requestBody->isSequential()) {
        qCWarning(lcNetworkJob) << this << "cannot redirect request with sequential body";
        return false;
    }
    if (verb.isEmpty()) {
        qCWarning(lcNetworkJob) << this << "cannot redirect request: could not detect original verb";
        return false;
    }

    // The count is still the old one here, so receivers see 0 for the first redirect. The flag is
    // tested again afterwards because a receiver may have cleared it; the redirect reply is then
    // handled as the final one.
    emit redirected(reply, redirectUrl, _redirectCount);
    if (!_followRedirects)
        return false;

    ++_redirectCount;
    qCInfo(lcNetworkJob) << "Redirecting" << verb << requestedUrl << redirectUrl;
    resetTimeout();
    rewindBody();
    QNetworkRequest request = reply->request();
    if (!isSameOrigin(requestedUrl, redirectUrl))
        dropCredentials(request);
    // The verb is kept whatever the redirect's status code, so a POST stays a POST.
    sendRequest(verb, redirectUrl, request, _requestBody.data());
    return true;
}

void AbstractNetworkJob::slotFinished()
{
    _timer.stop();

    // The reply that finished; a late signal of a replaced reply is not ours to handle.
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    // Without a sender, as in a direct call, the current reply is meant.
    if (!reply)
        reply = _reply;
    if (!reply || reply != _reply)
        return;

    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        qCWarning(lcNetworkJob) << "SslHandshakeFailedError: " << errorString()
                                << " : can be caused by a webserver wanting SSL client certificates";
    }

    // An empty verb makes both resendHttp2() and followRedirect() give up, since the request could
    // not be repeated faithfully.
    const QByteArray verb = HttpLogger::requestVerb(reply->operation(), reply->request());

    if (reply->error() == QNetworkReply::ContentReSendError && reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()) {
        if (resendHttp2(reply, verb))
            return;
    }

    if (reply->error() != QNetworkReply::NoError) {
        // True means that the credentials have taken over: neither networkError() nor finished()
        // is reached for this reply.
        if (_account && _account->credentials() && _account->credentials()->retryIfNeeded(this))
            return;

        // The ignore flag silences just the log for an authentication error; networkError() is
        // emitted either way.
        if (!_ignoreCredentialFailure || reply->error() != QNetworkReply::AuthenticationRequiredError) {
            qCWarning(lcNetworkJob) << reply->error() << errorString()
                                    << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (reply->error() == QNetworkReply::ProxyAuthenticationRequiredError)
                qCWarning(lcNetworkJob) << reply->rawHeader("Proxy-Authenticate");
        }
        emit networkError(reply);
    }

    // Stored before the redirect check, so a redirect reply sets it too and the next reply
    // overwrites it.
    _responseTimestamp = reply->rawHeader("Date");

    if (followRedirect(reply, verb))
        return;

    // Judged after redirects, on the reply that ends the chain. The subclass's finished() still
    // runs afterwards, even when the credentials turn out invalid.
    if (_account && _account->credentials() && !_account->credentials()->stillValid(reply) && !_ignoreCredentialFailure)
        _account->handleInvalidCredentials();

    if (finished()) {
        qCDebug(lcNetworkJobTrace) << "Network job" << metaObject()->className() << "finished for" << _path;
        deleteLater();
    }
}

QByteArray AbstractNetworkJob::responseTimestamp()
{
    // Callers must wait for a processed reply that carried a "Date" header.
    FHC_ASSERT(!_responseTimestamp.isEmpty());
    return _responseTimestamp;
}

QByteArray AbstractNetworkJob::requestId()
{
    return _reply ? _reply->request().rawHeader("X-Request-ID") : QByteArray();
}

QString AbstractNetworkJob::errorString() const
{
    // Comes first because a timeout aborts the reply, whose own text would speak of a cancelled
    // operation.
    if (_timedout)
        return tr("Connection timed out");
    if (!_reply)
        return tr("Unknown error: network reply was deleted");
    if (_reply->hasRawHeader("FH-ErrorString")) {
        const QByteArray header = _reply->rawHeader("FH-ErrorString");
        // Cuts at the first zero byte: "full\0rest" is shown as "full".
        const int zero = header.indexOf('\0');
        return QString::fromUtf8(zero < 0 ? header : header.left(zero));
    }
    return networkReplyErrorString(*_reply);
}

QString AbstractNetworkJob::errorStringParsingBody(QByteArray *body)
{
    const QString base = errorString();
    if (base.isEmpty() || !_reply)
        return QString();

    // Read before the header is looked at, so *body is filled in both cases. The early return
    // above leaves *body untouched.
    const QByteArray replyBody = readErrorBody();
    if (body)
        *body = replyBody;

    // The header already carries the server's message.
    if (_reply->hasRawHeader("FH-ErrorString"))
        return base;
    return errorMessage(base, replyBody);
}

QByteArray AbstractNetworkJob::readErrorBody()
{
    return _reply ? _reply->readAll() : QByteArray();
}

QString AbstractNetworkJob::replyStatusString()
{
    FHC_ASSERT(_reply);
    if (!_reply)
        return QString();
    if (_reply->error() == QNetworkReply::NoError)
        return QStringLiteral("OK");
    return QStringLiteral("%1 %2").arg(errorKey(_reply->error()), errorString());
}

void AbstractNetworkJob::retry()
{
    // There must be a reply, since verb, URL and headers are all taken from its request. A request
    // that went through dropCredentials() keeps its attributes and still gets no cookies from the
    // jar.
    FHC_ENFORCE(_reply);
    QNetworkRequest req = _reply->request();
    const QUrl requestedUrl = req.url();
    const QByteArray verb = HttpLogger::requestVerb(_reply->operation(), req);
    qCInfo(lcNetworkJob) << "Restarting" << verb << requestedUrl;
    resetTimeout();
    rewindBody();
    // The jar supplies the current cookies.
    req.setRawHeader("Cookie", QByteArray());
    req.setHeader(QNetworkRequest::CookieHeader, QVariant());
    sendRequest(verb, requestedUrl, req, _requestBody.data());
}

void AbstractNetworkJob::slotTimeout()
{
    // Flag and mark are set before onTimedOut(), because abort() runs slotFinished() before it
    // returns and errorString() must already report the timeout there.
    _timedout = true;
    qCWarning(lcNetworkJob) << "Network job timeout" << (_reply ? _reply->request().url() : QUrl(_path));
    if (_reply)
        markTimedOut(*_reply);
    onTimedOut();
}

void AbstractNetworkJob::onTimedOut()
{
    // The abort leads through slotFinished() to the usual end of the job. Without a reply no
    // finished() signal would ever come, so the job has to delete itself.
    if (_reply)
        _reply->abort();
    else
        deleteLater();
}

QUrl AbstractNetworkJob::makeAccountUrl(const QString &relativePath) const
{
    return Utility::concatUrlPath(_account->url(), relativePath);
}

QUrl AbstractNetworkJob::makeDavUrl(const QString &relativePath) const
{
    return Utility::concatUrlPath(_account->davUrl(), relativePath);
}

bool isSameOrigin(const QUrl &a, const QUrl &b)
{
    const auto defaultPort = [](const QUrl &url) { return url.scheme() == QLatin1String("https") ? 443 : 80; };
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

QString networkReplyErrorString(const QNetworkReply &reply)
{
    // A proxy set up by hand gets its user and password only from the network settings.
    if (reply.error() == QNetworkReply::ProxyAuthenticationRequiredError) {
        const ConfigFile config;
        if (config.proxyType() == QNetworkProxy::HttpProxy || config.proxyType() == QNetworkProxy::Socks5Proxy) {
            return config.proxyNeedsAuth()
                ? AbstractNetworkJob::tr("The proxy server refused the configured user and password. Change them in Settings, Network.")
                : AbstractNetworkJob::tr("The proxy server requires a user and password. Set them in Settings, Network.");
        }
    }
    const QString base = reply.errorString();
    const int httpStatus = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString httpReason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();

    // Only replace the text when it is Qt's generic rendering of the reason phrase.
    if (httpReason.isEmpty() || httpStatus == 0 || !base.contains(httpReason))
        return base;

    return AbstractNetworkJob::tr("Server replied \"%1 %2\" to \"%3 %4\"")
        .arg(QString::number(httpStatus), httpReason,
            QString::fromLatin1(HttpLogger::requestVerb(reply.operation(), reply.request())),
            reply.request().url().toDisplayString());
}

QString extractErrorMessage(const QByteArray &errorResponse)
{
    QXmlStreamReader reader(errorResponse);
    reader.readNextStartElement();
    if (reader.name() != QLatin1String("error"))
        return QString();

    QString exception;
    while (!reader.atEnd() && !reader.hasError()) {
        // The result is ignored on purpose: false merely marks the end of an element, and the loop
        // goes on through the rest of the document. name() has no namespace prefix, so "s:message"
        // matches as well.
        reader.readNextStartElement();
        if (reader.name() == QLatin1String("message")) {
            const QString message = reader.readElementText();
            if (!message.isEmpty())
                return message;
        } else if (reader.name() == QLatin1String("exception")) {
            // Kept as a fallback while the search goes on, since a message may follow the
            // exception. An empty message does not end the search.
            exception = reader.readElementText();
        }
    }
    return exception;
}

QString errorMessage(const QString &baseError, const QByteArray &body)
{
    QString msg = baseError;
    const QString extra = extractErrorMessage(body);
    // "Upload failed" with the server message "Disk full" gives "Upload failed (Disk full)".
    if (!extra.isEmpty())
        msg += QStringLiteral(" (%1)").arg(extra);
    return msg;
}

NetworkJobTimeoutPauser::NetworkJobTimeoutPauser(QNetworkReply *reply)
{
    // A null reply, or one that no job has adopted, has no such property, and the pauser then does
    // nothing.
    _timer = reply ? reply->property("timer").value<QTimer *>() : nullptr;
    if (_timer)
        _timer->stop();
}

NetworkJobTimeoutPauser::~NetworkJobTimeoutPauser()
{
    // The QPointer is null if the job was destroyed during the pause.
    if (_timer)
        _timer->start(_timer->interval());
}

} // namespace FHC
