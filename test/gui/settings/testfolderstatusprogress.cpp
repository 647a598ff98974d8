// The status and progress texts of folder rows: synthetic progress records
// of a run, the waiting text along the sync queue, and a run that changed the
// folder structure listing the folder afresh.

#include "folderstatusfixture.h"

#include "common/utility.h"
#include "propagation/progressinfo.h"

#include <QWidget>

using namespace FolderStatusTest;

namespace {
// Hand-made progress records go into a folder row, and the texts and numbers it then shows are
// checked. The tests build items with item(), enter them into a ProgressInfo, emit it through the
// folder's progressInfo signal and read the row back with textsOf. An item is added to the totals
// before progress or completion is set for it, since the shares shown are measured against those
// totals. Where records are sent, the model belongs to a QWidget, because a hidden page ignores
// them. The queue test uses the folder manager's scheduling instead, and the last test does a real
// sync.
SyncFileItem item(const QString &path, SyncInstructions instruction, qint64 size, SyncFileItem::Direction direction = SyncFileItem::Down,
    ItemType type = ItemTypeFile)
{
    SyncFileItem i;
    i._file = path;
    i._instruction = instruction;
    i._size = size;
    i._direction = direction;
    i._type = type;
    i._status = SyncFileItem::NoStatus;
    return i;
}

// A copy of what a row shows at one moment, so that values from before a record can be compared
// with those after it.
struct Texts
{
    QString item;
    QString overall;
    int percent;
    int warnings;
};
}

// Lets QtTest store the function type in a data column and fetch it again.
Q_DECLARE_METATYPE(std::function<void(FHC::ProgressInfo &)>)

class TestFolderStatusProgress : public QObject, public FolderStatusTest::Fixture
{
    Q_OBJECT

    Texts textsOf(const FolderStatusModel &model, int row = 0)
    {
        const QModelIndex i = model.index(row);
        // A role without a value turns into an empty string or 0 here, so a missing record and an
        // empty one look alike.
        return { i.data(FolderStatusModel::ItemProgressTextRole).toString(), i.data(FolderStatusModel::OverallStatusTextRole).toString(),
            i.data(FolderStatusModel::OverallPercentRole).toInt(), i.data(FolderStatusModel::WarningTotalRole).toInt() };
    }

private slots:
    void initTestCase() { QVERIFY(initSuite()); }
    void cleanup() { resetFolders(); }

    void progressTexts_data()
    {
        using Setup = std::function<void(ProgressInfo &)>;
        // The column holds a function and not a finished record, so each row fills in its own
        // fresh ProgressInfo when the test runs.
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("itemText"); // "<kept>": unchanged from the run before
        QTest::addColumn<QString>("overallText"); // ends with
        QTest::addColumn<int>("percent"); // -1: unchanged

        // Formatted by the shared helper, so the expected texts do not fix a unit or number
        // format.
        const QString mb1 = Utility::octetsToString(1000000);
        const QString mb2 = Utility::octetsToString(2000000);

        QTest::newRow("remote discovery") << Setup([](ProgressInfo &p) {
            p._status = ProgressInfo::Discovery;
            p._currentDiscoveredRemoteFolder = QStringLiteral("Photos");
        }) << "<kept>" << "Checking for changes in remote \"Photos\"" << -1;
        QTest::newRow("local discovery") << Setup([](ProgressInfo &p) {
            p._status = ProgressInfo::Discovery;
            p._currentDiscoveredLocalFolder = QStringLiteral("Music");
        }) << "<kept>" << "Checking for changes in local \"Music\"" << -1;
        QTest::newRow("reconcile") << Setup([](ProgressInfo &p) { p._status = ProgressInfo::Reconcile; })
                                   << "<kept>" << "Reconciling changes" << -1;
        QTest::newRow("half a download, no rate") << Setup([](ProgressInfo &p) {
            p._status = ProgressInfo::Propagation;
            // 1000000 of 2000000 bytes are set as done, which gives 50 percent. The unfinished
            // file already counts as file 1 of 1.
            const SyncFileItem i = item(QStringLiteral("dir/big.bin"), TREELAY_INSTRUCTION_NEW, 2000000);
            p.adjustTotalsForFile(i);
            p.setProgressItem(i, 1000000);
        }) << QStringLiteral("downloading dir/big.bin (%1 of %2)").arg(mb1, mb2)
           << QStringLiteral("%1 of %2, file 1 of 1").arg(mb1, mb2) << 50;
        QTest::newRow("deletions") << Setup([](ProgressInfo &p) {
            p._status = ProgressInfo::Propagation;
            // Deletions carry no bytes, so the share comes from the number of files: 3 of 10
            // completed is 30 percent. The last one completed, d2, is the one named.
            for (int n = 0; n < 10; ++n)
                p.adjustTotalsForFile(item(QStringLiteral("d%1").arg(n), TREELAY_INSTRUCTION_REMOVE, 0));
            for (int n = 0; n < 3; ++n)
                p.setProgressComplete(item(QStringLiteral("d%1").arg(n), TREELAY_INSTRUCTION_REMOVE, 0));
        }) << "deleting d2" << "file 3 of 10" << 30;
        // A record with nothing in it clears both texts and the percentage, unlike the discovery
        // rows, which keep the item text and percentage from before.
        QTest::newRow("nothing yet") << Setup([](ProgressInfo &p) { p._status = ProgressInfo::Starting; }) << "" << "" << 0;
    }

