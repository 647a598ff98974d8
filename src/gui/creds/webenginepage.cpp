/*
 * Rules on what the login page may do: where it may navigate, what happens on a bad certificate
 * and where new windows go. setUrl sets two flags that acceptNavigationRequest reads; loadFinished
 * clears _loadingLoginPage, while _httpsOnly holds until the next setUrl. Questions go through
 * Prompter with a callback that receives the user's choice.
 */
#include "creds/webenginepage.h"

#include "creds/externalwebenginepage.h"
#include "prompt/prompter.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QWebEngineCertificateError>

namespace FHC {

Q_DECLARE_LOGGING_CATEGORY(lcWebView)

WebEnginePage::WebEnginePage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
    connect(this, &QWebEnginePage::loadFinished, this, [this] { _loadingLoginPage = false; });
}

// The base setUrl is not virtual, so a call through a QWebEnginePage pointer would leave both
// flags untouched.
void WebEnginePage::setUrl(const QUrl &url)
{
    QWebEnginePage::setUrl(url);
    _httpsOnly = url.scheme() == QLatin1String("https");
    _loadingLoginPage = true;
}

QWebEnginePage *WebEnginePage::createWindow(WebWindowType type)
{
    Q_UNUSED(type)
    // Owned by this page, so that it never outlives the profile; it deletes
    // itself once it has handed its address to the browser.
    return new ExternalWebEnginePage(profile(), this);
}

bool WebEnginePage::certificateError(const QWebEngineCertificateError &error)
{
    if (!error.isOverridable())
        return false;
    // Asked without blocking the engine; the load waits for the answer.
    QWebEngineCertificateError deferred = error;
    // The callback keeps this deferred copy, so the paused request can be settled after the method
    // has returned. Button 0 is Yes; any other result rejects the certificate.
    deferred.defer();
    Prompter::ChoiceRequest request;
    request.title = tr("Invalid certificate detected");
    request.text = tr("The host \"%1\" provided an invalid certificate. Continue?").arg(error.url().host());
    request.buttons = QStringList { tr("Yes"), tr("No") };
    request.acceptButton = 1;
    request.warning = true;
    Prompter::instance()->askChoice(request, this, [deferred](int button) mutable {
        if (button == 0)
            deferred.ignoreCertificateError();
        else
            deferred.rejectCertificate();
    });
    return true;
}

bool WebEnginePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (_httpsOnly && url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("tw")) {
        qCWarning(lcWebView) << "Refused a non-https navigation on an https login page:" << url.toDisplayString(QUrl::RemoveQuery);
        Prompter::instance()->askChoice(Prompter::warning(QStringLiteral("Security warning"),
                                            QStringLiteral("Can not follow non https link on a https website. This might be a security issue. "
                                                           "Please contact your administrator")),
            this, [](int) {});
        return false;
    }
    // Only main-frame redirects before loadFinished are reported; the navigation itself goes on
    // either way.
    if (_loadingLoginPage && isMainFrame && type == NavigationTypeRedirect)
        emit loginPageRedirected(url);
    return true;
}

} // namespace FHC
