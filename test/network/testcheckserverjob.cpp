// status.php checks against the loopback server: the subdirectory retry,
// permanent redirects, the size cap, time-outs and TLS details.

#include "fixtures/netjobfixture.h"

#include "network/jobs/checkserverjob.h"

#include <QJsonDocument>

using namespace FHC;
using namespace NetJobTest;
using TestServer::Fault;

namespace {

// What one job reported. The flags start false, so a signal that never came stays visible as
// false. The url field is filled by either a find or a time-out, so the flags tell which one it
// belongs to.
struct Check
{
    bool found = false;
    bool notFound = false;
    bool timedOut = false;
    QUrl url;
    QJsonObject info;
    int notFoundStatus = -1;
};

// Serves both as the server's normal answer and as input for the field parsing test, so the two
// agree on what a complete status looks like.
const QByteArray statusJson = "{\"installed\":true,\"version\":\"29.0.1.2\",\"versionstring\":\"29.0.1\"}";

} // namespace

class TestCheckServerJob : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    // Made from the running server in init() and released before it in cleanup().
    AccountPtr _account;

    // Runs one job to its end and returns the signals it gave. A timeout of 0 or less, as by
    // default, leaves the job's own setting in place.
    Check check(AccountPtr account, int timeoutMsec = -1)
    {
        Check result;
        auto job = new CheckServerJob(account);
        connect(job, &CheckServerJob::instanceFound, this, [&](const QUrl &url, const QJsonObject &info) {
            result.found = true;
            result.url = url;
            result.info = info;
        });
        // The status is read inside the handler, while the reply is at hand. A reply without an
        // HTTP status gives 0, which differs from the initial -1 that means no signal.
        connect(job, &CheckServerJob::instanceNotFound, this, [&](QNetworkReply *reply) {
            result.notFound = true;
            result.notFoundStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        });
        connect(job, &CheckServerJob::timeout, this, [&](const QUrl &url) {
            result.timedOut = true;
            result.url = url;
        });
        // Waiting for destruction rather than for one of the results collects whatever the job
        // emits, including two outcomes at once. The job deletes itself, so it isn't deleted here.
        // The spy has to exist before start() to be sure of seeing the signal.
        QSignalSpy destroyed(job, &QObject::destroyed);
        if (timeoutMsec > 0)
            job->setTimeout(timeoutMsec);
        job->start();
        destroyed.wait(5000);
        return result;
    }
    // Replaces the whole path of the server's URL, so an empty path gives the bare host address.
    // Without a server argument the fixture's own server is used.
    QUrl at(const QString &path, TestServer::Server *server = nullptr) const
    {
        QUrl url = (server ? server : _server.get())->url();
        url.setPath(path);
        return url;
    }

