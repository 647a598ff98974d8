// The wire form of the share, sharee and preview requests: verb, path,
// parameters in order and encoded, headers, which OCS statuses count as an
// answer, the value a change carries back, and share ids that cannot be sent.

#include "fixtures/accountfixture.h"
#include "creds/webflowcredentials.h"
#include "sharing/ocsshareejob.h"
#include "sharing/ocssharejob.h"
#include "sharing/thumbnailjob.h"

using namespace FHC;
using namespace AccountTest;
using TestServer::Fault;

namespace {
// What one request ended with. An error of -1 means that ocsError did not fire, and run() stores
// -2 when the job does not end in time, so finished and error together tell an answer, a refusal
// and a hang apart.
struct Outcome
{
    bool finished = false;
    QVariant value;
    int error = -1;
};
using Request = std::function<OcsJob *(const AccountPtr &, Outcome *)>;

// Wraps a call into a factory, so that a data row can hold a request without creating a job. A new
// job is made on each invocation, which lets requests() send the same row three times.
Request shareRequest(std::function<void(OcsShareJob *)> call)
{
    return [call](const AccountPtr &account, Outcome *outcome) {
        // Nothing here deletes the job. Callers wait for its destroyed signal, so a job is
        // expected to delete itself once it has ended.
        auto job = new OcsShareJob(account);
        // The connection has no receiver object and writes through a plain pointer, so the Outcome
        // has to stay alive until the job is destroyed.
        QObject::connect(job, &OcsShareJob::shareJobFinished, [outcome](const QJsonDocument &, const QVariant &value) {
            outcome->finished = true;
            outcome->value = value;
        });
        QObject::connect(job, &OcsJob::ocsError, [outcome](int code, const QString &) { outcome->error = code; });
        // The signals are connected before the call, so that nothing the job reports from then on
        // is missed.
        call(job);
        return job;
    };
}

// Works like shareRequest, but shareeJobFinished carries no value. Outcome::value stays an invalid
// QVariant, which is what the sharee rows expect.
Request shareeRequest(std::function<void(OcsShareeJob *)> call)
{
    return [call](const AccountPtr &account, Outcome *outcome) {
        auto job = new OcsShareeJob(account);
        QObject::connect(job, &OcsShareeJob::shareeJobFinished, [outcome](const QJsonDocument &) { outcome->finished = true; });
        QObject::connect(job, &OcsJob::ocsError, [outcome](int code, const QString &) { outcome->error = code; });
        call(job);
        return job;
    };
}

// Builds the smallest OCS envelope: 404 gives
// {"ocs":{"meta":{"statuscode":404,"message":"m"},"data":[]}}. The data is empty, so a value that
// comes back with an outcome cannot stem from the server.
QByteArray ocsBody(int statusCode)
{
    return QByteArrayLiteral("{\"ocs\":{\"meta\":{\"statuscode\":") + QByteArray::number(statusCode) + QByteArrayLiteral(",\"message\":\"m\"},\"data\":[]}}");
}

// Starts with /cloud because init() places the account below that path. The rows thereby also
// check that the account's own path is kept in front of the OCS route.
const QString shares = QStringLiteral("/cloud/ocs/v2.php/apps/files_sharing/api/v1/shares");
}

Q_DECLARE_METATYPE(Request)

class TestShareJobs : public QObject, public Fixture
{
    Q_OBJECT

    AccountPtr _account;

    /// Runs the request, answered with OCS `statusCode` (HTTP status the same, as servers send).
    Outcome run(const Request &request, int statusCode)
    {
        // The verb is left empty because the same rule has to answer the GET, POST, PUT and DELETE
        // rows. A statusCode of 200 goes out as HTTP 200, one of 404 as HTTP 404, with the same
        // number in the body.
        _server->addFault(Fault::respond(QByteArray(), QStringLiteral("^/cloud/ocs/"), statusCode >= 400 ? statusCode : 200, ocsBody(statusCode)));
        Outcome outcome;
        // Waits for the job's destruction instead of a result signal, which covers success and
        // refusal alike. Once the job is gone, its connections no longer point at the local
        // outcome.
        QSignalSpy done(request(_account, &outcome), &QObject::destroyed);
        if (!done.wait(10000))
            outcome.error = -2;
        return outcome;
    }

private slots:
    void initTestCase() { QVERIFY(initSuite()); }
    void init()
    {
        QVERIFY(initServer());
        _account = AccountManager::instance()->createAccount();
        QUrl url = _server->url();
        // The sub path makes a request that drops the account's path show up as a wrong rawPath.
        // thumbnails() replaces this address with the bare one.
        url.setPath(QStringLiteral("/cloud"));
        _account->setUrl(url);
        _account->setCredentials(new WebFlowCredentials(QStringLiteral("alice"), _appPassword));
    }

