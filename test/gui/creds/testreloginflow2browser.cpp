// Logging in again end to end: the server revokes the app password, the
// account signs out, and when the user logs in it opens the re-login dialog
// with the flow-v2 panel; headless chromium opens the link the client handed
// to the browser, logs in and grants, and the account reconnects with the new
// app password from the real keychain.

#include "creds/flow2authwidget.h"
#include "fixtures/flow2fixture.h"
#include "fixtures/logindialog.h"
#include "fixtures/webdriverfixture.h"

using namespace FHC;
using namespace AccountTest;

namespace {
const QString alice = QStringLiteral("alice");
}

class TestReloginFlow2Browser : public QObject, public Flow2Test::Fixture
{
    Q_OBJECT

    std::unique_ptr<WebDriverFixture> _browser;

private slots:
    void initTestCase()
    {
        const QString reason = WebDriverFixture::unavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        QVERIFY(initFlowSuite());
        _browser = std::make_unique<WebDriverFixture>();
        QVERIFY2(_browser->start(), qPrintable(_browser->errorString()));
    }
    void cleanupTestCase()
    {
        _browser.reset();
        resetAccounts();
    }

    void revokedAppPasswordIsReplacedThroughTheBrowser()
    {
        QVERIFY(initFlowServer());
        const AccountStatePtr state = restoreAlice();
        QVERIFY(state);
        QVERIFY(connectAndSettle(state));

        // Revoked: the account signs out and, once the wipe check has read it, forgets the password.
        const QString key = passwordKey(_server->url(), alice, state->account()->id());
        QVERIFY(_server->authenticator().revokeAppPassword(alice, _appPassword));
        state->freshConnectionAttempt();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::SignedOut, 20000);
        QVERIFY(waitForEntry(key, QKeychain::EntryNotFound));

        // The user logs in again: the account asks through the re-login dialog.
        state->signIn(); // as the tray's "Log in"
        QTRY_VERIFY_WITH_TIMEOUT(visibleLoginDialog(), 20000);
        WebFlowCredentialsDialog *dialog = visibleLoginDialog();
        QVERIFY(dialog->isUsingLoginFlowV2());
        QVERIFY(dialog->findChild<Flow2AuthWidget *>());
        QCOMPARE(state->state(), AccountState::AskingCredentials);

        // The user in the browser: the link the client opened, the login form, the grant.
        QTRY_COMPARE(_opened.urls.size(), 1);
        QVERIFY2(_browser->navigate(_opened.urls.first()), qPrintable(_browser->errorString()));
        QVERIFY(_browser->fill(QStringLiteral("#user"), alice));
        QVERIFY(_browser->fill(QStringLiteral("#password"), QStringLiteral("secret")));
        QVERIFY(_browser->click(QStringLiteral("#login-submit")));
        QVERIFY(_browser->click(QStringLiteral("#grant")));
        QVERIFY2(_browser->waitForElement(QStringLiteral("#connected")), qPrintable(_browser->errorString()));

        QTRY_VERIFY_WITH_TIMEOUT(state->state() == AccountState::Connected, 30000);
        QTRY_VERIFY(!visibleLoginDialog());
        const QStringList issued = _server->authenticator().appPasswords(alice);
        QCOMPARE(issued.size(), 1);
        QVERIFY(issued.first() != _appPassword);
        QVERIFY(waitForEntry(key, QKeychain::NoError, issued.first().toUtf8()));
        // The reconnect used it.
        const auto davs = _server->requests("PROPFIND");
        QVERIFY(!davs.isEmpty());
        QCOMPARE(davs.last().header("Authorization"), "Basic " + (alice + QLatin1Char(':') + issued.first()).toUtf8().toBase64());
    }
};

QTEST_MAIN(TestReloginFlow2Browser)
#include "testreloginflow2browser.moc"
