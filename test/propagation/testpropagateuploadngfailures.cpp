// Resumable chunked uploads that meet trouble: the chunk size under a changing
// pace and odd bounds, failed requests, a local file that changes between
// chunks, and aborts.

#include "propagation/uploadngtestsupport.h"

#include <QThreadPool>

using namespace UploadNGTest;

// Drives chunked uploads against a scripted server and then compares three records of each run:
// the outcome per item, the server's request log and file contents, and the journal. Apart from
// the pure calculation in adaptedChunkSize, a test builds its own Fixture, turns on chunking,
// makes an item with upload() and hands it to f.run(). Faults, gates and hooks have to be in place
// before that call, because the transfer happens inside it. Journal and server outlive a run
// within one Fixture, which is what lets some tests run again and check whether an upload is
// resumed or started afresh.
class TestPropagateUploadNGFailures : public QObject
{
    Q_OBJECT

private slots:
    // Qt needs the pointer type registered by name before it can carry it through queued signals
    // or record it in a signal spy.
    void initTestCase() { qRegisterMetaType<SyncFileItemPtr>(); }

    // ---- chunk size -----------------------------------------------------

    void adaptedChunkSize_data()
    {
        // The expected sizes fit one calculation: predict pending * target / (elapsed + 1),
        // average that with the current size, then apply the bounds. The + 1 keeps an elapsed time
        // of 0 from dividing by zero, and explains the odd times such as 5999.
        QTest::addColumn<qint64>("target");
        QTest::addColumn<qint64>("minimum");
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("pending");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<qint64>("expected");
        const qint64 minute = 60000;
        // 10,000,000 bytes in 6000 ms predict 100,000,000 for a minute; the mean with the current
        // 10,000,000 is 55,000,000.
        QTest::newRow("fast chunk grows") << minute << qint64(1000000) << qint64(1000000000) << qint64(10000000) << qint64(10000000) << qint64(5999) << qint64(55000000);
        // At half the wanted pace the prediction is 5,000,000, so averaging moves the size only
        // part of the way, to 7,500,000.
        QTest::newRow("slow chunk shrinks") << minute << qint64(1000000) << qint64(1000000000) << qint64(10000000) << qint64(10000000) << qint64(119999) << qint64(7500000);
        // The prediction of 100,000 averages to 550,000, which lies below the minimum.
        QTest::newRow("raised to the minimum") << minute << qint64(1000000) << qint64(1000000000) << qint64(1000000) << qint64(1000000) << qint64(599999) << qint64(1000000);
        // 600,000,000 bytes in one second predict 36,000,000,000 for a minute; even the mean of
        // 18,300,000,000 is far beyond the maximum.
        QTest::newRow("cut to the maximum") << minute << qint64(1000000) << qint64(1000000000) << qint64(600000000) << qint64(600000000) << qint64(999) << qint64(1000000000);
        // A target duration of 0 returns the current size, however fast the chunk went.
        QTest::newRow("adaptation off") << qint64(0) << qint64(1000000) << qint64(1000000000) << qint64(10000000) << qint64(10000000) << qint64(1) << qint64(10000000);
        // The mean here is about 1199. The maximum would cut it to 1000, so a result of 2000 shows
        // that the minimum is applied last.
        QTest::newRow("minimum above maximum wins") << minute << qint64(2000) << qint64(1000) << qint64(1500) << qint64(1500) << qint64(100000) << qint64(2000);
        // Bounds of 0 or less are no bounds: without the default the size would reach 0.
        QTest::newRow("minimum 0") << qint64(1) << qint64(0) << qint64(1000000000) << qint64(1) << qint64(1) << qint64(100) << qint64(1000000);
        QTest::newRow("negative minimum") << qint64(1) << qint64(-5) << qint64(1000000000) << qint64(1) << qint64(1) << qint64(100) << qint64(1000000);
        // Same figures as the first row: a maximum of 0 must not cut the result to nothing.
        QTest::newRow("maximum 0") << minute << qint64(1000000) << qint64(0) << qint64(10000000) << qint64(10000000) << qint64(5999) << qint64(55000000);
        QTest::newRow("both 0") << qint64(1) << qint64(0) << qint64(0) << qint64(1) << qint64(1) << qint64(100) << qint64(1000000);
        // A product beyond 64 bits would wrap to a negative prediction.
        QTest::newRow("no overflow") << qint64(4294967295) << qint64(1000000) << qint64(4294967295) << qint64(4294967295) << qint64(4294967295) << qint64(0) << qint64(4294967295);
    }
    void adaptedChunkSize()
    {
        QFETCH(qint64, target);
        QFETCH(qint64, minimum);
        QFETCH(qint64, maximum);
        QFETCH(qint64, current);
        QFETCH(qint64, pending);
        QFETCH(qint64, elapsed);
        QFETCH(qint64, expected);
        SyncOptions options;
        options._targetChunkUploadDuration = std::chrono::milliseconds(target);
        options._minChunkSize = minimum;
        options._maxChunkSize = maximum;
        // The calculation is static and takes its whole input as arguments, so no propagator or
        // server is needed.
        QCOMPARE(PropagateUploadFileNG::adaptedChunkSize(current, pending, elapsed, options), expected);
    }

