#include "creds/webflowcredentials.h"

#include "creds/keychainchunk.h"
#include "creds/webflowcredentialsaccessmanager.h"
#include "network/abstractnetworkjob.h"
#include "network/account.h"
#include "config/theme.h"

#include <qt5keychain/keychain.h>

#include <QAuthenticator>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

Q_LOGGING_CATEGORY(lcWebFlowCredentials, "tidewell.sync.credentials.webflow", QtInfoMsg)

namespace FHC {

namespace {
    const char userC[] = "user";
}

WebFlowCredentials::WebFlowCredentials() = default;

WebFlowCredentials::WebFlowCredentials(const QString &user, const QString &password, const QSslCertificate &certificate,
    const QSslKey &key, const QList<QSslCertificate> &caCertificates)
    : _user(user)
    , _password(password)
    , _clientSslKey(key)
    , _clientSslCertificate(certificate)
    , _clientSslCaCertificates(caCertificates)
    , _ready(true)
    , _credentialsValid(true)
{
}

void WebFlowCredentials::setAccount(Account *account)
{
    AbstractCredentials::setAccount(account);
    if (_user.isEmpty())
        fetchUser();
}

QString WebFlowCredentials::authType() const
{
    return QStringLiteral("webflow");
}

QString WebFlowCredentials::user() const
{
    return _user;
}

QString WebFlowCredentials::password() const
{
    return _password;
}

bool WebFlowCredentials::ready() const
{
    return _ready;
}

QString WebFlowCredentials::fetchUser()
{
    if (_account)
        _user = _account->credentialSetting(QLatin1String(userC)).toString();
    return _user;
}

QNetworkAccessManager *WebFlowCredentials::createQNAM() const
{
    qCInfo(lcWebFlowCredentials) << "Get QNAM";
    auto qnam = new WebFlowCredentialsAccessManager(this);
    connect(qnam, &QNetworkAccessManager::authenticationRequired, this, &WebFlowCredentials::slotAuthentication);
    connect(qnam, &QNetworkAccessManager::finished, this, &WebFlowCredentials::slotFinished);
    return qnam;
}

void WebFlowCredentials::slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator)
{
    // One answer per successful request: a refused password ends in an
    // authentication error instead of a loop. Other origins get nothing.
    if (!_ready || !_credentialsValid || !_account || !isSameOrigin(reply->url(), _account->url()))
        return;
    qCDebug(lcWebFlowCredentials) << "Requires authentication";
    authenticator->setUser(_user);
    authenticator->setPassword(_password);
    _credentialsValid = false;
}

void WebFlowCredentials::slotFinished(QNetworkReply *reply)
{
    qCInfo(lcWebFlowCredentials) << "request finished";
    if (reply->error() != QNetworkReply::NoError || !_account || !isSameOrigin(reply->url(), _account->url()))
        return;
    _credentialsValid = true;
    if (_account)
        _account->writeAppPasswordOnce(_password);
}

bool WebFlowCredentials::stillValid(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcWebFlowCredentials) << reply->error();
        qCWarning(lcWebFlowCredentials) << reply->errorString();
    }
    return reply->error() != QNetworkReply::AuthenticationRequiredError;
}

void WebFlowCredentials::askFromUser()
{
    // There is no login window yet: the account stays signed out until the user logs in anew.
    qCWarning(lcWebFlowCredentials) << "No usable app password for" << _user
                                    << "and no login window to ask for one: the account stays signed out";
    QTimer::singleShot(0, this, &WebFlowCredentials::asked);
}

void WebFlowCredentials::invalidateToken()
{
    if (!_account)
        return;
    _account->clearCookieJar();
    // From the event loop: a reply that is finishing now still uses the cache.
    const QPointer<Account> account = _account;
    QTimer::singleShot(0, _account, [account] {
        if (account)
            account->clearQNAMCache();
    });
}

void WebFlowCredentials::forgetSensitiveData()
{
    _password = QString();
    _ready = false;

    fetchUser();
    if (!_account)
        return;
    _account->deleteAppPassword();

    if (passwordKey().isEmpty()) {
        qCDebug(lcWebFlowCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }

    invalidateToken();
    deleteKeychainEntries(false);
}

} // namespace FHC
