/*
 * Runs one browser login from the loopback listener to the token. start() opens the port first,
 * since the redirect URI in the browser link contains it, then makes the state and opens the
 * browser. A request that reaches a listener goes through readRequest(), its code is exchanged by
 * requestToken(), and tokenReplied() answers the waiting browser before it emits result(). Stray
 * requests get a 404 and a wrong user gets a page with a new link; neither ends the login, so the
 * listeners keep running.
 */
#include "creds/oauth.h"

#include "common/utility.h"
#include "config/httplogger.h"
#include "config/theme.h"
#include "desktop/guiutility.h"
#include "network/abstractnetworkjob.h"
#include "network/account.h"
#include "network/formbody.h"
#include "network/jobs/simplenetworkjob.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcOauth, "tidewell.sync.credentials.oauth", QtInfoMsg)

namespace FHC {

namespace {
    const int maxRequestHeadBytes = 4000;
    const int tokenTimeoutMs = 30000;

    const char notFoundPage[] = "<html><head><title>404 Not Found</title></head><body><center><h1>404 Not Found</h1></center></body></html>";
    const char successPage[] = "<h1>Login Successful</h1><p>You can close this window.</p>";

    QString randomState()
    {
        // 32 bytes are filled as 8 words of 4 bytes from the system's random source. In Base64
        // they make 43 characters once the trailing = is left out, and the URL alphabet has no +
        // or / that a query could garble.
        QByteArray bytes(32, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / int(sizeof(quint32)));
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    }

    bool sameSecret(const QString &a, const QString &b)
    {
        if (a.size() != b.size())
            return false;
        // Differences are gathered over the whole length instead of stopping at the first one, so
        // the time taken does not tell how many leading characters match. One differing pair, such
        // as 'a' and 'b' (0x61 ^ 0x62 = 3), leaves bits set that later pairs cannot clear.
        ushort difference = 0;
        for (int i = 0; i < a.size(); ++i)
            difference |= a.at(i).unicode() ^ b.at(i).unicode();
        return difference == 0;
    }

    // The code of a redirect "GET /?code=...&state=... HTTP/1.x" that carries
    // the expected state; empty for any other request.
    QString codeOfRedirect(const QByteArray &head, const QString &state)
    {
        QByteArray line = head.left(head.indexOf('\n'));
        const int nul = line.indexOf('\0');
        if (nul >= 0)
            line.truncate(nul); // text ends at a NUL
        if (line.endsWith('\r'))
            line.chop(1);
        // "GET /?code=abc&state=xyz HTTP/1.1" gives exactly three parts, and cutting the two
        // characters "/?" from the second leaves the bare query. A request for another path, such
        // as a browser's icon request, fails here.
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 3 || parts.at(0) != "GET" || !parts.at(1).startsWith("/?") || !parts.at(2).startsWith("HTTP/"))
            return QString();
        const QUrlQuery query(QString::fromLatin1(parts.at(1).mid(2)));
        // Taken as lists so that a repeated parameter shows: two codes or two states make the
        // request ambiguous, and it is refused.
        const QStringList codes = query.allQueryItemValues(QStringLiteral("code"), QUrl::FullyDecoded);
        const QStringList states = query.allQueryItemValues(QStringLiteral("state"), QUrl::FullyDecoded);
        static const QRegularExpression codeForm(QStringLiteral("^[a-zA-Z0-9]+$"));
        if (codes.size() != 1 || !codeForm.match(codes.first()).hasMatch())
            return QString();
        // An empty own state is refused as well, otherwise a redirect with an empty state would
        // match before start() has made one.
        if (states.size() != 1 || state.isEmpty() || !sameSecret(states.first(), state))
            return QString();
        return codes.first();
    }

    QString tokenErrorText(const QJsonObject &json, QNetworkReply *reply, const QByteArray &body, const QJsonParseError &parseError)
    {
        // The most telling cause comes first. A failed HTTP reply may still carry the server's own
        // error, so the JSON is looked at before the network error, and an empty body is named
        // before the parse error it also causes. The texts from outside are escaped because they
        // end up in an HTML page.
        const QString serverError = json.value(QStringLiteral("error")).toString();
        if (!serverError.isEmpty())
            return OAuth::tr("Error returned from the server: <em>%1</em>").arg(serverError.toHtmlEscaped());
        if (reply->error() != QNetworkReply::NoError)
            return OAuth::tr("There was an error accessing the \"token\" endpoint: <br><em>%1</em>").arg(reply->errorString().toHtmlEscaped());
        if (body.isEmpty())
            return OAuth::tr("Empty JSON from OAuth2 redirect");
        if (parseError.error != QJsonParseError::NoError)
            return OAuth::tr("Could not parse the JSON returned from the server: <br><em>%1</em>").arg(parseError.errorString().toHtmlEscaped());
        return OAuth::tr("The reply from the server did not contain all expected fields");
    }
}

