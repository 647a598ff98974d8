#pragma once

#include "server/authenticator.h"
#include "server/browsersessions.h"
#include "server/httprequest.h"
#include "server/httpresponse.h"
#include "server/loginflowquirks.h"

#include <QHash>
#include <QObject>

namespace FHC {
namespace TestServer {

class Server;

/**
 * The browser-facing logins: the OAuth2 authorize and token endpoints, login
 * flow v2 (start, poll, and the page the browser opens) and the login flow
 * that ends on the client's "tw:" URL. A test plays the browser over HTTP
 * with Basic credentials (granted at once), through the server's grant
 * functions, or in a real browser through the login and grant forms.
 */
class LoginHandler : public QObject
{
    Q_OBJECT
public:
    explicit LoginHandler(Server *server);

    static bool handles(const QString &path);
    HttpResponse handle(HttpRequest &request);

    // How the token endpoint answers a valid request.
    enum class TokenReply {
        Normal,
        WrongTokenType, // "token_type": "bearer"
        MissingFields, // no "refresh_token"
        Error, // 400 with {"error": <error text>}
    };

    void setOAuthClient(const QString &clientId, const QString &clientSecret);
    void setOAuthTokenReply(TokenReply reply, const QString &errorText = QString());
    void setOAuthMessageUrl(const QString &url) { _messageUrl = url; } // empty: none
    QString authorize(const QString &user, const QString &redirectUri);
    QString lastLoginToken() const { return _lastLoginToken; }
    bool grantLoginFlow(const QString &loginToken, const QString &user);
    void setLoginFlowQuirks(const LoginFlowQuirks &quirks) { _flowQuirks = quirks; }
    // The "tw:" URL the last finished client login flow sent the browser to.
    QString lastClientLoginUrl() const { return _lastClientLoginUrl; }
    BrowserSessions &browserSessions() { return _sessions; }

private:
    struct Flow
    {
        QString pollToken;
        QString user; // set once granted
        QString appPassword;
    };
    struct Code
    {
        QString user;
        QString redirectUri;
    };

    // Who the browser is: Basic credentials are granted at once, a session
    // first sees the grant page.
    struct Visitor
    {
        QString user;
        bool session = false;
    };
    enum class Grant { Now, AskFirst, LoginFirst, Refused };

    HttpResponse authorizePage(HttpRequest &request);
    HttpResponse authorizeRedirect(const QUrlQuery &query, const QString &user);
    HttpResponse token(HttpRequest &request);
    HttpResponse tokenReply(const QString &user, const Authenticator::TokenPair &tokens) const;
    HttpResponse flowStart(HttpRequest &request);
    HttpResponse flowPoll(HttpRequest &request);
    HttpResponse flowPage(HttpRequest &request, const QString &loginToken);
    HttpResponse clientLoginPage(HttpRequest &request);
    Visitor visitor(HttpRequest &request) const;
    Grant grantOf(HttpRequest &request, const Visitor &visitor) const;
    // The login form, grant page or refusal for a request that cannot be granted yet.
    HttpResponse askFor(HttpRequest &request, Grant grant, const QString &what, const QString &prefillUser = QString()) const;

    Server *_server;
    BrowserSessions _sessions;
    QString _clientId;
    QString _clientSecret;
    TokenReply _tokenReply = TokenReply::Normal;
    QString _tokenErrorText;
    QString _messageUrl;
    QString _lastClientLoginUrl;
    QHash<QString, Code> _codes;
    QHash<QString, Flow> _flows; // login token -> flow
    QString _lastLoginToken;
    LoginFlowQuirks _flowQuirks;
};

} // namespace TestServer
} // namespace FHC
