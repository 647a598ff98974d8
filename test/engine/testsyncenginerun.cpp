// One run from discovery to the end of propagation: the signals and their
// order, metadata-only updates, the remove-all question, restores after a
// server backup, aborts, and what the run hands to the propagator.

#include "common/vfs/vfs.h"
#include "fixtures/enginefixture.h"
#include "engine/syncfilestatustracker.h"
#include "fixtures/suffixvfs.h"

#include <QtTest>

using namespace FHC;
using namespace EngineTest;

namespace {

using Setup = std::function<void(EngineFixture &)>;

// The server's metadata of a synced file changes without a content change.
void serverSetsPermissions(EngineFixture &f, const QString &path, const QString &permissions)
{
    TestServer::Server::Metadata metadata;
    metadata.permissions = permissions;
    // QVERIFY and QCOMPARE return from the function they stand in, so a failure in a helper marks
    // the test as failed but the calling test still runs on.
    QVERIFY(f.server.setMetadata(user, path, metadata));
    // Only the root's ETag moves, so that discovery lists it.
    QVERIFY(f.server.setEtag(user, QString(), QByteArray::number(QDateTime::currentMSecsSinceEpoch())));
}

// The string lacks the W that metadataOnlyUpdate later sends as "WDNV" to give the write
// permission back.
void serverDropsWritePermission(EngineFixture &f, const QString &path)
{
    serverSetsPermissions(f, path, QStringLiteral("DNV"));
}

// A virtual-files layer whose conversion step reports an error for whatever file it is given. It
// reports mode Off, so what differs for the engine in metadataUpdateVfsFailure is the failing
// conversion.
class FailingConversionVfs : public SuffixVfs
{
public:
    Mode mode() const override { return Off; }
    QString fileSuffix() const override { return QString(); }
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &, const SyncFileItem &, const QString &) override
    {
        // A QString selects the error side of the Result. The text comes back in the item's
        // message as "Could not update file: disk on fire".
        return QStringLiteral("disk on fire");
    }
};

// What the handler of aboutToRemoveAllFiles leaves for the test. The callback is kept rather than
// called, which lets a test answer later, twice, or after the run or the engine has ended.
struct Question
{
    // Counts across runs and is not reset by a new one: a second run on the same engine that asks
    // again brings it to 2.
    int asked = 0;
    SyncFileItem::Direction direction = SyncFileItem::None;
    // Takes true to cancel the run and false to go on with the removals. A later question
    // overwrites it, so a test that needs the earlier callback must copy it first.
    std::function<void(bool)> answer;
};

void recordQuestion(EngineFixture &f, Question &question)
{
    // The engine is also the context object, so the connection ends with it. The lambda holds a
    // reference to the question, which therefore has to exist for as long as a run can ask.
    QObject::connect(f.engine.get(), &SyncEngine::aboutToRemoveAllFiles, f.engine.get(),
        [&question](SyncFileItem::Direction direction, std::function<void(bool)> answer) {
            ++question.asked;
            question.direction = direction;
            question.answer = std::move(answer);
        });
}

/// Starts a run that stops at the remove-all question.
void runUntilQuestion(EngineFixture &f, Question &question, Outcome &outcome, QObject *context)
{
    // Both listeners have to be connected before startSync, or signals emitted early in the run
    // would be lost.
    recordQuestion(f, question);
    f.connectOutcome(context, outcome);
    f.engine->startSync();
    // Waiting for the finish as well makes a run that ends without asking fail at once in the next
    // check instead of using up the whole timeout.
    QTRY_VERIFY_WITH_TIMEOUT(question.asked == 1 || outcome.finished, 20000);
    QCOMPARE(question.asked, 1);
}

// a.txt and b.txt synced on both sides.
void twoSyncedFiles(EngineFixture &f)
{
    f.addFile(QStringLiteral("a.txt"), "a");
    f.addFile(QStringLiteral("b.txt"), "b");
    f.recordInSync();
}

