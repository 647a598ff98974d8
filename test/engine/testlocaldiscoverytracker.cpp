/*
 * Drives a LocalDiscoveryTracker through sync runs and checks which paths it still holds for the
 * next local discovery. The table-driven cases follow one order: paths are touched, a start call
 * hands them to a run, items complete, and the finish decides what becomes of the rest. The checks
 * read only the pending set, so what a run holds is seen by ending it with a failure and
 * comparing. The log case routes messages through a process-wide handler and has to put that back
 * before it compares anything.
 */
#include "engine/localdiscoverytracker.h"

#include <QtTest>

using namespace FHC;

namespace {

// One item as the engine reports it when it completes.
struct Completed
{
    QString file;
    SyncFileItem::Status status;
    SyncInstructions instruction;
    // Empty for an item that is not a rename; succeeded() and failed() choose the instruction by
    // this.
    QString renameTarget;
};

// Fills these four fields and leaves the others at their defaults. Each call makes a new item, so
// completing one path twice passes two separate objects.
SyncFileItemPtr itemOf(const Completed &completed)
{
    SyncFileItemPtr item(new SyncFileItem);
    item->_file = completed.file;
    item->_renameTarget = completed.renameTarget;
    item->_status = completed.status;
    item->_instruction = completed.instruction;
    return item;
}

// The rename target picks the instruction: succeeded("a") is a SYNC, succeeded("old", "new") a
// RENAME.
Completed succeeded(const QString &file, const QString &renameTarget = QString())
{
    return { file, SyncFileItem::Success, renameTarget.isEmpty() ? TREELAY_INSTRUCTION_SYNC : TREELAY_INSTRUCTION_RENAME,
        renameTarget };
}

Completed failed(const QString &file, const QString &renameTarget = QString())
{
    return { file, SyncFileItem::NormalError, renameTarget.isEmpty() ? TREELAY_INSTRUCTION_SYNC : TREELAY_INSTRUCTION_RENAME,
        renameTarget };
}

// Keeps the tracker's own order and does not sort, so expected lists must be written in code-unit
// order, such as "dir/new" before "old".
QStringList pendingOf(const LocalDiscoveryTracker &tracker)
{
    QStringList paths;
    for (const QString &path : tracker.localDiscoveryPaths())
        paths.append(path);
    return paths;
}

// What the run in progress still holds: a failed finish hands it back to the pending set.
QStringList currentRunOf(LocalDiscoveryTracker &tracker)
{
    // Held by value: a reference into the tracker's set would change along with the finish below,
    // and the difference would come out empty.
    const std::set<QString> pendingBefore = tracker.localDiscoveryPaths();
    // This ends the run, so a test can look at a given run only once.
    tracker.slotSyncFinished(false);
    QStringList current;
    for (const QString &path : tracker.localDiscoveryPaths()) {
        // A path both pending and in the run is not reported: with "a" pending and "a", "b" in the
        // run, the result is just "b".
        if (!pendingBefore.count(path))
            current.append(path);
    }
    return current;
}

struct LogLine
{
    QString category;
    QString message;
};
// A message handler is a plain function and carries no state, so it finds its list here. Not
// owned: it points to a local of logLines() and is null otherwise.
QVector<LogLine> *s_logLines = nullptr;

// Messages are kept whatever their severity or category, and are not passed on to the previous
// handler.
void recordLogLine(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (s_logLines)
        s_logLines->append({ QString::fromLatin1(context.category), message });
}

} // namespace

// Lets QVector<Completed> travel through the test table, which stores its values as QVariant. The
// macro has to stand at global scope, outside the namespace above.
Q_DECLARE_METATYPE(Completed)

