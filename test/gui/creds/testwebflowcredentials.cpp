// Web-flow credentials: the credentials factory, Basic authentication and
// the client certificate for the account's own origin only, one answered
// challenge per successful request, the app password in the real keychain,
// and logging in again through the re-login dialog as the same user only.

#include "creds/credentialsfactory.h"
#include "creds/flow2auth.h"
#include "creds/flow2authwidget.h"
#include "creds/webflowcredentials.h"
#include "creds/webflowcredentialsdialog.h"
#include "fixtures/accountfixture.h"
#include "fixtures/browserrecorder.h"
#include "fixtures/webviewfixture.h"
#include "network/abstractnetworkjob.h"
#include "server/certificateauthority.h"

#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkReply>

using namespace FHC;
using namespace AccountTest;

// Runs accounts with web-flow credentials against a test server and judges them from both ends:
// what the server recorded, and what the reply, the signals, the dialog and the keychain show on
// the client. Most cases build an account with accountWith(), send with get() and wait with
// finished() before they read the server's last request. The re-login cases call askFromUser(),
// pick the dialog up with waitForDialog() and then bring a login or close it. Spies must be in
// place before the call they watch. The declaration here lets a key type travel through a test
// data column.
Q_DECLARE_METATYPE(FHC::TestServer::CertificateAuthority::KeyType)

namespace {
const QString alice = QStringLiteral("alice");

// Sends through the account rather than a bare network manager, so the account's credentials take
// part in the request.
QNetworkReply *get(const AccountPtr &account, const QUrl &url, bool withoutCredentials = false)
{
    QNetworkRequest request;
    // Set only on demand; it keeps the login off a request even when the URL is the account's own.
    if (withoutCredentials)
        request.setAttribute(NoCredentialsAttribute, true);
    return account->sendRawRequest("GET", url, request);
}

// True says only that the reply ended, not that it succeeded, so callers look at error() where it
// matters. A reply that has already ended will not signal again, and waiting on the spy alone
// would then time out; hence isFinished() is asked first.
bool finished(QNetworkReply *reply)
{
    QSignalSpy spy(reply, &QNetworkReply::finished);
    return reply->isFinished() || spy.wait(10000);
}

/// The re-login dialog on screen, once it is there.
WebFlowCredentialsDialog *waitForDialog()
{
    // After 20 seconds without a dialog the result is null, so callers verify the pointer before
    // using it.
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // askFromUser() hands no dialog back, so it is looked for among all top-level windows.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto dialog = qobject_cast<WebFlowCredentialsDialog *>(widget);
            // A dialog that exists but is not shown is passed over and looked at again in the next
            // round.
            if (dialog && dialog->isVisible())
                return dialog;
        }
        // Keeps the event loop running between looks; a plain sleep would hold up the network
        // replies and events that bring the dialog up.
        QTest::qWait(10);
    }
    return nullptr;
}
}

// QObject has to be the first base for moc. The server and its setup come from the second one.
class TestWebFlowCredentials : public QObject, public Fixture
{
    Q_OBJECT

    BrowserTest::BrowserRecorder _browser;

    // URL and id are set before the credentials, so these find a complete account when they are
    // attached. The id is part of the keychain key: cases that store or ask for a password pass
    // their own, which keeps their entries apart. Tests go on using the raw credentials pointer
    // and never delete it, so they hold the returned account meanwhile.
    AccountPtr accountWith(WebFlowCredentials *credentials, const QString &id = QStringLiteral("7"))
    {
        AccountPtr account = AccountManager::instance()->createAccount();
        account->setUrl(_server->url());
        account->setId(id);
        account->setCredentials(credentials);
        return account;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(initSuite());
        // A static setting: this one call covers each login flow that the later cases start.
        Flow2Auth::setTickInterval(10);
    }
    // Runs before each case and each data row. Clearing the browser record lets a case count
    // opened pages from zero.
    void init()
    {
        QVERIFY(initServer());
        _browser.reset();
    }

