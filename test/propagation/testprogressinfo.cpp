/*
 * Tests the bookkeeping behind the progress display: counts of files and bytes, smoothed rates and
 * the remaining time. A run announces its items with adjustTotalsForFile, reports transfers with
 * setProgressItem and ends them with setProgressComplete; a tick of the estimate timer turns the
 * progress since the last tick into rates. Most tests call that tick directly, which makes one
 * call stand for one second and the expected numbers exact. The last ones cover reset, the real
 * timer and copies that must not change with their source.
 */
#include "propagation/progressinfo.h"

#include <QtTest>

#include <limits>

using namespace FHC;

namespace {

// The defaults describe a plain file that stands for one item; a directory can stand for several,
// which is what affectedItems says.
SyncFileItem makeItem(const QString &file, SyncInstructions instruction, qint64 size, ItemType type = ItemTypeFile,
    quint32 affectedItems = 1)
{
    SyncFileItem item;
    item._file = file;
    item._instruction = instruction;
    item._type = type;
    item._size = size;
    item._affectedItems = affectedItems;
    item._direction = SyncFileItem::Down;
    return item;
}

// One tick of the estimate timer, without waiting a second for it.
void tick(ProgressInfo &info, int times = 1)
{
    // The tick is called by name through the meta-object and, being a direct call, has finished
    // when invokeMethod returns. A failing QVERIFY leaves only this helper; the calling test is
    // marked as failed but goes on.
    for (int i = 0; i < times; ++i)
        QVERIFY(QMetaObject::invokeMethod(&info, "updateEstimates", Qt::DirectConnection));
}

// value() gives a default-constructed entry for an unknown file and does not insert one, so
// reading a rate cannot change the info under test.
double itemRate(const ProgressInfo &info, const QString &file)
{
    return info._currentItems.value(file)._progress.rate();
}

// The ETA that stands for "too long to express".
constexpr quint64 maxEta = std::numeric_limits<quint64>::max();

} // namespace

class TestProgressInfo : public QObject
{
    Q_OBJECT

private slots:
    // Which items count as files and which add bytes, through discovery, transfer and completion.
    void countsItems_data()
    {
        // The value types in the rows must match these columns exactly, as QTest checks them at
        // run time; hence the suffixes 1u for quint32 and 1LL for qint64.
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("type");
        QTest::addColumn<quint32>("affectedItems");
        QTest::addColumn<qint64>("expectedFiles");
        QTest::addColumn<qint64>("expectedBytes");

        QTest::newRow("new file") << int(TREELAY_INSTRUCTION_NEW) << int(ItemTypeFile) << 1u << 1LL << 100LL;
        QTest::newRow("sync file") << int(TREELAY_INSTRUCTION_SYNC) << int(ItemTypeFile) << 1u << 1LL << 100LL;
        QTest::newRow("conflict") << int(TREELAY_INSTRUCTION_CONFLICT) << int(ItemTypeFile) << 1u << 1LL << 100LL;
        QTest::newRow("type change") << int(TREELAY_INSTRUCTION_TYPE_CHANGE) << int(ItemTypeSoftLink) << 1u << 1LL << 100LL;
        // The directory counts as its three affected items but adds no bytes, although the test
        // gives it a size of 100 like the others.
        QTest::newRow("new directory") << int(TREELAY_INSTRUCTION_NEW) << int(ItemTypeDirectory) << 3u << 3LL << 0LL;
        QTest::newRow("virtual file") << int(TREELAY_INSTRUCTION_NEW) << int(ItemTypeVirtualFile) << 1u << 1LL << 0LL;
        QTest::newRow("dehydration") << int(TREELAY_INSTRUCTION_SYNC) << int(ItemTypeVirtualFileDehydration) << 1u << 1LL << 0LL;
        QTest::newRow("remove") << int(TREELAY_INSTRUCTION_REMOVE) << int(ItemTypeFile) << 1u << 1LL << 0LL;
        QTest::newRow("rename") << int(TREELAY_INSTRUCTION_RENAME) << int(ItemTypeFile) << 1u << 1LL << 0LL;
        // A stat error counts as a file, while the ignored and failed items below do not count at
        // all.
        QTest::newRow("stat error") << int(TREELAY_INSTRUCTION_STAT_ERROR) << int(ItemTypeFile) << 1u << 1LL << 0LL;
        QTest::newRow("none") << int(TREELAY_INSTRUCTION_NONE) << int(ItemTypeFile) << 1u << 0LL << 0LL;
        QTest::newRow("ignore") << int(TREELAY_INSTRUCTION_IGNORE) << int(ItemTypeFile) << 1u << 0LL << 0LL;
        QTest::newRow("error") << int(TREELAY_INSTRUCTION_ERROR) << int(ItemTypeFile) << 1u << 0LL << 0LL;
        QTest::newRow("update metadata") << int(TREELAY_INSTRUCTION_UPDATE_METADATA) << int(ItemTypeFile) << 1u << 0LL << 0LL;
    }

