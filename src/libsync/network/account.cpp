/*
 * Ties one server account together: its user and URLs, its credentials, the network access manager
 * that carries its requests, its TLS decisions and the services the server offers. Objects come
 * from create(), because jobs and the status connector hold the account through the shared pointer
 * that sharedFromThis() hands out. Credentials supply the manager; each sendRawRequest overload
 * then sets URL and TLS configuration on the request and passes it to that manager. The manager
 * can be replaced while jobs run, so it is shared, and its cookie jar and proxy move to the
 * successor. Certificate errors, fetched credentials, keychain answers and lost push connections
 * come back later as signals.
 */
#include "network/account.h"

#include "creds/abstractcredentials.h"
#include "network/abstractnetworkjob.h"
#include "network/abstractsslerrorhandler.h"
#include "network/accessmanager.h"
#include "common/asserts.h"
#include "config/configfile.h"
#include "network/cookiejar.h"
#include "network/jobs/jsonapijob.h"
#include "network/directeditor.h"
#include "network/services/ocsuserstatusconnector.h"
#include "network/pushnotifications.h"
#include "network/jobs/simplenetworkjob.h"
#include "config/theme.h"
#include "common/utility.h"

#include <qt5keychain/keychain.h>

#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

// QtInfoMsg is the lowest level enabled by default, so the qCDebug lines below stay silent until
// logging rules switch them on.
Q_LOGGING_CATEGORY(lcAccount, "tidewell.sync.account", QtInfoMsg)

namespace FHC {

namespace {

    /**
     * The user as one path segment of the decoded WebDAV path: a "/" cannot
     * split it and "." or ".." cannot climb out of the files root.
     */
    QString userAsPathSegment(QString user)
    {
        // Only a name that is entirely dots is special: ".." becomes "%2E%2E", while "a.b" passes
        // through unchanged.
        if (user == QLatin1String(".") || user == QLatin1String(".."))
            return user.replace(QLatin1Char('.'), QLatin1String("%2E"));
        // The result is still one segment: "team/ada" turns into "team%2Fada".
        return user.replace(QLatin1Char('/'), QLatin1String("%2F"));
    }

