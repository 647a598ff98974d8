// Every upload form of the test server: legacy chunks, the resumable chunked
// upload under the uploads root, bulk upload, and asynchronous completion.

#include "server/filesizelimit.h"
#include "server/serverfixture.h"

#include <QCryptographicHash>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

#include <zlib.h>

using namespace FHC::TestServer;

// Sends uploads as raw requests and compares the answers with the server's tree, stored content
// and spool directory. Legacy chunks are PUTs to the file path itself, and the last missing one
// triggers the join. The resumable form needs a fixed order: MKCOL for the collection, PUTs for
// the chunks, then a MOVE of its .file member to the destination. Bulk upload posts many files in
// one multipart body and answers per path. In asynchronous mode the final request only returns a
// job to poll. Most refusal tests aim at an existing file to show that it survives.
class TestServerUploads : public QObject, protected ServerFixture
{
    Q_OBJECT

    QUrl upload(const QString &path) const { return at(QStringLiteral("/remote.php/dav/uploads/alice") + path); }

private slots:
    // The three bytes in old.txt are what the tests for refused uploads expect to find unchanged.
    void init()
    {
        QVERIFY(startServerWithAlice());
        QVERIFY(_server->createFile(alice, QStringLiteral("/Docs/old.txt"), "old"));
    }
    void cleanup() { stopServer(); }

    // The name ends in the chunk count and a zero-based index, so a count of 3 means the indexes
    // 0, 1 and 2.
    void legacyChunksAssembleWhenTheLastArrives()
    {
        const QString base = QStringLiteral("/Docs/big.bin-chunking-77-3-");
        // The total is that of the whole file, three chunks of three bytes, and goes with each
        // chunk.
        const std::map<QByteArray, QByteArray> headers { { "FH-Chunked", "1" }, { "FH-Total-Length", "9" }, { "X-FH-Mtime", "1650000000" } };
        // Chunks may arrive in any order; only the one that completes the file carries an ETag.
        TestReply reply = _client->send("PUT", dav(base + QLatin1Char('2')), "ghi", headers);
        // A chunk that does not complete the file is still answered with 201; the missing ETag is
        // what tells it apart.
        QCOMPARE(reply.status, 201);
        QVERIFY(reply.header("ETag").isEmpty());
        reply = _client->send("PUT", dav(base + QLatin1Char('0')), "abc", headers);
        QVERIFY(reply.header("ETag").isEmpty());
        // With two of three chunks present the file must not be visible yet.
        QVERIFY(!_server->find(alice, QStringLiteral("/Docs/big.bin")));
        reply = _client->send("PUT", dav(base + QLatin1Char('1')), "def", headers);
        QCOMPARE(reply.status, 201);
        const FileNode *node = _server->find(alice, QStringLiteral("/Docs/big.bin"));
        QVERIFY(node);
        // The node stores the bare ETag and the header carries it in quotes.
        QCOMPARE(reply.header("FH-ETag"), '"' + node->etag + '"');
        QCOMPARE(reply.header("X-FH-MTime"), QByteArray("accepted"));
        // The chunks arrived as 2, 0, 1 and are joined by index.
        QCOMPARE(_server->content(alice, QStringLiteral("/Docs/big.bin")), QByteArray("abcdefghi"));
        QCOMPARE(node->mtime, qint64(1650000000));
    }

    void legacyChunksWithWrongTotalAreRefused()
    {
        const std::map<QByteArray, QByteArray> headers { { "FH-Chunked", "1" }, { "FH-Total-Length", "100" } };
        // The first chunk passes, because the total can be judged only when all chunks are there.
        // With the second one 2 + 2 = 4 bytes stand against the announced 100, so it gets 400 and
        // no file appears.
        QCOMPARE(_client->send("PUT", dav(QStringLiteral("/x-chunking-5-2-0")), "ab", headers).status, 201);
        QCOMPARE(_client->send("PUT", dav(QStringLiteral("/x-chunking-5-2-1")), "cd", headers).status, 400);
        QVERIFY(!_server->find(alice, QStringLiteral("/x")));
    }

