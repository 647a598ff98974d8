// The network-job base and the access manager against the loopback server:
// request headers, redirects, timeouts, retries and error texts.

#include "fixtures/netjobfixture.h"

#include "network/cookiejar.h"
#include "network/jobs/simplenetworkjob.h"
#include "common/utility.h"

#include <QFile>
#include <QNetworkCookie>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace FHC;
using namespace NetJobTest;
using TestServer::Fault;
using TestServer::HttpHeaders;

namespace {

// Builds a header set with a single entry, as the extra headers of a faked reply in
// errorTexts_data().
HttpHeaders headers(const QByteArray &name, const QByteArray &value)
{
    HttpHeaders h;
    h.set(name, value);
    return h;
}

// What a finished job reported, copied by run() while the job and its reply still exist. The job
// has normally deleted itself by the time a test looks at these values. With finished still false,
// the other fields are just their defaults and say nothing about the request.
struct Outcome
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Stays 0 when the reply carries no HTTP status, as the missing attribute converts to 0.
    int status = 0;
    QString errorString;
    QString errorStringParsingBody;
    QByteArray requestId;
    bool finished = false;
};

} // namespace

// Tests the job base through SimpleNetworkJob against a real server. Each test, and each row of a
// data-driven one, gets its own server and account from init(), so request logs start empty and
// can be compared by exact count. Settings that are read once per process cannot be varied that
// way; those tests start this program again in a child mode handled by main().
class TestAbstractNetworkJob : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    // Shared by the jobs of a test. Tests that need other credentials or an https server make a
    // local account instead.
    AccountPtr _account;

    // Gives the URL of a path on the fixture's server, or on the given one. It needs a running
    // server, so it cannot be used in the _data functions: Qt Test calls those before init(), when
    // _server is still null.
    QUrl at(const QString &path, TestServer::Server *server = nullptr) const
    {
        QUrl url = (server ? server : _server.get())->url();
        url.setPath(path);
        return url;
    }

    // Runs one request to the end and records what the job says about it.
    Outcome run(SimpleNetworkJob *job, const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(), int timeoutMsec = -1)
    {
        // Filled by the lambda through a reference while destroyed.wait() below runs the event
        // loop.
        Outcome outcome;
        connect(job, &SimpleNetworkJob::finishedSignal, this, [&](QNetworkReply *reply) {
            outcome.finished = true;
            outcome.error = reply->error();
            outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // The texts and the id have to be read here, inside the signal, because the job
            // deletes itself after finishing.
            outcome.errorString = job->errorString();
            outcome.requestId = job->requestId();
            outcome.errorStringParsingBody = job->errorStringParsingBody();
        });
        // Set up before the request starts so that the job's deletion cannot be missed. Waiting
        // for the deletion rather than for the finished signal also shows that the job cleans up
        // after itself.
        QSignalSpy destroyed(job, &QObject::destroyed);
        // The default of -1 leaves the job with its own time-out.
        if (timeoutMsec > 0)
            job->setTimeout(timeoutMsec);
        job->startRequest(verb, url, req);
        // The result is not checked here: a job that does not finish within 10 seconds leaves
        // outcome.finished false, which callers can test.
        destroyed.wait(10000);
        return outcome;
    }
    Outcome run(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest())
    {
        // Nothing deletes this job explicitly; it removes itself once it is done, which is what
        // the other overload waits for.
        return run(new SimpleNetworkJob(_account), verb, url, req);
    }

    // Runs this program in one of its child modes; it exits 0 or prints what failed.
    static void runChild(const QProcessEnvironment &env, const QStringList &arguments)
    {
        // The QVERIFYs below return from this helper alone, not from the calling test, though they
        // do mark that test as failed. Callers therefore make it their last step.
        QProcess child;
        child.setProcessEnvironment(env);
        // Puts both output streams of the child into readAll(), so that what it printed becomes
        // the failure message.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        QVERIFY(child.waitForFinished(30000));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, child.readAll().constData());
    }

