#pragma once

#include "server/httprequest.h"
#include "server/httpresponse.h"

#include <QHash>
#include <QString>

namespace FHC {
namespace TestServer {

class Authenticator;

/**
 * What a browser sees of the login pages: a user-and-password form that opens
 * a session kept in a cookie, and a grant form guarded by the session's
 * request token. Ids of the page elements are stable so tests can fill them:
 * "user", "password", "login-submit", "login-error", "grant", "logout".
 */
class BrowserSessions
{
public:
    static constexpr const char *cookieName = "qs_login";
    static const QString loginPath; // POST: user, password, redirect_url
    static const QString logoutPath;

    explicit BrowserSessions(Authenticator &auth);

    // The user of the request's session cookie; empty without a valid one.
    QString user(const HttpRequest &request) const;
    // True when the form carries the session's request token.
    bool checkRequestToken(const HttpRequest &request, const QUrlQuery &form) const;

    // The login form; after a successful login the browser goes back to `returnTo` (a local path).
    HttpResponse loginForm(const QString &returnTo, const QString &prefillUser = QString(), const QString &error = QString()) const;
    // Asks the session's user to grant `what`; the form posts to `action` (a local path with query).
    HttpResponse grantPage(const HttpRequest &request, const QString &what, const QString &action) const;
    // A small page with a heading, an element with the id `id` and text.
    static HttpResponse page(int status, const QString &title, const QString &id, const QString &text);

    HttpResponse handleLogin(HttpRequest &request);
    HttpResponse handleLogout(HttpRequest &request);
    void clear() { _sessions.clear(); }

    static QUrlQuery formOf(HttpRequest &request);

private:
    struct Session
    {
        QString user;
        QString requestToken;
    };
    QString sessionId(const HttpRequest &request) const;

    Authenticator &_auth;
    QHash<QString, Session> _sessions; // id -> session
};

} // namespace TestServer
} // namespace FHC
