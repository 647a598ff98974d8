// HTTP credentials against the loopback server and the real keychain:
// what goes on requests and to whom, the OAuth2 renewal, the keychain
// entries, and that no secret reaches the log.

#include "fixtures/credsfixture.h"

#include "network/abstractnetworkjob.h"
#include "network/cookiejar.h"
#include "network/jobs/jsonapijob.h"
#include "server/pushserver.h"
#include "network/jobs/simplenetworkjob.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QProcess>
#include <QTemporaryDir>

using namespace FHC;
using namespace CredsTest;
using TestServer::Authenticator;

namespace {

const QString alice = QStringLiteral("alice");
// Not Latin-1: the password must travel as UTF-8.
const QString alicePassword = QStringLiteral("p\u00e4ss \u20ac:w\u00f6rd");
// Also passed as the pattern for faults and for looking up logged requests. The unescaped dot
// matches itself among others, which is enough here.
const QString tokenPath = QStringLiteral("/index.php/apps/oauth2/api/v1/token");

/// A reply whose error a test chooses.
class FakeReply : public QNetworkReply
{
public:
    FakeReply(QNetworkReply::NetworkError error)
    {
        // setError() stores the code without emitting a signal, and nothing marks the reply as
        // finished. Code under test can read error() but must not wait for this reply.
        setError(error, QString());
        open(QIODevice::ReadOnly);
    }
    // Pure virtual in QNetworkReply; there is no transfer to stop.
    void abort() override { }

protected:
    // -1 tells QIODevice that there is nothing to read, so the body is empty.
    qint64 readData(char *, qint64) override { return -1; }
};

// Written by a job's callback, so it has to live at least as long as the job.
struct JobOutcome
{
    // Stays -1 when no JSON answer arrives, which makes "no answer" differ from every status the
    // tests expect.
    int statusCode = -1;
};

/// Starts a request for the user document; the outcome is filled in when it ends.
JsonApiJob *startUserRequest(const AccountPtr &account, JobOutcome *outcome)
{
    // Nobody here deletes the job; it goes away by itself after its answer. The returned pointer
    // serves for waiting on that.
    auto job = new JsonApiJob(account, QStringLiteral("/ocs/v1.php/cloud/user"));
    // The lambda keeps a bare pointer to the outcome and has no context object, so the connection
    // ends only with the job. A caller that returns earlier would leave it writing to a dead
    // variable.
    QObject::connect(job, &JsonApiJob::jsonReceived, [outcome](const QJsonDocument &, int statusCode) {
        outcome->statusCode = statusCode;
    });
    job->start();
    return job;
}

// Returns the status from the OCS envelope, not the HTTP one: 100 is success for the v1 endpoint.
// The result is -1 if the job ended without JSON.
int fetchUserDocument(const AccountPtr &account)
{
    // A local is enough because the function does not go on until the job that writes to it is
    // destroyed.
    JobOutcome outcome;
    waitForDestroyed(startUserRequest(account, &outcome)); // after its answer, and any resend
    return outcome.statusCode;
}

// Sends a GET past the job classes and hands the reply to the caller, who owns it. After ten
// seconds it is returned even if unfinished, so a caller that needs the answer has to check
// isFinished().
QNetworkReply *runRaw(const AccountPtr &account, const QUrl &url, QNetworkRequest req = QNetworkRequest())
{
    QNetworkReply *reply = account->sendRawRequest("GET", url, req);
    // The spy exists only after the request was sent. A reply that finished before that has
    // already emitted its signal, hence the isFinished() test before waiting.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(10000);
    return reply;
}

} // namespace

// Each test, and each row of a table, gets a new server from init() and loses it in cleanup().
// Request counts therefore start at zero, and tokens issued in one run mean nothing in the next.
class TestHttpCredentialsSuite : public QObject, private ServerFixture
{
    Q_OBJECT

    AccountPtr accountWith(HttpCredentials *credentials, const QUrl &url = QUrl())
    {
        // Without a URL the account belongs to the server of the fixture; the client certificate
        // test passes its own.
        auto account = makeAccount(url.isEmpty() ? _server->url() : url);
        QVariantMap settings;
        // Credentials built without a user take it from this setting, so it is put in place before
        // they are attached to the account.
        settings.insert(QStringLiteral("http_user"), alice);
        account->setCredentialSettings(settings);
        // The account keeps working with this very object. The tests hold on to the raw pointer to
        // look inside and do not delete it.
        account->setCredentials(credentials);
        account->setDavUser(alice); // known: the account asks nothing of its own
        return account;
    }

    /// OAuth2 credentials holding a fresh pair of tokens from the server.
    TestHttpCredentials *oauthCredentials(Authenticator::TokenPair *tokensOut = nullptr,
        const QString &refreshToken = QString())
    {
        // The tokens are issued by the running server, so it accepts them later. A caller may name
        // the refresh token itself, as the encoding test does.
        const auto tokens = _server->authenticator().issueTokens(alice, refreshToken);
        // The access token takes the place of the password, which is why the tests read it back
        // through password().
        auto credentials = new TestHttpCredentials(alice, tokens.accessToken);
        credentials->setRefreshToken(tokens.refreshToken);
        if (tokensOut)
            *tokensOut = tokens;
        return credentials;
    }