class TestLocalDiscoveryTracker : public QObject
{
    Q_OBJECT

private slots:
    void run_data()
    {
        QTest::addColumn<QStringList>("touched");
        QTest::addColumn<QVector<Completed>>("items");
        QTest::addColumn<QStringList>("touchedDuringRun");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QStringList>("pendingAfter");

        const QStringList ab { QStringLiteral("a"), QStringLiteral("b/c") };
        QTest::newRow("all succeed, run succeeds")
            << ab << QVector<Completed> { succeeded("a"), succeeded("b/c") } << QStringList() << true << QStringList();
        QTest::newRow("all succeed, run fails")
            << ab << QVector<Completed> { succeeded("a"), succeeded("b/c") } << QStringList() << false << QStringList();
        // The failed item is pending from its completion on, so a successful finish, which forgets
        // the run, does not lose it.
        QTest::newRow("item fails, run succeeds")
            << ab << QVector<Completed> { failed("a"), succeeded("b/c") } << QStringList() << true << QStringList { "a" };
        QTest::newRow("item fails, run fails")
            << ab << QVector<Completed> { failed("a"), succeeded("b/c") } << QStringList() << false << QStringList { "a" };
        // "a" never completes and is still in the run, so the failed finish hands it back. In the
        // next row the same items end in success, and "a" is forgotten with the run.
        QTest::newRow("run fails before the item completes")
            << ab << QVector<Completed> { succeeded("b/c") } << QStringList() << false << QStringList { "a" };
        QTest::newRow("run succeeds without the item")
            << ab << QVector<Completed> { succeeded("b/c") } << QStringList() << true << QStringList();
        // Completion wipes "a" from the run but not from the pending set: the new touch may stand
        // for a change the run did not see.
        QTest::newRow("touched again during the run")
            << ab << QVector<Completed> { succeeded("a"), succeeded("b/c") } << QStringList { "a" } << true
            << QStringList { "a" };
        QTest::newRow("failed item not handed to the run")
            << QStringList() << QVector<Completed> { failed("x/y") } << QStringList() << true << QStringList { "x/y" };
        QTest::newRow("successful rename wipes both ends")
            << QStringList { "old", "new", "other" } << QVector<Completed> { succeeded("old", "new") } << QStringList()
            << false << QStringList { "other" };
        // "dir/new" was never touched, yet a failed rename makes it pending beside its source.
        QTest::newRow("failed rename keeps both ends")
            << QStringList { "old" } << QVector<Completed> { failed("old", "dir/new") } << QStringList() << true
            << QStringList { "dir/new", "old" };
        QTest::newRow("case differs")
            << QStringList { "A", "a" } << QVector<Completed> { succeeded("a") } << QStringList() << false << QStringList { "A" };
        QTest::newRow("failed twice, pending once")
            << QStringList { "a" } << QVector<Completed> { failed("a"), failed("a") } << QStringList() << false
            << QStringList { "a" };
    }

    void run()
    {
        QFETCH(QStringList, touched);
        QFETCH(QVector<Completed>, items);
        QFETCH(QStringList, touchedDuringRun);
        QFETCH(bool, success);
        QFETCH(QStringList, pendingAfter);

        LocalDiscoveryTracker tracker;
        for (const QString &path : touched)
            tracker.addTouchedPath(path);
        // Brings the input into the form the tracker returns, sorted and without duplicates:
        // "old", "new", "other" becomes "new", "old", "other".
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        QCOMPARE(pendingOf(tracker), touched);

        tracker.startSyncPartialDiscovery();
        QVERIFY(tracker.localDiscoveryPaths().empty());

        // These touches must come before the completions. Made afterwards, they would hide a
        // completion that wrongly wiped the pending set too.
        for (const QString &path : touchedDuringRun)
            tracker.addTouchedPath(path);
        for (const Completed &completed : items)
            tracker.slotItemCompleted(itemOf(completed));
        tracker.slotSyncFinished(success);
        QCOMPARE(pendingOf(tracker), pendingAfter);

        // The run is over: nothing of it is left to hand back.
        QCOMPARE(currentRunOf(tracker), QStringList());
        // currentRunOf() reports only added paths; this also catches one lost through its extra
        // failed finish.
        QCOMPARE(pendingOf(tracker), pendingAfter);
    }

