/*
 * Runs one connection check for an account as a chain of asynchronous steps and reports a single
 * status for it. checkServerAndAuth settles the proxy; then come status.php, an authenticated
 * PROPFIND, the capabilities, the user data and the end-to-end encryption start-up, each set off
 * by the handler of the step before. A step that ends the check calls reportResult, which emits
 * connectionResult with the texts collected in _errors and schedules the object's deletion, so a
 * validator serves one check. The network jobs created here get their own timeout, while _watchdog
 * guards the proxy look-up and the encryption start-up.
 */
#include "accounts/connectionvalidator.h"

#include "accounts/accountstate.h"
#include "accounts/userinfo.h"
#include "creds/abstractcredentials.h"
#include "e2e/clientsideencryption.h"
#include "network/abstractnetworkjob.h"
#include "network/clientproxy.h"
#include "network/jobs/checkserverjob.h"
#include "network/jobs/jsonapijob.h"
#include "network/jobs/propfindjob.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>

Q_LOGGING_CATEGORY(lcConnectionValidator, "tidewell.sync.connectionvalidator", QtInfoMsg)

namespace FHC {

namespace {
    // Holds the one set of limits shared by all validators; the static is created on first use.
    ConnectionValidator::Timeouts &currentTimeouts()
    {
        static ConnectionValidator::Timeouts timeouts;
        return timeouts;
    }