private slots:
    void init()
    {
        // The server must be started and filled before makeAccount(), which takes the account's
        // URL from it.
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->start());
        _server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        QVERIFY(_server->createFile(QStringLiteral("alice"), QStringLiteral("/a.txt"), "hello"));
        _account = makeAccount(*_server);
    }
    void cleanup()
    {
        // Releases the fixture's account before the server it points to. Qt Test runs this after a
        // failed test too, so every test begins without leftovers.
        _account.clear();
        _server.reset();
    }

    // An empty caller value means that the test leaves that header unset. The last two columns are
    // what the server should receive.
    void requestHeaders_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("callerUserAgent");
        QTest::addColumn<QByteArray>("callerContentType");
        QTest::addColumn<QByteArray>("expectedUserAgent");
        QTest::addColumn<QByteArray>("expectedContentType");

        const QByteArray ours = Utility::userAgentString();
        QTest::newRow("plain GET") << QByteArray("GET") << QByteArray() << QByteArray() << ours << QByteArray();
        QTest::newRow("caller's user agent kept") << QByteArray("GET") << QByteArray("Other/1.0") << QByteArray() << QByteArray("Other/1.0") << QByteArray();
        // For PROPFIND the job's own content type replaces the caller's.
        QTest::newRow("PROPFIND content type") << QByteArray("PROPFIND") << QByteArray() << QByteArray("application/json") << ours
                                               << QByteArray("text/xml; charset=utf-8");
        // The verb is compared with its case: "propfind" does not count as PROPFIND, so
        // application/json goes through unchanged.
        QTest::newRow("lower-case propfind keeps its type") << QByteArray("propfind") << QByteArray() << QByteArray("application/json") << ours
                                                            << QByteArray("application/json");
    }
    void requestHeaders()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, callerUserAgent);
        QFETCH(QByteArray, callerContentType);
        QFETCH(QByteArray, expectedUserAgent);
        QFETCH(QByteArray, expectedContentType);

        QNetworkRequest req;
        req.setRawHeader("Accept", "text/html");
        if (!callerUserAgent.isEmpty())
            req.setHeader(QNetworkRequest::UserAgentHeader, callerUserAgent);
        if (!callerContentType.isEmpty())
            req.setHeader(QNetworkRequest::ContentTypeHeader, callerContentType);
        // Must not reach the server: the job puts its own id here, and the pattern below would not
        // match this text.
        req.setRawHeader("X-Request-ID", "chosen-by-caller");
        // The same request is sent twice so that the two ids can be compared. They must differ
        // even though both start from the same header values.
        const Outcome first = run(verb, at(QStringLiteral("/remote.php/dav/files/alice/a.txt")), req);
        const Outcome second = run(verb, at(QStringLiteral("/remote.php/dav/files/alice/a.txt")), req);
        QVERIFY(first.finished && second.finished);

        const auto log = _server->log().requests();
        // Exactly one log entry per run: BasicAccessManager sends the authorization up front, so
        // there is no extra round for a 401 challenge.
        QCOMPARE(log.size(), 2);
        const auto &seen = log.first();
        QCOMPARE(seen.header("User-Agent"), expectedUserAgent);
        QCOMPARE(seen.header("Accept"), QByteArray("*/*"));
        QCOMPARE(seen.header("Content-Type"), expectedContentType);
        // A lower-case UUID without the braces that QUuid::toString() adds by default.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")).match(QString::fromLatin1(seen.header("X-Request-ID"))).hasMatch());
        // The id the job reports must be the one sent, so that a client-side message can be
        // matched with the server's log.
        QCOMPARE(first.requestId, seen.header("X-Request-ID"));
        QVERIFY(log.at(1).header("X-Request-ID") != seen.header("X-Request-ID"));
    }

    void eachAccessManagerHasItsOwnJar()
    {
        AccessManager one;
        AccessManager two;
        QVERIFY(qobject_cast<CookieJar *>(one.cookieJar()));
        QVERIFY(one.cookieJar() != two.cookieJar());
        // A fresh manager starts without cookies for the server, so none are carried over from
        // another manager.
        QVERIFY(one.cookieJar()->cookiesForUrl(_server->url()).isEmpty());
    }

    // The switch is read once per process: each case runs in a child.
    void http2Switch_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("allowed");
        // A null value stands for a variable that is not set at all, which http2Switch() tells
        // apart with isNull().
        QTest::newRow("unset") << QByteArray() << false;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("1") << QByteArray("1") << true;
        // Of the values tried here "1" alone switches HTTP/2 on; other text, even if it sounds
        // affirmative, leaves it off.
        QTest::newRow("yes") << QByteArray("yes") << false;
    }
    void http2Switch()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, allowed);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable may be set in the environment the tests run in; without removing it the
        // "unset" row would test that value.
        env.remove(QStringLiteral("FARHAVEN_HTTP2_ENABLED"));
        if (!value.isNull())
            env.insert(QStringLiteral("FARHAVEN_HTTP2_ENABLED"), QString::fromLatin1(value));
        runChild(env, { QStringLiteral("--http2-child"), allowed ? QStringLiteral("1") : QStringLiteral("0") });
    }

    void timeoutInterval()
    {
        // The time-out is shared by all jobs of the process, so it is put back below for the tests
        // that follow.
        const int saved = AbstractNetworkJob::httpTimeout();
        AbstractNetworkJob::setHttpTimeout(0);
        // The setting is in seconds and the job's value in milliseconds. 0 means no setting and
        // gives the default of 300000 ms, which is five minutes; 45 gives 45000 ms.
        QCOMPARE(SimpleNetworkJob(_account).timeoutMsec(), 300000);
        AbstractNetworkJob::setHttpTimeout(45);
        QCOMPARE(SimpleNetworkJob(_account).timeoutMsec(), 45000);
        AbstractNetworkJob::setHttpTimeout(saved);

        // The variable is read once per process.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FARHAVEN_TIMEOUT"), QStringLiteral("20"));
        runChild(env, { QStringLiteral("--timeout-child") });
    }

    void timeoutAbortsWithItsText()
    {
        // The answer is held back for 3000 ms while the job gives up after 150 ms. Finishing in
        // under 2500 ms therefore proves that the time-out ended the request and not the late
        // answer.
        _server->addFault(Fault::delay("GET", QStringLiteral("^/remote.php/dav/files/alice/a.txt$"), 3000));
        QElapsedTimer timer;
        timer.start();
        const Outcome outcome = run(new SimpleNetworkJob(_account), "GET", at(QStringLiteral("/remote.php/dav/files/alice/a.txt")), QNetworkRequest(), 150);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
        QCOMPARE(outcome.errorString, QStringLiteral("Connection timed out"));
        QVERIFY(timer.elapsed() < 2500);
    }

    void timeoutWithoutReplyDeletesTheJob()
    {
        // The job is never started, so there is no reply to abort. Its timer must still remove it,
        // or it would stay around for good.
        auto job = new SimpleNetworkJob(_account);
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->setTimeout(20);
        QVERIFY(destroyed.wait(2000));
    }

    // The account replaces its access manager (a new connection check) while a
    // request is under way: the job still gets its answer, then lets the account go.
    void replacedAccessManagerFinishesItsRequest()
    {
        // The delay keeps the request open while the access manager is replaced below.
        _server->addFault(Fault::delay("GET", QStringLiteral("^/remote.php/dav/files/alice/a.txt$"), 300));
        auto job = new SimpleNetworkJob(_account);
        int status = 0;
        connect(job, &SimpleNetworkJob::finishedSignal, this,
            [&status](QNetworkReply *reply) { status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); });
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->startRequest("GET", at(QStringLiteral("/remote.php/dav/files/alice/a.txt")));
        // Turns null when the old manager is deleted, without keeping it alive.
        const QPointer<QNetworkAccessManager> oldManager = _account->networkAccessManager();
        _account->resetNetworkAccessManager();
        QVERIFY(_account->networkAccessManager() != oldManager);

        QVERIFY(destroyed.wait(10000));
        QCOMPARE(status, 200);
        // The old manager may go slightly later than the job, so the check is repeated while
        // events are processed.
        QTRY_VERIFY(!oldManager);
        // The weak pointer does not count as an owner. Once the fixture gives up its own
        // reference, the account must be gone at once; if not, the finished job or something it
        // left behind still holds it.
        const QWeakPointer<Account> account = _account;
        _account.clear();
        QVERIFY(account.isNull());
    }

    void pauserHoldsTheTimeout()
    {
        // The server's delay is far beyond every timeout here, so only the jobs'
        // own timers end the requests, however loaded the machine is.
        const QUrl url = at(QStringLiteral("/remote.php/dav/files/alice/a.txt"));
        // The fault has to apply to every request, as three jobs ask for the same file. A fault
        // that matched just once would let the second job get a normal answer.
        _server->addFault(always(Fault::delay("GET", QStringLiteral("^/remote.php/dav/files/alice/a.txt$"), 5000)));
        auto job = new SimpleNetworkJob(_account);
        QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
        job->setTimeout(200);
        QNetworkReply *reply = job->startRequest("GET", url);
        {
            // Holds the first job's timer until the end of this block.
            NetworkJobTimeoutPauser pauser(reply);
            // Started later with a longer timeout: it ends after the paused job's timer would have.
            auto later = new SimpleNetworkJob(_account);
            QSignalSpy laterDone(later, &SimpleNetworkJob::finishedSignal);
            later->setTimeout(400);
            later->startRequest("GET", url);
            // This job ends after about 400 ms, twice the paused job's 200 ms. Without the pause
            // the first job would be finished by now and the next two checks would fail.
            QVERIFY(waitFor(laterDone));
            QVERIFY(done.isEmpty());
            QVERIFY(!job->timedOut());
        }
        // The timer runs again from the start: a shorter one started now ends first.
        auto shorter = new SimpleNetworkJob(_account);
        QSignalSpy shorterDone(shorter, &SimpleNetworkJob::finishedSignal);
        shorter->setTimeout(100);
        shorter->startRequest("GET", url);
        QVERIFY(waitFor(done));
        QVERIFY(job->timedOut());
        // Counted from the end of the pause, the shorter job ends at about 100 ms and the first at
        // about 200 ms. Had the paused time been counted, the first job would have timed out at
        // once and this count would be 0.
        QCOMPARE(shorterDone.count(), 1);
    }

    void errorTexts_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<QString>("parsingBody");

        const QString path = QStringLiteral("^/remote.php/dav/files/alice/a.txt$");
        // @URL@ is filled in by errorTexts(), because the server and its URL do not exist yet when
        // the rows are made.
        const QString replied = QStringLiteral("Server replied \"404 Not Found\" to \"GET @URL@\"");
        // The body "gone" is not XML, so both texts are the same.
        QTest::newRow("reason phrase") << Fault::respond("GET", path, 404, "gone") << replied << replied;
        QTest::newRow("FH-ErrorString wins over the body")
            << Fault::respond("GET", path, 403, TestServer::HttpResponse::davError(403, QStringLiteral("E"), QStringLiteral("from body")).body, headers("FH-ErrorString", "from header"))
            << QStringLiteral("from header") << QStringLiteral("from header");
        // The header is found whatever its case, and its text ends at the NUL: of the 8 bytes
        // given, "cut" remains.
        QTest::newRow("lower-case header name")
            << Fault::respond("GET", path, 403, QByteArray(), headers("fh-errorstring", QByteArray("cut\0here", 8)))
            << QStringLiteral("cut") << QStringLiteral("cut");
        // The message from the body is added in parentheses to errorStringParsingBody() alone;
        // errorString() does not use the body.
        QTest::newRow("XML message") << Fault::davError("GET", path, 404, QStringLiteral("Sabre\\DAV\\Exception\\NotFound"), QStringLiteral("File missing"))
                                     << replied << replied + QStringLiteral(" (File missing)");
        QTest::newRow("exception when the message is empty")
            << Fault::davError("GET", path, 404, QStringLiteral("Sabre\\DAV\\Exception\\NotFound"), QString())
            << replied << replied + QStringLiteral(" (Sabre\\DAV\\Exception\\NotFound)");
        // A message element counts only below an error root, so the "x" inside this multistatus is
        // ignored.
        QTest::newRow("non-error XML adds nothing")
            << Fault::respond("GET", path, 404, "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:message>x</d:message></d:multistatus>")
            << replied << replied;
    }
    void errorTexts()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, errorString);
        QFETCH(QString, parsingBody);
        _server->addFault(fault);
        const Outcome outcome = run("GET", at(QStringLiteral("/remote.php/dav/files/alice/a.txt")));
        QVERIFY(outcome.finished);
        // Built here, for the server of this row, in the display form that the error text uses.
        const QString url = at(QStringLiteral("/remote.php/dav/files/alice/a.txt")).toDisplayString();
        QCOMPARE(outcome.errorString, errorString.replace(QLatin1String("@URL@"), url));
        QCOMPARE(outcome.errorStringParsingBody, parsingBody.replace(QLatin1String("@URL@"), url));
    }


    void extractErrorMessage_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // With both elements present the message is preferred to the exception name.
        QTest::newRow("message") << QByteArray("<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\"><s:exception>E</s:exception><s:message>M</s:message></d:error>") << QStringLiteral("M");
        // The prefix is bound to another namespace here, and the exception is still found.
        QTest::newRow("exception only") << QByteArray("<d:error xmlns:d=\"DAV:\"><s:exception xmlns:s=\"x\">E</s:exception></d:error>") << QStringLiteral("E");
        QTest::newRow("not an error root") << QByteArray("<other><message>M</message></other>") << QString();
        QTest::newRow("not XML") << QByteArray("just text") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void extractErrorMessage()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // The qualification is needed: inside this class the plain name means the test slot.
        QCOMPARE(FHC::extractErrorMessage(body), message);
        QCOMPARE(FHC::errorMessage(QStringLiteral("Base"), body), message.isEmpty() ? QStringLiteral("Base") : QStringLiteral("Base (%1)").arg(message));
    }

    void redirectChainStopsAtTheLimit()
    {
        // Twelve redirects lead from /hop/0 to /hop/12, more than a job follows, so it is the
        // limit that ends the chain. The closing $ keeps the rule for /hop/1 from also matching
        // /hop/10 and /hop/11.
        for (int i = 0; i < 12; ++i)
            _server->addFault(always(Fault::redirect("GET", QStringLiteral("^/hop/%1$").arg(i), 302, QStringLiteral("/hop/%1").arg(i + 1))));
        auto job = new SimpleNetworkJob(_account);
        QList<int> counts;
        connect(job, &AbstractNetworkJob::redirected, this, [&](QNetworkReply *, const QUrl &, int count) { counts.append(count); });
        const Outcome outcome = run(job, "GET", at(QStringLiteral("/hop/0")));
        // The count given with the signal is the number of redirects followed before it, so nine
        // follows report 0 to 8. Together with the first request that makes the ten in the log,
        // /hop/0 to /hop/9, and the last 302 is handed to the caller as the result.
        QCOMPARE(counts, QList<int>({ 0, 1, 2, 3, 4, 5, 6, 7, 8 }));
        QCOMPARE(outcome.status, 302);
        const auto log = _server->log().requests();
        QCOMPARE(log.size(), 10);
        QSet<QByteArray> ids;
        for (const auto &request : log)
            ids.insert(request.header("X-Request-ID"));
        QCOMPARE(ids.size(), 10); // fresh on every hop
        QCOMPARE(outcome.requestId, log.last().header("X-Request-ID"));
    }

    // Two requests mean that the redirect was followed. One request with a final 302 means that
    // the job refused the target and reported the redirect itself.
    void redirects_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("finalStatus");
        QTest::addColumn<int>("requests");
        const QString start = QStringLiteral("/start");
        QTest::newRow("relative target") << start << QStringLiteral("/remote.php/dav/files/alice/a.txt") << 200 << 2;
        QTest::newRow("to itself") << start << start << 302 << 1;
        // Sent in another form than asked for (Qt would drop ".x"), it is still the same URL.
        QTest::newRow("to itself, below a dot and one character") << QStringLiteral("/a/.x/start") << QStringLiteral("/a/.x/start") << 302 << 1;
        QTest::newRow("to a local file") << start << QStringLiteral("file:///etc/passwd") << 302 << 1;
        QTest::newRow("to another protocol") << start << QStringLiteral("ftp://127.0.0.1/x") << 302 << 1;
    }
    void redirects()
    {
        QFETCH(QString, from);
        QFETCH(QString, location);
        QFETCH(int, finalStatus);
        QFETCH(int, requests);
        // The fault repeats so that a job which wrongly followed a redirect to itself would get
        // another 302 and show up in the request count. The path is escaped because one row
        // contains a dot.
        _server->addFault(always(Fault::redirect("GET", QLatin1Char('^') + QRegularExpression::escape(from) + QLatin1Char('$'), 302, location)));
        const Outcome outcome = run("GET", at(from));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.status, finalStatus);
        QCOMPARE(_server->log().requests().size(), requests);
    }

    // A redirected upload must not arrive empty or cut: the body is sent again from its start.
    void redirectResendsTheWholeBody_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("307") << 307;
        QTest::newRow("308") << 308;
    }
    void redirectResendsTheWholeBody()
    {
        QFETCH(int, status);
        // 18 bytes repeated 2000 times make 36000 bytes, and the comparison at the end would
        // notice a missing start or tail.
        const QByteArray content = QByteArray("redirected upload ").repeated(2000);
        _server->addFault(Fault::redirect("PUT", QStringLiteral("^/start$"), status, QStringLiteral("/remote.php/dav/files/alice/b.txt")));

        // A file, as uploads send: reading it moves its position (a QBuffer's would not).
        QTemporaryDir dir;
        const QString fileName = dir.filePath(QStringLiteral("upload"));
        {
            // The inner block closes the file, which writes out buffered data before it is opened
            // again for reading.
            QFile out(fileName);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(content);
        }
        auto body = new QFile(fileName);
        QVERIFY(body->open(QIODevice::ReadOnly));
        auto job = new SimpleNetworkJob(_account);
        int finalStatus = 0;
        connect(job, &SimpleNetworkJob::finishedSignal, this,
            [&](QNetworkReply *reply) { finalStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); });
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->startRequest("PUT", at(QStringLiteral("/start")), QNetworkRequest(), body);
        QVERIFY(destroyed.wait(10000));

        // Either success status will do: 201 for a created file, 204 for a replaced one.
        QVERIFY(finalStatus == 201 || finalStatus == 204);
        const auto log = _server->log().requests();
        QCOMPARE(log.size(), 2);
        // If the file were not set back to its start, the second request would send what was left
        // after the first one, possibly nothing.
        QCOMPARE(log.at(1).bodySize, qint64(content.size()));
        QCOMPARE(_server->content(QStringLiteral("alice"), QStringLiteral("/b.txt")), content);
    }

    void receiverMayStopFollowing()
    {
        _server->addFault(Fault::redirect("GET", QStringLiteral("^/start$"), 301, QStringLiteral("/remote.php/dav/files/alice/a.txt")));
        auto job = new SimpleNetworkJob(_account);
        // The signal arrives before the job goes on to the new address, so a receiver can still
        // stop it. The 301 then becomes the final answer and the target is not requested.
        connect(job, &AbstractNetworkJob::redirected, job, [job] { job->setFollowRedirects(false); });
        const Outcome outcome = run(job, "GET", at(QStringLiteral("/start")));
        QCOMPARE(outcome.status, 301);
        QCOMPARE(_server->log().requests().size(), 1);
    }

    void credentialsStayWithTheirOrigin()
    {
        TestServer::Server other;
        QVERIFY(other.start());
        const QUrl target = at(QStringLiteral("/elsewhere"), &other);
        // The target need not exist on the other server; what matters is the headers its log
        // shows.
        _server->addFault(Fault::redirect("GET", QStringLiteral("^/start$"), 307, target.toString()));
        // Cookies are not separated by port, so the jar alone would also offer this one to the
        // second server on the same host. The job has to hold it back itself.
        _account->networkAccessManager()->cookieJar()->setCookiesFromUrl({ QNetworkCookie("sid", "secret") }, _server->url());

        QNetworkRequest req;
        // A cookie header set by the caller must be dropped at the other origin as well, not just
        // the one from the jar.
        req.setRawHeader("Cookie", "manual=secret");
        run("GET", at(QStringLiteral("/start")), req);

        const auto first = _server->log().requests();
        QCOMPARE(first.size(), 1);
        QVERIFY(first.first().header("Authorization").startsWith("Basic "));
        QVERIFY(first.first().header("Cookie").contains("sid=secret"));
        const auto second = other.log().requests();
        QCOMPARE(second.size(), 1); // same host, other port: another origin
        QVERIFY(!second.first().headers.contains("Authorization"));
        QVERIFY(!second.first().headers.contains("Cookie"));
    }

    void httpsIsNeverDowngraded()
    {
        TestServer::Server secure;
        TestServer::Server::Options options;
        options.https = true;
        QVERIFY(secure.start(options));
        secure.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        auto account = makeAccount(secure);
        // The account has to approve the test server's certificate, or the connection would fail
        // before any redirect is seen.
        account->setApprovedCerts({ secure.certificate().certificate });

        secure.addFault(Fault::redirect("GET", QStringLiteral("^/down$"), 302, at(QStringLiteral("/status.php")).toString()));
        const Outcome refused = run(new SimpleNetworkJob(account), "GET", at(QStringLiteral("/down"), &secure));
        QCOMPARE(refused.status, 302);
        // The plain server must not even be contacted; a final 302 alone would not show that.
        QVERIFY(_server->log().requests().isEmpty());

        // The opposite direction, from http to https, is allowed and followed to the end.
        _server->addFault(Fault::redirect("GET", QStringLiteral("^/up$"), 302, at(QStringLiteral("/status.php"), &secure).toString()));
        _account->setApprovedCerts({ secure.certificate().certificate });
        const Outcome followed = run("GET", at(QStringLiteral("/up")));
        QCOMPARE(followed.status, 200);
    }

    void retryDropsTheCookieHeader()
    {
        // Allows one retry. The credentials use it up on the 500 below, and a second failure would
        // be final.
        static_cast<TestCredentials *>(_account->credentials())->_retries = 1;
        // Applies to the first request only, so the retry gets the real file and ends with 200.
        _server->addFault(Fault::respond("GET", QStringLiteral("^/remote.php/dav/files/alice/a.txt$"), 500, "try again"));
        QNetworkRequest req;
        req.setRawHeader("Cookie", "stale=1");
        const Outcome outcome = run("GET", at(QStringLiteral("/remote.php/dav/files/alice/a.txt")), req);
        QCOMPARE(outcome.status, 200);
        const auto log = _server->log().requests();
        QCOMPARE(log.size(), 2);
        QVERIFY(log.at(0).header("Cookie").contains("stale=1"));
        // The caller's cookie goes with the first attempt but not with the retry, which also gets
        // a new request id.
        QVERIFY(!log.at(1).header("Cookie").contains("stale=1"));
        QVERIFY(log.at(0).header("X-Request-ID") != log.at(1).header("X-Request-ID"));
    }

    void credentialFailures_data()
    {
        QTest::addColumn<bool>("ignore");
        QTest::newRow("handled") << false;
        QTest::newRow("ignored") << true;
    }
    void credentialFailures()
    {
        QFETCH(bool, ignore);
        auto account = makeAccount(*_server);
        // Replaces the credentials from makeAccount() with a wrong password. They allow no
        // retries, so the 401 is final.
        account->setCredentials(new TestCredentials(QStringLiteral("alice"), QStringLiteral("wrong")));
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);
        auto job = new SimpleNetworkJob(account);
        job->setIgnoreCredentialFailure(ignore);
        QSignalSpy networkError(job, &AbstractNetworkJob::networkError);
        const Outcome outcome = run(job, "GET", at(QStringLiteral("/remote.php/dav/files/alice/a.txt")));
        QCOMPARE(outcome.status, 401);
        // The job reports the error once in both rows; ignoring credential failures silences the
        // account's signal alone.
        QCOMPARE(networkError.size(), 1);
        // Row "handled" expects the signal (isEmpty() is false, as is ignore), and row "ignored"
        // expects none (both are true).
        QCOMPARE(invalid.isEmpty(), ignore);
    }
};