    /** The system's root certificates, loaded once when an account first needs them. */
    const QList<QSslCertificate> &systemCaCertificates()
    {
        // A function-local static is initialised on the first call and shared by all accounts
        // until the process ends, so roots added to the system later are not seen.
        static const QList<QSslCertificate> certs = QSslConfiguration::systemCaCertificates();
        return certs;
    }

} // namespace

Account::Account(QObject *parent)
    : QObject(parent)
{
    // Queued connections copy their arguments by type name, so these types must be registered
    // under the names used here before such a signal is delivered.
    qRegisterMetaType<AccountPtr>("AccountPtr");
    qRegisterMetaType<Account *>("Account*");
    qRegisterMetaType<AbstractCredentials *>("AbstractCredentials*");
    initPushNotificationsReconnectTimer();
}

Account::~Account() = default;

// The constructor alone leaves _sharedThis empty, and sharedFromThis() would then return null. The
// status connector needs that pointer too, so it is built in setSharedThis and not in the
// constructor.
AccountPtr Account::create()
{
    AccountPtr account(new Account);
    account->setSharedThis(account);
    return account;
}

void Account::setSharedThis(AccountPtr sharedThis)
{
    // A weak reference, since a strong one to itself would keep the account alive forever. It must
    // be set before the connector is built, which asks for sharedFromThis().
    _sharedThis = sharedThis.toWeakRef();
    setupUserStatusConnector();
}

AccountPtr Account::sharedFromThis()
{
    // Null before setSharedThis has run and once the last strong reference is gone.
    return _sharedThis.toStrongRef();
}

// --- Identity ---

QString Account::davUser() const
{
    // Until the server's user id is known, the login name of the credentials stands in for it.
    // Code that must tell the two cases apart reads _davUser directly.
    if (_davUser.isEmpty() && _credentials)
        return _credentials->user();
    return _davUser;
}

void Account::setDavUser(const QString &newDavUser)
{
    // An unchanged user must not trigger another save of the account.
    if (_davUser == newDavUser)
        return;
    _davUser = newDavUser;
    emit wantsAccountSaved(this);
}

void Account::setDavDisplayName(const QString &newDisplayName)
{
    _displayName = newDisplayName;
    emit accountChangedDisplayName();
}

void Account::setAvatar(const QImage &img)
{
    _avatar = img;
    emit accountChangedAvatar();
}

QString Account::displayName() const
{
    // Without credentials (not set yet) the WebDAV user is the best we know.
    const QString user = _credentials ? _credentials->user() : _davUser;
    // Both values go into one arg call, so a user name that itself contains "%2" is not mistaken
    // for a placeholder.
    QString name = QStringLiteral("%1@%2").arg(user, _url.host(QUrl::FullyDecoded));
    const int port = _url.port();
    // port() is -1 when the URL names none, so nothing is added then. 8443 is shown as ":8443"; 80
    // and 443 are left out whatever the scheme.
    if (port > 0 && port != 80 && port != 443)
        name += QLatin1Char(':') + QString::number(port);
    return name;
}

// --- URLs ---

QString Account::davPathBase()
{
    return QStringLiteral("/remote.php/dav/files");
}

QString Account::davPath() const
{
    // For the user "ada" this gives "/remote.php/dav/files/ada/", with the closing slash included.
    return davPathBase() + QLatin1Char('/') + userAsPathSegment(davUser()) + QLatin1Char('/');
}

QUrl Account::davUrl() const
{
    return Utility::concatUrlPath(_url, davPath());
}

QUrl Account::deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const
{
    // The id goes in already encoded: it must stay one segment, encoded once.
    QUrl link = Utility::concatUrlPath(_userVisibleUrl, QStringLiteral("/index.php/f/"));
    // A slash in the id is escaped here: "12/3" becomes "12%2F3" and cannot open a new segment.
    const QByteArray encodedId = QUrl::toPercentEncoding(QString::fromLatin1(numericFileId));
    // Both halves are already encoded, and TolerantMode keeps valid escapes as they are.
    // DecodedMode would encode the percent sign again and turn "%2F" into "%252F".
    link.setPath(link.path(QUrl::FullyEncoded) + QString::fromLatin1(encodedId), QUrl::TolerantMode);
    return link;
}

void Account::setUrl(const QUrl &url)
{
    // This also resets the user-visible URL, so setUserVisibleHost has to be called after setUrl,
    // not before.
    _url = url;
    _userVisibleUrl = url;
}

void Account::setUserVisibleHost(const QString &host)
{
    _userVisibleUrl.setHost(host, QUrl::DecodedMode);
}

// --- Capabilities and version ---

void Account::setCapabilities(const QVariantMap &caps)
{
    // The new capabilities must be in place first, because trySetupPushNotifications reads them to
    // decide whether to connect.
    _capabilities = Capabilities(caps);
    setupUserStatusConnector();
    trySetupPushNotifications();
}

int Account::serverVersionInt() const
{
    // value() yields an empty string for a missing part and toInt() yields 0 for anything that is
    // no number. "24" therefore counts as 24.0.0, and an empty version as 0.
    const QStringList components = _serverVersion.split(QLatin1Char('.'));
    return makeServerVersion(components.value(0).toInt(), components.value(1).toInt(), components.value(2).toInt());
}

int Account::makeServerVersion(int majorVersion, int minorVersion, int patchVersion)
{
    // One byte each for minor and patch, so versions compare as plain integers as long as both
    // stay below 256. 24.0.5 gives 24 * 65536 + 0 * 256 + 5 = 1572869, which is less than 25.0.0
    // with 1638400.
    return majorVersion * 65536 + minorVersion * 256 + patchVersion;
}

bool Account::serverVersionUnsupported() const
{
    if (serverVersionInt() == 0)
        return false; // not known yet
    return serverVersionInt() < makeServerVersion(16, 0, 0);
}

bool Account::isUsernamePrefillSupported() const
{
    // An unknown version is 0 and so counts as not supported.
    return serverVersionInt() >= makeServerVersion(24, 0, 0);
}

void Account::setServerVersion(const QString &version)
{
    if (version == _serverVersion)
        return;
    // The signal carries both versions, so the old one is copied before it is overwritten.
    // Receivers that ask the account already get the new one.
    const QString oldServerVersion = _serverVersion;
    _serverVersion = version;
    emit serverVersionChanged(this, version, oldServerVersion);
}

// --- Credentials ---

void Account::setCredentials(AbstractCredentials *cred)
{
    if (!cred) {
        FHC_ASSERT_X(cred, "setCredentials needs credentials");
        return;
    }

    // The jar and an explicitly chosen proxy outlive the old manager.
    QPointer<QNetworkCookieJar> jar;
    QNetworkProxy proxy;
    // The jar is normally a child of the manager and would be deleted with it, so it is detached
    // before the manager is released. The QPointer turns null should the jar vanish all the same.
    if (_am) {
        jar = _am->cookieJar();
        if (jar)
            jar->setParent(nullptr);
        proxy = _am->proxy();
        _am.reset();
    }

    // Handing over the object already held only rebuilds the manager. Compared before the reset,
    // which releases the previous credentials and takes ownership of the new ones.
    const bool sameCredentials = (cred == _credentials.data());
    if (!sameCredentials) {
        _credentials.reset(cred);
        // Bound once: the same object handed over again keeps its account.
        _credentials->setAccount(this);
    }

    setNetworkAccessManager(_credentials->createQNAM());
    if (jar)
        _am->setCookieJar(jar);
    // DefaultProxy means that none was chosen or that there was no old manager; the new manager
    // then keeps the proxy it came with.
    if (proxy.type() != QNetworkProxy::DefaultProxy)
        _am->setProxy(proxy);
    wireNetworkAccessManager(_am.data());

    // UniqueConnection matters when the same credentials are set again: a second connection would
    // run the slot twice for each signal.
    connect(_credentials.data(), &AbstractCredentials::fetched, this, &Account::slotCredentialsFetched,
        Qt::UniqueConnection);
    connect(_credentials.data(), &AbstractCredentials::asked, this, &Account::slotCredentialsAsked,
        Qt::UniqueConnection);

    trySetupPushNotifications();
}

QVariant Account::credentialSetting(const QString &key) const
{
    if (!_credentials)
        return QVariant();
    const QString prefix = _credentials->authType();
    // The entry for the current authentication type wins over the bare key. With the type "http"
    // and the key "user", "http_user" is tried first and then "user"; if both are missing the
    // result is a null variant.
    QVariant value = _settingsMap.value(prefix + QLatin1Char('_') + key);
    if (value.isNull())
        value = _settingsMap.value(key);
    return value;
}

void Account::setCredentialSetting(const QString &key, const QVariant &value)
{
    if (!_credentials)
        return;
    // Writes go to the prefixed key alone; the bare key is just a fallback for reading.
    _settingsMap.insert(_credentials->authType() + QLatin1Char('_') + key, value);
}

void Account::handleInvalidCredentials()
{
    // A remote wipe shows up as refused credentials; the app password tells.
    // Announced first, so that whoever forgets the credentials on this signal
    // can wait for the read, also when it answers at once.
    emit invalidCredentials();
    if (_credentials)
        retrieveAppPassword();
}

void Account::slotCredentialsFetched()
{
    // Tests the field and not davUser(), whose fallback to the login name would hide that the id
    // is still missing.
    if (!_davUser.isEmpty()) {
        qCDebug(lcAccount) << "User id already fetched.";
        emit credentialsFetched(_credentials.data());
        return;
    }

    qCDebug(lcAccount) << "User id not set. Fetch it.";
    auto job = new JsonApiJob(sharedFromThis(), QStringLiteral("/ocs/v1.php/cloud/user"));
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        job->deleteLater();
        // 100 is the success code of version 1 of the OCS API, separate from the HTTP status.
        if (statusCode == 100) {
            const QString id = json.object()
                                   .value(QStringLiteral("ocs")).toObject()
                                   .value(QStringLiteral("data")).toObject()
                                   .value(QStringLiteral("id")).toString();
            // Stored before credentialsFetched goes out, so receivers find the id in place. A
            // reply without an id gives an empty string, which leaves an empty _davUser as it is.
            setDavUser(id);
        } else {
            qCWarning(lcAccount) << "Could not fetch user id. Login will probably not work.";
        }
        // Sent after a failure as well, so that whoever waits for the credentials can go on;
        // davUser() then falls back to the login name.
        emit credentialsFetched(_credentials.data());
    });
    job->start();
}