OAuth::~OAuth() = default;

QString OAuth::redirectUri() const
{
    return QStringLiteral("http://localhost:%1").arg(port());
}

bool OAuth::listen()
{
    // Port 0 lets the system pick a free port. The IPv6 listener must take the same one, as the
    // redirect URI can name just one port; if it cannot, the login goes on with IPv4 alone.
    if (!_listener.listen(QHostAddress::LocalHost, 0))
        return false;
    // A browser may resolve "localhost" to ::1 first.
    if (!_listener6.listen(QHostAddress::LocalHostIPv6, _listener.serverPort()))
        qCDebug(lcOauth) << "No IPv6 loopback listener on port" << _listener.serverPort() << _listener6.errorString();
    return true;
}

void OAuth::start()
{
    if (!listen()) {
        qCWarning(lcOauth) << "Could not listen on the loopback interface:" << _listener.errorString();
        emit result(NotSupported);
        return;
    }
    // Made before the browser opens, because authorisationLink() puts the state into the link only
    // when it is set.
    _state = randomState();
    if (!openBrowser())
        return;
    acceptConnections(&_listener);
    acceptConnections(&_listener6);
}

bool OAuth::openBrowser()
{
    if (!Utility::openBrowser(authorisationLink())) {
        emit result(NotSupported);
        return false;
    }
    return true;
}

QUrl OAuth::authorisationLink() const
{
    QUrlQuery query;
    query.setQueryItems({ { QStringLiteral("response_type"), QStringLiteral("code") },
        { QStringLiteral("client_id"), Theme::instance()->oauthClientId() },
        { QStringLiteral("redirect_uri"), redirectUri() } });
    // Encoded beforehand because QUrlQuery leaves a + as it is, which a server may read as a
    // space: the user a+b is sent as a%2Bb.
    if (!expectedUser.isNull())
        query.addQueryItem(QStringLiteral("user"), QString::fromUtf8(QUrl::toPercentEncoding(expectedUser)));
    if (!_state.isEmpty())
        query.addQueryItem(QStringLiteral("state"), _state);
    return Utility::concatUrlPath(_account->url(), QStringLiteral("/index.php/apps/oauth2/authorize"), query);
}

void OAuth::acceptConnections(QTcpServer *listener)
{
    connect(listener, &QTcpServer::newConnection, this, [this, listener] {
        // Takes out whatever connections are waiting, since a browser may open more than one.
        while (QTcpSocket *socket = listener->nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // The browser can close the connection while the token request is still under way,
            // which deletes the socket; the guarded pointer then turns null instead of dangling.
            const QPointer<QTcpSocket> guarded(socket);
            connect(socket, &QTcpSocket::readyRead, this, [this, guarded] { readRequest(guarded); });
        }
    });
}

void OAuth::readRequest(const QPointer<QTcpSocket> &socket)
{
    if (!socket)
        return;
    // Peeking leaves the bytes in the socket, so a request line that arrives in pieces is seen
    // from its start each time: "GET /?co" has no line end yet and is looked at again with the
    // next data.
    const QByteArray head = socket->peek(qMin<qint64>(socket->bytesAvailable(), maxRequestHeadBytes));
    if (!head.contains('\n'))
        return; // the request line is not complete yet
    // From here on the request is decided. Header lines that arrive later would otherwise run this
    // again and exchange the same code twice.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    const QString code = codeOfRedirect(head, _state);
    if (code.isEmpty()) {
        qCInfo(lcOauth) << "Not the login redirect, or not this login's: answering 404";
        answerBrowser(socket, { "404 Not Found", QString::fromLatin1(notFoundPage), QByteArray() });
        return;
    }
    requestToken(code, socket);
}

void OAuth::requestToken(const QString &code, const QPointer<QTcpSocket> &socket)
{
    const QUrl url = Utility::concatUrlPath(QUrl(_account->url().toString()), QStringLiteral("/index.php/apps/oauth2/api/v1/token"), QUrlQuery());
    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // The token endpoint is told who the client program is, not who the user is: id and secret are
    // joined by a colon and sent as HTTP Basic authentication.
    const QString clientCredentials = QStringLiteral("%1:%2").arg(Theme::instance()->oauthClientId(), Theme::instance()->oauthClientSecret());
    request.setRawHeader("Authorization", "Basic " + clientCredentials.toUtf8().toBase64());
    request.setAttribute(NoCredentialsAttribute, true);

    auto body = new QBuffer;
    // OAuth2 wants the same redirect URI here as in the authorize link, so both come from
    // redirectUri() and the listener must still hold its port.
    body->setData(FormBody()
                      .add(QStringLiteral("grant_type"), "authorization_code")
                      .add(QStringLiteral("code"), code.toLatin1())
                      .add(QStringLiteral("redirect_uri"), redirectUri().toLatin1())
                      .toByteArray());
    SimpleNetworkJob *job = _account->sendRequest("POST", url, request, body);
    // A refused client is no reason to doubt the account's own credentials.
    job->setIgnoreCredentialFailure(true);
    // Can only shorten the job's own timeout: 300000 becomes 30000, while 10000 stays.
    job->setTimeout(qMin<qint64>(tokenTimeoutMs, job->timeoutMsec()));
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this, socket](QNetworkReply *reply) { tokenReplied(reply, socket); });
}

