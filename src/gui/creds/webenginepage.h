#pragma once

#include <QWebEnginePage>

namespace FHC {

/**
 * The login web view's page: new windows go to the system browser, invalid
 * certificates are the user's call, and a login begun on https never
 * follows a plain-http link.
 */
class WebEnginePage : public QWebEnginePage
{
    Q_OBJECT
public:
    WebEnginePage(QWebEngineProfile *profile, QObject *parent = nullptr);

    /// Loads the URL; its scheme decides whether navigations must stay on https.
    void setUrl(const QUrl &url);

signals:
    /// The page that `setUrl` loads was redirected to `url` while loading, by the server or by itself.
    void loginPageRedirected(const QUrl &url);

protected:
    QWebEnginePage *createWindow(WebWindowType type) override;
    bool certificateError(const QWebEngineCertificateError &error) override;
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    bool _httpsOnly = false;
    bool _loadingLoginPage = false;
};

} // namespace FHC
