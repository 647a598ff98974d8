// OAuth login end to end, with headless chromium playing the user: the
// program opens the authorize page, the user logs in through the server's
// form and grants access, and the browser ends on the page the program's
// listener answers (or on the server's message URL). An OAuth account whose
// tokens the server revoked logs in again the same way and reconnects.

#include "accounts/accountstate.h"
#include "creds/httpcredentialsgui.h"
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

    std::unique_ptr<WebDriverFixture> _chromium;

    // In the browser: opens the link the program opened, logs in as alice through the form and grants.
    bool logInAndGrant(const QUrl &link)
    {
        return _chromium->navigate(link) && _chromium->attribute(QStringLiteral("#user"), QStringLiteral("value")) == alice
            && _chromium->fill(QStringLiteral("#password"), QStringLiteral("secret")) && _chromium->click(QStringLiteral("#login-submit"))
            && _chromium->click(QStringLiteral("#grant"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(initSuite());
        QUAYSTONE_START_BROWSER(_chromium);
    }
    void cleanupTestCase() { _chromium.reset(); }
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
        QCOMPARE(_browser.opened.size(), 1);

        QVERIFY2(logInAndGrant(_browser.opened.first()), qPrintable(_chromium->errorString()));
        QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 20000);

        if (tokenError) {
            QCOMPARE(result.first().at(0).value<OAuth::Result>(), OAuth::Error);
            QTRY_VERIFY(_chromium->bodyText().contains(QStringLiteral("Login Error")));
            QVERIFY(_chromium->bodyText().contains(QStringLiteral("Error returned from the server: access_denied")));
            return;
        }
        QCOMPARE(result.first().at(0).value<OAuth::Result>(), OAuth::LoggedIn);
        QCOMPARE(result.first().at(1).toString(), alice);
        if (messageUrl.isEmpty()) {
            QTRY_VERIFY(_chromium->bodyText().contains(QStringLiteral("Login Successful")));
            QVERIFY(_chromium->currentUrl().startsWith(QStringLiteral("http://localhost:%1/?code=").arg(port())));
        } else {
            QTRY_COMPARE(_chromium->currentUrl(), messageUrl);
            QCOMPARE(_server->requests("GET", QStringLiteral("^") + messagePath + QStringLiteral("$")).size(), 1);
        }
        QCOMPARE(_server->requests("POST", tokenPath).size(), 1);
    }

    void revokedTokensLogInAgainAndReconnect()
    {
        // A server that logs in with OAuth: one before login flow v2, asking for bearer tokens.
        _server->mergeStatus(QJsonObject { { QStringLiteral("version"), QStringLiteral("11.0.0.0") }, { QStringLiteral("versionstring"), QStringLiteral("11.0.0") } });
        _server->setChallenge("Bearer realm=\"Quaystone\"");
        const auto tokens = _server->authenticator().issueTokens(alice);
        auto credentials = new HttpCredentialsGui(alice, tokens.accessToken, tokens.refreshToken, QByteArray(), QByteArray());
        _account->setId(QUuid::createUuid().toString(QUuid::WithoutBraces));
        _account->setCredentials(credentials);
        credentials->persist(); // as a saved account
        const AccountStatePtr state(new AccountState(_account));
        QVERIFY(connectAndSettle(state));

        // Refused tokens sign the account out and, once the wipe check has looked, the refresh
        // token is forgotten; the user signs in again.
        const QString key = AbstractCredentials::keychainKey(_account->url().toString(), alice, _account->id());
        QVERIFY(CredsTest::waitForEntry(key, QKeychain::NoError, tokens.refreshToken.toUtf8()));
        _server->authenticator().revokeTokens(alice);
        state->freshConnectionAttempt();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::SignedOut, 20000);
        QVERIFY(CredsTest::waitForEntry(key, QKeychain::EntryNotFound));
        QTRY_VERIFY_WITH_TIMEOUT(!state->isConnectionCheckRunning(), 20000);
        QVERIFY(_browser.opened.isEmpty());
        state->signIn(); // as the tray's "Log in"
        QTRY_COMPARE_WITH_TIMEOUT(_browser.opened.size(), 1, 20000);
        QCOMPARE(state->state(), AccountState::AskingCredentials);
        QCOMPARE(QUrlQuery(_browser.opened.first()).queryItemValue(QStringLiteral("user")), alice);
        QVERIFY2(logInAndGrant(_browser.opened.first()), qPrintable(_chromium->errorString()));
        QTRY_VERIFY(_chromium->bodyText().contains(QStringLiteral("Login Successful")));

        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 20000);
        QVERIFY(credentials->password() != tokens.accessToken);
        QVERIFY(_server->authenticator().accessTokens().contains(credentials->password()));
        // The new refresh token is what the keychain keeps.
        QVERIFY(CredsTest::waitForEntry(key, QKeychain::NoError, credentials->refreshToken().toUtf8()));
    }
};

QTEST_MAIN(TestOAuthBrowser)
#include "testoauthbrowser.moc"
