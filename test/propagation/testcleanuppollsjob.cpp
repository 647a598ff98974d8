// The clean-up of uploads an earlier run left for the server to finish,
// against the loopback server, a real journal and real local files.

#include "common/journal/syncjournaldb.h"
#include "config/filesystem.h"
#include "fixtures/netjobfixture.h"
#include "fixtures/suffixvfs.h"
#include "fixtures/testfiles.h"
#include "propagation/cleanuppollsjob.h"

#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace FHC;
using TestServer::Fault;

namespace {

const QString user = QStringLiteral("alice");
// The local file, its poll record and its upload entry all get this one time, so they agree with
// each other and the file does not look changed since its upload.
constexpr qint64 mtime = 1600000000;

// The status is inserted last, so it replaces a "status" that `more` may already hold.
QJsonObject doc(const QString &status, const QJsonObject &more = QJsonObject())
{
    QJsonObject document = more;
    document.insert(QStringLiteral("status"), status);
    return document;
}

// The ETag goes in exactly as given, quotes included, so a test can check how the clean-up treats
// them.
QJsonObject finishedDoc(const QString &fileId, const QString &etag)
{
    return doc(QStringLiteral("finished"), { { QStringLiteral("fileId"), fileId }, { QStringLiteral("ETag"), etag } });
}

// Escaped and anchored at both ends, so that special characters in a location match literally and
// a location ending in 1 does not also match one ending in 10.
QString exactly(const QString &location)
{
    return QLatin1Char('^') + QRegularExpression::escape(location) + QLatin1Char('$');
}

// What the job signalled during one run. `finished` is a count and `aborted` a list, so a signal
// sent twice, or both kinds in one run, would show.
struct Outcome
{
    int finished = 0;
    QStringList aborted;
    bool deleted = false;
};

// Call pending() once per upload, change `timing` or `vfs` if the test needs it, then call run().
// Members are destroyed in reverse order, so the journal goes before the directory that holds its
// file, and the account before the server.
class Fixture
{
public:
    Fixture()
    {
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        server.addUser(user, QStringLiteral("pw"));
        account = NetJobTest::makeAccount(server, user);
        journal = std::make_unique<SyncJournalDb>(dbDir.filePath(QStringLiteral("journal.db")));
        QVERIFY(journal->open());
        // Short waits, so that an upload which needs several polls does not slow the test down.
        timing.pendingInterval = std::chrono::milliseconds(20);
        timing.retryInterval = std::chrono::milliseconds(20);
    }

    // Without a path this is the sync folder with a trailing slash, which is the form the job is
    // given.
    QString localPath(const QString &path = QString()) const { return local.path() + QLatin1Char('/') + path; }

    /// A file whose upload the server accepted for later, as the upload leaves it:
    /// the local file, its poll record and its resume entry. Returns the job's location.
    QString pending(const QString &path, const QList<QJsonObject> &documents, const QByteArray &content = "pending data")
    {
        // The check macros leave a function with a plain return, which does not compile where a
        // QString is returned, so they stand in a lambda without a result.
        [&] {
            QVERIFY2(writeFile(localPath(path), content), qPrintable(path));
            QVERIFY(FileSystem::setModTime(localPath(path), mtime));
        }();
        const QString location = QString::fromUtf8(server.addPollJob(user, documents));
        // The same record goes into the list handed to the job and into the journal. The list
        // decides what is polled; polled() reads the journal to see what is left.
        records.append({ path, location, mtime, content.size() });
        journal->setPollInfo(records.last());
        SyncJournalDb::UploadInfo upload;
        upload._transferid = 77;
        upload._size = content.size();
        upload._modtime = mtime;
        upload._valid = true;
        journal->setUploadInfo(path, upload);
        journal->commit(QStringLiteral("test"));
        return location;
    }

