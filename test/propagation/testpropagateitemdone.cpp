// PropagateItemJob::done: the one place an item's outcome is settled, and
// what it does to the item, the blacklist and the run.

#include "fixtures/blacklistrows.h"
#include "fixtures/propagationfixture.h"

#include <QtTest>

using namespace FHC;
using namespace PropagationTest;

// Feeds a status, an HTTP code and item flags into a propagation job and checks the settled
// status, error text, blacklist row and signals. The table-driven test calls done() on a job
// directly, without starting a run, and sets the propagator's abort flag beforehand where a row
// needs it. A started run with held jobs covers what that cannot show: the order of item report,
// job end and abort. The remaining tests cover moved items, the slot that ends a restore, and how
// an encrypted ancestor limits parallelism. Item and job share one object through a pointer, so
// the tests read results from the item they built.
class TestPropagateItemDone : public QObject
{
    Q_OBJECT

private slots:
    void done_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("passedError");
        QTest::addColumn<QString>("presetError");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<bool>("mayBeBlacklisted");
        QTest::addColumn<bool>("hasEntry");
        QTest::addColumn<bool>("restoration");
        QTest::addColumn<bool>("aborting");
        QTest::addColumn<QString>("oldRow"); // "retry/duration" of the item's path, empty for none
        QTest::addColumn<int>("expectedStatus");
        QTest::addColumn<QString>("expectedError");
        // Written as three numbers, or "none" when no row may exist. The first two are retry count
        // and duration, as in oldRow; the third is 1 only in the insufficient storage row.
        QTest::addColumn<QString>("expectedRow");