    void successfulItems_data()
    {
        // The enums are passed as int and cast back in successfulItems(), so they need no metatype
        // here.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<bool>("successful");

        QTest::newRow("Success") << int(SyncFileItem::Success) << int(TREELAY_INSTRUCTION_SYNC) << true;
        QTest::newRow("Conflict") << int(SyncFileItem::Conflict) << int(TREELAY_INSTRUCTION_CONFLICT) << true;
        QTest::newRow("FileIgnored") << int(SyncFileItem::FileIgnored) << int(TREELAY_INSTRUCTION_IGNORE) << true;
        QTest::newRow("Restoration") << int(SyncFileItem::Restoration) << int(TREELAY_INSTRUCTION_NEW) << true;
        // With NoStatus the instruction decides: NONE and UPDATE_METADATA count as success; SYNC,
        // NEW and IGNORE do not. IGNORE alone settles nothing, as it succeeds with FileIgnored but
        // fails with BlacklistedError.
        QTest::newRow("NoStatus, NONE") << int(SyncFileItem::NoStatus) << int(TREELAY_INSTRUCTION_NONE) << true;
        QTest::newRow("NoStatus, UPDATE_METADATA")
            << int(SyncFileItem::NoStatus) << int(TREELAY_INSTRUCTION_UPDATE_METADATA) << true;
        QTest::newRow("NoStatus, SYNC") << int(SyncFileItem::NoStatus) << int(TREELAY_INSTRUCTION_SYNC) << false;
        QTest::newRow("NoStatus, NEW") << int(SyncFileItem::NoStatus) << int(TREELAY_INSTRUCTION_NEW) << false;
        QTest::newRow("NoStatus, IGNORE") << int(SyncFileItem::NoStatus) << int(TREELAY_INSTRUCTION_IGNORE) << false;
        QTest::newRow("FatalError") << int(SyncFileItem::FatalError) << int(TREELAY_INSTRUCTION_SYNC) << false;
        QTest::newRow("NormalError") << int(SyncFileItem::NormalError) << int(TREELAY_INSTRUCTION_SYNC) << false;
        QTest::newRow("SoftError") << int(SyncFileItem::SoftError) << int(TREELAY_INSTRUCTION_SYNC) << false;
        QTest::newRow("FileLocked") << int(SyncFileItem::FileLocked) << int(TREELAY_INSTRUCTION_SYNC) << false;
        QTest::newRow("FileNameInvalid") << int(SyncFileItem::FileNameInvalid) << int(TREELAY_INSTRUCTION_IGNORE) << false;
        QTest::newRow("DetailError") << int(SyncFileItem::DetailError) << int(TREELAY_INSTRUCTION_SYNC) << false;
        QTest::newRow("BlacklistedError") << int(SyncFileItem::BlacklistedError) << int(TREELAY_INSTRUCTION_IGNORE) << false;
    }

    void successfulItems()
    {
        QFETCH(int, status);
        QFETCH(int, instruction);
        QFETCH(bool, successful);

        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("f"));
        tracker.startSyncPartialDiscovery();
        tracker.slotItemCompleted(itemOf({ QStringLiteral("f"), SyncFileItem::Status(status), SyncInstructions(instruction), QString() }));

