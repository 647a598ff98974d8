/*
 * Logs the user in, or registers one, through an embedded web view inside the setup wizard. On
 * entry the page picks the address to load and enlarges the wizard window; on leaving backwards it
 * puts the saved size back. When the web view reports a login, urlCatched() keeps the user and
 * password, points the account at the reported host and emits connectToFHUrl. getCredentials()
 * then builds its result from those kept values, so it is meaningful only after that signal.
 */
#include "wizard/webviewpage.h"

#include "config/theme.h"
#include "creds/webflowcredentials.h"
#include "creds/webview.h"
#include "creds/webviewpagesize.h"
#include "network/account.h"
#include "wizard/farhavenwizard.h"
#include "wizard/wizardcommon.h"

#include <QLoggingCategory>
#include <QVBoxLayout>

namespace FHC {

Q_LOGGING_CATEGORY(lcWizardWebViewPage, "tidewell.gui.wizard.webviewpage", QtInfoMsg)

WebViewPage::WebViewPage(QWidget *parent)
    : AbstractCredentialsWizardPage()
    , _wizard(qobject_cast<FarhavenWizard *>(parent))
{
    qCInfo(lcWizardWebViewPage) << "Time for a webview!";
    _loginView = new WebView(this);
    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_loginView);
    connect(_loginView, &WebView::urlCatched, this, &WebViewPage::urlCatched);
}

WebViewPage::~WebViewPage() = default;

void WebViewPage::initializePage()
{
    QString url;
    if (_wizard && _wizard->registration()) {
        url = Theme::instance()->registrationUrl();
    } else if (_wizard) {
        url = _wizard->fhUrl();
        // The flow path is appended without a slash of its own, so "host/cloud" and "host/cloud/"
        // both end as "host/cloud/index.php/login/flow".
        if (!url.endsWith(QLatin1Char('/')))
            url += QLatin1Char('/');
        url += QLatin1String("index.php/login/flow");
    }
    qCInfo(lcWizardWebViewPage) << "Url to auth at: " << url;
    _loginView->setUrl(QUrl(url, QUrl::TolerantMode));

    if (_wizard) {
        // Saved before resizeWizard() changes it, because cleanupPage() restores this size.
        _savedWizardSize = _wizard->size();
        resizeWizard();
    }
}

void WebViewPage::resizeWizard()
{
    const QRect screen = _wizard->screenGeometryAt(_wizard->window()->geometry().topLeft());
    // Without a screen there is no size to fit; the wizard keeps its own.
    if (screen.isNull())
        return;
    const std::optional<QSize> enlarged = WebViewPageSize::enlarged(_savedWizardSize, screen.size());
    if (!enlarged)
        return;
    _wizard->resize(*enlarged);
    _wizard->centerWindow();
}

void WebViewPage::cleanupPage()
{
    if (!_wizard)
        return;
    // The size is still invalid if initializePage() never ran with a wizard; then there is nothing
    // to restore.
    if (_savedWizardSize.isValid())
        _wizard->resize(_savedWizardSize);
    _wizard->centerWindow();
}

// Keeps the wizard's Next button disabled: the page is left through connectToFHUrl, not by a
// click.
bool WebViewPage::isComplete() const
{
    return false;
}

void WebViewPage::setConnected()
{
    qCInfo(lcWizardWebViewPage) << "YAY! we are connected!";
}

void WebViewPage::urlCatched(const QString &user, const QString &pass, const QString &host)
{
    qCInfo(lcWizardWebViewPage) << "Got user: " << user << ", server: " << host;

    // Stored before the signal below, since a directly connected receiver may ask for
    // getCredentials() at once.
    _user = user;
    _pass = pass;

    if (_wizard && _wizard->account()) {
        // The server named by the login is the one the account uses from now on.
        _wizard->account()->setUrl(QUrl(host, QUrl::TolerantMode));
        qCInfo(lcWizardWebViewPage) << "URL: " << _wizard->field(QStringLiteral("FHUrl")).toString();
    }
    emit connectToFHUrl(host);
}

AbstractCredentials *WebViewPage::getCredentials() const
{
    if (!_wizard)
        return new WebFlowCredentials(_user, _pass);
    return new WebFlowCredentials(_user, _pass, _wizard->clientCertificate(), _wizard->clientKey(), {});
}

} // namespace FHC
