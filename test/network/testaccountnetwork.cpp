/*
 * Drives an Account against two loopback servers, one plain HTTP and one HTTPS with its own
 * self-signed certificate, and checks what the servers logged as well as what the reply reports.
 * Both servers start once and serve the whole run, so their logs are cleared before each test row;
 * the request counts depend on that. Tests build their own accounts, send through them and usually
 * block in waitFor, which also disposes of the reply. The TLS tests give the account a handler
 * with a fixed decision, whose call counter shows whether the account asked or decided from the
 * certificates it had already approved or rejected.
 */
#include "network/abstractsslerrorhandler.h"
#include "network/accessmanager.h"
#include "network/account.h"
#include "creds/dummycredentials.h"
#include "network/jobs/simplenetworkjob.h"
#include "common/utility.h"

#include "server/testserver.h"

#include <QBuffer>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace FHC;

namespace {

// Outcome of a request, copied out of the reply so that it stays usable once the reply is gone.
// The status is 0 when no HTTP response arrived, as after a failed handshake, because the missing
// attribute converts to 0.
struct Finished
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// Takes over the reply: it is scheduled for deletion here, so callers copy whatever else they need
// from it beforehand. The wait runs an event loop for up to 20 seconds. On a timeout the values
// are those of an unfinished reply, normally status 0 without an error, which matches neither an
// expected 200 nor an expected handshake failure.
Finished waitFor(QNetworkReply *reply)
{
    // Status -1 belongs to no HTTP response, so a null reply fails the caller's comparison instead
    // of crashing here.
    if (!reply)
        return { -1, QNetworkReply::UnknownNetworkError };
    QSignalSpy spy(reply, &QNetworkReply::finished);
    // A reply that has already finished does not emit finished() again; waiting for it would use
    // up the whole timeout.
    if (!reply->isFinished())
        spy.wait(20000);
    Finished f{ reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->error() };
    // Deletion happens in a later event loop pass, so this has to follow the reads above.
    reply->deleteLater();
    return f;
}

/** Answers TLS questions with a scripted decision and counts them. */
class ScriptedHandler : public AbstractSslErrorHandler
{
public:
    // Refuse answers false. AcceptOnce answers true but names no certificate. Approve answers true
    // and hands back the certificates to be remembered.
    enum Decision { Refuse, AcceptOnce, Approve };
    explicit ScriptedHandler(Decision decision)
        : _decision(decision)
    {
    }

    // The answer has two parts: the return value decides about the current reply, and certificates
    // appended to certs are what the account keeps as approved. The account arrives by value, so
    // it stays alive for the duration of this call even if every other holder lets go.
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &, QList<QSslCertificate> *certs,
        AccountPtr account) override
    {
        ++calls;
        // With a callback installed, lastAccount stays null; tests that read it must leave
        // whileAsking empty.
        if (whileAsking)
            whileAsking();
        else
            lastAccount = account;
        lastErrors = errors;
        if (_decision == Approve) {
            for (const QSslError &error : errors) {
                // One certificate can cause several errors, such as being self-signed and not
                // matching the host. Adding it once keeps the approved list free of duplicates,
                // and testTlsApprovalIsPerAccount expects exactly one entry.
                if (!certs->contains(error.certificate()))
                    certs->append(error.certificate());
            }
        }
        return _decision != Refuse;
    }

    int calls = 0;
    // Runs in the middle of the question, before the decision is returned, to change the world
    // while the account waits for its answer.
    std::function<void()> whileAsking;
    // Weak: the account owns its handler.
    QWeakPointer<Account> lastAccount;
    // Holds the errors of the latest question; each call replaces those of the one before.
    QList<QSslError> lastErrors;

private:
    Decision _decision;
};

// Returns an account that can send but has no TLS handler. Tests that expect a question must
// install one, and testTlsRefusedWithoutHandler relies on its absence. Credentials are set because
// sending without them logs a warning.
AccountPtr makeAccount(const QUrl &url)
{
    AccountPtr account = Account::create();
    account->setUrl(url);
    account->setCredentials(new DummyCredentials);
    return account;
}

} // namespace

