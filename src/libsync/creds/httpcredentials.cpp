/*
 * Loads, renews and stores an account's password or OAuth tokens, plus an optional client
 * certificate. Reading is a chain of asynchronous keychain jobs in which each finished slot starts
 * the next: certificate, key, then secret, with a second pass over older key names if the secret
 * is missing. Storing follows the same order. _password holds the password or, with OAuth, the
 * access token; _refreshToken is what an OAuth login keeps in the keychain. A rejected request is
 * marked on its reply, and retryIfNeeded() uses that mark to re-send the job or queue it until a
 * renewal ends.
 */
#include "creds/httpcredentials.h"

#include "network/formbody.h"

#include "network/abstractnetworkjob.h"
#include "network/account.h"
#include "common/asserts.h"
#include "config/configfile.h"
#include "creds/httpcredentialsaccessmanager.h"
#include "network/jobs/simplenetworkjob.h"
#include "config/theme.h"
#include "common/utility.h"

#include <qt5keychain/keychain.h>

#include <QAuthenticator>
#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

Q_LOGGING_CATEGORY(lcHttpCredentials, "tidewell.sync.credentials.http", QtInfoMsg)

namespace FHC {

namespace {

    const char userC[] = "user";
    const char isOAuthC[] = "oauth";
    const char clientCertBundleC[] = "clientCertPkcs12";
    // This and the next two are appended to the user name, giving one account several keychain
    // entries: user "ann" has the certificate under "ann_clientCertificatePEM:" followed by url
    // and id. Renaming one makes existing entries unreachable.
    const char clientCertPasswordC[] = "_clientCertPassword";
    const char clientCertificatePEMC[] = "_clientCertificatePEM";
    const char clientKeyPEMC[] = "_clientKeyPEM";
    // This and the next name are dynamic properties set on a QNetworkReply, so the outcome of a
    // challenge travels with its own reply to stillValid() and retryIfNeeded().
    const char authenticationFailedC[] = "farhaven-authentication-failed";
    const char needRetryC[] = "farhaven-need-retry";
    // Rejected jobs wait in the queue while a renewal runs, so this limits how long they can be
    // held up.
    constexpr qint64 tokenRefreshTimeoutMs = 30000;

    // Creates a job without starting it. QtKeychain jobs delete themselves after finished() by
    // default, so no caller frees them. Without insecureFallback a missing keychain gives an error
    // instead of plain-text storage.
    template <class JobT>
    JobT *newKeychainJob(bool insecureFallback)
    {
        const QString service = Theme::instance()->appName();
        auto job = new JobT(service);
        job->setSettings(ConfigFile::settingsWithGroup(service, job));
        job->setInsecureFallback(insecureFallback);
        return job;
    }