// Both synced files deleted locally: a run that waits for the remove-all answer.
void askAfterDeletingEverythingLocally(EngineFixture &f, Question &question, Outcome &outcome, QObject *context)
{
    // Both files have to go. If one stayed unchanged the engine would not ask, as the row "one
    // unchanged file keeps" shows.
    twoSyncedFiles(f);
    QFile::remove(f.localPath(QStringLiteral("a.txt")));
    QFile::remove(f.localPath(QStringLiteral("b.txt")));
    runUntilQuestion(f, question, outcome, context);
}

} // namespace

// QTest::addColumn and QFETCH need these types known to Qt's meta-type system. The macro
// specialises a Qt template, so it has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(SyncFileItem::Direction)

class TestSyncEngineRun : public QObject
{
    Q_OBJECT

private slots:
    // started only with items; completions before finished; the list sorted
    // by destination with "/" first; last_sync stored before a queued listener runs.
    void signalsAndHandOff()
    {
        // same.txt is in sync on both sides and must not turn up in the list or in the events.
        EngineFixture f;
        f.addFile(QStringLiteral("same.txt"), "s");
        f.recordInSync();
        // The names test the sort order. '-' comes before '/' in ASCII, so a plain string sort
        // would give b, b-c, b/x and separate the folder from its content. With "/" first the
        // result is b, b/x, b-c.
        f.server.createFile(user, QStringLiteral("b-c"), "1", syncedMtime);
        f.server.createFile(user, QStringLiteral("b/x"), "2", syncedMtime);

        // Stays at -1 until the queued lambda has run, and is also the default if the key is
        // absent, so neither case can pass the comparison with a current time.
        qint64 lastSyncSeenQueued = -1;
        // The queued connection makes the lambda run from the event loop, after the emission
        // itself has returned. It reads the journal at that moment, as a listener that reacts late
        // would.
        connect(f.engine.get(), &SyncEngine::finished, this,
            [&] { lastSyncSeenQueued = f.journal->keyValueStoreGetInt(QStringLiteral("last_sync"), -1); }, Qt::QueuedConnection);
        // Taken in whole seconds before the run, the unit in which last_sync is compared. A run
        // within the same second gives an equal value, hence >= below.
        const qint64 before = QDateTime::currentSecsSinceEpoch();

        const Outcome outcome = f.runSync();
        QVERIFY(outcome.success);
        QCOMPARE(outcome.handedOverPaths(), (QStringList { QStringLiteral("b"), QStringLiteral("b/x"), QStringLiteral("b-c") }));
        QCOMPARE(outcome.events,
            (QStringList { QStringLiteral("aboutToPropagate"), QStringLiteral("started"), QStringLiteral("completed b"),
                QStringLiteral("completed b/x"), QStringLiteral("completed b-c"), QStringLiteral("finished") }));
        // runSync may return before the queued call is delivered, so this keeps the event loop
        // turning until it has been.
        QTRY_VERIFY(lastSyncSeenQueued >= before);
    }

    // Nothing changed: no started, and the unchanged files are never listed.
    void idleRun()
    {
        EngineFixture f;
        twoSyncedFiles(f);
        const Outcome idle = f.runSync();
        QVERIFY(idle.success);
        QCOMPARE(idle.events, (QStringList { QStringLiteral("aboutToPropagate"), QStringLiteral("finished") }));
        QVERIFY(idle.handedOver.isEmpty());
    }

    // The propagator reports each kind of storage shortage twice, and the run must pass on one
    // message for each. The second run expects both messages again, which shows that the
    // suppression starts afresh with every run.
    void errorsOncePerRun()
    {
        EngineFixture f;
        f.server.createFile(user, QStringLiteral("new.txt"), "n", syncedMtime);
        f.script = [](RecordingPropagator &p) {
            for (int i = 0; i < 2; ++i) {
                emit p.insufficientLocalStorage();
                emit p.insufficientRemoteStorage();
            }
            p.completeAll();
        };
        // The limit is formatted from freeSpaceLimit() rather than written out, so the expected
        // text follows the limit in force.
        const QStringList expected { QStringLiteral("Disk space is low: Downloads that would reduce free space below %1 were skipped.")
                                         .arg(Utility::octetsToString(freeSpaceLimit())),
            QStringLiteral("There is insufficient space available on the server for some uploads. [space]") };
        QCOMPARE(f.runSync().errors, expected);
        // Gives the second run something to propagate. Without a change it would end without
        // started, as in idleRun.
        f.server.createFile(user, QStringLiteral("new2.txt"), "n", syncedMtime);
        QCOMPARE(f.runSync().errors, expected);
    }