    // An unknown type still yields credentials, the dummy ones, but leaves a warning. "HTTP" shows
    // that the lookup heeds letter case; an empty type falls back without a warning.
    void factory_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("authType");
        QTest::addColumn<bool>("warns");
        QTest::newRow("webflow") << "webflow" << "webflow" << false;
        QTest::newRow("http") << "http" << "http" << false;
        QTest::newRow("empty") << "" << "dummy" << false;
        QTest::newRow("dummy") << "dummy" << "dummy" << false;
        QTest::newRow("upper case is unknown") << "HTTP" << "dummy" << true;
    }

    void factory()
    {
        QFETCH(QString, type);
        QFETCH(QString, authType);
        QFETCH(bool, warns);
        // Must exist before create() is called, or the warning would be missed.
        LogRecorder log;
        std::unique_ptr<AbstractCredentials> credentials(CredentialsFactory::create(type));
        QCOMPARE(credentials->authType(), authType);
        // Compared with the expected flag, so the rows without a warning also prove that none was
        // logged.
        QCOMPARE(log.text().contains(QStringLiteral("Unknown credentials type: ") + type), warns);
    }

    void basicAuthenticationForTheOwnOriginOnly()
    {
        TestServer::Server elsewhere;
        QVERIFY(elsewhere.start());
        const AccountPtr account = accountWith(new WebFlowCredentials(alice, _appPassword));
        // The header value is built by hand: the UTF-8 bytes of "alice:" and the password,
        // base64-encoded after "Basic ".
        const QByteArray basic = "Basic " + (alice + QLatin1Char(':') + _appPassword).toUtf8().toBase64();

        QVERIFY(finished(get(account, _server->url())));
        QCOMPARE(_server->requests("GET").last().header("Authorization"), basic);

        QVERIFY(finished(get(account, elsewhere.url())));
        QVERIFY(elsewhere.requests("GET").last().header("Authorization").isEmpty());

        // Same origin and same credentials as the first request; the attribute alone makes the
        // header go.
        QVERIFY(finished(get(account, _server->url(), true)));
        QVERIFY(_server->requests("GET").last().header("Authorization").isEmpty());

        // A user name without a password must not produce a header with an empty password in it.
        const AccountPtr withoutPassword = accountWith(new WebFlowCredentials(alice, QString()));
        QVERIFY(finished(get(withoutPassword, _server->url())));
        QVERIFY(_server->requests("GET").last().header("Authorization").isEmpty());
    }

    void refusedPasswordEndsInAnError()
    {
        auto credentials = new WebFlowCredentials(alice, QStringLiteral("wrong"));
        const AccountPtr account = accountWith(credentials);
        const QUrl dav = _server->davUrl(alice);
        // The server's list grows over all rounds, so each round compares a count taken before
        // with one taken after.
        const auto davHits = [this] { return _server->requests("GET", QStringLiteral("^/remote\\.php/dav/")).size(); };

        // The refused password is offered to one challenge at most, then the
        // request fails instead of asking again and again; also after a
        // request that succeeded re-armed the answer.
        for (const bool afterSuccess : { false, false, true }) {
            // Only the third round does this. The success allows one more answer to a challenge,
            // and the wrong password must still not be offered without end.
            if (afterSuccess)
                QVERIFY(finished(get(account, _server->url())));
            const int before = davHits();
            QNetworkReply *reply = get(account, dav);
            QVERIFY(finished(reply));
            QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
            QVERIFY(!credentials->stillValid(reply));
            // Two hits are the request itself and one repeat that answers the challenge. With 2
            // hits before and 4 after, the difference of 2 passes; a third try would fail.
            QVERIFY2(davHits() - before <= 2, qPrintable(QString::number(davHits() - before)));
        }
    }

    void stillValid()
    {
        auto credentials = new WebFlowCredentials(alice, _appPassword);
        const AccountPtr account = accountWith(credentials);
        _server->addFault(TestServer::Fault::respond("GET", QStringLiteral("^/broken$"), 500));
        QNetworkReply *failed = get(account, _server->url().toString() + QStringLiteral("/broken"));
        QVERIFY(finished(failed));
        // Makes sure the 500 really arrived as an error; on a successful reply the next check
        // would prove little.
        QVERIFY(failed->error() != QNetworkReply::NoError);
        QVERIFY(credentials->stillValid(failed)); // failures other than a refused login keep them
    }

    // One account writes, a second one with the same URL, user and id reads the same entry, then
    // forgets it. A third with an id of its own finds nothing.
    void keychainRoundTrip()
    {
        LogRecorder log;
        const QString id = QStringLiteral("8");
        const QString key = passwordKey(_server->url(), alice, id);
        auto written = new WebFlowCredentials(alice, _appPassword);
        const AccountPtr writer = accountWith(written, id);
        QSignalSpy saveWanted(writer.data(), &Account::wantsAccountSaved);
        written->persist();
        // persist() does not wait for the keychain, so the entry is waited for.
        QVERIFY(waitForEntry(key, QKeychain::NoError, _appPassword.toUtf8()));
        QCOMPARE(writer->credentialSetting(QStringLiteral("user")).toString(), alice);
        // The same value under its stored name: "user" is kept with the type in front, as
        // "webflow_user".
        QCOMPARE(writer->credentialSettings().value(QStringLiteral("webflow_user")).toString(), alice);
        QCOMPARE(saveWanted.size(), 1);

        // A stored account: the user from its settings, the password from the keychain.
        auto fetchedCredentials = new WebFlowCredentials;
        AccountPtr reader = AccountManager::instance()->createAccount();
        reader->setUrl(_server->url());
        reader->setId(id);
        // Has to come before setCredentials(): the user is expected right after that call, before
        // anything is fetched.
        reader->setCredentialSettings({ { QStringLiteral("webflow_user"), alice } });
        reader->setCredentials(fetchedCredentials);
        QCOMPARE(fetchedCredentials->user(), alice);
        QSignalSpy fetched(fetchedCredentials, &AbstractCredentials::fetched);
        fetchedCredentials->fetchFromKeychain();
        QVERIFY(fetched.wait(10000));
        QVERIFY(fetchedCredentials->wasFetched());
        QVERIFY(fetchedCredentials->ready());
        QCOMPARE(fetchedCredentials->password(), _appPassword);

        // Forgotten: gone from memory and keychain, and only the certificate entries of a wipe go too.
        const QString clientKey = keyOf(reader, alice + QStringLiteral("_clientKeyPEM"));
        // These credentials have no certificate, so an entry "alice_clientKeyPEM" is planted to
        // see which of the two calls removes it.
        QVERIFY(writeTextEntry(clientKey, QStringLiteral("pem")));
        fetchedCredentials->forgetSensitiveData();
        QVERIFY(!fetchedCredentials->ready());
        QVERIFY(fetchedCredentials->password().isEmpty());
        QVERIFY(waitForEntry(key, QKeychain::EntryNotFound));
        QCOMPARE(readEntry(clientKey).error, QKeychain::NoError);

        // The only change between the two calls, so the wipe request is what makes the certificate
        // entry go.
        reader->setRemoteWipeRequested(true);
        fetchedCredentials->forgetSensitiveData();
        QVERIFY(waitForEntry(clientKey, QKeychain::EntryNotFound));

        // Nothing stored: fetched once, not ready.
        fetched.clear();
        auto empty = new WebFlowCredentials;
        AccountPtr unknown = AccountManager::instance()->createAccount();
        unknown->setUrl(_server->url());
        unknown->setId(QStringLiteral("9"));
        unknown->setCredentialSettings({ { QStringLiteral("webflow_user"), alice } });
        unknown->setCredentials(empty);
        QSignalSpy emptyFetched(empty, &AbstractCredentials::fetched);
        empty->fetchFromKeychain();
        QVERIFY(emptyFetched.wait(10000));
        QVERIFY(!empty->ready());
        // Leaves time for a second signal that should not come; the count would otherwise be read
        // too early.
        QTest::qWait(50);
        QCOMPARE(emptyFetched.size(), 1);
        // The recorder has run since the start, so this covers writing, fetching and forgetting.
        QVERIFY2(!log.text().contains(_appPassword), "the app password reached the log");
    }

    // Two rows try both values of each column, but not every pairing.
    void clientCertificateOverPrivateChain_data()
    {
        QTest::addColumn<bool>("sessionTickets");
        QTest::addColumn<TestServer::CertificateAuthority::KeyType>("keyType");
        QTest::newRow("session tickets, RSA key") << true << TestServer::CertificateAuthority::KeyType::Rsa;
        QTest::newRow("no session tickets, EC key") << false << TestServer::CertificateAuthority::KeyType::Ec;
    }

    void clientCertificateOverPrivateChain()
    {
        QFETCH(bool, sessionTickets);
        QFETCH(TestServer::CertificateAuthority::KeyType, keyType);
        const auto ca = TestServer::CertificateAuthority::create();
        QVERIFY(!ca.isNull());
        TestServer::Server::Options options;
        options.https = true;
        options.identity = ca.issueServer();
        // The handshake itself fails without a client certificate, so a good reply already means
        // that one was sent.
        options.clientCertificates = QSslSocket::VerifyPeer;
        options.trustedClientCertificates = { ca.root() };
        options.sessionTickets = sessionTickets;
        // init() has already set up a server with default options; this sets it up again with
        // HTTPS before the account takes its URL.
        QVERIFY(initServer(options));
        const auto identity = ca.issueClient(alice, keyType);

        // The CA certificates of the credentials are all the trust the
        // account needs: no approval, no TLS question.
        const AccountPtr account = accountWith(new WebFlowCredentials(alice, _appPassword, identity.certificate, identity.key, { ca.root() }));
        QNetworkReply *reply = get(account, _server->davUrl(alice));
        QVERIFY(finished(reply));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        const auto seen = _server->requests("GET").last();
        QCOMPARE(seen.clientCertificate, identity.certificate);
        // The certificate does not replace the login: the server still has to recognise the user.
        QCOMPARE(seen.user, alice);

        // Another origin that asks for a certificate gets none.
        TestServer::Server elsewhere;
        TestServer::Server::Options elsewhereOptions;
        elsewhereOptions.https = true;
        // Asks without insisting. With VerifyPeer the connection would break before a GET was
        // recorded, and there would be nothing to check.
        elsewhereOptions.clientCertificates = QSslSocket::QueryPeer;
        elsewhereOptions.push = false;
        QVERIFY(elsewhere.start(elsewhereOptions));
        // This server's certificate is not issued by the test's own authority, so it is approved
        // by hand to let the connection succeed.
        account->setApprovedCerts({ elsewhere.certificate().certificate });
        QNetworkReply *other = get(account, elsewhere.url().resolved(QUrl(QStringLiteral("/status.php"))));
        QVERIFY(finished(other));
        QCOMPARE(other->error(), QNetworkReply::NoError);
        QVERIFY(elsewhere.requests("GET").last().clientCertificate.isNull());
    }

    void reloginThroughFlow2()
    {
        auto credentials = new WebFlowCredentials(alice, QStringLiteral("revoked"));
        const AccountPtr account = accountWith(credentials, QStringLiteral("11"));
        account->setServerVersion(QStringLiteral("24.0.0"));
        QSignalSpy asked(credentials, &AbstractCredentials::asked);

        credentials->askFromUser();
        // A guarded pointer turns null when the dialog is destroyed, which is how its end is
        // noticed further down.
        QPointer<WebFlowCredentialsDialog> dialog = waitForDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isUsingLoginFlowV2());
        QTRY_VERIFY_WITH_TIMEOUT(!_browser.opened.isEmpty(), 20000);
        QVERIFY(dialog->findChild<QLabel *>()->text().contains(QStringLiteral("as user alice")));

        // Asked again meanwhile: the same dialog, not a second flow.
        credentials->askFromUser();
        // Gives a second flow time to open another page before the count is taken.
        QTest::qWait(100);
        QCOMPARE(_browser.opened.size(), 1);

        // The user logs in and grants in the browser; the next poll brings the new app password.
        QVERIFY(_server->grantLoginFlow(_server->lastLoginFlowToken(), alice));
        QVERIFY(asked.wait(20000));
        QTRY_VERIFY(!dialog);
        QCOMPARE(asked.size(), 1);
        QVERIFY(credentials->ready());
        QVERIFY(credentials->password() != QStringLiteral("revoked"));
        // The test never calls persist() here: taking the login stores the new password too.
        QVERIFY(waitForEntry(passwordKey(_server->url(), alice, account->id()), QKeychain::NoError, credentials->password().toUtf8()));
        // Proves that the new password works, not merely that it differs from the old one.
        QVERIFY(finished(get(account, _server->davUrl(alice))));
        QCOMPARE(_server->requests("GET").last().user, alice);
    }

    void webViewServerGetsTheWebViewDialog()
    {
        auto credentials = new WebFlowCredentials(alice, QStringLiteral("revoked"));
        const AccountPtr account = accountWith(credentials, QStringLiteral("12"));
        account->setServerVersion(QStringLiteral("24.0.0"));
        // The server version is the same as in the previous case; this capability is what turns
        // the choice to the web view.
        _server->mergeCapabilities(QJsonObject { { QStringLiteral("widereach"), QJsonObject { { QStringLiteral("desktoplogin"), 1 } } } });
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        credentials->askFromUser();
        QPointer<WebFlowCredentialsDialog> dialog = waitForDialog();
        QVERIFY(dialog);
        QVERIFY(!dialog->isUsingLoginFlowV2());
        QVERIFY(_browser.opened.isEmpty());

        // Closed by the user: one answer, nothing changed.
        dialog->close();
        // Checked without waiting, so the answer has to come during close() itself.
        QCOMPARE(asked.size(), 1);
        QCOMPARE(credentials->password(), QStringLiteral("revoked"));
        QVERIFY(credentials->ready());
        QTRY_VERIFY(!dialog);
    }

    // "ALICE" counts as the same user, while "alice2" guards against a comparison that looks only
    // at the beginning of the name.
    void reloginUserMatch_data()
    {
        QTest::addColumn<QString>("loginUser");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("same user") << "alice" << true;
        QTest::newRow("other letter case") << "ALICE" << true;
        QTest::newRow("other user") << "bob" << false;
        QTest::newRow("user with a prefix") << "alice2" << false;
    }

    void reloginUserMatch()
    {
        QFETCH(QString, loginUser);
        QFETCH(bool, accepted);
        // Ten minutes between polls keep the real flow quiet, so the only login is the one the
        // test emits.
        ConfigFile().setRemotePollInterval(std::chrono::minutes(10));
        auto credentials = new WebFlowCredentials(alice, QStringLiteral("revoked"));
        const AccountPtr account = accountWith(credentials, QStringLiteral("13"));
        account->setServerVersion(QStringLiteral("24.0.0"));
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        credentials->askFromUser();
        QPointer<WebFlowCredentialsDialog> dialog = waitForDialog();
        QVERIFY(dialog);

        // Stands in for a finished login. The handler runs within the emit, so the accepted case
        // can check the result on the next line.
        emit dialog->urlCatched(loginUser, QStringLiteral("new-app-password"), QString());
        if (accepted) {
            QCOMPARE(asked.size(), 1);
            QCOMPARE(credentials->user(), loginUser); // its letter case taken over
            QCOMPARE(credentials->password(), QStringLiteral("new-app-password"));
            QTRY_VERIFY(!dialog);
            QCOMPARE(asked.size(), 1); // closing it is no cancel
            return;
        }
        // Another user's login is no answer: the dialog stays and says whom it wants.
        QTest::qWait(150);
        QVERIFY(asked.isEmpty());
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(credentials->user(), alice);
        QCOMPARE(credentials->password(), QStringLiteral("revoked"));
        auto banner = dialog->findChild<Flow2AuthWidget *>()->findChild<QLabel *>(QStringLiteral("errorLabel"));
        QCOMPARE(banner->text(), QStringLiteral("Please login with the user: alice"));
        QVERIFY(banner->isVisible());
        dialog->close();
        // Counted over the dialog's whole life: the refused login added nothing, and closing gives
        // the single answer.
        QCOMPARE(asked.size(), 1);
    }
};

// The web-view server's case opens the login web view.
WEBVIEW_TEST_MAIN(TestWebFlowCredentials)
#include "testwebflowcredentials.moc"