    /// A request we put none of the account's secrets on cannot show that they are refused.
    bool carriesOurCredentials(const QNetworkRequest &request, const Account *account)
    {
        // The token request carries NoCredentialsAttribute and so never counts as a refusal of the
        // account's credentials; nor does a request to an origin other than the account's.
        return account && !request.attribute(NoCredentialsAttribute).toBool()
            && isSameOrigin(request.url(), account->url());
    }

} // namespace

HttpCredentials::HttpCredentials() = default;

// Used when the secret is already known: the object is ready at once and needs no keychain read.
// An empty bundle is fine, since unpacking nothing counts as success.
HttpCredentials::HttpCredentials(const QString &user, const QString &password, const QByteArray &clientCertBundle,
    const QByteArray &clientCertPassword)
    : _user(user)
    , _password(password)
    , _ready(true)
    , _clientCertBundle(clientCertBundle)
    , _clientCertPassword(clientCertPassword)
{
    // Runs in its own statement, so the key and certificate are filled in whatever the assert
    // macro does with its argument.
    const bool unpacked = unpackClientCertBundle();
    FHC_ASSERT_X(unpacked, "pkcs12 client cert bundle passed to HttpCredentials must be valid");
}

void HttpCredentials::setAccount(Account *account)
{
    // Must come first: fetchUser() reads the setting through _account, which this call sets.
    AbstractCredentials::setAccount(account);
    if (_user.isEmpty())
        fetchUser();
}

QString HttpCredentials::authType() const
{
    return QStringLiteral("http");
}

QString HttpCredentials::user() const
{
    return _user;
}

QString HttpCredentials::password() const
{
    return _password;
}

QNetworkAccessManager *HttpCredentials::createQNAM() const
{
    auto qnam = new HttpCredentialsAccessManager(this);
    // The cast is needed because this method is const while the slot changes the renewal state.
    connect(qnam, &QNetworkAccessManager::authenticationRequired, const_cast<HttpCredentials *>(this),
        &HttpCredentials::slotAuthentication);
    return qnam;
}

bool HttpCredentials::ready() const
{
    return _ready;
}

QString HttpCredentials::fetchUser()
{
    // Credentials made at login know their user before it is in the settings.
    const QVariant stored = _account ? _account->credentialSetting(QLatin1String(userC)) : QVariant();
    // A stored user replaces the one in memory; a missing setting leaves _user as it was.
    if (!stored.isNull())
        _user = stored.toString();
    return _user;
}

QString HttpCredentials::keychainKeyFor(const QString &userPart, bool legacy) const
{
    if (!_account)
        return QString();
    return keychainKey(_account->url().toString(), userPart, legacy ? QString() : _account->id());
}

void HttpCredentials::startReadJob(const QString &key, void (HttpCredentials::*done)(QKeychain::Job *))
{
    auto job = newKeychainJob<QKeychain::ReadPasswordJob>(false);
    job->setKey(key);
    // With this object as receiver, Qt drops the connection when the credentials are destroyed, so
    // a late job cannot call into them.
    connect(job, &QKeychain::Job::finished, this, done);
    job->start();
}

void HttpCredentials::startWriteJob(const QString &key, const QVariant &data,
    void (HttpCredentials::*done)(QKeychain::Job *))
{
    auto job = newKeychainJob<QKeychain::WritePasswordJob>(false);
    job->setKey(key);
    // Secrets arrive as QString and are stored as text; PEM data arrives as QByteArray and is
    // stored as bytes, matching textData() and binaryData() on the reading side.
    if (data.type() == QVariant::String)
        job->setTextData(data.toString());
    else
        job->setBinaryData(data.toByteArray());
    connect(job, &QKeychain::Job::finished, this, done);
    job->start();
}

void HttpCredentials::startDeleteJob(const QString &key)
{
    // The fallback is allowed for deletion, so an entry kept in the plain-text store can be
    // removed too; this job writes no secret.
    auto job = newKeychainJob<QKeychain::DeletePasswordJob>(true);
    job->setKey(key);
    job->start();
}

// --- Fetch ---

void HttpCredentials::fetchFromKeychain()
{
    // Set before any result is known: it tells that a fetch was begun, not that it succeeded.
    // Listeners check ready() after fetched().
    _wasFetched = true;
    fetchUser();

    if (_ready) {
        emit fetched();
        return;
    }
    // After invalidateToken() an OAuth login still has its refresh token in memory, so the
    // keychain is skipped and fetched() follows when the renewal request ends.
    if (!_refreshToken.isEmpty()) {
        refreshAccessToken();
        return;
    }
    if (!_account) {
        FHC_ASSERT_X(_account, "fetchFromKeychain needs an account");
        emit fetched();
        return;
    }

    // An earlier fetch may have left this true; each fetch starts with the current key names.
    _keychainMigration = false;
    fetchFromKeychainHelper();
}

void HttpCredentials::fetchFromKeychainHelper()
{
    // Picks one of two routes. A bundle in the settings yields both certificate and key, so just
    // its passphrase is read; otherwise the two PEM entries are read in turn. Both routes end in
    // slotReadPasswordFromKeychain().
    _clientCertBundle = _account->credentialSetting(QLatin1String(clientCertBundleC)).toByteArray();
    if (!_clientCertBundle.isEmpty()) {
        // The bundle's passphrase always had the account id in its key.
        startReadJob(keychainKeyFor(_user + QLatin1String(clientCertPasswordC)),
            &HttpCredentials::slotReadClientCertPasswordJobDone);
        return;
    }
    startReadJob(keychainKeyFor(_user + QLatin1String(clientCertificatePEMC), _keychainMigration),
        &HttpCredentials::slotReadClientCertPEMJobDone);
}

bool HttpCredentials::keychainUnavailableRetryLater(QKeychain::ReadPasswordJob *)
{
    return false;
}

void HttpCredentials::slotReadClientCertPasswordJobDone(QKeychain::Job *incoming)
{
    auto job = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
    keychainUnavailableRetryLater(job);

    if (job && job->error() == QKeychain::NoError)
        _clientCertPassword = job->binaryData();
    else
        qCWarning(lcHttpCredentials) << "Could not retrieve client cert password from keychain"
                                     << (incoming ? incoming->errorString() : QString());

    // A failure is logged and the chain goes on, since the password may still be readable and a
    // fetch must end in fetched().
    if (!unpackClientCertBundle())
        qCWarning(lcHttpCredentials) << "Could not unpack client cert bundle";
    // The certificate and key are extracted by now. persist() looks for the bundle in the
    // settings, not in this member, so clearing it does not stop the later move to the keychain.
    _clientCertBundle.clear();
    _clientCertPassword.clear();

    slotReadPasswordFromKeychain();
}

void HttpCredentials::slotReadClientCertPEMJobDone(QKeychain::Job *incoming)
{
    auto job = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
    keychainUnavailableRetryLater(job);

    // A missing entry is normal for an account without a client certificate, so no warning is
    // given and the key is tried next. Of several certificates in the PEM data, the first is used.
    if (job && job->error() == QKeychain::NoError && !job->binaryData().isEmpty()) {
        const QList<QSslCertificate> certs = QSslCertificate::fromData(job->binaryData(), QSsl::Pem);
        if (!certs.isEmpty())
            _clientSslCertificate = certs.first();
    }

    startReadJob(keychainKeyFor(_user + QLatin1String(clientKeyPEMC), _keychainMigration),
        &HttpCredentials::slotReadClientKeyPEMJobDone);
}

void HttpCredentials::slotReadClientKeyPEMJobDone(QKeychain::Job *incoming)
{
    auto job = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
    if (job && job->error() == QKeychain::NoError && !job->binaryData().isEmpty()) {
        const QByteArray pem = job->binaryData();
        _clientSslKey = privateKeyFromPem(pem);
        if (_clientSslKey.isNull())
            qCWarning(lcHttpCredentials) << "Could not load SSL key into Qt!";
    }

    slotReadPasswordFromKeychain();
}

void HttpCredentials::slotReadPasswordFromKeychain()
{
    startReadJob(keychainKeyFor(_user, _keychainMigration), &HttpCredentials::slotReadJobDone);
}

void HttpCredentials::slotReadJobDone(QKeychain::Job *incoming)
{
    auto job = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
    // An unexpected job type counts as OtherError, which keeps job from being dereferenced below
    // and starts no second pass.
    const QKeychain::Error error = job ? job->error() : QKeychain::OtherError;

    // Just a missing entry leads to the older names; another error does not show that the entry is
    // absent. The flag limits this to one extra pass, which reads certificate and key again as
    // well.
    if (!_keychainMigration && error == QKeychain::EntryNotFound) {
        qCWarning(lcHttpCredentials) << "Could not find keychain entries, attempting to read from legacy locations";
        _keychainMigration = true;
        fetchFromKeychainHelper();
        return;
    }

    // The keychain entry looks the same for both kinds of login; the setting written by persist()
    // tells whether it holds a refresh token or a password.
    if (error == QKeychain::NoError) {
        if (_account->credentialSetting(QLatin1String(isOAuthC)).toBool())
            _refreshToken = job->textData();
        else
            _password = job->textData();
    }

    if (_user.isEmpty())
        qCWarning(lcHttpCredentials) << "Strange: User is empty!";

    if (!_refreshToken.isEmpty() && error == QKeychain::NoError) {
        // No access token is stored, so the login is not ready yet: slotRefreshFinished() sets
        // _ready, calls persist() and emits fetched().
        refreshAccessToken();
    } else if (!_password.isEmpty() && error == QKeychain::NoError) {
        _ready = true;
        emit fetched();
    } else {
        // A missing entry leaves the error text empty, because having nothing stored is not a
        // keychain failure; other errors keep the job's message.
        _fetchErrorString = (error != QKeychain::EntryNotFound && incoming) ? incoming->errorString() : QString();
        _password = QString();
        _ready = false;
        emit fetched();
    }

    // Entries found under the old keys, or a certificate bundle still kept in
    // the settings, move to their current places in the keychain.
    if (_ready && (_keychainMigration || hasBundleSetting()))
        persist();
    if (_keychainMigration && _ready) {
        deleteOldKeychainEntries();
        qCWarning(lcHttpCredentials) << "Migrated old keychain entries";
    }
}

void HttpCredentials::deleteOldKeychainEntries()
{
    // Passing true builds the keys without the account id, so the entries persist() writes under
    // the current keys are not the ones deleted.
    for (const QString &userPart : { _user, _user + QLatin1String(clientKeyPEMC), _user + QLatin1String(clientCertificatePEMC) })
        startDeleteJob(keychainKeyFor(userPart, true));
}

bool HttpCredentials::unpackClientCertBundle()
{
    if (_clientCertBundle.isEmpty())
        return true;

    QBuffer certBuffer(&_clientCertBundle);
    certBuffer.open(QIODevice::ReadOnly);
    QList<QSslCertificate> caCertificates;
    // Fills the key and certificate members directly. The bundle's CA certificates are received in
    // a local list and not kept.
    return QSslCertificate::importPkcs12(&certBuffer, &_clientSslKey, &_clientSslCertificate, &caCertificates,
        _clientCertPassword);
}

bool HttpCredentials::hasBundleSetting() const
{
    return _account && !_account->credentialSetting(QLatin1String(clientCertBundleC)).toByteArray().isEmpty();
}

void HttpCredentials::dropBundleSetting()
{
    // Works on a copy of the whole map and writes it back. Both spellings go,
    // "http_clientCertPkcs12" when authType() is "http" and the bare "clientCertPkcs12"; removing
    // an absent name does nothing.
    QVariantMap settings = _account->credentialSettings();
    settings.remove(authType() + QLatin1Char('_') + QLatin1String(clientCertBundleC));
    settings.remove(QLatin1String(clientCertBundleC));
    _account->setCredentialSettings(settings);
}

// --- Requests ---

void HttpCredentials::slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator)
{
    Q_UNUSED(authenticator) // left empty: the request fails with AuthenticationRequiredError
    if (!_ready)
        return;
    if (!carriesOurCredentials(reply->request(), _account))
        return;

    qCWarning(lcHttpCredentials) << "Stop request: Authentication failed for "
                                 << reply->url().toString(QUrl::RemoveUserInfo);
    // Lets stillValid() tell a cancellation that followed this challenge from an ordinary abort.
    reply->setProperty(authenticationFailedC, true);

    if (_isRenewingOAuthToken) {
        // A renewal started for another reply is still running; this job waits for its result
        // instead of asking for a new token itself.
        reply->setProperty(needRetryC, true);
    } else if (isUsingOAuth() && !reply->property(needRetryC).toBool() && !_refreshFailedTransiently) {
        qCInfo(lcHttpCredentials) << "Refreshing token";
        // Marked only when a renewal really runs: otherwise the job would be
        // re-sent at once and fail the same way again and again.
        if (refreshAccessToken())
            reply->setProperty(needRetryC, true);
    }
}