    /// Runs a clean-up of `records` to its end.
    Outcome run()
    {
        Outcome outcome;
        // The job deletes itself when it is done, and the guarded pointer then turns null. That is
        // how the end is noticed, whether the job finished or aborted.
        QPointer<CleanupPollsJob> job = new CleanupPollsJob(records, account, journal.get(), localPath(), vfs);
        job->setPollTiming(timing);
        QObject::connect(job, &CleanupPollsJob::finished, [&outcome] { ++outcome.finished; });
        QObject::connect(job, &CleanupPollsJob::aborted, [&outcome](const QString &error) { outcome.aborted.append(error); });
        job->start();
        // Runs the event loop until the job is gone, for at most 10 seconds. The lambda is needed
        // here for the same reason as in pending().
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!job, 10000); }();
        outcome.deleted = !job;
        return outcome;
    }

    SyncJournalFileRecord row(const QString &path)
    {
        SyncJournalFileRecord rec;
        journal->getFileRecord(path, &rec);
        return rec;
    }
    bool hasUploadInfo(const QString &path) { return journal->getUploadInfo(path)._valid; }
    // Sorted, so that comparisons do not depend on the order in which the journal returns its
    // records.
    QStringList polled()
    {
        QStringList paths;
        for (const auto &info : journal->getPollInfos())
            paths.append(info._file);
        paths.sort();
        return paths;
    }
    int polls(const QString &location) { return server.requests("GET", exactly(location)).size(); }

    TestServer::Server server;
    AccountPtr account;
    QTemporaryDir local;
    QTemporaryDir dbDir;
    std::unique_ptr<SyncJournalDb> journal;
    QSharedPointer<SuffixVfs> vfs = QSharedPointer<SuffixVfs>::create();
    PollJob::Timing timing;
    QVector<SyncJournalDb::PollInfo> records; // in the order the clean-up takes them
};

} // namespace

// Each upload leaves up to three traces to check: the file's row, its resume entry and its poll
// record. Success writes the row and removes the other two. An upload the server reports as failed
// gets no row and loses its poll record but keeps its resume entry. A busy or unreadable answer
// leaves both entries in place. A locked file gets no row and loses both.
class TestCleanupPollsJob : public QObject
{
    Q_OBJECT

private slots:
    // The job is created by hand because the moment of each signal matters: finished has to come
    // from within start(), while the deletion has to wait for the event loop. wait() only counts a
    // signal sent after it is called.
    void noRecordsFinishesAtOnce()
    {
        Fixture f;
        auto *job = new CleanupPollsJob({}, f.account, f.journal.get(), f.localPath(), f.vfs);
        QSignalSpy finished(job, &CleanupPollsJob::finished);
        QSignalSpy aborted(job, &CleanupPollsJob::aborted);
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        QCOMPARE(finished.count(), 1);
        QVERIFY(destroyed.wait());
        QCOMPARE(aborted.count(), 0);
        QVERIFY(f.server.log().requests().isEmpty());
    }

    void finishedUploadIsRecordedAsFile()
    {
        Fixture f;
        // The first answer says the upload is still being worked on, so a second poll is needed to
        // get the final one; hence the two polls expected below.
        const QString location =
            f.pending(QStringLiteral("done.txt"), { doc(QStringLiteral("started")), finishedDoc(QStringLiteral("00042oc"), QStringLiteral("\"etag-1\"")) });
        const Outcome outcome = f.run();
        QCOMPARE(outcome.finished, 1);
        QVERIFY(outcome.aborted.isEmpty());
        QCOMPARE(f.polls(location), 2);

        const SyncJournalFileRecord rec = f.row(QStringLiteral("done.txt"));
        QVERIFY(rec.isValid());
        QCOMPARE(rec._type, ItemTypeFile);
        QCOMPARE(rec._fileId, QByteArray("00042oc"));
        // The server sent the ETag in quotes; the journal has to hold it without them.
        QCOMPARE(rec._etag, QByteArray("etag-1"));
        // The length of the default content, "pending data".
        QCOMPARE(rec._fileSize, qint64(12));
        QCOMPARE(rec._modtime, mtime);
        // The inode is not part of the server's answer, so the row has to take it from the local
        // file.
        quint64 inode = 0;
        QVERIFY(FileSystem::getInode(f.localPath(QStringLiteral("done.txt")), &inode));
        QCOMPARE(rec._inode, inode);
        QVERIFY(!f.hasUploadInfo(QStringLiteral("done.txt")));
        QVERIFY(f.polled().isEmpty());
        QCOMPARE(f.vfs->converted, QStringList { f.localPath(QStringLiteral("done.txt")) });
    }

