/*
 * Unit tests for how BandwidthManager shares a limit among uploads and downloads, where a limit of
 * 0 means none, a positive one is bytes per grant period and a negative one is a percentage.
 * Uploads are real UploadDevice objects over a pattern file, downloads are a recording fake, and
 * Transfer lets one test body serve both directions. A test sets the limits in a PropagatorHolder,
 * builds the manager, adds transfers, then calls the manager's timer slots itself and reads back
 * flags and quotas. The relative cycle needs its slots in order: delay expiry opens a measuring
 * phase, measuring expiry closes it and grants quotas. Two tests spin the event loop instead.
 */
#include "propagation/bandwidthlimiteddownload.h"
#include "propagation/bandwidthmanager.h"
#include "propagation/uploaddevice.h"

#include "propagation/bandwidthtestsupport.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using namespace FHC;
using namespace BandwidthTest;

namespace {

// Large enough that uploads can be advanced twice by 8000 bytes, as the relative cycle does,
// without running into the end of the file.
constexpr qint64 fileSize = 100000;

// Stands in for the download job: records what the manager told it.
class FakeDownload : public QObject, public BandwidthLimitedDownload
{
public:
    // The object handle the manager gets for this job. The fake makes no call of its own when it
    // is destroyed, yet goneTransfersLeaveTheSplit expects a destroyed download to drop out of the
    // split.
    QObject *downloadObject() override { return this; }
    void setBandwidthLimited(bool limited) override { _limited = limited; }
    void setChoked(bool choked) override { _choked = choked; }
    void giveBandwidthQuota(qint64 bytes) override
    {
        // Overwrites instead of adding, so a test sees the size of the latest grant alone. Moving
        // _position does not reduce it either.
        _quota = bytes;
        ++_grants;
    }
    qint64 currentDownloadPosition() const override { return _position; }

    bool _limited = false;
    bool _choked = false;
    // -1 marks "never granted", which a grant of 0 bytes could not be confused with.
    qint64 _quota = -1;
    // Counts grants for the timer-driven test, where the quota value alone could not show that a
    // second grant came.
    int _grants = 0;
    qint64 _position = 0;
};

enum class Direction { Upload, Download };

// One transfer of either kind, seen through the same three values.
struct Transfer
{
    // Exactly one of the two pointers is set, and the accessors below choose by testing `device`.
    // Holding the transfers on the heap keeps their addresses fixed when a Transfer moves or its
    // vector grows, which matters because the manager is given the raw download pointer.
    std::unique_ptr<UploadDevice> device;
    std::unique_ptr<FakeDownload> download;

    bool limited() const { return device ? device->isBandwidthLimited() : download->_limited; }
    bool choked() const { return device ? device->isChoked() : download->_choked; }
    qint64 quota() const { return device ? device->bandwidthQuota() : download->_quota; }
    /// Moves the transfer on by `bytes` as the manager measures it.
    void advance(qint64 bytes)
    {
        // The fake has no data to read, so progress is just a higher position; neither flags nor
        // quota are consulted.
        if (download) {
            download->_position += bytes;
            return;
        }
        // The manager takes the mean of bytes read and bytes confirmed sent.
        QCOMPARE(device->read(bytes).size(), int(bytes));
        // Reports everything read so far as sent too, so the mean equals readCount(): with 8000
        // read and 8000 confirmed it is 8000, and the measured progress is exactly `bytes`. The
        // read above must be allowed in full, so an upload has to be unlimited or hold enough
        // quota before it is advanced.
        device->slotJobUploadProgress(device->readCount(), device->size());
    }
};

} // namespace

// Lets QtTest carry Direction in a data column and QFETCH it back. It has to stand at global
// scope, before the first addColumn<Direction>().
Q_DECLARE_METATYPE(Direction)