    // Whatever the measured pace, every chunk keeps within the bounds and the file arrives whole.
    void chunkSizeWithinBoundsDuringUpload()
    {
        Fixture f;
        // 15 is the size of the first chunk, before any pace has been measured; it lies between
        // the two bounds set below.
        chunked(f, 15);
        f.options._minChunkSize = 10;
        f.options._maxChunkSize = 20;
        // A target above 0 keeps adaptation on. With 1 ms the later sizes depend on the speed of
        // the machine, so the test checks ranges and not exact sizes.
        f.options._targetChunkUploadDuration = std::chrono::milliseconds(1);
        const QByteArray content = patterned(100);
        auto item = upload(f, QStringLiteral("big.bin"), content);
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("big.bin"))->_status, SyncFileItem::Success);
        // Chunks may be in flight side by side, so the last can arrive before the one ahead of it.
        const auto puts = chunkPutsInOrder(f);
        // 100 bytes in chunks of at most 20 need at least five.
        QVERIFY(puts.size() >= 5);
        QCOMPARE(puts[0].bodySize, qint64(15));
        // The loop leaves out the first chunk, checked above, and the last, which carries only the
        // remainder and may fall below the minimum.
        for (int i = 1; i + 1 < puts.size(); ++i)
            QVERIFY2(puts[i].bodySize >= 10 && puts[i].bodySize <= 20, qPrintable(QString::number(puts[i].bodySize)));
        QVERIFY(puts.last().bodySize > 0);
        verifyUploaded(f, QStringLiteral("big.bin"), content);
    }

    // ---- errors ---------------------------------------------------------

    void failures_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("changedOnServer");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("resync");
        const QString mkcol = QStringLiteral("^/remote.php/dav/uploads/");
        // The empty Fault stands for no fault: this row fails through the server's changed file
        // alone.
        QTest::newRow("412 on the MOVE") << Fault() << true << int(SyncFileItem::SoftError) << true;
        QTest::newRow("423 on the MKCOL") << Fault::davError("MKCOL", mkcol, 423, QStringLiteral("Sabre\\DAV\\Exception\\Locked"), QStringLiteral("locked"))
                                          << false << int(SyncFileItem::FileLocked) << true;
        // The MKCOL's body is not read: the maintenance marker makes no fatal error of it.
        QTest::newRow("503 on the MKCOL") << Fault::maintenance("MKCOL", mkcol, true) << false << int(SyncFileItem::NormalError) << false;
        // Chunks are numbered from 0, so this pattern hits the second one, after the upload
        // directory and a first chunk already exist.
        QTest::newRow("423 on a chunk") << Fault::davError("PUT", QStringLiteral("/0000000000000001$"), 423, QStringLiteral("Sabre\\DAV\\Exception\\Locked"), QStringLiteral("locked"))
                                        << false << int(SyncFileItem::FileLocked) << true;
        QTest::newRow("connection dropped mid-chunk") << always(Fault::closeMidRequestBody("PUT", QStringLiteral("/0000000000000001$"), 3))
                                                      << false << int(SyncFileItem::NormalError) << false;
    }
    void failures()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, changedOnServer);
        QFETCH(int, status);
        QFETCH(bool, resync);
        Fixture f;
        chunked(f);
        f.server.createFile(user, QStringLiteral("big.bin"), "server content");
        auto item = upload(f, QStringLiteral("big.bin"), patterned(25), TREELAY_INSTRUCTION_SYNC);
        // The change has to follow the making of the item, so that the item still describes the
        // older server file and the condition on the MOVE no longer holds.
        if (changedOnServer)
            f.server.createFile(user, QStringLiteral("big.bin"), "changed by someone else");
        if (!fault.method.isEmpty())
            f.server.addFault(fault);
        const Outcome outcome = f.run({ item });
        verifyFailure(outcome, QStringLiteral("big.bin"), status, QString(), resync);
        // Nothing is recorded that the server does not hold, and the server keeps what it had.
        QVERIFY(!f.row(QStringLiteral("big.bin")).isValid());
        QCOMPARE(f.server.content(user, QStringLiteral("big.bin")), changedOnServer ? QByteArray("changed by someone else") : QByteArray("server content"));
        // value(0) yields an empty request if no MOVE was logged, so the check fails instead of
        // reading past the end of the list.
        if (changedOnServer)
            QVERIFY(f.server.requests("MOVE").value(0).headers.contains("If"));
    }

    // An ETag that cannot go into the MOVE's If condition fails the item before anything is sent.
    void etagWithControlCharacters()
    {
        Fixture f;
        chunked(f);
        f.server.createFile(user, QStringLiteral("big.bin"), "server content");
        auto item = upload(f, QStringLiteral("big.bin"), patterned(25), TREELAY_INSTRUCTION_SYNC);
        // The line break would end the If header and begin another one. The absent MKCOL below
        // shows that the value is checked before the upload directory is made, so no directory is
        // left behind.
        item->_etag = "abc\r\nX-Injected: 1";
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("big.bin"))->_status, SyncFileItem::NormalError);
        QVERIFY(outcome.item(QStringLiteral("big.bin"))->_errorString.contains(QLatin1String("ETag")));
        QVERIFY(f.server.requests("MKCOL").isEmpty());
        QVERIFY(f.server.requests("MOVE").isEmpty());
        QCOMPARE(f.server.content(user, QStringLiteral("big.bin")), QByteArray("server content"));
    }

    // A 507 for one file leaves a guess of the room left in its folder, and a later file at least
    // as large is failed from that guess without a request. Here 25 bytes fail at the server, so
    // the 30 bytes of b.bin are not tried.
    void quotaGuessStopsLargerFiles()
    {
        Fixture f;
        chunked(f);
        // With a single job a.bin has failed before b.bin gets its turn; side by side, b.bin could
        // send its MKCOL before there is a guess.
        f.options._parallelNetworkJobs = 1;
        f.server.createDirectory(user, QStringLiteral("q"));
        f.server.addFault(Fault::answerMidRequestBody("PUT", QStringLiteral("/0000000000000001$"), 507, 3));
        auto a = upload(f, QStringLiteral("q/a.bin"), patterned(25));
        auto b = upload(f, QStringLiteral("q/b.bin"), patterned(30));
        int insufficient = 0;
        // The hook receives the run's propagator, so the signal is connected before the uploads
        // emit it. The counter is captured by reference and outlives the run.
        f.prepare = [&insufficient](FarhavenPropagator &p) {
            QObject::connect(&p, &FarhavenPropagator::insufficientRemoteStorage, [&insufficient] { ++insufficient; });
        };
        const Outcome outcome = f.run({ a, b });
        for (const QString &path : { QStringLiteral("q/a.bin"), QStringLiteral("q/b.bin") }) {
            QCOMPARE(outcome.item(path)->_status, SyncFileItem::DetailError);
            // b.bin carries the same 507 although the server never answered a request for it.
            QCOMPARE(int(outcome.item(path)->_httpErrorCode), 507);
            QVERIFY(!f.row(path).isValid());
        }
        QCOMPARE(outcome.item(QStringLiteral("q/a.bin"))->_errorString, QStringLiteral("Upload of 25 B exceeds the quota for the folder"));
        QCOMPARE(f.server.requests("MKCOL").size(), 1); // b.bin asked nothing
        QCOMPARE(insufficient, 2);
    }

    // An error code that the server lists as resetting is counted in the journal's upload entry.
    // Three failures keep the entry and its transfer id, so the upload resumes; the fourth drops
    // it, so a directory that keeps failing is not resumed forever.
    void resettingErrorsDropTheUploadEntry()
    {
        Fixture f;
        chunked(f);
        f.account->setCapabilities({ { QStringLiteral("dav"),
            QVariantMap { { QStringLiteral("chunking"), QStringLiteral("1.0") },
                { QStringLiteral("httpErrorCodesThatResetFailingChunkedUploads"), QVariantList { 500 } } } } });
        // The fault has to persist, since the same chunk must fail in each of the four attempts.
        f.server.addFault(always(Fault::davError("PUT", QStringLiteral("/0000000000000001$"), 500, QStringLiteral("Sabre\\DAV\\Exception"), QStringLiteral("no"))));
        const QByteArray content = patterned(25);
        uint transferId = 0;
        for (int attempt = 1; attempt <= 4; ++attempt) {
            // The log is emptied so that the MKCOL count below belongs to this attempt alone.
            f.server.log().clear();
            // A failed attempt can leave a blacklist entry for the path; it is wiped so that it
            // has no say in the next attempt.
            f.journal->wipeErrorBlacklistEntry(QStringLiteral("r.bin"));
            auto item = upload(f, QStringLiteral("r.bin"), content);
            const Outcome outcome = f.run({ item });
            QCOMPARE(outcome.item(QStringLiteral("r.bin"))->_status, SyncFileItem::NormalError);
            // The first attempt creates the directory, the others resume it.
            QCOMPARE(f.server.requests("MKCOL").size(), attempt == 1 ? 1 : 0);
            const auto info = f.journal->getUploadInfo(QStringLiteral("r.bin"));
            QCOMPARE(info._valid, attempt < 4);
            if (attempt == 1)
                transferId = info._transferid;
            // After the fourth attempt there is no valid entry left whose count or id could be
            // compared.
            if (attempt < 4) {
                QCOMPARE(info._errorCount, attempt);
                QCOMPARE(info._transferid, transferId);
            }
        }
        // Without the entry, the next run starts a new directory.
        f.server.clearFaults();
        f.server.log().clear();
        f.journal->wipeErrorBlacklistEntry(QStringLiteral("r.bin"));
        auto item = upload(f, QStringLiteral("r.bin"), content);
        const Outcome last = f.run({ item });
        QCOMPARE(last.item(QStringLiteral("r.bin"))->_status, SyncFileItem::Success);
        QCOMPARE(f.server.requests("MKCOL").size(), 1);
        // The upload directory is named after the transfer id, so a different name proves that the
        // old directory was not taken up again.
        QVERIFY(uploadParts(f.server.requests("MKCOL")[0].path).first != QString::number(transferId));
        verifyUploaded(f, QStringLiteral("r.bin"), content);
    }

    // ---- the local file moves on during the upload ----------------------

    void localChangeBetweenChunks_data()
    {
        QTest::addColumn<QString>("heldChunk");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // 25 bytes go out as chunks 0, 1 and 2. Holding chunk 0 leaves two still to be read from
        // the file, while holding chunk 2 means that nothing more is read.
        QTest::newRow("changed before the last chunk") << "0000000000000000" << false << int(SyncFileItem::SoftError) << QStringLiteral("Local file changed during sync.");
        QTest::newRow("removed before the last chunk") << "0000000000000000" << true << int(SyncFileItem::SoftError) << QStringLiteral("The local file was removed during sync.");
        // Once all bytes are out, the server assembles what it got.
        QTest::newRow("changed after the last chunk") << "0000000000000002" << false << int(SyncFileItem::Success) << QString();
        QTest::newRow("removed after the last chunk") << "0000000000000002" << true << int(SyncFileItem::Success) << QString();
    }
    void localChangeBetweenChunks()
    {
        QFETCH(QString, heldChunk);
        QFETCH(bool, remove);
        QFETCH(int, status);
        QFETCH(QString, error);
        Fixture f;
        chunked(f);
        const QByteArray first = patterned(25);
        const QByteArray final = "the final content, longer than the first";
        // Without this, later chunks could already be on their way while chunk 0 is held, and the
        // change would come too late to stop them.
        oneChunkAtATime(f);
        auto item = upload(f, QStringLiteral("f.bin"), first);
        const int gate = f.server.addGate("PUT", QLatin1Char('/') + heldChunk + QLatin1Char('$'));
        // The callback runs while the server holds the request, and so inside f.run() below; its
        // captures by reference stay valid because the locals outlive that call.
        whenHeld(f, gate, [&] {
            // The change comes after the hash reached the job, however loaded the pool.
            const auto hashed = [&] {
                // Waiting for the pool is not enough, as the result comes back as a posted event,
                // which is delivered next. That event may start more work in the pool, hence the
                // second look at the thread count.
                QThreadPool::globalInstance()->waitForDone();
                QCoreApplication::sendPostedEvents();
                return !item->_checksumHeader.isEmpty() && QThreadPool::globalInstance()->activeThreadCount() == 0;
            };
            QTRY_VERIFY(hashed());
            if (remove) {
                QVERIFY(QFile::remove(f.localPath(QStringLiteral("f.bin"))));
            } else {
                f.writeLocal(QStringLiteral("f.bin"), final);
                // The new time makes the change visible by modification time as well as by size,
                // 40 bytes against 25.
                FileSystem::setModTime(f.localPath(QStringLiteral("f.bin")), mtime + 100);
            }
        });
        const Outcome outcome = f.run({ item });
        QCOMPARE(int(outcome.item(QStringLiteral("f.bin"))->_status), status);
        if (!error.isEmpty())
            QCOMPARE(outcome.item(QStringLiteral("f.bin"))->_errorString, error);
        // A resync is asked for in the successful rows too, because the server then holds content
        // that the local file no longer has.
        QVERIFY(outcome.resyncNeeded);
        QVERIFY(f.server.requests("DELETE").isEmpty());
        const bool assembled = status == int(SyncFileItem::Success);
        QCOMPARE(f.server.requests("MOVE").size(), assembled ? 1 : 0);
        if (assembled)
            QCOMPARE(f.server.content(user, QStringLiteral("f.bin")), first);
        else
            QVERIFY(!f.server.find(user, QStringLiteral("f.bin")));
        // With the local file gone there is nothing for a second upload to send.
        if (remove)
            return;

        // The next run sends what the file holds now; nothing is deleted among the files.
        f.server.log().clear();
        // The instruction follows from the first run: the server has the file only if the chunks
        // were assembled, otherwise it is still new. The time must match the one set on the
        // changed file.
        auto again = upload(f, QStringLiteral("f.bin"), final, assembled ? TREELAY_INSTRUCTION_SYNC : TREELAY_INSTRUCTION_NEW, mtime + 100);
        const Outcome next = f.run({ again });
        QCOMPARE(next.item(QStringLiteral("f.bin"))->_status, SyncFileItem::Success);
        // The pattern covers the files tree only, so a DELETE of a stale upload directory would
        // not fail the test.
        QVERIFY(f.server.requests("DELETE", QStringLiteral("^/remote.php/dav/files/")).isEmpty());
        verifyUploaded(f, QStringLiteral("f.bin"), final);
    }

    // ---- aborts ---------------------------------------------------------

    void abortDuringTransfer_data()
    {
        QTest::addColumn<QByteArray>("held");
        QTest::addColumn<qint64>("chunkSize");
        QTest::newRow("during a chunk") << QByteArray("PUT") << qint64(10);
        // Chunks of several blocks of the upload device, the file hashed meanwhile.
        QTest::newRow("during a large chunk") << QByteArray("PUT") << qint64(1024 * 1024);
        QTest::newRow("during the MOVE") << QByteArray("MOVE") << qint64(10);
    }
    void abortDuringTransfer()
    {
        QFETCH(QByteArray, held);
        QFETCH(qint64, chunkSize);
        Fixture f;
        chunked(f, chunkSize);
        f.abortWhenHeld = held;
        // The server does not answer the held request, so the short timeout bounds how long the
        // abort waits for it.
        f.prepare = [](FarhavenPropagator &p) { p.setAbortTimeout(std::chrono::milliseconds(200)); };
        // Four and a half chunks make five requests: 45 bytes go out as four times 10 and a last
        // 5.
        auto item = upload(f, QStringLiteral("f.bin"), patterned(int(chunkSize * 9 / 2)));
        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.success);
        // Held at the server, the chunks in flight free no transfer slot: no chunk starts after the abort.
        const int puts = chunkPuts(f).size();
        // During a PUT the upper limit of 3 lies below the five chunks of the file, so it shows
        // that the abort cut the upload short. A MOVE is sent only after all five have gone out.
        if (held == "PUT")
            QVERIFY2(puts >= 1 && puts <= 3, qPrintable(QString::number(puts)));
        else
            QCOMPARE(puts, 5);
        QVERIFY(!f.row(QStringLiteral("f.bin")).isValid());
        // Nothing under the file's name before the MOVE; the entry stays for the next run to resume.
        if (held == "PUT")
            QVERIFY(!f.server.find(user, QStringLiteral("f.bin")));
        // The entry has to survive an abort during the MOVE as well, since the client has no
        // answer telling it whether the file was assembled.
        QVERIFY(f.journal->getUploadInfo(QStringLiteral("f.bin"))._valid);
    }
};

// The tests need an event loop but no GUI. The moc output is included below because the Q_OBJECT
// class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestPropagateUploadNGFailures)
#include "testpropagateuploadngfailures.moc"
