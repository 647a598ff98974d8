// The tray's sync status header over real folders of alice's account: the
// row each folder state shows, progress and its texts, errors of several
// folders, and following the current account and its connection.

#include "common/utility.h"
#include "config/theme.h"
#include "fixtures/trayfixture.h"
#include "propagation/progressinfo.h"
#include "tray/syncstatussummary.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QSignalSpy>

using namespace FHC;
using namespace TrayTest;

namespace {

// Builds an upload of a plain file, the only kind these tests need. Path, instruction and size are
// the parts that matter to the header, and the fields not set here keep their defaults, so callers
// that need a status or an error text set it on the result.
SyncFileItem item(const QString &path, SyncInstructions instruction, qint64 size)
{
    SyncFileItem i;
    i._file = path;
    i._instruction = instruction;
    i._size = size;
    i._direction = SyncFileItem::Up;
    i._type = ItemTypeFile;
    return i;
}

// One reading of the header, taken by textsOf() right after the step under test. textsOf() fills
// it by position, and status and detail have the same type, so a change of the field order here
// would still compile while swapping the two texts.
struct Texts
{
    bool syncing;
    QString status;
    QString detail;
    QUrl icon;
};

Texts textsOf(const SyncStatusSummary &summary)
{
    return { summary.syncing(), summary.syncStatusString(), summary.syncStatusDetailString(), summary.syncIcon() };
}

const QString allSynced = QStringLiteral("All synced!");
// Errors read "couldn't" and warnings read "could not". The two texts differ in nothing else, and
// the tests compare them exactly to tell an error from a warning.
const QString someErrors = QStringLiteral("Some files couldn't be synced!");
const QString seeErrors = QStringLiteral("See below for errors");

} // namespace

// The server, the two accounts and the folders _a and _b are made once and shared by all test
// functions. init() puts the current user and both folders back to a known state, so a function
// may leave them in error or running. Each function makes its own SyncStatusSummary, and folders
// that collect conflicts or held back items for one data row are added and removed within it.
// QObject has to stay the first base class, as moc requires.
class TestSyncStatusSummary : public QObject, public TrayTest::Fixture
{
    Q_OBJECT

    AccountStatePtr _offline;
    // Set in initTestCase() and used by the functions after it, so no test may remove these two. A
    // test that needs a folder it can remove adds one of its own.
    Folder *_a = nullptr;
    Folder *_b = nullptr;

    /// Sets the folder's outcome and tells the manager's listeners, as the end of a run does.
    void finish(Folder *folder, SyncResult::Status status)
    {
        // The signal carries only the folder, so a listener has to ask the folder for its state.
        // The state must therefore be set before the signal goes out, or the header would show the
        // previous one.
        folder->setSyncState(status);
        emit _folderMan->folderSyncStateChange(folder);
    }

    /// Unresolved conflicts in the folder's result, as its conflict scan reports them.
    static void addConflict(Folder *folder)
    {
        // The slot is called by name, which needs no access to it from here. The call returns
        // false when no slot has this name and these argument types, so a renamed slot fails the
        // test instead of leaving the folder without its conflict.
        QVERIFY(QMetaObject::invokeMethod(folder, "slotFolderConflicts", Q_ARG(QString, folder->alias()),
            Q_ARG(QStringList, QStringList { QStringLiteral("x (conflicted copy).txt") })));
    }

    /// An item the error blacklist holds back, as discovery reports it while its wait runs.
    static void holdBack(Folder *folder, const QString &path)
    {
        // The instruction is the same as for an ignored file. Only the BlacklistedError status
        // tells the two apart, and the header has to warn for this one while it reads as synced
        // for the other.
        auto held = SyncFileItemPtr::create(item(path, TREELAY_INSTRUCTION_IGNORE, 0));
        held->_status = SyncFileItem::BlacklistedError;
        held->_errorString = QStringLiteral("Insufficient space (skipped due to earlier error, trying again in 25 second(s))");
        // Q_ARG passes the type by its written name, which has to match the slot's signature, so
        // the namespace is spelled out although the file uses it.
        QVERIFY(QMetaObject::invokeMethod(folder, "slotItemCompleted", Q_ARG(FHC::SyncFileItemPtr, held)));
    }

