/*
 * Keeps browser logins in memory and builds the HTML pages around them. A correct password creates
 * a session under a random id, and the cookie carries that id back on later requests, where
 * sessionId finds it again. User lookup, the grant page and the request token check all start from
 * that lookup. The grant page embeds the session's second random token, which checkRequestToken
 * later expects in the posted form.
 */
#include "server/browsersessions.h"

#include "server/authenticator.h"

#include <QNetworkCookie>

namespace FHC {
namespace TestServer {

const QString BrowserSessions::loginPath = QStringLiteral("/index.php/login");
const QString BrowserSessions::logoutPath = QStringLiteral("/index.php/logout");

namespace {
    QString esc(const QString &text) { return text.toHtmlEscaped(); }

    HttpResponse html(int status, const QString &title, const QString &body)
    {
        // Both values go into one arg call, so a "%1" inside the body text is not replaced in
        // turn. The title is escaped here, but the body is markup and its caller must have escaped
        // the text in it.
        const QString text = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head><body>%2</body></html>").arg(esc(title), body);
        return HttpResponse::text(status, text.toUtf8(), "text/html; charset=utf-8");
    }

    // Only local paths: a login form must not send the browser to another site.
    bool isLocalPath(const QString &path)
    {
        // "/apps" passes. "//host" names another host, and browsers read a backslash like a slash.
        return path.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1String("//")) && !path.contains(QLatin1Char('\\'));
    }
}

BrowserSessions::BrowserSessions(Authenticator &auth)
    : _auth(auth)
{
}

QUrlQuery BrowserSessions::formOf(HttpRequest &request)
{
    QString text = QString::fromUtf8(request.body.readAll(64 * 1024));
    // QUrlQuery leaves "+" alone, while forms send it for a space. Replacing it before
    // percent-decoding keeps real plus signs: "a+b%2Bc" becomes "a b+c".
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrlQuery(text);
}

QString BrowserSessions::sessionId(const HttpRequest &request) const
{
    for (QByteArray header : request.headers.values("Cookie")) {
        // parseCookies expects Set-Cookie syntax, where a semicolon starts an attribute and a
        // newline starts the next cookie. Without the replacement, "a=1; b=2" would yield only the
        // cookie a.
        for (const auto &cookie : QNetworkCookie::parseCookies(header.replace(';', '\n'))) {
            // Unknown ids are skipped and the search goes on, so a result that is not empty is a
            // key of _sessions.
            if (cookie.name() == cookieName && _sessions.contains(QString::fromLatin1(cookie.value())))
                return QString::fromLatin1(cookie.value());
        }
    }
    return QString();
}

QString BrowserSessions::user(const HttpRequest &request) const
{
    const QString user = _sessions.value(sessionId(request)).user;
    // A session can outlive its user, so the name counts only while the authenticator still knows
    // it.
    return _auth.hasUser(user) ? user : QString();
}

bool BrowserSessions::checkRequestToken(const HttpRequest &request, const QUrlQuery &form) const
{
    const QString id = sessionId(request);
    // Must come before the comparison: an unknown id would give a default session whose empty
    // token equals a missing form field.
    if (id.isEmpty())
        return false;
    return Authenticator::constantTimeEquals(_sessions.value(id).requestToken, form.queryItemValue(QStringLiteral("requesttoken"), QUrl::FullyDecoded));
}

HttpResponse BrowserSessions::loginForm(const QString &returnTo, const QString &prefillUser, const QString &error) const
{
    QString body = QStringLiteral("<h1>Log in</h1>");
    if (!error.isEmpty())
        body += QStringLiteral("<p id=\"login-error\">%1</p>").arg(esc(error));
    body += QStringLiteral(
        "<form id=\"login-form\" method=\"post\" action=\"%1\">"
        "<input type=\"hidden\" name=\"redirect_url\" value=\"%2\">"
        "<label>User <input id=\"user\" name=\"user\" type=\"text\" value=\"%3\"></label>"
        "<label>Password <input id=\"password\" name=\"password\" type=\"password\"></label>"
        "<button id=\"login-submit\" type=\"submit\">Log in</button></form>")
                .arg(esc(loginPath), esc(returnTo), esc(prefillUser));
    // 401 without a challenge: a browser shows the form instead of its own prompt.
    return html(401, QStringLiteral("Log in"), body);
}

HttpResponse BrowserSessions::grantPage(const HttpRequest &request, const QString &what, const QString &action) const
{
    const Session session = _sessions.value(sessionId(request));
    const QString body = QStringLiteral(
        "<h1>Grant access</h1><p id=\"grant-text\">%1</p><p>Logged in as <span id=\"session-user\">%2</span></p>"
        "<form id=\"grant-form\" method=\"post\" action=\"%3\">"
        "<input type=\"hidden\" name=\"requesttoken\" value=\"%4\">"
        "<button id=\"grant\" type=\"submit\">Grant access</button></form>"
        "<form method=\"post\" action=\"%5\"><button id=\"logout\" type=\"submit\">Log out</button></form>")
                             .arg(esc(what), esc(session.user), esc(action), esc(session.requestToken), esc(logoutPath));
    return html(200, QStringLiteral("Grant access"), body);
}

HttpResponse BrowserSessions::page(int status, const QString &title, const QString &id, const QString &text)
{
    return html(status, title, QStringLiteral("<h1>%1</h1><p id=\"%2\">%3</p>").arg(esc(title), esc(id), esc(text)));
}

HttpResponse BrowserSessions::handleLogin(HttpRequest &request)
{
    if (request.method != "POST")
        return loginForm(QStringLiteral("/"));
    const QUrlQuery form = formOf(request);
    const QString user = form.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded);
    const QString password = form.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
    QString returnTo = form.queryItemValue(QStringLiteral("redirect_url"), QUrl::FullyDecoded);
    // The field comes back from the browser and may have been changed, so it is checked again
    // before it reaches the form or the Location header.
    if (!isLocalPath(returnTo))
        returnTo = QStringLiteral("/");
    if (_auth.checkPassword(user, password).isEmpty())
        return loginForm(returnTo, user, QStringLiteral("Wrong user name or password."));
    const QString id = Authenticator::randomToken(32);
    // The request token is drawn separately from the id: the id travels in the cookie, the token
    // in the page.
    _sessions.insert(id, Session { user, Authenticator::randomToken(32) });
    // 303 makes the browser fetch the target with GET instead of posting the password again.
    HttpResponse r = HttpResponse::empty(303);
    r.headers.set("Location", returnTo.toUtf8());
    r.headers.set("Set-Cookie", QByteArray(cookieName) + '=' + id.toLatin1() + "; Path=/; HttpOnly; SameSite=Lax");
    return r;
}

HttpResponse BrowserSessions::handleLogout(HttpRequest &request)
{
    // Drops the session on the server too, so a kept copy of the cookie no longer works. Without a
    // session the id is empty and nothing is removed.
    _sessions.remove(sessionId(request));
    HttpResponse r = page(200, QStringLiteral("Logged out"), QStringLiteral("logged-out"), QStringLiteral("You are logged out."));
    // The name and path must match those of the login cookie, or the browser would keep it.
    r.headers.set("Set-Cookie", QByteArray(cookieName) + "=; Path=/; Max-Age=0");
    return r;
}

} // namespace TestServer
} // namespace FHC
