// Fault injection and the request log of the test server.

#include "server/serverfixture.h"

#include <QJsonDocument>
#include <QtTest>

#include <algorithm>

#include <memory>

using namespace FHC::TestServer;

// QTest stores table cells as QVariant, so addColumn<Fault>() and QFETCH(Fault, ...) below need
// Fault registered as a metatype. The macro specialises a template of Qt and has to stand at
// global scope, outside any namespace.
Q_DECLARE_METATYPE(FHC::TestServer::Fault)

namespace {
// Takes the fault by value and hands back a changed copy, so a table row can wrap a factory call
// in one expression. A count of -1 keeps the fault in force until it is removed, where the
// factories' own default is a single use.
Fault always(Fault fault)
{
    fault.times = -1;
    return fault;
}
}

// QTest runs init() before and cleanup() after each test function and each data row, so every row
// gets its own server and a fault left over in one row cannot reach the next. The tests share a
// pattern: arm a fault with addFault(), send a real request over the loopback connection, then
// check what the client saw and, where it matters, what the server's request log recorded.
class TestServerFaults : public QObject, protected ServerFixture
{
    Q_OBJECT

    TestReply listing() { return _client->send("PROPFIND", dav(QStringLiteral("/Docs")), QByteArray(), { { "Depth", "1" } }); }

private slots:
    void init()
    {
        // The order matters: the file belongs to alice, who exists once the server has started. A
        // failing QVERIFY returns from init() at once, and QTest then skips the test body.
        QVERIFY(startServerWithAlice());
        // Later checks count on exactly this state: a listing of /Docs has two entries, the folder
        // and a.txt, and the full download is 1000 bytes.
        QVERIFY(_server->createFile(alice, QStringLiteral("/Docs/a.txt"), QByteArray(1000, 'a')));
    }
    void cleanup() { stopServer(); }