    // Takes one item of 100 bytes through its life: announced, 40 bytes done, complete. An item
    // that does not count must leave no trace at any of the three steps.
    void countsItems()
    {
        QFETCH(int, instruction);
        QFETCH(int, type);
        QFETCH(quint32, affectedItems);
        QFETCH(qint64, expectedFiles);
        QFETCH(qint64, expectedBytes);
        const bool counted = expectedFiles > 0;
        const bool sizeDependent = expectedBytes > 0;

        ProgressInfo info;
        const auto item = makeItem("a", SyncInstructions(instruction), 100, ItemType(type), affectedItems);
        info.adjustTotalsForFile(item);
        QCOMPARE(info.totalFiles(), expectedFiles);
        QCOMPARE(info.totalSize(), expectedBytes);

        info.setProgressItem(item, 40);
        QCOMPARE(info._currentItems.contains("a"), counted);
        QCOMPARE(info.completedSize(), sizeDependent ? 40 : 0);
        // The current file is the completed count plus the running items. The directory with three
        // affected items is one running item, so it gives 1 here as well, and its three files are
        // added on completion.
        QCOMPARE(info.currentFile(), counted ? 1 : 0);

        info.setProgressComplete(item);
        QVERIFY(info._currentItems.isEmpty());
        QCOMPARE(info.completedFiles(), expectedFiles);
        QCOMPARE(info.completedSize(), expectedBytes);
        QCOMPARE(info._lastCompletedItem._file, counted ? QStringLiteral("a") : QString());
    }

    // Reports can exceed what was announced; the completed values are capped so that they do not
    // pass their totals.
    void completedValuesStopAtTheirTotals()
    {
        ProgressInfo info;
        const auto item = makeItem("big", TREELAY_INSTRUCTION_NEW, 100);
        const auto other = makeItem("other", TREELAY_INSTRUCTION_REMOVE, 0);
        info.adjustTotalsForFile(item);
        info.adjustTotalsForFile(other);

        // 150 bytes reported for a file of 100 bytes are stored as 100.
        info.setProgressItem(item, 150);
        QCOMPARE(info._currentItems.value("big")._progress.completed(), 100);
        QCOMPARE(info.completedSize(), 100);

        // Three affected items when only two files remain.
        const auto directory = makeItem("dir", TREELAY_INSTRUCTION_REMOVE, 0, ItemTypeDirectory, 3);
        // This directory was not announced, so the total stays at 2 and its three items raise the
        // completed files from 0 to 2 and not to 3.
        info.setProgressComplete(directory);
        QCOMPARE(info.completedFiles(), 2);
        QCOMPARE(info.totalFiles(), 2);
    }

