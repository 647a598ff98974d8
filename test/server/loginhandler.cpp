/*
 * Ends a login in one of three ways: an OAuth2 code, an app password fetched by polling, or an app
 * password inside a "tw:" URL. The pages a browser opens share one gate: visitor() finds who asks,
 * grantOf() decides from that and the HTTP method whether to grant, and askFor() builds the answer
 * while it may not. Between requests, state waits in two hashes and leaves them when it is taken.
 * token() takes the codes that authorize() issued, and flowPoll() takes the flows that flowStart()
 * opened and grantLoginFlow() filled.
 */
#include "server/loginhandler.h"

#include "server/testserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace FHC {
namespace TestServer {

namespace {
    const QString authorizePath = QStringLiteral("/index.php/apps/oauth2/authorize");
    const QString tokenPath = QStringLiteral("/index.php/apps/oauth2/api/v1/token");
    const QString flowPath = QStringLiteral("/index.php/login/v2");
    const QString pollPath = QStringLiteral("/index.php/login/v2/poll");
    const QString flowPagePrefix = QStringLiteral("/index.php/login/v2/flow/");
    const QString clientLoginPath = QStringLiteral("/index.php/login/flow");

    QString httpOf(const QString &baseUrl)
    {
        QUrl url(baseUrl);
        url.setScheme(QStringLiteral("http"));
        return url.toString();
    }

