/*
 * Catches the special address with which a server's login page hands over the user and app
 * password, and decides whether to use them. The address is split into its fields, then the page
 * that opened it must share its origin with the login page or one of its recorded redirects. After
 * that the named server is checked for https and for a familiar host, and the user is asked about
 * an unfamiliar one. setLoginUrl has to run before a login arrives, as without a valid login
 * address every handover is refused.
 */
#include "creds/webviewpageurlschemehandler.h"

#include "prompt/prompter.h"

#include <algorithm>

#include <QLoggingCategory>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace FHC {

Q_DECLARE_LOGGING_CATEGORY(lcWebView)

namespace {
const char loginScheme[] = "tw";

// The server's encoding on top of the URL's own: "+" stands for a space.
QString decodeValue(QString value)
{
    // The plus signs go first: a real plus arrives as %2B and must not turn into a space.
    value.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(value.toUtf8());
}

// Stricter than sameHost: the scheme and port count too, so a page on port 8443 does not speak for
// the same host without a port.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1);
}

bool sameHost(const QUrl &a, const QUrl &b)
{
    return a.host().compare(b.host(), Qt::CaseInsensitive) == 0;
}

bool isHttps(const QUrl &url)
{
    return url.scheme() == QLatin1String("https");
}

QString originText(const QUrl &url)
{
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toDisplayString();
}
} // namespace

WebViewPageUrlSchemeHandler::WebViewPageUrlSchemeHandler(QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
{
}

void WebViewPageUrlSchemeHandler::registerScheme()
{
    // An unregistered scheme comes back with an empty name. The check turns a second call into a
    // no-op.
    if (QWebEngineUrlScheme::schemeByName(loginScheme).name() == loginScheme)
        return;
    QWebEngineUrlScheme scheme(loginScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(scheme);
}

WebViewPageUrlSchemeHandler::Login WebViewPageUrlSchemeHandler::parseLoginUrl(const QUrl &url)
{
    static const QString serverKey = QStringLiteral("server:");
    static const QString userKey = QStringLiteral("user:");
    static const QString passwordKey = QStringLiteral("password:");

    Login login;
    // The split comes after one round of decoding and before the second. A & inside a password,
    // sent as %2526, is %26 at this point and survives the split; decodeValue then restores it.
    const QStringList pieces = url.path(QUrl::FullyDecoded).mid(1).split(QLatin1Char('&'));
    for (const QString &piece : pieces) {
        if (piece.startsWith(serverKey))
            login.server = piece.mid(serverKey.size());
        else if (piece.startsWith(userKey))
            login.user = piece.mid(userKey.size());
        else if (piece.startsWith(passwordKey))
            login.password = piece.mid(passwordKey.size());
    }
    qCDebug(lcWebView) << "Got raw user from request path: " << login.user;
    login.user = decodeValue(login.user);
    login.password = decodeValue(login.password);
    // A server named without a scheme is taken as https, so it also passes the https check in
    // takeLogin.
    if (!login.server.startsWith(QLatin1String("http://")) && !login.server.startsWith(QLatin1String("https://")))
        login.server.prepend(QLatin1String("https://"));
    return login;
}

void WebViewPageUrlSchemeHandler::setLoginUrl(const QUrl &url)
{
    _loginUrl = url;
    // A new login forgets the redirects of the one before.
    _loginPages = { url };
}

void WebViewPageUrlSchemeHandler::addLoginPageRedirect(const QUrl &url)
{
    // Only web pages, and never down to http: such a page could not end the login anyway.
    if (url.scheme() != QLatin1String("http") && !isHttps(url))
        return;
    if (isHttps(_loginUrl) && !isHttps(url))
        return;
    qCInfo(lcWebView) << "The login page moved to" << originText(url);
    // Every hop is kept, so any page along the way may end the login, not just the last one.
    _loginPages.append(url);
}

void WebViewPageUrlSchemeHandler::requestStarted(QWebEngineUrlRequestJob *request)
{
    const Login login = parseLoginUrl(request->requestUrl());
    // Nothing is loaded for the address: the page stays where it was.
    request->fail(QWebEngineUrlRequestJob::RequestAborted);
    const QUrl initiator = request->initiator();
    if (!startedByLoginServer(initiator)) {
        qCWarning(lcWebView) << "Ignored a login address not opened by a page of" << originText(_loginUrl) << "but by" << initiator;
        // The engine gives an empty initiator for an opaque origin, so there is no address to
        // show.
        const QString source = initiator.host().isEmpty() ? tr("a page of unknown origin") : originText(initiator);
        refuse(tr("The login was handed over by %1, not by the server you are logging in to (%2), so it was not used. "
                  "Please log in again on your server's own login page, or contact your administrator.")
                   .arg(source, originText(_loginUrl)));
        return;
    }
    qCInfo(lcWebView) << "Got user: " << login.user << ", server: " << login.server;
    takeLogin(login, initiator);
}

bool WebViewPageUrlSchemeHandler::startedByLoginServer(const QUrl &initiator) const
{
    // An empty initiator has no scheme and so matches none of the pages.
    return _loginUrl.isValid() && std::any_of(_loginPages.cbegin(), _loginPages.cend(), [&](const QUrl &page) { return sameOrigin(initiator, page); });
}

void WebViewPageUrlSchemeHandler::takeLogin(const Login &login, const QUrl &initiator)
{
    const QUrl server(login.server);
    // One https side is enough to demand https of the server; http is accepted only when the login
    // page and the initiator were both on http.
    if ((isHttps(_loginUrl) || isHttps(initiator)) && !isHttps(server)) {
        qCWarning(lcWebView) << "Refused the http server" << login.server << "of a login on https";
        refuse(tr("The returned server URL does not start with HTTPS despite the login URL started with HTTPS. "
                  "Login will not be possible because this might be a security issue. Please contact your administrator."));
        return;
    }
    // After a redirect from host a to host b, a login naming a or b is taken at once, while one
    // naming c leads to the question below. Ports are not compared here.
    if (server.host().isEmpty() || sameHost(server, _loginUrl) || sameHost(server, initiator)) {
        emit urlCatched(login.user, login.password, login.server);
        return;
    }
    Prompter::ChoiceRequest request;
    request.title = tr("Confirm the server");
    request.text = tr("You logged in at %1, but the login names the server %2. Use %2 for this account?").arg(initiator.host(), server.host());
    request.buttons = QStringList { tr("Use %1").arg(server.host()), tr("Cancel") };
    request.acceptButton = 1;
    request.warning = true;
    Prompter::instance()->askChoice(request, this, [this, login](int button) {
        // The answer is the index into buttons: 0 uses the named server, anything else drops the
        // login and emits nothing.
        if (button == 0)
            emit urlCatched(login.user, login.password, login.server);
        else
            qCInfo(lcWebView) << "The user did not confirm the server" << login.server;
    });
}

void WebViewPageUrlSchemeHandler::refuse(const QString &reason)
{
    // The callback is empty because nothing hangs on the answer; the login has been dropped
    // already.
    Prompter::instance()->askChoice(Prompter::warning(tr("Security warning"), reason), this, [](int) {});
}

} // namespace FHC
