#pragma once

#include "server/httprequest.h"
#include "server/httpresponse.h"
#include "server/loginflowquirks.h"

#include <QHash>
#include <QObject>

namespace FHC {
namespace TestServer {

class Server;

/**
 * The browser-facing logins: the OAuth2 authorize and token endpoints and
 * login flow v2 (start, poll, and the page the browser opens). A test plays
 * the browser either over HTTP with Basic credentials or through the
 * server's grant functions.
 */
class LoginHandler : public QObject
{
    Q_OBJECT
public:
    explicit LoginHandler(Server *server);

    static bool handles(const QString &path);
    HttpResponse handle(HttpRequest &request);

    void setOAuthClient(const QString &clientId, const QString &clientSecret);
    QString authorize(const QString &user, const QString &redirectUri);
    QString lastLoginToken() const { return _lastLoginToken; }
    bool grantLoginFlow(const QString &loginToken, const QString &user);
    void setLoginFlowQuirks(const LoginFlowQuirks &quirks) { _flowQuirks = quirks; }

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

    HttpResponse authorizePage(HttpRequest &request);
    HttpResponse token(HttpRequest &request);
    HttpResponse flowStart(HttpRequest &request);
    HttpResponse flowPoll(HttpRequest &request);
    HttpResponse flowPage(HttpRequest &request, const QString &loginToken);
    QString browserUser(HttpRequest &request) const;

    Server *_server;
    QString _clientId;
    QString _clientSecret;
    QHash<QString, Code> _codes;
    QHash<QString, Flow> _flows; // login token -> flow
    QString _lastLoginToken;
    LoginFlowQuirks _flowQuirks;
};

} // namespace TestServer
} // namespace FHC