    HttpResponse oauthError(int status, const QString &error)
    {
        return HttpResponse::json(status, QJsonDocument(QJsonObject { { QStringLiteral("error"), error } }));
    }
}

// The authenticator is fetched from the server here, during construction, so the server must
// already be able to give it.
LoginHandler::LoginHandler(Server *server)
    : QObject(server)
    , _server(server)
    , _sessions(server->authenticator())
{
}

// A path listed here needs a branch in handle() too, or its requests end in the 405 there.
bool LoginHandler::handles(const QString &path)
{
    return path == authorizePath || path == tokenPath || path == flowPath || path == pollPath || path.startsWith(flowPagePrefix)
        || path == clientLoginPath || path == BrowserSessions::loginPath || path == BrowserSessions::logoutPath;
}

// An empty client id switches off both checks: the client_id in authorizePage() and the Basic
// header in token().
void LoginHandler::setOAuthClient(const QString &clientId, const QString &clientSecret)
{
    _clientId = clientId;
    _clientSecret = clientSecret;
}

// The choice stays in force for later token requests until it is set again; the text is read only
// for TokenReply::Error.
void LoginHandler::setOAuthTokenReply(TokenReply reply, const QString &errorText)
{
    _tokenReply = reply;
    _tokenErrorText = errorText;
}

// The OAuth, flow and client login branches test the method along with the path, so a wrong method
// falls through to the 405 at the end. The session paths are passed on whatever the method.
HttpResponse LoginHandler::handle(HttpRequest &request)
{
    const bool getOrPost = request.method == "GET" || request.method == "POST";
    if (request.path == authorizePath && getOrPost)
        return authorizePage(request);
    if (request.path == tokenPath && request.method == "POST")
        return token(request);
    if (request.path == flowPath && request.method == "POST")
        return flowStart(request);
    if (request.path == pollPath && request.method == "POST")
        return flowPoll(request);
    if (request.path.startsWith(flowPagePrefix) && getOrPost)
        return flowPage(request, request.path.mid(flowPagePrefix.size()));
    if (request.path == clientLoginPath && getOrPost)
        return clientLoginPage(request);
    if (request.path == BrowserSessions::loginPath)
        return _sessions.handleLogin(request);
    if (request.path == BrowserSessions::logoutPath)
        return _sessions.handleLogout(request);
    return HttpResponse::text(405, "method not allowed\n");
}

// Credentials in the request win over a browser session. A request that carries both therefore
// counts as session-less and skips the grant page. With neither, the user is empty, which
// grantOf() reads as "log in first".
LoginHandler::Visitor LoginHandler::visitor(HttpRequest &request) const
{
    const QString basicUser = _server->authenticator().authenticate(request).user;
    if (!basicUser.isEmpty())
        return Visitor { basicUser, false };
    return Visitor { _sessions.user(request), true };
}

// The order of the checks matters: the user comes first, since a visitor without credentials is
// marked as a session even when nobody is logged in. For a logged-in session, a GET gives
// AskFirst, a POST with the right request token gives Now, and a POST without it gives Refused.
// Credentials give Now for GET and POST alike.
LoginHandler::Grant LoginHandler::grantOf(HttpRequest &request, const Visitor &visitor) const
{
    if (visitor.user.isEmpty())
        return Grant::LoginFirst;
    if (!visitor.session)
        return Grant::Now;
    if (request.method != "POST")
        return Grant::AskFirst;
    return _sessions.checkRequestToken(request, BrowserSessions::formOf(request)) ? Grant::Now : Grant::Refused;
}

// Callers come here only when the grant is not Now; that case is listed to complete the switch and
// would end in the 403 like Refused. The request's own target goes into both forms, so the query
// of an authorize request is not lost on the way.
HttpResponse LoginHandler::askFor(HttpRequest &request, Grant grant, const QString &what, const QString &prefillUser) const
{
    const QString target = QString::fromUtf8(request.target);
    switch (grant) {
    case Grant::LoginFirst:
        return _sessions.loginForm(target, prefillUser);
    case Grant::AskFirst:
        return _sessions.grantPage(request, what, target);
    case Grant::Refused:
    case Grant::Now:
        break;
    }
    return BrowserSessions::page(403, QStringLiteral("Access denied"), QStringLiteral("denied"), QStringLiteral("The request token is missing or wrong."));
}

// Returns an empty string for an unknown user and stores nothing. The redirect URI is kept with
// the code because token() demands the same one again.
QString LoginHandler::authorize(const QString &user, const QString &redirectUri)
{
    if (!_server->authenticator().hasUser(user))
        return QString();
    const QString code = Authenticator::randomToken(64);
    _codes.insert(code, Code { user, redirectUri });
    return code;
}

// The query is checked before anyone is asked to log in, and its errors are plain 400 answers:
// nothing is sent to a redirect URI that has not passed the check.
HttpResponse LoginHandler::authorizePage(HttpRequest &request)
{
    const QUrlQuery &q = request.query;
    if (q.queryItemValue(QStringLiteral("response_type")) != QLatin1String("code"))
        return HttpResponse::text(400, "unsupported response_type\n");
    if (!_clientId.isEmpty() && q.queryItemValue(QStringLiteral("client_id")) != _clientId)
        return HttpResponse::text(400, "unknown client\n");
    const QUrl redirectUrl(q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    if (!redirectUrl.isValid() || (redirectUrl.scheme() != QLatin1String("http") && redirectUrl.scheme() != QLatin1String("https")))
        return HttpResponse::text(400, "invalid redirect_uri\n");
    const Visitor who = visitor(request);
    const Grant grant = grantOf(request, who);
    if (grant != Grant::Now)
        return askFor(request, grant, QStringLiteral("The desktop client wants to access your account."), q.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded));
    return authorizeRedirect(q, who.user);
}

HttpResponse LoginHandler::authorizeRedirect(const QUrlQuery &query, const QString &user)
{
    const QString redirect = query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    QUrl target(redirect);
    // Built by hand: the state goes back byte for byte, whatever it holds.
    QByteArray extra = "code=" + QUrl::toPercentEncoding(authorize(user, redirect));
    if (query.hasQueryItem(QStringLiteral("state")))
        extra += "&state=" + QUrl::toPercentEncoding(query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
    const QByteArray existing = target.query(QUrl::FullyEncoded).toLatin1();
    target.setQuery(QString::fromLatin1(existing.isEmpty() ? extra : existing + '&' + extra), QUrl::StrictMode);
    // 303 makes the browser follow with a GET, also when the grant form was sent by POST.
    HttpResponse r = HttpResponse::empty(303);
    r.headers.set("Location", target.toEncoded());
    return r;
}

// The client is checked first, so a wrong client secret does not use up a code.
HttpResponse LoginHandler::token(HttpRequest &request)
{
    if (!_clientId.isEmpty()) {
        const QByteArray authorization = request.headers.value("Authorization");
        const QByteArray expected = "Basic " + (_clientId + QLatin1Char(':') + _clientSecret).toUtf8().toBase64();
        if (!Authenticator::constantTimeEquals(QString::fromLatin1(authorization), QString::fromLatin1(expected)))
            return oauthError(401, QStringLiteral("invalid_client"));
    }
    const QUrlQuery form = BrowserSessions::formOf(request);
    const QString grant = form.queryItemValue(QStringLiteral("grant_type"));
    QString user;
    Authenticator::TokenPair tokens;
    if (grant == QLatin1String("authorization_code")) {
        const QString code = form.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        const auto it = _codes.find(code);
        if (it == _codes.end())
            return oauthError(400, QStringLiteral("invalid_grant"));
        // Copied because erasing invalidates the iterator. The code is gone before the redirect
        // URI is compared, so a mismatch uses it up as well and a second try with the right URI
        // fails too.
        const Code issued = it.value();
        _codes.erase(it); // one use only
        if (issued.redirectUri != form.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded))
            return oauthError(400, QStringLiteral("invalid_grant"));
        user = issued.user;
        tokens = _server->authenticator().issueTokens(user);
    } else if (grant == QLatin1String("refresh_token")) {
        // The form names no user for a refresh; the authenticator is given a pointer to fill in,
        // and the name ends up as "user_id" in the reply.
        const auto refreshed = _server->authenticator().refresh(form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded), &user);
        if (!refreshed)
            return oauthError(400, QStringLiteral("invalid_grant"));
        tokens = *refreshed;
    } else {
        return oauthError(400, QStringLiteral("unsupported_grant_type"));
    }
    return tokenReply(user, tokens);
}

