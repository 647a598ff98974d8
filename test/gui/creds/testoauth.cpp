// OAuth browser login without a browser: the authorisation link, the
// loopback listener's answers to requests that are not this login's redirect,
// the token reply's failures and the pages the browser gets.

#include "fixtures/oauthfixture.h"
#include "server/testclient.h"

using namespace FHC;
using namespace OAuthTest;
using TokenReply = TestServer::LoginHandler::TokenReply;

namespace {
const QString alice = QStringLiteral("alice");
// Compared byte for byte. The page is 106 bytes long, a number repeated as Content-Length in
// notThisLoginsRedirect(), so the two have to change together.
const QByteArray notFoundPage = "<html><head><title>404 Not Found</title></head><body><center><h1>404 Not Found</h1></center></body></html>";
}

// Lets the enum be stored in a QVariant, which addColumn() and QFETCH need. The macro has to stand
// outside any namespace and before the first use of the type as a column.
Q_DECLARE_METATYPE(TokenReply)

class TestOAuth : public QObject, public Fixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(initSuite()); }
    void init() { QVERIFY(initOAuth()); }
    void cleanup() { cleanupOAuth(); }

    void authorisationLink_data()
    {
        QTest::addColumn<QString>("expectedUser");
        QTest::addColumn<bool>("hasUser");
        // A null user leaves the parameter out of the link, while an empty but non-null one gives
        // a "user" item without a value. The two strings compare equal in Qt, so only the hasUser
        // column can tell the rows apart.
        QTest::newRow("anyone") << QString() << false;
        QTest::newRow("set but empty") << QStringLiteral("") << true;
        // Unless it is percent-encoded, this name would split into user=a and a separate item b=c.
        QTest::newRow("with a query character") << QStringLiteral("a&b=c") << true;
    }
    void authorisationLink()
    {
        QFETCH(QString, expectedUser);
        QFETCH(bool, hasUser);
        _oauth->expectedUser = expectedUser;
        _oauth->start();
        QCOMPARE(_browser.opened.size(), 1);
        const QUrl link = _browser.opened.first();
        QCOMPARE(link.path(), QStringLiteral("/index.php/apps/oauth2/authorize"));
        const QUrlQuery query(link);
        QCOMPARE(query.queryItemValue(QStringLiteral("response_type")), QStringLiteral("code"));
        QCOMPARE(query.queryItemValue(QStringLiteral("client_id")), Theme::instance()->oauthClientId());
        // The redirect address is itself percent-encoded inside the query, so it is decoded in
        // full before the comparison. Its port is the one on which this login listens for the
        // browser.
        QCOMPARE(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded), QStringLiteral("http://localhost:%1").arg(port()));
        QCOMPARE(query.hasQueryItem(QStringLiteral("user")), hasUser);
        QCOMPARE(query.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded), expectedUser);
        // The state ties a redirect to this login, so it has to be long enough that another local
        // process cannot guess it.
        QVERIFY(state().size() >= 32);
        QCOMPARE(_oauth->authorisationLink(), link);

        OAuth second(_account.data(), nullptr); // every login its own state
        second.start();
        QCOMPARE(_browser.opened.size(), 2);
        QVERIFY(QUrlQuery(_browser.opened.at(1)).queryItemValue(QStringLiteral("state")) != state());
    }

    void noBrowserIsNotSupported()
    {
        _browser.opens = false;
        QSignalSpy result(_oauth.get(), &OAuth::result);
        _oauth->start();
        // No waiting is needed: when the browser cannot be opened, the result is emitted before
        // start() returns.
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.first().first().value<OAuth::Result>(), OAuth::NotSupported);
    }

    void loginOverBothLoopbackAddresses_data()
    {
        QTest::addColumn<bool>("ipv6");
        QTest::newRow("IPv4") << false;
        QTest::newRow("IPv6") << true;
    }
    void loginOverBothLoopbackAddresses()
    {
        QFETCH(bool, ipv6);
        const QHostAddress address(ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost);
        if (ipv6) {
            // Tries to listen on the IPv6 loopback address at any free port. Where that fails the
            // machine has no such address, and the row is skipped and not counted as a failure.
            // The probe closes at the end of this block.
            QTcpServer probe;
            if (!probe.listen(address))
                QSKIP("no IPv6 loopback here");
        }
        _oauth->expectedUser = alice;
        QSignalSpy result(_oauth.get(), &OAuth::result);
        _oauth->start();
        const LoopbackAnswer answer = askInPieces(port(), { redirectFor(alice) }, address);
        QCOMPARE(answer.status, QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(answer.page, QByteArray("<h1>Login Successful</h1><p>You can close this window.</p>"));
        // The page counts 4 + 16 + 5 + 3 + 26 + 4 = 58 bytes: the heading with its tags, then the
        // paragraph with its own. A change to the text changes this number.
        QVERIFY(answer.head.contains("\r\nContent-Length: 58"));
        QTRY_COMPARE(result.size(), 1);
        QCOMPARE(result.first().at(0).value<OAuth::Result>(), OAuth::LoggedIn);
        QCOMPARE(result.first().at(1).toString(), alice);
        const QString token = result.first().at(2).toString();
        QVERIFY(!result.first().at(3).toString().isEmpty());
        // The token is put to use and not only checked for being there: 207 is the WebDAV answer
        // to a PROPFIND that succeeded.
        TestClient client;
        client.authorization = "Bearer " + token.toLatin1();
        QCOMPARE(client.send("PROPFIND", _server->davUrl(alice), QByteArray(), { { "Depth", "0" } }).status, 207);
    }

    void requestLineInPieces()
    {
        QSignalSpy result(_oauth.get(), &OAuth::result);
        _oauth->start();
        const QByteArray redirect = redirectFor(alice);
        // The first 20 bytes end inside the request line, as the code and the state alone take up
        // more than that. The listener has to keep them until the rest arrives and must not judge
        // the incomplete line.
        const LoopbackAnswer answer = askInPieces(port(), { redirect.left(20), redirect.mid(20) });
        QCOMPARE(answer.status, QByteArray("HTTP/1.1 200 OK"));
        QTRY_COMPARE(result.size(), 1);
    }

    // Another local process or page must not get a code of its choice exchanged.
    void notThisLoginsRedirect_data()
    {
        QTest::addColumn<QByteArray>("request"); // %code and %state are replaced by valid ones
        QTest::newRow("no state") << QByteArray("GET /?code=%code HTTP/1.1\r\n\r\n");
        QTest::newRow("wrong state") << QByteArray("GET /?code=%code&state=guessed HTTP/1.1\r\n\r\n");
        QTest::newRow("empty state") << QByteArray("GET /?code=%code&state= HTTP/1.1\r\n\r\n");
        // A repeated parameter is refused although the right state is also in the request, so it
        // does not matter which of the two a query parser would pick. The next row does the same
        // for the code.
        QTest::newRow("two states") << QByteArray("GET /?code=%code&state=guessed&state=%state HTTP/1.1\r\n\r\n");
        QTest::newRow("two codes") << QByteArray("GET /?code=abc&code=%code&state=%state HTTP/1.1\r\n\r\n");
        // The state is right here, so the refusal rests on the form of the code alone, and the
        // code never gets as far as the token request.
        QTest::newRow("code with a hyphen") << QByteArray("GET /?code=ab-cd&state=%state HTTP/1.1\r\n\r\n");
        QTest::newRow("no code") << QByteArray("GET /?state=%state HTTP/1.1\r\n\r\n");
        QTest::newRow("other path") << QByteArray("GET /x?code=%code&state=%state HTTP/1.1\r\n\r\n");
        QTest::newRow("favicon") << QByteArray("GET /favicon.ico HTTP/1.1\r\n\r\n");
        QTest::newRow("POST") << QByteArray("POST /?code=%code&state=%state HTTP/1.1\r\n\r\n");
        QTest::newRow("no version") << QByteArray("GET /?code=%code&state=%state\r\n\r\n");
        QTest::newRow("state after a NUL") << QByteArray("GET /?code=%code&\0state=%state HTTP/1.1\r\n\r\n", 49);
    }
    void notThisLoginsRedirect()
    {
        QFETCH(QByteArray, request);
        QSignalSpy result(_oauth.get(), &OAuth::result);
        _oauth->start();
        // The code is one the server really issued for this redirect address, so where a row uses
        // it, only the defect named by that row can be the cause of the refusal.
        const QString code = _server->authorizeOAuth(alice, QStringLiteral("http://localhost:%1").arg(port()));
        // Percent-encoding keeps a reserved character in the state from breaking the query. Rows
        // without a placeholder, such as the favicon, are sent unchanged.
        request.replace("%code", code.toLatin1()).replace("%state", QUrl::toPercentEncoding(state()));
        const LoopbackAnswer answer = ask(port(), request);
        QCOMPARE(answer.status, QByteArray("HTTP/1.1 404 Not Found"));
        QCOMPARE(answer.page, notFoundPage);
        QVERIFY(answer.head.contains("\r\nContent-Length: 106"));
        // The request is turned down before any exchange: no token request has reached the server,
        // and the login has reported no result.
        QVERIFY(_server->requests("POST", tokenPath).isEmpty());
        QVERIFY(result.isEmpty());
        // The login goes on: the right redirect still works.
        QCOMPARE(ask(port(), redirectFor(alice)).status, QByteArray("HTTP/1.1 200 OK"));
        QTRY_COMPARE(result.size(), 1);
    }

    void tokenReplyFailures_data()
    {
        QTest::addColumn<TokenReply>("reply");
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<int>("faultStatus"); // 0: no fault
        QTest::addColumn<QByteArray>("faultBody");
        QTest::addColumn<QString>("expected"); // the page's text starts with this
        const QString missing = QStringLiteral("The reply from the server did not contain all expected fields");
        // The server's text is escaped inside the page's own em element: "<b>bad</b>" arrives as
        // "&lt;b&gt;bad&lt;/b&gt;", so the browser shows the tags and does not apply them.
        QTest::newRow("server error, escaped") << TokenReply::Error << QStringLiteral("<b>bad</b>") << 0 << QByteArray()
                                               << QStringLiteral("Error returned from the server: <em>&lt;b&gt;bad&lt;/b&gt;</em>");
        QTest::newRow("lower-case bearer") << TokenReply::WrongTokenType << QString() << 0 << QByteArray() << missing;
        QTest::newRow("no refresh token") << TokenReply::MissingFields << QString() << 0 << QByteArray() << missing;
        QTest::newRow("empty body") << TokenReply::Normal << QString() << 200 << QByteArray() << QStringLiteral("Empty JSON from OAuth2 redirect");
        // An empty object is valid JSON, so it gets past the parser and fails on the missing
        // fields, unlike the empty body in the row above.
        QTest::newRow("empty object") << TokenReply::Normal << QString() << 200 << QByteArray("{}") << missing;
        QTest::newRow("not JSON, escaped") << TokenReply::Normal << QString() << 200 << QByteArray("<oops>")
                                           << QStringLiteral("Could not parse the JSON returned from the server: <br><em>");
        // The body is empty as in the "empty body" row, but the status is 502. The page must
        // report the network error, so that check has to come before the one for an empty body.
        QTest::newRow("network error before empty body") << TokenReply::Normal << QString() << 502 << QByteArray()
                                                         << QStringLiteral("There was an error accessing the \"token\" endpoint: <br><em>");
    }
    void tokenReplyFailures()
    {
        QFETCH(TokenReply, reply);
        QFETCH(QString, errorText);
        QFETCH(int, faultStatus);
        QFETCH(QByteArray, faultBody);
        QFETCH(QString, expected);
        _server->logins().setOAuthTokenReply(reply, errorText);
        // With 0 the login handler answers as set by setOAuthTokenReply(). Any other status makes
        // the fault answer the token request in its place.
        if (faultStatus)
            _server->addFault(TestServer::Fault::respond("POST", tokenPath, faultStatus, faultBody));
        CredsTest::LogRecorder log;
        QSignalSpy result(_oauth.get(), &OAuth::result);
        _oauth->start();
        const LoopbackAnswer answer = ask(port(), redirectFor(alice));
        QCOMPARE(answer.status, QByteArray("HTTP/1.1 500 Internal Server Error"));
        const QString page = QString::fromUtf8(answer.page);
        // Only the start is compared, because some messages go on with details from the JSON
        // parser or the network layer.
        QVERIFY2(page.startsWith(QStringLiteral("<h1>Login Error</h1><p>") + expected), qPrintable(page));
        QVERIFY(page.endsWith(QStringLiteral("</p>")));
        QVERIFY(!page.contains(QStringLiteral("<oops>")));
        QTRY_COMPARE(result.size(), 1);
        // A failure carries all four arguments too, with the user left empty, so receivers can
        // read the same positions as after a success.
        QCOMPARE(result.first().size(), 4);
        QCOMPARE(result.first().at(0).value<OAuth::Result>(), OAuth::Error);
        QCOMPARE(result.first().at(1).toString(), QString());
        QVERIFY(log.text().contains(QStringLiteral("Error when getting the accessToken")));
        // These two replies are well-formed and contain a token, yet are refused. They are the
        // rows where logging the reply could give the token away.
        if (reply == TokenReply::WrongTokenType || reply == TokenReply::MissingFields) {
            // The reply held a valid access token: it must not reach the log.
            QVERIFY(log.text().contains(QStringLiteral("access_token")) && log.text().contains(QStringLiteral("[redacted]")));
            for (const QString &token : _server->authenticator().accessTokens())
                QVERIFY(!log.text().contains(token));
        }
    }

    void messageUrl_data()
    {
        QTest::addColumn<QString>("messageUrl");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("location");
        QTest::newRow("none") << QString() << QByteArray("HTTP/1.1 200 OK") << QByteArray();
        // The space becomes %20 in the Location header, as a raw one is not valid there.
        QTest::newRow("https") << QStringLiteral("https://example.org/welcome?a=b c") << QByteArray("HTTP/1.1 303 See Other")
                               << QByteArray("https://example.org/welcome?a=b%20c");
        // An address with a scheme like this one or the next is ignored, not treated as an error:
        // the browser gets the plain success page and the login still counts.
        QTest::newRow("script is not followed") << QStringLiteral("javascript:alert(1)") << QByteArray("HTTP/1.1 200 OK") << QByteArray();
        QTest::newRow("file is not followed") << QStringLiteral("file:///etc/passwd") << QByteArray("HTTP/1.1 200 OK") << QByteArray();
    }
    void messageUrl()
    {
        QFETCH(QString, messageUrl);
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, location);
        _server->logins().setOAuthMessageUrl(messageUrl);
        QSignalSpy result(_oauth.get(), &OAuth::result);
        _oauth->start();
        const LoopbackAnswer answer = ask(port(), redirectFor(alice));
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.page, QByteArray("<h1>Login Successful</h1><p>You can close this window.</p>"));
        QCOMPARE(answer.head.contains("\r\nLocation: "), !location.isEmpty());
        // The header may stand anywhere in the head. As the last one it may have no line break
        // after it, so both forms are accepted.
        if (!location.isEmpty())
            QVERIFY(answer.head.contains("\r\nLocation: " + location + "\r\n") || answer.head.endsWith("\r\nLocation: " + location));
        QTRY_COMPARE(result.size(), 1);
        QCOMPARE(result.first().at(0).value<OAuth::Result>(), OAuth::LoggedIn);
    }

    void wrongUserGetsAnEscapedPageAndMayRetry()
    {
        const QString eve = QStringLiteral("eve<script>");
        // The account has to exist with a working login, so that the code is exchanged normally
        // and only the user name speaks against it. The markup in the name tests the escaping.
        _server->addUser(eve, QStringLiteral("pw"));
        _oauth->expectedUser = alice;
        QSignalSpy result(_oauth.get(), &OAuth::result);
        _oauth->start();
        const LoopbackAnswer wrong = ask(port(), redirectFor(eve));
        // A wrong user is answered with 200 and a page that explains it, not with an error status.
        // No result is emitted, since the login stays open for another try.
        QCOMPARE(wrong.status, QByteArray("HTTP/1.1 200 OK"));
        const QString page = QString::fromUtf8(wrong.page);
        QVERIFY2(page.startsWith(QStringLiteral("<h1>Wrong user</h1><p>You logged-in with user <em>eve&lt;script&gt;</em>, but must login with user <em>alice</em>.")),
            qPrintable(page));
        QVERIFY(!page.contains(QStringLiteral("<script>")));
        QVERIFY(page.endsWith(QStringLiteral("and log in as user alice</p>")));
        // The page links back to the authorisation link of this same login, HTML-escaped because
        // its query contains ampersands.
        QVERIFY(page.contains(QStringLiteral("<a href='") + _oauth->authorisationLink().toString(QUrl::FullyEncoded).toHtmlEscaped() + QStringLiteral("'>")));
        // The colon before the port may appear encoded or plain in a query, so both are accepted.
        // The port must be the current one, so that the retry comes back to this listener.
        QVERIFY(page.contains(QStringLiteral("localhost%3A%1").arg(port())) || page.contains(QStringLiteral("localhost:%1").arg(port())));
        QVERIFY(result.isEmpty());

        QCOMPARE(ask(port(), redirectFor(alice)).status, QByteArray("HTTP/1.1 200 OK"));
        QTRY_COMPARE(result.size(), 1);
        QCOMPARE(result.first().at(1).toString(), alice);
    }

    void browserGoneBeforeTheAnswer()
    {
        QSignalSpy result(_oauth.get(), &OAuth::result);
        _oauth->start();
        // The gate holds the token request at the server, which gives the test time to drop the
        // browser's connection in the middle of the exchange. It has to be set before the redirect
        // is sent.
        const int gate = _server->addGate("POST", tokenPath);
        QSignalSpy held(_server.get(), &TestServer::Server::requestHeld);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(redirectFor(alice));
        // Once the request is held, the listener has accepted the redirect and waits for the
        // token, which is the moment the test needs.
        QVERIFY(held.wait(10000));
        // abort() closes the socket at once, so the page will have nobody to go to when the token
        // arrives. The login must succeed all the same.
        socket.abort();
        QTest::qWait(50); // the listener's side sees the hang-up
        _server->releaseGate(gate);
        QTRY_COMPARE(result.size(), 1);
        QCOMPARE(result.first().at(0).value<OAuth::Result>(), OAuth::LoggedIn);
    }
};

QTEST_MAIN(TestOAuth)
#include "testoauth.moc"
