// The client program's OCS request form: parameters by verb, the pass list
// of status codes, ETags and the navigation-apps request.

#include "accounts/ocsjob.h"
#include "accounts/ocsnavigationappsjob.h"
#include "creds/webflowcredentials.h"
#include "fixtures/accountfixture.h"

using namespace FHC;
using namespace AccountTest;
using TestServer::Fault;
using TestServer::OcsReply;
using TestServer::OcsRequest;

using Params = QList<QPair<QString, QString>>;
Q_DECLARE_METATYPE(Params)

namespace {
// Makes the OcsJob members that shape a request callable from outside, so each test can build its
// own request without a dedicated subclass.
class ProbeJob : public OcsJob
{
public:
    explicit ProbeJob(AccountPtr account)
        : OcsJob(account)
    {
    }
    using OcsJob::addParam;
    using OcsJob::addPassStatusCode;
    using OcsJob::appendPath;
    using OcsJob::setVerb;
    void go() { start(); }
};
}

// Each test function, and each data row, starts with a new server and account from init(). A test
// shapes a ProbeJob, starts it, and then compares either the signals it emitted or the request the
// server recorded.
class TestOcsJob : public QObject, public Fixture
{
    Q_OBJECT

    AccountPtr _account;

    // The job comes from a plain new with no owner here, and the callers don't delete it: a
    // started job deletes itself once it is done, which statusCodes() relies on when it waits for
    // destroyed. Note that the server's handlers are registered without the "ocs/v2.php/" part
    // that the job's path needs.
    ProbeJob *probe(const QByteArray &verb, const QString &path = QStringLiteral("ocs/v2.php/test/echo"))
    {
        auto job = new ProbeJob(_account);
        job->setVerb(verb);
        job->setPath(path);
        return job;
    }

private slots:
    void initTestCase() { QVERIFY(initSuite()); }
    void init()
    {
        QVERIFY(initServer());
        for (const QByteArray verb : { "GET", "POST", "PUT", "DELETE" }) {
            _server->ocs().add(verb, QStringLiteral("test/echo"), [](OcsRequest &) { return OcsReply::ok(QJsonObject()); });
        }
        // The reply carries two numbers, 200 and 404. The job must judge by the second:
        // statusCodes() expects 404 from both ocsError and jobFinished.
        _server->ocs().add("GET", QStringLiteral("test/refuse"), [](OcsRequest &) {
            return OcsReply::error(200, 404, QStringLiteral("nothing here"));
        });
        _account = AccountManager::instance()->createAccount();
        _account->setUrl(_server->url());
        _account->setCredentials(new WebFlowCredentials(QStringLiteral("alice"), _appPassword));
    }