        // The statuses are held as int because the columns are declared as int, and QtTest
        // requires the streamed type to match the column's type.
        const int success = SyncFileItem::Success, normal = SyncFileItem::NormalError, soft = SyncFileItem::SoftError,
                  fatal = SyncFileItem::FatalError, detail = SyncFileItem::DetailError, blacklisted = SyncFileItem::BlacklistedError;
        const QString none = QStringLiteral("none");
        // clang-format off
        QTest::newRow("success") << success << "" << "" << 0 << false << false << false << false << "" << success << "" << none;
        QTest::newRow("passed text fills an empty item text") << normal << "late" << "" << 0 << false << false << false << false << "" << normal << "late" << none;
        QTest::newRow("first error text wins") << normal << "late" << "early" << 0 << false << false << false << false << "" << normal << "early" << none;
        QTest::newRow("abort softens a normal error") << normal << "x" << "" << 0 << false << false << false << true << "" << soft << "x" << none;
        QTest::newRow("abort softens a fatal error") << fatal << "x" << "" << 0 << false << false << false << true << "" << soft << "x" << none;
        QTest::newRow("abort leaves a detail error") << detail << "x" << "" << 0 << false << false << false << true << "" << detail << "x" << none;
        // Softening comes before the row is written. The same 500 without an abort gives 1/25/0
        // further down; here the item is already a soft error, and those are stored with duration
        // 0.
        QTest::newRow("abort softens a server error to a zero-duration row") << normal << "x" << "" << 500 << false << false << false << true << "" << soft << "x" << "1/0/0";
        // A restoration that works reports its own status and drops the passed text: "x" goes in
        // and the item's error stays empty.
        QTest::newRow("restoration that succeeds") << success << "x" << "" << 0 << false << false << true << false << "" << int(SyncFileItem::Restoration) << "" << none;
        QTest::newRow("restoration after a conflict") << int(SyncFileItem::Conflict) << "x" << "" << 0 << false << false << true << false << "" << int(SyncFileItem::Restoration) << "" << none;
        // The usual rule that the first text wins does not hold here. The preset "old" is kept and
        // the new text appended, giving "old; Restoration Failed: boom".
        QTest::newRow("restoration that fails") << normal << "boom" << "old" << 0 << false << false << true << false << "" << normal << "old; Restoration Failed: boom" << none;
        QTest::newRow("server error: first row") << normal << "x" << "" << 500 << false << false << false << false << "" << normal << "x" << "1/25/0";
        // This row and the next differ only in the entry flag. Both raise 1/25 to 2/125, but only
        // the flagged item, which was already known to be blacklisted, is reported as
        // BlacklistedError.
        QTest::newRow("server error again after being let through") << normal << "x" << "" << 500 << false << true << false << false << "1/25" << blacklisted << "x" << "2/125/0";
        QTest::newRow("server error again without the entry flag") << normal << "x" << "" << 500 << false << false << false << false << "1/25" << normal << "x" << "2/125/0";
        QTest::newRow("detail error from the server") << detail << "x" << "" << 500 << false << false << false << false << "" << detail << "x" << "1/25/0";
        QTest::newRow("soft error: recorded, never skipped") << soft << "x" << "" << 412 << false << false << false << false << "" << soft << "x" << "1/0/0";
        // The old row already counts one try, so the second soft error becomes a normal error the
        // user gets to see. The duration stays 0, so the item is still not held back.
        QTest::newRow("soft error twice escalates") << soft << "x" << "" << 412 << false << false << false << false << "1/0" << normal << "x" << "2/0/0";
        QTest::newRow("soft error twice with entry flag escalates") << soft << "x" << "" << 412 << false << true << false << false << "1/0" << normal << "x" << "2/0/0";
        QTest::newRow("insufficient storage") << normal << "x" << "" << 507 << false << false << false << false << "" << normal << "x" << "1/25/1";
        // Codes 413 and 415 start at 86400 seconds, a full day, on the first failure instead of
        // the 25 used for a 500.
        QTest::newRow("too large") << normal << "x" << "" << 413 << false << false << false << false << "" << normal << "x" << "1/86400/0";
        QTest::newRow("unsupported media type") << normal << "x" << "" << 415 << false << false << false << false << "" << normal << "x" << "1/86400/0";
        // Durations grow fivefold per retry: 25, 125, 625, 3125. The fifth would be 15625, and for
        // a 403 it is cut to 3600.
        QTest::newRow("firewall caps at an hour") << normal << "x" << "" << 403 << false << false << false << false << "4/3125" << normal << "x" << "5/3600/0";
        // With no HTTP code a local error normally leaves no row; the item's flag alone is enough
        // to get one.
        QTest::newRow("flagged local error") << normal << "x" << "" << 0 << true << false << false << false << "" << normal << "x" << "1/25/0";
        QTest::newRow("flagged fatal error") << fatal << "x" << "" << 0 << true << false << false << false << "" << fatal << "x" << "1/25/0";
        // A normal error with code 500 would raise the old row to 3, but a fatal one without the
        // flag is not counted and the old row is removed as well.
        QTest::newRow("fatal error counts only through the flag") << fatal << "x" << "" << 500 << false << false << false << false << "2/125" << fatal << "x" << none;
        QTest::newRow("local error wipes the old row") << normal << "x" << "" << 0 << false << false << false << false << "2/125" << normal << "x" << none;
        // The old row survives here but not in the row above: an ignored item says nothing about
        // whether the earlier problem is gone.
        QTest::newRow("ignored item leaves the row") << int(SyncFileItem::FileIgnored) << "" << "" << 0 << false << false << false << false << "2/125" << int(SyncFileItem::FileIgnored) << "" << "2/125/0";
        QTest::newRow("success with entry flag wipes the row") << success << "" << "" << 0 << false << true << false << false << "2/125" << success << "" << none;
        // Cleaning up on success depends on the item's flag, not on what the journal holds. An
        // item that lacks the flag leaves a stale row behind.
        QTest::newRow("success without entry flag keeps the row") << success << "" << "" << 0 << false << false << false << false << "2/125" << success << "" << "2/125/0";
        // clang-format on
    }

    void done()
    {
        QFETCH(int, status);
        QFETCH(QString, passedError);
        QFETCH(QString, presetError);
        QFETCH(int, httpCode);
        QFETCH(bool, mayBeBlacklisted);
        QFETCH(bool, hasEntry);
        QFETCH(bool, restoration);
        QFETCH(bool, aborting);
        QFETCH(QString, oldRow);
        QFETCH(int, expectedStatus);
        QFETCH(QString, expectedError);
        QFETCH(QString, expectedRow);

        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        // The helper takes the path and the instruction in one string; only the path part ends up
        // in _file, which is the key for the blacklist rows below.
        const auto item = makeItem(QStringLiteral("dir/file NEW"));
        item->_errorString = presetError;
        item->_httpErrorCode = quint16(httpCode);
        item->_errorMayBeBlacklisted = mayBeBlacklisted;
        item->_hasBlacklistEntry = hasEntry;
        item->_isRestoration = restoration;
        // The row has to exist before done() runs, because the new retry count and duration build
        // on it.
        writeBlacklistRow(fixture.journal.get(), item->_file, oldRow);
        // The flag is set directly rather than by aborting, so no abort signals mix with those
        // counted below.
        propagator->_abortStarted = aborting;

        PropagateItemJob *job = propagator->createJob(item);
        QVERIFY(job);
        // The spy must be attached before done(), which emits during the call; nothing here runs
        // the event loop before the count is checked.
        QSignalSpy jobFinished(job, &PropagatorJob::finished);
        job->done(SyncFileItem::Status(status), passedError);

        QCOMPARE(int(item->_status), expectedStatus);
        QCOMPARE(item->_errorString, expectedError);
        QCOMPARE(describeBlacklistRow(fixture.journal.get(), item->_file), expectedRow);
        QCOMPARE(job->_state, PropagatorJob::Finished);
        QCOMPARE(jobFinished.count(), 1);
        // The signal has to carry the settled status, not the one passed in. A normal error during
        // an abort, for example, must arrive as SoftError.
        QCOMPARE(int(jobFinished.first().first().value<SyncFileItem::Status>()), expectedStatus);
        QCOMPARE(fixture.completed->count(), 1);
        // Only a fatal error that stays fatal aborts the run (here: at once, there is no tree).
        QCOMPARE(fixture.finished->count(), expectedStatus == SyncFileItem::FatalError ? 1 : 0);
    }

    // A row may be stored under the old or the new name, so a success has to clear both. The
    // unrelated row guards against a deletion that reaches too far.
    void successOfAMovedItemWipesBothRows()
    {
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        const auto item = makeItem(QStringLiteral("new/place RENAME"));
        item->_originalFile = QStringLiteral("old/place");
        // Without this flag the success would leave both rows alone, as the table's last row
        // shows.
        item->_hasBlacklistEntry = true;
        writeBlacklistRow(fixture.journal.get(), item->_file, QStringLiteral("1/25"));
        writeBlacklistRow(fixture.journal.get(), item->_originalFile, QStringLiteral("1/25"));
        writeBlacklistRow(fixture.journal.get(), QStringLiteral("unrelated"), QStringLiteral("1/25"));
        propagator->createJob(item)->done(SyncFileItem::Success);
        QCOMPARE(describeBlacklistRow(fixture.journal.get(), QStringLiteral("new/place")), QStringLiteral("none"));
        QCOMPARE(describeBlacklistRow(fixture.journal.get(), QStringLiteral("old/place")), QStringLiteral("none"));
        QCOMPARE(describeBlacklistRow(fixture.journal.get(), QStringLiteral("unrelated")), QStringLiteral("1/25/0"));
    }

    // The item is reported and the job finished before the run is aborted.
    void fatalErrorAbortsTheRunAfterReporting()
    {
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        // The test never releases b, so a short timeout keeps the wait for the aborted run brief.
        propagator->setAbortTimeout(std::chrono::milliseconds(20));
        FakeItemJob::Behaviour fatal;
        fatal.status = SyncFileItem::FatalError;
        fatal.error = QStringLiteral("connection lost");
        // Holding a back until release() guarantees that b is already in flight when the fatal
        // error arrives; otherwise there might be nothing to abort.
        fatal.hold = true;
        FakeItemJob::Behaviour held;
        held.hold = true;
        held.network = true;
        propagator->behaviours.insert(QStringLiteral("a"), fatal);
        // Only a has a behaviour of its own, so b falls back to this default and stays held as a
        // network job.
        propagator->defaultBehaviour = held;

        QStringList events;
        // Each event stores the abort flag as it is at the moment of the signal, printed as 0 or
        // 1. Reading it after the run would show 1 and prove nothing about the order.
        connect(propagator, &FarhavenPropagator::itemCompleted, this, [&](const SyncFileItemPtr &item) {
            events.append(QStringLiteral("completed %1 abort=%2").arg(item->_file).arg(propagator->_abortStarted));
        });
        connect(propagator, &FarhavenPropagator::finished, this, [&](bool success) { events.append(QStringLiteral("finished %1").arg(success)); });

        propagator->start(makeItems({ "a NEW", "b NEW" }));
        QTRY_COMPARE(propagator->recorder.held.size(), 2);
        FakeItemJob *first = propagator->recorder.held.first();
        connect(first, &PropagatorJob::finished, this, [&] { events.append(QStringLiteral("job finished abort=%1").arg(propagator->_abortStarted)); });
        first->release();
        // No event loop runs between release() and this check, so the abort must have begun within
        // the call itself; only the end of the run may come later.
        QVERIFY(propagator->_abortStarted);
        QTRY_COMPARE(fixture.finished->count(), 1);
        // Comparing the whole list fixes the order and also rules out extra events, such as a
        // second finish or a completion reported for b.
        QCOMPARE(events, (QStringList { "completed a abort=0", "job finished abort=0", "finished 0" }));
        QCOMPARE(propagator->recorder.asynchronousAborts, 1); // b, still in flight
    }

    // Once an abort is under way, a fatal error is softened before it could trigger another one,
    // so no finish may be signalled from here.
    void itemFinishingWhileAbortingDoesNotAbortAgain()
    {
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        propagator->_abortStarted = true;
        const auto item = makeItem(QStringLiteral("a NEW"));
        propagator->createJob(item)->done(SyncFileItem::FatalError, QStringLiteral("x"));
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(fixture.finished->count(), 0);
    }

    // No job here creates a restore job; the slot still settles the item by the restore's outcome.
    void restoreJobFinished_data()
    {
        QTest::addColumn<int>("restoreStatus");
        QTest::addColumn<int>("expectedStatus");
        QTest::addColumn<QString>("expectedError");
        // The text ends in a colon and a space because no restore job is there to supply the
        // reason that would follow.
        const QString failed = QStringLiteral("A file or folder was removed from a read only share, but restoring failed: ");
        // Even a restore that works leaves the item at SoftError: the file is back, but the
        // removal the item stood for was not carried out.
        QTest::newRow("restored") << int(SyncFileItem::Success) << int(SyncFileItem::SoftError) << "";
        QTest::newRow("restored after a conflict") << int(SyncFileItem::Conflict) << int(SyncFileItem::SoftError) << "";
        QTest::newRow("restored as a restoration") << int(SyncFileItem::Restoration) << int(SyncFileItem::SoftError) << "";
        QTest::newRow("restore failed") << int(SyncFileItem::NormalError) << int(SyncFileItem::NormalError) << failed;
    }

    void restoreJobFinished()
    {
        QFETCH(int, restoreStatus);
        QFETCH(int, expectedStatus);
        QFETCH(QString, expectedError);
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        const auto item = makeItem(QStringLiteral("a NEW"));
        PropagateItemJob *job = propagator->createJob(item);
        // The slot is called by name, so a wrong name or argument type shows up only at run time,
        // as a false result that QVERIFY catches. The call is direct within one thread, so the
        // item is settled by the next line.
        QVERIFY(QMetaObject::invokeMethod(job, "slotRestoreJobFinished", Q_ARG(FHC::SyncFileItem::Status, SyncFileItem::Status(restoreStatus))));
        QCOMPARE(int(item->_status), expectedStatus);
        QCOMPARE(item->_errorString, expectedError);
        QCOMPARE(job->_state, PropagatorJob::Finished);
    }

    void encryptedAncestor_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        QTest::newRow("top level") << "file" << false;
        // A directory is not its own ancestor, so the encrypted directory itself must count as
        // outside.
        QTest::newRow("encrypted directory itself") << "enc" << false;
        QTest::newRow("child of the encrypted directory") << "enc/file" << true;
        // Only enc has a journal record; the directories between it and the file have none. The
        // search must therefore still find enc when levels in between are unknown.
        QTest::newRow("deep below it") << "enc/sub/deeper/file" << true;
        QTest::newRow("plain directory") << "plain/file" << false;
        // The name shares its first letters with enc, so a comparison by plain prefix without the
        // slash would wrongly report true.
        QTest::newRow("name that only starts alike") << "encx/file" << false;
    }

    void encryptedAncestor()
    {
        QFETCH(QString, path);
        QFETCH(bool, expected);
        PropagationFixture fixture;
        // The account has to announce end-to-end encryption, and does so before the propagator and
        // job are created.
        fixture.account->setCapabilities({ { QStringLiteral("end-to-end-encryption"),
            QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("api-version"), QStringLiteral("1.1") } } } });
        for (const auto &directory : { QStringLiteral("enc"), QStringLiteral("plain"), QStringLiteral("encx") }) {
            SyncJournalFileRecord record;
            record._path = directory.toUtf8();
            record._type = ItemTypeDirectory;
            record._modtime = 1600000000;
            record._etag = "e";
            record._fileId = "1";
            // The three records differ only in path and in this flag, so a true answer can come
            // only from enc being marked as encrypted.
            record._isE2eEncrypted = directory == QLatin1String("enc");
            QVERIFY(fixture.journal->setFileRecord(record));
        }
        auto *propagator = fixture.makePropagator();
        PropagateItemJob *job = propagator->createJob(makeItem(path + QStringLiteral(" NEW")));
        QCOMPARE(job->hasEncryptedAncestor(), expected);
        // The scheduling follows directly from the ancestor: a job below an encrypted directory
        // must finish before the next one starts, while others may run side by side.
        QCOMPARE(job->parallelism(), expected ? PropagatorJob::WaitForFinished : PropagatorJob::FullParallelism);
    }
};

QTEST_GUILESS_MAIN(TestPropagateItemDone)
#include "testpropagateitemdone.moc"