void OAuth::tokenReplied(QNetworkReply *reply, const QPointer<QTcpSocket> &socket)
{
    const QByteArray body = reply->readAll();
    QJsonParseError parseError;
    // A body that is valid JSON but no object, such as an array, gives an empty object here and is
    // refused by the check below.
    const QJsonObject json = QJsonDocument::fromJson(body, &parseError).object();
    const QString accessToken = json.value(QStringLiteral("access_token")).toString();
    const QString refreshToken = json.value(QStringLiteral("refresh_token")).toString();
    const QString user = json.value(QStringLiteral("user_id")).toString();
    const QUrl messageUrl(json.value(QStringLiteral("message_url")).toString());

    if (reply->error() != QNetworkReply::NoError || parseError.error != QJsonParseError::NoError || body.isEmpty() || json.isEmpty()
        || refreshToken.isEmpty() || accessToken.isEmpty() || json.value(QStringLiteral("token_type")).toString() != QLatin1String("Bearer")) {
        const QString errorText = tokenErrorText(json, reply, body, parseError);
        qCWarning(lcOauth) << "Error when getting the accessToken"
                           << HttpLogger::maskJsonSecrets(QJsonDocument(json).toJson(QJsonDocument::Compact)) << errorText;
        answerBrowser(socket, { "500 Internal Server Error", tr("<h1>Login Error</h1><p>%1</p>").arg(errorText), QByteArray() });
        emit result(Error);
        return;
    }
    // No result is emitted, so the owner keeps this object and its listeners alive. A missing
    // user_id reads as empty and counts as a wrong user too, unless no particular user is
    // expected.
    if (!expectedUser.isNull() && user != expectedUser) {
        // The browser may try again on the same port, as the right user.
        answerBrowser(socket, wrongUserAnswer(user));
        return;
    }
    answerBrowser(socket, successAnswer(messageUrl));
    emit result(LoggedIn, user, accessToken, refreshToken);
}

OAuth::BrowserAnswer OAuth::wrongUserAnswer(const QString &user) const
{
    // The link carries the same port and state as before, so a second try is accepted by this
    // object. It is escaped for HTML after the URL encoding, because its & characters stand inside
    // an attribute.
    const QString page = tr("<h1>Wrong user</h1>"
                            "<p>You logged-in with user <em>%1</em>, but must login with user <em>%2</em>.<br>"
                            "Please log out of %3 in another tab, then <a href='%4'>click here</a> "
                            "and log in as user %2</p>")
                             .arg(user.toHtmlEscaped(), expectedUser.toHtmlEscaped(), Theme::instance()->appNameGUI().toHtmlEscaped(),
                                 authorisationLink().toString(QUrl::FullyEncoded).toHtmlEscaped());
    return { "200 OK", page, QByteArray() };
}

OAuth::BrowserAnswer OAuth::successAnswer(const QUrl &messageUrl)
{
    // Only web pages: the server must not make the browser open anything else.
    const bool webPage = messageUrl.isValid() && (messageUrl.scheme() == QLatin1String("http") || messageUrl.scheme() == QLatin1String("https"));
    if (!messageUrl.isEmpty() && !webPage)
        qCWarning(lcOauth) << "Not following a message URL that is no web page:" << messageUrl.scheme();
    // The 303 makes the browser fetch the message page with a GET; without such a page it shows
    // the short success text itself.
    if (webPage)
        return { "303 See Other", QString::fromLatin1(successPage), "Location: " + messageUrl.toEncoded() };
    return { "200 OK", QString::fromLatin1(successPage), QByteArray() };
}

void OAuth::answerBrowser(const QPointer<QTcpSocket> &socket, const BrowserAnswer &answer)
{
    if (!socket)
        return; // the browser gave up
    // Converted first because Content-Length counts bytes, not characters: a translated "é" is one
    // character but two bytes in UTF-8.
    const QByteArray page = answer.page.toUtf8();
    QByteArray message = "HTTP/1.1 " + answer.status + "\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " + QByteArray::number(page.size());
    if (!answer.extraHeader.isEmpty())
        message += "\r\n" + answer.extraHeader;
    // The header lines above carry no line end of their own, so this adds the last one and the
    // empty line that separates headers from page.
    message += "\r\n\r\n" + page;
    socket->write(message);
    // Closes only after the written data has gone out, so the page is not cut off.
    socket->disconnectFromHost();
    // The answer outlives the listener and this object; the socket goes once disconnected.
    socket->setParent(nullptr);
}

} // namespace FHC