bool HttpCredentials::stillValid(QNetworkReply *reply)
{
    switch (reply->error()) {
    case QNetworkReply::AuthenticationRequiredError:
        return false;
    case QNetworkReply::OperationCanceledError:
        // A cancelled request counts as a refusal only if slotAuthentication() marked it; an abort
        // for another reason must not log the account out.
        return !reply->property(authenticationFailedC).toBool();
    default:
        // Network trouble and other errors say nothing about the credentials, so they remain
        // valid.
        return true;
    }
}

bool HttpCredentials::retryIfNeeded(AbstractNetworkJob *job)
{
    QNetworkReply *reply = job ? job->reply() : nullptr;
    if (!reply || !reply->property(needRetryC).toBool())
        return false;

    // If the renewal ended between the challenge and this call, the queue has already been
    // emptied, so the job is re-sent directly.
    if (_isRenewingOAuthToken)
        _retryQueue.append(job);
    else
        job->retry();
    return true;
}

// --- Token refresh ---

bool HttpCredentials::refreshAccessToken()
{
    // False means that no renewal can run; slotAuthentication() then leaves the reply unmarked.
    // True covers both a new renewal and one already running.
    if (_refreshToken.isEmpty() || !_account)
        return false;
    // One renewal at a time: a second request would spend the refresh token twice.
    if (_isRenewingOAuthToken)
        return true;

    const QUrl requestToken = Utility::concatUrlPath(_account->url(), QStringLiteral("/index.php/apps/oauth2/api/v1/token"));
    QNetworkRequest req;
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // Builds the client's Basic credentials: id "abc" and secret "xyz" become "abc:xyz", sent as
    // "YWJjOnh5eg==". The two-argument arg() fills both places at once, so a "%2" inside the id is
    // not replaced.
    const QString clientCredentials = QStringLiteral("%1:%2").arg(Theme::instance()->oauthClientId(),
        Theme::instance()->oauthClientSecret());
    req.setRawHeader("Authorization", "Basic " + clientCredentials.toUtf8().toBase64());
    // Makes slotAuthentication() ignore a challenge to this request, so a refused renewal cannot
    // set off another one.
    req.setAttribute(NoCredentialsAttribute, true);

    // Every byte outside the unreserved set is escaped, so "+", "&", "=" and "%" arrive as sent.
    const QByteArray body = FormBody()
                                .add(QStringLiteral("grant_type"), "refresh_token")
                                .add(QStringLiteral("refresh_token"), _refreshToken.toUtf8())
                                .toByteArray();
    auto requestBody = new QBuffer;
    requestBody->setData(body);

    auto job = _account->sendRequest("POST", requestToken, req, requestBody);
    job->setIgnoreCredentialFailure(true);
    // Can shorten the job's timeout but not extend it: 300000 ms becomes 30000, while 10000 stays
    // 10000.
    job->setTimeout(qMin(job->timeoutMsec(), tokenRefreshTimeoutMs));
    connect(job, &SimpleNetworkJob::finishedSignal, this, &HttpCredentials::slotRefreshFinished);

    // While this is set, further challenges are queued rather than answered with a new renewal.
    // slotRefreshFinished() clears it on every outcome.
    _isRenewingOAuthToken = true;
    return true;
}