    // Limits belong to the engine and outlive a propagator: they are given to each new one and
    // also passed on to the one at work. The script notes the propagator's own fields before and
    // after a change made in the middle of the run.
    void networkLimitsReachEachPropagator()
    {
        EngineFixture f;
        f.server.createFile(user, QStringLiteral("new.txt"), "n", syncedMtime);
        QList<QPair<int, int>> seen; // (upload, download) at start and after a change during the run
        f.script = [&](RecordingPropagator &p) {
            seen.append({ p._uploadLimit, p._downloadLimit });
            f.engine->setNetworkLimits(7, 8);
            seen.append({ p._uploadLimit, p._downloadLimit });
            p.completeAll();
        };
        // Set before a propagator exists, so the engine has to remember the values. The negative
        // one must arrive unchanged.
        f.engine->setNetworkLimits(10, -75);
        QVERIFY(f.runSync().success);
        f.server.createFile(user, QStringLiteral("new2.txt"), "n", syncedMtime);
        QVERIFY(f.runSync().success);
        // First run: 10/-75 at the start, then 7/8 right after the change. Second run: 7/8 already
        // at the start, because the engine kept the change, and 7/8 again after setting the same
        // values.
        QCOMPARE(seen, (QList<QPair<int, int>> { { 10, -75 }, { 7, 8 }, { 7, 8 }, { 7, 8 } }));
    }

    // Metadata-only updates are written during discovery and never handed over.
    void metadataOnlyUpdate()
    {
        EngineFixture f;
        twoSyncedFiles(f);
        // The content stays the same on both sides, so permissions are all that the run has to
        // bring over.
        serverDropsWritePermission(f, QStringLiteral("a.txt"));

        const Outcome outcome = f.runSync();
        QVERIFY(outcome.success);
        // The completion comes before aboutToPropagate, which places the update in discovery.
        // There is no started, since no item is left for the propagator.
        QVERIFY2(outcome.events == (QStringList { QStringLiteral("completed a.txt"), QStringLiteral("aboutToPropagate"), QStringLiteral("finished") }), qPrintable(outcome.events.join(QLatin1String(", "))));
        QVERIFY(outcome.handedOver.isEmpty());
        QVERIFY(!f.record(QStringLiteral("a.txt"))._remotePerm.hasPermission(RemotePermissions::MayWrite));
        // The permission reaches the file on disk as well as the journal: without the server's
        // write permission the local file becomes read-only for its owner.
        QVERIFY(!QFileInfo(f.localPath(QStringLiteral("a.txt"))).permissions().testFlag(QFile::WriteOwner));

        // The way back is tested too, since a file left read-only would block local edits that the
        // server allows again.
        serverSetsPermissions(f, QStringLiteral("a.txt"), QStringLiteral("WDNV"));
        QVERIFY(f.runSync().success);
        QVERIFY(f.record(QStringLiteral("a.txt"))._remotePerm.hasPermission(RemotePermissions::MayWrite));
        QVERIFY(QFileInfo(f.localPath(QStringLiteral("a.txt"))).permissions().testFlag(QFile::WriteOwner));
    }