    // Looks up the user's id at the time of the call, since switching takes an id and not an
    // account. A summary shows the current user's folders, so this has to come before load()
    // wherever another account was current.
    void makeAliceCurrent()
    {
        UserModel::instance()->switchCurrentUser(UserModel::instance()->findUserIdForAccount(_alice.data()));
    }

private slots:
    void initTestCase()
    {
        // The order matters: the accounts need the server, and the folders need alice's account.
        // connectedAlice() returns her state and hands the second account's state back through the
        // pointer. A failure here keeps the test functions from running at all.
        QVERIFY(initSocketSuite());
        QVERIFY(initServer());
        _alice = connectedAlice(&_offline);
        QVERIFY(_alice && _offline);
        _a = addFolder(_alice, QStringLiteral("a"));
        _b = addFolder(_alice, QStringLiteral("b"));
        QVERIFY(_a && _b);
    }
    void init()
    {
        // Runs before each function and also before each data row. It does not bring back a lost
        // connection, so a test that disconnects alice has to connect her again itself.
        makeAliceCurrent();
        for (Folder *folder : { _a, _b }) {
            folder->prepareToSync(); // forgets the conflicts of earlier functions
            folder->setSyncState(SyncResult::Success);
        }
    }
    // Stops everything once, after the last function, because init() only resets the shared
    // folders and could not build them again.
    void cleanupTestCase() { stopAll(); }

    void startsAllSynced()
    {
        // load() is left out on purpose: a summary has to read as synced as soon as it is
        // constructed, with progress full at 1.0 rather than at 0.
        SyncStatusSummary summary;
        QCOMPARE(summary.syncStatusString(), allSynced);
        QCOMPARE(summary.syncIcon(), Theme::instance()->syncStatusOk());
        QCOMPARE(summary.syncProgress(), 1.0);
        QVERIFY(!summary.syncing());
        QVERIFY(summary.syncStatusDetailString().isEmpty());
    }