    // Bytes done are the completed jobs plus the transfers under way, and only of items that carry bytes.
    void completedSizeSumsFinishedAndRunningTransfers()
    {
        ProgressInfo info;
        const auto a = makeItem("a", TREELAY_INSTRUCTION_NEW, 100);
        const auto b = makeItem("b", TREELAY_INSTRUCTION_SYNC, 200);
        const auto c = makeItem("c", TREELAY_INSTRUCTION_NEW, 300);
        const auto dir = makeItem("d", TREELAY_INSTRUCTION_NEW, 4096, ItemTypeDirectory);
        for (const auto &item : { a, b, c, dir })
            info.adjustTotalsForFile(item);
        QCOMPARE(info.totalSize(), 600);

        info.setProgressItem(a, 30);
        info.setProgressItem(b, 50);
        info.setProgressItem(dir, 4096);
        // 30 + 50 bytes; the 4096 of the directory are left out. The directory still counts as
        // running, so the current file is 0 completed + 3 running = 3.
        QCOMPARE(info.completedSize(), 80);
        QCOMPARE(info.currentFile(), 3);

        info.setProgressComplete(a);
        // Completing "a" replaces its 30 running bytes with its full size: 100 + 50 = 150. The
        // current file stays at 3, now 1 completed + 2 running.
        QCOMPARE(info.completedSize(), 150);
        QCOMPARE(info.currentFile(), 3);
        QCOMPARE(info.completedFiles(), 1);

        info.setProgressItem(b, 20); // a restarted transfer may go back
        QCOMPARE(info.completedSize(), 120);
    }

    // The last completed item is kept only until a transfer reports progress again; then it is
    // blank, with the instruction back at NONE, so a receiver can tell which kind of report came
    // last.
    void lastCompletedItemFollowsTheLatestReport()
    {
        ProgressInfo info;
        const auto a = makeItem("a", TREELAY_INSTRUCTION_NEW, 100);
        const auto b = makeItem("b", TREELAY_INSTRUCTION_NEW, 100);
        info.adjustTotalsForFile(a);
        info.adjustTotalsForFile(b);

        info.setProgressComplete(a);
        QCOMPARE(info._lastCompletedItem._file, QStringLiteral("a"));
        QCOMPARE(info._lastCompletedItem._instruction, TREELAY_INSTRUCTION_NEW);

        info.setProgressItem(b, 10);
        QVERIFY(info._lastCompletedItem._file.isEmpty());
        QCOMPARE(info._lastCompletedItem._instruction, TREELAY_INSTRUCTION_NONE);
    }

    // 1000 bytes in the first second, then nothing: the rate decays with a growing weight on the old value.
    void rateIsSmoothedExponentially()
    {
        ProgressInfo info;
        const auto item = makeItem("a", TREELAY_INSTRUCTION_NEW, 10000);
        info.adjustTotalsForFile(item);
        info.setProgressItem(item, 1000);

        // The first tick takes the measured 1000 as it is. After that nothing is added and the
        // share kept of the old rate grows, from 0.27 to 0.459 to 0.5913: 1000 * 0.27 = 270, 270 *
        // 0.459 = 123.93 and 123.93 * 0.5913 = 73.279809.
        const QVector<double> expected { 1000.0, 270.0, 123.93, 73.279809 };
        for (double rate : expected) {
            tick(info);
            QVERIFY2(qAbs(itemRate(info, "a") - rate) < 1e-9, qPrintable(QString::number(itemRate(info, "a"), 'g', 12)));
        }
        // The run's byte rate went the same way.
        QCOMPARE(info.totalProgress().estimatedBandwidth, 73);
    }

    // When a transfer starts over, its completed bytes drop. The step from 500 to 200 counts as
    // zero and not as -300, so the second tick just keeps 0.27 of the old rate: 135.
    void loweredProgressGivesNoNegativeStep()
    {
        ProgressInfo info;
        const auto item = makeItem("a", TREELAY_INSTRUCTION_NEW, 10000);
        info.adjustTotalsForFile(item);
        info.setProgressItem(item, 500);
        tick(info);
        info.setProgressItem(item, 200);
        tick(info);
        QCOMPARE(itemRate(info, "a"), 0.27 * 500);
    }

    void itemEstimates()
    {
        ProgressInfo info;
        const auto item = makeItem("a", TREELAY_INSTRUCTION_NEW, 3500);
        info.adjustTotalsForFile(item);
        info.setProgressItem(item, 1000);
        QCOMPARE(info.fileProgress(item).estimatedEta, 0ULL); // no rate yet

        tick(info);
        // 2500 bytes at 1000 per second: 2.5 s rounds up to 3 s.
        QCOMPARE(info.fileProgress(item).estimatedBandwidth, 1000);
        QCOMPARE(info.fileProgress(item).estimatedEta, 3000ULL);

        // An item that is not being transferred has no estimate. Asking for it must not create an
        // entry either, since an added entry would count as a running file.
        const auto absent = makeItem("elsewhere", TREELAY_INSTRUCTION_NEW, 100);
        QCOMPARE(info.fileProgress(absent).estimatedBandwidth, 0);
        QCOMPARE(info.fileProgress(absent).estimatedEta, 0ULL);
        QVERIFY(!info._currentItems.contains("elsewhere"));
    }

