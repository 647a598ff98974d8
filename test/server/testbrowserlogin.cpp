// The server's login pages in a real browser: the login form, the session
// cookie and the grant button of login flow v2, the OAuth2 authorize page and
// the login flow that ends on the client's "tw:" URL.

#include "fixtures/webdriverfixture.h"
#include "server/loginhandler.h"
#include "server/testclient.h"
#include "server/testserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

using namespace FHC::TestServer;

// Each test gets a fresh server with the one user alice, while a single browser process serves the
// whole run, as starting it is kept to initTestCase(). The tests drive the pages through _browser
// and check the outcome from outside it, through TestClient or the server object.
class TestServerBrowserLogin : public QObject
{
    Q_OBJECT

    std::unique_ptr<Server> _server;
    std::unique_ptr<WebDriverFixture> _browser;
    const QString alice = QStringLiteral("alice");

    QUrl at(const QString &pathAndQuery) const { return QUrl(_server->url().toString() + pathAndQuery); }
    // A PROPFIND of depth 0 on the user's root shows whether a secret works as a login: the tests
    // expect 207 for one that does.
    int davStatus(const QString &user, const QString &secret)
    {
        TestClient client;
        client.setBasic(user, secret);
        return client.send("PROPFIND", at(QStringLiteral("/remote.php/dav/files/%1/").arg(user)), QByteArray(), { { "Depth", "0" } }).status;
    }
    // Logs in through the form the page shows and waits for the grant page.
    bool logIn(const QString &password)
    {
        // The && chain stops at the first step that fails, so the button is not clicked on a
        // half-filled form.
        return _browser->fill(QStringLiteral("#user"), alice) && _browser->fill(QStringLiteral("#password"), password)
            && _browser->click(QStringLiteral("#login-submit"));
    }

private slots:
    void initTestCase()
    {
        QUAYSTONE_START_BROWSER(_browser);
    }
    void cleanupTestCase() { _browser.reset(); }
    void init()
    {
        // A new server per test means that no session, grant or recorded login URL carries over
        // from the test before.
        _server = std::make_unique<Server>();
        QVERIFY(_server->start());
        _server->addUser(alice, QStringLiteral("pw"), QStringLiteral("Alice A."));
    }
    void cleanup() { _server.reset(); }

    void loginFlowV2LinkNeedsTheFormThenTheGrant()
    {
        TestClient client;
        const QJsonObject start = QJsonDocument::fromJson(client.send("POST", at(QStringLiteral("/index.php/login/v2"))).body).object();
        const QJsonObject poll = start.value(QStringLiteral("poll")).toObject();
        // The token travels in a form body, where a raw "&" or "+" would change its meaning, hence
        // the percent-encoding.
        const QByteArray pollBody = "token=" + QUrl::toPercentEncoding(poll.value(QStringLiteral("token")).toString());
        const std::map<QByteArray, QByteArray> form { { "Content-Type", "application/x-www-form-urlencoded" } };

        QVERIFY2(_browser->navigate(QUrl(start.value(QStringLiteral("login")).toString())), qPrintable(_browser->errorString()));
        // The click itself succeeds with a wrong password too; the refusal shows in the page's
        // error text. The same form is then used again with the right one.
        QVERIFY(logIn(QStringLiteral("wrong")));
        QCOMPARE(_browser->text(QStringLiteral("#login-error")), QStringLiteral("Wrong user name or password."));
        QVERIFY(logIn(QStringLiteral("pw")));
        QCOMPARE(_browser->text(QStringLiteral("#session-user")), alice);
        QCOMPARE(client.send("POST", QUrl(poll.value(QStringLiteral("endpoint")).toString()), pollBody, form).status, 404); // not granted yet

        QVERIFY(_browser->click(QStringLiteral("#grant")));
        QVERIFY2(_browser->waitForElement(QStringLiteral("#connected")), qPrintable(_browser->errorString()));
        // The same poll request as before the grant: it got 404 then and has to get 200 now, with
        // the login name and the app password in the body.
        const TestReply granted = client.send("POST", QUrl(poll.value(QStringLiteral("endpoint")).toString()), pollBody, form);
        QCOMPARE(granted.status, 200);
        const QJsonObject result = QJsonDocument::fromJson(granted.body).object();
        QCOMPARE(result.value(QStringLiteral("loginName")).toString(), alice);
        // Uses the app password for a real request, which proves more than its presence in the
        // answer.
        QCOMPARE(davStatus(alice, result.value(QStringLiteral("appPassword")).toString()), 207);
    }

