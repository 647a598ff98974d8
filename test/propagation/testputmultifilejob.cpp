// PutMultiFileJob against the loopback server: the multipart request, the
// per-file results, and every way the request can end.

#include "fixtures/netjobfixture.h"
#include "fixtures/stallwatchdog.h"
#include "propagation/bandwidthtestsupport.h"
#include "propagation/putmultifilejob.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace FHC;
using TestServer::Fault;

namespace {

const QString user = QStringLiteral("alice");
// Anchored at both ends and with the dot escaped, so it matches just the path that bulkUrl() sets.
// It selects both the requests to inspect and those that get a fault.
const QString bulkPattern = QStringLiteral("^/remote\\.php/dav/bulk$");

using Headers = QMap<QByteArray, QByteArray>;

/// What the creator sees when the job reports completion.
struct Outcome
{
    // A counter and not a flag, so that a second report is noticed.
    int finishedCount = 0;
    bool deleted = false;
    bool requestFailed = false;
    // Starts as true and is and-ed with the state of each device, so a single open or missing
    // device makes it false for good.
    bool devicesClosed = true;
    QString errorString;
    // Stays 0 when there is no reply, or when the reply ended without an HTTP status.
    int httpStatus = 0;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    QHash<QString, UploadFileResult> results;
    QList<QPair<qint64, qint64>> progress;
};

/// The part headers of one file, as the bulk upload builds them.
Headers partHeaders(const QByteArray &remotePath, const QByteArray &content)
{
    // The map keeps its keys sorted, which fits the ascending header order that
    // sendsOnePartPerFile() expects. Content-Length and the checksum are taken from the content
    // itself, so an empty file gets a length of 0.
    return {
        { "Content-Length", QByteArray::number(content.size()) },
        { "Content-Type", "application/octet-stream" },
        { "X-File-MD5", QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex() },
        { "X-File-Mtime", "1600000000" },
        { "X-File-Path", remotePath },
    };
}

/// The header lines of each part of a multipart body, in body order.
QList<QList<QByteArray>> partHeaderLines(const QByteArray &contentType, const QByteArray &body)
{
    const int at = contentType.indexOf("boundary=");
    // The 9 is the length of "boundary=".
    QByteArray boundary = contentType.mid(at + 9);
    // A quoted value ends at the next quote, searched from index 1 to skip the opening one; an
    // unquoted value runs to the end of the header.
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
    QList<QList<QByteArray>> parts;
    // The closing delimiter of a multipart body goes on with "--" and not with a line break, so it
    // does not match and adds no empty part at the end.
    const QByteArray delimiter = "--" + boundary + "\r\n";
    int pos = body.indexOf(delimiter);
    while (pos >= 0) {
        const int headersStart = pos + delimiter.size();
        const int headersEnd = body.indexOf("\r\n\r\n", headersStart);
        // A delimiter with no blank line after it has no complete header block, so the parts
        // collected so far are returned.
        if (headersEnd < 0)
            break;
        QList<QByteArray> names;
        // Splitting at LF leaves a CR at the end of each line, which does no harm as only the text
        // before the colon is kept: "X-File-Path: /Docs/a.txt" gives "X-File-Path".
        for (const QByteArray &line : body.mid(headersStart, headersEnd - headersStart).split('\n'))
            names.append(line.left(line.indexOf(':')).trimmed());
        parts.append(names);
        // The search goes on behind the headers and through the content. Content-Length is not
        // used, so only the full delimiter can begin a new part.
        pos = body.indexOf(delimiter, headersEnd);
    }
    return parts;
}

} // namespace