// Runs after the tokens were issued or refreshed, so even with TokenReply::Error the code or
// refresh step has already taken effect.
HttpResponse LoginHandler::tokenReply(const QString &user, const Authenticator::TokenPair &tokens) const
{
    if (_tokenReply == TokenReply::Error)
        return oauthError(400, _tokenErrorText);
    QJsonObject reply {
        { QStringLiteral("access_token"), tokens.accessToken },
        { QStringLiteral("token_type"), _tokenReply == TokenReply::WrongTokenType ? QStringLiteral("bearer") : QStringLiteral("Bearer") },
        { QStringLiteral("expires_in"), 3600 },
        { QStringLiteral("refresh_token"), tokens.refreshToken },
        { QStringLiteral("user_id"), user },
    };
    if (_tokenReply == TokenReply::MissingFields)
        reply.remove(QStringLiteral("refresh_token"));
    if (!_messageUrl.isEmpty())
        reply.insert(QStringLiteral("message_url"), _messageUrl);
    return HttpResponse::json(200, QJsonDocument(reply));
}

// Makes two unrelated tokens: the login token goes into the URL for the browser and is the key in
// the hash, the poll token goes to the polling client. Knowing one does not give the other. A
// start error returns before any flow exists, and the http quirk touches the poll endpoint but not
// the login URL.
HttpResponse LoginHandler::flowStart(HttpRequest &request)
{
    if (!_flowQuirks.startError.isEmpty())
        return oauthError(400, _flowQuirks.startError);
    const QString loginToken = Authenticator::randomToken(64);
    Flow flow;
    flow.pollToken = Authenticator::randomToken(128);
    _flows.insert(loginToken, flow);
    _lastLoginToken = loginToken;
    const QString base = request.baseUrl();
    const QString pollBase = _flowQuirks.httpPollEndpoint ? httpOf(base) : base;
    return HttpResponse::json(200, QJsonDocument(QJsonObject {
        { QStringLiteral("poll"), QJsonObject { { QStringLiteral("token"), flow.pollToken }, { QStringLiteral("endpoint"), pollBase + pollPath } } },
        { QStringLiteral("login"), base + flowPagePrefix + loginToken },
    }));
}