    // Deletions carry no bytes, so the total size is 0 despite the 100 given to each item, and the
    // estimate switches to files: 2 done in one tick is a rate of 2, and the 2 left need 1 s =
    // 1000 ms.
    void onlyDeletionsEstimateByFiles()
    {
        ProgressInfo info;
        QVector<SyncFileItem> items;
        for (int i = 0; i < 4; ++i)
            items.append(makeItem(QString::number(i), TREELAY_INSTRUCTION_REMOVE, 100));
        for (const auto &item : items)
            info.adjustTotalsForFile(item);
        info.setProgressComplete(items[0]);
        info.setProgressComplete(items[1]);
        tick(info);

        QCOMPARE(info.totalSize(), 0);
        QCOMPARE(info.totalProgress().estimatedBandwidth, 2);
        QCOMPARE(info.totalProgress().estimatedEta, 1000ULL);
    }

    // Many small files go fast in files but slow in bytes: the estimate turns to the optimistic one.
    void manySmallFilesUseTheOptimisticEstimate()
    {
        ProgressInfo info;
        QVector<SyncFileItem> small;
        for (int i = 0; i < 10; ++i)
            small.append(makeItem(QString::number(i), TREELAY_INSTRUCTION_NEW, 100));
        const auto big = makeItem("big", TREELAY_INSTRUCTION_NEW, 10000000);
        for (const auto &item : small)
            info.adjustTotalsForFile(item);
        info.adjustTotalsForFile(big);
        for (const auto &item : small)
            info.setProgressComplete(item);
        // The tick sees ten files of 100 bytes finish: 10 files and 1000 bytes per second. At that
        // byte rate the big file alone would take 10000 s.
        tick(info);

        // Bytes alone would say 10000000 B at 1000 B/s; optimistic: 10 MB at 2 MB/s plus one file at 10/s.
        QCOMPARE(info.totalProgress().estimatedBandwidth, 1000);
        QCOMPARE(info.optimisticEta(), 5100ULL);
        QCOMPARE(info.totalProgress().estimatedEta, 5100ULL);
        // The estimate equals the optimistic one here, so it lies well within what counts as
        // believable.
        QVERIFY(info.trustEta());
    }

    // The ordinary case: 90000000 bytes left at 10000000 per second give 9000 ms. The optimistic
    // value is 100 ms longer because it adds the one open file at 10 files per second, and the
    // byte estimate stands.
    void largeTransferKeepsTheByteEstimate()
    {
        ProgressInfo info;
        const auto big = makeItem("big", TREELAY_INSTRUCTION_NEW, 100000000);
        info.adjustTotalsForFile(big);
        info.setProgressItem(big, 10000000);
        tick(info);

        QCOMPARE(info.totalProgress().estimatedBandwidth, 10000000);
        QCOMPARE(info.totalProgress().estimatedEta, 9000ULL);
        // The maximum byte rate rose to the measured 10 MB/s.
        QCOMPARE(info.optimisticEta(), 9100ULL);
        QVERIFY(info.trustEta());
    }

    // One byte in the first second leaves 999999 s by bytes, against 999999 / 2000000 s + 0.1 s in
    // the optimistic view, 599 ms after cutting the fraction. No file has finished, so the
    // optimistic value does not replace the estimate, but the gap is too wide to trust it.
    void slowTransferIsNotTrusted()
    {
        ProgressInfo info;
        const auto big = makeItem("big", TREELAY_INSTRUCTION_NEW, 1000000);
        info.adjustTotalsForFile(big);
        info.setProgressItem(big, 1);
        tick(info);

        QCOMPARE(info.totalProgress().estimatedEta, 999999000ULL);
        QCOMPARE(info.optimisticEta(), 599ULL);
        QVERIFY(!info.trustEta());
    }

