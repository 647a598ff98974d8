// Password re-entry of the client program: the probe picks the password
// dialog or the OAuth login, the password dialog when no browser opens, one
// asked() for every outcome, and the app-password link by server version.

#include "fixtures/accountfixture.h"
#include "fixtures/scriptedprompter.h"
#include "app/urlopener.h"
#include "creds/httpcredentialsgui.h"

using namespace FHC;
using namespace AccountTest;
using PromptTest::ScopedPrompter;

namespace {
const QString alice = QStringLiteral("alice");
}

// Each test sets the challenge that the server gives to the probe: Basic leads to the password
// dialog, Bearer to the OAuth login, and an empty one to neither. Dialogs are answered by a
// scripted prompter, and the addresses meant for the browser are collected in _opened.
class TestHttpCredentialsGui : public QObject, public Fixture
{
    Q_OBJECT

    QList<QUrl> _opened;
    // Returned by the opener installed in initTestCase(); false plays a browser that cannot be
    // started. init() sets it back to true, so a test may change it freely.
    bool _browserOpens = true;

    /// Alice's account on the test server, probed as a server of `version` answering `challenge`.
    AccountPtr accountWith(HttpCredentialsGui *credentials, const QString &version, const QByteArray &challenge)
    {
        // The challenge has to be in place before askFromUser() sends its probe, so the tests call
        // this helper first.
        _server->setChallenge(challenge);
        AccountPtr account = AccountManager::instance()->createAccount();
        account->setUrl(_server->url());
        // The account id is part of the keychain key, as passwordDialog() shows, so a new id for
        // each account keeps the entries of different rows apart.
        account->setId(QUuid::createUuid().toString(QUuid::WithoutBraces));
        account->setServerVersion(version);
        account->setCredentials(credentials);
        return account;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(initSuite());
        UrlOpener::setOpener([this](const QUrl &url) {
            _opened.append(url);
            return _browserOpens;
        });
    }
    // The opener is shared by the whole program and captures this, so it is taken out before the
    // test object is destroyed.
    void cleanupTestCase() { UrlOpener::setOpener(nullptr); }
    void init()
    {
        QVERIFY(initServer());
        _opened.clear();
        _browserOpens = true;
    }