// --- App password ---

QString Account::appPasswordKey(const QString &user) const
{
    return AbstractCredentials::keychainKey(_url.toString(), user + QStringLiteral("_app-password"), _id);
}

QStringList Account::appPasswordKeys() const
{
    // The order counts: first the key that writeAppPasswordOnce uses now, then the one for the
    // login name. With the id "u1" and the login "ada" there are two keys; while no id is known
    // both names are equal and there is one.
    QStringList keys;
    const QString written = davUser();
    if (!written.isEmpty())
        keys.append(appPasswordKey(written));
    const QString credentialsUser = _credentials ? _credentials->user() : QString();
    if (!credentialsUser.isEmpty() && credentialsUser != written)
        keys.append(appPasswordKey(credentialsUser));
    // An empty key names no entry. Dropping it here lets callers test just for an empty list.
    keys.removeAll(QString());
    return keys;
}

void Account::retrieveAppPassword()
{
    readAppPassword(appPasswordKeys());
}

void Account::readAppPassword(QStringList keys)
{
    // Having no key to try still gets an answer, an empty password, so a receiver waiting for the
    // signal is not left hanging.
    if (keys.isEmpty()) {
        emit appPasswordRetrieved(QString());
        return;
    }

    auto job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    // Where no keychain is available the job fails instead of falling back to unencrypted
    // settings.
    job->setInsecureFallback(false);
    // takeFirst shortens the list before the lambda below copies it, so the lambda holds just the
    // keys not yet tried and the chain of reads must end.
    job->setKey(keys.takeFirst());
    // The account may be gone when the keychain answers; the connection goes with it.
    connect(job, &QKeychain::Job::finished, this, [this, keys](QKeychain::Job *incoming) {
        auto readJob = static_cast<QKeychain::ReadPasswordJob *>(incoming);
        // Only a missing entry moves on to the next key. Any other error, such as refused access,
        // ends the search with an empty password.
        if (readJob->error() == QKeychain::EntryNotFound && !keys.isEmpty()) {
            readAppPassword(keys);
            return;
        }
        QString appPassword;
        if (readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty())
            appPassword = QString::fromUtf8(readJob->binaryData()); // up to the first zero byte
        emit appPasswordRetrieved(appPassword);
    });
    job->start();
}