    // A failed upload is only logged; the records before and after it are written.
    void failedUploadBetweenTwoFinishedOnes()
    {
        Fixture f;
        const QString first = f.pending(QStringLiteral("a.txt"), { finishedDoc(QStringLiteral("1oc"), QStringLiteral("ea")) });
        const QString second = f.pending(QStringLiteral("b.txt"),
            { doc(QStringLiteral("error"), { { QStringLiteral("errorCode"), 500 }, { QStringLiteral("errorMessage"), QStringLiteral("disk gone") } }) });
        const QString third = f.pending(QStringLiteral("c.txt"), { finishedDoc(QStringLiteral("3oc"), QStringLiteral("ec")) });
        // Has to be announced before the run. The test also fails if the warning never comes, so
        // this checks that the log names both the file and the server's message.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("There was an error with file .*b\\.txt.*disk gone")));

        const Outcome outcome = f.run();
        QCOMPARE(outcome.finished, 1);
        QVERIFY(outcome.aborted.isEmpty());
        QCOMPARE(f.row(QStringLiteral("a.txt"))._etag, QByteArray("ea"));
        QVERIFY(!f.row(QStringLiteral("b.txt")).isValid());
        QCOMPARE(f.row(QStringLiteral("c.txt"))._etag, QByteArray("ec"));
        QVERIFY(!f.hasUploadInfo(QStringLiteral("a.txt")));
        QVERIFY(f.hasUploadInfo(QStringLiteral("b.txt")));
        QVERIFY(!f.hasUploadInfo(QStringLiteral("c.txt")));
        QVERIFY(f.polled().isEmpty()); // the server's answer on b.txt was final
        // Every answer here is final, so one poll for each of the three files is enough.
        QCOMPARE(f.polls(first) + f.polls(second) + f.polls(third), 3);
    }

    // A poll that cannot reach the server stops the clean-up; what is left waits for the next attempt.
    void timeOutAbortsAndKeepsTheRest()
    {
        Fixture f;
        // Set before run(), which hands the timing to the job. It keeps the wait for the held
        // request short.
        f.timing.requestTimeout = std::chrono::milliseconds(300);
        f.pending(QStringLiteral("a.txt"), { finishedDoc(QStringLiteral("1oc"), QStringLiteral("ea")) });
        const QString stuck = f.pending(QStringLiteral("b.txt"), { finishedDoc(QStringLiteral("2oc"), QStringLiteral("eb")) });
        const QString later = f.pending(QStringLiteral("c.txt"), { finishedDoc(QStringLiteral("3oc"), QStringLiteral("ec")) });
        const int gate = f.server.addGate("GET", exactly(stuck));

        const Outcome outcome = f.run();
        // An aborted run must not report that it finished as well.
        QCOMPARE(outcome.finished, 0);
        QCOMPARE(outcome.aborted, QStringList { QStringLiteral("Connection timed out") });
        QVERIFY(f.row(QStringLiteral("a.txt")).isValid());
        QVERIFY(!f.row(QStringLiteral("b.txt")).isValid());
        QVERIFY(!f.row(QStringLiteral("c.txt")).isValid());
        QCOMPARE(f.polled(), (QStringList { QStringLiteral("b.txt"), QStringLiteral("c.txt") }));
        QVERIFY(f.hasUploadInfo(QStringLiteral("b.txt")));
        QVERIFY(f.hasUploadInfo(QStringLiteral("c.txt")));
        // Records are taken one at a time and in order, so the abort at b.txt comes before c.txt
        // is ever asked for.
        QCOMPARE(f.polls(later), 0);
        // Opened only after the checks: an earlier release could let b.txt be answered and finish.
        f.server.releaseGate(gate);
    }