    void parametersByVerb_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("body");
        // Names and values are both percent-encoded: "a b&c" becomes a%20b%26c, "x+y=%" becomes
        // x%2By%3D%25, and the name "q/" becomes q%2F. The repeated name p stays as two pairs in
        // the order added. A bare + would be read back as a space by a form decoder.
        const QByteArray encoded = "p=a%20b%26c&p=x%2By%3D%25&q%2F=%2F";
        // GET carries the parameters in the query, ahead of format=json. POST and PUT move them to
        // the body, and the query keeps format=json alone.
        QTest::newRow("GET") << QByteArray("GET") << QByteArray(encoded + "&format=json") << QByteArray();
        QTest::newRow("POST") << QByteArray("POST") << QByteArray("format=json") << encoded;
        QTest::newRow("PUT") << QByteArray("PUT") << QByteArray("format=json") << encoded;
        // The parameters are added to this job as well, yet must show up neither in the query nor
        // in the body.
        QTest::newRow("DELETE sends none") << QByteArray("DELETE") << QByteArray("format=json") << QByteArray();
    }

    void parametersByVerb()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, body);
        auto job = probe(verb);
        job->addParam(QStringLiteral("p"), QStringLiteral("a b&c"));
        job->addParam(QStringLiteral("p"), QStringLiteral("x+y=%"));
        job->addParam(QStringLiteral("q/"), QStringLiteral("/"));
        // The spy is attached before the job starts, so the signal can't be missed.
        QSignalSpy finished(job, &OcsJob::jobFinished);
        job->go();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.first().at(1).toInt(), 200);

        const auto request = _server->requests(verb, QStringLiteral("test/echo")).last();
        QCOMPARE(request.rawQuery, query);
        QCOMPARE(request.body, body);
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        // Expected for every verb, including GET and DELETE, whose bodies are empty.
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(!request.header("Authorization").isEmpty());
    }

    void statusCodes()
    {
        // 404 is not on this job's pass list, so the reply ends in ocsError with the code and the
        // server's message.
        auto refused = probe("GET", QStringLiteral("ocs/v2.php/test/refuse"));
        QSignalSpy error(refused, &OcsJob::ocsError);
        refused->go();
        QVERIFY(error.wait(10000));
        QCOMPARE(error.first().at(0).toInt(), 404);
        QCOMPARE(error.first().at(1).toString(), QStringLiteral("nothing here"));

        auto passed = probe("GET", QStringLiteral("ocs/v2.php/test/refuse"));
        // Same reply as before, but with 404 on the pass list it arrives through jobFinished,
        // which still hands over the real code rather than 200.
        passed->addPassStatusCode(404);
        QSignalSpy finished(passed, &OcsJob::jobFinished);
        passed->go();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.first().at(1).toInt(), 404);

        // 304 without a body passes; its ETag, in HTTP/2's lower case, comes first.
        TestServer::HttpHeaders etag;
        etag.set("etag", "\"e1\"");
        _server->addFault(Fault::respond("GET", QStringLiteral("test/echo"), 304, QByteArray(), etag));
        auto notModified = probe("GET");
        // Both handlers append to one list, so the comparison checks the order of the signals as
        // well as their values. The "1" in "finished 1 304" is json.isNull(): an empty body yields
        // a null document.
        QStringList order;
        connect(notModified, &OcsJob::etagResponseHeaderReceived, this, [&](const QByteArray &value, int code) {
            order << QString::fromLatin1(value) + QLatin1Char(' ') + QString::number(code);
        });
        connect(notModified, &OcsJob::jobFinished, this, [&](const QJsonDocument &json, int code) {
            order << QStringLiteral("finished %1 %2").arg(json.isNull()).arg(code);
        });
        // Waiting for destruction means that both signals have had their chance, and that no
        // handler can touch the local list after the function returns.
        QSignalSpy done(notModified, &QObject::destroyed);
        notModified->go();
        QVERIFY(done.wait(10000));
        QCOMPARE(order, (QStringList { QStringLiteral("\"e1\" 304"), QStringLiteral("finished 1 304") }));
    }

    void appendPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << "/x";
        QTest::newRow("a/b") << "a/b" << "a/b/x";
        // The separator is added without looking at what the path ends with, so "a/" plus "x"
        // gives "a//x", and an empty path gives "/x".
        QTest::newRow("a/") << "a/" << "a//x";
    }

    void appendPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        // This job may live on the stack because it is not started; a started one would delete
        // itself.
        ProbeJob job(_account);
        job.setPath(path);
        job.appendPath(QStringLiteral("x"));
        QCOMPARE(job.path(), expected);
    }

    void navigationAppsRequest()
    {
        QUrl url = _server->url();
        // The account's own path must stay in front of the OCS path, while its query must vanish:
        // the request's query is expected to hold just the job's own parameters.
        url.setPath(QStringLiteral("/cloud"));
        url.setQuery(QStringLiteral("dropped=1"));
        _account->setUrl(url);
        auto job = new OcsNavigationAppsJob(_account);
        // The test is about the request sent, so it waits for the job to go away and doesn't look
        // at the reply.
        QSignalSpy done(job, &QObject::destroyed);
        job->getNavigationApps();
        QVERIFY(done.wait(10000));
        const auto request = _server->requests("GET").last();
        QCOMPARE(request.path, QStringLiteral("/cloud/ocs/v2.php/core/navigation/apps"));
        QCOMPARE(request.rawQuery, QByteArray("absolute=true&format=json"));
    }
};

QTEST_MAIN(TestOcsJob)
#include "testocsjob.moc"