void Account::writeAppPasswordOnce(QString appPassword)
{
    if (_wroteAppPassword)
        return;
    // Returns without setting the flag, so a later call with an id and a password can still write.
    if (id().isEmpty() || appPassword.isEmpty())
        return;
    // Set now: a second call before the keychain answers must not write again.
    _wroteAppPassword = true;

    // The flag stays set whatever the job reports; it is cleared when a job of deleteAppPassword
    // finishes.
    auto job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(appPasswordKey(davUser()));
    job->setTextData(appPassword); // UTF-8, as it is read back
    connect(job, &QKeychain::Job::finished, this, [](QKeychain::Job *incoming) {
        if (incoming->error() == QKeychain::NoError)
            qCInfo(lcAccount) << "appPassword stored in keychain";
        else
            qCWarning(lcAccount) << "Unable to store appPassword in keychain" << incoming->errorString();
    });
    job->start();
}

void Account::deleteAppPassword()
{
    const QStringList keys = appPasswordKeys();
    if (keys.isEmpty()) {
        qCDebug(lcAccount) << "appPassword is empty";
        return;
    }

    for (int i = 0; i < keys.size(); ++i) {
        // Index 0 is the key used for writing. The second is a mere possibility, so not finding an
        // entry there is normal and not worth a warning.
        const bool olderCandidate = i > 0;
        auto job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
        job->setInsecureFallback(false);
        job->setKey(keys.at(i));
        connect(job, &QKeychain::Job::finished, this, [this, olderCandidate](QKeychain::Job *incoming) {
            if (incoming->error() == QKeychain::NoError)
                qCInfo(lcAccount) << "appPassword deleted from keychain";
            else if (!(olderCandidate && incoming->error() == QKeychain::EntryNotFound))
                qCWarning(lcAccount) << "Unable to delete appPassword from keychain" << incoming->errorString();
            // Cleared on success and on failure alike, so that writeAppPasswordOnce can store a
            // new password afterwards.
            _wroteAppPassword = false;
        });
        job->start();
    }
}

void Account::deleteAppToken()
{
    QNetworkRequest request;
    // OCS endpoints refuse requests that lack this header.
    request.setRawHeader("OCS-APIREQUEST", "true");
    auto job = sendRequest("DELETE", Utility::concatUrlPath(url(), QStringLiteral("/ocs/v2.php/core/apppassword")), request);
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        // A missing reply counts as code 0 and so is logged as a failure.
        const int httpCode = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        if (httpCode != 200)
            qCWarning(lcAccount) << "AppToken remove failed for user: " << displayName() << " with code: " << httpCode;
        else
            qCInfo(lcAccount) << "AppToken for user: " << displayName() << " has been removed.";
    });
}

