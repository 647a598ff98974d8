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

    QUrlQuery formOf(const HttpRequest &request)
    {
        QString text = QString::fromUtf8(request.body.readAll(64 * 1024));
        text.replace(QLatin1Char('+'), QLatin1Char(' '));
        return QUrlQuery(text);
    }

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

LoginHandler::LoginHandler(Server *server)
    : QObject(server)
    , _server(server)
{
}

bool LoginHandler::handles(const QString &path)
{
    return path == authorizePath || path == tokenPath || path == flowPath || path == pollPath || path.startsWith(flowPagePrefix);
}

void LoginHandler::setOAuthClient(const QString &clientId, const QString &clientSecret)
{
    _clientId = clientId;
    _clientSecret = clientSecret;
}

HttpResponse LoginHandler::handle(HttpRequest &request)
{
    if (request.path == authorizePath && request.method == "GET")
        return authorizePage(request);
    if (request.path == tokenPath && request.method == "POST")
        return token(request);
    if (request.path == flowPath && request.method == "POST")
        return flowStart(request);
    if (request.path == pollPath && request.method == "POST")
        return flowPoll(request);
    if (request.path.startsWith(flowPagePrefix))
        return flowPage(request, request.path.mid(flowPagePrefix.size()));
    return HttpResponse::text(405, "method not allowed\n");
}

QString LoginHandler::browserUser(HttpRequest &request) const
{
    return _server->authenticator().authenticate(request).user;
}

QString LoginHandler::authorize(const QString &user, const QString &redirectUri)
{
    if (!_server->authenticator().hasUser(user))
        return QString();
    const QString code = Authenticator::randomToken(64);
    _codes.insert(code, Code { user, redirectUri });
    return code;
}

HttpResponse LoginHandler::authorizePage(HttpRequest &request)
{
    const QUrlQuery &q = request.query;
    if (q.queryItemValue(QStringLiteral("response_type")) != QLatin1String("code"))
        return HttpResponse::text(400, "unsupported response_type\n");
    if (!_clientId.isEmpty() && q.queryItemValue(QStringLiteral("client_id")) != _clientId)
        return HttpResponse::text(400, "unknown client\n");
    const QString redirect = q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    const QUrl redirectUrl(redirect);
    if (!redirectUrl.isValid() || (redirectUrl.scheme() != QLatin1String("http") && redirectUrl.scheme() != QLatin1String("https")))
        return HttpResponse::text(400, "invalid redirect_uri\n");
    const QString user = browserUser(request);
    if (user.isEmpty()) {
        HttpResponse r = HttpResponse::text(401, "<html><body>Log in to grant access</body></html>", "text/html; charset=utf-8");
        r.headers.set("WWW-Authenticate", "Basic realm=\"Quaystone\", charset=\"UTF-8\"");
        return r;
    }
    const QString code = authorize(user, redirect);
    QUrl target(redirectUrl);
    QUrlQuery targetQuery(target);
    targetQuery.addQueryItem(QStringLiteral("code"), code);
    if (q.hasQueryItem(QStringLiteral("state")))
        targetQuery.addQueryItem(QStringLiteral("state"), q.queryItemValue(QStringLiteral("state")));
    target.setQuery(targetQuery);
    HttpResponse r = HttpResponse::empty(303);
    r.headers.set("Location", target.toEncoded());
    return r;
}

HttpResponse LoginHandler::token(HttpRequest &request)
{
    if (!_clientId.isEmpty()) {
        const QByteArray authorization = request.headers.value("Authorization");
        const QByteArray expected = "Basic " + (_clientId + QLatin1Char(':') + _clientSecret).toUtf8().toBase64();
        if (!Authenticator::constantTimeEquals(QString::fromLatin1(authorization), QString::fromLatin1(expected)))
            return oauthError(401, QStringLiteral("invalid_client"));
    }
    const QUrlQuery form = formOf(request);
    const QString grant = form.queryItemValue(QStringLiteral("grant_type"));
    QString user;
    Authenticator::TokenPair tokens;
    if (grant == QLatin1String("authorization_code")) {
        const QString code = form.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        const auto it = _codes.find(code);
        if (it == _codes.end())
            return oauthError(400, QStringLiteral("invalid_grant"));
        const Code issued = it.value();
        _codes.erase(it); // one use only
        if (issued.redirectUri != form.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded))
            return oauthError(400, QStringLiteral("invalid_grant"));
        user = issued.user;
        tokens = _server->authenticator().issueTokens(user);
    } else if (grant == QLatin1String("refresh_token")) {
        const auto refreshed = _server->authenticator().refresh(form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded), &user);
        if (!refreshed)
            return oauthError(400, QStringLiteral("invalid_grant"));
        tokens = *refreshed;
    } else {
        return oauthError(400, QStringLiteral("unsupported_grant_type"));
    }
    return HttpResponse::json(200, QJsonDocument(QJsonObject {
        { QStringLiteral("access_token"), tokens.accessToken },
        { QStringLiteral("token_type"), QStringLiteral("Bearer") },
        { QStringLiteral("expires_in"), 3600 },
        { QStringLiteral("refresh_token"), tokens.refreshToken },
        { QStringLiteral("user_id"), user },
    }));
}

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

HttpResponse LoginHandler::flowPoll(HttpRequest &request)
{
    if (!_flowQuirks.pollError.isEmpty())
        return oauthError(400, _flowQuirks.pollError);
    const QString pollToken = formOf(request).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    for (auto it = _flows.begin(); it != _flows.end(); ++it) {
        if (pollToken.isEmpty() || !Authenticator::constantTimeEquals(it->pollToken, pollToken))
            continue;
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

bool LoginHandler::grantLoginFlow(const QString &loginToken, const QString &user)
{
    const auto it = _flows.find(loginToken);
    if (it == _flows.end() || !_server->authenticator().hasUser(user))
        return false;
    it->user = user;
    it->appPassword = _server->authenticator().createAppPassword(user);
    return true;
}

HttpResponse LoginHandler::flowPage(HttpRequest &request, const QString &loginToken)
{
    if (!_flows.contains(loginToken))
        return HttpResponse::text(404, "<html><body>This login link is not valid</body></html>", "text/html; charset=utf-8");
    const QString user = browserUser(request);
    if (user.isEmpty()) {
        HttpResponse r = HttpResponse::text(401, "<html><body>Log in to connect your account</body></html>", "text/html; charset=utf-8");
        r.headers.set("WWW-Authenticate", "Basic realm=\"Quaystone\", charset=\"UTF-8\"");
        return r;
    }
    grantLoginFlow(loginToken, user);
    return HttpResponse::text(200, "<html><body><h1>Account connected</h1></body></html>", "text/html; charset=utf-8");
}

} // namespace TestServer
} // namespace FHC