class TestBandwidthManager : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Filled in by initTestCase(), which QtTest runs before the first test; every upload device
    // reads this one file.
    QString _path;

    // Downloads are registered explicitly, while an upload device is handed the manager in its
    // constructor. Keep the result in a variable declared after the manager, so that transfers are
    // destroyed first; transfersOutliveTheManager covers the opposite order on purpose.
    Transfer makeTransfer(Direction direction, BandwidthManager &manager)
    {
        Transfer transfer;
        if (direction == Direction::Download) {
            transfer.download = std::make_unique<FakeDownload>();
            manager.registerDownloadJob(transfer.download.get());
        } else {
            transfer.device = std::make_unique<UploadDevice>(_path, 0, fileSize, &manager);
            // Unbuffered, because QIODevice could otherwise fetch a larger block than the caller
            // asked for, and the read count and quota would no longer match the bytes a test
            // moved.
            transfer.device->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        }
        return transfer;
    }

    std::vector<Transfer> makeTransfers(Direction direction, BandwidthManager &manager, int count)
    {
        std::vector<Transfer> transfers;
        for (int i = 0; i < count; ++i)
            transfers.push_back(makeTransfer(direction, manager));
        return transfers;
    }

    // For tests whose direction is the sole column; the others declare their columns themselves.
    static void addDirections()
    {
        QTest::addColumn<Direction>("direction");
    }

    // Ends a measuring phase: the manager works out the quotas from the progress made and sets the
    // length of the next delay.
    static void measuringExpired(BandwidthManager &manager, Direction direction)
    {
        if (direction == Direction::Upload)
            manager.relativeUploadMeasuringTimerExpired();
        else
            manager.relativeDownloadMeasuringTimerExpired();
    }

    // Ends a delay phase: under a relative limit the next transfer in turn is freed for measuring,
    // and the rest are choked.
    static void delayExpired(BandwidthManager &manager, Direction direction)
    {
        if (direction == Direction::Upload)
            manager.relativeUploadDelayTimerExpired();
        else
            manager.relativeDownloadDelayTimerExpired();
    }

    // Reads the interval the manager has set on its delay timer, so the length of a wait can be
    // checked without sitting through it.
    static int delayInterval(const BandwidthManager &manager, Direction direction)
    {
        return direction == Direction::Upload ? manager.relativeUploadDelayInterval() : manager.relativeDownloadDelayInterval();
    }

    // Limits one direction and leaves the other at 0. The caller owns the result and must keep it
    // longer than the manager, which holds a pointer to the propagator inside it.
    static PropagatorHolder *holderWith(Direction direction, int limit)
    {
        return direction == Direction::Upload ? new PropagatorHolder(limit, 0) : new PropagatorHolder(0, limit);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _path = _dir.filePath(QStringLiteral("file.bin"));
        QVERIFY(writeFile(_path, patternBytes(fileSize)));
    }

    void registrationFollowsTheCurrentLimit_data()
    {
        QTest::addColumn<Direction>("direction");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("limited");
        QTest::addColumn<bool>("choked");

        for (const auto direction : { Direction::Upload, Direction::Download }) {
            const char *name = direction == Direction::Upload ? "upload" : "download";
            QTest::addRow("%s no limit", name) << direction << 0 << false << false;
            QTest::addRow("%s absolute", name) << direction << 500000 << true << false;
            // Waits for the next grant instead of running free.
            QTest::addRow("%s relative", name) << direction << -75 << true << true;
        }
    }

    // No timer slot is called here, so the flags seen are those a transfer receives on joining the
    // manager.
    void registrationFollowsTheCurrentLimit()
    {
        QFETCH(Direction, direction);
        QFETCH(int, limit);
        QFETCH(bool, limited);
        QFETCH(bool, choked);

        std::unique_ptr<PropagatorHolder> holder(holderWith(direction, limit));
        auto manager = holder->makeManager();
        const Transfer transfer = makeTransfer(direction, *manager);
        QCOMPARE(transfer.limited(), limited);
        QCOMPARE(transfer.choked(), choked);
    }

    void absoluteLimitIsSplitEverySecond_data()
    {
        QTest::addColumn<Direction>("direction");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("transfers");
        QTest::addColumn<qint64>("quota");

        for (const auto direction : { Direction::Upload, Direction::Download }) {
            const char *name = direction == Direction::Upload ? "upload" : "download";
            QTest::addRow("%s 500000 over two", name) << direction << 500000 << 2 << qint64(250000);
            // 1000 / 3 gives 333 each; the remaining byte is handed to nobody.
            QTest::addRow("%s 1000 over three rounds down", name) << direction << 1000 << 3 << qint64(333);
            QTest::addRow("%s 500000 alone", name) << direction << 500000 << 1 << qint64(500000);
        }
    }

    void absoluteLimitIsSplitEverySecond()
    {
        QFETCH(Direction, direction);
        QFETCH(int, limit);
        QFETCH(int, transfers);
        QFETCH(qint64, quota);

        std::unique_ptr<PropagatorHolder> holder(holderWith(direction, limit));
        auto manager = holder->makeManager();
        std::vector<Transfer> list = makeTransfers(direction, *manager, transfers);

        // Quotas appear only with this tick; the transfers were registered as limited, but not yet
        // granted anything.
        manager->absoluteLimitTimerExpired();
        for (const Transfer &transfer : list)
            QCOMPARE(transfer.quota(), quota);

        // The next second's grant replaces what was left; nothing carries over.
        list.front().advance(100);
        // With 1000 over three, the first upload has 333 - 100 = 233 left. The new grant must
        // bring it to 333, not to 566.
        manager->absoluteLimitTimerExpired();
        QCOMPARE(list.front().quota(), quota);
    }

    void absoluteTickLeavesOtherModesAlone_data()
    {
        QTest::addColumn<Direction>("direction");
        QTest::addColumn<int>("limit");
        for (const auto direction : { Direction::Upload, Direction::Download }) {
            const char *name = direction == Direction::Upload ? "upload" : "download";
            QTest::addRow("%s no limit", name) << direction << 0;
            QTest::addRow("%s relative", name) << direction << -75;
        }
    }

    // The absolute tick must not hand out quotas when there is no limit or a percentage limit. For
    // a download the value that has to survive is the fake's initial -1.
    void absoluteTickLeavesOtherModesAlone()
    {
        QFETCH(Direction, direction);
        QFETCH(int, limit);
        std::unique_ptr<PropagatorHolder> holder(holderWith(direction, limit));
        auto manager = holder->makeManager();
        const Transfer transfer = makeTransfer(direction, *manager);
        const qint64 before = transfer.quota();
        manager->absoluteLimitTimerExpired();
        QCOMPARE(transfer.quota(), before);
    }

    void goneTransfersLeaveTheSplit_data()
    {
        addDirections();
        QTest::newRow("upload destroyed") << Direction::Upload;
        QTest::newRow("download destroyed") << Direction::Download;
    }

    void goneTransfersLeaveTheSplit()
    {
        QFETCH(Direction, direction);
        std::unique_ptr<PropagatorHolder> holder(holderWith(direction, 500000));
        auto manager = holder->makeManager();
        std::vector<Transfer> list = makeTransfers(direction, *manager, 2);
        // Erasing moves the second Transfer into the first slot, which destroys the first device
        // or download. The survivor's object stays at its address and must now receive the whole
        // 500000 instead of half.
        list.erase(list.begin());
        manager->absoluteLimitTimerExpired();
        QCOMPARE(list.front().quota(), qint64(500000));
    }

    // An upload device stops counting in the split once its range is read to the end, even though
    // the object still exists.
    void uploadDeviceLeavesWhenItsDataIsOut()
    {
        PropagatorHolder holder(500000);
        auto manager = holder.makeManager();
        auto done = std::make_unique<UploadDevice>(_path, 0, 10, manager.get());
        auto other = std::make_unique<UploadDevice>(_path, 0, fileSize, manager.get());
        QVERIFY(done->open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        // Registered under an absolute limit and not yet granted a quota, the device is freed by
        // hand so that readAll() can fetch its 10 bytes.
        done->setBandwidthLimited(false);
        QCOMPARE(done->readAll().size(), 10);
        // The read that finds the range exhausted is the one that leaves.
        char byte;
        QCOMPARE(done->read(&byte, 1), qint64(-1));

        manager->absoluteLimitTimerExpired();
        // `done` is still alive here, so a full share for `other` shows that it left on its own;
        // had it stayed, the grant would be 250000.
        QCOMPARE(other->bandwidthQuota(), qint64(500000));
    }

    void limitsChangeAtTheSwitchingTick_data()
    {
        QTest::addColumn<Direction>("direction");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("limited");
        QTest::addColumn<bool>("choked");

        for (const auto direction : { Direction::Upload, Direction::Download }) {
            const char *name = direction == Direction::Upload ? "upload" : "download";
            QTest::addRow("%s none to relative", name) << direction << 0 << -75 << true << true;
            QTest::addRow("%s none to absolute", name) << direction << 0 << 500000 << true << false;
            QTest::addRow("%s relative to none", name) << direction << -75 << 0 << false << false;
            QTest::addRow("%s absolute to relative", name) << direction << 500000 << -50 << true << true;
            QTest::addRow("%s relative to absolute", name) << direction << -50 << 500000 << true << false;
        }
    }

    // A changed limit takes effect at the switching tick, for transfers that are already
    // registered as well as for the manager's own current value.
    void limitsChangeAtTheSwitchingTick()
    {
        QFETCH(Direction, direction);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(bool, limited);
        QFETCH(bool, choked);

        std::unique_ptr<PropagatorHolder> holder(holderWith(direction, from));
        auto manager = holder->makeManager();
        std::vector<Transfer> list = makeTransfers(direction, *manager, 2);
        const bool limitedBefore = list.front().limited();
        const bool chokedBefore = list.front().choked();

        // A reference into the propagator, so the assignment below changes the limit behind the
        // manager's back, as a settings change would.
        int &stored = direction == Direction::Upload ? holder->propagator._uploadLimit : holder->propagator._downloadLimit;
        stored = to;
        // Until the tick, the transfers must keep the flags of the old limit.
        QCOMPARE(list.front().limited(), limitedBefore);
        QCOMPARE(list.front().choked(), chokedBefore);

        manager->switchingTimerExpired();
        const qint64 current = direction == Direction::Upload ? manager->currentUploadLimit() : manager->currentDownloadLimit();
        QCOMPARE(current, qint64(to));
        for (const Transfer &transfer : list) {
            QCOMPARE(transfer.limited(), limited);
            QCOMPARE(transfer.choked(), choked);
        }
    }

    void unchangedLimitKeepsTheFlags()
    {
        // A grant unchokes the transfers; a tick without a change must not undo it.
        PropagatorHolder holder(-75, -75);
        auto manager = holder.makeManager();
        Transfer upload = makeTransfer(Direction::Upload, *manager);
        Transfer download = makeTransfer(Direction::Download, *manager);
        upload.device->setChoked(false);
        download.download->setChoked(false);
        // The limits are still -75, so this tick finds no change. If it applied the flags again,
        // both transfers would be choked and lose the grant imitated above.
        manager->switchingTimerExpired();
        QVERIFY(!upload.choked());
        QVERIFY(!download.choked());
    }

    void relativeCycleMeasuresInTurn_data()
    {
        QTest::addColumn<Direction>("direction");
        QTest::addColumn<int>("limit");
        QTest::addColumn<qint64>("progress");
        QTest::addColumn<qint64>("quota");

        // Upload: difference × percent / devices + 1.
        QTest::newRow("upload 75%") << Direction::Upload << -75 << qint64(8000) << qint64(3001);
        // Percentages are held between 10 and 90, so 5 counts as 10: 8000 × 10 % = 800, over two
        // devices 400, plus 1 is 401.
        QTest::newRow("upload -5 is 10%") << Direction::Upload << -5 << qint64(8000) << qint64(401);
        QTest::newRow("upload -95 is 90%") << Direction::Upload << -95 << qint64(8000) << qint64(3601);
        // Download: percent × difference, less 20480 above that, / jobs + 1.
        QTest::newRow("download 75%") << Direction::Download << -75 << qint64(1000000) << qint64(364761);
        // 50 % of 40960 is 20480, which is not above the reserve, so nothing is taken off: 20480 /
        // 2 + 1 = 10241. In the next row 20481 is above it, leaving 1, and 1 / 2 + 1 rounds down
        // to 1. In the 75 % row, 750000 - 20480 = 729520 gives 364761.
        QTest::newRow("download at the reserve") << Direction::Download << -50 << qint64(40960) << qint64(10241);
        QTest::newRow("download just above the reserve") << Direction::Download << -50 << qint64(40962) << qint64(1);
    }

    // Walks through three phases with two transfers: the first is measured, then the second, then
    // the first again. One transfer at a time runs free while the other waits, and the result of
    // the measurement is granted to both.
    void relativeCycleMeasuresInTurn()
    {
        QFETCH(Direction, direction);
        QFETCH(int, limit);
        QFETCH(qint64, progress);
        QFETCH(qint64, quota);

        std::unique_ptr<PropagatorHolder> holder(holderWith(direction, limit));
        auto manager = holder->makeManager();
        std::vector<Transfer> list = makeTransfers(direction, *manager, 2);

        delayExpired(*manager, direction);
        QVERIFY(!list[0].limited() && !list[0].choked());
        QVERIFY(list[1].limited() && list[1].choked());
        // Checks on the real device that choking stops the data and is more than a flag; the fake
        // has nothing to read.
        if (direction == Direction::Upload)
            QCOMPARE(list[1].device->read(100).size(), 0);

        // Only the measured transfer advances; the other one is choked.
        list[0].advance(progress);
        measuringExpired(*manager, direction);
        for (const Transfer &transfer : list) {
            QVERIFY(transfer.limited());
            QVERIFY(!transfer.choked());
            QCOMPARE(transfer.quota(), quota);
        }

        // The next phase measures the other transfer.
        delayExpired(*manager, direction);
        QVERIFY(list[0].limited() && list[0].choked());
        QVERIFY(!list[1].limited() && !list[1].choked());
        // The second transfer made no progress, so its grant is not checked; the call just closes
        // the phase so that the turn passes on.
        measuringExpired(*manager, direction);

        // Back to the first: only progress made during its own phase counts.
        delayExpired(*manager, direction);
        QVERIFY(!list[0].limited() && !list[0].choked());
        list[0].advance(progress);
        measuringExpired(*manager, direction);
        // The first upload in the 75 % row has now moved 16000 bytes in total, but 8000 of them in
        // this phase, so the quota is 3001 again. Counting from the start would give 6001.
        QCOMPARE(list[1].quota(), quota);
    }

    void delayPhaseFollowsThePercentage_data()
    {
        QTest::addColumn<Direction>("direction");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("delay");

        // Delay = 2 × whole - measuring, with whole = 100 / percent × measuring cut to an integer.
        // At 25 % that is 8000, so 16000 - 2000 = 14000; at 75 % it is 2666, so 5332 - 2000 =
        // 3332. Cutting only at the end would give 3333. The last two rows are held to 10 % and 90
        // %.
        const QVector<QPair<int, int>> rows { { -10, 38000 }, { -25, 14000 }, { -50, 6000 }, { -75, 3332 }, { -90, 2444 },
            { -5, 38000 }, { -95, 2444 } };
        for (const auto direction : { Direction::Upload, Direction::Download }) {
            for (const auto &row : rows) {
                QTest::addRow("%s %d%%", direction == Direction::Upload ? "upload" : "download", -row.first)
                    << direction << row.first << row.second;
            }
        }
    }

    void delayPhaseFollowsThePercentage()
    {
        QFETCH(Direction, direction);
        QFETCH(int, limit);
        QFETCH(int, delay);

        // The default measuring phase; the timers are never given a chance to fire.
        BandwidthManager::Intervals intervals = quietIntervals();
        // The expected delays in the rows are worked out for this value and change with it.
        intervals.measuring = 2000;
        std::unique_ptr<PropagatorHolder> holder(holderWith(direction, limit));
        auto manager = holder->makeManager(intervals);
        Transfer transfer = makeTransfer(direction, *manager);

        delayExpired(*manager, direction);
        transfer.advance(100);
        measuringExpired(*manager, direction);
        QCOMPARE(delayInterval(*manager, direction), delay);
    }

    // The delay is computed from the configured measuring interval, not from a fixed 2000 ms. The
    // download makes no progress here, which shows that bytes moved play no part in it.
    void delayScalesWithTheMeasuringPhase()
    {
        BandwidthManager::Intervals intervals = quietIntervals();
        intervals.measuring = 20;
        PropagatorHolder holder(0, -75);
        auto manager = holder.makeManager(intervals);
        Transfer transfer = makeTransfer(Direction::Download, *manager);
        manager->relativeDownloadDelayTimerExpired();
        manager->relativeDownloadMeasuringTimerExpired();
        // whole = 100 / 75 × 20 = 26; delay = 2 × 26 - 20.
        QCOMPARE(manager->relativeDownloadDelayInterval(), 32);
    }

    void idleOrOrphanedPhaseWaitsTheShortDelay_data()
    {
        QTest::addColumn<Direction>("direction");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("destroyMeasured");

        for (const auto direction : { Direction::Upload, Direction::Download }) {
            const char *name = direction == Direction::Upload ? "upload" : "download";
            QTest::addRow("%s no limit", name) << direction << 0 << false;
            QTest::addRow("%s absolute", name) << direction << 500000 << false;
            QTest::addRow("%s measured transfer destroyed", name) << direction << -75 << true;
        }
    }

    // When a phase ends with nothing to measure, because the limit is not relative or the measured
    // transfer is gone, the manager waits idleDelay and grants nothing.
    void idleOrOrphanedPhaseWaitsTheShortDelay()
    {
        QFETCH(Direction, direction);
        QFETCH(int, limit);
        QFETCH(bool, destroyMeasured);

        BandwidthManager::Intervals intervals = quietIntervals();
        // Differs from the one-hour intervals, so the check below can tell which of them the delay
        // timer was given.
        intervals.idleDelay = 1000;
        std::unique_ptr<PropagatorHolder> holder(holderWith(direction, limit));
        auto manager = holder->makeManager(intervals);
        std::vector<Transfer> list = makeTransfers(direction, *manager, 2);
        const qint64 quotaBefore = list[1].quota();

        delayExpired(*manager, direction);
        if (destroyMeasured)
            list.erase(list.begin());
        measuringExpired(*manager, direction);

        QCOMPARE(delayInterval(*manager, direction), 1000);
        // back() rather than [1], since after the erase the second transfer is the sole element
        // left.
        QCOMPARE(list.back().quota(), quotaBefore);
    }

    void relativeModeWithoutTransfersKeepsTicking_data()
    {
        addDirections();
        QTest::newRow("upload") << Direction::Upload;
        QTest::newRow("download") << Direction::Download;
    }

    // Both slots must cope with an empty list and still leave the delay timer set, or a transfer
    // that joins later would find the cycle stopped.
    void relativeModeWithoutTransfersKeepsTicking()
    {
        QFETCH(Direction, direction);
        BandwidthManager::Intervals intervals = quietIntervals();
        intervals.idleDelay = 1000;
        std::unique_ptr<PropagatorHolder> holder(holderWith(direction, -75));
        auto manager = holder->makeManager(intervals);
        delayExpired(*manager, direction);
        measuringExpired(*manager, direction);
        QCOMPARE(delayInterval(*manager, direction), 1000);
    }

    // Transfers may be used and destroyed after the manager. The upload is read to the end of its
    // range, the point at which a device leaves its manager, and both destructors then run with no
    // manager to leave.
    void transfersOutliveTheManager()
    {
        PropagatorHolder holder(-75, -75);
        auto manager = holder.makeManager();
        Transfer upload = makeTransfer(Direction::Upload, *manager);
        Transfer download = makeTransfer(Direction::Download, *manager);
        manager.reset();

        upload.device->setChoked(false);
        upload.device->setBandwidthLimited(false);
        QCOMPARE(upload.device->readAll().size(), int(fileSize));
        upload.device.reset();
        download.download.reset();
    }

    void limitsSetAfterConstructionApplyAtOnce()
    {
        PropagatorHolder holder;
        auto manager = holder.makeManager();
        Transfer upload = makeTransfer(Direction::Upload, *manager);
        holder.propagator._uploadLimit = -75;
        // The first switching tick is queued at construction, not an interval away.
        QTRY_COMPARE(manager->currentUploadLimit(), qint64(-75));
        // The device joined while there was no limit, so the choke comes from the queued tick and
        // not from registration.
        QVERIFY(upload.choked());
    }

    // The one test that lets the measuring and delay timers drive the cycle by themselves. At 90 %
    // of 5 ms, whole is 5 and the delay 2 × 5 - 5 = 5 ms, so phases follow each other quickly. The
    // downloads never advance, so grants must arrive even for zero progress.
    void relativeCycleRunsOnItsTimers()
    {
        BandwidthManager::Intervals intervals;
        intervals.switching = 3600 * 1000;
        intervals.absoluteLimit = 3600 * 1000;
        intervals.measuring = 5;
        intervals.idleDelay = 5;
        PropagatorHolder holder(0, -90);
        auto manager = holder.makeManager(intervals);
        std::vector<Transfer> list = makeTransfers(Direction::Download, *manager, 2);

        // Each transfer is measured and then granted in turn, with no call from the test.
        QTRY_VERIFY(list[0].download->_grants >= 2 && list[1].download->_grants >= 2);
    }
};

// Needs an event loop for the two QTRY tests but no GUI, so it runs without a display.
QTEST_GUILESS_MAIN(TestBandwidthManager)
#include "testbandwidthmanager.moc"
