// Single-resource WebDAV jobs against the loopback server: ETag, property
// reading and writing, collections, existence and deletion.

#include "fixtures/netjobfixture.h"

#include "network/davnamespaces.h"
#include "network/jobs/deletejob.h"
#include "network/jobs/entityexistsjob.h"
#include "network/jobs/mkcoljob.h"
#include "network/jobs/propfindjob.h"
#include "network/jobs/proppatchjob.h"
#include "network/jobs/requestetagjob.h"

using namespace FHC;
using namespace NetJobTest;
using TestServer::Fault;
using TestServer::HttpHeaders;

namespace {

// init() registers this user, and the tests look into its tree. entityExists_data() and
// deleteJob() spell the same name inside literal paths, so a rename has to cover those too.
const QString alice = QStringLiteral("alice");

// Gathers what the two signals of one RequestEtagJob report: etag and time come from
// etagRetrieved, the rest from finishedWithResult. Keeping them apart lets a test check that both
// signals agree.
struct EtagOutcome
{
    bool retrieved = false;
    QByteArray etag;
    QDateTime time;
    bool valid = false;
    QByteArray value;
    // Stays -1 unless the error branch ran, so a job that never reported can't pass for the "no
    // answer" row, which expects 0.
    int code = -1;
    QString message;
};

} // namespace

// Runs each job against a server and account that init() builds afresh. Jobs are created with new
// and not deleted here: they destroy themselves, and runToEnd() takes that as the end. Spies and
// lambdas must therefore be connected before it, and the job pointer must not be used after it.
// Tests then compare the signals with what the server recorded in requests() and find().
class TestWebDavJobs : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    AccountPtr _account;

    // Blocks in an event loop until the job has destroyed itself, for at most five seconds. A
    // failed QVERIFY returns from this helper only, so the calling test still runs its own checks
    // afterwards.
    template <typename Job>
    void runToEnd(Job *job)
    {
        // Set up before start(), so that the job's destruction can't be missed.
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        QVERIFY(destroyed.wait(5000));
    }

    // The lambdas write into a local by reference, which relies on runToEnd() returning only once
    // the job is gone.
    EtagOutcome requestEtag(const QString &path)
    {
        EtagOutcome outcome;
        auto job = new RequestEtagJob(_account, path);
        connect(job, &RequestEtagJob::etagRetrieved, this, [&](const QByteArray &etag, const QDateTime &time) {
            outcome.retrieved = true;
            outcome.etag = etag;
            outcome.time = time;
        });
        connect(job, &RequestEtagJob::finishedWithResult, this, [&](const HttpResult<QByteArray> &result) {
            outcome.valid = result.isValid();
            // The result holds either a value or an error, so each is read only in its own branch;
            // the fields of the other branch keep their defaults.
            if (result) {
                outcome.value = *result;
            } else {
                outcome.code = result.error().code;
                outcome.message = result.error().message;
            }
        });
        runToEnd(job);
        return outcome;
    }