    // The optimistic estimate uses the best rate seen so far. The second tick adds no files, which
    // lowers the current rate to 0.27 * 20 = 5.4 per second, but the maximum must stay at 20. The
    // initial 10 would give 2000 ms for the files left.
    void maximumRatesNeverFallWithinARun()
    {
        ProgressInfo info;
        QVector<SyncFileItem> items;
        for (int i = 0; i < 40; ++i)
            items.append(makeItem(QString::number(i), TREELAY_INSTRUCTION_REMOVE, 0));
        for (const auto &item : items)
            info.adjustTotalsForFile(item);
        for (int i = 0; i < 20; ++i)
            info.setProgressComplete(items[i]);
        tick(info, 2); // 20 files per second, then none

        // 20 files left at the peak of 20 per second, not at the falling rate or the initial 10.
        QCOMPARE(info.optimisticEta(), 1000ULL);
    }

    // A stalled transfer's rate decays towards zero but stays positive; the ETA then exceeds
    // what fits in 64 bits and must read as "very long", never wrap to a small number.
    void stalledTransferSaturatesTheEta()
    {
        ProgressInfo info;
        // One byte over 10000, so that exactly 10000 are left after the single byte reported
        // below.
        const auto item = makeItem("a", TREELAY_INSTRUCTION_NEW, 10001);
        info.adjustTotalsForFile(item);
        info.setProgressItem(item, 1);
        // A thousand ticks without progress shrink the rate to a tiny but still positive double,
        // so a check for a zero rate does not catch this case. The quotient has to be capped while
        // it is still a double, because converting one beyond the range of quint64 is undefined in
        // C++.
        tick(info, 1000);

        QVERIFY(itemRate(info, "a") > 0.0);
        QCOMPARE(info.fileProgress(item).estimatedEta, maxEta);
        QCOMPARE(info.totalProgress().estimatedEta, maxEta);
        // The bandwidth is a whole number and reads 0 although the rate behind it is above zero,
        // so code that needs to know about a stall cannot derive the ETA from it.
        QCOMPARE(info.totalProgress().estimatedBandwidth, 0);
        QVERIFY(!info.trustEta());
    }

    // Fills the counts, rates, maxima, folder names and timer first, so that a value which reset()
    // forgets shows up afterwards.
    void resetStartsAFreshRun()
    {
        ProgressInfo info;
        const auto a = makeItem("a", TREELAY_INSTRUCTION_NEW, 100000000);
        const auto b = makeItem("b", TREELAY_INSTRUCTION_NEW, 100);
        info.adjustTotalsForFile(a);
        info.adjustTotalsForFile(b);
        info._status = ProgressInfo::Propagation;
        info._currentDiscoveredRemoteFolder = "remote/dir";
        info._currentDiscoveredLocalFolder = "local/dir";
        info.startEstimateUpdates();
        info.setProgressItem(a, 50000000);
        info.setProgressComplete(b);
        tick(info);

        info.reset();
        QCOMPARE(info.status(), ProgressInfo::Starting);
        QVERIFY(info._currentItems.isEmpty());
        QVERIFY(info._currentDiscoveredRemoteFolder.isEmpty());
        QVERIFY(info._currentDiscoveredLocalFolder.isEmpty());
        QVERIFY(info._lastCompletedItem._file.isEmpty());
        QVERIFY(!info.isUpdatingEstimates());
        QCOMPARE(info.totalFiles(), 0);
        QCOMPARE(info.completedFiles(), 0);
        QCOMPARE(info.totalSize(), 0);
        QCOMPARE(info.completedSize(), 0);
        QCOMPARE(info.totalProgress().estimatedBandwidth, 0);

        // The maxima are back at their initial values, and completed jobs no longer count.
        const auto c = makeItem("c", TREELAY_INSTRUCTION_NEW, 2000000);
        info.adjustTotalsForFile(c);
        // 2000000 bytes at the initial 2000000 per second plus one file at 10 per second: 1000 +
        // 100 ms. Had the 50 MB/s measured before the reset survived, this would be about 140 ms.
        QCOMPARE(info.optimisticEta(), 1100ULL);
        info.setProgressItem(c, 10);
        // If the 100 bytes of the completed "b" were still counted, this would read 110.
        QCOMPARE(info.completedSize(), 10);
    }