    // A failing virtual-files layer turns only that item into an error, which is reported.
    void metadataUpdateVfsFailure()
    {
        EngineFixture f;
        twoSyncedFiles(f);
        SyncOptions options = f.engine->syncOptions();
        // options is a local copy, so the replaced layer takes effect only through the
        // setSyncOptions call that follows.
        options._vfs.reset(new FailingConversionVfs);
        f.engine->setSyncOptions(options);
        // Two files change so that the failure of the first can be seen not to stop discovery
        // before the second.
        serverDropsWritePermission(f, QStringLiteral("a.txt"));
        serverDropsWritePermission(f, QStringLiteral("b.txt"));
        // Read before the run to compare with afterwards. A failed update must leave the old
        // record, so that the journal does not claim permissions that were not applied.
        const SyncJournalFileRecord before = f.record(QStringLiteral("a.txt"));

        // Ends the run without completing an item, so a completion in the outcome could only come
        // from discovery.
        f.script = [](RecordingPropagator &p) { p.finish(true); };
        const Outcome outcome = f.runSync();
        // Unlike a successful metadata update, a failed one is handed to the propagator, as an
        // item with the error instruction, and that is how it gets reported.
        QCOMPARE(outcome.decisions(),
            (QStringList { QStringLiteral("a.txt ERROR Down File \"Could not update file: disk on fire\""),
                QStringLiteral("b.txt ERROR Down File \"Could not update file: disk on fire\"") }));
        QVERIFY(outcome.completed.isEmpty());
        QCOMPARE(f.record(QStringLiteral("a.txt")), before);
    }

    // Each row prepares a fixture, then gives how often the run must ask and for which side. Where
    // nothing is asked the direction is a filler that the test does not compare.
    void removeAllQuestion_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("asked");
        QTest::addColumn<SyncFileItem::Direction>("direction");