    // A busy server or an unreadable answer keeps the record for the next
    // sync attempt: it is polled once, and the clean-up ends.
    void recordKeptForTheNextAttempt_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("503") << 503 << QByteArray();
        QTest::newRow("not JSON") << 200 << QByteArray("<html>busy</html>");
        QTest::newRow("empty body") << 200 << QByteArray();
    }
    void recordKeptForTheNextAttempt()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        Fixture f;
        const QString busy = f.pending(QStringLiteral("a.txt"), { finishedDoc(QStringLiteral("1oc"), QStringLiteral("ea")) });
        const QString next = f.pending(QStringLiteral("b.txt"), { finishedDoc(QStringLiteral("2oc"), QStringLiteral("eb")) });
        f.server.addFault(NetJobTest::always(Fault::respond("GET", exactly(busy), status, body)));

        const Outcome outcome = f.run();
        // Unlike a time-out, an answer that is of no use does not stop the run: b.txt is still
        // polled and recorded, and the job finishes normally.
        QCOMPARE(outcome.finished, 1);
        QVERIFY(outcome.aborted.isEmpty());
        QCOMPARE(f.polls(busy), 1);
        QCOMPARE(f.polls(next), 1);
        QCOMPARE(f.polled(), QStringList { QStringLiteral("a.txt") });
        QVERIFY(!f.row(QStringLiteral("a.txt")).isValid());
        QVERIFY(f.hasUploadInfo(QStringLiteral("a.txt")));
        QVERIFY(f.row(QStringLiteral("b.txt")).isValid());
    }

    // The file is in use: no record is written, the upload's resume entry goes, the next record follows.
    void lockedFileGetsNoRecord()
    {
        Fixture f;
        // The upload itself succeeded on the server; it is the local conversion that finds the
        // file in use.
        f.vfs->convertAnswer = Vfs::ConvertToPlaceholderResult::Locked;
        f.pending(QStringLiteral("a.txt"), { finishedDoc(QStringLiteral("1oc"), QStringLiteral("ea")) });
        f.pending(QStringLiteral("b.txt"), { finishedDoc(QStringLiteral("2oc"), QStringLiteral("eb")) });

        const Outcome outcome = f.run();
        QCOMPARE(outcome.finished, 1);
        QVERIFY(outcome.aborted.isEmpty());
        // Both conversions were tried, so the first locked file did not end the run.
        QCOMPARE(f.vfs->converted, (QStringList { f.localPath(QStringLiteral("a.txt")), f.localPath(QStringLiteral("b.txt")) }));
        QVERIFY(!f.row(QStringLiteral("a.txt")).isValid());
        QVERIFY(!f.row(QStringLiteral("b.txt")).isValid());
        QVERIFY(!f.hasUploadInfo(QStringLiteral("a.txt")));
        QVERIFY(!f.hasUploadInfo(QStringLiteral("b.txt")));
        QVERIFY(f.polled().isEmpty());
    }

    // An error from the conversion, in contrast to a locked file, ends the whole run. The detail
    // "cannot convert" goes to the log, while the signal carries only the general text.
    void metadataThatCannotBeWrittenAborts()
    {
        Fixture f;
        f.vfs->convertError = QStringLiteral("cannot convert");
        f.pending(QStringLiteral("a.txt"), { finishedDoc(QStringLiteral("1oc"), QStringLiteral("ea")) });
        const QString later = f.pending(QStringLiteral("b.txt"), { finishedDoc(QStringLiteral("2oc"), QStringLiteral("eb")) });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("database error.*cannot convert")));

        const Outcome outcome = f.run();
        QCOMPARE(outcome.finished, 0);
        QCOMPARE(outcome.aborted, QStringList { QStringLiteral("Error writing metadata to the database") });
        QVERIFY(!f.row(QStringLiteral("a.txt")).isValid());
        // The poll record of a.txt is already gone although its row could not be written; b.txt
        // was never reached and keeps its own.
        QCOMPARE(f.polled(), QStringList { QStringLiteral("b.txt") });
        QCOMPARE(f.polls(later), 0);
    }
};

QTEST_GUILESS_MAIN(TestCleanupPollsJob)
#include "testcleanuppollsjob.moc"
