// The bulk upload of held-back small files, run by a real propagator against
// the loopback server with a real journal: batches, per-file results, and
// requests that fail as a whole.

#include "config/filesystem.h"
#include "fixtures/remotejobfixture.h"
#include "propagation/bulkpropagatorjob.h"
#include "propagation/putmultifilejob.h"

#include <QtTest>

using namespace RemoteJobTest;

namespace {

const QString bulkPattern = QStringLiteral("^/remote\\.php/dav/bulk$");
constexpr qint64 settledMtime = 1600000000;

/// Each item completed exactly once.
void verifyReportedOnce(const Outcome &outcome, const SyncFileItemVector &items)
{
    QStringList reported;
    for (const auto &item : outcome.completed)
        reported.append(item->_file);
    QCOMPARE(reported.size(), items.size());
    reported.removeDuplicates();
    QCOMPARE(reported.size(), items.size());
}

} // namespace

class TestBulkPropagatorJob : public QObject
{
    Q_OBJECT

    /// A new local file that may go up, settled long ago, and its item.
    SyncFileItemPtr newFile(Fixture &f, const QString &path, const QByteArray &content)
    {
        f.writeLocal(path, content);
        FileSystem::setModTime(f.localPath(path), settledMtime);
        SyncFileItemPtr item = f.makeItem(path, TREELAY_INSTRUCTION_NEW, ItemTypeFile);
        item->_size = content.size();
        item->_modtime = settledMtime;
        return item;
    }

    static void enableBulk(Fixture &f)
    {
        f.account->setCapabilities({ { QStringLiteral("dav"), QVariantMap { { QStringLiteral("bulkupload"), QStringLiteral("1.0") } } } });
    }

private slots:
    // 150 files go in two requests of 100 and 50; each lands on the server,
    // in the journal with the server's ETag and id, and its upload entry goes.
    void uploadsInBatches()
    {
        Fixture f;
        enableBulk(f);
        SyncFileItemVector items;
        for (int i = 0; i < 150; ++i)
            items.append(newFile(f, QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "content " + QByteArray::number(i)));
        const Outcome outcome = f.run(items);
        QVERIFY(outcome.finished);
        QVERIFY(outcome.success);
        verifyReportedOnce(outcome, items);

        const auto posts = f.server.requests("POST", bulkPattern);
        QCOMPARE(posts.size(), 2);
        QVERIFY(posts.at(0).body.contains("X-File-Path: /f099.txt"));
        QVERIFY(!posts.at(0).body.contains("X-File-Path: /f100.txt"));
        QVERIFY(posts.at(1).body.contains("X-File-Path: /f149.txt"));
        QVERIFY(!posts.at(1).body.contains("X-File-Path: /f000.txt"));
        QVERIFY(f.requests("PUT").isEmpty());
        for (const auto &item : items) {
            QCOMPARE(outcome.item(item->_file)->_status, SyncFileItem::Success);
            QCOMPARE(f.server.content(user, item->_file), "content " + QByteArray::number(item->_file.mid(1, 3).toInt()));
            const SyncJournalFileRecord rec = f.row(item->_file);
            QCOMPARE(rec._etag, f.serverEtag(item->_file));
            QVERIFY(!rec._fileId.isEmpty());
            QCOMPARE(rec._modtime, settledMtime);
            QVERIFY(!f.journal->getUploadInfo(item->_file)._valid);
        }
        QVERIFY(f.bulkUploadBlackList.isEmpty());
    }

