#pragma once

#include <QWidget>

class QUrl;
class QWebEngineProfile;
class QWebEngineView;

namespace FHC {

class WebEnginePage;
class WebViewPageUrlRequestInterceptor;
class WebViewPageUrlSchemeHandler;

/**
 * The embedded browser of login flow v1: the server's login page on a
 * private, off-the-record profile, with a thin progress bar above. It
 * reports the login that the server hands over at the end.
 */
class WebView : public QWidget
{
    Q_OBJECT
public:
    explicit WebView(QWidget *parent = nullptr);
    ~WebView() override;

    /// Starts the login at this address.
    void setUrl(const QUrl &url);

    /// The Accept-Language value for a locale name such as "de_DE" or "C".
    static QString acceptLanguage(const QString &localeName);

signals:
    void urlCatched(const QString &user, const QString &pass, const QString &host);

private:
    void setupForm();

    QWebEngineView *_engineView;
    QWebEngineProfile *_profile;
    WebEnginePage *_page;
    WebViewPageUrlRequestInterceptor *_interceptor;
    WebViewPageUrlSchemeHandler *_schemeHandler;
};

} // namespace FHC