        // A successful item leaves the run; any other is pending again at once.
        QCOMPARE(pendingOf(tracker), successful ? QStringList() : QStringList { "f" });
        // Nor does a failed run bring a wiped path back.
        tracker.slotSyncFinished(false);
        // For a failed item this also shows that the finish neither drops the path nor lists it
        // twice.
        QCOMPARE(pendingOf(tracker), successful ? QStringList() : QStringList { "f" });
    }

    void fullDiscovery()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.startSyncPartialDiscovery();
        tracker.addTouchedPath(QStringLiteral("b"));

        // At this point "a" is in the run and "b" is pending. A full discovery looks everywhere,
        // so both are dropped.
        tracker.startSyncFullDiscovery();
        QVERIFY(tracker.localDiscoveryPaths().empty());
        QCOMPARE(currentRunOf(tracker), QStringList());

        // Started again because currentRunOf() has ended the run before. No paths are held now:
        // "ok" leaves no trace, while "broken" becomes pending and outlives the successful finish.
        tracker.startSyncFullDiscovery();
        tracker.slotItemCompleted(itemOf(succeeded(QStringLiteral("ok"))));
        tracker.slotItemCompleted(itemOf(failed(QStringLiteral("broken"))));
        tracker.slotSyncFinished(true);
        QCOMPARE(pendingOf(tracker), QStringList { "broken" });
    }

    void secondPartialStartReplacesTheRun()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("first"));
        tracker.startSyncPartialDiscovery();
        tracker.addTouchedPath(QStringLiteral("second"));
        // No finish came in between: "first" is dropped with the replaced run, not merged into the
        // new one.
        tracker.startSyncPartialDiscovery();
        QVERIFY(tracker.localDiscoveryPaths().empty());
        QCOMPARE(currentRunOf(tracker), QStringList { "second" });
    }

    void pathsInOrder()
    {
        LocalDiscoveryTracker tracker;
        // "B" sorts before "a", and "-" before "/", so "a-b" stands between "a" and its child
        // "a/b". Code that walks the set cannot expect children right after their parent.
        for (const char *path : { "b", "a/z", "B", "a", "a/z", "a-b", "a/b" })
            tracker.addTouchedPath(QString::fromLatin1(path));
        // Plain code-unit order, each path once.
        QCOMPARE(pendingOf(tracker), (QStringList { "B", "a", "a-b", "a/b", "a/z", "b" }));
    }

    void logLines()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("sync.localdiscoverytracker.debug=true"));
        QVector<LogLine> lines;
        s_logLines = &lines;
        const QtMessageHandler previous = qInstallMessageHandler(recordLogLine);

        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.addTouchedPath(QStringLiteral("n"));
        tracker.startSyncPartialDiscovery();
        tracker.slotItemCompleted(itemOf(succeeded(QStringLiteral("a"))));
        // The first completion took "a" out of the run, so this one finds nothing to wipe and must
        // log nothing.
        tracker.slotItemCompleted(itemOf(succeeded(QStringLiteral("a"))));
        tracker.slotItemCompleted(itemOf(failed(QStringLiteral("e"))));
        tracker.slotSyncFinished(false);
        // No run is left by now, yet the finish still logs its line.
        tracker.slotSyncFinished(true);
        tracker.startSyncFullDiscovery();

        // Restored before the first comparison: a failing QCOMPARE returns at once and would leave
        // the handler writing to a list that no longer exists.
        qInstallMessageHandler(previous);
        s_logLines = nullptr;
        QLoggingCategory::setFilterRules(QString());

        QStringList messages;
        for (const LogLine &line : lines) {
            // The handler takes in every category, so a stray message from elsewhere fails here.
            QCOMPARE(line.category, QStringLiteral("sync.localdiscoverytracker"));
            messages.append(line.message);
        }
        // A path wiped once is logged once.
        QCOMPARE(messages,
            (QStringList { "inserted touched \"a\"", "inserted touched \"n\"",
                "partial discovery with paths:  (\"a\", \"n\")", "wiped successful item \"a\"", "inserted error item \"e\"",
                "sync failed, keeping last sync's local discovery path list",
                "sync success, forgetting last sync's local discovery path list", "full discovery" }));
    }
};

QTEST_GUILESS_MAIN(TestLocalDiscoveryTracker)
#include "testlocaldiscoverytracker.moc"
