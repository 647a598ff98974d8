// Uploads of large files in resumable chunks (upload directory, chunk PUTs,
// assembling MOVE) through the propagator, against the loopback server and a
// real journal: the protocol and resuming.

#include "common/checksums/computechecksum.h"
#include "e2e/propagateuploadencrypted.h"
#include "fixtures/heldthreadpool.h"
#include "propagation/uploadngtestsupport.h"

#include <algorithm>

using namespace UploadNGTest;

namespace {

// Larger than a file hashed at once where it is asked for: its hash runs on the
// pool, which the tests hold. Three chunks.
constexpr int pooledHashSize = int(ComputeChecksum::inlineSizeLimit) + 16 * 1024;
// The tests gate chunk 2 as the last one, so pooledHashSize must lie above 60 KiB and at most 90
// KiB. With the 16 KiB added above, that holds while inlineSizeLimit is over 44 KiB and no more
// than 74 KiB.
constexpr qint64 pooledChunkSize = 30 * 1024;

/// Sends a copy ten bytes longer than the file, as an encrypted copy with its tag would be, under RANDOM below the parent.
class PaddedUploadEncrypted : public PropagateUploadEncrypted
{
public:
    PaddedUploadEncrypted(FarhavenPropagator *propagator, const QString &remoteParentPath, const SyncFileItemPtr &item, QObject *parent,
        const QString &copyPath)
        : PropagateUploadEncrypted(propagator, remoteParentPath, item, parent)
        , _copyPath(copyPath)
    {
    }
    // Stands in for the encryption step without any request to the server: it writes the copy,
    // fills in the token and folder id, and reports the result through finalized.
    void start() override
    {
        QFile source(_propagator->fullLocalPath(_item->_file));
        QVERIFY(source.open(QIODevice::ReadOnly));
        // The ten extra bytes make the size of the copy differ from the size of the local file, so
        // a test can tell which of the two the upload goes by.
        const QByteArray copy = source.readAll() + QByteArray(10, 'T');
        QVERIFY(writeFile(_copyPath, copy));
        _folderToken = "tok-9";
        _folderId = "folder-1";
        const QString name = _remoteParentPath + QStringLiteral("/RANDOM");
        // Set before finalized goes out, so the item already names the remote file when the
        // receiver runs.
        _item->_encryptedFileName = name;
        // Queued, so the signal is emitted only after start() has returned to its caller. The
        // lambda takes name and copy by value because both locals are gone by then, and with this
        // as context the call is dropped if the job is destroyed first.
        QMetaObject::invokeMethod(this, [this, name, copy] { emit finalized(_copyPath, name, quint64(copy.size())); }, Qt::QueuedConnection);
    }
    void unlockFolder() override
    {
        // Answers through the event loop, as a network reply would. The token stays set until then
        // and is cleared before the signal, so a receiver of folderUnlocked finds no token left.
        QMetaObject::invokeMethod(this, [this] {
            _folderToken.clear();
            emit folderUnlocked(_folderId, 200);
        }, Qt::QueuedConnection);
    }

private:
    QString _copyPath;
};

// Makes the propagator use the padded job in place of the real encryption.
class PaddedFactory : public EncryptionJobFactory
{
public:
    PropagateUploadEncrypted *createUploadEncrypted(FarhavenPropagator *propagator, const QString &remoteParentPath, const SyncFileItemPtr &item, QObject *parent) override
    {
        return new PaddedUploadEncrypted(propagator, remoteParentPath, item, parent, copyPath);
    }
    // Must be set before the run, as it is read when a job is created.
    QString copyPath;
};

} // namespace

