/*
 * Asks the user for new credentials. askFromUser() waits briefly, then a job finds out the
 * server's login type, which leads either to the password dialog or to a browser login through an
 * OAuth object. Success by either way puts the secret into _password, sets _ready and persists.
 * asked() tells the end of the asking, also after a cancel or an error. A browser login that
 * cannot run falls back to the dialog.
 */
#include "creds/httpcredentialsgui.h"

#include "common/utility.h"
#include "config/theme.h"
#include "network/account.h"
#include "network/jobs/determineauthtypejob.h"
#include "prompt/prompter.h"

#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcHttpCredentialsGui, "tidewell.sync.credentials.http.gui", QtInfoMsg)

namespace FHC {

HttpCredentialsGui::HttpCredentialsGui() = default;

HttpCredentialsGui::HttpCredentialsGui(const QString &user, const QString &password, const QByteArray &clientCertBundle,
    const QByteArray &clientCertPassword)
    : HttpCredentials(user, password, clientCertBundle, clientCertPassword)
{
}

HttpCredentialsGui::HttpCredentialsGui(const QString &user, const QString &password, const QString &refreshToken,
    const QByteArray &clientCertBundle, const QByteArray &clientCertPassword)
    : HttpCredentials(user, password, clientCertBundle, clientCertPassword)
{
    // The base constructor used here takes no refresh token, so it is set once the base part is
    // built.
    _refreshToken = refreshToken;
}

HttpCredentialsGui::~HttpCredentialsGui() = default;

void HttpCredentialsGui::askFromUser()
{
    // Later, so that the caller's current operation completes first.
    QTimer::singleShot(100, this, &HttpCredentialsGui::askFromUserAsync);
}

void HttpCredentialsGui::askFromUserAsync()
{
    // With no account there is no server to ask, but asked() must still come, as it is the sign
    // that the asking has ended.
    if (!_account) {
        emit asked();
        return;
    }
    // No parent: the job holds the account, which owns these credentials;
    // as their child it would be deleted from its own destructor.
    auto job = new DetermineAuthTypeJob(_account->sharedFromThis());
    connect(job, &DetermineAuthTypeJob::authType, this, [this](DetermineAuthTypeJob::AuthType type) {
        switch (type) {
        case DetermineAuthTypeJob::Basic:
            showDialog();
            return;
        case DetermineAuthTypeJob::OAuth:
            startOAuth();
            return;
        default:
            qCWarning(lcHttpCredentialsGui) << "Bad http auth type:" << type;
            emit asked();
            return;
        }
    });
    job->start();
}

void HttpCredentialsGui::startOAuth()
{
    // An earlier login is dropped first, so that authorisationLink() speaks of the new one alone.
    dropOAuth();
    _asyncAuth = new OAuth(_account, this);
    // Set before start(), because the authorize link opened there already names the user.
    _asyncAuth->expectedUser = _account->davUser();
    connect(_asyncAuth, &OAuth::result, this, &HttpCredentialsGui::asyncAuthResult);
    connect(_asyncAuth, &QObject::destroyed, this, &HttpCredentialsGui::authorisationLinkChanged);
    // start() can emit NotSupported before it returns, so the connections are made first.
    // asyncAuthResult() has then already dropped the object, and the signal below announces an
    // empty link.
    _asyncAuth->start();
    emit authorisationLinkChanged();
}

void HttpCredentialsGui::dropOAuth()
{
    if (_asyncAuth) {
        // Not while it is still emitting the result that got us here.
        _asyncAuth->deleteLater();
        _asyncAuth = nullptr;
    }
}

QUrl HttpCredentialsGui::authorisationLink() const
{
    return _asyncAuth ? _asyncAuth->authorisationLink() : QUrl();
}

void HttpCredentialsGui::asyncAuthResult(OAuth::Result result, const QString &user, const QString &accessToken,
    const QString &refreshToken)
{
    switch (result) {
    case OAuth::NotSupported:
        // No listener or no browser: the password dialog is the way left.
        showDialog();
        dropOAuth();
        return;
    case OAuth::Error:
        dropOAuth();
        emit asked();
        return;
    case OAuth::LoggedIn:
        break;
    }

    // The login itself accepts only the expected user.
    if (_user != user)
        qCCritical(lcHttpCredentialsGui) << "ASSERT: \"_user == user\"";
    // The access token takes the password's place; both tokens are set before persist() so that it
    // sees the new pair.
    _password = accessToken;
    _refreshToken = refreshToken;
    _ready = true;
    persist();
    dropOAuth();
    emit asked();
}

void HttpCredentialsGui::showDialog()
{
    // The values go in with a single arg() call, which replaces the markers in one pass: a user
    // name that contains %3 stays as it is.
    QString msg = tr("Please enter %1 password:<br>"
                     "<br>"
                     "User: %2<br>"
                     "Account: %3<br>")
                      .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(_user),
                          Utility::escape(_account ? _account->displayName() : QString()));

    const QString hint = requestAppPasswordText(_account);
    if (!hint.isEmpty())
        msg += QLatin1String("<br>") + hint + QLatin1String("<br>");

    if (!_fetchErrorString.isEmpty()) {
        msg += QLatin1String("<br>")
            + tr("Reading from keychain failed with error: \"%1\"").arg(Utility::escape(_fetchErrorString))
            + QLatin1String("<br>");
    }

    Prompter::TextRequest request;
    request.title = tr("Enter Password");
    request.label = msg;
    request.text = _previousPassword;
    request.password = true;
    Prompter::instance()->askText(request, this, [this](bool accepted, const QString &text) {
        // A cancel leaves the password, the token and _ready untouched. A typed password has no
        // refresh token, so one left from an OAuth login is cleared.
        if (accepted) {
            _password = text;
            _refreshToken.clear();
            _ready = true;
            persist();
        }
        emit asked();
    });
}

QString HttpCredentialsGui::requestAppPasswordText(const Account *account)
{
    if (!account)
        return QString();
    // Tested from the newest version down, and the first match wins: a 12.x server fails the test
    // for 13 and gets the personal settings page, while one below 11 gets no hint.
    const int version = account->serverVersionInt();
    QString path;
    if (version >= Account::makeServerVersion(13, 0, 0))
        path = QStringLiteral("/index.php/settings/user/security");
    else if (version >= Account::makeServerVersion(12, 0, 0))
        path = QStringLiteral("/index.php/settings/personal#security");
    else if (version >= Account::makeServerVersion(11, 0, 0))
        path = QStringLiteral("/index.php/settings/user/security#security");
    else
        return QString();

    // The paths start with a slash, so a slash at the end of the account URL is cut: /cloud/ gives
    // /cloud/index.php and not /cloud//index.php.
    QString url = account->url().toString();
    if (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    url += path;
    // The address goes into an attribute of rich text: escaped, so no quote ends it.
    return tr("<a href=\"%1\">Click here</a> to request an app password from the web interface.")
        .arg(Utility::escape(url));
}

} // namespace FHC