private slots:
    // Qt Test calls this before every test function and again before every data row, so a fault or
    // a deletion in one row doesn't reach the next.
    void init()
    {
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->start());
        _server->addUser(alice, QStringLiteral("pw"));
        // The user must exist before it can own a file. The five bytes of "hello" are the content
        // length that propfindReadsProperties() expects, and the file's parent gives the tests an
        // existing /Docs folder.
        QVERIFY(_server->createFile(alice, QStringLiteral("/Docs/a.txt"), "hello"));
        _account = makeAccount(*_server);
    }
    void cleanup()
    {
        // Torn down in reverse order of creation: the account was made from the server.
        _account.clear();
        _server.reset();
    }

    // The comparison is byte for byte, so indentation and the final newline count as well.
    void etagBody()
    {
        QCOMPARE(RequestEtagJob::requestBody(),
            QByteArray("<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\">\n  <d:prop>\n    <d:getetag/>\n  </d:prop>\n</d:propfind>\n"));
    }

    // Both signals must carry the same tag, equal to the one the server stores for the folder.
    // Depth 0 limits a PROPFIND to the resource itself; otherwise the members of the folder could
    // be listed too.
    void etagOfAFolder()
    {
        const EtagOutcome outcome = requestEtag(QStringLiteral("/Docs"));
        QVERIFY(outcome.retrieved);
        QVERIFY(outcome.valid);
        QCOMPARE(outcome.etag, _server->find(alice, QStringLiteral("/Docs"))->etag);
        QCOMPARE(outcome.value, outcome.etag);
        QVERIFY(outcome.time.isValid());

        const auto request = _server->requests("PROPFIND").first();
        QCOMPARE(request.header("Depth"), QByteArray("0"));
        QCOMPARE(request.body, RequestEtagJob::requestBody());
    }

    // The etag column is compared only in valid rows and the code column only in the others, so
    // the 0 and the empty array elsewhere are mere fillers.
    void etagReplies_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<int>("code");

        // Wraps a property fragment in an otherwise complete 207 answer, so the rows using it
        // differ only in their getetag elements. The href /x is not the requested /Docs, yet the
        // tag is expected to be read.
        auto reply = [](const QByteArray &getetags) {
            return Fault::respond("PROPFIND", QString(), 207,
                "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/x</d:href><d:propstat><d:prop>" + getetags
                    + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>");
        };
        // The weak marker W/, the quotes and the -gzip suffix all have to go, which leaves 5e1f.
        QTest::newRow("weak gzip") << reply("<d:getetag>W/\"5e1f-gzip\"</d:getetag>") << true << QByteArray("5e1f") << 0;
        // Without its W/ marker this tag would be empty, so the raw text is expected instead.
        QTest::newRow("raw when normalised empty") << reply("<d:getetag>W/</d:getetag>") << true << QByteArray("W/") << 0;
        // The texts of both elements are joined in document order and lose their quotes: "a" and
        // "b" give ab.
        QTest::newRow("two getetags") << reply("<d:getetag>\"a\"</d:getetag><d:getetag>\"b\"</d:getetag>") << true << QByteArray("ab") << 0;
        // The request itself succeeded, so the error carries 207: a success status alone doesn't
        // make the result valid.
        QTest::newRow("207 without ETag") << reply("") << false << QByteArray() << 207;
        // The text breaks off inside the closing tag. A complete "a" has been read by then, but it
        // must not be reported.
        QTest::newRow("malformed") << Fault::respond("PROPFIND", QString(), 207, "<d:multistatus xmlns:d=\"DAV:\"><d:getetag>\"a\"</d:get")
                                   << false << QByteArray() << 207;
        QTest::newRow("not found") << Fault::respond("PROPFIND", QString(), 404, "gone") << false << QByteArray() << 404;
        // The connection closes before any HTTP status arrives, hence code 0.
        QTest::newRow("no answer") << always(Fault::closeConnection("PROPFIND", QString())) << false << QByteArray() << 0;
    }
    // Whatever the reply, etagRetrieved must fire exactly when the result is valid, and an error
    // must come with a message.
    void etagReplies()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, valid);
        QFETCH(QByteArray, etag);
        QFETCH(int, code);
        _server->addFault(fault);
        const EtagOutcome outcome = requestEtag(QStringLiteral("/Docs"));
        QCOMPARE(outcome.valid, valid);
        QCOMPARE(outcome.retrieved, valid);
        if (valid) {
            QCOMPARE(outcome.etag, etag);
        } else {
            QCOMPARE(outcome.code, code);
            QVERIFY(!outcome.message.isEmpty());
        }
    }


    void propfindBody()
    {
        const QByteArray fh(fhNamespaceUri);
        QCOMPARE(PropfindJob::propfindBody({ "getetag", fh + ":fileid" }),
            QByteArray("<?xml version=\"1.0\" ?>\n"
                       "<d:propfind xmlns:d=\"DAV:\">\n"
                       "  <d:prop>\n"
                       "    <d:getetag />\n"
                       "    <fileid xmlns=\"http://farhaven.org/ns\" />\n"
                       "  </d:prop>\n"
                       "</d:propfind>\n"));
    }

    // The result map is keyed by local name, without the namespace used in the request. The length
    // must be 5 for "hello"; the file id is the server's choice, so it need only be non-empty.
    void propfindReadsProperties()
    {
        const QByteArray fh(fhNamespaceUri);
        auto job = new PropfindJob(_account, QStringLiteral("/Docs/a.txt"));
        job->setProperties({ "getcontentlength", fh + ":fileid", fh + ":not-a-property" });
        QVariantMap values;
        // Copies the map, because the job no longer exists when the checks run.
        connect(job, &PropfindJob::result, this, [&](const QVariantMap &v) { values = v; });
        QSignalSpy failed(job, &PropfindJob::finishedWithError);
        runToEnd(job);
        QVERIFY(failed.isEmpty());
        QCOMPARE(values.value(QStringLiteral("getcontentlength")).toString(), QStringLiteral("5"));
        QVERIFY(!values.value(QStringLiteral("fileid")).toString().isEmpty());
        QVERIFY(values.contains(QStringLiteral("not-a-property"))); // reported in a 404 propstat: empty
        QCOMPARE(values.value(QStringLiteral("not-a-property")).toString(), QString());
        QCOMPARE(_server->requests("PROPFIND").first().header("Depth"), QByteArray("0"));
    }

    void propfindFailures_data()
    {
        QTest::addColumn<Fault>("fault");
        // The redirect leads to a scheme other than HTTP, and the job has to end with an error.
        QTest::newRow("302") << Fault::redirect("PROPFIND", QString(), 302, QStringLiteral("ftp://elsewhere/"));
        QTest::newRow("404") << Fault::respond("PROPFIND", QString(), 404, "no");
        // The status promises success, so only the XML parser can notice this failure.
        QTest::newRow("broken XML") << Fault::respond("PROPFIND", QString(), 207, "<d:multistatus xmlns:d=\"DAV:\"><d:prop>");
    }
    // Each failure must give exactly one error and no result at all, not even an empty map.
    void propfindFailures()
    {
        QFETCH(Fault, fault);
        _server->addFault(fault);
        auto job = new PropfindJob(_account, QStringLiteral("/Docs/a.txt"));
        job->setProperties({ "getetag" });
        QSignalSpy result(job, &PropfindJob::result);
        QSignalSpy failed(job, &PropfindJob::finishedWithError);
        runToEnd(job);
        QCOMPARE(failed.size(), 1);
        QVERIFY(result.isEmpty());
    }

    // QMap iterates in key order, so plain comes before urn:x:tag although it was inserted second.
    // The value shows the escaping of <, & and quotes.
    void proppatchBody()
    {
        QMap<QByteArray, QByteArray> props;
        props.insert("urn:x:tag", "a<b & \"c\"");
        props.insert("plain", "v");
        QCOMPARE(ProppatchJob::proppatchBody(props),
            QByteArray("<?xml version=\"1.0\" ?>\n"
                       "<d:propertyupdate xmlns:d=\"DAV:\">\n"
                       "  <d:set><d:prop>\n"
                       "    <plain>v</plain>\n"
                       "    <tag xmlns=\"urn:x\" >a&lt;b &amp; &quot;c&quot;</tag>\n"
                       "  </d:prop></d:set>\n"
                       "</d:propertyupdate>\n"));
    }

    // Written unescaped, this value would close its own element and add a second property called
    // injected. The server must end up with one property whose value is the original text.
    void proppatchStoresEscapedValues()
    {
        auto job = new ProppatchJob(_account, QStringLiteral("/Docs/a.txt"));
        QMap<QByteArray, QByteArray> props;
        props.insert("urn:x:tag", "a</tag><injected>1</injected><tag>");
        job->setProperties(props);
        QSignalSpy success(job, &ProppatchJob::success);
        runToEnd(job);
        QCOMPARE(success.size(), 1);
        const auto node = _server->find(alice, QStringLiteral("/Docs/a.txt"));
        QCOMPARE(node->deadProperties.value(QStringLiteral("{urn:x}tag")), QStringLiteral("a</tag><injected>1</injected><tag>"));
        QCOMPARE(node->deadProperties.size(), 1);
    }

    // In each row the part after the last colon, or the whole name if it has none, is not a valid
    // XML element name. Escaping can't help in a name, so the job has to refuse it.
    void proppatchRefusesNonXmlNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("markup") << QByteArray("urn:x:a><b");
        QTest::newRow("space") << QByteArray("a b");
        QTest::newRow("digit first") << QByteArray("1a");
        QTest::newRow("empty local name") << QByteArray("urn:x:");
    }
    void proppatchRefusesNonXmlNames()
    {
        QFETCH(QByteArray, name);
        auto job = new ProppatchJob(_account, QStringLiteral("/Docs/a.txt"));
        QMap<QByteArray, QByteArray> props;
        props.insert(name, "v");
        job->setProperties(props);
        QSignalSpy failed(job, &ProppatchJob::finishedWithError);
        runToEnd(job);
        QCOMPARE(failed.size(), 1);
        // The refusal must come before anything is sent.
        QVERIFY(_server->requests("PROPPATCH").isEmpty());
    }

    void proppatchFailure()
    {
        _server->addFault(Fault::respond("PROPPATCH", QString(), 423, "locked"));
        auto job = new ProppatchJob(_account, QStringLiteral("/Docs/a.txt"));
        job->setProperties({ { "urn:x:tag", "v" } });
        QSignalSpy failed(job, &ProppatchJob::finishedWithError);
        runToEnd(job);
        QCOMPARE(failed.size(), 1);
    }

    void mkcol_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("ok");
        QTest::newRow("new") << QStringLiteral("/Docs/new") << true;
        // /Docs is there already because init() put a file into it, and MKCOL must not succeed on
        // an existing collection.
        QTest::newRow("exists") << QStringLiteral("/Docs") << false;
    }
    // Exactly one of the two end signals may fire. The request is checked in both rows, since it
    // reaches the server even when the folder exists.
    void mkcol()
    {
        QFETCH(QString, path);
        QFETCH(bool, ok);
        QMap<QByteArray, QByteArray> headers;
        headers.insert("X-Extra", "1");
        auto job = new MkColJob(_account, path, headers);
        QSignalSpy good(job, &MkColJob::finishedWithoutError);
        QSignalSpy bad(job, &MkColJob::finishedWithError);
        runToEnd(job);
        QCOMPARE(good.size(), ok ? 1 : 0);
        QCOMPARE(bad.size(), ok ? 0 : 1);
        const auto request = _server->requests("MKCOL").first();
        QCOMPARE(request.header("X-Extra"), QByteArray("1"));
        // MKCOL has no body here, and the job must say so with an explicit zero length.
        QCOMPARE(request.header("Content-Length"), QByteArray("0"));
        if (ok)
            QVERIFY(_server->find(alice, path));
    }

    // Uses the constructor that takes a whole URL instead of a path below the user's root. The
    // base path ends in a slash, so the appended part has none in front.
    void mkcolAtFullUrl()
    {
        QUrl url = _server->davUrl(alice);
        url.setPath(url.path() + QStringLiteral("Docs/viaurl"));
        auto job = new MkColJob(_account, url, {});
        QSignalSpy good(job, &MkColJob::finishedWithoutError);
        runToEnd(job);
        QCOMPARE(good.size(), 1);
        QVERIFY(_server->find(alice, QStringLiteral("/Docs/viaurl")));
    }

    // These paths start at the server's root, unlike the other jobs' paths, which start at the
    // user's folder.
    void entityExists_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("exists") << QStringLiteral("remote.php/dav/files/alice/Docs/a.txt") << 200;
        QTest::newRow("missing") << QStringLiteral("remote.php/dav/files/alice/Docs/none") << 404;
    }
    // The exists signal fires for a 404 as well, so a receiver must look at the status. It is read
    // inside the slot because job and reply can't be relied on after runToEnd().
    void entityExists()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        auto job = new EntityExistsJob(_account, path);
        int seen = -1;
        connect(job, &EntityExistsJob::exists, this, [&](QNetworkReply *reply) { seen = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); });
        runToEnd(job);
        QCOMPARE(seen, status);
        QCOMPARE(_server->requests("HEAD").size(), 1);
    }

    void deleteJob_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<bool>("byUrl");
        QTest::newRow("path") << QByteArray() << false;
        QTest::newRow("path with token") << QByteArray("tok en") << false;
        QTest::newRow("url") << QByteArray() << true;
    }
    // Deleting by path and by URL must produce the same request path.
    void deleteJob()
    {
        QFETCH(QByteArray, token);
        QFETCH(bool, byUrl);
        QUrl url = _server->davUrl(alice);
        url.setPath(url.path() + QStringLiteral("Docs/a.txt"));
        auto job = byUrl ? new DeleteJob(_account, url) : new DeleteJob(_account, QStringLiteral("/Docs/a.txt"));
        job->setFolderToken(token);
        QSignalSpy finished(job, &DeleteJob::finishedSignal);
        runToEnd(job);
        QCOMPARE(finished.size(), 1);
        QVERIFY(!_server->find(alice, QStringLiteral("/Docs/a.txt")));
        const auto request = _server->requests("DELETE").first();
        QCOMPARE(request.path, QStringLiteral("/remote.php/dav/files/alice/Docs/a.txt"));
        // header() gives an empty value for a missing header too, so only this check shows that no
        // e2e-token header is sent without a token.
        QCOMPARE(request.headers.contains("e2e-token"), !token.isEmpty());
        QCOMPARE(request.header("e2e-token"), token);

        // A second delete gets 404 and still just finishes.
        auto again = new DeleteJob(_account, QStringLiteral("/Docs/a.txt"));
        int status = 0;
        connect(again, &DeleteJob::finishedSignal, this, [&] { status = again->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); });
        runToEnd(again);
        QCOMPARE(status, 404);
    }
};

// No widgets are needed, but the jobs do need the event loop of the core application this macro
// creates.
QTEST_GUILESS_MAIN(TestWebDavJobs)
#include "testwebdavjobs.moc"
