// Directories in the job tree: their own job first, then their children,
// their record last; the root's deferred deletions after the main tree.

#include "fixtures/propagationfixture.h"
#include "propagation/propagatorcompositejob.h"

#include <QtTest>

using namespace FHC;
using namespace PropagationTest;

namespace {

// A failed lookup and a record that isn't valid both count as "no record", so a false answer here
// does not tell a missing entry from a journal read that went wrong.
bool hasRecord(SyncJournalDb *journal, const QString &path)
{
    SyncJournalFileRecord record;
    return journal->getFileRecord(path, &record) && record.isValid();
}

// Sets only the status and the error text. `hold` stays at its default, so a test that needs the
// failing job to wait must set it on the returned value, even when the propagator's default
// behaviour already holds.
FakeItemJob::Behaviour failing(SyncFileItem::Status status = SyncFileItem::NormalError)
{
    FakeItemJob::Behaviour behaviour;
    behaviour.status = status;
    behaviour.error = QStringLiteral("failed");
    return behaviour;
}

} // namespace

namespace {

// Records the warnings logged while it lives; other messages go on to the test's handler.
class WarningRecorder
{
public:
    // `s_current` is set before the handler is installed, because `handle` dereferences it without
    // a check and may be called as soon as the installation takes effect.
    WarningRecorder()
    {
        s_current = this;
        _previous = qInstallMessageHandler(&WarningRecorder::handle);
    }
    // Undoes the constructor in reverse: the earlier handler goes back in first, and only then is
    // the pointer that `handle` relies on cleared.
    ~WarningRecorder()
    {
        qInstallMessageHandler(_previous);
        s_current = nullptr;
    }
    // Returns the whole text of each warning that contains `text`, matched as a case-sensitive
    // substring. Comparing the result with a one-element list therefore checks both the wording
    // and that the warning came just once.
    QStringList matching(const QString &text) const { return _warnings.filter(text); }

private:
    // Qt takes a plain function pointer as message handler, so this has to be static and finds its
    // object through `s_current`. Warnings are stored and not forwarded, so they do not show up in
    // the test output.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg)
            s_current->_warnings.append(message);
        else
            s_current->_previous(type, context, message);
    }
    // Holds a single instance, so only one recorder may live at a time: a second one would
    // redirect the first one's warnings to itself and set the pointer to null when it ends.
    static inline WarningRecorder *s_current = nullptr;
    QtMessageHandler _previous = nullptr;
    QStringList _warnings;
};

} // namespace

// Each test builds its own `PropagationFixture`, so no journal, recorder or behaviour carries over
// from one row or test to the next. Tests describe items as short strings for `makeItems`, script
// the outcome of item jobs through `behaviours`, then compare what `recorder` saw with the journal
// and the `finished` signal.
class TestPropagateDirectory : public QObject
{
    Q_OBJECT

private slots:
    void compositeResult_data()
    {
        QTest::addColumn<QList<int>>("childStatuses");
        QTest::addColumn<int>("expected");
        // Statuses travel through the data table as plain ints, to match the `QList<int>` and
        // `int` columns; the test casts them back.
        const int success = SyncFileItem::Success, soft = SyncFileItem::SoftError, normal = SyncFileItem::NormalError;
        QTest::newRow("nothing to do") << QList<int> {} << success;
        QTest::newRow("all succeed") << QList<int> { success, success } << success;
        // The success after the two errors must not clear them: soft, normal, success gives
        // normal. The next row swaps the errors, which rules out a rule based on severity.
        QTest::newRow("the last error wins") << QList<int> { soft, normal, success } << normal;
        QTest::newRow("the last error wins, other order") << QList<int> { normal, soft } << soft;
        QTest::newRow("blacklisted is an error") << QList<int> { int(SyncFileItem::BlacklistedError) } << int(SyncFileItem::BlacklistedError);
        QTest::newRow("detail error") << QList<int> { int(SyncFileItem::DetailError), success } << int(SyncFileItem::DetailError);
        // None of these five statuses counts as an error, so the composite reports plain success
        // and not the last child's status.
        QTest::newRow("no error among the others")
            << QList<int> { int(SyncFileItem::Conflict), int(SyncFileItem::FileIgnored), int(SyncFileItem::Restoration), int(SyncFileItem::FileLocked),
                   int(SyncFileItem::FileNameInvalid) }
            << success;
    }

