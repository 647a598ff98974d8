/*
 * Holds the user name and password of one account, answers the server's authentication requests
 * with them, and asks the user to log in again when needed. The network managers from createQNAM
 * report back to this object, so slotAuthentication and slotFinished share one _credentialsValid
 * flag across them. A new login runs from askFromUser through DetermineAuthTypeJob and
 * openAskDialog to one of two slots, for a login or a cancel, and asked() signals that the attempt
 * is over.
 */
#include "creds/webflowcredentials.h"

#include "common/utility.h"
#include "creds/keychainchunk.h"
#include "creds/webflowcredentialsaccessmanager.h"
#include "creds/webflowcredentialsdialog.h"
#include "network/abstractnetworkjob.h"
#include "network/account.h"
#include "config/theme.h"

#include <qt5keychain/keychain.h>

#include <QApplication>
#include <QAuthenticator>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

Q_LOGGING_CATEGORY(lcWebFlowCredentials, "tidewell.sync.credentials.webflow", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWebFlowCredentialsTrace, "trace.tidewell.sync.credentials.webflow", QtInfoMsg)

namespace FHC {

namespace {
    const char webFlowUserC[] = "user";
}

WebFlowCredentials::WebFlowCredentials() = default;

WebFlowCredentials::~WebFlowCredentials()
{
    // The dialog has no parent: it goes with the credentials it asks for.
    if (_askDialog)
        _askDialog->deleteLater();
}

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
    // The base call has to come first, because fetchUser reads the setting through _account. A
    // user name given to the constructor is kept.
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
        _user = _account->credentialSetting(QLatin1String(webFlowUserC)).toString();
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
    // Stays false until slotFinished sees a successful reply from the account's origin. With a
    // wrong password the first challenge gets an answer; the second finds the flag false and
    // leaves the authenticator unfilled, so the request fails.
    _credentialsValid = false;
}

void WebFlowCredentials::slotFinished(QNetworkReply *reply)
{
    qCDebug(lcWebFlowCredentialsTrace) << "request finished";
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
    // A timeout or a server failure is logged but says nothing about the password; only an
    // authentication error makes the credentials invalid.
    return reply->error() != QNetworkReply::AuthenticationRequiredError;
}

void WebFlowCredentials::askFromUser()
{
    if (!_account) {
        // Deferred, so that asked() arrives after this call has returned and the caller has had
        // time to connect to it.
        QTimer::singleShot(0, this, &WebFlowCredentials::asked);
        return;
    }
    if (_askDialog) {
        // Already asking: one dialog, one flow.
        _askDialog->slotShowSettingsDialog();
        return;
    }
    // No parent: the job holds the account, which owns these credentials;
    // as their child it would be deleted from its own destructor.
    auto job = new DetermineAuthTypeJob(_account->sharedFromThis());
    connect(job, &DetermineAuthTypeJob::authType, this, &WebFlowCredentials::openAskDialog);
    job->start();
    qCDebug(lcWebFlowCredentials) << "User needs to reauth!";
}

// The path is appended to the account's own, so a server under /cloud gives
// /cloud/index.php/login/flow. The caller must have checked _account.
QUrl WebFlowCredentials::loginFlowUrl() const
{
    QUrl url = _account->url();
    url.setPath(url.path() + QLatin1String("/index.php/login/flow"));
    return url;
}

void WebFlowCredentials::openAskDialog(DetermineAuthTypeJob::AuthType type)
{
    // The job answers later, so the account may be gone by now, or an earlier job may already have
    // opened the dialog.
    if (!_account || _askDialog)
        return;
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        // No windows in this process (a console run): nobody to ask.
        qCWarning(lcWebFlowCredentials) << "No window to ask" << _user << "to log in again";
        emit asked();
        return;
    }
    const bool useFlow2 = type != DetermineAuthTypeJob::WebViewFlow;
    _askDialog = new WebFlowCredentialsDialog(_account, useFlow2);
    if (!useFlow2)
        _askDialog->setUrl(loginFlowUrl());
    _askDialog->setInfo(tr("You have been logged out of %1 as user %2. Please login again.")
                            .arg(Utility::escape(_account->displayName()), Utility::escape(_user)));
    _askDialog->show();
    connect(_askDialog, &WebFlowCredentialsDialog::urlCatched, this, &WebFlowCredentials::slotAskFromUserCredentialsProvided);
    connect(_askDialog, &WebFlowCredentialsDialog::onClose, this, &WebFlowCredentials::slotAskFromUserCancelled);
}

void WebFlowCredentials::slotAskFromUserCredentialsProvided(const QString &user, const QString &pass, const QString &host)
{
    Q_UNUSED(host)
    if (!_askDialog)
        return;
    // The account's files belong to its user: another login must not take its place.
    if (QString::compare(_user, user, Qt::CaseInsensitive) != 0) {
        qCInfo(lcWebFlowCredentials) << "Authed with the wrong user!";
        // The dialog stays open for another try and asked() is not emitted yet. A web view has to
        // be sent back to the start of the flow.
        _askDialog->setError(tr("Please login with the user: %1").arg(Utility::escape(_user)));
        if (!_askDialog->isUsingLoginFlowV2())
            _askDialog->setUrl(loginFlowUrl());
        return;
    }

    // The comparison ignored case, so the spelling from the login replaces the stored one: Alice
    // may become alice.
    _user = user;
    qCInfo(lcWebFlowCredentials) << "Obtained a new password";
    _password = pass;
    _ready = true;
    _credentialsValid = true;
    persist();
    emit asked();

    // Closed by us, not cancelled by the user: its onClose means nothing more.
    WebFlowCredentialsDialog *dialog = _askDialog;
    // Cleared and disconnected before close(), otherwise slotAskFromUserCancelled could run and
    // emit asked() a second time.
    _askDialog = nullptr;
    disconnect(dialog, nullptr, this, nullptr);
    dialog->close();
    dialog->deleteLater();
}

void WebFlowCredentials::slotAskFromUserCancelled()
{
    qCDebug(lcWebFlowCredentials) << "User cancelled reauth!";
    emit asked();
    // The signal comes from the dialog itself, so it must not be deleted directly while it is
    // still emitting.
    if (_askDialog)
        _askDialog->deleteLater();
    _askDialog = nullptr;
}

void WebFlowCredentials::invalidateToken()
{
    if (!_account)
        return;
    _account->clearCookieJar();
    // From the event loop: a reply that is finishing now still uses the cache.
    const QPointer<Account> account = _account;
    // With the account as context, the timer is dropped if the account goes first. The lambda does
    // not capture these credentials, so it does not depend on them.
    QTimer::singleShot(0, _account, [account] {
        if (account)
            account->clearQNAMCache();
    });
}

void WebFlowCredentials::forgetSensitiveData()
{
    // From here slotAuthentication hands out nothing, since _ready is false, even while the rest
    // is still being cleaned up.
    _password = QString();
    _ready = false;

    fetchUser();
    if (!_account)
        return;
    _account->deleteAppPassword();

    // Checked after fetchUser has reread the name. An empty key ends the work here, so cookies,
    // cached managers and keychain entries are left as they are.
    if (passwordKey().isEmpty()) {
        qCDebug(lcWebFlowCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }

    invalidateToken();
    deleteKeychainEntries(false);
}

} // namespace FHC