    // Counts what reached the server, not what the client meant to send, so a resend by the
    // network stack is included.
    int tokenRequests() const { return _server->requests("POST", tokenPath).size(); }

private slots:
    // Runs once before everything else. If it fails, Qt Test runs none of the tests, so they do
    // not start without their own configuration directory.
    void initTestCase() { QVERIFY(useOwnConfigDir()); }

    void init()
    {
        QVERIFY(startServer(alice, alicePassword));
        // The server is told the client id and secret that the client itself uses, otherwise it
        // could not recognize the token requests.
        _server->setOAuthClient(Theme::instance()->oauthClientId(), Theme::instance()->oauthClientSecret());
    }

    // Runs after a failed test as well, although QVERIFY and QCOMPARE leave the test function
    // early.
    void cleanup() { _server.reset(); }

    void passwordFromKeychainAuthenticates()
    {
        // No user and no password: both have to come from the account and its keychain entry.
        auto credentials = new TestHttpCredentials;
        auto account = accountWith(credentials);
        QCOMPARE(credentials->user(), alice); // from the account's settings
        // The key is made from the account, so the entry can be written only once the account
        // exists.
        QVERIFY(writeTextEntry(keyOf(account, alice), alicePassword));

        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(waitFor(fetched));
        QCOMPARE(fetched.count(), 1);
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->password(), alicePassword);