// The slots share just the two servers. Accounts are local to a slot, so approvals, refusals and
// open connections of one test do not reach the next.
class TestAccountNetwork : public QObject
{
    Q_OBJECT

    TestServer::Server _http;
    TestServer::Server _https;

private slots:
    // Qt Test runs this once before the other slots and skips them all if it fails, so no test has
    // to check that the servers are up.
    void initTestCase()
    {
        QVERIFY2(_http.start(), qPrintable(_http.errorString()));
        TestServer::Server::Options options;
        options.https = true;
        options.push = false;
        QVERIFY2(_https.start(options), qPrintable(_https.errorString()));
    }

    // Runs before each data row as well as each plain test. Without it the second row of
    // testRawRequestVerbs would find two requests where it expects one.
    void init()
    {
        _http.log().clear();
        _https.log().clear();
    }

    // Which access-manager call a verb and body take shows on the wire as
    // the method and the body the server receives.
    void testRawRequestVerbs_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("asDevice");

        // Eleven verb and body pairs in two forms give 22 rows, named like "device POST with
        // body". The forms select the sendRawRequest overload: one takes a QIODevice, the other a
        // QByteArray.
        for (bool asDevice : { true, false }) {
            const char *form = asDevice ? "device" : "bytes";
            auto row = [&](const char *verb, const char *body) {
                QTest::addRow("%s %s %s", form, verb, *body ? "with body" : "no body") << QByteArray(verb) << QByteArray(body) << asDevice;
            };
            row("GET", "");
            row("GET", "get-body");
            row("POST", "");
            row("POST", "a=1");
            row("PUT", "");
            row("PUT", "content");
            row("DELETE", "");
            row("DELETE", "delete-body");
            row("PROPFIND", "<propfind/>");
            row("MKCOL", "");
            row("MOVE", "");
        }
    }

    void testRawRequestVerbs()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, body);
        QFETCH(bool, asDevice);

        AccountPtr account = makeAccount(_http.url());
        const QUrl url = Utility::concatUrlPath(_http.url(), QStringLiteral("/some/where"));
        // The URL argument wins over one already in the request.
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:1/elsewhere")));
        QNetworkReply *reply = nullptr;
        if (asDevice) {
            // An empty body becomes a null device, so these rows cover a request with no device at
            // all. The buffer reads body in place rather than copying it, which is why the reply
            // is awaited while body is still in scope.
            auto device = body.isEmpty() ? nullptr : new QBuffer(&body, this);
            if (device)
                device->open(QIODevice::ReadOnly);
            reply = account->sendRawRequest(verb, url, request, device);
        } else {
            reply = account->sendRawRequest(verb, url, request, body);
        }
        waitFor(reply);

        const auto requests = _http.log().requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, verb);
        QCOMPARE(requests.first().path, QStringLiteral("/some/where"));
        QCOMPARE(requests.first().body, body);
        // The id differs from request to request, so its length is compared and not its value.
        QCOMPARE(requests.first().header("X-Request-ID").size(), 36);
    }

    // Qt 5.15 would send "/a/.x/f.txt" as "/a//f.txt", which reaches
    // another file: every verb reaches the path it was made for, also when
    // the request of a reply is sent again, as retries and resends do.
    void testPathReachesServerUnchanged_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        // The eight paths put segments that begin with a dot at the start, in the middle, twice in
        // a row and at the end, with and without a trailing slash, and with characters that need
        // escaping. With six verbs this makes 48 rows.
        const QStringList paths = { QStringLiteral("/a/.x/f.txt"), QStringLiteral("/a/.x/.y/f.txt"), QStringLiteral("/.x/f.txt"),
            QStringLiteral("/a/.xy/f.txt"), QStringLiteral("/a/.\u00e9/f.txt"), QStringLiteral("/a/.%/f.txt"), QStringLiteral("/a/.x/"),
            QStringLiteral("/a/b.x/.y") };
        for (const QByteArray verb : { "GET", "PUT", "PROPFIND", "MKCOL", "MOVE", "DELETE" }) {
            for (const QString &path : paths)
                QTest::addRow("%s %s", verb.constData(), qPrintable(path)) << verb << path;
        }
    }
    void testPathReachesServerUnchanged()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        AccountPtr account = makeAccount(_http.url());
        const QUrl url = Utility::concatUrlPath(_http.url(), path);
        QNetworkReply *reply = account->sendRawRequest(verb, url, QNetworkRequest(), verb == "PUT" ? QByteArray("x") : QByteArray());
        QVERIFY(reply);
        // Copied now because waitFor gives the reply up for deletion; the copy is needed for the
        // second send.
        const QNetworkRequest sent = reply->request();
        const Finished finished = waitFor(reply);
        // Other errors are tolerated, since the test is about the path and not the answer. This
        // one is excluded; Qt reports it for HTTP 405, among other cases.
        QVERIFY(finished.error != QNetworkReply::ContentOperationNotPermittedError);
        // The URL stored in the sent request need not look like the one asked for; requestedUrl
        // has to lead back to it.
        QCOMPARE(AccessManager::requestedUrl(sent), url);
        // Sends again from the request as it was stored, with its own URL and attributes. If the
        // path were adjusted a second time, the second log entry would differ from the first.
        waitFor(account->sendRawRequest(verb, sent.url(), sent, verb == "PUT" ? QByteArray("x") : QByteArray()));

        const auto requests = _http.log().requests();
        QCOMPARE(requests.size(), 2);
        for (const auto &request : requests) {
            QCOMPARE(request.method, verb);
            QCOMPARE(request.path, path);
            // The decoded path alone could hide an escaping mistake, so the raw bytes are compared
            // too: a segment ".%" has to travel as ".%25".
            QCOMPARE(request.rawPath, url.path(QUrl::FullyEncoded).toUtf8());
        }
    }

    void testMultipartVerbs_data()
    {
        QTest::addColumn<QByteArray>("verb");
        // QNetworkAccessManager has multipart calls of its own for PUT and POST, while a verb such
        // as REPORT needs the custom request call.
        QTest::newRow("PUT") << QByteArray("PUT");
        QTest::newRow("POST") << QByteArray("POST");
        QTest::newRow("custom") << QByteArray("REPORT");
    }

    void testMultipartVerbs()
    {
        QFETCH(QByteArray, verb);
        AccountPtr account = makeAccount(_http.url());
        auto multipart = new QHttpMultiPart(QHttpMultiPart::RelatedType);
        QHttpPart part;
        part.setBody("part-body");
        multipart->append(part);
        QNetworkReply *reply = account->sendRawRequest(verb, Utility::concatUrlPath(_http.url(), QStringLiteral("/mp")),
            QNetworkRequest(), multipart);
        // Qt reads the parts while sending and does not take ownership of them. As a child of the
        // reply, the multipart lives as long as the upload and is deleted with it.
        multipart->setParent(reply);
        waitFor(reply);

        const auto requests = _http.log().requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, verb);
        // Prefix and substring are compared because a generated boundary follows the content type
        // and surrounds the part in the body.
        QVERIFY(requests.first().header("Content-Type").startsWith("multipart/related"));
        QVERIFY(requests.first().body.contains("part-body"));
    }

    void testSendRequestJob()
    {
        AccountPtr account = makeAccount(_http.url());
        SimpleNetworkJob *job = account->sendRequest("GET", Utility::concatUrlPath(_http.url(), QStringLiteral("/status.php")));
        // The spy can be attached after sending because the answer is processed in the event loop,
        // which first runs in wait() below. The signal carries the reply as its first argument.
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        QVERIFY(finished.wait(20000));
        auto reply = finished.at(0).at(0).value<QNetworkReply *>();
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    }

    // An account whose credentials are not set yet still sends, without authentication.
    void testRequestWithoutCredentials()
    {
        // Built by hand, since makeAccount would set credentials.
        AccountPtr account = Account::create();
        account->setUrl(_http.url());
        // An expected message that does not appear fails the test, so this also asserts that the
        // warning is given.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("without credentials"));
        const Finished f = waitFor(account->sendRawRequest("GET", Utility::concatUrlPath(_http.url(), QStringLiteral("/status.php"))));
        QCOMPARE(f.status, 200);
        // A header that was not sent reads as an empty byte array.
        QCOMPARE(_http.log().requests().first().header("Authorization"), QByteArray());
    }

    // Self-signed certificate, no handler: the handshake fails and nothing is remembered.
    void testTlsRefusedWithoutHandler()
    {
        AccountPtr account = makeAccount(_https.url());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("called without valid SSL error handler for account"));
        const Finished f = waitFor(account->sendRawRequest("GET", Utility::concatUrlPath(_https.url(), QStringLiteral("/status.php"))));
        QCOMPARE(f.error, QNetworkReply::SslHandshakeFailedError);
        QVERIFY(account->approvedCerts().isEmpty());
        // With nobody to ask there was no decision, so the certificate must land in neither list;
        // a handler installed later could still be asked about it.
        QVERIFY(account->rejectedCerts().isEmpty());
        // The handshake comes before any HTTP data, so the server has no request to log.
        QVERIFY(_https.log().requests().isEmpty());
    }

    // A refusal is remembered: the same certificate is not asked about again
    // until the account forgets its refusals.
    void testTlsRefusalIsRemembered()
    {
        AccountPtr account = makeAccount(_https.url());
        // The account owns the handler, so this pointer is valid only as long as the account is.
        auto handler = new ScriptedHandler(ScriptedHandler::Refuse);
        account->setSslErrorHandler(handler);
        const QUrl url = Utility::concatUrlPath(_https.url(), QStringLiteral("/status.php"));

        QCOMPARE(waitFor(account->sendRawRequest("GET", url)).error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(handler->calls, 1);
        QCOMPARE(handler->lastAccount.toStrongRef(), account);
        QCOMPARE(account->rejectedCerts(), QList<QSslCertificate>{ _https.certificate().certificate });

        // Same error, but the counter stays at 1 and the list at one entry: the answer came from
        // the remembered refusal. After the reset below, the third request raises the counter to 2
        // and fills the list with one entry again.
        QCOMPARE(waitFor(account->sendRawRequest("GET", url)).error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(handler->calls, 1);
        QCOMPARE(account->rejectedCerts().size(), 1);

        account->resetRejectedCertificates();
        QCOMPARE(waitFor(account->sendRawRequest("GET", url)).error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(handler->calls, 2);
        QCOMPARE(account->rejectedCerts().size(), 1);
    }

    // Dropping the cached connections waits for the running request, which
    // would otherwise never finish; later requests then connect anew.
    void testCacheClearWaitsForRunningRequest()
    {
        AccountPtr account = makeAccount(_http.url());
        const QUrl url = Utility::concatUrlPath(_http.url(), QStringLiteral("/status.php"));
        // Opens the connection that the next request is expected to reuse.
        QCOMPARE(waitFor(account->sendRawRequest("GET", url)).status, 200);

        QNetworkReply *running = account->sendRawRequest("GET", url);
        // Called while the reply is still pending; clearing at once would cut the connection it is
        // using.
        account->clearQNAMCache();
        QCOMPARE(waitFor(running).status, 200);
        // The clear was queued behind the reply's finished().
        QCoreApplication::sendPostedEvents(account.data(), QEvent::MetaCall);
        QCOMPARE(waitFor(account->sendRawRequest("GET", url)).status, 200);

        const auto requests = _http.requests();
        QCOMPARE(requests.size(), 3);
        // The first two requests share a connection, which shows that the clear did not disturb
        // the running one. The third has a new id, which shows that the clear did happen.
        QCOMPARE(requests.at(1).connectionId, requests.at(0).connectionId);
        QVERIFY(requests.at(2).connectionId != requests.at(1).connectionId);
    }

    // Accepting without naming certificates lets this reply through only.
    void testTlsAcceptOnce()
    {
        AccountPtr account = makeAccount(_https.url());
        auto handler = new ScriptedHandler(ScriptedHandler::AcceptOnce);
        account->setSslErrorHandler(handler);
        // Nothing was approved, so there is nothing to store and the account must not ask to be
        // saved.
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        const QUrl url = Utility::concatUrlPath(_https.url(), QStringLiteral("/status.php"));

        QCOMPARE(waitFor(account->sendRawRequest("GET", url)).status, 200);
        QCOMPARE(handler->calls, 1);
        QVERIFY(account->approvedCerts().isEmpty());
        QCOMPARE(saved.count(), 0);

        account->resetNetworkAccessManager(); // a new connection asks again
        QCOMPARE(waitFor(account->sendRawRequest("GET", url)).status, 200);
        QCOMPARE(handler->calls, 2);
    }

    // An approval is trusted by the approving account on later connections,
    // by no other account, and never enters the process-wide CA list.
    void testTlsApprovalIsPerAccount()
    {
        // Snapshot for the comparisons below. The default configuration is shared by the whole
        // process, so an approval leaking into it would reach other accounts.
        const QList<QSslCertificate> processCas = QSslConfiguration::defaultConfiguration().caCertificates();
        const QUrl url = Utility::concatUrlPath(_https.url(), QStringLiteral("/status.php"));

        AccountPtr approving = makeAccount(_https.url());
        auto handler = new ScriptedHandler(ScriptedHandler::Approve);
        approving->setSslErrorHandler(handler);
        QSignalSpy saved(approving.data(), &Account::wantsAccountSaved);

        QCOMPARE(waitFor(approving->sendRawRequest("GET", url)).status, 200);
        QCOMPARE(handler->calls, 1);
        QCOMPARE(approving->approvedCerts(), QList<QSslCertificate>{ _https.certificate().certificate });
        // One approval asks for one save, which is how the decision gets to outlive the session.
        QCOMPARE(saved.count(), 1);
        QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates(), processCas);

        approving->resetNetworkAccessManager();
        QCOMPARE(waitFor(approving->sendRawRequest("GET", url)).status, 200);
        QCOMPARE(handler->calls, 1); // trusted now: no question

        // A restored account with the stored approval trusts it from the start.
        AccountPtr restored = makeAccount(_https.url());
        // This account has no handler, so a successful request can rest only on the approvals
        // given here.
        restored->setApprovedCerts(approving->approvedCerts());
        // The configuration is read from the reply before waitFor, which gives the reply up for
        // deletion.
        QNetworkReply *reply = restored->sendRawRequest("GET", url);
        // The approval comes on top of the system roots: public servers still verify.
        const QList<QSslCertificate> cas = reply->request().sslConfiguration().caCertificates();
        QVERIFY(cas.contains(_https.certificate().certificate));
        for (const QSslCertificate &root : QSslConfiguration::systemCaCertificates())
            QVERIFY(cas.contains(root));
        QCOMPARE(waitFor(reply).status, 200);

        // Another account of the same process is not covered.
        AccountPtr other = makeAccount(_https.url());
        auto otherHandler = new ScriptedHandler(ScriptedHandler::Refuse);
        other->setSslErrorHandler(otherHandler);
        QCOMPARE(waitFor(other->sendRawRequest("GET", url)).error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(otherHandler->calls, 1);

        // Nor is a plain request of the process.
        QNetworkAccessManager plain;
        QCOMPARE(waitFor(plain.get(QNetworkRequest(url))).error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates(), processCas);
    }

    // A server that changed its certificate leaves the account with its
    // earlier and its current one, self-signed under the same name. Either
    // order is trusted without asking; the earlier one alone is not.
    void testTlsApprovalsUnderOneName_data()
    {
        QTest::addColumn<bool>("earlierFirst");
        QTest::addColumn<bool>("currentApproved");
        QTest::addColumn<bool>("trusted");

        QTest::newRow("an earlier one, then today's") << true << true << true;
        QTest::newRow("today's, then an earlier one") << false << true << true;
        // The order has no effect in this row, because the list holds a single certificate.
        QTest::newRow("only an earlier one") << true << false << false;
    }

    void testTlsApprovalsUnderOneName()
    {
        QFETCH(bool, earlierFirst);
        QFETCH(bool, currentApproved);
        QFETCH(bool, trusted);
        const QSslCertificate earlier = TestServer::SelfSignedCertificate::generate().certificate;
        const QSslCertificate current = _https.certificate().certificate;
        // A precondition of the test: with different names, looking up an issuer by name would
        // find just one candidate and the order of the list would not matter.
        QCOMPARE(earlier.subjectInfo(QSslCertificate::CommonName), current.subjectInfo(QSslCertificate::CommonName));

        QList<QSslCertificate> approved { earlier };
        // With earlierFirst the current certificate goes in at index 1, giving earlier, current.
        // Otherwise it goes in at index 0, giving current, earlier.
        if (currentApproved)
            approved.insert(earlierFirst ? 1 : 0, current);
        AccountPtr account = makeAccount(_https.url());
        account->setApprovedCerts(approved);
        // Refusing makes the two outcomes distinct: a status of 200 with no call means the list
        // was enough, and one call means it was not.
        auto handler = new ScriptedHandler(ScriptedHandler::Refuse);
        account->setSslErrorHandler(handler);

        const Finished finished = waitFor(account->sendRawRequest("GET", Utility::concatUrlPath(_https.url(), QStringLiteral("/status.php"))));
        QCOMPARE(finished.status == 200, trusted);
        QCOMPARE(handler->calls, trusted ? 0 : 1);
        // Connecting must neither reorder the approvals nor drop the one that did not match.
        QCOMPARE(account->approvedCerts(), approved);
    }

    // The last holder may let the account go while the user decides; the
    // decision still completes without touching a freed account.
    void testAccountReleasedWhileAsking()
    {
        AccountPtr account = makeAccount(_https.url());
        auto handler = new ScriptedHandler(ScriptedHandler::Approve);
        // Drops the test's own reference during the question. The handler's account parameter
        // still holds one, so the account can go only once that call has returned.
        handler->whileAsking = [&account] { account.reset(); };
        account->setSslErrorHandler(handler);
        QPointer<Account> guard = account.data();

        QNetworkReply *reply = account->sendRawRequest("GET", Utility::concatUrlPath(_https.url(), QStringLiteral("/status.php")));
        // The reply may disappear together with the account, so it is watched instead of being
        // used directly.
        QPointer<QNetworkReply> guardedReply = reply;
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // Runs the event loop until the account has been freed, which also shows that no one kept
        // a hidden reference.
        QTRY_VERIFY(!guard);
        // Carries out pending deletions inside this test, so that a use of freed memory would show
        // up here and not in a later slot.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (guardedReply && !guardedReply->isFinished())
            finished.wait(5000);
    }

    // An approval is for that certificate: a server that changes its
    // certificate is asked about again.
    void testTlsApprovalDoesNotCoverAnotherCertificate()
    {
        // Has a certificate of its own, while the account below approves only that of the first
        // HTTPS server.
        TestServer::Server second;
        TestServer::Server::Options options;
        options.https = true;
        options.push = false;
        QVERIFY(second.start(options));

        AccountPtr account = makeAccount(_https.url());
        account->setApprovedCerts({ _https.certificate().certificate });
        auto handler = new ScriptedHandler(ScriptedHandler::Refuse);
        account->setSslErrorHandler(handler);
        QCOMPARE(waitFor(account->sendRawRequest("GET", Utility::concatUrlPath(second.url(), QStringLiteral("/status.php")))).error,
            QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(handler->calls, 1);
        // The question must be about the certificate the second server presented, not about the
        // approved one.
        QCOMPARE(handler->lastErrors.first().certificate(), second.certificate().certificate);
    }
};

QTEST_GUILESS_MAIN(TestAccountNetwork)
#include "testaccountnetwork.moc"
