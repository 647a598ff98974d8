#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace FHC {

/**
 * Catches the "tw:" address that ends a login in the web view and hands on
 * the server, user and app password it carries. Only a navigation started
 * by a page of the login server counts, at the address the login began at or
 * where the server redirected that first page; an http server after an https
 * page is refused, and another host than the login's is the user's call. A
 * refused login says why.
 */
class WebViewPageUrlSchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    struct Login
    {
        QString user;
        QString password;
        QString server;
    };

    explicit WebViewPageUrlSchemeHandler(QObject *parent = nullptr);

    /// Makes the web engine know the scheme; must run before the application object exists.
    static void registerScheme();
    /// The values of a login address; pieces not found stay empty, the server gets https:// when it names no scheme.
    static Login parseLoginUrl(const QUrl &url);

    /// The address the login began at: its origin is the one whose pages may end it.
    void setLoginUrl(const QUrl &url);
    /// The server redirected the first page to `url`: pages of its origin may end the login too.
    void addLoginPageRedirect(const QUrl &url);

    void requestStarted(QWebEngineUrlRequestJob *request) override;

signals:
    void urlCatched(const QString &user, const QString &pass, const QString &host);

private:
    bool startedByLoginServer(const QUrl &initiator) const;
    void takeLogin(const Login &login, const QUrl &initiator);
    void refuse(const QString &reason);

    QUrl _loginUrl;
    QList<QUrl> _loginPages; // the first page and where the server redirected it
};

} // namespace FHC