void Account::slotCredentialsAsked()
{
    emit credentialsAsked(_credentials.data());
}

// --- Network access ---

QNetworkAccessManager *Account::networkAccessManager() const
{
    return _am.data();
}

QSharedPointer<QNetworkAccessManager> Account::sharedNetworkAccessManager() const
{
    // Holding this pointer keeps the manager alive across a replacement; the raw pointer from
    // networkAccessManager() does not.
    return _am;
}

void Account::setNetworkAccessManager(QNetworkAccessManager *nam)
{
    // Jobs may still hold the old manager; the event loop deletes it once they let go.
    _am = QSharedPointer<QNetworkAccessManager>(nam, &QObject::deleteLater);
}

void Account::wireNetworkAccessManager(QNetworkAccessManager *nam)
{
    // Call once for each new manager, after setNetworkAccessManager, which connects nothing
    // itself. The connection must stay direct: Qt expects ignoreSslErrors before the sslErrors
    // signal returns.
    connect(nam, &QNetworkAccessManager::sslErrors, this, &Account::slotHandleSslErrors);
    connect(nam, &QNetworkAccessManager::proxyAuthenticationRequired, this, &Account::proxyAuthenticationRequired);
}

void Account::resetNetworkAccessManager()
{
    // A manager made without credentials is not replaced here, since createQNAM is needed for the
    // new one.
    if (!_credentials || !_am)
        return;

    qCDebug(lcAccount) << "Resetting QNAM";
    QPointer<QNetworkCookieJar> jar = _am->cookieJar();
    if (jar)
        jar->setParent(nullptr);
    const QNetworkProxy proxy = _am->proxy();

    setNetworkAccessManager(_credentials->createQNAM());
    if (jar)
        _am->setCookieJar(jar);
    _am->setProxy(proxy);
    wireNetworkAccessManager(_am.data());
}

void Account::clearQNAMCache()
{
    if (!_am)
        return;
    // Clearing stops the manager's connection thread, and a reply still
    // running on it would never finish: its job would hang until it times
    // out. Clear once the last running reply is done.
    const auto replies = _am->findChildren<QNetworkReply *>(QString(), Qt::FindDirectChildrenOnly);
    for (QNetworkReply *reply : replies) {
        if (reply->isRunning()) {
            // This function then runs again and looks for the next running reply, so two running
            // replies mean two waits. Queued, so the clearing happens outside the reply's own
            // signal; unique, so repeated calls do not pile up on one reply.
            connect(reply, &QNetworkReply::finished, this, &Account::clearQNAMCache,
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
            return;
        }
    }
    _am->clearAccessCache();
}

void Account::ensureNetworkAccessManager()
{
    if (_am)
        return;
    // Normally credentials come first; without them requests go out unauthenticated.
    qCWarning(lcAccount) << "Sending a request on an account without credentials";
    // setCredentials later replaces this manager and takes over its cookie jar.
    setNetworkAccessManager(new AccessManager);
    wireNetworkAccessManager(_am.data());
}

void Account::prepareRequest(QNetworkRequest &req, const QUrl &url)
{
    // Must come first in each sendRawRequest overload, which uses _am unchecked right afterwards.
    // The URL and TLS configuration the caller had put on the request are overwritten; the request
    // is the overload's own copy.
    ensureNetworkAccessManager();
    req.setUrl(url);
    req.setSslConfiguration(requestSslConfiguration());
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    prepareRequest(req, url);
    // The calls for HEAD, GET and DELETE take no body, so with one they go out through
    // sendCustomRequest, as does a verb like "PROPFIND". Verbs are compared case-sensitively. The
    // device must stay open and alive until the reply has finished.
    if (verb == "HEAD" && !data)
        return _am->head(req);
    if (verb == "GET" && !data)
        return _am->get(req);
    if (verb == "POST")
        return _am->post(req, data);
    if (verb == "PUT")
        return _am->put(req, data);
    if (verb == "DELETE" && !data)
        return _am->deleteResource(req);
    return _am->sendCustomRequest(req, verb, data);
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
    const QByteArray &data)
{
    prepareRequest(req, url);
    // An empty array counts as no body here, while POST and PUT are sent with an empty one.
    if (verb == "HEAD" && data.isEmpty())
        return _am->head(req);
    if (verb == "GET" && data.isEmpty())
        return _am->get(req);
    if (verb == "POST")
        return _am->post(req, data);
    if (verb == "PUT")
        return _am->put(req, data);
    if (verb == "DELETE" && data.isEmpty())
        return _am->deleteResource(req);
    return _am->sendCustomRequest(req, verb, data);
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
    QHttpMultiPart *data)
{
    // The multipart is not taken over: the caller keeps it alive until the reply has finished and
    // then deletes it.
    prepareRequest(req, url);
    if (verb == "PUT")
        return _am->put(req, data);
    if (verb == "POST")
        return _am->post(req, data);
    return _am->sendCustomRequest(req, verb, data);
}

SimpleNetworkJob *Account::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    // The job needs the shared pointer, so the account must have come from create(). The job is
    // already started when the caller gets it and connects to its signals.
    auto job = new SimpleNetworkJob(sharedFromThis());
    job->startRequest(verb, url, req, data);
    return job;
}