    void progressTexts()
    {
        using Setup = std::function<void(ProgressInfo &)>;
        QFETCH(Setup, setup);
        QFETCH(QString, itemText);
        QFETCH(QString, overallText);
        QFETCH(int, percent);

        QVERIFY(setUpFolders({ QStringLiteral("/Docs") }));
        QWidget page;
        // The page owns the model and deletes it when it goes out of scope, also when a failed
        // check leaves the function early.
        auto *model = new FolderStatusModel(&page);
        model->setAccountState(_state.data());
        page.show();
        Folder *docs = folder(QStringLiteral("Docs"));

        // A run before, so "kept" values are visible.
        ProgressInfo before;
        before._status = ProgressInfo::Propagation;
        const SyncFileItem first = item(QStringLiteral("a.txt"), TREELAY_INSTRUCTION_NEW, 100);
        // The totals are 100 and 300 bytes, and the first file is then completed: 100 of 400 is
        // the 25 percent checked below.
        before.adjustTotalsForFile(first);
        before.adjustTotalsForFile(item(QStringLiteral("b.txt"), TREELAY_INSTRUCTION_NEW, 300));
        before.setProgressComplete(first);
        emit docs->progressInfo(before);
        const Texts earlier = textsOf(*model);
        QCOMPARE(earlier.percent, 25);

        ProgressInfo progress;
        setup(progress);
        // Created after the first record was sent, so the count of 1 belongs to the second record
        // alone.
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        emit docs->progressInfo(progress);
        QCOMPARE(changed.count(), 1);
        // The third argument of dataChanged is the list of roles. Vectors are compared in order,
        // so the model must name the roles in this sequence too.
        QCOMPARE(changed.first().at(2).value<QVector<int>>(),
            (QVector<int> { FolderStatusModel::ItemProgressTextRole, FolderStatusModel::WarningTotalRole, Qt::ToolTipRole }));

        const Texts now = textsOf(*model);
        QCOMPARE(now.item, itemText == QLatin1String("<kept>") ? earlier.item : itemText);
        // Any text ends with an empty string, so the empty case needs an exact comparison.
        if (overallText.isEmpty())
            QCOMPARE(now.overall, QString());
        else
            QVERIFY2(now.overall.endsWith(overallText), qPrintable(now.overall));
        QCOMPARE(now.percent, percent == -1 ? earlier.percent : percent);
        // A record with texts shows its item line as the tip; an empty one the folder's status.
        if (!now.item.isEmpty() || !now.overall.isEmpty())
            QCOMPARE(model->index(0).data(Qt::ToolTipRole).toString(), now.item);
        else
            QVERIFY(model->index(0).data(Qt::ToolTipRole).toString().endsWith(docs->path()));
    }

    void uploadsWithARateNameEveryFile()
    {
        QVERIFY(setUpFolders({ QStringLiteral("/Docs") }));
        QWidget page;
        auto *model = new FolderStatusModel(&page);
        model->setAccountState(_state.data());
        page.show();

        ProgressInfo progress;
        progress._status = ProgressInfo::Propagation;
        for (const QString &name : { QStringLiteral("a.txt"), QStringLiteral("b.txt") }) {
            const SyncFileItem i = item(QStringLiteral("dir/") + name, TREELAY_INSTRUCTION_NEW, 5000000, SyncFileItem::Up);
            progress.adjustTotalsForFile(i);
            progress.setProgressItem(i, 1000000);
            // The text with a rate appears just when there is one, so the estimate is updated by
            // hand after the progress is set. The check on the sum below makes sure that a rate
            // came out.
            progress._currentItems[i._file]._progress.update();
        }
        QStringList names;
        qint64 up = 0;
        // Names are gathered in the order in which _currentItems is walked, so the expected text
        // does not assume that a.txt comes first. The rates of both files are added up.
        for (const auto &entry : qAsConst(progress._currentItems)) {
            names.append(QStringLiteral("\"%1\"").arg(QFileInfo(entry._item._file).fileName()));
            up += progress.fileProgress(entry._item).estimatedBandwidth;
        }
        QVERIFY(up > 0);
        emit folder(QStringLiteral("Docs"))->progressInfo(progress);
        QCOMPARE(textsOf(*model).item, QStringLiteral("Syncing %1, ↑ %2/s").arg(names.join(QStringLiteral(", ")), Utility::octetsToString(up)));
    }