    // Each row gives a folder's state, with or without a conflict, and the header expected for it.
    // A conflict alone turns Success and Problem into a warning; without one, Problem reads as
    // synced. Paused and a requested abort look the same, and so do the four states of a run that
    // is waiting, preparing, running or undefined. The last column is true for warnings as well as
    // for errors. The state travels as an int, so the enum needs no registration as a column type.
    void stateRows_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<bool>("syncing");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QUrl>("icon");
        QTest::addColumn<bool>("inErrorSet");
        const Theme *t = Theme::instance();
        const QString warn = QStringLiteral("Some files could not be synced!");
        const QString seeWarn = QStringLiteral("See below for warnings");
        QTest::newRow("success") << int(SyncResult::Success) << false << false << allSynced << QString() << t->syncStatusOk() << false;
        QTest::newRow("success with a conflict") << int(SyncResult::Success) << true << false << warn << seeWarn << t->syncStatusWarning() << true;
        QTest::newRow("problem without conflicts") << int(SyncResult::Problem) << false << false << allSynced << QString() << t->syncStatusOk() << false;
        QTest::newRow("problem with a conflict") << int(SyncResult::Problem) << true << false << warn << seeWarn << t->syncStatusWarning() << true;
        QTest::newRow("error") << int(SyncResult::Error) << false << false << someErrors << seeErrors << t->syncStatusError() << true;
        QTest::newRow("setup error") << int(SyncResult::SetupError) << false << false << someErrors << seeErrors << t->syncStatusError() << true;
        QTest::newRow("paused") << int(SyncResult::Paused) << false << false << QStringLiteral("Sync paused") << QString() << t->syncStatusPause() << false;
        QTest::newRow("abort requested") << int(SyncResult::SyncAbortRequested) << false << false << QStringLiteral("Sync paused") << QString() << t->syncStatusPause() << false;
        QTest::newRow("running") << int(SyncResult::SyncRunning) << false << true << QStringLiteral("Syncing") << QString() << t->syncStatusRunning() << false;
        QTest::newRow("not yet started") << int(SyncResult::NotYetStarted) << false << true << QStringLiteral("Syncing") << QString() << t->syncStatusRunning() << false;
        QTest::newRow("preparing") << int(SyncResult::SyncPrepare) << false << true << QStringLiteral("Syncing") << QString() << t->syncStatusRunning() << false;
        QTest::newRow("undefined") << int(SyncResult::Undefined) << false << true << QStringLiteral("Syncing") << QString() << t->syncStatusRunning() << false;
    }
    void stateRows()
    {
        QFETCH(int, status);
        QFETCH(bool, conflict);
        QFETCH(bool, syncing);
        QFETCH(QString, text);
        QFETCH(QString, detail);
        QFETCH(QUrl, icon);
        QFETCH(bool, inErrorSet);

        // A folder of its own, so that conflicts of one row do not reach the next.
        Folder *folder = addFolder(_alice, QStringLiteral("row-%1").arg(QTest::currentDataTag()));
        // Success before load() makes the header start from "All synced!" in each row, which the
        // signal count at the end relies on.
        folder->setSyncState(SyncResult::Success);
        SyncStatusSummary summary;
        summary.load();
        if (conflict)
            addConflict(folder);
        // The spy starts after load() and after the conflict, so it counts only what finish()
        // causes. For "error" the text goes from "All synced!" to the error text, one signal; for
        // "success" it stays the same, none.
        QSignalSpy changed(&summary, &SyncStatusSummary::syncStatusStringChanged);
        finish(folder, SyncResult::Status(status));

        const Texts texts = textsOf(summary);
        QCOMPARE(texts.syncing, syncing);
        QCOMPARE(texts.status, text);
        QCOMPARE(texts.detail, detail);
        QCOMPARE(texts.icon, icon);
        QCOMPARE(summary.foldersWithErrors().contains(folder->alias()), inErrorSet);
        QCOMPARE(changed.size(), text == allSynced ? 0 : 1); // a signal only for a real change
        // A folder left in error would be picked up by the next row's load(), and its header would
        // no longer start as synced.
        _folderMan->removeFolder(folder);
    }

    void itemsHeldBackByTheBlacklistAreNeverAllSynced_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("heldBack");
        QTest::addColumn<bool>("warning");
        // An ignored file alone still reads as synced.
        QTest::newRow("problem, ignored files only") << int(SyncResult::Problem) << false << false;
        // The folder's own state does not decide here: an item held back gives the warning after a
        // Problem and after a Success alike.
        QTest::newRow("problem, a folder held back") << int(SyncResult::Problem) << true << true;
        QTest::newRow("success, an item held back") << int(SyncResult::Success) << true << true;
    }
    void itemsHeldBackByTheBlacklistAreNeverAllSynced()
    {
        QFETCH(int, status);
        QFETCH(bool, heldBack);
        QFETCH(bool, warning);

        Folder *folder = addFolder(_alice, QStringLiteral("held-%1").arg(QTest::currentDataTag()));
        folder->setSyncState(SyncResult::Success);
        SyncStatusSummary summary;
        summary.load();
        // A run starts with this call, which clears what the folder remembers of the run before.
        // It has to come before the items are reported, or they would be forgotten again.
        folder->prepareToSync();
        // Reported in every row, so the held back item is the only difference between a row that
        // warns and one that reads as synced.
        auto ignored = SyncFileItemPtr::create(item(QStringLiteral("~lock.tmp"), TREELAY_INSTRUCTION_IGNORE, 0));
        ignored->_status = SyncFileItem::FileIgnored;
        QVERIFY(QMetaObject::invokeMethod(folder, "slotItemCompleted", Q_ARG(FHC::SyncFileItemPtr, ignored)));
        if (heldBack)
            holdBack(folder, QStringLiteral("Only here"));
        finish(folder, SyncResult::Status(status));

        const Texts texts = textsOf(summary);
        QVERIFY(!texts.syncing);
        QCOMPARE(texts.status, warning ? QStringLiteral("Some files could not be synced!") : allSynced);
        QCOMPARE(texts.detail, warning ? QStringLiteral("See below for warnings") : QString());
        QCOMPARE(texts.icon, warning ? Theme::instance()->syncStatusWarning() : Theme::instance()->syncStatusOk());
        QCOMPARE(summary.foldersWithErrors().contains(folder->alias()), warning);

        // The run that puts it on the server ends the warning.
        folder->prepareToSync();
        // This second run reports no item at all, so nothing is held back any more and the same
        // Success that warned before now reads as synced.
        finish(folder, SyncResult::Success);
        QCOMPARE(summary.syncStatusString(), allSynced);
        _folderMan->removeFolder(folder);
    }

    // The fraction comes from bytes where there are any and from files otherwise: 1000000 of
    // 2000000 bytes gives 0.5, and 3 of 10 deletions without sizes gives 0.3. With no files at all
    // it is 0.0 and the text stays a plain "Syncing", without a count.
    void progress_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("filesDone");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("bytesDone");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail"); // "<eta>": the trusted estimate's form
        QTest::newRow("3 of 10 deletions, no sizes") << 10 << 3 << qint64(0) << qint64(0) << 0.3 << QStringLiteral("Syncing file 3 of 10")
                                                     << QString();
        QTest::newRow("half the bytes") << 2 << 1 << qint64(2000000) << qint64(1000000) << 0.5 << QStringLiteral("Syncing file 1 of 2")
                                        << QStringLiteral("<eta>");
        QTest::newRow("all done: no estimate to trust") << 2 << 2 << qint64(2000000) << qint64(2000000) << 1.0
                                                        << QStringLiteral("Syncing file 2 of 2")
                                                        << QStringLiteral("%1 of %2").arg(Utility::octetsToString(2000000), Utility::octetsToString(2000000));
        QTest::newRow("nothing to do") << 0 << 0 << qint64(0) << qint64(0) << 0.0 << QStringLiteral("Syncing") << QString();
    }
    void progress()
    {
        QFETCH(int, files);
        QFETCH(int, filesDone);
        QFETCH(qint64, bytes);
        QFETCH(qint64, bytesDone);
        QFETCH(double, fraction);
        QFETCH(QString, status);
        QFETCH(QString, detail);

        SyncStatusSummary summary;
        summary.load();
        finish(_a, SyncResult::SyncRunning);

        ProgressInfo progress;
        progress._status = ProgressInfo::Propagation;
        // Shares the bytes evenly among the files, so the rows need byte counts that divide by
        // their file counts: 2000000 over 2 files is 1000000 each, and one finished file makes
        // bytesDone 1000000. Without files it stays 0 and avoids a division by zero. A size of 0
        // also selects deletions below, which count as files but carry no bytes.
        const qint64 each = files ? bytes / files : 0;
        for (int n = 0; n < files; ++n)
            progress.adjustTotalsForFile(item(QStringLiteral("f%1").arg(n), each ? TREELAY_INSTRUCTION_NEW : TREELAY_INSTRUCTION_REMOVE, each));
        for (int n = 0; n < filesDone; ++n)
            progress.setProgressComplete(item(QStringLiteral("f%1").arg(n), each ? TREELAY_INSTRUCTION_NEW : TREELAY_INSTRUCTION_REMOVE, each));
        // Checks the row's own numbers before the header sees them, so a mismatch in the table is
        // not taken for an error of the header.
        QCOMPARE(progress.completedSize(), bytesDone);
        emit _a->progressInfo(progress);

        QCOMPARE(summary.syncProgress(), fraction);
        QCOMPARE(summary.syncStatusString(), status);
        // The time left depends on how fast the test ran, so the table cannot hold it. The
        // expected text is built here from the same ProgressInfo that was sent.
        if (detail == QLatin1String("<eta>")) {
            QVERIFY(progress.trustEta());
            detail = QStringLiteral("%1 of %2 · %3 left")
                         .arg(Utility::octetsToString(bytesDone), Utility::octetsToString(bytes),
                             Utility::durationToDescriptiveString1(progress.totalProgress().estimatedEta));
        }
        QCOMPARE(summary.syncStatusDetailString(), detail);
        QVERIFY(summary.syncing()); // the icon and the flag follow the folder's state only
        QCOMPARE(summary.syncIcon(), Theme::instance()->syncStatusRunning());
    }

    // A run reports progress for every file. The header follows a burst at a
    // pace a person can read, ends on the newest figures, and the run's end
    // still shows its state after them.
    void aBurstOfProgressIsShownAtAReadablePace()
    {
        SyncStatusSummary summary;
        summary.load();
        finish(_a, SyncResult::SyncRunning);
        QStringList shown;
        // Connected after the run has started, so the plain "Syncing" of that step is not in the
        // list.
        connect(&summary, &SyncStatusSummary::syncStatusStringChanged, &summary, [&] { shown.append(summary.syncStatusString()); });

        const int files = 200;
        ProgressInfo progress;
        progress._status = ProgressInfo::Propagation;
        // All 200 files are counted before the first one completes, so the total in the texts
        // stays at 200 throughout the burst.
        for (int n = 0; n < files; ++n)
            progress.adjustTotalsForFile(item(QStringLiteral("f%1").arg(n), TREELAY_INSTRUCTION_REMOVE, 0));
        for (int n = 0; n < files; ++n) {
            progress.setProgressComplete(item(QStringLiteral("f%1").arg(n), TREELAY_INSTRUCTION_REMOVE, 0));
            emit _a->progressInfo(progress);
        }
        // The loop above never returns to the event loop, so no timer can fire during it. The
        // first report shows at once as "1 of 200", and the 199 after it are held back.
        QCOMPARE(shown, QStringList { QStringLiteral("Syncing file 1 of %1").arg(files) });
        // Waiting runs the event loop, which lets the held back figures through. The single
        // argument fills both places, giving "200 of 200".
        QTRY_VERIFY(shown.contains(QStringLiteral("Syncing file %1 of %1").arg(files)));
        // Leaves room for the first text, the last one and one in between, where showing every
        // report would give 200.
        QVERIFY2(shown.filter(QStringLiteral("Syncing file")).size() <= 3, qPrintable(shown.join(QLatin1String(", "))));

        // Figures held back come before the state of the run's end, not after it.
        progress.adjustTotalsForFile(item(QStringLiteral("late"), TREELAY_INSTRUCTION_REMOVE, 0));
        // One more file makes it 200 of 201. No event loop runs between this report and the check,
        // so finish() itself has to bring out the figures still held back, and only then the new
        // state.
        emit _a->progressInfo(progress);
        finish(_a, SyncResult::Success);
        QCOMPARE(shown.mid(shown.size() - 2), (QStringList { QStringLiteral("Syncing file %1 of %2").arg(files).arg(files + 1), allSynced }));
    }

    void progressOfOtherAccountsIsIgnored()
    {
        Folder *other = addFolder(_offline, QStringLiteral("other"));
        SyncStatusSummary summary;
        summary.load();
        ProgressInfo progress;
        progress.adjustTotalsForFile(item(QStringLiteral("x"), TREELAY_INSTRUCTION_REMOVE, 0));
        // Had this reached the header, progress would have dropped from 1.0 to 0 of 1 files. The
        // error sent next must not reach it either, since alice is the current user.
        emit other->progressInfo(progress);
        finish(other, SyncResult::Error);
        QCOMPARE(summary.syncStatusString(), allSynced);
        QCOMPARE(summary.syncProgress(), 1.0);
        _folderMan->removeFolder(other);
    }

    void errorsStayUntilTheirFolderSucceeds()
    {
        SyncStatusSummary summary;
        summary.load();
        finish(_a, SyncResult::Error);
        QCOMPARE(summary.syncStatusString(), someErrors);

        // b runs and ends well: a's errors stay, and the header no longer spins.
        finish(_b, SyncResult::SyncRunning);
        // A running folder shows as syncing even while another one is in error. The error is kept
        // in the set meanwhile and comes back when the run ends.
        QVERIFY(summary.syncing());
        finish(_b, SyncResult::Success);
        QVERIFY(!summary.syncing());
        QCOMPARE(summary.syncStatusString(), someErrors);
        QCOMPARE(summary.syncStatusDetailString(), seeErrors);
        QCOMPARE(summary.syncIcon(), Theme::instance()->syncStatusError());
        QCOMPARE(summary.foldersWithErrors(), QStringList { _a->alias() });

        // a ends well: all synced, and a leaves the set.
        finish(_a, SyncResult::Success);
        QCOMPARE(summary.syncStatusString(), allSynced);
        QVERIFY(summary.foldersWithErrors().isEmpty());
    }

    void warningsOfOthersStayAsWarnings()
    {
        SyncStatusSummary summary;
        summary.load();
        // A conflict puts the folder into the same set as an error does. When b ends, the header
        // has to word it by what a really has, a warning, and not take every member of the set for
        // an error.
        addConflict(_a);
        finish(_a, SyncResult::Success);
        finish(_b, SyncResult::SyncRunning);
        finish(_b, SyncResult::Success);
        QVERIFY(!summary.syncing());
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Some files could not be synced!"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->syncStatusWarning());
    }

    void loadStartsFromTheFoldersResults()
    {
        // Happens before the summary exists, so no signal can tell it. load() has to read the
        // error from the folder's result.
        finish(_a, SyncResult::Error);
        SyncStatusSummary summary;
        summary.load();
        QCOMPARE(summary.syncStatusString(), someErrors);
        QCOMPARE(summary.foldersWithErrors(), QStringList { _a->alias() });
        // A second load forgets the set and recomputes; progress is still connected once.
        finish(_a, SyncResult::Success);
        summary.load();
        QCOMPARE(summary.syncStatusString(), allSynced);
    }

    void connectionChanges()
    {
        finish(_a, SyncResult::Error);
        SyncStatusSummary summary;
        summary.load();
        QCOMPARE(summary.syncStatusString(), someErrors);

        // The lost connection outranks a's error: text, icon and detail all change, and the detail
        // is emptied.
        _alice->setState(AccountState::Disconnected);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Offline"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->folderOffline());
        QVERIFY(summary.syncStatusDetailString().isEmpty());
        QVERIFY(!summary.syncing());
        // While offline, folder states show "Offline" too.
        finish(_b, SyncResult::SyncRunning);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Offline"));

        // Coming back shows all synced whatever the folders' errors; the folders then
        // queue themselves, which the header shows next.
        QStringList shown;
        connect(&summary, &SyncStatusSummary::syncStatusStringChanged, this, [&] { shown.append(summary.syncStatusString()); });
        // Also restores the connection for the functions that follow, as init() does not.
        _alice->setState(AccountState::Connected);
        QVERIFY(!shown.isEmpty());
        // Only the first text is checked, because what comes after depends on how quickly the
        // folders queue themselves.
        QCOMPARE(shown.first(), allSynced);
    }

    void anotherAccountWithoutFoldersShowsItsOwnState()
    {
        finish(_a, SyncResult::Error);
        SyncStatusSummary summary;
        summary.load();
        QCOMPARE(summary.syncStatusString(), someErrors);

        // The other account has no folder here: its own connection shows, not alice's errors.
        UserModel::instance()->switchCurrentUser(UserModel::instance()->findUserIdForAccount(_offline.data()));
        summary.load();
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Offline"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->folderOffline());
        QVERIFY(summary.syncStatusDetailString().isEmpty());
        // alice's folders no longer reach it.
        finish(_a, SyncResult::SyncRunning);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Offline"));

        // The other account is still current, so the header does not hear of this. load() has to
        // find the running folders by itself once alice is back.
        finish(_b, SyncResult::SyncRunning);
        makeAliceCurrent();
        summary.load();
        QVERIFY(summary.syncing());
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Syncing"));
    }
};

// Runs the private slots in the order of their declaration, inside an application object whose
// event loop the waiting checks need.
QTEST_MAIN(TestSyncStatusSummary)
#include "testsyncstatussummary.moc"