        QCOMPARE(fetchUserDocument(account), 100);
        const auto seen = _server->requests("GET", QStringLiteral("cloud/user"));
        // A single request means that Authorization went out with the first attempt and was not
        // added after a 401.
        QCOMPARE(seen.size(), 1);
        // User, colon and password are joined first, then encoded as UTF-8 and Base64. The
        // password contains a colon itself, which works because the first colon ends the user
        // name.
        QCOMPARE(seen.first().header("Authorization"), "Basic " + (alice + QLatin1Char(':') + alicePassword).toUtf8().toBase64());
    }

    void fetchOfReadyCredentialsReadsNothing()
    {
        // Credentials that are given a password are ready from the start. No entry is written in
        // this test, so success cannot come from the keychain.
        auto credentials = new TestHttpCredentials(alice, alicePassword);
        auto account = accountWith(credentials);
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QCOMPARE(fetched.count(), 1); // before returning
        QVERIFY(credentials->wasFetched());
    }

    void fetchWithoutEntries()
    {
        auto credentials = new TestHttpCredentials;
        auto account = accountWith(credentials);
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        // A missing entry is a normal result and not an error: fetched still comes, or the caller
        // would wait forever, and the error string stays empty.
        credentials->fetchFromKeychain();
        QVERIFY(waitFor(fetched));
        QVERIFY(!credentials->ready());
        QVERIFY(credentials->password().isNull());
        QVERIFY(credentials->keychainErrorString().isEmpty());
        QVERIFY(credentials->_keychainMigration); // both key forms were tried
    }

    void legacyEntriesMove()
    {
        // Gives a self-signed certificate with its private key, so the test needs no files from
        // outside.
        const auto identity = TestServer::SelfSignedCertificate::generate(QStringLiteral("client"));
        auto credentials = new TestHttpCredentials;
        auto account = accountWith(credentials);
        // The third argument of keyOf() picks the old form of the key. Password, certificate and
        // private key are three separate entries and have to move together.
        QVERIFY(writeTextEntry(keyOf(account, alice, true), alicePassword));
        QVERIFY(writeEntry(keyOf(account, alice + QStringLiteral("_clientCertificatePEM"), true), identity.certificate.toPem()));
        QVERIFY(writeEntry(keyOf(account, alice + QStringLiteral("_clientKeyPEM"), true), identity.key.toPem()));

        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(waitFor(fetched));
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->password(), alicePassword);
        QCOMPARE(credentials->clientCertificate(), identity.certificate);
        QVERIFY(!credentials->clientKey().isNull()); // an EC key: loads after RSA and DSA fail

        // The entries are waited for instead of read once, because the new ones may be written
        // after fetched was emitted.
        QVERIFY(waitForEntry(keyOf(account, alice), QKeychain::NoError, alicePassword.toUtf8()));
        QVERIFY(waitForEntry(keyOf(account, alice + QStringLiteral("_clientCertificatePEM")), QKeychain::NoError, identity.certificate.toPem()));
        // Here the entry only has to exist; its content is not compared with the original PEM.
        QVERIFY(waitForEntry(keyOf(account, alice + QStringLiteral("_clientKeyPEM")), QKeychain::NoError));
        // Copying is not enough: each old entry has to disappear. The user part goes into the
        // message to show which one was left.
        for (const QString &userPart : { alice, alice + QStringLiteral("_clientCertificatePEM"), alice + QStringLiteral("_clientKeyPEM") })
            QVERIFY2(waitForEntry(keyOf(account, userPart, true), QKeychain::EntryNotFound), qPrintable(userPart));
    }

    void credentialsStayWithTheAccountOrigin_data()
    {
        // The first two columns choose the request, the last two say what may be on it when it
        // arrives.
        QTest::addColumn<bool>("otherServer");
        QTest::addColumn<bool>("optOut");
        QTest::addColumn<bool>("expectAuthorization");
        QTest::addColumn<bool>("expectCookie");

        QTest::newRow("account origin") << false << false << true << true;
        // Opting out removes the Authorization header alone. The session cookie still goes to the
        // account's own server.
        QTest::newRow("request opted out") << false << true << false << true;
        // Plain cookie matching looks at the host and not at the port, so a jar left to itself
        // would offer the cookie to this server too. The account has to treat another port as
        // another origin.
        QTest::newRow("same host, other port") << true << false << false << false;
    }

    void credentialsStayWithTheAccountOrigin()
    {
        QFETCH(bool, otherServer);
        QFETCH(bool, optOut);
        QFETCH(bool, expectAuthorization);
        QFETCH(bool, expectCookie);

        TestServer::Server other;
        QVERIFY(other.start());
        auto account = accountWith(new TestHttpCredentials(alice, alicePassword));
        // Without this login there would be no cookie, and the rows that expect none would pass
        // for the wrong reason. The next line makes sure that the jar is not empty.
        QCOMPARE(fetchUserDocument(account), 100); // the server opens a session: a cookie in the jar
        QVERIFY(!account->networkAccessManager()->cookieJar()->cookiesForUrl(_server->url()).isEmpty());

        TestServer::Server &target = otherServer ? other : *_server;
        // Drops the login above from the log, so that only the request under test is looked at.
        target.log().clear();
        QNetworkRequest req;
        if (optOut)
            req.setAttribute(NoCredentialsAttribute, true);
        std::unique_ptr<QNetworkReply> reply(runRaw(account, target.url().resolved(QUrl(QStringLiteral("/status.php"))), req));
        // runRaw() also returns after a timeout, and an unfinished reply would make the checks
        // below meaningless.
        QVERIFY(reply->isFinished());

        const auto seen = target.requests("GET", QStringLiteral("^/status\\.php$"));
        QCOMPARE(seen.size(), 1);
        // The leading "!" turns "header is present" into a bool that can be compared with the
        // column.
        QCOMPARE(!seen.first().header("Authorization").isEmpty(), expectAuthorization);
        // The cookie is looked for by name because the header may carry others besides it.
        QCOMPARE(seen.first().header("Cookie").contains("qs_session"), expectCookie);
    }

    void urlCredentialsWithoutPassword()
    {
        // A user without a password gives nothing to authenticate with, which leaves room for the
        // login in the URL.
        auto account = accountWith(new TestHttpCredentials(alice, QString()));
        QUrl url = _server->url().resolved(QUrl(QStringLiteral("/status.php")));
        url.setUserName(QStringLiteral("bob"));
        url.setPassword(QStringLiteral("secret"));
        std::unique_ptr<QNetworkReply> reply(runRaw(account, url));
        const auto seen = _server->requests("GET", QStringLiteral("^/status\\.php$"));
        QCOMPARE(seen.size(), 1);
        // The user and password come from the URL as a pair: bob does not get mixed with the
        // account's user alice.
        QCOMPARE(seen.first().header("Authorization"), "Basic " + QByteArray("bob:secret").toBase64());
    }

    void clientCertificateFromKeychain()
    {
        const auto identity = TestServer::SelfSignedCertificate::generate(QStringLiteral("client"));
        TestServer::Server secure;
        TestServer::Server::Options options;
        options.https = true;
        // With VerifyPeer the server breaks off the handshake if the client shows no certificate,
        // so every successful request below proves that one was sent.
        options.clientCertificates = QSslSocket::VerifyPeer;
        // The certificate is self-signed, so no authority vouches for it and the server has to be
        // given it directly.
        options.trustedClientCertificates = { identity.certificate };
        QVERIFY(secure.start(options));
        secure.addUser(alice, alicePassword);

        auto credentials = new TestHttpCredentials;
        auto account = accountWith(credentials, secure.url());
        // The same holds the other way round: the server's certificate is self-signed, and without
        // this approval the client would refuse the connection.
        account->setApprovedCerts({ secure.certificate().certificate });
        QVERIFY(writeTextEntry(keyOf(account, alice), alicePassword));
        QVERIFY(writeEntry(keyOf(account, alice + QStringLiteral("_clientCertificatePEM")), identity.certificate.toPem()));
        QVERIFY(writeEntry(keyOf(account, alice + QStringLiteral("_clientKeyPEM")), identity.key.toPem()));

        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        // The certificate has to be loaded before the first request, because it is needed while
        // the connection is set up and cannot be added to a running one.
        credentials->fetchFromKeychain();
        QVERIFY(waitFor(fetched));
        QVERIFY(credentials->ready());
        QCOMPARE(fetchUserDocument(account), 100);

        // Also without Authorization: the handshake still needs the certificate.
        QNetworkRequest anonymous;
        // The attribute concerns HTTP credentials. If it suppressed the client certificate as
        // well, the request would fail before any HTTP was exchanged.
        anonymous.setAttribute(NoCredentialsAttribute, true);
        std::unique_ptr<QNetworkReply> reply(runRaw(account, secure.url().resolved(QUrl(QStringLiteral("/status.php"))), anonymous));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
    }

    void bundleMovesFromSettingsToKeychain()
    {
        const auto identity = TestServer::SelfSignedCertificate::generate(QStringLiteral("client"));
        QTemporaryDir dir;
        QFile certFile(dir.filePath(QStringLiteral("c.pem")));
        QFile keyFile(dir.filePath(QStringLiteral("k.pem")));
        QVERIFY(certFile.open(QIODevice::WriteOnly) && certFile.write(identity.certificate.toPem()) > 0);
        QVERIFY(keyFile.open(QIODevice::WriteOnly) && keyFile.write(identity.key.toPem()) > 0);
        // Closing writes out what is still buffered. The openssl process opens the files by name
        // and would otherwise find them empty or cut short.
        certFile.close();
        keyFile.close();
        const QByteArray passphrase = "bundle passphrase";
        QProcess openssl;
        // No output file is named, so openssl writes the bundle to standard output, where it is
        // read from below.
        openssl.start(QStringLiteral("openssl"), { QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-in"), certFile.fileName(),
                                                     QStringLiteral("-inkey"), keyFile.fileName(), QStringLiteral("-passout"),
                                                     QStringLiteral("pass:") + QString::fromLatin1(passphrase) });
        // Also covers a program that is not installed or hangs. The test is skipped then, since
        // that says nothing about the credentials.
        if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0)
            QSKIP("openssl cannot make a PKCS#12 bundle here");
        const QByteArray bundle = openssl.readAllStandardOutput();

        // As an older version left it: the bundle in the settings, its passphrase in the keychain.
        auto credentials = new TestHttpCredentials;
        auto account = accountWith(credentials);
        // The settings are copied, extended and set again as a whole. Starting from an empty map
        // would lose http_user.
        QVariantMap settings = account->credentialSettings();
        settings.insert(QStringLiteral("http_clientCertPkcs12"), bundle);
        account->setCredentialSettings(settings);
        // The bundle is encrypted, so the fetch has to get this entry before it can unpack
        // certificate and key.
        QVERIFY(writeEntry(keyOf(account, alice + QStringLiteral("_clientCertPassword")), passphrase));
        QVERIFY(writeTextEntry(keyOf(account, alice), alicePassword));
        // The change in the settings has to reach the disk too. If the account did not ask to be
        // saved, the bundle would be back after the next start.
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);

        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(waitFor(fetched));
        QVERIFY(credentials->ready());
        // Certificate and key came out of the bundle, as there are no separate entries for them
        // yet.
        QCOMPARE(credentials->clientCertificate(), identity.certificate);
        QVERIFY(!credentials->clientKey().isNull());

        QVERIFY(!account->credentialSettings().contains(QStringLiteral("http_clientCertPkcs12")));
        QVERIFY(!saved.isEmpty());
        QVERIFY(waitForEntry(keyOf(account, alice + QStringLiteral("_clientCertificatePEM")), QKeychain::NoError, identity.certificate.toPem()));
        QVERIFY(waitForEntry(keyOf(account, alice + QStringLiteral("_clientKeyPEM")), QKeychain::NoError));
        // With the bundle gone its passphrase opens nothing, so it must not stay behind in the
        // keychain.
        QVERIFY(waitForEntry(keyOf(account, alice + QStringLiteral("_clientCertPassword")), QKeychain::EntryNotFound));

        // A login with a bundle: persisted the same way, nothing of it in the settings.
        auto fresh = new TestHttpCredentials(alice, alicePassword, bundle, passphrase);
        // The bundle is unpacked by the constructor already, before there is an account or a call
        // to persist().
        QVERIFY(!fresh->clientKey().isNull());
        auto second = accountWith(fresh);
        fresh->persist();
        // Both spellings are checked, with and without the "http_" prefix, so a bundle stored
        // under either name would be noticed.
        QVERIFY(!second->credentialSettings().contains(QStringLiteral("http_clientCertPkcs12")));
        QVERIFY(!second->credentialSettings().contains(QStringLiteral("clientCertPkcs12")));
        QVERIFY(waitForEntry(keyOf(second, alice + QStringLiteral("_clientKeyPEM")), QKeychain::NoError, fresh->clientKey().toPem()));
        // Once certificate and key are stored on their own, the bundle is dropped from memory as
        // well.
        QVERIFY(fresh->_clientCertBundle.isEmpty());
    }

    void oauthChallengeRefreshesOnceAndResends()
    {
        Authenticator::TokenPair tokens;
        auto credentials = oauthCredentials(&tokens);
        auto account = accountWith(credentials);
        QCOMPARE(fetchUserDocument(account), 100);
        // Before the expiry the first access token is in use, which gives the comparison for the
        // renewed one below.
        QCOMPARE(_server->requests("GET", QStringLiteral("cloud/user")).first().header("Authorization"), "Bearer " + tokens.accessToken.toUtf8());

        // The server now answers the old access token with a 401, while the refresh token can
        // still be exchanged.
        _server->authenticator().expireAccessTokens();
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);
        // The three jobs start back to back without returning to the event loop, so all of them go
        // out with the expired token and are challenged while at most one renewal should run.
        JobOutcome outcomes[3];
        for (auto &outcome : outcomes)
            startUserRequest(account, &outcome);
        // The array is left only after every job has written its status, so no callback can reach
        // it too late on the way to success.
        for (const auto &outcome : outcomes)
            QTRY_COMPARE_WITH_TIMEOUT(outcome.statusCode, 100, 10000);

        // Three challenges share one renewal. A second request would carry a refresh token that
        // the first has already replaced.
        QCOMPARE(tokenRequests(), 1);
        QCOMPARE(fetched.count(), 1);
        // The account must not hear of a failure that the renewal repaired, or the user would be
        // asked to log in for nothing.
        QCOMPARE(invalid.count(), 0);
        QVERIFY(credentials->password() != tokens.accessToken);
        // The server hands out a new refresh token with each renewal, so the stored one has to be
        // replaced too.
        QVERIFY(credentials->refreshToken() != tokens.refreshToken);
        const auto resent = _server->requests("GET", QStringLiteral("cloud/user"));
        // The last request on the list is a resend and has to carry the new token.
        QCOMPARE(resent.last().header("Authorization"), "Bearer " + credentials->password().toUtf8());

        // Persisted: the new refresh token under the user's entry, the kind in the settings.
        QCOMPARE(account->credentialSetting(QStringLiteral("oauth")).toBool(), true);
        QVERIFY(waitForEntry(keyOf(account, alice), QKeychain::NoError, credentials->refreshToken().toUtf8()));
    }

    void refreshOutcome_data()
    {
        QTest::addColumn<int>("status"); // 0: the connection closes without an answer
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expect"); // "kept", "dropped", "renewed"

        // An answer that says nothing about the token keeps both tokens for a later attempt. This
        // holds for a lost connection, for 503, for 404 and for a page that is not JSON.
        QTest::newRow("connection lost") << 0 << QByteArray() << QStringLiteral("kept");
        QTest::newRow("server error") << 503 << QByteArray("{\"error\":\"unavailable\"}") << QStringLiteral("kept");
        QTest::newRow("not found") << 404 << QByteArray("<html>no</html>") << QStringLiteral("kept");
        // Status 200 alone proves nothing: a network login page answers like this for any address,
        // and dropping the token would log the user out.
        QTest::newRow("2xx, not JSON") << 200 << QByteArray("<html>portal</html>") << QStringLiteral("kept");
        // Here the token endpoint itself speaks, in JSON, and refuses. Trying again with the same
        // token would not help, so it is dropped.
        QTest::newRow("invalid_grant") << 400 << QByteArray("{\"error\":\"invalid_grant\"}") << QStringLiteral("dropped");
        QTest::newRow("refused client") << 401 << QByteArray("{\"error\":\"invalid_client\"}") << QStringLiteral("dropped");
        // Valid JSON on success but no token in it: unlike the HTML page, this counts as an answer
        // and ends the OAuth login.
        QTest::newRow("2xx without access_token") << 200 << QByteArray("{}") << QStringLiteral("dropped");
        // A server may leave the refresh token as it is and not repeat it. The old one must then
        // survive next to the new access token.
        QTest::newRow("no refresh_token in answer") << 200 << QByteArray("{\"access_token\":\"fresh-access\"}") << QStringLiteral("renewed");
        // A status of -1 installs no fault, so the real token endpoint of the test server answers
        // and replaces both tokens.
        QTest::newRow("server's own answer") << -1 << QByteArray() << QStringLiteral("rotated");
    }

    void refreshOutcome()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expect);

        Authenticator::TokenPair tokens;
        auto credentials = oauthCredentials(&tokens);
        auto account = accountWith(credentials);
        if (status == 0) {
            auto fault = TestServer::Fault::closeConnection("POST", tokenPath);
            // With a single dropped connection the automatic second attempt would succeed and the
            // row would test nothing.
            fault.times = -1; // the network stack itself tries again on a dropped connection
            _server->addFault(fault);
        }
        else if (status > 0)
            _server->addFault(TestServer::Fault::respond("POST", tokenPath, status, body, [] {
                // The lambda is called on the spot to build the argument. The HTML bodies are
                // labelled as JSON too, so what tells them apart is parsing the body and not its
                // declared type.
                TestServer::HttpHeaders headers;
                headers.set("Content-Type", "application/json");
                return headers;
            }()));

        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        QVERIFY(credentials->refreshAccessToken());
        // Returns true as well: to the caller a running renewal is as good as a new one.
        QVERIFY(credentials->refreshAccessToken()); // already running: no second request
        // Taken before the event loop runs, so a second request started by the second call would
        // still be in this list.
        const auto replies = liveReplies(account);
        QCOMPARE(replies.size(), 1);
        // Waiting for fetched would end too early to notice a second emission. Once the reply is
        // gone, nothing more can be reported and the counts are final.
        QVERIFY(waitForDestroyed(replies)); // gone after its job, which reports last
        QCOMPARE(fetched.count(), 1);
        // On a dropped connection the network stack repeats the request by itself, so that row has
        // no fixed number.
        if (status != 0)
            QCOMPARE(tokenRequests(), 1);
        // The flag has to be cleared on failure too, otherwise later calls would wait for a
        // renewal that is long over.
        QVERIFY(!credentials->isRefreshingToken());

        if (expect == QLatin1String("kept")) {
            QCOMPARE(credentials->refreshToken(), tokens.refreshToken);
            QCOMPARE(credentials->password(), tokens.accessToken);
            QVERIFY(credentials->ready());
        } else if (expect == QLatin1String("dropped")) {
            QVERIFY(credentials->refreshToken().isNull());
            QVERIFY(!credentials->isUsingOAuth());
            QVERIFY(credentials->password().isEmpty()); // never an old token posing as a password
            QVERIFY(!credentials->ready());
            // Without a refresh token there is nothing to start, and false tells the caller not to
            // wait for fetched.
            QVERIFY(!credentials->refreshAccessToken());
        } else if (expect == QLatin1String("renewed")) {
            QCOMPARE(credentials->password(), QStringLiteral("fresh-access"));
            QCOMPARE(credentials->refreshToken(), tokens.refreshToken);
            QVERIFY(credentials->isUsingOAuth());
            QCOMPARE(account->credentialSetting(QStringLiteral("oauth")).toBool(), true);
            // The entry has to hold the old refresh token, since a fresh access token alone would
            // not last beyond its own lifetime.
            QVERIFY(waitForEntry(keyOf(account, alice), QKeychain::NoError, tokens.refreshToken.toUtf8()));
        } else {
            QVERIFY(credentials->password() != tokens.accessToken);
            QVERIFY(credentials->refreshToken() != tokens.refreshToken);
            QVERIFY(credentials->ready());
        }
    }

    void refreshTokenIsFormEncoded()
    {
        // Each character breaks a form body if it is sent raw: "+" is read as a space, "&" and "="
        // split fields, "%" starts an escape, and the accented letter has to become UTF-8 bytes.
        const QString awkward = QStringLiteral("a+b&c=d%e f/=\u00e9");
        auto credentials = oauthCredentials(nullptr, awkward);
        auto account = accountWith(credentials);
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        QVERIFY(credentials->refreshAccessToken());
        QVERIFY(waitFor(fetched));
        QVERIFY(credentials->ready());
        QVERIFY(credentials->refreshToken() != awkward); // the server knew it, so it arrived intact

        const auto seen = _server->requests("POST", tokenPath);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // The token endpoint gets the client's own id and secret as Basic, not the expired access
        // token as Bearer.
        QVERIFY(seen.first().header("Authorization").startsWith("Basic "));
    }

    void fetchWithStoredRefreshToken()
    {
        // The refresh token is issued here but put into the keychain only, to mimic a program
        // start where no access token is known.
        const auto tokens = _server->authenticator().issueTokens(alice);
        auto credentials = new TestHttpCredentials;
        auto account = accountWith(credentials);
        // The entry under the user's key may hold a password or a refresh token. This setting
        // tells which, so it has to be there before the fetch.
        account->setCredentialSetting(QStringLiteral("oauth"), true);
        QVERIFY(writeTextEntry(keyOf(account, alice), tokens.refreshToken));

        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(waitFor(fetched));
        QCOMPARE(tokenRequests(), 1); // fetched came only after the renewal
        QVERIFY(credentials->ready());
        QVERIFY(credentials->isUsingOAuth());
        QCOMPARE(fetchUserDocument(account), 100);
    }

    void stillValid_data()
    {
        // The error is stored as an int and cast back in the test.
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("authenticationFailed");
        QTest::addColumn<bool>("valid");

        QTest::newRow("no error") << int(QNetworkReply::NoError) << false << true;
        QTest::newRow("401") << int(QNetworkReply::AuthenticationRequiredError) << false << false;
        // A cancelled request can have many causes, such as a timeout or a shutdown. It speaks
        // against the credentials only when the mark from the challenge is on the reply.
        QTest::newRow("cancelled for another reason") << int(QNetworkReply::OperationCanceledError) << false << true;
        QTest::newRow("cancelled after a challenge") << int(QNetworkReply::OperationCanceledError) << true << false;
        // The mark counts only together with a cancellation: a reply that failed with a server
        // error leaves the credentials valid.
        QTest::newRow("server error") << int(QNetworkReply::InternalServerError) << true << true;
    }

    void stillValid()
    {
        QFETCH(int, error);
        QFETCH(bool, authenticationFailed);
        QFETCH(bool, valid);
        // No account is attached, as the verdict depends on the reply alone.
        TestHttpCredentials credentials(alice, alicePassword);
        FakeReply reply(static_cast<QNetworkReply::NetworkError>(error));
        // The property is left unset when false, as on a reply that never met a challenge.
        if (authenticationFailed)
            reply.setProperty("farhaven-authentication-failed", true);
        QCOMPARE(credentials.stillValid(&reply), valid);
    }

    void invalidateAndForget_data()
    {
        QTest::addColumn<bool>("oauth");
        QTest::newRow("password") << false;
        QTest::newRow("oauth") << true;
    }

    void invalidateAndForget()
    {
        QFETCH(bool, oauth);
        TestHttpCredentials *credentials = oauth ? oauthCredentials() : new TestHttpCredentials(alice, alicePassword);
        auto account = accountWith(credentials);
        // What persist() stores differs: the refresh token for OAuth, the password otherwise. A
        // copy is kept because the credentials lose theirs further down.
        const QString secret = oauth ? credentials->refreshToken() : alicePassword;
        credentials->persist();
        QVERIFY(waitForEntry(keyOf(account, alice), QKeychain::NoError, secret.toUtf8()));
        // Planted by hand so that there is something to clear; no request was sent that could have
        // opened a session.
        account->networkAccessManager()->cookieJar()->setCookiesFromUrl({ QNetworkCookie("c", "v") }, account->url());
        const QString password = credentials->password();

        credentials->invalidateToken();
        QVERIFY(credentials->password().isNull());
        // The old value is kept aside for a while, which is why forgetSensitiveData() has to clear
        // it separately.
        QCOMPARE(credentials->previousPassword(), password);
        QVERIFY(!credentials->ready());
        // The cookies have to go too. A session still open would let requests through and hide
        // that the credentials are invalid.
        QVERIFY(account->networkAccessManager()->cookieJar()->cookiesForUrl(account->url()).isEmpty());
        // Only the access token goes; the refresh token stays to renew it.
        QVERIFY(waitForEntry(keyOf(account, alice), oauth ? QKeychain::NoError : QKeychain::EntryNotFound));

        credentials->forgetSensitiveData();
        QVERIFY(credentials->refreshToken().isNull());
        QVERIFY(credentials->previousPassword().isNull());
        // For OAuth this is where the entry goes; for a password it was already gone, and deleting
        // it again does no harm.
        QVERIFY(waitForEntry(keyOf(account, alice), QKeychain::EntryNotFound));
    }

    void persistWithoutUserWritesNothing()
    {
        auto credentials = new TestHttpCredentials(QString(), alicePassword);
        // Not made with accountWith(), which would put http_user into the settings and so supply
        // the user that has to be missing.
        auto account = makeAccount(_server->url());
        account->setCredentials(credentials);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        credentials->persist();
        // Without a user there is no name to store an entry under, so persist() has to leave the
        // settings alone and request no save.
        QCOMPARE(saved.count(), 0);
        QVERIFY(account->credentialSettings().isEmpty());
    }

    void noSecretInTheLog()
    {
        // Recording starts before the first secret exists, so nothing logged on the way can be
        // missed.
        LogRecorder recorder;
        const QString appPassword = _server->createAppPassword(alice);
        Authenticator::TokenPair tokens;
        auto oauth = oauthCredentials(&tokens);
        auto oauthAccount = accountWith(oauth);

        // Password requests, keychain round trips, app password.
        auto credentials = new TestHttpCredentials;
        auto account = accountWith(credentials);
        QVERIFY(writeTextEntry(keyOf(account, alice), alicePassword));
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(waitFor(fetched));
        QCOMPARE(fetchUserDocument(account), 100);
        credentials->persist();
        QSignalSpy retrieved(account.data(), &Account::appPasswordRetrieved);
        account->writeAppPasswordOnce(appPassword);
        // The write runs in the background. Reading the app password back before the entry exists
        // would find nothing.
        QVERIFY(waitForEntry(keyOf(account, alice + QStringLiteral("_app-password")), QKeychain::NoError));
        account->retrieveAppPassword();
        QVERIFY(waitFor(retrieved));
        QCOMPARE(retrieved.first().first().toString(), appPassword);

        // A JSON job whose body carries a password, logged by the job and by the HTTP logger.
        // ASCII only: a byte array in a log line shows other characters escaped.
        const QString sharePassword = QStringLiteral("Share-S3cret-Wq7&=+%");
        {
            auto job = new JsonApiJob(account, QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares"));
            job->setVerb(JsonApiJob::Verb::Post);
            job->setBody(QJsonDocument(QJsonObject { { QStringLiteral("shareType"), 3 },
                { QStringLiteral("password"), sharePassword } }));
            // The spy is connected before start(), and its scope ends together with the one
            // exchange it watches.
            QSignalSpy answered(job, &JsonApiJob::jsonReceived);
            job->start();
            QVERIFY(waitFor(answered));
        }

        // A renewal through a challenge, then refusals whose bodies echo what was sent.
        _server->authenticator().expireAccessTokens();
        // The 401, the renewal and the resend all pass through the logging code, with the old
        // tokens and with the new ones.
        QCOMPARE(fetchUserDocument(oauthAccount), 100);
        // Copied now because the refusals further down may change what the credentials hold, and
        // the search at the end needs these values.
        const QString renewedRefresh = oauth->refreshToken();
        const QString renewedAccess = oauth->password();

        // The push socket logs in with each account's secret: the password, then the access token.
        for (const AccountPtr &pushAccount : { account, oauthAccount }) {
            QSignalSpy pushReady(pushAccount.data(), &Account::pushNotificationsReady);
            // Receiving capabilities is what makes the account open its push connection, so the
            // spy has to be in place before this call.
            pushAccount->setCapabilities(_server->capabilities().toVariantMap());
            QVERIFY(pushAccount->pushNotifications());
            QVERIFY(waitFor(pushReady));
        }
        // Each login sends two frames, the user and then the secret. This proves that the secrets
        // really went over the socket while the log was being recorded.
        QCOMPARE(_server->push()->receivedFrames(), QStringList({ alice, alicePassword, alice, renewedAccess }));

        // Forgetting: the app password entry, the app token on the server, the user's entry.
        account->deleteAppPassword();
        account->deleteAppToken();
        credentials->forgetSensitiveData();
        QVERIFY(waitForEntry(keyOf(account, alice + QStringLiteral("_app-password")), QKeychain::EntryNotFound));
        QVERIFY(waitForEntry(keyOf(account, alice), QKeychain::EntryNotFound));
        // The request is sent in the background, so the log is polled until it has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(_server->requests("DELETE", QStringLiteral("core/apppassword")).size(), 1, 10000);

        // The HTTP logger, a debugging aid, shows answer bodies as the server sent them.
        QLoggingCategory::setFilterRules(QStringLiteral("*=true\nsync.httplogger=false"));
        // The 500 goes first because a server error leaves the refresh token in place, so the
        // second round still has something to send.
        for (int status : { 500, 400 }) {
            TestServer::HttpHeaders headers;
            headers.set("Content-Type", "text/plain");
            // The body is built anew in each round from the token held at that moment, as a
            // careless server might echo it.
            _server->addFault(TestServer::Fault::respond("POST", tokenPath, status, "refused " + oauth->refreshToken().toUtf8(), headers));
            QSignalSpy done(oauth, &AbstractCredentials::fetched);
            QVERIFY(oauth->refreshAccessToken());
            QVERIFY(waitFor(done));
        }

        const QString log = recorder.text();
        // Guards the search below: with an empty recording every "not found" would be true and the
        // test would prove nothing.
        QVERIFY(log.contains(QStringLiteral("Refreshing token"))); // the recorder saw our lines
        // Covers the tokens before and after the renewal as well as the Base64 forms used in Basic
        // headers, which are as good as the plain text to anyone who decodes them.
        const QStringList secrets = {
            alicePassword,
            appPassword,
            sharePassword,
            tokens.accessToken,
            tokens.refreshToken,
            renewedAccess,
            renewedRefresh,
            Theme::instance()->oauthClientSecret(),
            QString::fromLatin1((alice + QLatin1Char(':') + alicePassword).toUtf8().toBase64()),
            QString::fromLatin1((Theme::instance()->oauthClientId() + QLatin1Char(':') + Theme::instance()->oauthClientSecret()).toUtf8().toBase64()),
        };
        for (const QString &secret : secrets) {
            // Also as a byte array shows in a log line, with non-ASCII bytes escaped.
            QString asBytes;
            // QDebug puts the bytes in quotes, which mid() removes again below. nospace() keeps a
            // trailing blank away, so that the last character is indeed the quote.
            QDebug(&asBytes).nospace() << secret.toUtf8();
            for (const QString &form : { secret, asBytes.mid(1, asBytes.size() - 2) }) {
                const int at = log.indexOf(form);
                // Shows up to 300 characters before the hit to help find the log line. qMax()
                // keeps the start at zero when the hit is close to the beginning.
                QVERIFY2(at < 0, qPrintable(QStringLiteral("secret in log: %1").arg(log.mid(qMax(0, at - 300), 400))));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestHttpCredentialsSuite)
#include "testhttpcredentials.moc"