    void warningsCountAndAHiddenPageSkipsProgress()
    {
        QVERIFY(setUpFolders({ QStringLiteral("/Docs") }));
        QWidget page;
        auto *model = new FolderStatusModel(&page);
        model->setAccountState(_state.data());
        Folder *docs = folder(QStringLiteral("Docs"));

        ProgressInfo progress;
        progress._status = ProgressInfo::Propagation;
        SyncFileItem bad = item(QStringLiteral("bad.txt"), TREELAY_INSTRUCTION_NEW, 10);
        // The item joins the totals while it still has no status and gets its error just before it
        // is completed, as a file that fails during a run would.
        progress.adjustTotalsForFile(bad);
        bad._status = SyncFileItem::SoftError;
        progress.setProgressComplete(bad);

        emit docs->progressInfo(progress);
        QCOMPARE(textsOf(*model).warnings, 0); // hidden: nothing done

        page.show();
        emit docs->progressInfo(progress);
        // The same record is sent twice on purpose: its failed file counts each time, so the
        // number adds up over records and is not read from the latest one.
        emit docs->progressInfo(progress);
        QCOMPARE(textsOf(*model).warnings, 2);

        // The end of the run resets the record.
        docs->setSyncState(SyncResult::Success);
        emit _folderMan->folderSyncStateChange(docs);
        const Texts after = textsOf(*model);
        QCOMPARE(after.warnings, 0);
        QCOMPARE(after.overall, QString());
    }

    void waitingTextFollowsTheQueue()
    {
        QVERIFY(setUpFolders({ QStringLiteral("/A"), QStringLiteral("/B"), QStringLiteral("/C") }));
        FolderStatusModel model;
        model.setAccountState(_state.data());
        // The order of scheduling sets the place in the queue. With A first, B has one folder
        // ahead of it and C has two.
        for (const QString &alias : { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") })
            _folderMan->scheduleFolder(folder(alias));

        QCOMPARE(model.index(0).data(FolderStatusModel::OverallStatusTextRole).toString(), QStringLiteral("Waiting …"));
        QCOMPARE(model.index(1).data(FolderStatusModel::OverallStatusTextRole).toString(), QStringLiteral("Waiting for 1 other folder(s) …"));
        QCOMPARE(model.index(2).data(FolderStatusModel::OverallStatusTextRole).toString(), QStringLiteral("Waiting for 2 other folder(s) …"));

        // A folder that cannot sync shows nothing, whatever its status.
        folder(QStringLiteral("C"))->setSyncPaused(true);
        emit _folderMan->folderSyncStateChange(folder(QStringLiteral("C")));
        QCOMPARE(model.index(2).data(FolderStatusModel::OverallStatusTextRole).toString(), QString());

        // The status is set before the signal goes out, so the row already finds the new one when
        // it updates. Preparing replaces the text about waiting for others.
        folder(QStringLiteral("B"))->setSyncState(SyncResult::SyncPrepare);
        emit _folderMan->folderSyncStateChange(folder(QStringLiteral("B")));
        QCOMPARE(model.index(1).data(FolderStatusModel::OverallStatusTextRole).toString(), QStringLiteral("Preparing to sync …"));
    }

    void aRunThatChangedTheStructureRelists()
    {
        QVERIFY(setUpFolders({ QStringLiteral("/Docs") }));
        _server->createDirectory(alice, QStringLiteral("/Docs/Sub/Inner"));
        FolderStatusModel model;
        model.setAccountState(_state.data());
        Folder *docs = folder(QStringLiteral("Docs"));
        QVERIFY(list(model, model.index(0)));
        // Loads a second level before the run, so that the end of the test can show what happens
        // to it.
        QVERIFY(list(model, model.indexForPath(docs, QStringLiteral("Sub"))));
        QCOMPARE(model.rowCount(model.indexForPath(docs, QStringLiteral("Sub"))), 1);

        _server->createDirectory(alice, QStringLiteral("/Docs/New"));
        // The spy is in place before the folder is scheduled, so the end of the run cannot be
        // missed.
        QSignalSpy finished(docs, &Folder::syncFinished);
        _folderMan->setSyncEnabled(true);
        _folderMan->scheduleFolder(docs);
        QVERIFY(finished.wait(30000));
        // The relisting under test depends on this result. Checking it first tells a run that saw
        // no new directory from a model that failed to react.
        QVERIFY(docs->syncResult().directoryTreeChanged());

        // The new listing arrives through the event loop, so the flag is polled.
        QTRY_VERIFY(model.infoForIndex(model.index(0))->_listed);
        QCOMPARE(childNames(model, model.index(0)), (QStringList { QStringLiteral("New"), QStringLiteral("Sub") }));
        // Sub was listed before the run but is now unlisted: listing the folder afresh drops the
        // levels below, and they have to be fetched again.
        QVERIFY(!model.infoForIndex(model.indexForPath(docs, QStringLiteral("Sub")))->_listed);
    }
};

QTEST_MAIN(TestFolderStatusProgress)
#include "testfolderstatusprogress.moc"