    void chunkedUploadAssemblesInNumericOrder()
    {
        // Copied before the upload, to show at the end that the new file changes its directory's
        // ETag.
        const QByteArray before = _server->find(alice, QStringLiteral("/Docs"))->etag;
        // The announced 12 bytes are the eight single letters, "ij" and "JK".
        QCOMPARE(_client->send("MKCOL", upload(QStringLiteral("/4294967295")), QByteArray(), { { "FH-Total-Length", "12" } }).status, 201);
        // Sent out of order, with a name that sorts differently as text.
        QCOMPARE(_client->send("PUT", upload(QStringLiteral("/4294967295/0000000000000010")), "JK", { { "FH-Chunk-Offset", "9" } }).status, 201);
        // Chunks 1 to 8 carry one letter each, a to h, and chunk 9 carries two. The names are
        // padded with zeros to sixteen digits.
        for (int i = 1; i <= 9; ++i) {
            const QByteArray piece = i == 9 ? QByteArray("ij") : QByteArray(1, char('a' + i - 1));
            QCOMPARE(_client->send("PUT", upload(QStringLiteral("/4294967295/%1").arg(i, 16, 10, QLatin1Char('0'))), piece).status, 201);
        }
        // A member with a name that is no number can be stored and deleted like a chunk. It is
        // removed before the MOVE so that it takes no part in the assembly.
        QCOMPARE(_client->send("PUT", upload(QStringLiteral("/4294967295/junk")), "x").status, 201);
        QCOMPARE(_client->send("DELETE", upload(QStringLiteral("/4294967295/junk"))).status, 204);

        const TestReply listing = _client->send("PROPFIND", upload(QStringLiteral("/4294967295")), QByteArray(), { { "Depth", "1" } });
        QCOMPARE(listing.status, 207);
        const auto entries = parseMultistatus(listing.body);
        // The collection itself and its ten chunks; the deleted member is no longer listed.
        QCOMPARE(int(entries.size()), 11);
        QCOMPARE(entries.at(QStringLiteral("/remote.php/dav/uploads/alice/4294967295/0000000000000010")).at(QStringLiteral("getcontentlength")), QStringLiteral("2"));

        // No one uploads .file: moving it is the request to join the chunks. Length and checksum
        // describe the joined content, and a mismatch in either refuses the MOVE, as the refusal
        // test below shows.
        const TestReply moved = _client->send("MOVE", upload(QStringLiteral("/4294967295/.file")), QByteArray(),
            { { "Destination", "/remote.php/dav/files/alice/Docs/assembled.txt" }, { "FH-Total-Length", "12" }, { "X-FH-Mtime", "1660000000" },
                { "FH-Checksum", "MD5:" + QCryptographicHash::hash("abcdefghijJK", QCryptographicHash::Md5).toHex() } });
        QCOMPARE(moved.status, 201);
        const FileNode *node = _server->find(alice, QStringLiteral("/Docs/assembled.txt"));
        QVERIFY(node);
        // "JK" was sent first but belongs to chunk 10, so it must come last.
        QCOMPARE(_server->content(alice, QStringLiteral("/Docs/assembled.txt")), QByteArray("abcdefghijJK"));
        QCOMPARE(moved.header("FH-FileID"), _server->treeContext().idForm(node->fileId).toLatin1());
        QCOMPARE(moved.header("ETag"), '"' + node->etag + '"');
        QVERIFY(_server->find(alice, QStringLiteral("/Docs"))->etag != before);
        // A successful MOVE uses up the collection.
        QCOMPARE(_client->send("PROPFIND", upload(QStringLiteral("/4294967295")), QByteArray(), { { "Depth", "0" } }).status, 404);
    }