    // An empty header cell means that no header is checked for the row. An empty bodyPart matches
    // any body, because contains() finds an empty string everywhere.
    void replacedAnswers_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("headerValue");
        QTest::addColumn<QByteArray>("bodyPart");
        // The path argument is a regular expression searched for in the request path, so a plain
        // "/Docs" also matches /remote.php/dav/files/alice/Docs.
        QTest::newRow("error string") << Fault::errorString("PROPFIND", QStringLiteral("/Docs"), 500, QStringLiteral("Broken"))
                                      << 500 << QByteArray("FH-ErrorString") << QByteArray("Broken") << QByteArray();
        QTest::newRow("xml error") << Fault::davError("PROPFIND", QStringLiteral("/Docs"), 403, QStringLiteral("Sabre\\DAV\\Exception\\Forbidden"), QStringLiteral("No way"))
                                   << 403 << QByteArray("Content-Type") << QByteArray("application/xml; charset=utf-8") << QByteArray("<s:message>No way</s:message>");
        QTest::newRow("maintenance") << Fault::maintenance("PROPFIND", QStringLiteral("/Docs"))
                                     << 503 << QByteArray() << QByteArray() << QByteArray(">Sabre\\DAV\\Exception\\ServiceUnavailable<");
        QTest::newRow("storage unavailable") << Fault::maintenance("PROPFIND", QStringLiteral("/Docs"), false)
                                             << 503 << QByteArray() << QByteArray() << QByteArray("Storage is temporarily not available");
        // The Location value goes out exactly as given, relative or absolute. The test client
        // reports the 302 itself instead of following it, which is why the row can compare the
        // status.
        QTest::newRow("redirect relative") << Fault::redirect("PROPFIND", QStringLiteral("/Docs"), 302, QStringLiteral("/other"))
                                           << 302 << QByteArray("Location") << QByteArray("/other") << QByteArray();
        QTest::newRow("redirect to http") << Fault::redirect("PROPFIND", QStringLiteral("/Docs"), 301, QStringLiteral("http://127.0.0.2/x"))
                                          << 301 << QByteArray("Location") << QByteArray("http://127.0.0.2/x") << QByteArray();
        QTest::newRow("insufficient storage") << Fault::respond("PROPFIND", QStringLiteral("/Docs"), 507) << 507 << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("locked") << Fault::respond("PROPFIND", QStringLiteral("/Docs"), 423) << 423 << QByteArray() << QByteArray() << QByteArray();
        // An empty method matches any method, here the PROPFIND of listing(). The anchored pattern
        // shows that matching runs on the full URL path, from /remote.php on, and not on the path
        // within alice's files.
        QTest::newRow("precondition") << Fault::respond("", QStringLiteral("^/remote"), 412) << 412 << QByteArray() << QByteArray() << QByteArray();
    }
    void replacedAnswers()
    {
        QFETCH(Fault, fault);
        QFETCH(int, status);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, headerValue);
        QFETCH(QByteArray, bodyPart);
        _server->addFault(fault);
        const TestReply reply = listing();
        QCOMPARE(reply.status, status);
        if (!header.isEmpty())
            QCOMPARE(reply.header(header), headerValue);
        QVERIFY(reply.body.contains(bodyPart));
        // The same request again: the fault was used up by the first listing, so the server's own
        // multistatus comes back.
        QCOMPARE(listing().status, 207); // once by default
    }

    // An every-time redirect to itself: a client that follows redirects must
    // give up after its limit instead of going round for ever.
    void redirectLoop()
    {
        // The target is the very URL that was asked for, so each followed redirect meets the same
        // fault again.
        Fault loop = Fault::redirect("GET", QStringLiteral("a\\.txt$"), 302, dav(QStringLiteral("/Docs/a.txt")).toString());
        // With the default single use the second request would get past the fault and the loop
        // would end after one hop.
        loop.times = -1;
        _server->addFault(loop);
        // A separate manager is used because the redirect policy and limit are set on the request
        // itself. The request carries no Authorization header and still gets the 302, so the fault
        // answers ahead of the login check.
        QNetworkAccessManager nam;
        QNetworkRequest request(dav(QStringLiteral("/Docs/a.txt")));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        // Three redirects may be followed; the fourth 302 ends the reply with
        // TooManyRedirectsError. That makes the first request plus three more, hence at least 4
        // GETs in the log.
        request.setMaximumRedirectsAllowed(3);
        std::unique_ptr<QNetworkReply> reply(nam.get(request));
        // Connecting after get() loses nothing: the reply finishes from the event loop, which does
        // not run again before wait().
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->error(), QNetworkReply::TooManyRedirectsError);
        // At least the first request and the three redirects it followed;
        // the network access manager may open further connections on its way.
        QVERIFY(_server->requests("GET", QStringLiteral("a\\.txt$")).size() >= 4);
    }

    void faultsCountDown()
    {
        Fault f = Fault::respond("GET", QStringLiteral("a\\.txt$"), 500);
        // Two uses: the first two GETs below get 500 and the third gets the file.
        f.times = 2;
        _server->addFault(f);
        // The path matches the pattern but the method does not, so this request passes untouched
        // and must not use up one of the two counts.
        QCOMPARE(_client->send("PROPFIND", dav(QStringLiteral("/Docs/a.txt")), QByteArray(), { { "Depth", "0" } }).status, 207); // other method
        QCOMPARE(_client->send("GET", dav(QStringLiteral("/Docs/a.txt"))).status, 500);
        QCOMPARE(_client->send("GET", dav(QStringLiteral("/Docs/a.txt"))).status, 500);
        QCOMPARE(_client->send("GET", dav(QStringLiteral("/Docs/a.txt"))).status, 200);
        Fault everyTime = Fault::respond("GET", QStringLiteral("a\\.txt$"), 503);
        everyTime.times = -1;
        // addFault() returns an id, the handle for taking back a fault that does not run out by
        // itself. The local name hides the helper function always() within this test.
        const int always = _server->addFault(everyTime);
        QCOMPARE(_client->send("GET", dav(QStringLiteral("/Docs/a.txt"))).status, 503);
        QCOMPARE(_client->send("GET", dav(QStringLiteral("/Docs/a.txt"))).status, 503);
        _server->removeFault(always);
        // The 200 shows that removal takes effect for the next request, with no restart of the
        // server.
        QCOMPARE(_client->send("GET", dav(QStringLiteral("/Docs/a.txt"))).status, 200);
    }

    // These faults let the server build its normal answer and then alter it, unlike the ones in
    // replacedAnswers_data(). The check column names the branch that changedAnswers() takes. The
    // empty path pattern matches any path.
    void changedAnswers_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("check");
        // 200 bytes end well inside the multistatus document, so its elements stay unclosed and
        // the parser has to report an error.
        QTest::newRow("truncated xml") << Fault::truncateBody("PROPFIND", QString(), 200) << QStringLiteral("malformed");
        QTest::newRow("wrong content type") << Fault::wrongContentType("PROPFIND", QString(), "text/xml; charset=utf-8") << QStringLiteral("text/xml");
        QTest::newRow("foreign href") << Fault::replaceInBody("PROPFIND", QString(), QStringLiteral("/Docs/a.txt"), QStringLiteral("/Elsewhere/a.txt")) << QStringLiteral("foreign");
        QTest::newRow("missing property") << Fault::dropXmlElement("PROPFIND", QString(), QStringLiteral("getetag")) << QStringLiteral("no etag");
    }
    void changedAnswers()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, check);
        _server->addFault(fault);
        const TestReply reply = listing();
        // The status stays 207 in all four rows: a client cannot tell from it that the answer was
        // tampered with.
        QCOMPARE(reply.status, 207);
        QString error;
        const auto entries = parseMultistatus(reply.body, &error);
        if (check == QLatin1String("malformed")) {
            QVERIFY(!error.isEmpty());
        } else if (check == QLatin1String("text/xml")) {
            QCOMPARE(reply.header("Content-Type"), QByteArray("text/xml; charset=utf-8"));
        } else if (check == QLatin1String("foreign")) {
            // Entries are keyed by their href, so the replaced path shows up as a key that the
            // server has no file for.
            QVERIFY(entries.count(QStringLiteral("/remote.php/dav/files/alice/Elsewhere/a.txt")));
        } else {
            // The row "no etag" ends here. Dropping the element must leave the rest of the XML
            // well formed, so both entries, the folder and a.txt, still parse.
            QVERIFY(!reply.body.contains("getetag"));
            QCOMPARE(int(entries.size()), 2);
        }
    }

    void slowAnswerOutlastsTheClientTimeout()
    {
        _server->addFault(Fault::delay("GET", QString(), 2000));
        // Ten times shorter than the delay of 2000 ms, so the client gives up first and its abort
        // shows as OperationCanceledError.
        _client->timeoutMs = 200;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(_client->send("GET", dav(QStringLiteral("/Docs/a.txt"))).error, QNetworkReply::OperationCanceledError);
        // The bound lies between the two times: above 200 ms with room for a slow machine, below
        // 2000 ms so that waiting for the delayed answer would fail the test.
        QVERIFY(timer.elapsed() < 1500);
    }

    void connectionClosedMidBody()
    {
        // 100 of the 1000 announced bytes arrive before the close. The client notices the gap from
        // the length and reports an error instead of a short file.
        _server->addFault(Fault::closeMidBody("GET", QString(), 100));
        const TestReply cut = _client->send("GET", dav(QStringLiteral("/Docs/a.txt")));
        QCOMPARE(cut.error, QNetworkReply::RemoteHostClosedError);
        // A client may resend on a reused connection that closed without an answer.
        Fault silent = Fault::closeConnection("GET", QString());
        // If the fault were used up by the first attempt, a resend would get the normal answer and
        // the error would stay hidden.
        silent.times = -1;
        const int id = _server->addFault(silent);
        QCOMPARE(_client->send("GET", dav(QStringLiteral("/Docs/a.txt"))).error, QNetworkReply::RemoteHostClosedError);
        // Without this the last GET would be cut off as well. Its 1000 bytes show that the server
        // still serves the file after both kinds of close.
        _server->removeFault(id);
        QCOMPARE(_client->send("GET", dav(QStringLiteral("/Docs/a.txt"))).body.size(), 1000);
    }

    // A request body cut short: the connection closes after so many bytes, or
    // an error goes out before the body is complete. The client sees the end
    // instead of hanging, and nothing is stored.
    void requestBodyFaults_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<qint64>("afterBytes");
        QTest::addColumn<int>("status");
        const QString path = QStringLiteral("big\\.bin$");
        // A client may resend a request whose connection closed under it.
        QTest::newRow("closed after 1000 bytes") << always(Fault::closeMidRequestBody("PUT", path, 1000)) << qint64(1000) << 0;
        QTest::newRow("closed before the body") << always(Fault::closeMidRequestBody("PUT", path, 0)) << qint64(0) << 0;
        QTest::newRow("507 after 1000 bytes") << Fault::answerMidRequestBody("PUT", path, 507, 1000) << qint64(1000) << 507;
        QTest::newRow("500 before the body") << Fault::answerMidRequestBody("PUT", path, 500, 0) << qint64(0) << 500;
    }
    void requestBodyFaults()
    {
        QFETCH(Fault, fault);
        QFETCH(qint64, afterBytes);
        QFETCH(int, status);
        const int id = _server->addFault(fault);
        // Larger than the socket buffers, so the client is still writing when the fault acts.
        const QByteArray body(8 * 1024 * 1024, 'x');
        // The 8 MiB are handed over in one call. In the closing rows the connection breaks while
        // the client writes; in the others the error answer has to be read although the upload is
        // incomplete.
        const TestReply reply = _client->send("PUT", dav(QStringLiteral("/Docs/big.bin")), body);
        if (status) {
            QCOMPARE(reply.status, status);
            QVERIFY(reply.body.contains("<s:exception>"));
        } else {
            QVERIFY(reply.error != QNetworkReply::NoError);
            QCOMPARE(reply.status, 0);
        }
        QVERIFY(!_server->find(alice, QStringLiteral("/Docs/big.bin")));
        const auto puts = _server->requests("PUT", QStringLiteral("big\\.bin$"));
        QVERIFY(!puts.isEmpty());
        // A loop, because a client's resends can leave several log entries for one send(). Each
        // attempt must have stopped at the same point.
        for (const RecordedRequest &put : puts) {
            // bodySize counts what the server took in up to the fault, not what the client
            // announced: exactly 1000 or 0, and not 8388608.
            QCOMPARE(put.bodySize, afterBytes);
            QCOMPARE(put.status, status);
        }
        // The next upload goes through in full.
        _server->removeFault(id);
        // 201 and not the status of an overwrite: another sign that the broken upload left no file
        // behind.
        QCOMPARE(_client->send("PUT", dav(QStringLiteral("/Docs/big.bin")), body).status, 201);
        QCOMPARE(_server->content(alice, QStringLiteral("/Docs/big.bin")).size(), body.size());
    }

    // A body that ends before the fault is due is handled as usual.
    void requestBodyFaultNotReached()
    {
        _server->addFault(Fault::answerMidRequestBody("PUT", QStringLiteral("b\\.txt$"), 507, 100));
        QCOMPARE(_client->send("PUT", dav(QStringLiteral("/Docs/b.txt")), "short").status, 201);
        QCOMPARE(_server->content(alice, QStringLiteral("/Docs/b.txt")), QByteArray("short"));
    }

    // Faults on what a download relies on: ranges, validators, checksums,
    // conflict markers and the framing of the body.
    void downloadFaults_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("headerValue"); // null: the header is absent
        QTest::addColumn<bool>("cutShort"); // the connection ends before the announced length

        const QString file = QStringLiteral("n\\.txt$");
        const QByteArray whole("0123456789");
        auto json = [](const QByteArray &text) {
            QString error;
            const auto fault = Fault::fromJson(QJsonDocument::fromJson(text).object(), &error);
            return fault ? *fault : Fault::respond("GET", QStringLiteral("^$"), 599); // a bad row fails below
        };
        // An honoured "bytes=4-" would give 206 with "456789". Ignoring it gives 200, all ten
        // bytes and no Content-Range.
        QTest::newRow("range ignored") << Fault::ignoreRange("GET", file) << QByteArray("bytes=4-") << 200 << whole
                                       << QByteArray("Content-Range") << QByteArray() << false;
        QTest::newRow("range ignored, from json") << json("{\"method\":\"GET\",\"path\":\"n\\\\.txt$\",\"ignoreRange\":true}") << QByteArray("bytes=4-7") << 200 << whole
                                                  << QByteArray("Content-Range") << QByteArray() << false;
        // The true range is 4-9 of 10. Both ends move by 2, giving 6-11/10, which even runs past
        // the size. The body stays the true "456789", so only the header is false.
        QTest::newRow("range start ahead") << Fault::shiftContentRange("GET", file, 2) << QByteArray("bytes=4-") << 206 << QByteArray("456789")
                                           << QByteArray("Content-Range") << QByteArray("bytes 6-11/10") << false;
        // A negative shift moves the claim backwards: 4-7 becomes 0-3 while the bytes sent are
        // still those from 4 on.
        QTest::newRow("range start behind") << Fault::shiftContentRange("GET", file, -4) << QByteArray("bytes=4-7") << 206 << QByteArray("4567")
                                            << QByteArray("Content-Range") << QByteArray("bytes 0-3/10") << false;
        QTest::newRow("range start, from json") << json("{\"method\":\"GET\",\"path\":\"n\\\\.txt$\",\"contentRangeShift\":1}") << QByteArray("bytes=0-3") << 206 << QByteArray("0123")
                                                << QByteArray("Content-Range") << QByteArray("bytes 1-4/10") << false;
        QTest::newRow("shift leaves a whole answer alone") << Fault::shiftContentRange("GET", file, 2) << QByteArray() << 200 << whole
                                                           << QByteArray("Content-Range") << QByteArray() << false;
        for (const char *name : { "ETag", "FH-ETag", "FH-Checksum", "FH-Conflict", "FH-ConflictBaseEtag", "FH-ConflictBaseFileId" }) {
            QTest::addRow("without %s", name) << Fault::dropHeader("GET", file, name) << QByteArray() << 200 << whole
                                              << QByteArray(name) << QByteArray() << false;
        }
        // The name is given in lower case and still removes ETag: header names are compared
        // without regard to case.
        QTest::newRow("without etag, from json") << json("{\"method\":\"GET\",\"path\":\"n\\\\.txt$\",\"dropHeaders\":[\"etag\"]}") << QByteArray() << 200 << whole
                                                 << QByteArray("ETag") << QByteArray() << false;
        QTest::newRow("other etag") << Fault::setHeader("GET", file, "ETag", "\"other\"") << QByteArray() << 200 << whole
                                    << QByteArray("ETag") << QByteArray("\"other\"") << false;
        // A header fault applies to a partial answer too: the range from 2 on is served as usual,
        // with just the checksum replaced.
        QTest::newRow("other checksum") << Fault::setHeader("GET", file, "FH-Checksum", "SHA1:0000") << QByteArray("bytes=2-") << 206 << QByteArray("23456789")
                                        << QByteArray("FH-Checksum") << QByteArray("SHA1:0000") << false;
        QTest::newRow("content md5") << Fault::setHeader("GET", file, "Content-MD5", "AAAAAAAAAAAAAAAAAAAAAA==") << QByteArray() << 200 << whole
                                     << QByteArray("Content-MD5") << QByteArray("AAAAAAAAAAAAAAAAAAAAAA==") << false;
        QTest::newRow("other conflict base") << Fault::setHeader("GET", file, "FH-ConflictBaseMtime", "1") << QByteArray() << 200 << whole
                                             << QByteArray("FH-ConflictBaseMtime") << QByteArray("1") << false;
        // With no length, the end of the connection marks the end of the body. That is valid HTTP,
        // so the client reports no error and cutShort is false.
        QTest::newRow("no length: ends with the connection") << Fault::dropHeader("GET", file, "Content-Length") << QByteArray() << 200 << whole
                                                             << QByteArray("Content-Length") << QByteArray() << false;
        // The client stops reading after the announced 4 bytes and takes the reply as complete, so
        // the loss goes unreported. The next row gives the same picture from the other side: there
        // the body is cut and the length follows it.
        QTest::newRow("length too short") << Fault::setHeader("GET", file, "Content-Length", "4") << QByteArray() << 200 << QByteArray("0123")
                                          << QByteArray("Content-Length") << QByteArray("4") << false;
        QTest::newRow("body cut short, length to match") << Fault::truncateBody("GET", file, 4) << QByteArray() << 200 << QByteArray("0123")
                                                        << QByteArray("Content-Length") << QByteArray("4") << false;
        // 20 bytes are announced and 10 arrive. The client keeps what it got but ends with
        // RemoteHostClosedError, which is what cutShort stands for.
        QTest::newRow("length too long") << Fault::setHeader("GET", file, "Content-Length", "20") << QByteArray() << 200 << whole
                                         << QByteArray("Content-Length") << QByteArray("20") << true;
    }
    void downloadFaults()
    {
        QFETCH(Fault, fault);
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, headerValue);
        QFETCH(bool, cutShort);
        QVERIFY(_server->createFile(alice, QStringLiteral("/Docs/n.txt"), "0123456789"));
        FileNode *node = _server->find(alice, QStringLiteral("/Docs/n.txt"));
        // The rows that drop the checksum or a conflict header prove something only if the server
        // would send it, so the node gets values for them first.
        node->checksums = "SHA1:87acec17cd9dcd20a716cc2cf67417b71c8a7016";
        for (const char *name : { "FH-Conflict", "FH-ConflictBaseEtag", "FH-ConflictBaseFileId", "FH-ConflictBaseMtime" })
            node->conflictHeaders.set(name, "1");
        // The node keeps the bare etag; on the wire it is quoted. ETag and FH-ETag both carry this
        // same value.
        const QByteArray etag = '"' + node->etag + '"';

        _server->addFault(fault);
        std::map<QByteArray, QByteArray> headers;
        if (!range.isEmpty())
            headers["Range"] = range;
        const TestReply reply = _client->send("GET", dav(QStringLiteral("/Docs/n.txt")), QByteArray(), headers);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.error, cutShort ? QNetworkReply::RemoteHostClosedError : QNetworkReply::NoError);
        QCOMPARE(reply.body, body);
        // Presence is tested apart from the value, because an absent header and an empty one would
        // look alike in a plain comparison.
        const bool present = std::any_of(reply.headers.begin(), reply.headers.end(),
            [&](const QNetworkReply::RawHeaderPair &h) { return h.first.compare(header, Qt::CaseInsensitive) == 0; });
        // A null headerValue demands absence, any other value demands presence; the value itself
        // is compared after that.
        QCOMPARE(present, !headerValue.isNull());
        if (present)
            QCOMPARE(reply.header(header), headerValue);
        // Only the header the fault names changes.
        if (header.compare("ETag", Qt::CaseInsensitive) != 0)
            QCOMPARE(reply.header("ETag"), etag);
        // In the rows that drop or change ETag this check still runs, so a fault on one of the two
        // names must not touch the other.
        if (header.compare("FH-ETag", Qt::CaseInsensitive) != 0)
            QCOMPARE(reply.header("FH-ETag"), etag);
        // The log keeps the request as it came, Range included.
        QCOMPARE(_server->requests("GET", QStringLiteral("n\\.txt$")).last().header("Range"), range.isEmpty() ? QByteArray() : range);

        // Once by default; the next answer is the server's own.
        const TestReply next = _client->send("GET", dav(QStringLiteral("/Docs/n.txt")), QByteArray(), headers);
        // The same headers are sent again, so a row with a Range now gets a proper 206 and one
        // without gets 200.
        QCOMPARE(next.status, range.isEmpty() ? 200 : 206);
        QCOMPARE(next.error, QNetworkReply::NoError);
        QCOMPARE(next.header("ETag"), etag);
    }

    // The body goes out at the rate asked, whole and in order, each answer
    // at that rate on its own.
    void throttledBodies_data()
    {
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("parallel");
        QTest::addColumn<bool>("fromJson");
        QTest::newRow("small file") << qint64(4000) << 2000 << QByteArray() << 1 << false;
        QTest::newRow("larger than a write piece") << qint64(1200 * 1000) << 600 * 1000 << QByteArray() << 1 << false;
        QTest::newRow("a range of it") << qint64(10000) << 20000 << QByteArray("bytes=15000-") << 1 << false;
        QTest::newRow("two at once") << qint64(20000) << 10000 << QByteArray() << 2 << false;
        QTest::newRow("from json") << qint64(8000) << 4000 << QByteArray() << 1 << true;
    }
    void throttledBodies()
    {
        QFETCH(qint64, rate);
        QFETCH(int, size);
        QFETCH(QByteArray, range);
        QFETCH(int, parallel);
        QFETCH(bool, fromJson);
        QByteArray content(size, '\0');
        // The letters step by 7 and so repeat after 26 bytes; the i / 251 term shifts the pattern
        // by one more letter every 251 bytes. Pieces sent in the wrong order then show up in the
        // comparison, which a body of one repeated byte would hide.
        for (int i = 0; i < size; ++i)
            content[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
        QVERIFY(_server->createFile(alice, QStringLiteral("/Docs/big.bin"), content));
        Fault slow = Fault::throttle("GET", QStringLiteral("big\\.bin$"), rate);
        // The parallel row sends two GETs and each needs the fault, so a single use would leave
        // the second one unthrottled.
        slow.times = -1;
        if (fromJson) {
            QString error;
            const QByteArray json = "{\"method\":\"GET\",\"path\":\"big\\\\.bin$\",\"times\":-1,\"bytesPerSecond\":" + QByteArray::number(rate) + '}';
            const auto parsed = Fault::fromJson(QJsonDocument::fromJson(json).object(), &error);
            QVERIFY2(parsed, qPrintable(error));
            // The parsed fault replaces the built one entirely, which is why the JSON has to carry
            // its own "times":-1.
            slow = *parsed;
        }
        _server->addFault(slow);

        // Skips the 6 characters of "bytes=" and reads up to the dash: for "bytes=15000-" the dash
        // is at 11, so 5 characters give 15000. The end of a range is not read, so rows here must
        // use open ranges; expected then has 20000 - 15000 = 5000 bytes.
        const qint64 from = range.isEmpty() ? 0 : range.mid(6, range.indexOf('-') - 6).toLongLong();
        const QByteArray expected = content.mid(static_cast<int>(from));
        std::vector<std::unique_ptr<QNetworkReply>> replies;
        // All requests are started before any is waited for. _client->send() waits for its reply
        // and would run them one after another, so the client's manager is used directly, and the
        // login header has to be set by hand.
        for (int i = 0; i < parallel; ++i) {
            QNetworkRequest request(dav(QStringLiteral("/Docs/big.bin")));
            request.setRawHeader("Authorization", _client->authorization);
            if (!range.isEmpty())
                request.setRawHeader("Range", range);
            replies.emplace_back(_client->nam.get(request));
        }
        for (auto &reply : replies) {
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            // While the loop waits for the first reply the second may finish too. Its signal would
            // then be gone before the spy exists, hence the test of isFinished() first.
            QVERIFY(reply->isFinished() || finished.wait(20000));
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), expected);
        }

        const auto gets = _server->requests("GET", QStringLiteral("big\\.bin$"));
        QCOMPARE(gets.size(), parallel);
        const double seconds = double(expected.size()) / double(rate);
        for (const auto &r : gets) {
            QVERIFY(r.answered());
            // Measured on the server between the first and the last byte of the answer, so
            // connection setup and the client's reading speed stay out of it.
            const double took = double(r.lastAnswerByteNs - r.firstAnswerByteNs) / 1e9;
            // For half a second's worth the answer must take at least 0.45 s. The upper bound
            // below is 3 * 0.5 + 1 = 2.5 s, which leaves room for a busy machine yet catches a
            // rate read as bits, which would take 4 s.
            QVERIFY2(took >= 0.9 * seconds, qPrintable(QStringLiteral("%1 s for %2 s worth").arg(took).arg(seconds)));
            // Far slower would mean a rate taken wrongly (bits, or shared by all answers).
            QVERIFY2(took < 3 * seconds + 1, qPrintable(QStringLiteral("%1 s for %2 s worth").arg(took).arg(seconds)));
        }
        // Both answers must have been under way at the same time; serving them in turn would meet
        // the rate as well but fail here.
        if (parallel > 1)
            QVERIFY(gets.at(0).overlaps(gets.at(1)));
    }

    // A client that gives up mid-body frees the connection; the rest of the
    // server was answering all along.
    void throttledBodyAbortedMidway()
    {
        QVERIFY(_server->createFile(alice, QStringLiteral("/Docs/big.bin"), QByteArray(100 * 1000, 'b')));
        // 100000 bytes at 2000 per second would take 50 seconds, so the body is certain to be
        // unfinished while the checks below run.
        _server->addFault(Fault::throttle("GET", QStringLiteral("big\\.bin$"), 2000));
        QNetworkRequest request(dav(QStringLiteral("/Docs/big.bin")));
        request.setRawHeader("Authorization", _client->authorization);
        std::unique_ptr<QNetworkReply> reply(_client->nam.get(request));
        // Waits until part of the body has arrived. Aborting earlier could end the request before
        // the throttled sending had begun.
        QTRY_VERIFY_WITH_TIMEOUT(reply->bytesAvailable() > 0, 10000);
        QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), qint64(100 * 1000));

        // Other requests go through while the body trickles.
        QCOMPARE(listing().status, 207);
        QVERIFY(!reply->isFinished());
        // The listing is done and no longer counted; the one request left is the throttled GET.
        QCOMPARE(_server->requestsInFlight(), 1);

        reply->abort();
        // The server learns of the abort through its own socket, in the event loop, so the count
        // needs a moment to drop to 0.
        QTRY_COMPARE(_server->requestsInFlight(), 0);
        const auto gets = _server->requests("GET", QStringLiteral("big\\.bin$"));
        QCOMPARE(gets.size(), 1);
        QVERIFY(gets.first().answerBodyBytes > 0);
        // The log counts the bytes really sent: more than none, but short of the full body, so
        // sending stopped with the connection.
        QVERIFY(gets.first().answerBodyBytes < 100 * 1000);
        QCOMPARE(_client->send("GET", dav(QStringLiteral("/Docs/big.bin"))).body.size(), 100 * 1000); // once by default
    }

    void faultFromJson()
    {
        QString error;
        // The pattern passes two layers of escaping: the C++ literal yields a\\.txt$ in the JSON,
        // which decodes to the expression a\.txt$.
        const auto fault = Fault::fromJson(QJsonDocument::fromJson("{\"method\":\"GET\",\"path\":\"a\\\\.txt$\",\"times\":1,\"status\":404,\n            \"headers\":{\"FH-ErrorString\":\"gone\"},\"body\":\"x\"}").object(), &error);
        QVERIFY2(fault, qPrintable(error));
        _server->addFault(*fault);
        const TestReply reply = _client->send("GET", dav(QStringLiteral("/Docs/a.txt")));
        QCOMPARE(reply.status, 404);
        QCOMPARE(reply.header("FH-ErrorString"), QByteArray("gone"));
        // A lone "(" is not a valid regular expression. fromJson() has to refuse it with an empty
        // result instead of giving a fault that matches nothing.
        QVERIFY(!Fault::fromJson(QJsonDocument::fromJson("{\"path\":\"(\"}").object(), &error));
    }

    void requestLogKeepsWhatWasSent()
    {
        // Starts from an empty log, so that the entry found below can only come from this PUT.
        _server->log().clear();
        _client->send("PUT", QUrl(dav(QStringLiteral("/Docs/b.txt")).toString() + QStringLiteral("?x=1")), "body!", { { "X-Request-ID", "abc" } });
        // The pattern ends in $ and still matches although the URL ended in ?x=1: the log keeps
        // path and query apart and matches on the path.
        const auto puts = _server->requests("PUT", QStringLiteral("b\\.txt$"));
        QCOMPARE(puts.size(), 1);
        const RecordedRequest &r = puts.first();
        QCOMPARE(r.path, QStringLiteral("/remote.php/dav/files/alice/Docs/b.txt"));
        QCOMPARE(r.query.queryItemValue(QStringLiteral("x")), QStringLiteral("1"));
        // Sent as X-Request-ID and looked up in lower case: the lookup ignores case.
        QCOMPARE(r.header("x-request-id"), QByteArray("abc"));
        QCOMPARE(r.body, QByteArray("body!"));
        QCOMPARE(r.bodySize, qint64(5));
        QCOMPARE(r.user, alice);
        QCOMPARE(r.status, 201);
    }

    // Drives a server purely over HTTP, as a program in another language would, and compares the
    // results with the state seen through the C++ interface. It uses its own server because the
    // control paths are switched on by an option passed to start().
    void controlEndpoint()
    {
        Server server;
        Server::Options options;
        options.control = true;
        QVERIFY(server.start(options));
        TestClient client;
        // Captures the client by reference, so a control call sends whatever login is set at that
        // moment. The test clears the login after its file requests for this reason.
        auto control = [&](const QByteArray &verb, const QString &what, const QByteArray &json = QByteArray()) {
            QUrl u = server.url();
            u.setPath(QStringLiteral("/__control/") + what);
            return client.send(verb, u, json, { { "Content-Type", "application/json" } });
        };
        QCOMPARE(control("POST", QStringLiteral("users"), "{\"user\":\"dan\",\"password\":\"pw\"}").status, 200);
        // No folder was made beforehand: creating the file also creates /x, which the later steps
        // look up.
        QCOMPARE(control("POST", QStringLiteral("files"), "{\"user\":\"dan\",\"path\":\"/x/y.txt\",\"content\":\"hi\"}").status, 200);
        QCOMPARE(server.content(QStringLiteral("dan"), QStringLiteral("/x/y.txt")), QByteArray("hi"));
        QCOMPARE(control("POST", QStringLiteral("faults"), "{\"method\":\"GET\",\"path\":\"y\\\\.txt$\",\"status\":423}").status, 200);
        client.setBasic(QStringLiteral("dan"), QStringLiteral("pw"));
        QCOMPARE(client.send("GET", server.davUrl(QStringLiteral("dan")).resolved(QUrl(QStringLiteral("x/y.txt")))).status, 423);
        client.authorization.clear();
        const TestReply log = control("GET", QStringLiteral("log"));
        QVERIFY(log.body.contains("\"status\":423"));
        QVERIFY(log.body.contains("Basic [redacted]"));
        // A Basic login is just the Base64 form of user and password, so the log must contain
        // neither that text nor anything that decodes to it.
        QVERIFY(!log.body.contains(QByteArray("dan:pw").toBase64()));

        // The state a listing reports, seeded from outside.
        QCOMPARE(control("POST", QStringLiteral("checksums"), "{\"user\":\"dan\",\"path\":\"/x/y.txt\",\"checksums\":\"SHA1:ab\"}").status, 200);
        QCOMPARE(control("POST", QStringLiteral("encrypted"), "{\"user\":\"dan\",\"path\":\"/x\"}").status, 200);
        // Encryption is a property of folders; naming a file is answered with 404.
        QCOMPARE(control("POST", QStringLiteral("encrypted"), "{\"user\":\"dan\",\"path\":\"/x/y.txt\"}").status, 404);
        QCOMPARE(control("POST", QStringLiteral("fingerprint"), "{\"user\":\"dan\",\"fingerprint\":\"fp1\"}").status, 200);
        QCOMPARE(server.find(QStringLiteral("dan"), QStringLiteral("/x/y.txt"))->checksums, QByteArray("SHA1:ab"));
        QVERIFY(server.find(QStringLiteral("dan"), QStringLiteral("/x"))->encrypted);
        QCOMPARE(server.dataFingerprint(QStringLiteral("dan")), QStringLiteral("fp1"));

        // End-to-end state: a folder's metadata and lock, a user's keys.
        const quint64 folderId = server.find(QStringLiteral("dan"), QStringLiteral("/x"))->fileId;
        const TestReply locked = control("POST", QStringLiteral("e2ee-folder"), "{\"user\":\"dan\",\"path\":\"/x\",\"metadata\":\"{}\",\"locked\":true}");
        QCOMPARE(locked.status, 200);
        const QJsonObject folderState = QJsonDocument::fromJson(locked.body).object();
        // The lock token in the reply has to be the one the server holds, since a client needs it
        // to act on the locked folder.
        QCOMPARE(folderState.value(QStringLiteral("token")).toString().toLatin1(), server.e2ee().lockToken(folderId));
        QCOMPARE(folderState.value(QStringLiteral("fileId")).toString(), QString::number(folderId));
        QCOMPARE(server.e2ee().metadata(folderId), QByteArray("{}"));
        // Locking a folder that is already locked is refused with 423, also over the control path.
        QCOMPARE(control("POST", QStringLiteral("e2ee-folder"), "{\"user\":\"dan\",\"path\":\"/x\",\"locked\":true}").status, 423);
        // Unlocking here needs no token. An empty metadata string removes the metadata, whereas
        // leaving the key out, as in the call before, does not ask for a change.
        QCOMPARE(control("POST", QStringLiteral("e2ee-folder"), "{\"user\":\"dan\",\"path\":\"/x\",\"locked\":false,\"metadata\":\"\"}").status, 200);
        QVERIFY(!server.e2ee().isLocked(folderId));
        QVERIFY(!server.e2ee().hasMetadata(folderId));
        const TestReply keys = control("POST", QStringLiteral("e2ee-keys"), "{\"user\":\"dan\",\"privateKey\":\"a|b|c\"}");
        QCOMPARE(server.e2ee().privateKey(QStringLiteral("dan")), QByteArray("a|b|c"));
        QVERIFY(QJsonDocument::fromJson(keys.body).object().value(QStringLiteral("serverKey")).toString().startsWith(QLatin1String("-----BEGIN PUBLIC KEY-----")));

        // An every-time fault is removed by its id; the others stay.
        const TestReply added = control("POST", QStringLiteral("faults"), "{\"method\":\"GET\",\"path\":\"y\\\\.txt$\",\"status\":507,\"times\":-1}");
        const int id = QJsonDocument::fromJson(added.body).object().value(QStringLiteral("id")).toInt();
        // toInt() gives 0 when the id is missing from the reply, so a usable id has to be above
        // that.
        QVERIFY(id > 0);
        // Without a path this fault covers any PROPFIND. It is the second fault in force, there to
        // show that deleting by id leaves it alone.
        QCOMPARE(control("POST", QStringLiteral("faults"), "{\"method\":\"PROPFIND\",\"status\":503,\"times\":-1}").status, 200);
        client.setBasic(QStringLiteral("dan"), QStringLiteral("pw"));
        const QUrl file = server.davUrl(QStringLiteral("dan")).resolved(QUrl(QStringLiteral("x/y.txt")));
        QCOMPARE(client.send("GET", file).status, 507);
        QCOMPARE(client.send("GET", file).status, 507);
        QCOMPARE(control("DELETE", QStringLiteral("faults"), "{\"id\":" + QByteArray::number(id) + '}').status, 200);
        QCOMPARE(client.send("GET", file).status, 200);
        QCOMPARE(client.send("PROPFIND", file, QByteArray(), { { "Depth", "0" } }).status, 503);
        // A DELETE with no body clears all faults, so the PROPFIND that just got 503 now gets 207.
        QCOMPARE(control("DELETE", QStringLiteral("faults")).status, 200);
        QCOMPARE(client.send("PROPFIND", file, QByteArray(), { { "Depth", "0" } }).status, 207);
        client.authorization.clear();

        // Started without options, a server has no control paths: the request gets 404 like any
        // unknown path, and no user is created from outside.
        Server closed;
        QVERIFY(closed.start());
        QUrl u = closed.url();
        u.setPath(QStringLiteral("/__control/users"));
        QCOMPARE(client.send("POST", u, "{\"user\":\"eve\",\"password\":\"pw\"}").status, 404);
    }
};

// Runs on a QCoreApplication, which gives the network classes their event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestServerFaults)
#include "testfaults.moc"
