/*
 * Counts the files and bytes of a sync run and derives rates and remaining times from them.
 * `adjustTotalsForFile` builds up the totals; `setProgressItem` and `setProgressComplete` then
 * move the completed counts, which are clamped to those totals, so an item has to be announced
 * before it is reported. A timer tick turns the growth since the previous tick into smoothed
 * rates. The estimate methods only read this state and can be called at any time.
 */
#include "propagation/progressinfo.h"

#include "propagation/progress.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace FHC {

namespace {

    // `update` takes the growth per tick as the rate while `estimates` reads it as per second, so
    // the interval must stay at one second.
    constexpr int estimateIntervalMs = 1000;
    // Starting guesses for the best rates. They are only ever raised during a run, which also
    // keeps the divisions in `optimisticEta` away from zero.
    constexpr double initialMaxFilesPerSecond = 10.0;
    constexpr double initialMaxBytesPerSecond = 2000000.0;

    // Items that take part in the run; the others (no-ops, ignores, errors,
    // metadata-only updates) never touch the counters.
    bool isCounted(const SyncFileItem &item)
    {
        switch (item._instruction) {
        case TREELAY_INSTRUCTION_NONE:
        case TREELAY_INSTRUCTION_IGNORE:
        case TREELAY_INSTRUCTION_ERROR:
        case TREELAY_INSTRUCTION_UPDATE_METADATA:
            return false;
        default:
            return true;
        }
    }

    // A rate that decays towards zero makes the quotients huge; converting
    // such a double straight to an integer is undefined, so saturate instead.
    quint64 saturatedMilliseconds(double ms)
    {
        // Written as a negation so that NaN, which fails every comparison, gives 0 as well.
        if (!(ms > 0.0))
            return 0;
        // The limit is spelled out because the largest quint64 has no exact double.
        if (ms >= 18446744073709551616.0) // 2^64
            return std::numeric_limits<quint64>::max();
        return static_cast<quint64>(ms);
    }

    qint64 saturatedBandwidth(double rate)
    {
        if (!(rate > 0.0))
            return 0;
        if (rate >= 9223372036854775808.0) // 2^63
            return std::numeric_limits<qint64>::max();
        return static_cast<qint64>(rate);
    }

    double clamp01(double value)
    {
        return std::min(1.0, std::max(0.0, value));
    }

} // namespace

void ProgressInfo::Progress::update()
{
    // The old rate's weight starts at 0 and climbs towards 0.9, so early ticks react fast and
    // later ones stay steady. Growth of 1000 and then 2000 gives a rate of 1000, then 0.27 × 1000
    // + 0.73 × 2000 = 1730.
    const double smoothing = 0.9 * (1.0 - _initialSmoothing);
    _initialSmoothing *= 0.7;
    _rate = smoothing * _rate + (1.0 - smoothing) * static_cast<double>(_completed - _previousCompleted);
    _previousCompleted = _completed;
}

void ProgressInfo::Progress::setCompleted(qint64 completed)
{
    _completed = std::min(completed, _total);
    // If a transfer restarts and falls from 800 to 300, the reference falls too, and the next step
    // sees growth of 0 instead of -500.
    _previousCompleted = std::min(_previousCompleted, _completed);
}

ProgressInfo::Estimates ProgressInfo::Progress::estimates() const
{
    Estimates est;
    est.estimatedBandwidth = saturatedBandwidth(_rate);
    // A zero rate leaves the ETA at 0, so an ETA of 0 does not prove that nothing remains.
    if (_rate != 0.0) {
        const double seconds = std::floor(static_cast<double>(remaining()) / _rate + 0.5);
        est.estimatedEta = saturatedMilliseconds(seconds * 1000.0);
    }
    return est;
}

ProgressInfo::ProgressInfo()
{
    // The engine's notifications carry the record across queued connections.
    static const int metaTypeId = qRegisterMetaType<ProgressInfo>("FHC::ProgressInfo");
    Q_UNUSED(metaTypeId)
    _estimateTimer.setParent(this);
    _estimateTimer.setInterval(estimateIntervalMs);
    connect(&_estimateTimer, &QTimer::timeout, this, &ProgressInfo::updateEstimates);
    reset();
}

// A QObject cannot be copied, so the default constructor first gives the copy its own identity,
// stopped timer and connection.
ProgressInfo::ProgressInfo(const ProgressInfo &other)
    : ProgressInfo()
{
    copyStateFrom(other);
}

ProgressInfo &ProgressInfo::operator=(const ProgressInfo &other)
{
    if (this != &other)
        copyStateFrom(other);
    return *this;
}

// Everything but the QObject identity and the timer, which stays as it is.
void ProgressInfo::copyStateFrom(const ProgressInfo &other)
{
    _status = other._status;
    _currentItems = other._currentItems;
    _lastCompletedItem = other._lastCompletedItem;
    _currentDiscoveredRemoteFolder = other._currentDiscoveredRemoteFolder;
    _currentDiscoveredLocalFolder = other._currentDiscoveredLocalFolder;
    _sizeProgress = other._sizeProgress;
    _fileProgress = other._fileProgress;
    _totalSizeOfCompletedJobs = other._totalSizeOfCompletedJobs;
    _maxFilesPerSecond = other._maxFilesPerSecond;
    _maxBytesPerSecond = other._maxBytesPerSecond;
}