// --- Cookies ---

QString Account::cookieJarPath()
{
    // Beside the configuration file, so another --confdir keeps its own cookies.
    return ConfigFile().configPath() + QStringLiteral("cookies") + id() + QStringLiteral(".db");
}

void Account::clearCookieJar()
{
    if (!_am)
        return;
    // Null when the manager has a jar of another class, such as the plain one Qt makes by itself;
    // that one is left alone.
    auto jar = qobject_cast<CookieJar *>(_am->cookieJar());
    FHC_ASSERT(jar);
    if (!jar)
        return;
    // The jar is emptied and not replaced, so managers it was lent to lose the cookies as well.
    jar->setAllCookies(QList<QNetworkCookie>());
    emit wantsAccountSaved(this);
}

void Account::lendCookieJarTo(QNetworkAccessManager *guest)
{
    if (!_am || !guest)
        return;
    QNetworkCookieJar *jar = _am->cookieJar();
    // setCookieJar makes the guest the jar's parent, and deleting the guest would then delete the
    // jar under this account's manager. Restoring the parent leaves ownership where it was.
    QObject *oldParent = jar->parent();
    guest->setCookieJar(jar);
    jar->setParent(oldParent);
}

// --- TLS ---

void Account::setSslConfiguration(const QSslConfiguration &config)
{
    _sslConfiguration = config;
}

QSslConfiguration Account::getOrCreateSslConfig()
{
    // The default built below is not stored, so it is made anew on each call until
    // setSslConfiguration provides one.
    if (!_sslConfiguration.isNull())
        return _sslConfiguration;

    QSslConfiguration sslConfig = QSslConfiguration::defaultConfiguration();
    // These options disable features, so false switches them on: sessions can be resumed and
    // shared, which shortens later handshakes.
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionSharing, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    sslConfig.setOcspStaplingEnabled(Theme::instance()->enableStaplingOCSP());
    return sslConfig;
}

QSslConfiguration Account::configWithApprovedCerts(QSslConfiguration config) const
{
    // Without approvals the configuration goes back untouched, which keeps the on-demand loading
    // of system roots.
    if (_approvedCerts.isEmpty())
        return config;

    // The user's approvals are trusted for this account's requests only.
    // An explicit CA list turns off Qt's on-demand loading of the system
    // roots, so they go in with it.
    const auto withApprovals = [this](QList<QSslCertificate> cas) {
        for (const QSslCertificate &cert : _approvedCerts) {
            if (!cas.contains(cert))
                cas.append(cert);
        }
        return cas;
    };
    QList<QSslCertificate> cas = config.caCertificates();
    if (cas.isEmpty()) {
        // Merged once and kept until the approvals change, because this runs for each request.
        // With 140 roots and 2 approvals the list has 142 entries, or 141 if one approval is
        // already a root.
        if (_systemRootsWithApprovals.isEmpty())
            _systemRootsWithApprovals = withApprovals(systemCaCertificates());
        config.setCaCertificates(_systemRootsWithApprovals);
    } else {
        config.setCaCertificates(withApprovals(cas));
    }
    return config;
}

void Account::setApprovedCerts(QList<QSslCertificate> certs)
{
    _approvedCerts = certs;
    // Without this, requests would go on using the list merged with the former approvals.
    _systemRootsWithApprovals.clear();
}

void Account::addApprovedCerts(QList<QSslCertificate> certs)
{
    // Duplicates may enter here; the contains check during merging keeps them out of the CA list.
    _approvedCerts += certs;
    _systemRootsWithApprovals.clear();
}