// Each test builds its own Fixture, so server, journal and local files are not shared between
// tests or data rows. A slot with the suffix _data fills the table for the slot of the same name,
// which runs once per row.
class TestPropagateUploadNG : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. Registering the type lets Qt carry it in queued signals and in
    // QVariant.
    void initTestCase() { qRegisterMetaType<SyncFileItemPtr>(); }

    // ---- the protocol ---------------------------------------------------

    void chunkedUpload_data()
    {
        // Column names and types have to match the QFETCH lines of the test exactly, otherwise the
        // fetch fails at run time.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QList<qint64>>("chunkSizes");
        // The expected sizes follow from chunks of 10 bytes: 25 bytes go out as 10 + 10 + 5.
        QTest::newRow("last chunk short") << "big.bin" << 25 << false << QList<qint64> { 10, 10, 5 };
        // No empty PUT after the last full chunk.
        QTest::newRow("exact multiple") << "big.bin" << 30 << false << QList<qint64> { 10, 10, 10 };
        // The blank and the slash in the path also test the encoding of the Destination header,
        // and 21 bytes leave a last chunk of a single byte.
        QTest::newRow("changed file") << "Docs/a b.txt" << 21 << true << QList<qint64> { 10, 10, 1 };
    }
    // Follows one upload through the server's log: one MKCOL, then the chunk PUTs, then one MOVE.
    // Headers, bodies and the time stamps of requests and answers are all compared.
    void chunkedUpload()
    {
        QFETCH(QString, path);
        QFETCH(int, size);
        QFETCH(bool, changed);
        QFETCH(QList<qint64>, chunkSizes);
        Fixture f;
        chunked(f);
        if (changed)
            f.server.createFile(user, path, "old content");
        const QByteArray content = patterned(size);
        auto item = upload(f, path, content, changed ? TREELAY_INSTRUCTION_SYNC : TREELAY_INSTRUCTION_NEW);
        // Read before the run, because the MOVE gives the file a new ETag and the condition sent
        // with it must name the old one.
        const QByteArray oldEtag = f.serverEtag(path);

        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(path)->_status, SyncFileItem::Success);
        // A PUT to the files tree would mean that the file went out in one piece.
        QVERIFY(f.server.requests("PUT", QStringLiteral("^/remote.php/dav/files/")).isEmpty());

        const auto mkcols = f.server.requests("MKCOL");
        QCOMPARE(mkcols.size(), 1);
        const QString transferId = uploadParts(mkcols[0].path).first;
        QVERIFY(!transferId.isEmpty());
        // Nothing follows the transfer id in the path, so the MKCOL made the upload directory
        // itself.
        QVERIFY(uploadParts(mkcols[0].path).second.isEmpty());
        QCOMPARE(mkcols[0].headers.value("FH-Total-Length"), QByteArray::number(size));

        // Chunks may be under way together and arrive in another order. The running offset below
        // needs them by chunk number.
        const auto puts = chunkPutsInOrder(f);
        QCOMPARE(puts.size(), chunkSizes.size());
        qint64 offset = 0;
        qint64 lastAnswered = 0;
        for (int i = 0; i < puts.size(); ++i) {
            // The name is the chunk number in decimal, padded with zeros to 16 digits, so chunk 2
            // is 0000000000000002. Names of equal length sort in the order of their numbers.
            QCOMPARE(puts[i].path, uploadsRoot + transferId + QStringLiteral("/%1").arg(i, 16, 10, QLatin1Char('0')));
            QCOMPARE(puts[i].headers.value("FH-Chunk-Offset"), QByteArray::number(offset));
            QCOMPARE(puts[i].bodySize, chunkSizes[i]);
            // Each body is compared with its own slice of the content, so swapped or overlapping
            // chunks are noticed even when their sizes are right.
            QCOMPARE(puts[i].bodySha1, sha1(content.mid(int(offset), int(chunkSizes[i]))));
            // The checksum and the modification time describe the whole file and go with the MOVE,
            // as checked below.
            QVERIFY(!puts[i].headers.contains("FH-Checksum") && !puts[i].headers.contains("X-FH-Mtime"));
            // No chunk may reach the server before the directory it goes into has been confirmed.
            QVERIFY(puts[i].receivedNs > mkcols[0].lastAnswerByteNs);
            // The chunk answered last need not be the one with the highest number, so the latest
            // answer is kept over all of them.
            lastAnswered = qMax(lastAnswered, puts[i].lastAnswerByteNs);
            offset += chunkSizes[i];
        }

        // The assembly waits for every chunk.
        const auto moves = f.server.requests("MOVE");
        QCOMPARE(moves.size(), 1);
        const auto &move = moves[0];
        QVERIFY(move.receivedNs > lastAnswered);
        QCOMPARE(move.path, uploadsRoot + transferId + QStringLiteral("/.file"));
        // The slash is excluded from the encoding, so "Docs/a b.txt" becomes "Docs/a%20b.txt" and
        // keeps its folder.
        const QByteArray destination = "/remote.php/dav/files/alice/" + QUrl::toPercentEncoding(path, "/");
        // Only the end is compared, as the header may hold a full URL with the host and port of
        // the test server.
        QVERIFY2(move.headers.value("Destination").endsWith(destination), move.headers.value("Destination"));
        QCOMPARE(move.headers.value("FH-Total-Length"), QByteArray::number(size));
        QCOMPARE(move.headers.value("FH-Checksum"), "SHA1:" + sha1(content));
        QCOMPARE(move.headers.value("X-FH-Mtime"), QByteArray::number(mtime));
        QVERIFY(!move.headers.contains("If-Match"));
        // If-Match would apply to the resource that is moved, the .file in the upload directory.
        // The If header can name the destination in angle brackets and so ties the ETag to the
        // file being replaced. A new file has no ETag to compare, so the header is absent there.
        QCOMPARE(move.headers.value("If"), changed ? "<" + destination + "> ([\"" + oldEtag + "\"])" : QByteArray());
        verifyUploaded(f, path, content);
        QCOMPARE(f.server.find(user, path)->mtime, mtime);
    }

    // The chunks go out while the file is hashed (held here until the last
    // chunk is at the server); the MOVE waits for the checksum and carries
    // it, and by then the journal's upload entry names it too, so that the
    // next run recognises the upload should the MOVE's answer be lost.
    void chunksGoOutWhileTheFileIsHashed()
    {
        Fixture f;
        chunked(f, pooledChunkSize);
        const QByteArray content = patterned(pooledHashSize);
        auto item = upload(f, QStringLiteral("big.bin"), content);
        // Has to exist before the run, so that the hash cannot start before the gate for chunk 2
        // releases the pool.
        HeldThreadPool pool;
        // A value no journal entry would hold. Without it, a gate that was never reached would
        // look like an entry without a checksum, which is what the first comparison expects.
        QByteArray entryAtLastChunk = "not reached";
        QByteArray entryAtMove = "not reached";
        whenHeld(f, f.server.addGate("PUT", QStringLiteral("/0000000000000002$")), [&] {
            // The entry is read before the pool is released. The other way round, the hash could
            // finish first and the checksum might already be there.
            entryAtLastChunk = f.journal->getUploadInfo(QStringLiteral("big.bin"))._contentChecksum;
            pool.release();
        });
        whenHeld(f, f.server.addGate("MOVE", QString()), [&] { entryAtMove = f.journal->getUploadInfo(QStringLiteral("big.bin"))._contentChecksum; });

        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("big.bin"))->_status, SyncFileItem::Success);
        QCOMPARE(entryAtLastChunk, QByteArray());
        QCOMPARE(entryAtMove, "SHA1:" + sha1(content));
        QCOMPARE(chunkPuts(f).size(), 3);
        const auto moves = f.server.requests("MOVE");
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves[0].headers.value("FH-Checksum"), "SHA1:" + sha1(content));
        verifyUploaded(f, QStringLiteral("big.bin"), content);
        // The journal row of the finished file has the same checksum as the MOVE, so the value is
        // hashed once and used in the header, the upload entry and the row.
        QCOMPARE(f.row(QStringLiteral("big.bin"))._checksumHeader, "SHA1:" + sha1(content));
    }

    // A file that changes while it is hashed has a checksum of neither
    // version: no MOVE goes with it, and the next run sends the new content.
    void fileChangedWhileHashed()
    {
        Fixture f;
        chunked(f, pooledChunkSize);
        // Keeps the order simple: when chunk 2 is held, the chunks before it are done and the file
        // changes at one known point of the upload.
        oneChunkAtATime(f);
        const QByteArray first = patterned(pooledHashSize);
        const QByteArray final = "the final content, longer than the first";
        auto item = upload(f, QStringLiteral("f.bin"), first);
        HeldThreadPool pool;
        whenHeld(f, f.server.addGate("PUT", QStringLiteral("/0000000000000002$")), [&] {
            // The new content is written while the hash is still held back, so the hash cannot
            // have covered the first version.
            f.writeLocal(QStringLiteral("f.bin"), final);
            // Set explicitly, so the change shows whatever the resolution of the file system's
            // clock, and so that the item of the second run can name the same time.
            FileSystem::setModTime(f.localPath(QStringLiteral("f.bin")), mtime + 100);
            pool.release();
        });
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("f.bin"))->_status, SyncFileItem::SoftError);
        // A soft error together with the request for another sync: the change is expected to
        // settle by itself, and the file is taken up again in the next run.
        QCOMPARE(outcome.item(QStringLiteral("f.bin"))->_errorString, QStringLiteral("Local file changed during syncing. It will be resumed."));
        QVERIFY(outcome.resyncNeeded);
        QVERIFY(f.server.requests("MOVE").isEmpty());
        QVERIFY(!f.server.find(user, QStringLiteral("f.bin")));

        f.server.log().clear();
        // The new item carries the size and time of the final content. Neither fits the upload
        // entry of the first run, so its chunks cannot end up in the new file.
        const Outcome next = f.run({ upload(f, QStringLiteral("f.bin"), final, TREELAY_INSTRUCTION_NEW, mtime + 100) });
        QCOMPARE(next.item(QStringLiteral("f.bin"))->_status, SyncFileItem::Success);
        verifyUploaded(f, QStringLiteral("f.bin"), final);
    }

    void chunkUrls()
    {
        Fixture f;
        chunked(f);
        // 4294967295 is the largest 32-bit unsigned number. If the id passed through a signed
        // 32-bit type on its way into the URL, it would appear as -1.
        const QUrl dir = PropagateUploadFileNG::uploadDirectoryUrl(f.account, 4294967295u);
        QCOMPARE(dir.path(), QStringLiteral("/remote.php/dav/uploads/alice/4294967295"));
        QVERIFY(dir.query().isEmpty());
    }

    // The chunks arrive intact in each row, and only the answer to the assembling MOVE is spoilt.
    void answerOfTheMove_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("error");
        const QString pattern = QStringLiteral("/\\.file$");
        QTest::newRow("no file id") << Fault::dropHeader("MOVE", pattern, "FH-FileID") << QStringLiteral("Missing File ID from server");
        Fault noEtag = Fault::dropHeader("MOVE", pattern, "ETag");
        // Both headers are dropped, so neither can supply the ETag in place of the other.
        noEtag.droppedHeaders.append("FH-ETag");
        QTest::newRow("no ETag") << noEtag << QStringLiteral("Missing ETag from server");
        // A plain 200 counts as a failure although it is a success code in HTTP: the MOVE has to
        // be answered with a code the upload expects.
        QTest::newRow("200") << Fault::respond("MOVE", pattern, 200) << QStringLiteral("Unexpected return code from server (200)");
    }
    void answerOfTheMove()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, error);
        Fixture f;
        chunked(f);
        f.server.addFault(fault);
        auto item = upload(f, QStringLiteral("big.bin"), patterned(25));
        const Outcome outcome = f.run({ item });
        verifyFailure(outcome, QStringLiteral("big.bin"), SyncFileItem::NormalError, error, false);
        // A row would record the file as synced, with a file id or ETag that the server never
        // gave.
        QVERIFY(!f.row(QStringLiteral("big.bin")).isValid());
    }

    // The server answers the MOVE before the file is assembled, and the upload learns the result
    // by polling a job status.
    void asynchronousAssembly()
    {
        Fixture f;
        chunked(f);
        f.server.setAsyncUploads(true);
        f.prepare = [](FarhavenPropagator &p) {
            PollJob::Timing timing;
            // A short interval between two polls, so that the test does not wait for the normal
            // one.
            timing.pendingInterval = std::chrono::milliseconds(20);
            p.setPollTiming(timing);
        };
        const QByteArray content = patterned(25);
        auto item = upload(f, QStringLiteral("later.bin"), content);
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("later.bin"))->_status, SyncFileItem::Success);
        QVERIFY(!f.server.requests("GET", QStringLiteral("job-status")).isEmpty());
        // The journal's poll entry exists only while the result is open. If it stayed, a later run
        // would ask again about a finished job.
        QVERIFY(f.journal->getPollInfos().isEmpty());
        verifyUploaded(f, QStringLiteral("later.bin"), content);
        // One element means that the run completed once, and the 0 that no job was still active at
        // that moment, the polling included.
        QCOMPARE(outcome.activeJobsAtCompletion, QVector<int> { 0 });
    }

    // The copy sent is longer than the file: the upload ends with the copy's
    // last byte, not when as many bytes as the file holds are out.
    void encryptedCopyOfAnotherSize()
    {
        // The file has 20 bytes and the copy 30. Counted by the file, two chunks would go out and
        // the copy would lose its last ten bytes.
        Fixture f;
        chunked(f);
        // Names chunking next to encryption, because this upload needs both at once.
        f.account->setCapabilities({ { QStringLiteral("dav"), QVariantMap { { QStringLiteral("chunking"), QStringLiteral("1.0") } } },
            { QStringLiteral("end-to-end-encryption"), QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("api-version"), QStringLiteral("1.1") } } } });
        // Kept under its own type until copyPath is set, as the fixture is then given the same
        // object as its factory.
        auto factory = std::make_shared<PaddedFactory>();
        factory->copyPath = f.dbDir.filePath(QStringLiteral("encrypted-copy"));
        f.factory = factory;
        f.server.createDirectory(user, QStringLiteral("MANGLED"));
        // Ties the local folder enc to the server's MANGLED, which is why the file is looked for
        // under MANGLED/RANDOM below.
        f.recordEncryptedFolder(QStringLiteral("enc"), "MANGLED");
        const QByteArray content = patterned(20);
        auto item = upload(f, QStringLiteral("enc/secret.bin"), content);
        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.item(QStringLiteral("enc/secret.bin"))->_status, SyncFileItem::Success);
        QCOMPARE(chunkPuts(f).size(), 3);
        // Without a MOVE, value(0) gives an empty request, so the comparisons fail with a message
        // where an index would run past the end of the list.
        const auto move = f.server.requests("MOVE").value(0);
        QCOMPARE(move.headers.value("e2e-token"), QByteArray("tok-9"));
        QCOMPARE(move.headers.value("FH-Total-Length"), QByteArray("30"));
        QCOMPARE(f.server.content(user, QStringLiteral("MANGLED/RANDOM")), content + QByteArray(10, 'T'));
        // The journal keeps the file under its local name, not under the name on the server.
        QVERIFY(f.row(QStringLiteral("enc/secret.bin")).isValid());
    }

    // ---- resuming -------------------------------------------------------

    // A drop in the middle of a chunk: the next run lists what arrived, deletes
    // what does not continue it, and sends only the rest.
    void resumeAfterDropMidChunk()
    {
        Fixture f;
        chunked(f);
        const QByteArray content = patterned(45); // chunks 0..4
        // The connection closes after 4 of the 10 bytes of chunk 2. The fault stays in force, so
        // sending the chunk again within the same run cannot succeed either.
        f.server.addFault(always(Fault::closeMidRequestBody("PUT", QStringLiteral("/0000000000000002$"), 4)));
        auto item = upload(f, QStringLiteral("big.bin"), content);
        const Outcome first = f.run({ item });
        QCOMPARE(first.item(QStringLiteral("big.bin"))->_status, SyncFileItem::NormalError);
        // The failed run must leave its entry behind, as the transfer id in it is the only link
        // from the next run to the directory on the server.
        const SyncJournalDb::UploadInfo entry = f.journal->getUploadInfo(QStringLiteral("big.bin"));
        QVERIFY(entry._valid);
        QVERIFY(entry._transferid != 0);
        QVERIFY(!f.server.find(user, QStringLiteral("big.bin")));
        QVERIFY(!f.row(QStringLiteral("big.bin")).isValid());

        // Strays behind the gap: an old chunk 3, and a chunk 7 named without padding.
        f.server.clearFaults();
        // The bytes X and Y do not occur as part of the expected file, so a stray that was kept
        // would spoil the final comparison of the content.
        stageUpload(f, entry._transferid, { { QStringLiteral("0000000000000003"), QByteArray(10, 'X') }, { QStringLiteral("7"), QByteArray(3, 'Y') } });

        item = upload(f, QStringLiteral("big.bin"), content);
        // Must outlive the run, because the connected lambda appends to it by reference.
        QList<qint64> progress;
        f.prepare = [&progress](FarhavenPropagator &p) {
            QObject::connect(&p, &FarhavenPropagator::progress, [&progress](const SyncFileItem &, qint64 bytes) { progress.append(bytes); });
        };
        const Outcome second = f.run({ item });
        QCOMPARE(second.item(QStringLiteral("big.bin"))->_status, SyncFileItem::Success);
        // The bytes already on the server count from the start.
        QVERIFY(!progress.isEmpty());
        // Chunks 0 and 1 are whole, which makes 2 × 10 = 20 bytes. The four bytes of the cut chunk
        // do not count, and no report may fall below 20.
        QVERIFY2(*std::min_element(progress.cbegin(), progress.cend()) >= 20, qPrintable(QString::number(progress.first())));
        // The highest value is the size of the file. Counting the strays as well would push it
        // past 45.
        QCOMPARE(*std::max_element(progress.cbegin(), progress.cend()), qint64(45));
        const QString dir = uploadsRoot + QString::number(entry._transferid);
        const auto listings = f.server.requests("PROPFIND");
        QCOMPARE(listings.size(), 1);
        QCOMPARE(listings[0].path, dir);
        QVERIFY(f.server.requests("MKCOL").isEmpty());
        // Chunk 4 may have arrived in the first run too, while chunk 2 was cut.
        QStringList deleted;
        for (const auto &request : f.server.requests("DELETE"))
            deleted.append(request.path);
        // The order of the deletions is left open. After sorting, the padded name comes before
        // "7", as the list below expects.
        deleted.sort();
        // Does nothing if chunk 4 was not deleted, so both outcomes of the first run pass.
        deleted.removeOne(dir + QStringLiteral("/0000000000000004"));
        QCOMPARE(deleted, (QStringList { dir + QStringLiteral("/0000000000000003"), dir + QStringLiteral("/7") }));

        const auto puts = chunkPutsInOrder(f);
        QCOMPARE(puts.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(puts[i].path, dir + QStringLiteral("/%1").arg(i + 2, 16, 10, QLatin1Char('0')));
            // Chunks 2, 3 and 4 start at 20, 30 and 40.
            QCOMPARE(puts[i].headers.value("FH-Chunk-Offset"), QByteArray::number(20 + 10 * i));
            // The new chunk 3 has the same name as the stray. A deletion still under way when it
            // arrives could remove the fresh chunk.
            for (const auto &request : f.server.requests("DELETE"))
                QVERIFY(request.lastAnswerByteNs < puts[i].receivedNs);
        }
        verifyUploaded(f, QStringLiteral("big.bin"), content);
    }

    // Chunks in flight together are answered out of order, and the run is
    // aborted with a gap behind chunk 0: the next run keeps the unbroken run,
    // deletes what lies beyond the gap and sends the rest.
    void outOfOrderChunksThenAbortThenResume()
    {
        Fixture f;
        chunked(f);
        const QByteArray content = patterned(50); // chunks 0..4
        // gates[i] holds chunk i, so the test alone decides which chunk is answered and when.
        QVector<int> gates;
        for (int i = 0; i < 5; ++i)
            gates.append(f.server.addGate("PUT", QStringLiteral("/%1$").arg(i, 16, 10, QLatin1Char('0'))));
        // Filled in by prepare and used by the abort below. It points to the propagator of the
        // first run and is not touched after that run.
        FarhavenPropagator *propagator = nullptr;
        f.prepare = [&propagator](FarhavenPropagator &p) {
            propagator = &p;
            // Chunks held by the gates would not end by themselves, so the wait after the abort is
            // kept short.
            p.setAbortTimeout(std::chrono::milliseconds(200));
        };
        bool released = false;
        bool aborted = false;
        QObject::connect(&f.server, &TestServer::Server::requestHeld, &f.server, [&] {
            // Three chunks at the server at once: 2 is answered first, then 0; 1 stays held.
            if (!released && f.server.heldRequests(gates[0]) && f.server.heldRequests(gates[1]) && f.server.heldRequests(gates[2])) {
                released = true;
                // Runs from the event loop, after the server has finished emitting requestHeld, so
                // the held requests do not change in the middle of its signal.
                QTimer::singleShot(0, &f.server, [&] {
                    f.server.releaseGate(gates[2]);
                    f.server.releaseGate(gates[0]);
                });
            }
            // Chunk 4 starts once both answers are in.
            if (!aborted && f.server.heldRequests(gates[4])) {
                aborted = true;
                // The same delay for the abort. With the propagator as context, the timer is
                // dropped if the propagator is gone before it fires.
                QTimer::singleShot(0, propagator, [&] { propagator->abort(); });
            }
        });
        const Outcome first = f.run({ upload(f, QStringLiteral("big.bin"), content) });
        // If either step was missed, chunk 1 may not be the gap and the second run would prove
        // nothing.
        QVERIFY(released && aborted);
        QVERIFY(first.finished && !first.success);
        QVERIFY(!f.server.find(user, QStringLiteral("big.bin")));
        const SyncJournalDb::UploadInfo entry = f.journal->getUploadInfo(QStringLiteral("big.bin"));
        QVERIFY(entry._valid);
        // The aborted chunks hang up, and are never stored.
        QTRY_COMPARE(f.server.heldRequests(gates[1]) + f.server.heldRequests(gates[3]) + f.server.heldRequests(gates[4]), 0);
        for (int gate : gates)
            f.server.releaseGate(gate);
        // Only the requests of the second run are counted below.
        f.server.log().clear();

        QList<qint64> progress;
        f.prepare = [&progress](FarhavenPropagator &p) {
            QObject::connect(&p, &FarhavenPropagator::progress, [&progress](const SyncFileItem &, qint64 bytes) { progress.append(bytes); });
        };
        const Outcome second = f.run({ upload(f, QStringLiteral("big.bin"), content) });
        QCOMPARE(second.item(QStringLiteral("big.bin"))->_status, SyncFileItem::Success);
        const QString dir = uploadsRoot + QString::number(entry._transferid);
        const auto deletes = f.server.requests("DELETE");
        QCOMPARE(deletes.size(), 1);
        // The server holds chunks 0 and 2. Chunk 2 is complete but lies behind the missing chunk
        // 1, so it goes and is sent again.
        QCOMPARE(deletes[0].path, dir + QStringLiteral("/0000000000000002"));
        const auto puts = chunkPutsInOrder(f);
        QCOMPARE(puts.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(puts[i].path, dir + QStringLiteral("/%1").arg(i + 1, 16, 10, QLatin1Char('0')));
            // Chunks 1 to 4 start at 10, 20, 30 and 40.
            QCOMPARE(puts[i].headers.value("FH-Chunk-Offset"), QByteArray::number(10 + 10 * i));
        }
        // Progress counts chunk 0 from the start, never goes back and ends at the size.
        QVERIFY(!progress.isEmpty());
        QVERIFY(progress.first() >= 10);
        QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));
        QCOMPARE(progress.last(), qint64(50));
        verifyUploaded(f, QStringLiteral("big.bin"), content);
    }

    // The case of a run that ended after the last chunk but before the assembly: the listing adds
    // up to the full 25 bytes, so the MOVE is all that is left.
    void resumeWithEverythingOnTheServer()
    {
        Fixture f;
        chunked(f);
        const QByteArray content = patterned(25);
        stageUpload(f, 4242, { { QStringLiteral("0000000000000000"), content.left(10) }, { QStringLiteral("0000000000000001"), content.mid(10, 10) },
                                 { QStringLiteral("0000000000000002"), content.mid(20) } });
        // The entry has the size and modification time of the item, without which the chunks would
        // not be used.
        storeEntry(f, QStringLiteral("big.bin"), 4242, 25);
        auto item = upload(f, QStringLiteral("big.bin"), content);
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("big.bin"))->_status, SyncFileItem::Success);
        QVERIFY(chunkPuts(f).isEmpty());
        QCOMPARE(f.server.requests("MOVE").value(0).path, uploadsRoot + QStringLiteral("4242/.file"));
        verifyUploaded(f, QStringLiteral("big.bin"), content);
    }

    void entryNotResumed_data()
    {
        QTest::addColumn<uint>("transferId");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<bool>("deletesOld");
        QTest::newRow("size differs") << 77u << qint64(24) << mtime << true;
        // One second is enough to refuse the entry, even though the size still fits.
        QTest::newRow("modification time differs") << 77u << qint64(25) << mtime - 1 << true;
        // An entry with id 0 names no upload directory, so there is nothing to delete.
        QTest::newRow("transfer id 0") << 0u << qint64(25) << mtime << false;
    }
    void entryNotResumed()
    {
        QFETCH(uint, transferId);
        QFETCH(qint64, size);
        QFETCH(qint64, modtime);
        QFETCH(bool, deletesOld);
        Fixture f;
        chunked(f);
        if (transferId != 0)
            stageUpload(f, transferId, { { QStringLiteral("0000000000000000"), QByteArray(10, 'O') } });
        storeEntry(f, QStringLiteral("big.bin"), transferId, size, modtime);
        const QByteArray content = patterned(25);
        auto item = upload(f, QStringLiteral("big.bin"), content);
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("big.bin"))->_status, SyncFileItem::Success);
        // The entry is refused by comparing it with the item, before the server is asked about the
        // directory.
        QVERIFY(f.server.requests("PROPFIND").isEmpty());
        const auto deletes = f.server.requests("DELETE");
        QCOMPARE(deletes.size(), deletesOld ? 1 : 0);
        if (deletesOld) {
            QCOMPARE(deletes[0].path, uploadsRoot + QStringLiteral("77"));
            // The test sends this listing itself, so it has to come after the check that the run
            // sent none. The 404 shows that the directory is really gone and was not just asked to
            // go.
            QCOMPARE(send(f, "PROPFIND", PropagateUploadFileNG::uploadDirectoryUrl(f.account, 77)), 404);
        }
        const QString newId = uploadParts(f.server.requests("MKCOL").value(0).path).first;
        QVERIFY(!newId.isEmpty());
        QVERIFY(newId != QString::number(transferId));
        verifyUploaded(f, QStringLiteral("big.bin"), content);
    }

    void listingOutcomes_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QByteArray>("staged"); // chunk 0 on the server
        QTest::addColumn<bool>("deletesDirectory");
        QTest::addColumn<bool>("resync");
        const QString pattern = QStringLiteral("^/remote.php/dav/uploads/alice/55$");
        // Nothing is staged and no fault is set, so the server itself answers that the directory
        // does not exist.
        QTest::newRow("directory gone") << Fault() << QByteArray() << false << false;
        // Only the locked directory asks for another sync, although the file itself is uploaded in
        // this run as well.
        QTest::newRow("423") << Fault::davError("PROPFIND", pattern, 423, QStringLiteral("Sabre\\DAV\\Exception\\Locked"), QStringLiteral("locked"))
                             << QByteArray(10, 'O') << false << true;
        QTest::newRow("503") << Fault::maintenance("PROPFIND", pattern, true) << QByteArray(10, 'O') << false << false;
        // 30 bytes on the server cannot be the beginning of a file of 25. Here the listing has
        // worked, so the old directory is known to exist and is deleted.
        QTest::newRow("more on the server than the file") << Fault() << QByteArray(30, 'O') << true << false;
    }
    void listingOutcomes()
    {
        QFETCH(Fault, fault);
        QFETCH(QByteArray, staged);
        QFETCH(bool, deletesDirectory);
        QFETCH(bool, resync);
        Fixture f;
        chunked(f);
        if (!staged.isEmpty())
            stageUpload(f, 55, { { QStringLiteral("0000000000000000"), staged } });
        // A default Fault has no method, which marks the rows that run against an undisturbed
        // server.
        if (!fault.method.isEmpty())
            f.server.addFault(fault);
        storeEntry(f, QStringLiteral("big.bin"), 55, 25);
        const QByteArray content = patterned(25);
        auto item = upload(f, QStringLiteral("big.bin"), content);
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("big.bin"))->_status, SyncFileItem::Success);
        QCOMPARE(outcome.resyncNeeded, resync);
        QCOMPARE(f.server.requests("PROPFIND").size(), 1);
        QCOMPARE(f.server.requests("DELETE").size(), deletesDirectory ? 1 : 0);
        if (deletesDirectory)
            QCOMPARE(f.server.requests("DELETE")[0].path, uploadsRoot + QStringLiteral("55"));
        // A fresh directory, whatever was left in the old one.
        QCOMPARE(f.server.requests("MKCOL").size(), 1);
        // The id must be a new one, as the old directory may still exist with its chunk, for
        // instance after the 423 and the 503.
        QVERIFY(uploadParts(f.server.requests("MKCOL")[0].path).first != QStringLiteral("55"));
        // All 25 bytes are sent again, as 10 + 10 + 5, even where a full chunk was left on the
        // server.
        QCOMPARE(chunkPuts(f).size(), 3);
        verifyUploaded(f, QStringLiteral("big.bin"), content);
    }

    // A left-over chunk that is gone already is as good as deleted; any other failure starts afresh.
    void deleteOfStrayChunk_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("startsAfresh");
        const QString pattern = QStringLiteral("/0000000000000005$");
        QTest::newRow("404") << Fault::davError("DELETE", pattern, 404, QStringLiteral("Sabre\\DAV\\Exception\\NotFound"), QStringLiteral("gone"))
                             << false;
        QTest::newRow("500") << Fault::davError("DELETE", pattern, 500, QStringLiteral("Sabre\\DAV\\Exception"), QStringLiteral("internal")) << true;
    }
    void deleteOfStrayChunk()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, startsAfresh);
        Fixture f;
        chunked(f);
        const QByteArray content = patterned(25);
        // Chunk 0 is good and gets kept. Chunk 5 lies behind the gap and has to be deleted before
        // the upload goes on.
        stageUpload(f, 66, { { QStringLiteral("0000000000000000"), content.left(10) }, { QStringLiteral("0000000000000005"), QByteArray(2, 'S') } });
        storeEntry(f, QStringLiteral("big.bin"), 66, 25);
        f.server.addFault(fault);
        auto item = upload(f, QStringLiteral("big.bin"), content);
        const Outcome outcome = f.run({ item });
        // The 404 comes from the fault, so chunk 5 is still there: 10 staged bytes, 15 sent and 2
        // of the stray make 27, where the file has 25.
        QCOMPARE(outcome.item(QStringLiteral("big.bin"))->_status, startsAfresh ? SyncFileItem::Success : SyncFileItem::NormalError);
        if (startsAfresh) {
            QCOMPARE(f.server.requests("MKCOL").size(), 1);
            QCOMPARE(chunkPuts(f).size(), 3);
            verifyUploaded(f, QStringLiteral("big.bin"), content);
            return;
        }
        // Resumed after chunk 0; the assembly then meets the stray the 404 left behind.
        QVERIFY(f.server.requests("MKCOL").isEmpty());
        // After chunk 0 there are 15 bytes to send, as one chunk of 10 and one of 5.
        QCOMPARE(chunkPuts(f).size(), 2);
        QCOMPARE(chunkPutsInOrder(f)[0].headers.value("FH-Chunk-Offset"), QByteArray("10"));
        QVERIFY(!f.row(QStringLiteral("big.bin")).isValid());
    }

};

// Runs the tests with an event loop but without a GUI, which the queued calls and timers above
// need. The moc file is included below because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestPropagateUploadNG)
#include "testpropagateuploadng.moc"