    void appPasswordLink_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("link");
        const QString base = QStringLiteral("https://cloud.example");
        // The address depends on the major version: 13 and 24 use the user settings page, 12 the
        // personal page with a fragment, and 11 the user page with that same fragment. For 10 and
        // for an unknown version there is no link.
        QTest::newRow("13") << base << "13.0.0" << base + "/index.php/settings/user/security";
        // The slash at the end of the account's URL must not be doubled in the link.
        QTest::newRow("24, trailing slash") << base + "/" << "24.0.1" << base + "/index.php/settings/user/security";
        QTest::newRow("12.5") << base << "12.5.0" << base + "/index.php/settings/personal#security";
        QTest::newRow("11") << base << "11.0.0" << base + "/index.php/settings/user/security#security";
        QTest::newRow("10: none") << base << "10.0.0" << QString();
        QTest::newRow("unknown version: none") << base << "" << QString();
        // Two encodings work together here: the quote becomes %22 in the URL and the ampersand
        // becomes &amp; in the HTML. A raw quote would end the href attribute early.
        QTest::newRow("markup in the address is escaped") << base + "/a&b\"c/" << "13.0.0"
                                                          << base + "/a&amp;b%22c/index.php/settings/user/security";
    }

    void appPasswordLink()
    {
        QFETCH(QString, url);
        QFETCH(QString, version);
        QFETCH(QString, link);
        AccountPtr account = Account::create();
        account->setUrl(QUrl(url));
        account->setServerVersion(version);
        const QString text = HttpCredentialsGui::requestAppPasswordText(account.data());
        // Without a link the whole text is empty, so the dialog shows no sentence with a dead link
        // in it.
        if (link.isEmpty()) {
            QVERIFY(text.isEmpty());
            return;
        }
        QCOMPARE(text, QStringLiteral("<a href=\"%1\">Click here</a> to request an app password from the web interface.").arg(link));
    }

    void passwordDialog_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("entered");
        // An accepted empty password is not the same as a cancelled dialog, though both rows enter
        // an empty text: the first replaces "old" with nothing, the second keeps "old".
        QTest::newRow("accepted") << true << "new secret";
        QTest::newRow("accepted empty") << true << "";
        QTest::newRow("cancelled") << false << "";
    }

    void passwordDialog()
    {
        QFETCH(bool, accept);
        QFETCH(QString, entered);
        ScopedPrompter prompter;
        prompter->answers = { { accept, entered } };
        auto credentials = new HttpCredentialsGui(alice, QStringLiteral("old"), QByteArray(), QByteArray());
        // Version 11 gives the link ending in "#security" that the label is checked for below.
        const AccountPtr account = accountWith(credentials, QStringLiteral("11.0.0"), "Basic realm=x");
        QSignalSpy asked(credentials, &AbstractCredentials::asked);

        credentials->askFromUser();
        QVERIFY(asked.wait(20000));
        // wait() returns at the first asked(). The extra 50 ms let a second one arrive, which the
        // count would then catch.
        QTest::qWait(50);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(prompter->asked.size(), 1);
        const auto request = prompter->asked.first();
        QCOMPARE(request.title, QStringLiteral("Enter Password"));
        QVERIFY(request.password);
        QVERIFY(request.label.startsWith(QStringLiteral("Please enter ")));
        QVERIFY(request.label.contains(QStringLiteral("User: alice<br>Account: ") + account->displayName() + QStringLiteral("<br>")));
        QVERIFY(request.label.contains(QStringLiteral("/index.php/settings/user/security#security\">Click here</a>")));
        QCOMPARE(credentials->password(), accept ? entered : QStringLiteral("old"));
        if (accept) {
            QVERIFY(credentials->ready());
            QVERIFY(!credentials->isUsingOAuth());
            // The password reaches the keychain asynchronously, so the test waits for the entry.
            // An empty password is stored too, as an entry with empty data.
            QVERIFY(waitForEntry(passwordKey(_server->url(), alice, account->id()), QKeychain::NoError, entered.toUtf8()));
        }
        QVERIFY(_opened.isEmpty());
    }

    void oauthFallsBackToThePasswordDialogWithoutBrowser()
    {
        ScopedPrompter prompter;
        // This answer is for the dialog that has to follow once the browser fails to open.
        prompter->answers = { { true, QStringLiteral("typed") } };
        _browserOpens = false;
        auto credentials = new HttpCredentialsGui(alice, QStringLiteral("old-token"), QStringLiteral("refresh"), QByteArray(), QByteArray());
        const AccountPtr account = accountWith(credentials, QStringLiteral("11.0.0"), "Bearer realm=x");
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        QSignalSpy linkChanged(credentials, &HttpCredentialsGui::authorisationLinkChanged);

        credentials->askFromUser();
        QVERIFY(asked.wait(20000));
        QTest::qWait(50);
        QCOMPARE(asked.size(), 1);
        // The browser was asked to open the authorize page, and could not.
        QCOMPARE(_opened.size(), 1);
        QVERIFY(_opened.first().path().endsWith(QStringLiteral("/authorize")));
        QCOMPARE(prompter->asked.size(), 1);
        QCOMPARE(credentials->password(), QStringLiteral("typed"));
        // The credentials were created with a refresh token, so a typed password has to switch
        // them from OAuth to password login.
        QVERIFY(!credentials->isUsingOAuth());
        // Started, then the dropped login's end.
        QTRY_COMPARE(linkChanged.size(), 2);
        // The dropped login must leave no link behind, as nobody would answer a redirect from it
        // any more.
        QVERIFY(!credentials->authorisationLink().isValid());
    }

    void oauthLoginRuns()
    {
        // No answers are scripted, because no dialog may appear while the browser opens normally.
        ScopedPrompter prompter;
        auto credentials = new HttpCredentialsGui(alice, QStringLiteral("old-token"), QStringLiteral("refresh"), QByteArray(), QByteArray());
        const AccountPtr account = accountWith(credentials, QStringLiteral("11.0.0"), "Bearer realm=x");
        QSignalSpy linkChanged(credentials, &HttpCredentialsGui::authorisationLinkChanged);

        // Asked twice: the second login replaces the first.
        credentials->askFromUser();
        QTRY_COMPARE_WITH_TIMEOUT(_opened.size(), 1, 20000);
        // Kept for comparison: the second login must offer a link of its own, not the one of the
        // login it replaces.
        const QUrl first = credentials->authorisationLink();
        QVERIFY(first.isValid());
        credentials->askFromUser();
        QTRY_COMPARE_WITH_TIMEOUT(_opened.size(), 2, 20000);
        QTRY_COMPARE(linkChanged.size(), 3); // two starts, the first one's end
        QVERIFY(credentials->authorisationLink().isValid());
        QVERIFY(credentials->authorisationLink() != first);
        QVERIFY(prompter->asked.isEmpty());
    }

    void unsupportedLoginTypeAnswersAtOnce()
    {
        ScopedPrompter prompter;
        // The recorder has to exist before askFromUser(), or it would miss the warning about the
        // login type.
        LogRecorder log;
        auto credentials = new HttpCredentialsGui(alice, QStringLiteral("old"), QByteArray(), QByteArray());
        // The empty challenge names no login type to choose. asked() must come all the same, or a
        // caller waiting for it would hang, and the old password stays as it was.
        const AccountPtr account = accountWith(credentials, QStringLiteral("24.0.0"), QByteArray());
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        credentials->askFromUser();
        QVERIFY(asked.wait(20000));
        QVERIFY(log.text().contains(QStringLiteral("Bad http auth type:")));
        QVERIFY(prompter->asked.isEmpty());
        QCOMPARE(credentials->password(), QStringLiteral("old"));
    }
};

QTEST_MAIN(TestHttpCredentialsGui)
#include "testhttpcredentialsgui.moc"