    void oauthAuthorizeRedirectsWithCodeAndState()
    {
        _server->setOAuthClient(QStringLiteral("clientid"), QStringLiteral("clientsecret"));
        const QString landing = at(QStringLiteral("/landing")).toString();
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
        query.addQueryItem(QStringLiteral("client_id"), QStringLiteral("clientid"));
        // The landing URL becomes a value inside another URL, so its own reserved characters are
        // encoded first.
        query.addQueryItem(QStringLiteral("redirect_uri"), QString::fromLatin1(QUrl::toPercentEncoding(landing)));
        // This is "s t&ate" in encoded form. The space and the "&" are there on purpose: if the
        // state were decoded and pasted back raw, the value would end at the "&".
        query.addQueryItem(QStringLiteral("state"), QStringLiteral("s%20t%26ate"));
        query.addQueryItem(QStringLiteral("user"), alice);
        QUrl authorize = at(QStringLiteral("/index.php/apps/oauth2/authorize"));
        authorize.setQuery(query);

        QVERIFY2(_browser->navigate(authorize), qPrintable(_browser->errorString()));
        QCOMPARE(_browser->attribute(QStringLiteral("#user"), QStringLiteral("value")), alice); // prefilled
        QVERIFY(logIn(QStringLiteral("pw")));
        QVERIFY(_browser->click(QStringLiteral("#grant")));
        // The redirect happens in the browser after the click, so the URL is polled. It is
        // compared by its start because code and state are appended to it.
        QTRY_VERIFY(_browser->currentUrl().startsWith(landing));
        const QUrlQuery back(QUrl(_browser->currentUrl()));
        QCOMPARE(back.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded), QStringLiteral("s t&ate"));
        const QString code = back.queryItemValue(QStringLiteral("code"));
        QVERIFY(!code.isEmpty());

        TestClient client;
        client.setBasic(QStringLiteral("clientid"), QStringLiteral("clientsecret"));
        // The exchange authenticates as the OAuth client, not as alice, and repeats the redirect
        // URL of the authorize request next to the code.
        const QByteArray exchange = "grant_type=authorization_code&code=" + code.toLatin1() + "&redirect_uri=" + QUrl::toPercentEncoding(landing);
        const TestReply token = client.send("POST", at(QStringLiteral("/index.php/apps/oauth2/api/v1/token")), exchange,
            { { "Content-Type", "application/x-www-form-urlencoded" } });
        // The user comes from the grant given in the browser, as nothing in this request names
        // alice.
        QCOMPARE(QJsonDocument::fromJson(token.body).object().value(QStringLiteral("user_id")).toString(), alice);
    }

    void grantWithoutTheRequestTokenIsRefused()
    {
        _browser->navigate(at(QStringLiteral("/index.php/login/flow")));
        QVERIFY(logIn(QStringLiteral("pw")));
        QVERIFY(_browser->waitForElement(QStringLiteral("#grant")));
        // Changes the hidden field in the loaded page, so the form is sent with a live session but
        // a token the server did not issue.
        _browser->execute(QStringLiteral("document.querySelector('input[name=requesttoken]').value = 'forged';"));
        QVERIFY(_browser->click(QStringLiteral("#grant")));
        QVERIFY(_browser->waitForElement(QStringLiteral("#denied")));
        // An empty URL shows that no login was handed out, beyond the refusal on the page.
        QVERIFY(_server->logins().lastClientLoginUrl().isEmpty());
    }

    void clientLoginFlowEndsOnTheClientUrl()
    {
        _browser->navigate(at(QStringLiteral("/index.php/login/flow")));
        QVERIFY(logIn(QStringLiteral("pw")));
        QVERIFY(_browser->click(QStringLiteral("#grant")));
        // The result is read from the server, not from the browser's address, and polled until the
        // grant request has arrived there.
        QTRY_VERIFY(!_server->logins().lastClientLoginUrl().isEmpty());
        const QString url = _server->logins().lastClientLoginUrl();
        const QString prefix = QStringLiteral("tw://login/server:") + _server->url().toString() + QStringLiteral("&user:alice&password:");
        QVERIFY2(url.startsWith(prefix), qPrintable(url));
        // What follows the prefix is the percent-encoded password; decoded, it has to work as a
        // login.
        QCOMPARE(davStatus(alice, QUrl::fromPercentEncoding(url.mid(prefix.size()).toLatin1())), 207);
    }
};

// The GUI-less main gives the event loop that network requests need. The .moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestServerBrowserLogin)
#include "testbrowserlogin.moc"