void ProgressInfo::reset()
{
    _status = Starting;
    _currentItems.clear();
    _currentDiscoveredRemoteFolder.clear();
    _currentDiscoveredLocalFolder.clear();
    _sizeProgress = Progress();
    _fileProgress = Progress();
    _totalSizeOfCompletedJobs = 0;
    _maxFilesPerSecond = initialMaxFilesPerSecond;
    _maxBytesPerSecond = initialMaxBytesPerSecond;
    // A new run has to call `startEstimateUpdates` again.
    _estimateTimer.stop();
    _lastCompletedItem = SyncFileItem();
}

void ProgressInfo::startEstimateUpdates()
{
    _estimateTimer.start(estimateIntervalMs);
}

bool ProgressInfo::isUpdatingEstimates() const
{
    return _estimateTimer.isActive();
}

void ProgressInfo::adjustTotalsForFile(const SyncFileItem &item)
{
    if (!isCounted(item))
        return;
    _fileProgress._total += item._affectedItems;
    if (FHC::Progress::isSizeDependent(item))
        _sizeProgress._total += item._size;
}

void ProgressInfo::setProgressItem(const SyncFileItem &item, qint64 completed)
{
    if (!isCounted(item))
        return;
    // The first report creates the entry; later ones find it again and keep its rate history, as
    // only total and completed are overwritten.
    ProgressItem &entry = _currentItems[item._file];
    entry._item = item;
    entry._progress._total = item._size;
    entry._progress.setCompleted(completed);
    recomputeCompletedSize();
    _lastCompletedItem = SyncFileItem();
}

void ProgressInfo::setProgressComplete(const SyncFileItem &item)
{
    if (!isCounted(item))
        return;
    // The entry must go before the sum is recomputed. An item of 1000 bytes last reported at 600
    // would otherwise count as 1600.
    _currentItems.remove(item._file);
    _fileProgress.setCompleted(_fileProgress._completed + item._affectedItems);
    if (FHC::Progress::isSizeDependent(item))
        _totalSizeOfCompletedJobs += item._size;
    recomputeCompletedSize();
    _lastCompletedItem = item;
}

void ProgressInfo::recomputeCompletedSize()
{
    // Summed afresh each time, so repeated or falling reports cannot build up an error: 5000 bytes
    // of finished jobs plus items at 200 and 300 give 5500.
    qint64 completed = _totalSizeOfCompletedJobs;
    for (const ProgressItem &entry : qAsConst(_currentItems)) {
        if (FHC::Progress::isSizeDependent(entry._item))
            completed += entry._progress._completed;
    }
    _sizeProgress.setCompleted(completed);
}

ProgressInfo::Estimates ProgressInfo::fileProgress(const SyncFileItem &item) const
{
    const auto it = _currentItems.constFind(item._file);
    if (it == _currentItems.constEnd())
        return Estimates();
    return it->_progress.estimates();
}

void ProgressInfo::updateEstimates()
{
    // Nothing reads the estimates of a finished run: a tick a second would
    // only keep an idle program awake until the next run resets the record.
    if (_status == Done) {
        _estimateTimer.stop();
        return;
    }
    _sizeProgress.update();
    _fileProgress.update();
    for (ProgressItem &entry : _currentItems)
        entry._progress.update();
    _maxFilesPerSecond = std::max(_maxFilesPerSecond, _fileProgress._rate);
    _maxBytesPerSecond = std::max(_maxBytesPerSecond, _sizeProgress._rate);
}

// Many small files move slowly in bytes but fast in files; there the byte-based
// estimate is far too pessimistic, so it is blended with the optimistic one.
ProgressInfo::Estimates ProgressInfo::totalProgress() const
{
    // A run without bytes, such as one of deletions only, is judged by files; its bandwidth is
    // then in files per second.
    if (_sizeProgress._total == 0)
        return _fileProgress.estimates();

    Estimates est = _sizeProgress.estimates();
    // 0 up to half of the best file rate, 1 from 80% of it. With a best of 10 files per second,
    // 6.5 gives 0.5.
    const double nearMaxFiles = clamp01((_fileProgress._rate - 0.5 * _maxFilesPerSecond)
        / ((0.8 - 0.5) * _maxFilesPerSecond));
    // 1 up to 1% of the best byte rate, 0 from 10% of it. With a best of 2,000,000, a rate of
    // 110,000 gives 0.5.
    const double slowTransfer = 1.0 - clamp01((_sizeProgress._rate - 0.01 * _maxBytesPerSecond)
        / ((0.1 - 0.01) * _maxBytesPerSecond));
    const double beOptimistic = nearMaxFiles * slowTransfer;
    // Two factors of 0.5 give the optimistic ETA a weight of 0.25: 400 s and 40 s blend to 310 s.
    est.estimatedEta = saturatedMilliseconds((1.0 - beOptimistic) * static_cast<double>(est.estimatedEta)
        + beOptimistic * static_cast<double>(optimisticEta()));
    return est;
}

quint64 ProgressInfo::optimisticEta() const
{
    // Adds the time for the bytes and for the files at their best rates. At the initial rates,
    // 10,000,000 bytes and 50 files take 5 s each, 10 s together.
    return saturatedMilliseconds(static_cast<double>(_sizeProgress.remaining()) / _maxBytesPerSecond * 1000.0
        + static_cast<double>(_fileProgress.remaining()) / _maxFilesPerSecond * 1000.0);
}

bool ProgressInfo::trustEta() const
{
    const quint64 optimistic = optimisticEta();
    // Past this bound 100 × optimistic wraps around; every ETA is below it anyway.
    if (optimistic > std::numeric_limits<quint64>::max() / 100)
        return true;
    // An optimistic 10 s makes any estimate below 1000 s credible. With nothing left to do both
    // sides are 0 and the answer is false.
    return totalProgress().estimatedEta < 100 * optimistic;
}

} // namespace FHC