    void requests_data()
    {
        QTest::addColumn<Request>("request");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QVariant>("value");
        // The one status besides success that this request takes as an answer. 0 stands for none,
        // since requests() tries just 403 and 404.
        QTest::addColumn<int>("extraAccepted");

        const QString id = QStringLiteral("42");
        const QByteArray json = "format=json";
        // Inside a query value the slashes are encoded too, and the plus becomes %2B because form
        // decoding would read a bare one as a space. A bare & would end the path parameter early.
        QTest::newRow("shares of a path") << shareRequest([](OcsShareJob *j) { j->getShares(QStringLiteral("/Docs/a b+&.txt")); })
                                          << QByteArray("GET") << shares
                                          << QByteArray("path=%2FDocs%2Fa%20b%2B%26.txt&reshares=true&format=json") << QByteArray()
                                          << QVariant() << 404;
        QTest::newRow("shared with me") << shareRequest([](OcsShareJob *j) { j->getSharedWithMe(); }) << QByteArray("GET") << shares
                                        << QByteArray("shared_with_me=true&format=json") << QByteArray() << QVariant() << 0;
        // Empty name and password are left out of the body altogether, not sent as empty fields.
        QTest::newRow("link, bare") << shareRequest([](OcsShareJob *j) { j->createLinkShare(QStringLiteral("/Docs"), QString(), QString()); })
                                    << QByteArray("POST") << shares << json << QByteArray("path=%2FDocs&shareType=3") << QVariant() << 403;
        // The & and = in the password have to be encoded, or the form would split into a further
        // field.
        QTest::newRow("link, name and password")
            << shareRequest([](OcsShareJob *j) { j->createLinkShare(QStringLiteral("/Docs"), QStringLiteral("My link"), QStringLiteral("p&ss=1")); })
            << QByteArray("POST") << shares << json << QByteArray("path=%2FDocs&shareType=3&name=My%20link&password=p%26ss%3D1") << QVariant() << 403;
        // 17 is read (1) plus share (16). The empty password adds no field.
        QTest::newRow("user share with permissions")
            << shareRequest([](OcsShareJob *j) { j->createShare(QStringLiteral("/Docs"), Share::TypeUser, QStringLiteral("bob"), SharePermissionRead | SharePermissionShare, QString()); })
            << QByteArray("POST") << shares << json << QByteArray("path=%2FDocs&shareType=0&shareWith=bob&permissions=17") << QVariant() << 0;
        // SharePermissionDefault sends no permissions field, which leaves the choice to the
        // server.
        QTest::newRow("e-mail share, default permissions, password")
            << shareRequest([](OcsShareJob *j) { j->createShare(QStringLiteral("/Docs"), Share::TypeEmail, QStringLiteral("b@x.org"), SharePermissionDefault, QStringLiteral("pw")); })
            << QByteArray("POST") << shares << json << QByteArray("path=%2FDocs&shareType=4&shareWith=b%40x.org&password=pw") << QVariant() << 0;
        // format=json stays in the query for every verb, while the id goes into the path and the
        // body is empty.
        QTest::newRow("delete") << shareRequest([id](OcsShareJob *j) { j->deleteShare(id); }) << QByteArray("DELETE")
                                << shares + QStringLiteral("/42") << json << QByteArray() << QVariant() << 0;
        // The id must remain a single path segment. With its slashes sent as %2F, the two dots in
        // the middle are plain characters and cannot lead to another path; ? and # would otherwise
        // start a query or a fragment.
        QTest::newRow("delete, id with delimiters") << shareRequest([](OcsShareJob *j) { j->deleteShare(QStringLiteral("7/../x?y#z%")); })
                                                    << QByteArray("DELETE") << shares + QStringLiteral("/7%2F..%2Fx%3Fy%23z%25") << json
                                                    << QByteArray() << QVariant() << 0;
        // The value is the date that was passed in, as a QDate, although the answer holds no data.
        QTest::newRow("expiry") << shareRequest([id](OcsShareJob *j) { j->setExpireDate(id, QDate(2030, 1, 31)); }) << QByteArray("PUT")
                                << shares + QStringLiteral("/42") << json << QByteArray("expireDate=2030-01-31")
                                << QVariant(QDate(2030, 1, 31)) << 0;
        // A null date still sends the expireDate key with nothing after it, which is how a date is
        // cleared. The value is a QVariant holding a null QDate, not an invalid QVariant.
        QTest::newRow("expiry cleared") << shareRequest([id](OcsShareJob *j) { j->setExpireDate(id, QDate()); }) << QByteArray("PUT")
                                        << shares + QStringLiteral("/42") << json << QByteArray("expireDate=") << QVariant(QDate()) << 0;
        // Only the body is encoded; the value that comes back is the password as it was given.
        QTest::newRow("password") << shareRequest([id](OcsShareJob *j) { j->setPassword(id, QStringLiteral("s3cr&t")); }) << QByteArray("PUT")
                                  << shares + QStringLiteral("/42") << json << QByteArray("password=s3cr%26t")
                                  << QVariant(QStringLiteral("s3cr&t")) << 0;
        QTest::newRow("note") << shareRequest([id](OcsShareJob *j) { j->setNote(id, QStringLiteral("read me")); }) << QByteArray("PUT")
                              << shares + QStringLiteral("/42") << json << QByteArray("note=read%20me") << QVariant(QStringLiteral("read me")) << 0;
        QTest::newRow("public upload off") << shareRequest([id](OcsShareJob *j) { j->setPublicUpload(id, false); }) << QByteArray("PUT")
                                           << shares + QStringLiteral("/42") << json << QByteArray("publicUpload=false") << QVariant(false) << 0;
        // Text is encoded as UTF-8 first, so this one letter becomes the two bytes C3 and 96.
        QTest::newRow("name") << shareRequest([id](OcsShareJob *j) { j->setName(id, QStringLiteral("Ö")); }) << QByteArray("PUT")
                              << shares + QStringLiteral("/42") << json << QByteArray("name=%C3%96") << QVariant(QStringLiteral("Ö")) << 0;
        QTest::newRow("permissions") << shareRequest([id](OcsShareJob *j) { j->setPermissions(id, SharePermissionRead | SharePermissionShare); })
                                     << QByteArray("PUT") << shares + QStringLiteral("/42") << json << QByteArray("permissions=17") << QVariant(17) << 0;
        QTest::newRow("label") << shareRequest([id](OcsShareJob *j) { j->setLabel(id, QStringLiteral("L")); }) << QByteArray("PUT")
                               << shares + QStringLiteral("/42") << json << QByteArray("label=L") << QVariant(QStringLiteral("L")) << 0;
        const QString sharees = QStringLiteral("/cloud/ocs/v2.php/apps/files_sharing/api/v1/sharees");
        // The flag for a global lookup is written as the word true or false, and is sent even when
        // it is off.
        QTest::newRow("sharees, local") << shareeRequest([](OcsShareeJob *j) { j->getSharees(QStringLiteral("al ice"), QStringLiteral("folder"), 1, 50, false); })
                                        << QByteArray("GET") << sharees
                                        << QByteArray("search=al%20ice&itemType=folder&page=1&perPage=50&lookup=false&format=json") << QByteArray()
                                        << QVariant() << 0;
        QTest::newRow("sharees, global") << shareeRequest([](OcsShareeJob *j) { j->getSharees(QStringLiteral("a/b"), QStringLiteral("file"), 2, 10, true); })
                                         << QByteArray("GET") << sharees
                                         << QByteArray("search=a%2Fb&itemType=file&page=2&perPage=10&lookup=true&format=json") << QByteArray()
                                         << QVariant() << 0;
    }