    // The one test that waits for the real timer; QTRY runs the event loop so that it can fire.
    void estimateTimerDrivesTheRates()
    {
        ProgressInfo info;
        const auto item = makeItem("a", TREELAY_INSTRUCTION_NEW, 1000);
        info.adjustTotalsForFile(item);
        info.setProgressItem(item, 500);
        QVERIFY(!info.isUpdatingEstimates());

        info.startEstimateUpdates();
        QVERIFY(info.isUpdatingEstimates());
        QTRY_COMPARE_WITH_TIMEOUT(info.fileProgress(item).estimatedBandwidth, 500, 5000);

        // Once the run is done the timer stops: it would wake an idle program every second.
        info._status = ProgressInfo::Done;
        // Setting the status does not stop the timer by itself; a later tick notices that the run
        // is done, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(!info.isUpdatingEstimates(), 5000);
        // The tick that stops the timer must not update the rates: without new bytes it would
        // lower the 500 to 135.
        QCOMPARE(info.fileProgress(item).estimatedBandwidth, 500);
    }

    // Queued notifications deliver a copy: it must hold the state of the moment and stay still.
    void copyIsAStillSnapshot()
    {
        ProgressInfo info;
        const auto a = makeItem("a", TREELAY_INSTRUCTION_NEW, 1000);
        const auto b = makeItem("b", TREELAY_INSTRUCTION_NEW, 500);
        info.adjustTotalsForFile(a);
        info.adjustTotalsForFile(b);
        info._status = ProgressInfo::Propagation;
        info._currentDiscoveredRemoteFolder = "remote";
        info._currentDiscoveredLocalFolder = "local";
        info.setProgressComplete(b);
        info.setProgressItem(a, 400);
        tick(info);
        info.startEstimateUpdates();

        // The class is a QObject, which cannot be copied by default, so its copy constructor and
        // assignment have to carry over the fields themselves. Both are tested, since a field
        // added to one can be missed in the other.
        const ProgressInfo copy(info);
        ProgressInfo assigned;
        assigned = info;
        // Changes the source after the copies were made; data still shared with them would now
        // show the finished transfer or the blank state.
        info.setProgressComplete(a);
        info.reset();

        // The list type is spelled out because the two addresses differ in const, and the element
        // type could not be deduced from them.
        for (const ProgressInfo *snapshot : std::initializer_list<const ProgressInfo *> { &copy, &assigned }) {
            QCOMPARE(snapshot->status(), ProgressInfo::Propagation);
            QCOMPARE(snapshot->_currentDiscoveredRemoteFolder, QStringLiteral("remote"));
            QCOMPARE(snapshot->_currentDiscoveredLocalFolder, QStringLiteral("local"));
            QCOMPARE(snapshot->totalFiles(), 2);
            QCOMPARE(snapshot->completedFiles(), 1);
            QCOMPARE(snapshot->totalSize(), 1500);
            // 500 bytes of the completed "b" plus 400 of the running "a". The single tick saw both
            // as new, so the byte rate checked below is 900 as well.
            QCOMPARE(snapshot->completedSize(), 900);
            QCOMPARE(snapshot->_currentItems.value("a")._progress.completed(), 400);
            QCOMPARE(snapshot->fileProgress(a).estimatedBandwidth, 400);
            QCOMPARE(snapshot->totalProgress().estimatedBandwidth, 900);
            // Blank in the source too, as the progress of "a" came after the completion of "b";
            // this is not a field lost in copying.
            QVERIFY(snapshot->_lastCompletedItem._file.isEmpty());
            // The source's timer was running when it was copied. A copy that ticked on its own
            // would change its rates and no longer be a snapshot.
            QVERIFY(!snapshot->isUpdatingEstimates());
        }
    }
};

QTEST_GUILESS_MAIN(TestProgressInfo)
#include "testprogressinfo.moc"