    // Drives a composite by hand, without starting the propagator, so the test itself decides when
    // each child is scheduled.
    void compositeResult()
    {
        QFETCH(QList<int>, childStatuses);
        QFETCH(int, expected);
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        PropagatorCompositeJob composite(propagator);
        for (int i = 0; i < childStatuses.size(); ++i) {
            // The index becomes the path, so status number i belongs to item "f" plus i. With
            // soft, normal, success, f0 is soft and added as a job, f1 is normal and added as a
            // task, and f2 succeeds as a job.
            const QString path = QStringLiteral("f%1").arg(i);
            FakeItemJob::Behaviour behaviour;
            behaviour.status = SyncFileItem::Status(childStatuses[i]);
            propagator->behaviours.insert(path, behaviour);
            // Half as jobs, half as tasks: both kinds run in order.
            if (i % 2)
                composite.appendTask(makeItem(path + QStringLiteral(" NEW")));
            else
                composite.appendJob(propagator->createJob(makeItem(path + QStringLiteral(" NEW"))));
        }
        QSignalSpy finished(&composite, &PropagatorJob::finished);
        int started = 0;
        // Each true answer means one more child was started. The loop ends at the first false, so
        // the count must equal the number of children: none skipped, none started twice.
        while (composite.scheduleSelfOrChild())
            ++started;
        QCOMPARE(started, childStatuses.size());
        if (childStatuses.isEmpty()) {
            // Never finished from inside its own walk: the finish is posted, however often.
            QVERIFY(!composite.scheduleSelfOrChild());
            QCOMPARE(finished.count(), 0);
        }
        // Waits in the event loop, since the finish may arrive later than the last scheduling
        // call.
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(int(finished.first().first().value<SyncFileItem::Status>()), expected);
        // Gives a second posted finish the chance to arrive before the count is checked again.
        // This matters most for the empty row, where the composite was asked for work twice before
        // any event was processed.
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 1);
        QVERIFY(!composite.scheduleSelfOrChild());
    }

    // The composite is never scheduled, so its one task is still waiting. A synchronous abort then
    // emits nothing, while an asynchronous one must answer with `abortFinished` even though no
    // child is running to wait for.
    void compositeAbortWithoutRunningChildren()
    {
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        PropagatorCompositeJob composite(propagator);
        composite.appendTask(makeItem(QStringLiteral("f NEW")));
        QSignalSpy aborted(&composite, &PropagatorJob::abortFinished);
        composite.abort(PropagatorJob::Synchronous);
        QCOMPARE(aborted.count(), 0);
        composite.abort(PropagatorJob::Asynchronous);
        // Checked without going through the event loop, so the signal has to be emitted inside the
        // `abort` call itself.
        QCOMPARE(aborted.count(), 1);
        QCOMPARE(aborted.first().first().value<SyncFileItem::Status>(), SyncFileItem::NormalError);
        QVERIFY(propagator->recorder.started.isEmpty()); // jobs not yet started are left alone
    }

    // An empty `failingChild` means that no child fails. The grandchild row shows that a failure
    // travels up through d/s and also keeps d from getting its record.
    void directoryRecordAfterChildren_data()
    {
        QTest::addColumn<QString>("failingChild");
        QTest::addColumn<bool>("expectRecord");
        QTest::newRow("all children succeed") << QString() << true;
        QTest::newRow("one child fails") << QStringLiteral("d/b") << false;
        QTest::newRow("a grandchild fails") << QStringLiteral("d/s/x") << false;
    }

    void directoryRecordAfterChildren()
    {
        QFETCH(QString, failingChild);
        QFETCH(bool, expectRecord);
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        propagator->defaultBehaviour.hold = true;
        if (!failingChild.isEmpty()) {
            auto behaviour = failing();
            // The behaviour inserted for a path replaces the default one as a whole, so the hold
            // must be repeated here or the failing child would not wait with the others.
            behaviour.hold = true;
            propagator->behaviours.insert(failingChild, behaviour);
        }
        // The directory's own job must not be held like the rest: its children start only after
        // it, so `held` would never reach three.
        propagator->behaviours.insert(QStringLiteral("d"), FakeItemJob::Behaviour());
        propagator->start(makeItems({ "d/ NEW up", "d/a NEW up", "d/b NEW up", "d/s/ UPDATE_METADATA", "d/s/x NEW up" }));

        // No record while any child is still running.
        QTRY_COMPARE(propagator->recorder.held.size(), 3);
        // Checks before each release, so the last check is made with a single job still
        // outstanding. The loop ends because a released job leaves `held`.
        while (!propagator->recorder.held.isEmpty()) {
            QVERIFY(!hasRecord(fixture.journal.get(), QStringLiteral("d")));
            propagator->recorder.held.first()->release();
        }
        QTRY_COMPARE(fixture.finished->count(), 1);
        QCOMPARE(fixture.finished->first().first().toBool(), expectRecord);
        QCOMPARE(hasRecord(fixture.journal.get(), QStringLiteral("d")), expectRecord);
        // A directory's record depends only on what lies below it. When d/b fails, d goes without
        // a record but d/s still gets one; when d/s/x fails, both go without.
        QCOMPARE(hasRecord(fixture.journal.get(), QStringLiteral("d/s")), failingChild != QLatin1String("d/s/x"));
    }

    void ownJobOutcome_data()
    {
        QTest::addColumn<int>("ownStatus");
        QTest::addColumn<QStringList>("expectedStarts");
        QTest::addColumn<bool>("expectedSuccess");
        // A composite starts its created jobs (subdirectories) before it turns its files into jobs.
        QTest::newRow("success") << int(SyncFileItem::Success) << QStringList { "d", "d/s", "d/s/x", "d/a", "e" } << true;
        // A conflict on the directory itself is not a failure: the children start in the same
        // order as after a success, and the run succeeds.
        QTest::newRow("conflict: children still run") << int(SyncFileItem::Conflict) << QStringList { "d", "d/s", "d/s/x", "d/a", "e" } << true;
        // Only the subtree of d is skipped. Its sibling e still starts, so the failure of one
        // directory does not stop the main tree.
        QTest::newRow("normal error: children never start") << int(SyncFileItem::NormalError) << QStringList { "d", "e" } << false;
        QTest::newRow("soft error: children never start") << int(SyncFileItem::SoftError) << QStringList { "d", "e" } << false;
    }

    void ownJobOutcome()
    {
        QFETCH(int, ownStatus);
        QFETCH(QStringList, expectedStarts);
        QFETCH(bool, expectedSuccess);
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        // The helper serves the success and conflict rows too. Those carry the error text "failed"
        // as well, yet the run succeeds, because the status decides and not the text.
        propagator->behaviours.insert(QStringLiteral("d"), failing(SyncFileItem::Status(ownStatus)));
        QCOMPARE(fixture.run(makeItems({ "d/ NEW", "d/a NEW", "d/s/ NEW", "d/s/x NEW", "e/ NEW" })), expectedSuccess);
        // Compares the complete list, so it checks the order of the starts and also that no
        // skipped child appears.
        QCOMPARE(propagator->recorder.started, expectedStarts);
        QCOMPARE(fixture.finished->count(), 1);
    }

    // A deferred deletion waits for failures inside what it deletes, or of a
    // move out of it; any other failure of the main tree lets it run, and the
    // run still fails. Items named in `failingPaths` fail with `status`; ignored
    // and erroneous ones are reported with it, as discovery hands them over.
    void deletionWaitsOnlyForFailuresConcerningIt_data()
    {
        // `run` names the deletions that must have started and `held` those that must not.
        // `failingPaths` uses destinations, so a failing move from r/x to e/x is listed as "e/x".
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("failingPaths");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("run");
        QTest::addColumn<QStringList>("held");
        const int normal = SyncFileItem::NormalError;
        const QStringList both { "r", "t" };
        const QStringList r { "r" };
        QTest::newRow("failure beside them") << QStringList { "a NEW", "b NEW", "r/ REMOVE", "t TYPE_CHANGE" } << QStringList { "a" } << normal
                                             << both << QStringList();
        QTest::newRow("soft error beside them") << QStringList { "a NEW", "r/ REMOVE", "t TYPE_CHANGE" } << QStringList { "a" }
                                                << int(SyncFileItem::SoftError) << both << QStringList();
        QTest::newRow("name reported beside it") << QStringList { "o/bad IGNORE", "r/ REMOVE up" } << QStringList { "o/bad" } << normal << r
                                                 << QStringList();
        // Guards against comparing bare prefixes: "r2/f" begins with "r" but does not lie inside
        // "r/", so r may still be deleted.
        QTest::newRow("failure in a folder whose name starts alike") << QStringList { "r/ REMOVE", "r2/ NEW", "r2/f NEW" } << QStringList { "r2/f" }
                                                                     << normal << r << QStringList();
        QTest::newRow("move out of it done, failure beside it")
            << QStringList { "a NEW up", "r/x RENAME up -> e/x", "r/ REMOVE up" } << QStringList { "a" } << normal << r << QStringList();
        // A fatal error is the exception to the rule above: it holds back both deletions although
        // a lies in neither of them.
        QTest::newRow("fatal error beside them: the run stops") << QStringList { "a NEW", "r/ REMOVE", "t TYPE_CHANGE" } << QStringList { "a" }
                                                                << int(SyncFileItem::FatalError) << QStringList() << both;
        // One run, two answers: t is held because the error lies below it, while r has nothing to
        // do with that error and is deleted.
        QTest::newRow("error reported inside what a file replaces") << QStringList { "r/ REMOVE up", "t TYPE_CHANGE up", "t/bad ERROR" }
                                                                    << QStringList { "t/bad" } << normal << r << QStringList { "t" };
        // The failure is reported at e/x, outside r, so looking only at destinations would miss
        // it. The source r/x has not been moved out, and deleting r would take it along.
        QTest::newRow("move out of it fails") << QStringList { "r/x RENAME up -> e/x", "r/ REMOVE up" } << QStringList { "e/x" } << normal
                                              << QStringList() << r;
        QTest::newRow("move out of it fails, server side") << QStringList { "r/x RENAME down -> e/x", "r/ REMOVE down" } << QStringList { "e/x" }
                                                           << int(SyncFileItem::SoftError) << QStringList() << r;
        // The deletion is given under the new name q/r, while the failed move started at p. The
        // move of the surrounding folder must hold q/r back, yet leave the unrelated s free to go.
        QTest::newRow("move of the folder around it fails") << QStringList { "p/ RENAME up -> q", "q/r/ REMOVE up", "s/ REMOVE up" }
                                                            << QStringList { "q" } << normal << QStringList { "s" } << QStringList { "q/r" };
        // Only e fails here. The move into it never starts and so reports no failure of its own,
        // but r must still be kept, because x has not left it.
        QTest::newRow("move out of it never reached") << QStringList { "e/ NEW up", "r/x RENAME up -> e/x", "r/ REMOVE up", "s/ REMOVE up" }
                                                      << QStringList { "e" } << normal << QStringList { "s" } << r;
    }

    void deletionWaitsOnlyForFailuresConcerningIt()
    {
        QFETCH(QStringList, items);
        QFETCH(QStringList, failingPaths);
        QFETCH(int, status);
        QFETCH(QStringList, run);
        QFETCH(QStringList, held);
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        const SyncFileItemVector itemVector = makeItems(items);
        for (const auto &item : itemVector) {
            // For a move, `destination()` is the new path, which is why the rows name e/x or q and
            // not the source.
            if (!failingPaths.contains(item->destination()))
                continue;
            if (item->_instruction == TREELAY_INSTRUCTION_IGNORE || item->_instruction == TREELAY_INSTRUCTION_ERROR)
                item->_status = SyncFileItem::Status(status);
            else
                propagator->behaviours.insert(item->destination(), failing(SyncFileItem::Status(status)));
        }
        // Each row contains a failure, so the run has to fail even where all its deletions were
        // carried out.
        QVERIFY(!fixture.run(itemVector));
        // Looks only for the named paths, leaving the order and the other items unchecked; the
        // path is passed along as the message so that a failing check tells which deletion was
        // wrong.
        for (const QString &path : run)
            QVERIFY2(propagator->recorder.started.contains(path), qPrintable(path));
        for (const QString &path : held)
            QVERIFY2(!propagator->recorder.started.contains(path), qPrintable(path));
        QCoreApplication::processEvents();
        QCOMPARE(fixture.finished->count(), 1);
    }

    // The directory r comes before t in the items but starts after it: deferred deletions run in
    // the reverse of the order in which they were listed, and after a.
    void succeedingMainTreeRunsDeletions()
    {
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        QVERIFY(fixture.run(makeItems({ "a NEW", "r/ REMOVE", "t TYPE_CHANGE" })));
        QCOMPARE(propagator->recorder.started, (QStringList { "a", "t", "r" }));
    }

    // A failing deletion fails the run.
    void failingDeletionFailsTheRun()
    {
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        propagator->behaviours.insert(QStringLiteral("r"), failing());
        // The main tree, which is just a, succeeds, so the false result can come only from the
        // deletion of r.
        QVERIFY(!fixture.run(makeItems({ "a NEW", "r/ REMOVE" })));
        QCOMPARE(propagator->recorder.started, (QStringList { "a", "r" }));
    }

    void lockedDirectoryRecordIsSoft()
    {
        PropagationFixture fixture;
        // A locked placeholder affects the item but not the run: d ends with a soft error and
        // without a record, while `run` still returns true.
        fixture.vfs->convertAnswer = Vfs::ConvertToPlaceholderResult::Locked;
        fixture.makePropagator();
        // Kept in a variable because the outcome is read from it afterwards: the vector holds
        // pointers, and the run writes status and error text into the same items.
        const SyncFileItemVector items = makeItems({ "d/ NEW up" });
        QVERIFY(fixture.run(items)); // the status handed up is unchanged
        QCOMPARE(items[0]->_status, SyncFileItem::SoftError);
        QCOMPARE(items[0]->_errorString, QStringLiteral("File is currently in use"));
        QVERIFY(!hasRecord(fixture.journal.get(), QStringLiteral("d")));
    }

    void failedDirectoryRecordIsFatal()
    {
        PropagationFixture fixture;
        // Unlike the locked answer, an error from the conversion makes the item's status fatal and
        // fails the run. The text set here must reappear behind the prefix "Error updating
        // metadata: ".
        fixture.vfs->convertError = QStringLiteral("vfs broke");
        fixture.makePropagator();
        const SyncFileItemVector items = makeItems({ "d/ NEW up" });
        QVERIFY(!fixture.run(items));
        QCOMPARE(items[0]->_status, SyncFileItem::FatalError);
        QCOMPARE(items[0]->_errorString, QStringLiteral("Error updating metadata: vfs broke"));
    }

    // A directory's record that cannot be written fails the run fatally; an
    // ordinary failure that ends after it must not take its place, or the
    // deferred deletions would run on a journal that cannot be written.
    void fatalErrorStaysAfterALaterOrdinaryOne()
    {
        PropagationFixture fixture;
        fixture.vfs->convertError = QStringLiteral("vfs broke");
        auto *propagator = fixture.makePropagator();
        auto late = failing();
        // Holding e fixes the order of events: the record of d fails fatally first, and the
        // ordinary failure arrives only when the test releases it.
        late.hold = true;
        propagator->behaviours.insert(QStringLiteral("e"), late);
        const SyncFileItemVector items = makeItems({ "d/ NEW up", "e NEW up", "r/ REMOVE up" });
        // Passes a copy of the vector. Both copies point to the same items, so `items` still shows
        // the status that the propagator sets.
        propagator->start(SyncFileItemVector(items));
        // The fatal status must be there while e is still held; otherwise the release below would
        // not test a later failure.
        QTRY_COMPARE(items[0]->_status, SyncFileItem::FatalError);
        QCOMPARE(propagator->recorder.held.size(), 1);
        propagator->recorder.held.first()->release();
        QTRY_COMPARE(fixture.finished->count(), 1);
        QVERIFY(!fixture.finished->first().first().toBool());
        // An ordinary failure in e would have let the deletion of r run, since e lies outside it.
        // That r never started shows that the fatal status was kept.
        QVERIFY(!propagator->recorder.started.contains(QStringLiteral("r")));
    }

    // A modification time of zero counts as invalid for a downloaded directory. The item ends with
    // a normal error and the run fails, but the record is written all the same, unlike in the
    // locked case.
    void localDirectoryWithoutModificationTime()
    {
        PropagationFixture fixture;
        fixture.makePropagator();
        QVERIFY(QDir(fixture.localRoot()).mkpath(QStringLiteral("d")));
        const SyncFileItemVector items = makeItems({ "d/ NEW down" });
        items[0]->_modtime = 0;
        QVERIFY(!fixture.run(items));
        QCOMPARE(items[0]->_status, SyncFileItem::NormalError);
        QCOMPARE(items[0]->_errorString, QStringLiteral("Error updating metadata due to invalid modified time"));
        QVERIFY(hasRecord(fixture.journal.get(), QStringLiteral("d"))); // still written
    }

    // A rename whose target equals its source must keep the records below it, because old and new
    // path are the same.
    void renamedDirectoryDropsOldRecords_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("oldRecordsKept");
        QTest::newRow("moved") << QStringLiteral("n") << false;
        QTest::newRow("same place") << QStringLiteral("o") << true;
    }

    void renamedDirectoryDropsOldRecords()
    {
        QFETCH(QString, target);
        QFETCH(bool, oldRecordsKept);
        PropagationFixture fixture;
        // The child o/f gets a record too, so the test can show that the cleanup reaches below the
        // renamed directory and not just its own entry.
        for (const auto &path : { QStringLiteral("o"), QStringLiteral("o/f") }) {
            SyncJournalFileRecord record;
            record._path = path.toUtf8();
            record._modtime = 1;
            record._etag = "e";
            QVERIFY(fixture.journal->setFileRecord(record));
        }
        fixture.makePropagator();
        QVERIFY(fixture.run(makeItems({ QStringLiteral("o/ RENAME up -> ") + target })));
        QCOMPARE(hasRecord(fixture.journal.get(), QStringLiteral("o/f")), oldRecordsKept);
        // Holds for both rows: the directory has a record at its target, whether that is the new
        // path n or still o.
        QVERIFY(hasRecord(fixture.journal.get(), target));
    }

    void failingMainTreeStillRunsHeldBackUploads()
    {
        PropagationFixture fixture;
        // With this capability on the account, small uploads are held back until the main tree is
        // done, which the order of starts below depends on.
        fixture.account->setCapabilities({ { QStringLiteral("dav"), QVariantMap { { QStringLiteral("bulkupload"), QStringLiteral("1.0") } } } });
        auto *propagator = fixture.makePropagator();
        propagator->behaviours.insert(QStringLiteral("big"), failing());
        const SyncFileItemVector items = makeItems({ "a NEW up", "big NEW up", "r/ REMOVE" });
        // The sizes decide the path taken: 500 bytes are held back, while 5000000 bytes go up
        // within the main tree. So big starts before a, although a is listed first.
        items[0]->_size = 500;
        items[1]->_size = 5000000;
        QVERIFY(!fixture.run(items));
        // The failure of big neither drops the waiting upload nor blocks the deletion, as r has
        // nothing to do with it.
        QCOMPARE(propagator->recorder.started, (QStringList { "big", "a", "r" }));
    }

    void heldBackUploadsRunAsOneBulkJobBeforeDeletions()
    {
        PropagationFixture fixture;
        fixture.account->setCapabilities({ { QStringLiteral("dav"), QVariantMap { { QStringLiteral("bulkupload"), QStringLiteral("1.0") } } } });
        auto *propagator = fixture.makePropagator();
        const SyncFileItemVector items = makeItems({ "a NEW up", "big NEW up", "d/ NEW up", "d/s NEW up", "n NONE", "r/ REMOVE" });
        items[1]->_size = 5000000;
        // Leaves big as the only large upload, so a and d/s are the two that wait. The subtree of
        // d is walked before the files beside it, so d/s is queued before a and starts first.
        items[0]->_size = items[3]->_size = 500;
        // Created after the setup, so it captures warnings from the run onwards. It must stay
        // alive until `matching` is called at the end.
        const WarningRecorder warnings;
        QVERIFY(fixture.run(items));
        // The small uploads wait for the end of the main tree, oldest first, and come before the deletion.
        QCOMPARE(propagator->recorder.started, (QStringList { "d", "big", "d/s", "a", "r" }));
        // The queue must be drained by the time the run ends; an entry left over would be an
        // upload that was held back and never handed to a job.
        QVERIFY(propagator->delayedTasks().empty());
        // A held-back upload is no useless task; an item without work is.
        QCOMPARE(warnings.matching(QStringLiteral("Useless task found")), QStringList { QStringLiteral("Useless task found for file \"n\" instruction TreeLayEnums::TREELAY_INSTRUCTION_NONE") });
    }
};

// No GUI is needed, but an application object is: the waits and `processEvents` calls above depend
// on its event handling.
QTEST_GUILESS_MAIN(TestPropagateDirectory)
#include "testpropagatedirectory.moc"