// The pollError quirk answers before the lookup, so a granted flow survives it and can be fetched
// once the quirk is lifted.
HttpResponse LoginHandler::flowPoll(HttpRequest &request)
{
    if (!_flowQuirks.pollError.isEmpty())
        return oauthError(400, _flowQuirks.pollError);
    const QString pollToken = BrowserSessions::formOf(request).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    // Flows are keyed by login token, so the poll token has to be searched for. An empty token
    // matches no flow.
    for (auto it = _flows.begin(); it != _flows.end(); ++it) {
        if (pollToken.isEmpty() || !Authenticator::constantTimeEquals(it->pollToken, pollToken))
            continue;
        // Not granted yet: the answer is the same 404 with "[]" as for an unknown token, and the
        // flow stays for the next poll.
        if (it->user.isEmpty())
            break;
        const Flow flow = it.value();
        _flows.erase(it); // handed out once
        return HttpResponse::json(200, QJsonDocument(QJsonObject {
            { QStringLiteral("server"), _flowQuirks.httpServerUrl ? httpOf(request.baseUrl()) : request.baseUrl() },
            { QStringLiteral("loginName"), flow.user },
            { QStringLiteral("appPassword"), flow.appPassword },
        }));
    }
    return HttpResponse::json(404, QJsonDocument(QJsonArray()));
}

// The user is checked before an app password is made, so a failed call leaves nothing behind. User
// and password are set together because flowPoll() takes a non-empty user as the sign that both
// are there. Granting again before the poll replaces both.
bool LoginHandler::grantLoginFlow(const QString &loginToken, const QString &user)
{
    const auto it = _flows.find(loginToken);
    if (it == _flows.end() || !_server->authenticator().hasUser(user))
        return false;
    it->user = user;
    it->appPassword = _server->authenticator().createAppPassword(user);
    return true;
}

// The token is looked up before any login, so a link whose flow has been polled away gives the 404
// even to a logged-in browser.
HttpResponse LoginHandler::flowPage(HttpRequest &request, const QString &loginToken)
{
    if (!_flows.contains(loginToken))
        return BrowserSessions::page(404, QStringLiteral("Invalid link"), QStringLiteral("invalid"), QStringLiteral("This login link is not valid"));
    const Visitor who = visitor(request);
    const Grant grant = grantOf(request, who);
    if (grant != Grant::Now)
        return askFor(request, grant, QStringLiteral("Connect the desktop client to your account."));
    grantLoginFlow(loginToken, who.user);
    return BrowserSessions::page(200, QStringLiteral("Account connected"), QStringLiteral("connected"), QStringLiteral("You can close this window."));
}

HttpResponse LoginHandler::clientLoginPage(HttpRequest &request)
{
    const Visitor who = visitor(request);
    const Grant grant = grantOf(request, who);
    if (grant != Grant::Now)
        return askFor(request, grant, QStringLiteral("Connect the desktop client to your account."));
    const QString appPassword = _server->authenticator().createAppPassword(who.user);
    // User and password are percent-encoded because "&" and ":" separate the fields: a user "a&b"
    // is written "a%26b". The base URL goes in as it is.
    _lastClientLoginUrl = QStringLiteral("tw://login/server:") + request.baseUrl() + QStringLiteral("&user:") + QString::fromLatin1(QUrl::toPercentEncoding(who.user))
        + QStringLiteral("&password:") + QString::fromLatin1(QUrl::toPercentEncoding(appPassword));
    HttpResponse r = BrowserSessions::page(303, QStringLiteral("Account connected"), QStringLiteral("client-link"), _lastClientLoginUrl);
    r.headers.set("Location", _lastClientLoginUrl.toUtf8());
    return r;
}

} // namespace TestServer
} // namespace FHC