void HttpCredentials::slotRefreshFinished(QNetworkReply *reply)
{
    // No reply, or one without an HTTP status, gives 0 and ends in the last branch, which keeps
    // the tokens.
    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    const QByteArray body = reply ? reply->readAll() : QByteArray();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    const QJsonObject json = document.object();

    // A 200 with a JSON object is a real answer. A 200 with an HTML page, for example from a login
    // portal, is not an object and falls through to the temporary failure, as a 503 does.
    if (status >= 200 && status < 300 && document.isObject()) {
        const QString accessToken = json.value(QStringLiteral("access_token")).toString();
        // An answer without an access token is treated like a refusal, because there is nothing to
        // send with the next request.
        if (accessToken.isEmpty()) {
            qCInfo(lcHttpCredentials) << "Expired refresh token. Logging out";
            dropOAuthTokens();
        } else {
            _ready = true;
            _password = accessToken;
            // Servers that do not rotate the refresh token leave it out.
            const QString refreshToken = json.value(QStringLiteral("refresh_token")).toString();
            if (!refreshToken.isEmpty())
                _refreshToken = refreshToken;
            _refreshFailedTransiently = false;
            // Needed on each success: a server that rotates tokens may reject the old refresh
            // token, and the next start reads whatever is in the keychain.
            persist();
        }
    } else if (status == 400 || status == 401) {
        // Only the OAuth error code: the body may echo what was sent.
        qCWarning(lcHttpCredentials) << "The server refused the refresh token with status" << status
                                     << json.value(QStringLiteral("error")).toString();
        dropOAuthTokens();
    } else {
        // A network failure or a server in trouble says nothing about the tokens.
        qCWarning(lcHttpCredentials) << "Error while refreshing the token: status" << status
                                     << (reply ? reply->errorString() : QString())
                                     << (status >= 200 && status < 300 ? parseError.errorString() : QString());
        // The jobs re-sent below would be refused again; another renewal from
        // their challenges would only repeat this one.
        _refreshFailedTransiently = true;
    }

    // Cleared before the jobs are re-sent; otherwise one challenged again would be put back in the
    // queue with no renewal left to release it.
    _isRenewingOAuthToken = false;
    resendQueuedJobs();
    // Emitted for success and failure alike, so listeners must ask ready() which of the two it
    // was.
    emit fetched();
}