private slots:
    // Runs before each test function and each data row, so added faults and the request log never
    // carry over. The account is made last because it is built from the started server.
    void init()
    {
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->start());
        _server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        _server->mergeStatus(QJsonDocument::fromJson(statusJson).object());
        _account = makeAccount(*_server);
    }
    void cleanup()
    {
        _account.clear();
        _server.reset();
    }

    void statusFields_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("versionString");
        QTest::addColumn<bool>("installed");
        QTest::newRow("full") << statusJson << QStringLiteral("29.0.1.2") << QStringLiteral("29.0.1") << true;
        // Values of the wrong type are not converted: the string "true" does not count as
        // installed, and the number 29 gives an empty version.
        QTest::newRow("wrong types") << QByteArray("{\"installed\":\"true\",\"version\":29}") << QString() << QString() << false;
        QTest::newRow("empty") << QByteArray("{}") << QString() << QString() << false;
    }
    void statusFields()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, version);
        QFETCH(QString, versionString);
        QFETCH(bool, installed);
        const QJsonObject info = QJsonDocument::fromJson(json).object();
        QCOMPARE(CheckServerJob::version(info), version);
        QCOMPARE(CheckServerJob::versionString(info), versionString);
        QCOMPARE(CheckServerJob::installed(info), installed);
    }

    // The last column counts requests including redirect hops and the retry. An empty foundPath
    // means that the reported URL is the bare server address.
    void answers_data()
    {
        QTest::addColumn<QList<Fault>>("faults");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("foundPath");
        QTest::addColumn<int>("requests");

        // The anchors keep this pattern from also matching the retry below /tidewell, whose path
        // ends in status.php too.
        const QString root = QStringLiteral("^/status.php$");
        const QString sub = QStringLiteral("^/tidewell/status.php$");
        QTest::newRow("plain") << QList<Fault>() << true << QString() << 1;
        // The member only has to be present; its value doesn't decide whether a server was found.
        QTest::newRow("installed false still counts")
            << QList<Fault> { Fault::respond("GET", root, 200, "{\"installed\":false}") } << true << QString() << 1;
        // The 404 leads to a second request under /tidewell, which the server answers normally,
        // hence two requests. The reported URL has no path even so.
        QTest::newRow("subdirectory retry") << QList<Fault> { Fault::respond("GET", root, 404) } << true << QString() << 2;
        QTest::newRow("two 404s") << QList<Fault> { Fault::respond("GET", root, 404), Fault::respond("GET", sub, 404) } << false << QString() << 2;
        // A permanent redirect moves the reported address. The file name is cut off the target, so
        // /sub/status.php yields /sub.
        QTest::newRow("308 to a subpath")
            << QList<Fault> { Fault::redirect("GET", root, 308, QStringLiteral("/sub/status.php")), Fault::respond("GET", QStringLiteral("^/sub/status.php$"), 200, statusJson) }
            << true << QStringLiteral("/sub") << 2;
        // The temporary first hop keeps the later 301 from changing the address: the answer from
        // /b is accepted after three requests, but the URL stays the original one.
        QTest::newRow("302 then 301")
            << QList<Fault> { Fault::redirect("GET", root, 302, QStringLiteral("/a/status.php")),
                   Fault::redirect("GET", QStringLiteral("^/a/status.php$"), 301, QStringLiteral("/b/status.php")),
                   Fault::respond("GET", QStringLiteral("^/b/status.php$"), 200, statusJson) }
            << true << QString() << 3;
        // The target doesn't end in status.php, so no base address can be derived from it; the
        // answer counts and the URL stays.
        QTest::newRow("301 to another file") << QList<Fault> { Fault::redirect("GET", root, 301, QStringLiteral("/other.php")), Fault::respond("GET", QStringLiteral("^/other.php$"), 200, statusJson) }
                                             << true << QString() << 2;
        // The body would be valid, so the status 500 alone rejects it. Unlike a 404, it causes no
        // second request.
        QTest::newRow("server error") << QList<Fault> { Fault::respond("GET", root, 500, statusJson) } << false << QString() << 1;
        QTest::newRow("empty body") << QList<Fault> { Fault::respond("GET", root, 200, "") } << false << QString() << 1;
        QTest::newRow("not JSON") << QList<Fault> { Fault::respond("GET", root, 200, "<html>hi</html>") } << false << QString() << 1;
        QTest::newRow("no installed member") << QList<Fault> { Fault::respond("GET", root, 200, "{\"version\":\"1\"}") } << false << QString() << 1;
        QTest::newRow("top-level array") << QList<Fault> { Fault::respond("GET", root, 200, "[1]") } << false << QString() << 1;
        // The body is valid JSON with an "installed" member and differs from a good answer only in
        // its length of 5027 bytes.
        QTest::newRow("over the size cap")
            << QList<Fault> { Fault::respond("GET", root, 200, "{\"installed\":true,\"pad\":\"" + QByteArray(5000, 'x') + "\"}") } << false << QString() << 1;
        QTest::newRow("authentication failure") << QList<Fault> { Fault::respond("GET", root, 401, "no") } << false << QString() << 1;
    }
    void answers()
    {
        QFETCH(QList<Fault>, faults);
        QFETCH(bool, found);
        QFETCH(QString, foundPath);
        QFETCH(int, requests);
        for (const auto &fault : faults)
            _server->addFault(fault);
        // Checked at the end of each row; it matters for the 401 row, where a failed status check
        // must not mark the account's credentials as invalid.
        QSignalSpy invalid(_account.data(), &Account::invalidCredentials);

        const Check result = check(_account);
        QCOMPARE(result.found, found);
        QCOMPARE(result.notFound, !found);
        if (found)
            QCOMPARE(result.url, at(foundPath));
        // Catches a missing retry as well as an unwanted one, which the reported result alone
        // would not show.
        QCOMPARE(_server->log().requests().size(), requests);
        QVERIFY(invalid.isEmpty());
    }

    void permanentRedirectToHttps()
    {
        TestServer::Server secure;
        TestServer::Server::Options options;
        options.https = true;
        QVERIFY(secure.start(options));
        secure.mergeStatus(QJsonDocument::fromJson(statusJson).object());
        // The account has to approve the second server's certificate before the check, so that the
        // redirected TLS connection is accepted.
        _account->setApprovedCerts({ secure.certificate().certificate });
        _server->addFault(Fault::redirect("GET", QStringLiteral("^/status.php$"), 301, at(QStringLiteral("/status.php"), &secure).toString()));

        const Check result = check(_account);
        QVERIFY(result.found);
        // The reported URL takes its scheme, host and port from the redirect target.
        QCOMPARE(result.url, at(QString(), &secure));
        // The TLS details of the connection reach the account.
        QVERIFY(!_account->_peerCertificateChain.isEmpty());
        QCOMPARE(_account->_peerCertificateChain.first(), secure.certificate().certificate);
        QVERIFY(!_account->_sessionCipher.isNull());
    }

    void timeouts_data()
    {
        QTest::addColumn<bool>("duringRetry");
        QTest::newRow("first request") << false;
        QTest::newRow("retry") << true;
    }
    void timeouts()
    {
        QFETCH(bool, duringRetry);
        if (duringRetry) {
            // The quick 404 uses up the first request, so the delay hits the retry and shows that
            // the time-out covers that one too.
            _server->addFault(Fault::respond("GET", QStringLiteral("^/status.php$"), 404));
            _server->addFault(Fault::delay("GET", QStringLiteral("^/tidewell/status.php$"), 3000));
        } else {
            _server->addFault(Fault::delay("GET", QStringLiteral("^/status.php$"), 3000));
        }
        // The 200 ms limit runs out long before the 3000 ms delay, and well within the 5 seconds
        // that check() waits.
        const Check result = check(_account, 200);
        QVERIFY(result.timedOut);
        QVERIFY(!result.found && !result.notFound);
        // The signal names the request that was pending, status.php included, and not the base
        // address that a find reports.
        QCOMPARE(result.url, at(duringRetry ? QStringLiteral("/tidewell/status.php") : QStringLiteral("/status.php")));
    }
};

// No GUI is needed, but the jobs need the event loop support of the QCoreApplication this macro
// creates.
QTEST_GUILESS_MAIN(TestCheckServerJob)
#include "testcheckserverjob.moc"
