// OCS JSON jobs and the small server jobs against the loopback server:
// status codes, headers, query and body; OCS deletes; icons; private links.

#include "fixtures/netjobfixture.h"

#include "network/davnamespaces.h"
#include "network/jobs/deleteapijob.h"
#include "network/jobs/fetchprivatelinkurl.h"
#include "network/jobs/iconjob.h"
#include "network/jobs/jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace FHC;
using namespace NetJobTest;
using TestServer::Fault;
using TestServer::HttpHeaders;
using TestServer::OcsReply;
using TestServer::OcsRequest;

// Test data columns need a type known to QVariant; headers_data() has a column of this one. The
// macro specialises a Qt template, so it has to stand at global scope.
Q_DECLARE_METATYPE(FHC::TestServer::HttpHeaders)

namespace {

// Lets a data row spell out its reply headers in place, as HttpHeaders is filled through set() one
// field at a time.
HttpHeaders makeHeaders(std::initializer_list<QPair<QByteArray, QByteArray>> fields)
{
    HttpHeaders h;
    for (const auto &field : fields)
        h.set(field.first, field.second);
    return h;
}

// What a JsonApiJob reported during its life, gathered by run() so that tests can look at it after
// the job has deleted itself.
struct JsonOutcome
{
    // Counted rather than flagged, because the tests require exactly one jsonReceived, also on
    // failure.
    int calls = 0;
    QJsonDocument json;
    // Starts at -1 because 0 is a code the job really reports, for example when no answer arrives.
    int statusCode = -1;
    QList<QPair<QByteArray, int>> etags;
    // An empty list means that the signal was never sent, which differs from a sent false.
    QList<bool> notifications;
};

} // namespace

class TestJsonApiJob : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    AccountPtr _account;

    // Takes a heap-allocated job that has not been started, runs it to its end and returns what it
    // signalled. The job deletes itself, so the caller must not use the pointer afterwards.
    // Anything to be set on the job, such as verb, body or query, has to be set before this call.
    JsonOutcome run(JsonApiJob *job)
    {
        JsonOutcome outcome;
        connect(job, &JsonApiJob::jsonReceived, this, [&](const QJsonDocument &json, int code) {
            ++outcome.calls;
            outcome.json = json;
            outcome.statusCode = code;
        });
        connect(job, &JsonApiJob::etagResponseHeaderReceived, this, [&](const QByteArray &value, int code) {
            QCOMPARE(outcome.calls, 0); // before jsonReceived
            outcome.etags.append({ value, code });
        });
        connect(job, &JsonApiJob::allowDesktopNotificationsChanged, this, [&](bool allowed) { outcome.notifications.append(allowed); });
        // Created before start() so that the destruction cannot be missed. Waiting for it, rather
        // than for jsonReceived, also catches a second signal sent late.
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        // QVERIFY returns without a value when it fails, which does not compile in a function
        // returning JsonOutcome; the lambda gives it a void function to leave.
        [&] { QVERIFY(destroyed.wait(5000)); }();
        return outcome;
    }