void HttpCredentials::dropOAuthTokens()
{
    // The account must log in again; the old access token is no password.
    _refreshToken = QString();
    _password = QString();
    _ready = false;
}

void HttpCredentials::resendQueuedJobs()
{
    // Empties the member before the first retry, so a job that is queued again during the loop
    // goes into a new list and not the one being walked.
    const auto queue = std::exchange(_retryQueue, {});
    for (const QPointer<AbstractNetworkJob> &job : queue) {
        // The QPointer is null if the job was deleted while it waited.
        if (job)
            job->retry();
    }
}

// --- Invalidation ---

void HttpCredentials::invalidateToken()
{
    // A second call finds _password already empty and must not overwrite the password remembered
    // by the first.
    if (!_password.isEmpty())
        _previousPassword = _password;
    _password = QString();
    _ready = false;

    fetchUser();

    const QString kck = keychainKeyFor(_user);
    // The key is also empty without an account, so _account can be used after this check.
    if (kck.isEmpty()) {
        qCWarning(lcHttpCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }

    // A session cookie could otherwise keep the old login alive on the server without the
    // password.
    _account->clearCookieJar();

    // Only the access token goes; the refresh token renews it.
    if (!_refreshToken.isEmpty())
        return;

    // Reached without a refresh token: the entry then holds the password, which the next fetch
    // must not find again.
    startDeleteJob(kck);

    // Not from inside this call: the manager may be busy with the reply that brought us here.
    QTimer::singleShot(0, _account, &Account::clearQNAMCache);
}

void HttpCredentials::forgetSensitiveData()
{
    // With the refresh token gone, the entry named by the user is deleted whatever it held.
    _refreshToken = QString();
    invalidateToken();
    // Has to follow invalidateToken(), which has just copied the password into this member.
    _previousPassword = QString();
}

// --- Persistence ---

void HttpCredentials::persist()
{
    if (_user.isEmpty() || !_account)
        return;

    _account->setCredentialSetting(QLatin1String(userC), _user);
    // slotReadJobDone() relies on this flag to interpret the stored secret, so it must match what
    // slotWritePasswordToKeychain() writes.
    _account->setCredentialSetting(QLatin1String(isOAuthC), isUsingOAuth());
    // The bundle holds the private key: it lives in the keychain as PEM, not
    // in the settings, and its passphrase is no longer needed.
    if (hasBundleSetting()) {
        // Done before the account is asked to save, so the saved settings no longer contain the
        // bundle.
        dropBundleSetting();
        startDeleteJob(keychainKeyFor(_user + QLatin1String(clientCertPasswordC)));
    }
    _clientCertBundle.clear();
    _clientCertPassword.clear();
    emit _account->wantsAccountSaved(_account);

    // Starts the write chain of certificate, key and secret. Without a certificate it goes
    // straight to the secret, and a key alone is not stored.
    if (!_clientSslCertificate.isNull()) {
        startWriteJob(keychainKeyFor(_user + QLatin1String(clientCertificatePEMC)), _clientSslCertificate.toPem(),
            &HttpCredentials::slotWriteClientCertPEMJobDone);
        return;
    }
    slotWritePasswordToKeychain();
}

void HttpCredentials::slotWriteClientCertPEMJobDone(QKeychain::Job *job)
{
    // A failed write is logged and the chain continues, so the secret is still stored; the key
    // step below behaves the same way.
    if (job && job->error() != QKeychain::NoError)
        qCWarning(lcHttpCredentials) << "Could not write client cert to credentials" << job->error() << job->errorString();

    if (!_clientSslKey.isNull()) {
        startWriteJob(keychainKeyFor(_user + QLatin1String(clientKeyPEMC)), _clientSslKey.toPem(),
            &HttpCredentials::slotWriteClientKeyPEMJobDone);
        return;
    }
    slotWritePasswordToKeychain();
}

void HttpCredentials::slotWriteClientKeyPEMJobDone(QKeychain::Job *job)
{
    if (job && job->error() != QKeychain::NoError)
        qCWarning(lcHttpCredentials) << "Could not write client key to credentials" << job->error() << job->errorString();
    slotWritePasswordToKeychain();
}

void HttpCredentials::slotWritePasswordToKeychain()
{
    // An OAuth login stores the refresh token, not the access token, which is requested anew after
    // each fetch from the keychain.
    const QString secret = isUsingOAuth() ? _refreshToken : _password;
    startWriteJob(keychainKeyFor(_user), secret, &HttpCredentials::slotWriteJobDone);
}

void HttpCredentials::slotWriteJobDone(QKeychain::Job *job)
{
    // End of the write chain. After a failure the credentials in memory stay usable for this
    // session, and nothing is rolled back.
    if (job && job->error() != QKeychain::NoError)
        qCWarning(lcHttpCredentials) << "Error while writing password" << job->error() << job->errorString();
}

} // namespace FHC