// Child modes, for values read once per process. Each prints what differs.

static bool http2Allowed(AccessManager &manager, const QUrl &url, bool asked)
{
    QNetworkRequest request(url);
    if (asked)
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);
    // The attribute is read from the request kept in the reply, straight after sending. No answer
    // is awaited, so nothing has to listen at the address.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    return reply->request().attribute(QNetworkRequest::Http2AllowedAttribute).toBool();
}

// Expects the parent to have set or removed the variable already, before the access manager first
// reads it. Prints each failed check and returns 1 if there was one, else 0.
static int runHttp2Child(bool expected)
{
    const QUrl secure(QStringLiteral("https://127.0.0.1:1/"));
    AccessManager manager;
    int failures = 0;
    auto check = [&failures](bool ok, const char *what) {
        if (!ok) {
            printf("%s\n", what);
            ++failures;
        }
    };
    check(http2Allowed(manager, secure, false) == expected, "HTTP/2 on https does not follow the variable");
    // Switches the variable to the opposite value. The next check still expects the first result,
    // which shows that the value is kept after the first reading.
    qputenv("FARHAVEN_HTTP2_ENABLED", expected ? "0" : "1");
    check(http2Allowed(manager, secure, false) == expected, "a later change of the variable took effect");
    // For plain http the variable plays no part: what the caller asked for must remain, whether
    // HTTP/2 is switched on or off.
    check(http2Allowed(manager, QUrl(QStringLiteral("http://127.0.0.1:1/")), true), "a plain http request lost the caller's choice");
    return failures ? 1 : 0;
}

static int runTimeoutChild()
{
    // The parent sets the variable to 20 seconds, so a new job must report 20000 ms.
    const qint64 interval = SimpleNetworkJob(Account::create()).timeoutMsec();
    if (interval == 20000)
        return 0;
    printf("FARHAVEN_TIMEOUT=20 gave a job time-out of %lld ms\n", static_cast<long long>(interval));
    return 1;
}

// The child modes need the exact argument count and name; any other command line goes to Qt Test,
// so its usual options keep working. The application object comes first because the child modes
// use Qt networking too.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--http2-child") == 0)
        return runHttp2Child(qstrcmp(argv[2], "1") == 0);
    if (argc == 2 && qstrcmp(argv[1], "--timeout-child") == 0)
        return runTimeoutChild();
    TestAbstractNetworkJob test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "testabstractnetworkjob.moc"