void Account::resetRejectedCertificates()
{
    _rejectedCertificates.clear();
}

bool Account::allCertsRejected(const QList<QSslError> &errors) const
{
    // One certificate not yet rejected is enough for false. An empty list gives true, which is why
    // approvalsCover tests for it separately.
    for (const QSslError &error : errors) {
        if (!_rejectedCertificates.contains(error.certificate()))
            return false;
    }
    return true;
}

bool Account::approvalsCover(const QList<QSslError> &errors) const
{
    if (errors.isEmpty() || allCertsRejected(errors))
        return false;
    for (const QSslError &error : errors) {
        // An error without a certificate cannot be covered by an approval. Two errors about the
        // same approved certificate are covered; add one with a null certificate and the user is
        // asked again.
        if (error.certificate().isNull() || !_approvedCerts.contains(error.certificate()))
            return false;
    }
    return true;
}

void Account::setSslErrorHandler(AbstractSslErrorHandler *handler)
{
    // The account owns its handler, and resetting to the same pointer could delete the object
    // still in use.
    if (handler == _sslErrorHandler.data())
        return;
    _sslErrorHandler.reset(handler);
}

void Account::slotHandleSslErrors(QNetworkReply *reply, QList<QSslError> errors)
{
    // The user may take long to decide; that is not a network time-out.
    NetworkJobTimeoutPauser pauser(reply);

    // User name and password are stripped so that they do not end up in the log.
    QString out = QStringLiteral("SSL-Errors happened for url ") + reply->url().toString(QUrl::RemoveUserInfo);
    for (const QSslError &error : qAsConst(errors)) {
        QString certificate;
        QDebug(&certificate).nospace() << error.certificate();
        out += QStringLiteral("\tError in ") + certificate + QLatin1Char(':') + error.errorString() + QLatin1Char('(')
            + QString::number(int(error.error())) + QStringLiteral(")\n");
    }

    qCInfo(lcAccount).noquote() << "ssl errors" << out;
    qCInfo(lcAccount) << reply->sslConfiguration().peerCertificateChain();

    // Earlier decisions come first, rejection before approval, so the user is asked only when
    // neither settles the matter. Returning without ignoreSslErrors makes Qt abort the connection.
    if (allCertsRejected(errors)) {
        qCInfo(lcAccount) << out << "Certs not trusted by user decision, returning.";
        return;
    }
    if (approvalsCover(errors)) {
        qCInfo(lcAccount) << out << "Certs were approved by the user, going on.";
        reply->ignoreSslErrors(errors);
        return;
    }

    if (!_sslErrorHandler) {
        qCWarning(lcAccount) << out << "called without valid SSL error handler for account" << _url;
        return;
    }

    // The handler may run a nested event loop in which the manager is
    // replaced or the reply deleted.
    const QSharedPointer<QNetworkAccessManager> keepAlive = _am;
    const QPointer<QNetworkReply> guardedReply = reply;
    // This strong reference also keeps the account alive while the handler runs.
    const AccountPtr self = sharedFromThis();
    QList<QSslCertificate> approvedCerts;
    const bool accepted =
        _sslErrorHandler->handleErrors(errors, reply->sslConfiguration(), &approvedCerts, self);
    // With the reply gone the answer is not recorded, neither an approval nor a rejection.
    if (!guardedReply)
        return;

    if (accepted) {
        // Accepting without naming certificates lets just this reply continue; nothing is
        // remembered or saved.
        if (!approvedCerts.isEmpty()) {
            addApprovedCerts(approvedCerts);
            emit wantsAccountSaved(this);
            qCInfo(lcAccount) << out << "Certs are known and trusted! This is not an actual error.";
        }
        // Only these errors: a changed certificate comes back here.
        reply->ignoreSslErrors(errors);
    } else {
        // Remembered so that further requests meeting the same certificates fail without asking,
        // until resetRejectedCertificates. Several errors may name one certificate, which is added
        // once.
        for (const QSslError &error : qAsConst(errors)) {
            if (!_rejectedCertificates.contains(error.certificate()))
                _rejectedCertificates.append(error.certificate());
        }
    }
}

// --- Server services: direct editors, user status, push ---