    // Chunks larger than any buffer of the server are joined whole, and the
    // checksum is taken over them in order, whatever the type.
    void largeChunksAssembleUnderTheirChecksum_data()
    {
        // The second column says whether the upload must succeed, which decides both the checksum
        // sent and the status expected.
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("right");
        QTest::newRow("SHA1") << QByteArray("SHA1") << true;
        QTest::newRow("SHA1 wrong") << QByteArray("SHA1") << false;
        QTest::newRow("Adler32") << QByteArray("ADLER32") << true;
        QTest::newRow("SHA256 wrong") << QByteArray("SHA256") << false;
        // No CRC32 is computed in the test, so a made-up value is sent. The upload still succeeds,
        // which shows that a checksum of an unknown type is not held against it.
        QTest::newRow("type unknown to the server") << QByteArray("CRC32") << true;
    }
    void largeChunksAssembleUnderTheirChecksum()
    {
        QFETCH(QByteArray, type);
        QFETCH(bool, right);
        // The total length is left out here; neither the collection nor the MOVE needs it.
        QCOMPARE(_client->send("MKCOL", upload(QStringLiteral("/31"))).status, 201);
        QByteArray content;
        // Together 8388626 bytes. The odd length of the first chunk and the single byte after it
        // put both seams at uneven offsets, where a lost or doubled byte would change the content.
        const QList<int> sizes { 5 * 1024 * 1024 + 17, 1, 3 * 1024 * 1024 };
        for (int i = 0; i < sizes.size(); ++i) {
            // The array starts uninitialized, and the loop below writes each byte of it.
            QByteArray piece(sizes[i], Qt::Uninitialized);
            // The pattern repeats every 251 bytes, a length that does not divide a power-of-two
            // buffer, so a block that is skipped or repeated shows. Adding the chunk index shifts
            // it, so swapped chunks show too.
            for (int b = 0; b < piece.size(); ++b)
                piece[b] = char((b * 7 + i) % 251);
            content += piece;
            // Chunk names start at 0 here and at 1 in the other tests; the server accepts both.
            QCOMPARE(_client->send("PUT", upload(QStringLiteral("/31/%1").arg(i, 16, 10, QLatin1Char('0'))), piece).status, 201);
        }
        // Stands in the header as the wrong value for the "wrong" rows and as the arbitrary one
        // for the unknown type.
        QByteArray value = "0123";
        // The inner adler32 call with a null buffer returns the start value of the sum, as zlib
        // requires. The result is sent in hexadecimal without leading zeros.
        if (right && type == "ADLER32")
            value = QByteArray::number(static_cast<qulonglong>(adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef *>(content.constData()), uInt(content.size()))), 16);
        else if (right && type == "SHA1")
            value = QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
        const TestReply moved = _client->send("MOVE", upload(QStringLiteral("/31/.file")), QByteArray(),
            { { "Destination", "/remote.php/dav/files/alice/Docs/large.bin" }, { "FH-Checksum", type + ':' + value } });
        QCOMPARE(moved.status, right ? 201 : 400);
        // After a refusal there is no content to compare, only the absence of the file.
        if (!right) {
            QVERIFY(!_server->find(alice, QStringLiteral("/Docs/large.bin")));
            return;
        }
        QCOMPARE(QCryptographicHash::hash(_server->content(alice, QStringLiteral("/Docs/large.bin")), QCryptographicHash::Sha1),
            QCryptographicHash::hash(content, QCryptographicHash::Sha1));
    }

    void chunkedUploadRefusals_data()
    {
        // Each row adds one header to the MOVE that does not fit the upload, along with the status
        // it must cause.
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("status");
        // The upload is three bytes long, not 99.
        QTest::newRow("total length") << QByteArray("FH-Total-Length") << QByteArray("99") << 400;
        // The condition names the destination and an ETag it does not have, so the answer is 412,
        // a failed precondition, and not 400.
        QTest::newRow("if header") << QByteArray("If") << QByteArray("</remote.php/dav/files/alice/Docs/old.txt> ([\"stale\"])") << 412;
        QTest::newRow("checksum") << QByteArray("FH-Checksum") << QByteArray("SHA1:1234") << 400;
    }
    void chunkedUploadRefusals()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        QFETCH(int, status);
        QCOMPARE(_client->send("MKCOL", upload(QStringLiteral("/42"))).status, 201);
        QCOMPARE(_client->send("PUT", upload(QStringLiteral("/42/0000000000000001")), "new").status, 201);
        // The destination exists, so a refusal has to leave its content as it was.
        const TestReply moved = _client->send("MOVE", upload(QStringLiteral("/42/.file")), QByteArray(),
            { { "Destination", "/remote.php/dav/files/alice/Docs/old.txt" }, { header, value } });
        QCOMPARE(moved.status, status);
        QCOMPARE(_server->content(alice, QStringLiteral("/Docs/old.txt")), QByteArray("old"));
    }

    // A refused assembly leaves the upload as it was, for the client to retry
    // or delete, and leaves nothing else behind in the spool.
    void refusedAssemblyKeepsTheUpload_data()
    {
        // The last column chooses how the kept upload ends: by a second MOVE or by a DELETE.
        QTest::addColumn<int>("chunks");
        QTest::addColumn<QByteArray>("destination");
        QTest::addColumn<QByteArray>("checksum");
        QTest::addColumn<bool>("retry");
        // The encoded name decodes to two dots, the parent directory, which cannot name a file.
        const QByteArray invalid = "/remote.php/dav/files/alice/Docs/%2e%2e";
        const QByteArray valid = "/remote.php/dav/files/alice/Docs/new.txt";
        QTest::newRow("invalid destination, one chunk, retried") << 1 << invalid << QByteArray() << true;
        QTest::newRow("invalid destination, two chunks, deleted") << 2 << invalid << QByteArray() << false;
        // Here the destination is fine and the checksum alone causes the refusal.
        QTest::newRow("wrong checksum, retried") << 2 << valid << QByteArray("SHA1:1234") << true;
    }
    void refusedAssemblyKeepsTheUpload()
    {
        QFETCH(int, chunks);
        QFETCH(QByteArray, destination);
        QFETCH(QByteArray, checksum);
        QFETCH(bool, retry);
        const QDir spool(_server->spoolDirectory());
        // Hidden files count too, so a leftover under a dotted name would be noticed. Each stored
        // chunk accounts for one file.
        auto spooled = [&spool] { return spool.entryList(QDir::Files | QDir::Hidden).size(); };
        QCOMPARE(_client->send("MKCOL", upload(QStringLiteral("/11"))).status, 201);
        QByteArray content;
        // Two chunks give "bbb" and "ccc"; the letters differ so that the retried file proves
        // their order.
        for (int i = 1; i <= chunks; ++i) {
            const QByteArray piece = QByteArray(3, char('a' + i));
            content += piece;
            QCOMPARE(_client->send("PUT", upload(QStringLiteral("/11/%1").arg(i, 16, 10, QLatin1Char('0'))), piece).status, 201);
        }
        std::map<QByteArray, QByteArray> headers { { "Destination", destination } };
        // Rows without a checksum send no such header at all, rather than an empty one.
        if (!checksum.isEmpty())
            headers["FH-Checksum"] = checksum;
        QCOMPARE(_client->send("MOVE", upload(QStringLiteral("/11/.file")), QByteArray(), headers).status, 400);

        const TestReply listing = _client->send("PROPFIND", upload(QStringLiteral("/11")), QByteArray(), { { "Depth", "1" } });
        QCOMPARE(listing.status, 207);
        // The collection is listed along with its chunks, hence one more.
        QCOMPARE(int(parseMultistatus(listing.body).size()), chunks + 1);
        // Only the chunks may remain; a joined file left over from the refused MOVE would raise
        // the count.
        QCOMPARE(spooled(), chunks);

        if (retry) {
            // The chunks are not sent again: the second MOVE works from those the refusal left in
            // place.
            QCOMPARE(_client->send("MOVE", upload(QStringLiteral("/11/.file")), QByteArray(), { { "Destination", "/remote.php/dav/files/alice/Docs/new.txt" } }).status, 201);
            QCOMPARE(_server->content(alice, QStringLiteral("/Docs/new.txt")), content);
        } else {
            QCOMPARE(_client->send("DELETE", upload(QStringLiteral("/11"))).status, 204);
        }
        // Both endings must remove the collection as well as every file it had in the spool.
        QCOMPARE(_client->send("PROPFIND", upload(QStringLiteral("/11")), QByteArray(), { { "Depth", "0" } }).status, 404);
        QCOMPARE(spooled(), 0);
    }

    // The joined file is written in the spool; a write that stops short (a
    // full disk) must not store a truncated file.
    void failedAssemblyWriteKeepsTheOldFile_data()
    {
        // Picks the form of the upload; the two differ in which request performs the join.
        QTest::addColumn<bool>("legacy");
        QTest::newRow("chunked MOVE") << false;
        QTest::newRow("legacy chunks") << true;
    }
    void failedAssemblyWriteKeepsTheOldFile()
    {
        QFETCH(bool, legacy);
        const QDir spool(_server->spoolDirectory());
        auto spooled = [&spool] { return spool.entryList(QDir::Files | QDir::Hidden).size(); };
        // Each chunk fits below the limit, the joined file does not.
        const QByteArray first(64 * 1024, 'a');
        // Each chunk has 65536 bytes and the limit is 102400, so a chunk fits while the joined
        // 131072 bytes do not.
        const QByteArray second(64 * 1024, 'b');
        const rlim_t limit = 100 * 1024;
        const QString old = QStringLiteral("/Docs/old.txt");
        const std::map<QByteArray, QByteArray> legacyHeaders { { "FH-Chunked", "1" } };

        int status = 0;
        // The second of two legacy chunks triggers the join, so the limit must be in force before
        // it is sent.
        if (legacy) {
            QCOMPARE(_client->send("PUT", dav(old + QStringLiteral("-chunking-55-2-0")), first, legacyHeaders).status, 201);
            FileSizeLimit full(limit);
            // Without an active limit the write would succeed and the test would prove nothing.
            QVERIFY(full.isActive());
            status = _client->send("PUT", dav(old + QStringLiteral("-chunking-55-2-1")), second, legacyHeaders).status;
        } else {
            QCOMPARE(_client->send("MKCOL", upload(QStringLiteral("/12"))).status, 201);
            QCOMPARE(_client->send("PUT", upload(QStringLiteral("/12/0000000000000001")), first).status, 201);
            QCOMPARE(_client->send("PUT", upload(QStringLiteral("/12/0000000000000002")), second).status, 201);
            // Both chunks are stored by now, so only the join of the MOVE runs under the limit.
            FileSizeLimit full(limit);
            QVERIFY(full.isActive());
            status = _client->send("MOVE", upload(QStringLiteral("/12/.file")), QByteArray(), { { "Destination", "/remote.php/dav/files/alice/Docs/old.txt" } }).status;
        }
        // 507 reports insufficient storage, apart from the 400 given for a bad request.
        QCOMPARE(status, 507);
        // The old content must still be whole, in bytes and in recorded size; a truncated join
        // would show in either.
        QCOMPARE(_server->content(alice, old), QByteArray("old"));
        QCOMPARE(_server->find(alice, old)->size, qint64(3));
        // Only the chunks stay, and only where the upload is kept for a retry.
        QCOMPARE(spooled(), legacy ? 0 : 2);
        // The legacy form has no collection to list or move again, and its chunks are already gone
        // from the spool.
        if (legacy)
            return;
        const TestReply listing = _client->send("PROPFIND", upload(QStringLiteral("/12")), QByteArray(), { { "Depth", "1" } });
        QCOMPARE(listing.status, 207);
        // The collection and its two chunks.
        QCOMPARE(int(parseMultistatus(listing.body).size()), 3);
        // The limit no longer applies, so the same MOVE now goes through. It answers 204 because
        // it replaces an existing file; a new one would give 201.
        QCOMPARE(_client->send("MOVE", upload(QStringLiteral("/12/.file")), QByteArray(), { { "Destination", "/remote.php/dav/files/alice/Docs/old.txt" } }).status, 204);
        QCOMPARE(_server->content(alice, old), first + second);
        QCOMPARE(spooled(), 0);
    }

    void chunkPutWithoutCollectionFails()
    {
        // A chunk does not create its collection: without a MKCOL it gets 409, and the listing
        // afterwards still finds nothing.
        QCOMPARE(_client->send("PUT", upload(QStringLiteral("/7/0000000000000001")), "x").status, 409);
        QCOMPARE(_client->send("PROPFIND", upload(QStringLiteral("/7")), QByteArray(), { { "Depth", "1" } }).status, 404);
    }

    void bulkUploadAnswersPerPath()
    {
        // Allocated on the heap, because the network code reads it while the request is being
        // sent, after post() has returned.
        auto multipart = new QHttpMultiPart(QHttpMultiPart::RelatedType);
        // Parts go out in the order of the calls. The If-Match header is added only when a value
        // is given, so the other parts carry no condition.
        auto addPart = [multipart](const QByteArray &path, const QByteArray &content, const QByteArray &md5, const QByteArray &ifMatch = QByteArray()) {
            QHttpPart part;
            part.setRawHeader("Content-Length", QByteArray::number(content.size()));
            part.setRawHeader("Content-Type", "application/octet-stream");
            if (!ifMatch.isEmpty())
                part.setRawHeader("If-Match", ifMatch);
            part.setRawHeader("X-File-MD5", md5);
            part.setRawHeader("X-File-Mtime", "1610000000");
            part.setRawHeader("X-File-Path", path);
            part.setBody(content);
            multipart->append(part);
        };
        // Contains line breaks and a line that begins like a boundary; the part must still be
        // stored in full.
        const QByteArray good = "first file\r\n--not a boundary\r\n";
        addPart("/Docs/a.txt", good, QCryptographicHash::hash(good, QCryptographicHash::Md5).toHex());
        // The checksum does not belong to "second", so this part alone must fail.
        addPart("/Docs/b.txt", "second", "00000000000000000000000000000000");
        // The ETag given does not match the existing file, so it must not be replaced.
        addPart("/Docs/old.txt", "replaced", QByteArray(), "\"stale\"");
        // An empty file is a valid part and is stored without an error.
        addPart("/Docs/c.txt", QByteArray(), QByteArray());

        // Posted through the network manager directly because the body is a multipart object; the
        // login therefore has to be set here.
        QNetworkRequest request(at(QStringLiteral("/remote.php/dav/bulk")));
        request.setRawHeader("Authorization", _client->authorization);
        QNetworkReply *networkReply = _client->nam.post(request, multipart);
        // Ties the body to the reply, so that it lives as long as the request needs it and is
        // deleted with the reply.
        multipart->setParent(networkReply);
        const TestReply reply = TestClient::wait(networkReply);
        // The request as a whole succeeds although two of its four parts fail; the verdict on each
        // part is in the JSON, keyed by path.
        QCOMPARE(reply.status, 200);
        const QJsonObject result = QJsonDocument::fromJson(reply.body).object();
        QCOMPARE(result.size(), 4);
        const QJsonObject a = result.value(QStringLiteral("/Docs/a.txt")).toObject();
        // The default of true makes a missing error member fail the check: success has to be
        // stated as an explicit false.
        QCOMPARE(a.value(QStringLiteral("error")).toBool(true), false);
        const FileNode *node = _server->find(alice, QStringLiteral("/Docs/a.txt"));
        QVERIFY(node);
        // Inside the JSON the ETag is quoted, as it would be in a header.
        QCOMPARE(a.value(QStringLiteral("FH-ETag")).toString(), QStringLiteral("\"%1\"").arg(QString::fromLatin1(node->etag)));
        QCOMPARE(a.value(QStringLiteral("FH-FileID")).toString(), _server->treeContext().idForm(node->fileId));
        QCOMPARE(a.value(QStringLiteral("X-FH-MTime")).toString(), QStringLiteral("accepted"));
        QCOMPARE(_server->content(alice, QStringLiteral("/Docs/a.txt")), good);
        QCOMPARE(node->mtime, qint64(1610000000));
        // Here the default is false, so the error must be stated as well. The file must not exist
        // either.
        QCOMPARE(result.value(QStringLiteral("/Docs/b.txt")).toObject().value(QStringLiteral("error")).toBool(), true);
        QVERIFY(!_server->find(alice, QStringLiteral("/Docs/b.txt")));
        QCOMPARE(result.value(QStringLiteral("/Docs/old.txt")).toObject().value(QStringLiteral("error")).toBool(), true);
        QCOMPARE(_server->content(alice, QStringLiteral("/Docs/old.txt")), QByteArray("old"));
        QCOMPARE(result.value(QStringLiteral("/Docs/c.txt")).toObject().value(QStringLiteral("error")).toBool(true), false);
    }

    // Chosen answers for some paths of a bulk request; those parts are not
    // stored, the others are.
    void bulkUploadChosenOutcomes()
    {
        // Outcomes are set per path before the request: one reports an error with a message, one
        // leaves the path out of the answer, and one gives an entry without the error member.
        _server->setBulkOutcome(QStringLiteral("/Docs/refused.txt"), { BulkOutcome::Kind::Error, QStringLiteral("Quota exceeded") });
        _server->setBulkOutcome(QStringLiteral("/Docs/unnamed.txt"), { BulkOutcome::Kind::NoEntry, QString() });
        _server->setBulkOutcome(QStringLiteral("/Docs/odd.txt"), { BulkOutcome::Kind::NoErrorMember, QStringLiteral("odd") });
        auto multipart = new QHttpMultiPart(QHttpMultiPart::RelatedType);
        // All four parts are equally valid, so any difference in the result comes from the chosen
        // outcomes. The content length of 4 matches "data".
        for (const char *path : { "/Docs/stored.txt", "/Docs/refused.txt", "/Docs/unnamed.txt", "/Docs/odd.txt" }) {
            QHttpPart part;
            part.setRawHeader("Content-Length", "4");
            part.setRawHeader("X-File-Mtime", "1610000000");
            part.setRawHeader("X-File-Path", path);
            part.setBody("data");
            multipart->append(part);
        }
        QNetworkRequest request(at(QStringLiteral("/remote.php/dav/bulk")));
        request.setRawHeader("Authorization", _client->authorization);
        QNetworkReply *networkReply = _client->nam.post(request, multipart);
        // The reply takes over the body, as in the test above.
        multipart->setParent(networkReply);
        const TestReply reply = TestClient::wait(networkReply);
        QCOMPARE(reply.status, 200);

        const QJsonObject result = QJsonDocument::fromJson(reply.body).object();
        // QJsonObject returns its keys sorted, hence odd, refused, stored. The path
        // /Docs/unnamed.txt must be missing altogether.
        QCOMPARE(result.keys(), (QStringList { QStringLiteral("/Docs/odd.txt"), QStringLiteral("/Docs/refused.txt"), QStringLiteral("/Docs/stored.txt") }));
        QCOMPARE(result.value(QStringLiteral("/Docs/stored.txt")).toObject().value(QStringLiteral("error")).toBool(true), false);
        QCOMPARE(_server->content(alice, QStringLiteral("/Docs/stored.txt")), QByteArray("data"));
        const QJsonObject refused = result.value(QStringLiteral("/Docs/refused.txt")).toObject();
        QCOMPARE(refused.value(QStringLiteral("error")).toBool(false), true);
        QCOMPARE(refused.value(QStringLiteral("message")).toString(), QStringLiteral("Quota exceeded"));
        const QJsonObject odd = result.value(QStringLiteral("/Docs/odd.txt")).toObject();
        // The entry exists and has a message, but says nothing on success or failure.
        QVERIFY(!odd.contains(QStringLiteral("error")));
        QCOMPARE(odd.value(QStringLiteral("message")).toString(), QStringLiteral("odd"));
        // None of the three is stored, not even the one the answer passes over in silence. The
        // path is printed on failure, since one check serves them all.
        for (const QString &path : { QStringLiteral("/Docs/refused.txt"), QStringLiteral("/Docs/unnamed.txt"), QStringLiteral("/Docs/odd.txt") })
            QVERIFY2(!_server->find(alice, path), qPrintable(path));
    }

    void asynchronousCompletion_data()
    {
        // Both forms must end in the same kind of job; they differ only in the request that starts
        // it.
        QTest::addColumn<bool>("chunked");
        QTest::newRow("single PUT") << false;
        QTest::newRow("chunked MOVE") << true;
    }
    void asynchronousCompletion()
    {
        QFETCH(bool, chunked);
        // Long enough that the first poll sees the job running, also under a
        // sanitizer build; the completion itself is waited for below.
        _server->setAsyncUploads(true, 1000);
        TestReply reply;
        // Preparing the upload is answered at once as usual; only the MOVE that completes it
        // becomes a job.
        if (chunked) {
            QCOMPARE(_client->send("MKCOL", upload(QStringLiteral("/9"))).status, 201);
            QCOMPARE(_client->send("PUT", upload(QStringLiteral("/9/0000000000000001")), "later").status, 201);
            reply = _client->send("MOVE", upload(QStringLiteral("/9/.file")), QByteArray(), { { "Destination", "/remote.php/dav/files/alice/Docs/later.txt" } });
        } else {
            reply = _client->send("PUT", dav(QStringLiteral("/Docs/later.txt")), "later");
        }
        QCOMPARE(reply.status, 202);
        // The header holds a path without a host, so it is resolved against the server's address
        // for polling.
        const QByteArray location = reply.header("FH-JobStatus-Location");
        QVERIFY(location.startsWith("/remote.php/dav/job-status/alice/"));
        QJsonObject doc = QJsonDocument::fromJson(_client->send("GET", at(QString::fromLatin1(location))).body).object();
        QCOMPARE(doc.value(QStringLiteral("status")).toString(), QStringLiteral("started"));
        // Waits on the tree, not on the job. The default timeout of five seconds leaves ample room
        // beyond the delay of one second.
        QTRY_VERIFY(_server->find(alice, QStringLiteral("/Docs/later.txt")));
        doc = QJsonDocument::fromJson(_client->send("GET", at(QString::fromLatin1(location))).body).object();
        // Once the file is in the tree, the job must already report that it is finished, with the
        // id and ETag of that very file.
        QCOMPARE(doc.value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
        const FileNode *node = _server->find(alice, QStringLiteral("/Docs/later.txt"));
        QCOMPARE(doc.value(QStringLiteral("fileId")).toString(), _server->treeContext().idForm(node->fileId));
        QCOMPARE(doc.value(QStringLiteral("ETag")).toString(), QStringLiteral("\"%1\"").arg(QString::fromLatin1(node->etag)));
        QCOMPARE(_server->content(alice, QStringLiteral("/Docs/later.txt")), QByteArray("later"));
    }

    void asynchronousFailureIsReportedByThePoll()
    {
        // No delay is needed, as this test does not look at the running state.
        _server->setAsyncUploads(true, 0);
        // The stale condition would give 412 in a direct upload. Here the request is accepted with
        // 202 first, and the failure comes out only in the job.
        const TestReply reply = _client->send("PUT", dav(QStringLiteral("/Docs/old.txt")), "new", { { "If-Match", "\"stale\"" } });
        QCOMPARE(reply.status, 202);
        const QUrl poll = at(QString::fromLatin1(reply.header("FH-JobStatus-Location")));
        // Each attempt sends a new poll, until the job leaves its running state with an error.
        QTRY_COMPARE(QJsonDocument::fromJson(_client->send("GET", poll).body).object().value(QStringLiteral("status")).toString(), QStringLiteral("error"));
        const QJsonObject doc = QJsonDocument::fromJson(_client->send("GET", poll).body).object();
        // The job passes on the status that the direct request would have had, together with a
        // message that is not empty.
        QCOMPARE(doc.value(QStringLiteral("errorCode")).toInt(), 412);
        QVERIFY(!doc.value(QStringLiteral("errorMessage")).toString().isEmpty());
    }
};

// Runs without a GUI; the moc output follows because the class is defined in this source file.
QTEST_GUILESS_MAIN(TestServerUploads)
#include "testuploads.moc"