    // The server's entry decides each file; the others of the request are stored.
    void perFileOutcomes_data()
    {
        QTest::addColumn<int>("kind"); // TestServer::BulkOutcome::Kind
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("httpCode");

        QTest::newRow("error with message") << int(TestServer::BulkOutcome::Kind::Error) << int(SyncFileItem::NormalError)
                                            << QStringLiteral("Quota exceeded") << 412;
        QTest::newRow("entry without error") << int(TestServer::BulkOutcome::Kind::NoErrorMember) << int(SyncFileItem::NormalError)
                                             << QStringLiteral("Quota exceeded") << 412;
        // Never named: reported once when the job ends, to be sent again next run.
        QTest::newRow("no entry") << int(TestServer::BulkOutcome::Kind::NoEntry) << int(SyncFileItem::SoftError) << QString() << 0;
    }
    void perFileOutcomes()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(int, httpCode);
        Fixture f;
        enableBulk(f);
        f.server.setBulkOutcome(QStringLiteral("/bad.txt"), { TestServer::BulkOutcome::Kind(kind), QStringLiteral("Quota exceeded") });
        const SyncFileItemVector items { newFile(f, QStringLiteral("bad.txt"), "b"), newFile(f, QStringLiteral("good.txt"), "g") };
        const Outcome outcome = f.run(items);
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.success);
        verifyReportedOnce(outcome, items);

        QCOMPARE(outcome.item(QStringLiteral("good.txt"))->_status, SyncFileItem::Success);
        QCOMPARE(f.server.content(user, QStringLiteral("good.txt")), QByteArray("g"));
        const auto bad = outcome.item(QStringLiteral("bad.txt"));
        QCOMPARE(int(bad->_status), status);
        if (!error.isEmpty())
            QCOMPARE(bad->_errorString, error);
        else
            QVERIFY(!bad->_errorString.isEmpty());
        if (httpCode)
            QCOMPARE(int(bad->_httpErrorCode), httpCode);
        QVERIFY(!f.server.find(user, QStringLiteral("bad.txt")));
        QVERIFY(!f.row(QStringLiteral("bad.txt")).isValid());
        // Sent alone in the next run.
        QCOMPARE(f.bulkUploadBlackList, QSet<QString> { QStringLiteral("bad.txt") });
        QVERIFY(outcome.resyncNeeded);
        const int postsBefore = f.server.requests("POST").size();
        const Outcome next = f.run({ newFile(f, QStringLiteral("bad.txt"), "b") });
        QCOMPARE(next.item(QStringLiteral("bad.txt"))->_status, SyncFileItem::Success);
        QCOMPARE(f.server.requests("PUT").size(), 1);
        QCOMPARE(f.server.requests("POST").size(), postsBefore);
        QCOMPARE(f.server.content(user, QStringLiteral("bad.txt")), QByteArray("b"));
    }

    // A file the server refused has its folder listed again by the next run:
    // the folder's row may be older than what the server holds there, and
    // the same upload would be refused for good.
    void refusedFileListsItsFolderAgain()
    {
        Fixture f;
        enableBulk(f);
        QVERIFY(f.server.createDirectory(user, QStringLiteral("dir")));
        f.record(QStringLiteral("dir"), ItemTypeDirectory);
        f.server.setBulkOutcome(QStringLiteral("/dir/bad.txt"), { TestServer::BulkOutcome::Kind::Error, QStringLiteral("Precondition failed") });
        const Outcome outcome = f.run({ newFile(f, QStringLiteral("dir/bad.txt"), "b"), newFile(f, QStringLiteral("dir/good.txt"), "g") });
        QVERIFY(outcome.finished);
        QVERIFY(outcome.resyncNeeded);
        QCOMPARE(f.row(QStringLiteral("dir"))._etag, QByteArray("_invalid_"));
    }

    // A request that fails as a whole reports every file of it once, with the
    // classified status and the error, and puts each on the bulk blacklist;
    // nothing reaches the journal, and the job ends.
    void failedRequestReportsEveryFile_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("status");

        QTest::newRow("500") << Fault::davError("POST", bulkPattern, 500, QStringLiteral("Sabre\\DAV\\Exception"), QStringLiteral("Internal"))
                             << int(SyncFileItem::NormalError);
        QTest::newRow("507 before the body is in") << Fault::answerMidRequestBody("POST", bulkPattern, 507, 100) << int(SyncFileItem::NormalError);
        QTest::newRow("423") << Fault::davError("POST", bulkPattern, 423, QStringLiteral("Sabre\\DAV\\Exception\\Locked"), QStringLiteral("locked"))
                             << int(SyncFileItem::FileLocked);
        QTest::newRow("connection closed mid-body") << always(Fault::closeMidRequestBody("POST", bulkPattern, 100)) << int(SyncFileItem::NormalError);
        QTest::newRow("not JSON") << Fault::respond("POST", bulkPattern, 200, "<html>proxy</html>") << int(SyncFileItem::NormalError);
    }
    void failedRequestReportsEveryFile()
    {
        QFETCH(Fault, fault);
        QFETCH(int, status);
        Fixture f;
        enableBulk(f);
        f.server.addFault(fault);
        const SyncFileItemVector items { newFile(f, QStringLiteral("a.txt"), "a"), newFile(f, QStringLiteral("b.txt"), "b") };
        const Outcome outcome = f.run(items);
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.success);
        verifyReportedOnce(outcome, items);
        for (const auto &item : items) {
            const auto done = outcome.item(item->_file);
            QCOMPARE(int(done->_status), status);
            QVERIFY(!done->_errorString.isEmpty());
            QVERIFY(!f.row(item->_file).isValid());
            QVERIFY(f.bulkUploadBlackList.contains(item->_file));
        }
        QVERIFY(outcome.resyncNeeded);
    }

    // Files that fail their checks are reported at once and left out of the
    // request; the rest of the batch goes.
    void preparationFailures()
    {
        Fixture f;
        enableBulk(f);
        const SyncFileItemPtr vanished = newFile(f, QStringLiteral("vanished.txt"), "v");
        QVERIFY(QFile::remove(f.localPath(QStringLiteral("vanished.txt"))));
        const SyncFileItemPtr fresh = newFile(f, QStringLiteral("fresh.txt"), "f");
        // The current second: at least a second from the minimum age, even on a loaded machine.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        FileSystem::setModTime(f.localPath(QStringLiteral("fresh.txt")), now);
        fresh->_modtime = now;
        const SyncFileItemPtr changed = newFile(f, QStringLiteral("changed.txt"), "c");
        changed->_modtime = settledMtime - 100;
        const SyncFileItemPtr good = newFile(f, QStringLiteral("good.txt"), "g");
        SyncFileItemVector items { vanished, fresh, changed, good };
        // Most likely one of these is the batch's last file to be prepared;
        // the files staged before it must still go.
        for (int i = 0; i < 10; ++i) {
            const QString path = QStringLiteral("gone%1.txt").arg(i);
            items.append(newFile(f, path, "x"));
            QVERIFY(QFile::remove(f.localPath(path)));
        }
        const Outcome outcome = f.run(items);
        QVERIFY(outcome.finished);
        verifyReportedOnce(outcome, items);

        QCOMPARE(outcome.item(QStringLiteral("vanished.txt"))->_status, SyncFileItem::SoftError);
        QVERIFY(outcome.item(QStringLiteral("vanished.txt"))->_errorString.startsWith(QStringLiteral("File Removed (start upload)")));
        QCOMPARE(outcome.item(QStringLiteral("fresh.txt"))->_status, SyncFileItem::SoftError);
        QCOMPARE(outcome.item(QStringLiteral("fresh.txt"))->_errorString, QStringLiteral("Local file changed during sync."));
        QCOMPARE(outcome.item(QStringLiteral("changed.txt"))->_status, SyncFileItem::SoftError);
        QCOMPARE(outcome.item(QStringLiteral("changed.txt"))->_errorString, QStringLiteral("Local file changed during syncing. It will be resumed."));
        QCOMPARE(outcome.item(QStringLiteral("good.txt"))->_status, SyncFileItem::Success);

        const auto posts = f.server.requests("POST", bulkPattern);
        QCOMPARE(posts.size(), 1);
        QVERIFY(posts.first().body.contains("X-File-Path: /good.txt"));
        for (const char *left : { "vanished", "fresh", "changed" })
            QVERIFY2(!posts.first().body.contains(QByteArray("X-File-Path: /") + left), left);
        QCOMPARE(f.bulkUploadBlackList.size(), 13);
        QVERIFY(outcome.resyncNeeded);
    }

    // The job ends as its files did: one held back for being too young is a
    // soft error, as with a single upload, and one the server refused
    // outweighs it.
    void jobStatus_data()
    {
        QTest::addColumn<bool>("young");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("status");

        QTest::newRow("all sent") << false << false << int(SyncFileItem::NoStatus);
        QTest::newRow("one too young") << true << false << int(SyncFileItem::SoftError);
        QTest::newRow("one too young, one refused") << true << true << int(SyncFileItem::NormalError);
    }
    void jobStatus()
    {
        QFETCH(bool, young);
        QFETCH(bool, refused);
        QFETCH(int, status);
        Fixture f;
        enableBulk(f);
        SyncFileItemVector items { newFile(f, QStringLiteral("good.txt"), "g") };
        if (young) {
            const SyncFileItemPtr fresh = newFile(f, QStringLiteral("fresh.txt"), "f");
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            FileSystem::setModTime(f.localPath(QStringLiteral("fresh.txt")), now);
            fresh->_modtime = now;
            items.append(fresh);
        }
        if (refused) {
            f.server.setBulkOutcome(QStringLiteral("/bad.txt"), { TestServer::BulkOutcome::Kind::Error, QStringLiteral("Quota exceeded") });
            items.append(newFile(f, QStringLiteral("bad.txt"), "b"));
        }
        const Outcome outcome = f.run(items);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.item(QStringLiteral("good.txt"))->_status, SyncFileItem::Success);
        QCOMPARE(outcome.bulkJobStatuses, QVector<SyncFileItem::Status> { SyncFileItem::Status(status) });
    }

    // A run stopped while a request is in flight: that request's answer still
    // settles its files (the server holds them, so does the journal), and the
    // files still queued are reported; none twice, none left out.
    void abortWhileRequestInFlight()
    {
        Fixture f;
        enableBulk(f);
        SyncFileItemVector items;
        for (int i = 0; i < 101; ++i)
            items.append(newFile(f, QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "x"));
        const int gate = f.server.addGate("POST", bulkPattern);
        HookedPropagator propagator(f.account, f.localPath(), QStringLiteral("/"), f.journal.get(), f.bulkUploadBlackList);
        SyncOptions options;
        options._vfs = f.vfs;
        propagator.setSyncOptions(options);
        // The run must end by the answer, however slow the machine, never by the forced stop.
        propagator.setAbortTimeout(std::chrono::minutes(5));
        SyncFileItemVector completed;
        QObject::connect(&propagator, &FarhavenPropagator::itemCompleted, [&](const SyncFileItemPtr &item) { completed.append(item); });
        QObject::connect(&f.server, &TestServer::Server::requestHeld, &propagator, [&] {
            propagator.abort();
            QTimer::singleShot(0, &f.server, [&] { f.server.releaseGate(gate); });
        });
        QSignalSpy finished(&propagator, &FarhavenPropagator::finished);
        SyncFileItemVector copy = items;
        propagator.start(std::move(copy));
        QVERIFY(NetJobTest::waitFor(finished, 60000));
        QCOMPARE(f.server.requests("POST", bulkPattern).size(), 1);

        Outcome outcome;
        outcome.completed = completed;
        verifyReportedOnce(outcome, items);
        for (int i = 0; i < 100; ++i) {
            const QString path = items.at(i)->_file;
            QCOMPARE(outcome.item(path)->_status, SyncFileItem::Success);
            QCOMPARE(f.row(path)._etag, f.serverEtag(path));
        }
        QCOMPARE(outcome.item(QStringLiteral("f100.txt"))->_status, SyncFileItem::SoftError);
        QVERIFY(!f.server.find(user, QStringLiteral("f100.txt")));
    }

    // A file whose upload device cannot be opened fails alone; the batch goes.
    void unopenableFileFailsAlone()
    {
        Fixture f;
        enableBulk(f);
        // A directory where the file was: it passes the checks but cannot be read as a file.
        QVERIFY(QDir().mkpath(f.localPath(QStringLiteral("odd.txt"))));
        FileSystem::setModTime(f.localPath(QStringLiteral("odd.txt")), settledMtime);
        SyncFileItemPtr odd = f.makeItem(QStringLiteral("odd.txt"), TREELAY_INSTRUCTION_NEW, ItemTypeFile);
        odd->_modtime = settledMtime;
        const SyncFileItemVector items { odd, newFile(f, QStringLiteral("good.txt"), "g") };
        const Outcome outcome = f.run(items);
        QVERIFY(outcome.finished);
        verifyReportedOnce(outcome, items);

        QCOMPARE(outcome.item(QStringLiteral("odd.txt"))->_status, SyncFileItem::NormalError);
        QVERIFY(!outcome.item(QStringLiteral("odd.txt"))->_errorString.isEmpty());
        QCOMPARE(outcome.item(QStringLiteral("good.txt"))->_status, SyncFileItem::Success);
        QCOMPARE(f.server.content(user, QStringLiteral("good.txt")), QByteArray("g"));
        QVERIFY(f.bulkUploadBlackList.contains(QStringLiteral("odd.txt")));
    }

    // Files inside a folder the journal marks encrypted, and files whose path
    // could not be a header value, are not held back for a bulk request.
    void notHeldBack()
    {
        Fixture f;
        enableBulk(f);
        f.recordEncryptedFolder(QStringLiteral("secret"), "0123abcd");
        const SyncFileItemVector items { newFile(f, QStringLiteral("secret/inner.txt"), "s"), newFile(f, QStringLiteral("secret/deep/inner.txt"), "s"),
            newFile(f, QStringLiteral("line\nbreak.txt"), "n"), newFile(f, QStringLiteral("plain.txt"), "p") };
        const Outcome outcome = f.run(items);
        QVERIFY(outcome.finished);
        verifyReportedOnce(outcome, items);

        const auto posts = f.server.requests("POST", bulkPattern);
        QCOMPARE(posts.size(), 1);
        QVERIFY(posts.first().body.contains("X-File-Path: /plain.txt"));
        QVERIFY(!posts.first().body.contains("inner.txt"));
        QVERIFY(!posts.first().body.contains("break.txt"));
        QVERIFY(!f.server.find(user, QStringLiteral("secret/inner.txt")));
        QCOMPARE(outcome.item(QStringLiteral("plain.txt"))->_status, SyncFileItem::Success);
    }

    // The time-out grows with the batch: 3 minutes per 10^9 bytes, at most 30, never lower.
    void adjustLastJobTimeout_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("small batch") << qint64(300000) << qint64(50000000) << qint64(300000);
        QTest::newRow("2 GB") << qint64(300000) << qint64(2000000000) << qint64(360000);
        QTest::newRow("capped") << qint64(300000) << qint64(100000000000) << qint64(1800000);
        QTest::newRow("already above the cap") << qint64(2000000) << qint64(100000000000) << qint64(2000000);
    }
    void adjustLastJobTimeout()
    {
        QFETCH(qint64, current);
        QFETCH(qint64, size);
        QFETCH(qint64, expected);
        Fixture f;
        PutMultiFileJob job(f.account, QUrl(), {});
        job.setTimeout(current);
        BulkPropagatorJob::adjustLastJobTimeout(&job, size);
        QCOMPARE(job.timeoutMsec(), expected);
    }
};

QTEST_GUILESS_MAIN(TestBulkPropagatorJob)
#include "testbulkpropagatorjob.moc"