void Account::fetchDirectEditors(const QUrl &directEditingURL, const QString &directEditingETag)
{
    // The two arguments only decide whether to ask at all; the request goes to a fixed path.
    if (directEditingURL.isEmpty() || directEditingETag.isEmpty())
        return;

    // Every setCapabilities empties the editor list, so fetch on every call.
    // No parent: the job holds the account itself, and deletes itself when done.
    const auto job = new JsonApiJob(sharedFromThis(), QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing"), nullptr);
    connect(job, &JsonApiJob::jsonReceived, this, &Account::slotDirectEditingRecieved);
    job->start();
}

void Account::slotDirectEditingRecieved(const QJsonDocument &json)
{
    // Missing or mistyped keys become empty objects, so an unexpected reply just adds no editors.
    const QJsonObject data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    const QJsonObject editors = data.value(QLatin1String("editors")).toObject();

    for (auto it = editors.constBegin(); it != editors.constEnd(); ++it) {
        const QJsonObject editor = it.value().toObject();
        const QString id = editor.value(QLatin1String("id")).toString();
        const QString name = editor.value(QLatin1String("name")).toString();
        if (id.isEmpty() || name.isEmpty())
            continue;

        auto directEditor = new DirectEditor(id, name);
        for (const QJsonValue &mimeType : editor.value(QLatin1String("mimetypes")).toArray())
            directEditor->addMimetype(mimeType.toString().toLatin1());
        for (const QJsonValue &mimeType : editor.value(QLatin1String("optionalMimetypes")).toArray())
            directEditor->addOptionalMimetype(mimeType.toString().toLatin1());
        _capabilities.addDirectEditor(directEditor);
    }
}

void Account::setupUserStatusConnector()
{
    const AccountPtr self = sharedFromThis();
    // Replaces the previous connector, so the signals have to be connected anew each time.
    _userStatusConnector = std::make_shared<OcsUserStatusConnector>(self);
    connect(_userStatusConnector.get(), &UserStatusConnector::userStatusFetched, this,
        [this](const UserStatus &) { emit userStatusChanged(); });
    connect(_userStatusConnector.get(), &UserStatusConnector::messageCleared, this,
        [this] { emit userStatusChanged(); });
}

void Account::initPushNotificationsReconnectTimer()
{
    // 120000 ms. The timer is not started here; slotPushNotificationsLost does that, and
    // trySetupPushNotifications stops it, so each start leads to one attempt.
    _pushNotificationsReconnectTimer.setInterval(2 * 60 * 1000);
    connect(&_pushNotificationsReconnectTimer, &QTimer::timeout, this, &Account::trySetupPushNotifications);
}

void Account::setPushNotificationsReconnectInterval(int interval)
{
    _pushNotificationsReconnectTimer.setInterval(interval);
}

void Account::trySetupPushNotifications()
{
    _pushNotificationsReconnectTimer.stop();

    // No push types offered: the timer stays stopped until new capabilities or credentials bring
    // another call.
    if (_capabilities.availablePushNotifications() == PushNotificationTypes())
        return;

    qCInfo(lcAccount) << "Try to setup push notifications";

    // The object is created and connected once; later attempts only call setup() on it again, so
    // the slots do not run twice.
    if (!_pushNotifications) {
        _pushNotifications = new PushNotifications(this, this);
        connect(_pushNotifications, &PushNotifications::ready, this, &Account::slotPushNotificationsReady);
        connect(_pushNotifications, &PushNotifications::connectionLost, this, &Account::slotPushNotificationsLost);
        connect(_pushNotifications, &PushNotifications::authenticationFailed, this,
            &Account::slotPushNotificationsLost);
    }

    _pushNotifications->setup();
}

void Account::slotPushNotificationsReady()
{
    _pushNotificationsReconnectTimer.stop();
    emit pushNotificationsReady(this);
}

void Account::slotPushNotificationsLost()
{
    qCInfo(lcAccount) << "Disable push notifications object because authentication failed or connection lost";
    if (!_pushNotifications->isReady())
        emit pushNotificationsDisabled(this);
    // Starting an active timer would restart its interval, and repeated losses could keep putting
    // off the next attempt.
    if (!_pushNotificationsReconnectTimer.isActive())
        _pushNotificationsReconnectTimer.start();
}

QSslConfiguration Account::requestSslConfiguration()
{
    // Built afresh for each request, so an approval given a moment ago applies to the next one,
    // while _sslConfiguration itself stays free of approvals.
    return configWithApprovedCerts(getOrCreateSslConfig());
}

} // namespace FHC