private slots:
    void init()
    {
        // A new server for each row starts with an empty request log, which is why the tests can
        // take requests().first() as their own request.
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->start());
        _server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        QVERIFY(_server->createFile(QStringLiteral("alice"), QStringLiteral("/Docs/a.txt"), "hello"));
        // Sends back the JSON body and the method it received, giving the POST test an endpoint
        // that answers with success.
        _server->ocs().add("POST", QStringLiteral("test/echo"), [](OcsRequest &request) {
            return OcsReply::ok(QJsonObject { { QStringLiteral("body"), request.jsonBody }, { QStringLiteral("method"), QString::fromLatin1(request.http.method) } });
        });
        _account = makeAccount(*_server);
    }
    void cleanup()
    {
        // The account refers to the server's address, so it is let go before the server is.
        _account.clear();
        _server.reset();
    }

    void ocsStatusCode_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("statusCode");
        QTest::newRow("meta") << QByteArray("{\"ocs\":{\"meta\":{\"statuscode\":100},\"data\":[]}}") << 200 << 100;
        // Whitespace is no obstacle while the body parses as JSON; compare the text fallback
        // below, where it is.
        QTest::newRow("blank after the colon") << QByteArray("{\"ocs\":{\"meta\":{\"statuscode\": 100},\"data\":[]}}") << 200 << 100;
        // A plain search for the first "statuscode" would find the 5 inside data. The expected 200
        // shows that the value comes from ocs.meta.
        QTest::newRow("data before meta") << QByteArray("{\"ocs\":{\"data\":{\"statuscode\":5},\"meta\":{\"statuscode\":200}}}") << 200 << 200;
        // The body is not JSON, so the code is picked out of the raw text.
        QTest::newRow("text fallback") << QByteArray("oops \"statuscode\":7 oops") << 200 << 7;
        // The text search wants the digits directly after the colon. With a blank in between it
        // finds nothing and the result is 0.
        QTest::newRow("text fallback needs no blank") << QByteArray("oops \"statuscode\": 7") << 200 << 0;
        // The code in the XML, 997, takes precedence over the HTTP status 401.
        QTest::newRow("XML") << QByteArray("<?xml version=\"1.0\"?><ocs><meta><statuscode>997</statuscode></meta></ocs>") << 401 << 997;
        // With nothing to read, a 304 is passed on as it is, whereas the empty 200 in the next row
        // becomes 0.
        QTest::newRow("empty 304") << QByteArray() << 304 << 304;
        QTest::newRow("empty 200") << QByteArray() << 200 << 0;
    }
    void ocsStatusCode()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, httpStatus);
        QFETCH(int, statusCode);
        // For the rows that are not JSON, fromJson() returns a null document, and that is what
        // leads into the text and XML look-ups.
        QCOMPARE(JsonApiJob::ocsStatusCode(body, httpStatus, QJsonDocument::fromJson(body)), statusCode);
    }

    void verbs()
    {
        // Never started, so it can live on the stack; a started job deletes itself.
        JsonApiJob job(_account, QStringLiteral("x"));
        QCOMPARE(job.verbToString(), QByteArray("GET"));
        job.setVerb(JsonApiJob::Verb::Put);
        QCOMPARE(job.verbToString(), QByteArray("PUT"));
        // A number outside the enumeration falls back to GET instead of giving an empty verb.
        job.setVerb(static_cast<JsonApiJob::Verb>(7));
        QCOMPARE(job.verbToString(), QByteArray("GET"));
    }

    void capabilitiesOverHttp()
    {
        auto job = new JsonApiJob(_account, QStringLiteral("/ocs/v2.php/cloud/capabilities"));
        QUrlQuery first;
        first.addQueryItem(QStringLiteral("a"), QStringLiteral("1"));
        job->addQueryParams(first);
        QUrlQuery second;
        second.addQueryItem(QStringLiteral("b"), QStringLiteral("2"));
        // A second call replaces the parameters of the first. The query checked at the end is
        // "b=2&format=json": "a=1" is gone, and the format is added by the job itself.
        job->addQueryParams(second);
        job->addRawHeader("X-Extra", "1");
        const JsonOutcome outcome = run(job);
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.statusCode, 200);
        QVERIFY(outcome.json.object().value(QStringLiteral("ocs")).toObject().contains(QStringLiteral("data")));

        const auto request = _server->log().requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        // Nothing in this test sets the header, so the job must add it on its own.
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(request.header("X-Extra"), QByteArray("1"));
        QCOMPARE(request.query.toString(), QStringLiteral("b=2&format=json"));
    }

    void body_data()
    {
        QTest::addColumn<bool>("withBody");
        QTest::newRow("JSON body") << true;
        QTest::newRow("null document") << false;
    }
    void body()
    {
        QFETCH(bool, withBody);
        auto job = new JsonApiJob(_account, QStringLiteral("/ocs/v2.php/test/echo"));
        job->setVerb(JsonApiJob::Verb::Post);
        // A null document means "no body", which is not the same as an empty JSON object.
        job->setBody(withBody ? QJsonDocument(QJsonObject { { QStringLiteral("k"), QStringLiteral("v") } }) : QJsonDocument());
        const JsonOutcome outcome = run(job);
        QCOMPARE(outcome.statusCode, 200);
        const auto request = _server->log().requests().first();
        QCOMPARE(request.header("Content-Type").startsWith("application/json"), withBody);
        // Without a body of its own a POST carries its query as a form (the network layer's doing).
        QCOMPARE(request.body.startsWith('{'), withBody);
        // Compared byte for byte with toJson() in its default, indented form, so a switch to
        // compact output would fail here.
        if (withBody)
            QCOMPARE(request.body, QJsonDocument(QJsonObject { { QStringLiteral("k"), QStringLiteral("v") } }).toJson());
    }

    void headers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<HttpHeaders>("replyHeaders");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QList<bool>>("notifications");
        QTest::newRow("ETag") << 200 << makeHeaders({ { "ETag", "\"e1\"" } }) << QByteArray("\"e1\"") << QList<bool>();
        QTest::newRow("lower-case etag") << 200 << makeHeaders({ { "etag", "\"e2\"" } }) << QByteArray("\"e2\"") << QList<bool>();
        QTest::newRow("online") << 200 << makeHeaders({ { "X-Tidewell-User-Status", "online" } }) << QByteArray() << QList<bool> { true };
        // Differs from the row above in value and in the spelling of the header: names match
        // regardless of case, and "dnd" turns notifications off.
        QTest::newRow("dnd") << 200 << makeHeaders({ { "x-tidewell-user-status", "dnd" } }) << QByteArray() << QList<bool> { false };
        // An empty value says nothing about the user, so no signal is sent, not even false.
        QTest::newRow("empty status") << 200 << makeHeaders({ { "X-Tidewell-User-Status", "" } }) << QByteArray() << QList<bool>();
        // Both headers are present, but after a 404 neither of them is reported.
        QTest::newRow("failed request says nothing more") << 404 << makeHeaders({ { "ETag", "\"e3\"" }, { "X-Tidewell-User-Status", "online" } })
                                                          << QByteArray() << QList<bool>();
    }
    void headers()
    {
        QFETCH(int, status);
        QFETCH(HttpHeaders, replyHeaders);
        QFETCH(QByteArray, etag);
        QFETCH(QList<bool>, notifications);
        replyHeaders.set("Content-Type", "application/json");
        _server->addFault(Fault::respond("GET", QString(), status, "{\"ocs\":{\"meta\":{\"statuscode\":200},\"data\":{}}}", replyHeaders));
        const JsonOutcome outcome = run(new JsonApiJob(_account, QStringLiteral("/ocs/v2.php/cloud/user")));
        QCOMPARE(outcome.calls, 1);
        // The body claims statuscode 200 in every row. In the 404 row the HTTP status wins: 404 is
        // reported, together with an empty document.
        QCOMPARE(outcome.statusCode, status == 200 ? 200 : status);
        QCOMPARE(outcome.json.isEmpty(), status != 200);
        QCOMPARE(outcome.etags.size(), etag.isEmpty() ? 0 : 1);
        // The signal passes on the header value unchanged, quotes included, along with the HTTP
        // status.
        if (!etag.isEmpty())
            QCOMPARE(outcome.etags.first(), qMakePair(etag, 200));
        QCOMPARE(outcome.notifications, notifications);
    }

    // Repeats some of the ocsStatusCode() cases through a whole job, to show that jsonReceived is
    // sent even when there is no JSON to hand over.
    void unparsableAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("statusCode");
        QTest::newRow("XML answer") << 200 << QByteArray("<?xml version=\"1.0\"?><ocs><meta><statuscode>997</statuscode></meta></ocs>") << 997;
        QTest::newRow("empty 200") << 200 << QByteArray() << 0;
        QTest::newRow("not modified") << 304 << QByteArray() << 304;
    }
    void unparsableAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, statusCode);
        _server->addFault(Fault::respond("GET", QString(), status, body));
        const JsonOutcome outcome = run(new JsonApiJob(_account, QStringLiteral("/ocs/v2.php/cloud/user")));
        QCOMPARE(outcome.calls, 1);
        QVERIFY(outcome.json.isNull());
        QCOMPARE(outcome.statusCode, statusCode);
    }

    void noAnswer()
    {
        // The lambda is called on the spot; it is there so that the fault's repeat count can be
        // changed before the fault is handed over.
        _server->addFault([] { Fault f = Fault::closeConnection("GET", QString()); f.times = -1; return f; }());
        const JsonOutcome outcome = run(new JsonApiJob(_account, QStringLiteral("/ocs/v2.php/cloud/user")));
        QCOMPARE(outcome.calls, 1);
        // 0 and not the initial -1: the signal did arrive and reported the lack of a status.
        QCOMPARE(outcome.statusCode, 0);
    }

    void deleteApiJob()
    {
        auto job = new DeleteApiJob(_account, QStringLiteral("/ocs/v2.php/core/apppassword"));
        // run() takes a JsonApiJob only, so the same pattern is written out here: spies first,
        // then start, then wait for the job to delete itself.
        QSignalSpy result(job, &DeleteApiJob::result);
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        QVERIFY(destroyed.wait(5000));
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.first().first().toInt(), 403); // a password login has no app password to delete
        const auto request = _server->log().requests().first();
        QCOMPARE(request.method, QByteArray("DELETE"));
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        // JsonApiJob adds "format=json" to its query; this job sends none.
        QVERIFY(request.query.isEmpty());
    }

    void iconJob_data()
    {
        QTest::addColumn<QString>("url"); // "@" stands for the server
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("authorized");
        QTest::newRow("same origin") << QStringLiteral("@/status.php") << true << 1 << true;
        QTest::newRow("missing") << QStringLiteral("@/nothing.svg") << false << 1 << true;
        // Refused before anything goes out: the error signal comes, and the server's log stays
        // empty.
        QTest::newRow("local file") << QStringLiteral("file:///etc/passwd") << false << 0 << false;
        // Reaches the same server under another host name, which makes it a different origin. The
        // icon is still fetched, but the account's credentials must not go along.
        QTest::newRow("other origin") << QStringLiteral("http://localhost:@PORT@/status.php") << true << 1 << false;
    }
    void iconJob()
    {
        QFETCH(QString, url);
        QFETCH(bool, ok);
        QFETCH(int, requests);
        QFETCH(bool, authorized);
        url.replace(QLatin1String("@PORT@"), QString::number(_server->port()));
        url.replace(QLatin1Char('@'), _server->url().toString());
        // There is no start() call, as the job gets going by itself. The spies are attached before
        // the event loop runs again, so they see all it signals.
        auto job = new IconJob(_account, QUrl(url));
        QSignalSpy finished(job, &IconJob::jobFinished);
        QSignalSpy failed(job, &IconJob::error);
        QSignalSpy destroyed(job, &QObject::destroyed);
        QVERIFY(destroyed.wait(5000));
        QCOMPARE(finished.size(), ok ? 1 : 0);
        // Each job ends in exactly one of the two signals, never both and never neither.
        QCOMPARE(failed.size(), ok ? 0 : 1);
        if (ok)
            QVERIFY(finished.first().first().toByteArray().contains("installed"));
        const auto log = _server->log().requests();
        QCOMPARE(log.size(), requests);
        // With no request in the log there is nothing to inspect; first() on the empty list would
        // be invalid.
        if (requests)
            QCOMPARE(log.first().headers.contains("Authorization"), authorized);
    }

    void privateLink_data()
    {
        QTest::addColumn<QString>("fault"); // "", "fail", "only-fileid", "not-web"
        QTest::addColumn<QByteArray>("givenId");
        QTest::addColumn<QString>("expected"); // "@" stands for the server URL, "#" for the file's id
        // The caller's id 9 is ignored once the server has answered: the expected link holds the
        // file's real id.
        QTest::newRow("server's link") << QString() << QByteArray("9") << QStringLiteral("@/index.php/f/#");
        // With neither a link nor an id the callback still runs, once, with an empty string.
        QTest::newRow("failure without id") << QStringLiteral("fail") << QByteArray() << QString();
        // The id given by the caller is the last resort, and it is percent-encoded into the link:
        // "12 3" becomes "12%203".
        QTest::newRow("failure with id") << QStringLiteral("fail") << QByteArray("12 3") << QStringLiteral("@/index.php/f/12%203");
        QTest::newRow("file id only") << QStringLiteral("only-fileid") << QByteArray() << QStringLiteral("@/index.php/f/#");
        // The link in the reply has a javascript scheme, so it is passed over and the link is
        // built from the reply's file id instead.
        QTest::newRow("link that is not on the web") << QStringLiteral("not-web") << QByteArray() << QStringLiteral("@/index.php/f/#");
    }
    void privateLink()
    {
        QFETCH(QString, fault);
        QFETCH(QByteArray, givenId);
        QFETCH(QString, expected);
        if (fault == QLatin1String("fail"))
            _server->addFault(Fault::respond("PROPFIND", QString(), 500, "no"));
        else if (fault == QLatin1String("only-fileid"))
            _server->addFault(Fault::dropXmlElement("PROPFIND", QString(), QStringLiteral("privatelink")));
        else if (fault == QLatin1String("not-web"))
            _server->addFault(Fault::replaceInBody("PROPFIND", QString(), QStringLiteral("<([a-z0-9]+):privatelink>[^<]*<"), QStringLiteral("<\\1:privatelink>javascript:alert(1)<")));

        // Parent of the job that the call below creates. That makes the job findable among the
        // children, as the test gets no pointer to it.
        QObject target;
        QStringList calls;
        fetchPrivateLinkUrl(_account, QStringLiteral("/Docs/a.txt"), givenId, &target, [&](const QString &url) { calls.append(url); });
        // Looked up before the event loop runs, while the job is certain to exist.
        const auto jobs = target.findChildren<QObject *>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(jobs.size(), 1);
        QVERIFY(waitForDestroyed(jobs)); // once the job is gone, no call can follow
        QCOMPARE(calls.size(), 1);
        // The expected strings continue with "/index.php", so a trailing slash here would double
        // it.
        const QString serverUrl = _server->url().toString(QUrl::StripTrailingSlash);
        const QString fileId = QString::number(_server->find(QStringLiteral("alice"), QStringLiteral("/Docs/a.txt"))->fileId);
        QCOMPARE(calls.first(), expected.replace(QLatin1Char('@'), serverUrl).replace(QLatin1Char('#'), fileId));
    }
};

QTEST_GUILESS_MAIN(TestJsonApiJob)
#include "testjsonapijob.moc"