// init() gives each test row a new server, account, directory and bandwidth manager. A test builds
// its parts with makePart(), hands them to run() and then checks the Outcome together with what
// the server received and stored. The Outcome is a copy because the job no longer exists when
// run() returns.
class TestPutMultiFileJob : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    AccountPtr _account;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<BandwidthTest::PropagatorHolder> _holder;
    // The devices get this as a raw pointer, so it has to outlive them. They go with the job,
    // inside run(), and the manager only in cleanup().
    std::unique_ptr<BandwidthManager> _manager;
    // A QPointer turns null when its device is destroyed; this is how run() can tell that the
    // devices went with the job.
    QList<QPointer<UploadDevice>> _devices;

    QUrl bulkUrl() const
    {
        QUrl url = _server->url();
        url.setPath(QStringLiteral("/remote.php/dav/bulk"));
        return url;
    }

    /// A part over a fresh local file with this content, its device opened.
    UploadFilePart makePart(const QByteArray &remotePath, const QByteArray &content, const Headers &extra = {})
    {
        // Static, so the names f1, f2 and so on do not repeat and no two parts share a local file.
        static int counter = 0;
        const QString local = _dir->filePath(QStringLiteral("f%1").arg(++counter));
        BandwidthTest::writeFile(local, content);
        UploadFilePart part;
        part._device = std::make_unique<UploadDevice>(local, 0, content.size(), _manager.get());
        // The device is handed over open, so finding it closed in run() shows that it was closed
        // after the hand-over.
        part._device->open(QIODevice::ReadOnly);
        part._headers = partHeaders(remotePath, content);
        // insert() replaces the value of a key that is already there, so extra can override a
        // standard header as well as add one.
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            part._headers.insert(it.key(), it.value());
        // The pointer is taken while the part still owns the device; moving the part later hands
        // on the ownership but leaves the device at the same address.
        _devices.append(part._device.get());
        return part;
    }

    /// Sends the parts and runs until the job has deleted itself; it must report exactly once.
    void run(std::vector<UploadFilePart> parts, Outcome *outcome, qint64 timeoutMs = 0)
    {
        // No smart pointer holds the job, because it deletes itself when it is done. The parts,
        // and with them the devices, are moved into it.
        auto job = new PutMultiFileJob(_account, bulkUrl(), std::move(parts));
        // With 0 the job keeps the time-out it came with.
        if (timeoutMs > 0)
            job->setTimeout(timeoutMs);
        QObject::connect(job, &PutMultiFileJob::uploadProgress, job,
            [outcome](qint64 sent, qint64 total) { outcome->progress.append({ sent, total }); });
        // All that the tests look at is copied here, while the job can still be asked.
        QObject::connect(job, &PutMultiFileJob::finishedSignal, job, [this, job, outcome] {
            ++outcome->finishedCount;
            outcome->requestFailed = job->requestFailed();
            outcome->errorString = job->errorString();
            outcome->results = job->results();
            // The devices must be closed by the time the job reports but must still exist, as a
            // null pointer also counts against devicesClosed.
            for (const auto &device : _devices)
                outcome->devicesClosed = outcome->devicesClosed && device && !device->isOpen();
            if (QNetworkReply *reply = job->reply()) {
                outcome->httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                outcome->networkError = reply->error();
            }
        });
        // Captures just the outcome, since the job is already being destroyed when this runs.
        QObject::connect(job, &QObject::destroyed, [outcome] { outcome->deleted = true; });
        job->start();
        // A job that does not end fails the check below after 20 seconds instead of keeping the
        // loop going forever.
        QDeadlineTimer deadline(20000);
        while (!outcome->deleted && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QVERIFY(outcome->deleted);
        QCOMPARE(outcome->finishedCount, 1);
        QVERIFY(outcome->devicesClosed);
        // The devices go with the job.
        for (const auto &device : _devices)
            QVERIFY(!device);
    }

private slots:
    void init()
    {
        // A new server for each row, so requests, faults and files from an earlier row cannot
        // affect the checks.
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->start());
        _server->addUser(user, QStringLiteral("pw"));
        _server->createDirectory(user, QStringLiteral("/Docs"));
        _account = NetJobTest::makeAccount(*_server, user);
        _dir = std::make_unique<QTemporaryDir>();
        _holder = std::make_unique<BandwidthTest::PropagatorHolder>();
        _manager = _holder->makeManager();
        _devices.clear();
    }
    void cleanup()
    {
        // The manager goes before the holder that made it, and the account before the server it
        // was made for.
        _manager.reset();
        _holder.reset();
        _account.clear();
        _server.reset();
        _dir.reset();
    }

    // One POST with one part per file, in the given order, each part's headers
    // in ascending byte order; the server's entries become the results.
    void sendsOnePartPerFile()
    {
        // The line breaks and leading dashes must come through unchanged: only the real boundary
        // may divide the body.
        const QByteArray a = "first\r\n--looks like a boundary\r\n";
        const QByteArray b(70000, 'b');
        // An empty file still needs its own part, a result and a file on the server.
        const QByteArray c;
        std::vector<UploadFilePart> parts;
        parts.push_back(makePart("/Docs/a.txt", a, { { "FH-LazyOps", "true" } }));
        parts.push_back(makePart("/Docs/b.bin", b));
        parts.push_back(makePart("/Docs/c.txt", c));
        Outcome outcome;
        run(std::move(parts), &outcome);

        const auto posts = _server->requests("POST", bulkPattern);
        QCOMPARE(posts.size(), 1);
        QVERIFY(posts.first().header("Content-Type").startsWith("multipart/related; boundary="));
        const auto lines = partHeaderLines(posts.first().header("Content-Type"), posts.first().body);
        QCOMPARE(lines.size(), 3);
        const QList<QByteArray> plain { "Content-Length", "Content-Type", "X-File-MD5", "X-File-Mtime", "X-File-Path" };
        // The extra header lands third because "F" sorts between "C" and "X". It must appear in
        // this part only; the two others keep the plain list.
        QCOMPARE(lines.at(0), (QList<QByteArray> { "Content-Length", "Content-Type", "FH-LazyOps", "X-File-MD5", "X-File-Mtime", "X-File-Path" }));
        QCOMPARE(lines.at(1), plain);
        QCOMPARE(lines.at(2), plain);
        // partHeaderLines() returns header names without their values, so the order of the files
        // is checked by where their paths stand in the body.
        QVERIFY(posts.first().body.indexOf("/Docs/a.txt") < posts.first().body.indexOf("/Docs/b.bin"));
        QVERIFY(posts.first().body.indexOf("/Docs/b.bin") < posts.first().body.indexOf("/Docs/c.txt"));

        QVERIFY(!outcome.requestFailed);
        QCOMPARE(outcome.httpStatus, 200);
        QCOMPARE(outcome.results.size(), 3);
        const QList<QPair<QString, QByteArray>> files { { QStringLiteral("/Docs/a.txt"), a }, { QStringLiteral("/Docs/b.bin"), b }, { QStringLiteral("/Docs/c.txt"), c } };
        for (const auto &file : files) {
            QCOMPARE(_server->content(user, file.first), file.second);
            const UploadFileResult result = outcome.results.value(file.first);
            QVERIFY(!result._error);
            QVERIFY(!result._notSent);
            // The server assigns ETag and file id itself, so the expected values are read from its
            // own tree.
            const TestServer::FileNode *node = _server->find(user, file.first);
            QCOMPARE(result._etag, node->etag);
            QCOMPARE(result._fileId, _server->treeContext().idForm(node->fileId).toLatin1());
            QCOMPARE(result._mtime, QStringLiteral("accepted"));
        }
        // Progress is the whole request's, passed on as the reply reports it.
        QVERIFY(!outcome.progress.isEmpty());
        const qint64 total = outcome.progress.first().second;
        // The contents alone come to 32 + 70000 + 0 = 70032 bytes; part headers and boundaries
        // must bring the total above that.
        QVERIFY(total > a.size() + b.size());
        // Some report must show everything as sent, but it need not be the last one in the list.
        QVERIFY(std::any_of(outcome.progress.begin(), outcome.progress.end(), [total](const auto &p) { return p.first == total; }));
    }

    // The server's entry for a file, as the results give it.
    void readsEachEntry_data()
    {
        // The column holds a QJsonValue and not an object, so that the last row can put a plain
        // number in the entry's place.
        QTest::addColumn<QJsonValue>("entry");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("fileId");
        QTest::addColumn<QString>("mtime");

        // quoted("abc") gives the text with quote marks around it, as in an ETag header; the
        // results are expected to hold the bare abc.
        const auto quoted = [](const char *etag) { return QStringLiteral("\"%1\"").arg(QLatin1String(etag)); };
        QTest::newRow("stored, FH-ETag wins")
            << QJsonValue(QJsonObject { { "error", false }, { "FH-ETag", quoted("abc") }, { "ETag", quoted("other") }, { "etag", "x" },
                   { "FH-FileID", "00000042ocid" }, { "X-FH-MTime", "accepted" } })
            << false << QString() << QByteArray("abc") << QByteArray("00000042ocid") << QStringLiteral("accepted");
        // The weak mark W/, the quotes and the "-gzip" suffix are all stripped, leaving e2. The
        // lower-case etag is not used because ETag is present.
        QTest::newRow("ETag second") << QJsonValue(QJsonObject { { "error", false }, { "ETag", QStringLiteral("W/\"e2-gzip\"") }, { "etag", "third" } })
                                     << false << QString() << QByteArray("e2") << QByteArray() << QString();
        QTest::newRow("etag third") << QJsonValue(QJsonObject { { "error", false }, { "FH-ETag", "" }, { "etag", quoted("e3") } })
                                    << false << QString() << QByteArray("e3") << QByteArray() << QString();
        // A file can be stored without an ETag in the entry: this is no error, and the result's
        // _etag is empty.
        QTest::newRow("stored without ETag") << QJsonValue(QJsonObject { { "error", false } }) << false << QString() << QByteArray() << QByteArray() << QString();
        QTest::newRow("error with message") << QJsonValue(QJsonObject { { "error", true }, { "message", "Quota exceeded" } })
                                            << true << QStringLiteral("Quota exceeded") << QByteArray() << QByteArray() << QString();
        // Only an explicit boolean false means success. A missing member, the string "false" and
        // an entry that is no object all read as errors, though message and ETag are still taken
        // over where they can be read.
        QTest::newRow("no error member") << QJsonValue(QJsonObject { { "message", "odd" }, { "FH-ETag", quoted("e") } })
                                         << true << QStringLiteral("odd") << QByteArray("e") << QByteArray() << QString();
        QTest::newRow("error not a boolean") << QJsonValue(QJsonObject { { "error", "false" } }) << true << QString() << QByteArray() << QByteArray() << QString();
        QTest::newRow("entry not an object") << QJsonValue(42) << true << QString() << QByteArray() << QByteArray() << QString();
    }
    void readsEachEntry()
    {
        QFETCH(QJsonValue, entry);
        QFETCH(bool, error);
        QFETCH(QString, message);
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, fileId);
        QFETCH(QString, mtime);
        const QJsonObject answer { { QStringLiteral("/Docs/a.txt"), entry } };
        // The server gives this fixed answer, which names a.txt alone although two files are sent.
        _server->addFault(Fault::respond("POST", bulkPattern, 200, QJsonDocument(answer).toJson()));
        std::vector<UploadFilePart> parts;
        parts.push_back(makePart("/Docs/a.txt", "a"));
        parts.push_back(makePart("/Docs/b.txt", "b"));
        Outcome outcome;
        run(std::move(parts), &outcome);

        // An error in a file's entry concerns that file only; the request itself still counts as
        // successful.
        QVERIFY(!outcome.requestFailed);
        // A file the answer does not name has no result.
        QCOMPARE(outcome.results.keys(), QStringList { QStringLiteral("/Docs/a.txt") });
        const UploadFileResult result = outcome.results.value(QStringLiteral("/Docs/a.txt"));
        QCOMPARE(result._error, error);
        QCOMPARE(result._message, message);
        QCOMPARE(result._etag, etag);
        QCOMPARE(result._fileId, fileId);
        QCOMPARE(result._mtime, mtime);
    }

    // Whatever ends the request, the job reports once, closes its devices and
    // goes; the request counts as failed and no file has a result.
    void failedRequestEndsOnce_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<qint64>("timeoutMs");
        // Part of the expected message. Rows with QString() only require that there is some error
        // text, as contains() finds an empty string in any text.
        QTest::addColumn<QString>("errorText");

        QTest::newRow("HTTP 500") << Fault::davError("POST", bulkPattern, 500, QStringLiteral("Sabre\\DAV\\Exception"), QStringLiteral("Internal"))
                                  << qint64(0) << QString();
        QTest::newRow("HTTP 507") << Fault::davError("POST", bulkPattern, 507, QStringLiteral("Sabre\\DAV\\Exception\\InsufficientStorage"), QStringLiteral("Full"))
                                  << qint64(0) << QString();
        QTest::newRow("507 before the body is in") << Fault::answerMidRequestBody("POST", bulkPattern, 507, 100) << qint64(0) << QString();
        QTest::newRow("closed mid-body") << NetJobTest::always(Fault::closeMidRequestBody("POST", bulkPattern, 100)) << qint64(0) << QString();
        QTest::newRow("connection closed") << NetJobTest::always(Fault::closeConnection("POST", bulkPattern)) << qint64(0) << QString();
        // The server waits 3000 ms while the job gives up after 300 ms, so the time-out comes well
        // before the answer.
        QTest::newRow("time-out") << Fault::delay("POST", bulkPattern, 3000) << qint64(300) << QStringLiteral("Connection timed out");
        // Status 200 is not enough: in this row and the next two the body is not a readable JSON
        // object, and the whole request must fail.
        QTest::newRow("not JSON") << Fault::respond("POST", bulkPattern, 200, "<html>oops</html>")
                                  << qint64(0) << QStringLiteral("could not be read");
        // This is valid JSON that even names a file, but the answer has to be an object keyed by
        // path.
        QTest::newRow("JSON array") << Fault::respond("POST", bulkPattern, 200, "[{\"/Docs/a.txt\":{\"error\":false}}]")
                                    << qint64(0) << QStringLiteral("could not be read");
        QTest::newRow("truncated JSON") << Fault::truncateBody("POST", bulkPattern, 10) << qint64(0) << QStringLiteral("could not be read");
    }
    void failedRequestEndsOnce()
    {
        QFETCH(Fault, fault);
        QFETCH(qint64, timeoutMs);
        QFETCH(QString, errorText);
        _server->addFault(fault);
        std::vector<UploadFilePart> parts;
        parts.push_back(makePart("/Docs/a.txt", "a"));
        parts.push_back(makePart("/Docs/b.txt", "b"));
        Outcome outcome;
        run(std::move(parts), &outcome, timeoutMs);

        QVERIFY(outcome.requestFailed);
        // No file may look stored or refused on the strength of an answer that was not accepted.
        QVERIFY(outcome.results.isEmpty());
        QVERIFY(!outcome.errorString.isEmpty());
        QVERIFY2(outcome.errorString.contains(errorText), qPrintable(outcome.errorString));
    }

    // A header value with CR, LF or NUL never goes into the body: that part is
    // left out with a result of its own, the others are sent and stored.
    void unsafeHeaderLeavesPartOut_data()
    {
        QTest::addColumn<QByteArray>("path");
        // When no header is given, the path alone carries the forbidden character.
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");

        // Written out as it is, this value would add a second X-File-Path line that names
        // evil.txt, which is why the test also checks that no such file exists.
        QTest::newRow("LF in the path") << QByteArray("/Docs/x\nX-File-Path: /Docs/evil.txt") << QByteArray() << QByteArray();
        QTest::newRow("CR in the path") << QByteArray("/Docs/x\r.txt") << QByteArray() << QByteArray();
        // The length is needed because the constructor would otherwise stop at the NUL: 7 bytes
        // for "/Docs/x", 1 for the NUL and 4 for ".txt" make 12.
        QTest::newRow("NUL in the path") << QByteArray("/Docs/x\0.txt", 12) << QByteArray() << QByteArray();
        // The path is fine here. The blank line inside the value would end the part's headers
        // early and turn the rest into file content.
        QTest::newRow("CRLF in a conflict header") << QByteArray("/Docs/x.txt") << QByteArray("FH-ConflictInitialBasePath")
                                                   << QByteArray("base\r\n\r\ninjected content");
    }
    void unsafeHeaderLeavesPartOut()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        Headers extra;
        if (!header.isEmpty())
            extra.insert(header, value);
        std::vector<UploadFilePart> parts;
        parts.push_back(makePart("/Docs/good.txt", "good"));
        parts.push_back(makePart(path, "bad", extra));
        Outcome outcome;
        run(std::move(parts), &outcome);

        const auto posts = _server->requests("POST", bulkPattern);
        QCOMPARE(posts.size(), 1);
        QCOMPARE(partHeaderLines(posts.first().header("Content-Type"), posts.first().body).size(), 1);
        QVERIFY(!posts.first().body.contains("bad"));
        QCOMPARE(_server->content(user, QStringLiteral("/Docs/good.txt")), QByteArray("good"));
        QVERIFY(!_server->find(user, QStringLiteral("/Docs/evil.txt")));
        // Leaving a part out is reported in that file's result and does not make the request fail.
        QVERIFY(!outcome.requestFailed);
        QVERIFY(!outcome.results.value(QStringLiteral("/Docs/good.txt"))._error);
        // The result is filed under the path as given, control characters included. Passing the
        // size keeps the text after a NUL, which would otherwise be cut off.
        const UploadFileResult left = outcome.results.value(QString::fromUtf8(path.constData(), path.size()));
        QVERIFY(left._notSent);
        QVERIFY(left._error);
        QVERIFY(!left._message.isEmpty());
    }

    // Under a limit the request goes at the manager's pace and ends, whether
    // the body starts without quota (fixed rate) or choked until its turn
    // (relative): every file arrives, none is left out.
    void throttledRequestEnds_data()
    {
        // A positive limit is a fixed rate, a negative one a relative limit.
        QTest::addColumn<int>("limit");
        QTest::newRow("fixed rate") << 200000;
        QTest::newRow("relative") << -75;
    }
    void throttledRequestEnds()
    {
        QFETCH(int, limit);
        // The 25 seconds lie beyond the 20-second deadline in run(), so a job that is merely slow
        // fails there first.
        const TestWatch::StallWatchdog watchdog(QTest::currentDataTag(), std::chrono::milliseconds(25000));
        // As in cleanup(), the manager goes before its holder is replaced. The parts are made
        // after this, so their devices get the new manager.
        _manager.reset();
        _holder = std::make_unique<BandwidthTest::PropagatorHolder>(limit);
        // Short intervals give the manager many turns during the test, so that it does not take
        // long even at the relative limit.
        BandwidthManager::Intervals intervals;
        intervals.switching = 20;
        intervals.absoluteLimit = 20;
        intervals.measuring = 40;
        intervals.idleDelay = 20;
        _manager = _holder->makeManager(intervals);

        // The empty file has no bytes to wait for quota with, and it stands before another file,
        // so it must not stop the body from moving on.
        const QList<QPair<QByteArray, QByteArray>> files { { "/Docs/a.txt", "small" }, { "/Docs/b.bin", QByteArray(30000, 'b') },
            { "/Docs/empty.txt", QByteArray() }, { "/Docs/c.txt", "c" } };
        std::vector<UploadFilePart> parts;
        for (const auto &file : files)
            parts.push_back(makePart(file.first, file.second));
        Outcome outcome;
        run(std::move(parts), &outcome);

        QVERIFY(!outcome.requestFailed);
        QCOMPARE(outcome.results.size(), files.size());
        for (const auto &file : files) {
            QCOMPARE(_server->content(user, QString::fromUtf8(file.first)), file.second);
            QVERIFY(!outcome.results.value(QString::fromUtf8(file.first))._error);
        }
    }

    // With no part fit to send there is no request, and the job still ends once.
    void nothingToSendEndsOnce()
    {
        // The line feed in the path rules out the only part, which leaves the request without a
        // body to send.
        std::vector<UploadFilePart> parts;
        parts.push_back(makePart("/Docs/a\n.txt", "a"));
        Outcome outcome;
        run(std::move(parts), &outcome);

        // Asked without a pattern, so a POST to any other path would be noticed too.
        QVERIFY(_server->requests("POST").isEmpty());
        // Nothing was sent, so no request failed; the creator learns what happened from the single
        // result and its _notSent flag.
        QVERIFY(!outcome.requestFailed);
        QCOMPARE(outcome.results.size(), 1);
        QVERIFY(outcome.results.value(QStringLiteral("/Docs/a\n.txt"))._notSent);
    }
};

// run() depends on the application's event loop for network traffic and for the job's deletion.
QTEST_GUILESS_MAIN(TestPutMultiFileJob)
#include "testputmultifilejob.moc"