        QTest::newRow("all deleted locally") << Setup([](EngineFixture &f) {
            twoSyncedFiles(f);
            QFile::remove(f.localPath(QStringLiteral("a.txt")));
            QFile::remove(f.localPath(QStringLiteral("b.txt")));
        }) << 1 << SyncFileItem::Up;
        QTest::newRow("all deleted on the server") << Setup([](EngineFixture &f) {
            twoSyncedFiles(f);
            f.server.removeItem(user, QStringLiteral("a.txt"));
            f.server.removeItem(user, QStringLiteral("b.txt"));
        }) << 1 << SyncFileItem::Down;
        // One deletion goes up and one comes down. Neither side has the majority, and Down is the
        // result.
        QTest::newRow("a tie asks downward") << Setup([](EngineFixture &f) {
            twoSyncedFiles(f);
            QFile::remove(f.localPath(QStringLiteral("a.txt")));
            f.server.removeItem(user, QStringLiteral("b.txt"));
        }) << 1 << SyncFileItem::Down;
        // a.txt is changed and c.txt is new on the server, yet the question comes. Items that the
        // server brings in do not count as files kept; an unchanged file or a local rename does.
        QTest::newRow("server changes keep nothing") << Setup([](EngineFixture &f) {
            f.addFile(QStringLiteral("a.txt"), "a");
            f.addFile(QStringLiteral("b.txt"), "b");
            f.recordInSync();
            f.server.createFile(user, QStringLiteral("a.txt"), "changed", syncedMtime + 10);
            f.server.removeItem(user, QStringLiteral("b.txt"));
            f.server.createFile(user, QStringLiteral("c.txt"), "new", syncedMtime);
        }) << 1 << SyncFileItem::Down;
        QTest::newRow("one unchanged file keeps") << Setup([](EngineFixture &f) {
            twoSyncedFiles(f);
            QFile::remove(f.localPath(QStringLiteral("a.txt")));
        }) << 0 << SyncFileItem::None;
        // b.txt lives on as c.txt, so although both old names are gone the folder is not being
        // emptied.
        QTest::newRow("one rename keeps") << Setup([](EngineFixture &f) {
            twoSyncedFiles(f);
            QFile::remove(f.localPath(QStringLiteral("a.txt")));
            QVERIFY(QFile::rename(f.localPath(QStringLiteral("b.txt")), f.localPath(QStringLiteral("c.txt"))));
        }) << 0 << SyncFileItem::None;
        // Everything synced is under sub/, which the blacklist now excludes. These removals follow
        // from the user's own selection, so they do not raise the question.
        QTest::newRow("selective sync removals") << Setup([](EngineFixture &f) {
            f.addFile(QStringLiteral("sub/a.txt"), "a");
            f.recordInSync();
            f.journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("sub/") });
        }) << 0 << SyncFileItem::None;
    }

    // Does not use runUntilQuestion, because that helper treats a run without a question as a
    // failure and some rows expect just that.
    void removeAllQuestion()
    {
        QFETCH(Setup, setup);
        QFETCH(int, asked);
        QFETCH(SyncFileItem::Direction, direction);

        EngineFixture f;
        setup(f);
        Question question;
        recordQuestion(f, question);
        Outcome outcome;
        QObject context;
        f.connectOutcome(&context, outcome);
        f.engine->startSync();
        QTRY_VERIFY_WITH_TIMEOUT(question.asked == 1 || outcome.finished, 20000);
        // With asked at 0 the wait above can only have ended through finished, so this covers the
        // whole run and not merely its beginning.
        QCOMPARE(question.asked, asked);
        if (asked) {
            QCOMPARE(question.direction, direction);
            // While the question is open the run counts as running but has no propagator, so
            // nothing can be removed before the answer.
            QVERIFY(f.engine->isSyncRunning());
            QVERIFY(f.propagators.isEmpty());
            // false means "do not cancel": the same run continues and creates its one propagator.
            question.answer(false);
            QTRY_VERIFY_WITH_TIMEOUT(outcome.finished, 20000);
            QCOMPARE(f.propagators.size(), 1);
        }
    }

    // Cancelling is a failed run but not an error: finished arrives with success false and no
    // message is shown.
    void removeAllCancelled()
    {
        EngineFixture f;
        Question question;
        Outcome outcome;
        QObject context;
        askAfterDeletingEverythingLocally(f, question, outcome, &context);
        question.answer(true);
        // Checked without waiting, so finished must be emitted before the answer callback returns.
        // aboutToPropagate is absent because the run ends before that phase.
        QCOMPARE(outcome.events, (QStringList { QStringLiteral("finished") }));
        QVERIFY(!outcome.success);
        QVERIFY(outcome.errors.isEmpty());
        QVERIFY(f.propagators.isEmpty());
        // The record of the deleted file survives, so the deletion is still there to be found by a
        // later run.
        QVERIFY(f.record(QStringLiteral("a.txt")).isValid());

        // A second answer to the same question does nothing.
        question.answer(false);
        QVERIFY(f.propagators.isEmpty());
        QCOMPARE(outcome.events.count(QStringLiteral("finished")), 1);
    }

    // Answers that come too late or twice never give a run a second propagator.
    void lateRemoveAllAnswers_data()
    {
        QTest::addColumn<QString>("between"); // what happens between the question and the answer

        QTest::newRow("answered twice") << QStringLiteral("answer");
        QTest::newRow("after abort") << QStringLiteral("abort");
        QTest::newRow("after a new run started") << QStringLiteral("abort+start");
        QTest::newRow("after the engine is gone") << QStringLiteral("destroy");
    }

    // Each row first closes or replaces the question in its own way, then calls the first run's
    // callback with both values and expects no new event and no new propagator.
    void lateRemoveAllAnswers()
    {
        QFETCH(QString, between);

        EngineFixture f;
        Question question;
        Outcome outcome;
        QObject context;
        askAfterDeletingEverythingLocally(f, question, outcome, &context);
        // A copy, because the question of a restarted run overwrites question.answer, and the
        // stale callback is the one under test.
        const auto firstAnswer = question.answer;

        if (between == QLatin1String("answer")) {
            firstAnswer(false);
            QTRY_VERIFY_WITH_TIMEOUT(outcome.finished, 20000);
            QCOMPARE(f.propagators.size(), 1);
        } else if (between.startsWith(QLatin1String("abort"))) {
            // abort ends the waiting run before it returns: the message and finished are checked
            // straight away.
            f.engine->abort();
            QCOMPARE(outcome.errors, QStringList { QStringLiteral("Synchronization will resume shortly.") });
            QVERIFY(outcome.finished);
            if (between.endsWith(QLatin1String("start"))) {
                // Clears the collected events in place. The connections made for the first run
                // keep writing to this object, so it must not be connected again.
                outcome = Outcome();
                f.engine->startSync();
                // The count goes on from the first run. The aborted run left the journal's records
                // alone, so both deletions are found again and asked about a second time.
                QTRY_VERIFY_WITH_TIMEOUT(question.asked == 2, 20000);
            }
        } else {
            // The callback now outlives the engine it came from, and calling it must have no
            // effect.
            f.engine.reset();
        }

        // The baseline depends on the row: 1 propagator after an answered question, 0 where the
        // run was aborted or the engine destroyed.
        const int propagatorsBefore = f.propagators.size();
        const QStringList eventsBefore = outcome.events;
        // Both values are tried, since a stale false could start a propagator and a stale true
        // could end a run that belongs to a later question.
        firstAnswer(false);
        firstAnswer(true);
        QCOMPARE(f.propagators.size(), propagatorsBefore);
        QCOMPARE(outcome.events, eventsBefore);
        // The engine is null in the "destroy" row, so the pointer has to be tested before use.
        if (f.engine && between.endsWith(QLatin1String("start"))) {
            // The question of the new run still stands and still works.
            QVERIFY(f.engine->isSyncRunning());
            question.answer(false);
            QTRY_VERIFY_WITH_TIMEOUT(outcome.finished, 20000);
            QCOMPARE(f.propagators.size(), propagatorsBefore + 1);
        }
    }

    void restoreFromBackup_data()
    {
        QTest::addColumn<QByteArray>("journalFingerprint");
        QTest::addColumn<QString>("serverFingerprint");
        QTest::addColumn<QStringList>("decisions");
        QTest::addColumn<QByteArray>("stored");

        // After a restore the server's older state must not win over local data: the older a.txt
        // becomes a conflict and the missing b.txt is uploaded again. In a plain run the same
        // differences mean a download and a local removal.
        const QStringList restored { QStringLiteral("a.txt CONFLICT Down File"), QStringLiteral("b.txt NEW Up File") };
        const QStringList plain { QStringLiteral("a.txt SYNC Down File"), QStringLiteral("b.txt REMOVE Down File") };
        QTest::newRow("changed") << QByteArray("old") << QStringLiteral("new") << restored << QByteArray("new");
        // A server that no longer sends a fingerprint counts as changed if the journal has one.
        // The journal then stores the marker "[empty]".
        QTest::newRow("gone from the server") << QByteArray("old") << QString() << restored << QByteArray("[empty]");
        QTest::newRow("unchanged") << QByteArray("same") << QStringLiteral("same") << plain << QByteArray("same");
        // With nothing to compare against, the first fingerprint seen is not taken for a restore.
        // It is only stored for later runs.
        QTest::newRow("none in the journal") << QByteArray() << QStringLiteral("new") << plain << QByteArray("new");
    }

    void restoreFromBackup()
    {
        QFETCH(QByteArray, journalFingerprint);
        QFETCH(QString, serverFingerprint);
        QFETCH(QStringList, decisions);
        QFETCH(QByteArray, stored);

        EngineFixture f;
        f.addFile(QStringLiteral("a.txt"), "a");
        f.addFile(QStringLiteral("b.txt"), "b");
        // This unchanged file keeps the remove-all question away. With a.txt changed and b.txt
        // removed on the server, nothing would otherwise count as kept and the run would stop to
        // ask.
        f.addFile(QStringLiteral("keep.txt"), "k");
        f.recordInSync();
        f.journal->setDataFingerprint(journalFingerprint);
        f.server.setDataFingerprint(user, serverFingerprint);
        // The modification time lies 100 before the synced one, as when a backup brings back an
        // earlier version.
        f.server.createFile(user, QStringLiteral("a.txt"), "older", syncedMtime - 100);
        f.server.removeItem(user, QStringLiteral("b.txt"));

        // The decisions are what is tested, so the run is reported as successful without carrying
        // them out. Success matters here, because a failed run does not store the fingerprint.
        f.script = [](RecordingPropagator &p) { p.finish(true); };
        const Outcome outcome = f.runSync();
        QVERIFY(outcome.success);
        QCOMPARE(outcome.decisions(), decisions);
        QCOMPARE(f.journal->dataFingerprint(), stored);
    }

    // The new fingerprint may be stored only after a successful run. If a failed one stored it,
    // the next run would see equal fingerprints, decide as in the "unchanged" row, and remove
    // local files that should have been uploaded again.
    void failedRunKeepsTheFingerprint()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("a.txt"), "a");
        f.recordInSync();
        f.journal->setDataFingerprint("old");
        f.server.setDataFingerprint(user, QStringLiteral("new"));
        // Gives the run an item to propagate, so that the failure comes from the propagator.
        f.server.createFile(user, QStringLiteral("n.txt"), "n", syncedMtime);
        f.script = [](RecordingPropagator &p) { p.finish(false); };
        QVERIFY(!f.runSync().success);
        QCOMPARE(f.journal->dataFingerprint(), QByteArray("old"));
    }

    // abort during discovery must end the run at once, and the listing still on its way must not
    // revive it or add a signal.
    void abortDuringDiscovery()
    {
        EngineFixture f;
        twoSyncedFiles(f);
        f.server.createFile(user, QStringLiteral("new.txt"), "n", syncedMtime);
        // The delayed PROPFIND keeps the server's answer outstanding while abort is called.
        f.server.addFault(TestServer::Fault::delay("PROPFIND", QStringLiteral("."), 300));

        Outcome outcome;
        QObject context;
        f.connectOutcome(&context, outcome);
        f.engine->startSync();
        QVERIFY(f.engine->isSyncRunning());
        f.engine->abort();
        QCOMPARE(outcome.errors, QStringList { QStringLiteral("Synchronization will resume shortly.") });
        QCOMPARE(outcome.events, QStringList { QStringLiteral("finished") });
        QVERIFY(!outcome.success);
        QVERIFY(!f.engine->isSyncRunning());

        // The dropped discovery's listing ends and changes nothing.
        QThreadPool::globalInstance()->waitForDone();
        // The server side has to be done as well before the final checks, or a late reply could
        // arrive after them unnoticed.
        QTRY_VERIFY_WITH_TIMEOUT(f.server.requestsInFlight() == 0, 20000);
        // Delivers what the worker threads may have queued for this thread, so that a wrong late
        // reaction would show up in the checks below.
        QCoreApplication::processEvents();
        QCOMPARE(outcome.events, QStringList { QStringLiteral("finished") });
        QVERIFY(f.propagators.isEmpty());

        // An idle engine ignores abort.
        f.engine->abort();
        QCOMPARE(outcome.events, QStringList { QStringLiteral("finished") });
        QCOMPARE(outcome.errors.size(), 1);
    }

    // Like the abort case, but the engine itself goes away, so results still under way have no
    // receiver left.
    void engineDestroyedDuringDiscovery()
    {
        EngineFixture f;
        twoSyncedFiles(f);
        f.writeLocal(QStringLiteral("new.txt"), "n", syncedMtime);
        f.engine->startSync();
        QVERIFY(f.engine->isSyncRunning());
        f.engine.reset();
        // The listings already under way finish into nothing.
        QThreadPool::globalInstance()->waitForDone();
        QTRY_VERIFY_WITH_TIMEOUT(f.server.requestsInFlight() == 0, 20000);
        QCoreApplication::processEvents();
        QVERIFY(f.propagators.isEmpty());
    }

    void engineDestroyedDuringPropagation()
    {
        // A folder deleted while its run propagates: the phase that the run
        // still holds goes exactly once.
        EngineFixture f;
        twoSyncedFiles(f);
        f.writeLocal(QStringLiteral("new.txt"), "n", syncedMtime);
        f.script = [](RecordingPropagator &) {}; // jobs still under way
        f.engine->startSync();
        // There is no propagator until discovery has ended, so the null test comes first. Waiting
        // for wasStarted makes sure that the engine is destroyed in the propagation phase and not
        // earlier.
        QTRY_VERIFY_WITH_TIMEOUT(f.lastPropagator() && f.lastPropagator()->wasStarted(), 20000);
        QVERIFY(f.engine->isSyncRunning());
        f.engine.reset();
        QCoreApplication::processEvents();
        QThreadPool::globalInstance()->waitForDone();
        QTRY_VERIFY_WITH_TIMEOUT(f.server.requestsInFlight() == 0, 20000);

        // Another engine of the process may start.
        EngineFixture next;
        QVERIFY(next.runSync().success);
    }

    // Each run reports its own root ETag, so the folder always knows the latest.
    void rootEtagOfEveryRun()
    {
        EngineFixture f;
        twoSyncedFiles(f);
        // The spy stores the argument of each emission, so the two runs can be compared
        // afterwards.
        QSignalSpy etags(f.engine.get(), &SyncEngine::rootEtag);
        QVERIFY(f.runSync().success);
        // A new file changes the root's ETag on the server. The second run has to report that
        // value and not repeat the one from the first.
        f.server.createFile(user, QStringLiteral("c.txt"), "c", syncedMtime);
        QVERIFY(f.runSync().success);
        QCOMPARE(etags.size(), 2);
        QVERIFY(etags.at(0).first().toByteArray() != etags.at(1).first().toByteArray());
        QCOMPARE(etags.at(1).first().toByteArray(), f.server.find(user, QString())->etag);
    }

    // The engine's own signals drive the file manager's view of the folder.
    void statusTrackerFollowsTheRun()
    {
        EngineFixture f;
        twoSyncedFiles(f);
        f.server.createFile(user, QStringLiteral("d/bad.txt"), "x", syncedMtime);
        SyncFileStatusTracker &tracker = f.engine->syncFileStatusTracker();
        QStringList rootDuringRun;
        // The script runs in the middle of propagation, before any item is completed. That is the
        // moment at which the root must show SYNC.
        f.script = [&](RecordingPropagator &p) {
            rootDuringRun.append(tracker.fileStatus(QString()).toSocketAPIString());
            for (const auto &item : p.items())
                p.complete(item, item->_file == QLatin1String("d/bad.txt") ? SyncFileItem::NormalError : SyncFileItem::Success, QStringLiteral("no"));
            // Ends the run as failed, in line with the one item that did not succeed.
            p.finish(false);
        };
        QVERIFY(!f.runSync().success);
        QCOMPARE(rootDuringRun, QStringList { QStringLiteral("SYNC") });
        // The error stays on the file itself, while d and the root above it show the weaker
        // warning. a.txt took no part in the run and remains OK.
        QCOMPARE(tracker.fileStatus(QString()).toSocketAPIString(), QStringLiteral("IGNORE")); // warning
        QCOMPARE(tracker.fileStatus(QStringLiteral("d")).toSocketAPIString(), QStringLiteral("IGNORE"));
        QCOMPARE(tracker.fileStatus(QStringLiteral("d/bad.txt")).toSocketAPIString(), QStringLiteral("ERROR"));
        QCOMPARE(tracker.fileStatus(QStringLiteral("a.txt")).toSocketAPIString(), QStringLiteral("OK"));
    }

    // A request by the propagator for a further run shows in the engine's answer afterwards, and
    // the next run without such a request clears it.
    void anotherSyncNeeded()
    {
        EngineFixture f;
        f.server.createFile(user, QStringLiteral("new.txt"), "n", syncedMtime);
        f.script = [](RecordingPropagator &p) {
            // Has to be set before completeAll, which ends the run.
            p._resyncNeeded = true;
            p.completeAll();
        };
        QVERIFY(f.runSync().success);
        QCOMPARE(f.engine->isAnotherSyncNeeded(), AnotherSyncNeeded::NeededSoon);

        // An empty function takes the request out of the second run, which then ends successfully
        // without a script.
        f.script = {};
        f.server.createFile(user, QStringLiteral("new2.txt"), "n", syncedMtime);
        QVERIFY(f.runSync().success);
        QCOMPARE(f.engine->isAnotherSyncNeeded(), AnotherSyncNeeded::NotNeeded);
    }
};

// The guiless variant creates a QCoreApplication, so the tests need no display but still have the
// event loop on which the queued signals and the QTRY waits depend.
QTEST_GUILESS_MAIN(TestSyncEngineRun)
#include "testsyncenginerun.moc"