    const int lowestServerMajor = 7;
}

ConnectionValidator::Timeouts ConnectionValidator::timeouts()
{
    return currentTimeouts();
}

// Affects every validator, but a step reads its limit when it starts, so one that is already
// running keeps the old value.
void ConnectionValidator::setTimeouts(const Timeouts &timeouts)
{
    currentTimeouts() = timeouts;
}

// A null account state leaves _account null, which checkServerAndAuth turns into NotConfigured.
ConnectionValidator::ConnectionValidator(AccountStatePtr accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _account(accountState ? accountState->account() : AccountPtr())
{
    qRegisterMetaType<ConnectionValidator::Status>("ConnectionValidator::Status");
    _watchdog.setSingleShot(true);
    connect(&_watchdog, &QTimer::timeout, this, [this] {
        qCWarning(lcConnectionValidator) << "No answer from" << _watchedStep << "in time; ending the check";
        _errors << tr("The connection check timed out waiting for %1").arg(_watchedStep);
        reportResult(Timeout);
    });
}

ConnectionValidator::~ConnectionValidator() = default;

// Decides whether the account may take over the address status.php was finally found at. Going
// from http on port 8080 to https on port 8443 of the same host passes, since the second test
// ignores ports; it does not accept the way back from https to http.
bool ConnectionValidator::isAcceptedMove(const QUrl &from, const QUrl &to)
{
    if (isSameOrigin(from, to))
        return true;
    // An upgrade to TLS on the same host is what servers commonly ask for.
    return from.scheme() == QLatin1String("http") && to.scheme() == QLatin1String("https")
        && from.host().compare(to.host(), Qt::CaseInsensitive) == 0;
}

// There is one timer and one step name, so only one step can be watched at a time: arming again
// restarts the timer and replaces the name used in the error text.
void ConnectionValidator::armWatchdog(int msec, const QString &step)
{
    _watchedStep = step;
    _watchdog.start(msec);
}

// Entry point of the full check. Without an account the result is emitted before this call
// returns, so connectionResult has to be connected beforehand.
void ConnectionValidator::checkServerAndAuth()
{
    if (!_account) {
        _errors << tr("No Tidewell account configured");
        reportResult(NotConfigured);
        return;
    }
    qCDebug(lcConnectionValidator) << "Checking server and authentication";
    // Makes slotAuthSuccess go on to the capabilities; while it is unset, a successful PROPFIND
    // already counts as Connected.
    _isCheckingServerAndAuth = true;

    if (ClientProxy::isUsingSystemDefault()) {
        qCDebug(lcConnectionValidator) << "Trying to look up system proxy";
        armWatchdog(timeouts().proxyLookup, tr("the system proxy look-up"));
        ClientProxy::lookupSystemProxyAsync(_account->url(), this, SLOT(systemProxyLookupDone(QNetworkProxy)));
    } else {
        if (_account->networkAccessManager())
            _account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        // Both branches go on from the event loop.
        QMetaObject::invokeMethod(this, "slotCheckServerAndAuth", Qt::QueuedConnection);
    }
}

void ConnectionValidator::systemProxyLookupDone(const QNetworkProxy &proxy)
{
    // The look-up has answered, so its limit must not run on into the status.php request, which
    // has its own.
    _watchdog.stop();
    if (!_account) {
        qCWarning(lcConnectionValidator) << "Bailing out, Account had been deleted";
        return;
    }

    if (proxy.type() != QNetworkProxy::NoProxy)
        qCInfo(lcConnectionValidator) << "Setting QNAM proxy to be system proxy" << ClientProxy::printQNetworkProxy(proxy);
    else
        qCInfo(lcConnectionValidator) << "No system proxy set by OS";
    if (_account->networkAccessManager())
        _account->networkAccessManager()->setProxy(proxy);

    slotCheckServerAndAuth();
}

void ConnectionValidator::slotCheckServerAndAuth()
{
    auto checkJob = new CheckServerJob(_account, this);
    checkJob->setTimeout(timeouts().request);
    checkJob->setIgnoreCredentialFailure(true);
    connect(checkJob, &CheckServerJob::instanceFound, this, &ConnectionValidator::slotStatusFound);
    connect(checkJob, &CheckServerJob::instanceNotFound, this, &ConnectionValidator::slotNoStatusFound);
    connect(checkJob, &CheckServerJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    checkJob->start();
}

// Takes over an accepted new address, then the version, and looks at maintenance mode last, so the
// first two are stored even when the server is in maintenance.
void ConnectionValidator::slotStatusFound(const QUrl &url, const QJsonObject &info)
{
    const QString serverVersion = CheckServerJob::version(info);

    if (url != _account->url()) {
        if (!isAcceptedMove(_account->url(), url)) {
            // Another origin would get the account's password: the user decides, not a redirect.
            qCWarning(lcConnectionValidator) << "status.php was redirected to" << url << "on another origin; not following";
            // User name and password are cut from the address before it is shown.
            _errors << tr("The server moved to %1. The account was not changed; set it up again if that address is right.")
                           .arg(url.toString(QUrl::RemoveUserInfo));
            reportResult(StatusNotFound);
            return;
        }
        qCInfo(lcConnectionValidator) << "status.php was redirected to" << url.toString(QUrl::RemoveUserInfo);
        _account->setUrl(url);
        emit _account->wantsAccountSaved(_account.data());
    }

    // On false the mismatch has already been reported, so there is nothing left to do but return.
    if (!serverVersion.isEmpty() && !setAndCheckServerVersion(serverVersion))
        return;

    if (info.value(QStringLiteral("maintenance")).toVariant().toBool()) {
        reportResult(MaintenanceMode);
        return;
    }

    // Goes through the event loop, so the job's signal handler returns before the next request is
    // created.
    QTimer::singleShot(0, this, &ConnectionValidator::checkAuthentication);
}

void ConnectionValidator::slotNoStatusFound(QNetworkReply *reply)
{
    auto job = qobject_cast<CheckServerJob *>(sender());
    const QString jobError = job ? job->errorString() : QString();
    // peek leaves the body in the reply, and the logged size stops at 1024.
    qCWarning(lcConnectionValidator) << reply->error() << reply->errorString() << jobError
                                     << reply->peek(1024).size() << "bytes of body";

    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        reportResult(SslError);
        return;
    }

    // Rejected credentials change only the text here; the status stays StatusNotFound, unlike in
    // slotAuthFailed.
    AbstractCredentials *creds = _account->credentials();
    if (creds && !creds->stillValid(reply))
        _errors.append(tr("Authentication error: Either username or password are wrong."));
    else
        _errors.append(jobError);
    reportResult(StatusNotFound);
}

void ConnectionValidator::slotJobTimeout(const QUrl &url)
{
    Q_UNUSED(url)
    _errors.append(tr("Timeout"));
    reportResult(Timeout);
}

void ConnectionValidator::checkAuthentication()
{
    AbstractCredentials *creds = _account ? _account->credentials() : nullptr;
    // Without usable credentials no request is sent.
    if (!creds || !creds->ready()) {
        reportResult(CredentialsNotReady);
        return;
    }

    qCDebug(lcConnectionValidator) << "# Check whether authenticated propfind works.";
    // A credential failure here also asks the account whether this device is to be wiped.
    auto job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setTimeout(timeouts().request);
    // One property is enough, because slotAuthSuccess looks only at the fact that the request
    // succeeded.
    job->setProperties(QList<QByteArray>() << "getlastmodified");
    connect(job, &PropfindJob::result, this, &ConnectionValidator::slotAuthSuccess);
    connect(job, &PropfindJob::finishedWithError, this, &ConnectionValidator::slotAuthFailed);
    job->start();
}

// Sorts the failure from the most specific cause to the least: TLS, then credentials, then any
// other network error. A 503 gives ServiceUnavailable without texts, whereas a 500 with
// credentials that still hold gives Timeout with the job's message.
void ConnectionValidator::slotAuthFailed(QNetworkReply *reply)
{
    auto job = qobject_cast<PropfindJob *>(sender());
    const QNetworkReply::NetworkError error = reply ? reply->error() : QNetworkReply::NoError;
    AbstractCredentials *creds = _account->credentials();

    if (error == QNetworkReply::SslHandshakeFailedError) {
        _errors << (job ? job->errorStringParsingBody() : QString());
        reportResult(SslError);
    } else if (error == QNetworkReply::AuthenticationRequiredError || (reply && creds && !creds->stillValid(reply))) {
        qCWarning(lcConnectionValidator) << "******** Password is wrong!" << error << (job ? job->errorString() : QString());
        _errors << tr("The provided credentials are not correct");
        reportResult(CredentialsWrong);
    } else if (error != QNetworkReply::NoError) {
        _errors << (job ? job->errorStringParsingBody() : QString());
        // reply cannot be null here, as a null one was given NoError above.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 503) {
            _errors.clear();
            reportResult(ServiceUnavailable);
        } else {
            reportResult(Timeout);
        }
    } else {
        // The server answered, but not with a listing.
        reportResult(Timeout);
    }
}

void ConnectionValidator::slotAuthSuccess()
{
    // Drops texts from earlier steps so that they don't accompany a later result.
    _errors.clear();
    if (!_isCheckingServerAndAuth) {
        reportResult(Connected);
        return;
    }
    checkServerCapabilities();
}

void ConnectionValidator::checkServerCapabilities()
{
    auto job = new JsonApiJob(_account, QStringLiteral("ocs/v1.php/cloud/capabilities"), this);
    job->setTimeout(timeouts().request);
    connect(job, &JsonApiJob::jsonReceived, this, &ConnectionValidator::slotCapabilitiesRecieved);
    job->start();
}

void ConnectionValidator::slotCapabilitiesRecieved(const QJsonDocument &json)
{
    // Missing levels yield empty objects in Qt, so a malformed answer ends in the isObject test
    // below instead of needing a check at each level.
    const QJsonObject data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    if (data.value(QStringLiteral("capabilities")).isObject()) {
        const QJsonObject caps = data.value(QStringLiteral("capabilities")).toObject();
        qCInfo(lcConnectionValidator) << "Server capabilities" << caps.keys();
        _account->setCapabilities(caps.toVariantMap());

        const QString serverVersion = caps.value(QStringLiteral("core")).toObject()
                                          .value(QStringLiteral("status")).toObject()
                                          .value(QStringLiteral("version")).toString();
        // Second version check, which also covers a server whose status.php named no version.
        if (!serverVersion.isEmpty() && !setAndCheckServerVersion(serverVersion))
            return;

        const QJsonObject directEditing = caps.value(QStringLiteral("files")).toObject()
                                              .value(QStringLiteral("directEditing")).toObject();
        // Not waited for: the check moves on to fetchUser at once.
        _account->fetchDirectEditors(QUrl(directEditing.value(QStringLiteral("url")).toString()),
            directEditing.value(QStringLiteral("etag")).toString());
    } else if (_account->capabilities().isValid()) {
        // An empty set would switch known features off, end-to-end encryption among them.
        qCWarning(lcConnectionValidator) << "Could not read the server capabilities; keeping the ones known before";
    } else {
        // With none known, a sync would run on defaults: conflict copies would
        // count as excluded and encrypted folders would list their random names.
        qCWarning(lcConnectionValidator) << "Could not read the server capabilities and none are known; the check fails";
        _errors << tr("Could not read the server's capabilities");
        reportResult(Timeout);
        return;
    }

    fetchUser();
}

void ConnectionValidator::fetchUser()
{
    auto userInfo = new UserInfo(_accountState.data(), true, true, this);
    connect(userInfo, &UserInfo::fetchedLastInfo, this, &ConnectionValidator::slotUserFetched);
    // Activated only after the connection is made, so that its signal cannot be missed.
    userInfo->setActive(true);
}

// Stores the version and returns false once it has reported a mismatch; callers must then stop.
// With a minimum major of 7, a 6.9.1 is refused and 7.0.0 passes, while a numeric version of 0 is
// let through as unknown.
bool ConnectionValidator::setAndCheckServerVersion(const QString &version)
{
    qCInfo(lcConnectionValidator) << _account->url().toString(QUrl::RemoveUserInfo) << "has server version" << version;
    _account->setServerVersion(version);

    if (_account->serverVersionInt() != 0
        && _account->serverVersionInt() < Account::makeServerVersion(lowestServerMajor, 0, 0)) {
        _errors.append(tr("The configured server for this client is too old"));
        _errors.append(tr("Please update to the latest server and restart the client."));
        reportResult(ServerVersionMismatch);
        return false;
    }

    // sender() is the job whose signal is being handled, so this function has to be called
    // directly from such a slot; otherwise the HTTP/2 flag stays as it was.
    if (auto job = qobject_cast<AbstractNetworkJob *>(sender())) {
        if (QNetworkReply *reply = job->reply())
            _account->setHttp2Supported(reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool());
    }
    return true;
}

void ConnectionValidator::slotUserFetched(UserInfo *userInfo)
{
    // One answer is enough. deleteLater is needed because the object is still emitting the signal
    // that led here.
    if (userInfo) {
        userInfo->setActive(false);
        userInfo->deleteLater();
    }

    // Qt can recognise a duplicate connection only for member functions, not lambdas, hence the
    // separate reportConnected slot. Connecting and arming the watchdog both come before
    // initialize, which might finish at once: armed afterwards, the timer would keep running after
    // the result.
    connect(_account->e2e(), &ClientSideEncryption::initializationFinished, this, &ConnectionValidator::reportConnected,
        Qt::UniqueConnection);
    armWatchdog(timeouts().encryptionStartUp, tr("the end-to-end encryption start-up"));
    _account->e2e()->initialize(_account);
}

void ConnectionValidator::reportConnected()
{
    reportResult(Connected);
}

// The first result wins. The object lives on until the event loop deletes it, so a late answer or
// timeout can still get here and is dropped by _reported. Until that deletion AccountState's
// QPointer stays set and isConnectionCheckRunning returns true.
void ConnectionValidator::reportResult(Status status)
{
    if (_reported)
        return;
    _reported = true;
    _watchdog.stop();
    emit connectionResult(status, _errors);
    deleteLater();
}

} // namespace FHC
