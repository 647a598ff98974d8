// OAuth login end to end, with headless chromium playing the user: the
// program opens the authorize page, the user logs in through the server's
// form and grants access, and the browser ends on the page the program's
// listener answers (or on the server's message URL).

#include "fixtures/oauthfixture.h"
#include "fixtures/webdriverfixture.h"

using namespace FHC;
using namespace OAuthTest;
using TokenReply = TestServer::LoginHandler::TokenReply;

namespace {
const QString alice = QStringLiteral("alice");
}

class TestOAuthBrowser : public QObject, public Fixture
{
    Q_OBJECT

    std::unique_ptr<WebDriverFixture> _browser;

private slots:
    void initTestCase()
    {
        QVERIFY(initSuite());
        QUAYSTONE_START_BROWSER(_browser);
    }
    void cleanupTestCase() { _browser.reset(); }
    void init() { QVERIFY(initOAuth()); }
    void cleanup() { cleanupOAuth(); }

    void loginThroughTheForm_data()
    {
        QTest::addColumn<QString>("messagePath"); // on the server; empty: none
        QTest::addColumn<bool>("tokenError");
        QTest::newRow("success page") << QString() << false;
        QTest::newRow("message URL") << QStringLiteral("/welcome-to-oauth") << false;
        QTest::newRow("token error") << QString() << true;
    }
    void loginThroughTheForm()
    {
        QFETCH(QString, messagePath);
        QFETCH(bool, tokenError);
        const QString messageUrl = messagePath.isEmpty() ? QString() : _server->url().toString() + messagePath;
        _server->logins().setOAuthMessageUrl(messageUrl);
        if (tokenError)
            _server->logins().setOAuthTokenReply(TokenReply::Error, QStringLiteral("access_denied"));

        _oauth->expectedUser = alice;
        QSignalSpy result(_oauth.get(), &OAuth::result);
        _oauth->start();
        QCOMPARE(_opened.size(), 1);

        QVERIFY2(_browser->navigate(_opened.first()), qPrintable(_browser->errorString()));
        QCOMPARE(_browser->attribute(QStringLiteral("#user"), QStringLiteral("value")), alice);
        QVERIFY(_browser->fill(QStringLiteral("#password"), QStringLiteral("secret")));
        QVERIFY(_browser->click(QStringLiteral("#login-submit")));
        QVERIFY2(_browser->click(QStringLiteral("#grant")), qPrintable(_browser->errorString()));
        QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 20000);

        if (tokenError) {
            QCOMPARE(result.first().at(0).value<OAuth::Result>(), OAuth::Error);
            QTRY_VERIFY(_browser->bodyText().contains(QStringLiteral("Login Error")));
            QVERIFY(_browser->bodyText().contains(QStringLiteral("Error returned from the server: access_denied")));
            return;
        }
        QCOMPARE(result.first().at(0).value<OAuth::Result>(), OAuth::LoggedIn);
        QCOMPARE(result.first().at(1).toString(), alice);
        if (messageUrl.isEmpty()) {
            QTRY_VERIFY(_browser->bodyText().contains(QStringLiteral("Login Successful")));
            QVERIFY(_browser->currentUrl().startsWith(QStringLiteral("http://localhost:%1/?code=").arg(port())));
        } else {
            QTRY_COMPARE(_browser->currentUrl(), messageUrl);
            QCOMPARE(_server->requests("GET", QStringLiteral("^") + messagePath + QStringLiteral("$")).size(), 1);
        }
        QCOMPARE(_server->requests("POST", tokenPath).size(), 1);
    }
};

QTEST_MAIN(TestOAuthBrowser)
#include "testoauthbrowser.moc"