    void requests()
    {
        QFETCH(Request, request);
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, body);
        QFETCH(QVariant, value);
        QFETCH(int, extraAccepted);

        const Outcome answered = run(request, 200);
        QVERIFY(answered.finished);
        QCOMPARE(answered.value, value);
        // Read before the loop below sends more, so exactly one request is expected: the job
        // neither repeats itself nor asks for anything else first.
        const auto sent = _server->requests();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, verb);
        // The undecoded path is compared, since decoding would make %2F and a real slash look the
        // same.
        QCOMPARE(QString::fromLatin1(sent.first().rawPath), path);
        QCOMPARE(sent.first().rawQuery, query);
        QCOMPARE(sent.first().body, body);
        QCOMPARE(sent.first().header("OCS-APIREQUEST"), QByteArray("true"));
        // Expected for all rows, including GET and DELETE requests that have no body.
        QCOMPARE(sent.first().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));

        // An extra code is an answer for this request alone.
        for (const int code : { 403, 404 }) {
            // With extraAccepted 404, the 403 run must end with error 403 and not finished, and
            // the 404 run with finished and error still -1. With 0 both codes are errors.
            const Outcome outcome = run(request, code);
            QCOMPARE(outcome.finished, code == extraAccepted);
            QCOMPARE(outcome.error, code == extraAccepted ? -1 : code);
        }
    }

    void unsendableIds_data()
    {
        QTest::addColumn<Request>("request");
        // An empty id would address the whole collection, and "." or ".." as a segment of its own
        // is removed when a URL is normalised, so the request would reach a different resource.
        for (const QString &id : { QString(), QStringLiteral("."), QStringLiteral("..") }) {
            // The id is captured by value, because the job is created long after this loop
            // variable is gone.
            QTest::newRow(qPrintable(QStringLiteral("delete '%1'").arg(id))) << shareRequest([id](OcsShareJob *j) { j->deleteShare(id); });
            QTest::newRow(qPrintable(QStringLiteral("change '%1'").arg(id))) << shareRequest([id](OcsShareJob *j) { j->setNote(id, QStringLiteral("n")); });
        }
    }

    void unsendableIds()
    {
        QFETCH(Request, request);
        Outcome outcome;
        QSignalSpy done(request(_account, &outcome), &QObject::destroyed);
        // Counts just a signal that arrives during the wait, so the refusal has to end the job
        // through the event loop and not inside the call itself.
        QVERIFY(done.wait(10000));
        QVERIFY(!outcome.finished);
        // 0 is reported for a request that was not sent. It differs from the -1 an Outcome starts
        // with, so this also proves that ocsError fired.
        QCOMPARE(outcome.error, 0);
        QVERIFY(_server->requests().isEmpty());
    }

    void thumbnails_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("rawPath");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        // The PNG signature followed by plain text is enough, because the bytes are compared as
        // delivered and are not decoded as an image.
        const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + "image";
        const QByteArray prefix = "/index.php/apps/files/api/v1/thumbnail/150/150/";
        QTest::newRow("plain") << QStringLiteral("/a.txt") << prefix + "a.txt" << 200 << png;
        // The slash between folder and file stays a separator, while #, ? and % inside the name
        // are encoded, so none of them can cut the path short.
        QTest::newRow("delimiters stay in their segment") << QStringLiteral("/Photos/a b#1?%.png") << prefix + "Photos/a%20b%231%3F%25.png"
                                                          << 200 << png;
        // A missing preview is also reported through jobFinished, with the status and the server's
        // error text in place of an image.
        QTest::newRow("no preview") << QStringLiteral("/none.txt") << prefix + "none.txt" << 404 << QByteArray("no preview\n");
    }

    void thumbnails()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, rawPath);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // Drops the /cloud path from init(), so the expected raw path starts directly at
        // /index.php.
        _account->setUrl(_server->url());
        // The 404 row stores nothing on purpose: its answer depends on the server having no
        // thumbnail for that path.
        if (status == 200)
            _server->thumbnails().setThumbnail(QStringLiteral("alice"), path, body);

        auto job = new ThumbnailJob(path, _account);
        // Both spies are attached before start(), and the job is not touched after done.wait(),
        // when it no longer exists. The finished spy keeps its recorded arguments beyond that.
        QSignalSpy finished(job, &ThumbnailJob::jobFinished);
        QSignalSpy done(job, &QObject::destroyed);
        job->start();
        QVERIFY(done.wait(10000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(0).toInt(), status);
        QCOMPARE(finished.first().at(1).toByteArray(), body);
        QCOMPARE(_server->requests().last().rawPath, rawPath);
    }
};

QTEST_MAIN(TestShareJobs)
#include "testsharejobs.moc"
