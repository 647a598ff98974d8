/*
 * Divides the propagator's upload and download limits among the registered transfers. A limit of
 * zero means unlimited, a positive one is split evenly on each tick of the absolute timer, and a
 * negative one is a percentage of the measured speed. For percentages, a measuring phase lets one
 * transfer run freely while the others are choked, then a delay phase lets all of them spend a
 * quota derived from that measurement. The two single-shot timers of each direction start one
 * another, so every path through their slots has to keep the cycle going. Another timer polls the
 * propagator for changed limits.
 */
#include "propagation/bandwidthmanager.h"

#include "common/asserts.h"
#include "propagation/bandwidthlimiteddownload.h"
#include "propagation/bandwidthlimitedupload.h"
#include "propagation/farhavenpropagator.h"

#include <QLoggingCategory>
#include <QMetaObject>

#include <algorithm>
#include <cstdlib>

namespace FHC {

Q_LOGGING_CATEGORY(lcBandwidthManager, "tidewell.sync.bandwidthmanager", QtInfoMsg)

namespace {

    // Taken off a relative download grant above this size, so the granted
    // share stays below the measured one.
    constexpr qint64 downloadQuotaReserve = 20480;

} // namespace

BandwidthManager::BandwidthManager(FarhavenPropagator *propagator)
    : BandwidthManager(propagator, Intervals())
{
}

BandwidthManager::BandwidthManager(FarhavenPropagator *propagator, const Intervals &intervals)
    : _propagator(propagator)
    , _intervals(intervals)
{
    FHC_ENFORCE_X(propagator, "a bandwidth manager needs its propagator");
    // Transfers that register before the first poll already get flags that match these limits; the
    // poll then acts only on a difference.
    _currentUploadLimit = _propagator->_uploadLimit;
    _currentDownloadLimit = _propagator->_downloadLimit;
    startTimers();
}

BandwidthManager::~BandwidthManager() = default;

void BandwidthManager::startTimers()
{
    connect(&_switchingTimer, &QTimer::timeout, this, &BandwidthManager::switchingTimerExpired);
    _switchingTimer.start(_intervals.switching);
    // Limits set right after construction take effect at once, not a full tick later.
    QMetaObject::invokeMethod(this, &BandwidthManager::switchingTimerExpired, Qt::QueuedConnection);

    connect(&_absoluteLimitTimer, &QTimer::timeout, this, &BandwidthManager::absoluteLimitTimerExpired);
    _absoluteLimitTimer.start(_intervals.absoluteLimit);

    // Single shot, because measuring and delay alternate: the end of one phase starts the other.
    // The delay timers get no interval here, since it is computed anew for each start.
    for (QTimer *timer : { &_relativeUploadMeasuringTimer, &_relativeUploadDelayTimer, &_relativeDownloadMeasuringTimer,
             &_relativeDownloadDelayTimer })
        timer->setSingleShot(true);
    _relativeUploadMeasuringTimer.setInterval(_intervals.measuring);
    _relativeDownloadMeasuringTimer.setInterval(_intervals.measuring);
    connect(&_relativeUploadMeasuringTimer, &QTimer::timeout, this, &BandwidthManager::relativeUploadMeasuringTimerExpired);
    connect(&_relativeUploadDelayTimer, &QTimer::timeout, this, &BandwidthManager::relativeUploadDelayTimerExpired);
    connect(&_relativeDownloadMeasuringTimer, &QTimer::timeout, this, &BandwidthManager::relativeDownloadMeasuringTimerExpired);
    connect(&_relativeDownloadDelayTimer, &QTimer::timeout, this, &BandwidthManager::relativeDownloadDelayTimerExpired);
    _relativeUploadMeasuringTimer.start();
    _relativeDownloadMeasuringTimer.start();
}

void BandwidthManager::registerUploadDevice(BandwidthLimitedUpload *device)
{
    _absoluteUploadDeviceList.append(device);
    _relativeUploadDeviceList.append(device);
    connect(device, &QObject::destroyed, this, &BandwidthManager::unregisterUploadDevice, Qt::UniqueConnection);
    // A new device has no quota yet. Under a positive limit it waits for the next absolute tick;
    // under a negative one it stays choked until it is measured itself or a measuring phase ends
    // and shares out quota. With no limit the device keeps its own defaults.
    if (_currentUploadLimit != 0)
        device->setBandwidthLimited(true);
    if (_currentUploadLimit < 0)
        device->setChoked(true);
}

void BandwidthManager::unregisterUploadDevice(QObject *device)
{
    // Compared as QObject: when `destroyed` fires, the device part is gone.
    const auto isDevice = [device](BandwidthLimitedUpload *listed) {
        const QObject *asObject = listed;
        return asObject == device;
    };
    _absoluteUploadDeviceList.erase(
        std::remove_if(_absoluteUploadDeviceList.begin(), _absoluteUploadDeviceList.end(), isDevice),
        _absoluteUploadDeviceList.end());
    _relativeUploadDeviceList.erase(
        std::remove_if(_relativeUploadDeviceList.begin(), _relativeUploadDeviceList.end(), isDevice),
        _relativeUploadDeviceList.end());
    // Forgetting the measured device keeps the end of the measuring phase from reading a destroyed
    // object. That phase then yields no quota, and the cycle waits for the idle delay before it
    // measures another device.
    if (_relativeLimitCurrentMeasuredDevice && isDevice(_relativeLimitCurrentMeasuredDevice)) {
        _relativeLimitCurrentMeasuredDevice = nullptr;
        _relativeUploadLimitProgressAtMeasuringRestart = 0;
    }
}

void BandwidthManager::registerDownloadJob(BandwidthLimitedDownload *job)
{
    QObject *object = job ? job->downloadObject() : nullptr;
    if (!object) {
        qCWarning(lcBandwidthManager) << "Refusing to meter a download without an object";
        return;
    }
    // The object is stored beside the job, so that a later removal can compare pointers without
    // calling into a job that is being destroyed.
    _downloadJobList.append({ object, job });
    connect(object, &QObject::destroyed, this, &BandwidthManager::unregisterDownloadJob, Qt::UniqueConnection);
    if (_currentDownloadLimit != 0)
        job->setBandwidthLimited(true);
    if (_currentDownloadLimit < 0)
        job->setChoked(true);
}

void BandwidthManager::unregisterDownloadJob(QObject *job)
{
    _downloadJobList.erase(std::remove_if(_downloadJobList.begin(), _downloadJobList.end(),
                               [job](const DownloadEntry &entry) { return entry.object == job; }),
        _downloadJobList.end());
    if (_relativeLimitCurrentMeasuredJob == job) {
        _relativeLimitCurrentMeasuredJob = nullptr;
        _relativeDownloadLimitProgressAtMeasuringRestart = 0;
    }
}

void BandwidthManager::applyUploadLimit(qint64 limit)
{
    const auto devices = _relativeUploadDeviceList;
    for (BandwidthLimitedUpload *device : devices) {
        // A limit of 0 clears both flags, 5000 only limits, and -50 limits and chokes. In the last
        // case the relative cycle lifts the choke later. The loop runs over a copy, so changes to
        // the list do not disturb the iteration.
        device->setBandwidthLimited(limit != 0);
        device->setChoked(limit < 0);
    }
}

void BandwidthManager::applyDownloadLimit(qint64 limit)
{
    const auto jobs = _downloadJobList;
    for (const DownloadEntry &entry : jobs) {
        entry.job->setBandwidthLimited(limit != 0);
        entry.job->setChoked(limit < 0);
    }
}

void BandwidthManager::switchingTimerExpired()
{
    const qint64 newUploadLimit = _propagator->_uploadLimit;
    // Acts only on a change. Applying an unchanged negative limit again on each tick would choke
    // the device being measured and the ones spending their quota.
    if (newUploadLimit != _currentUploadLimit) {
        qCInfo(lcBandwidthManager) << "Upload Bandwidth limit changed" << _currentUploadLimit << newUploadLimit;
        _currentUploadLimit = newUploadLimit;
        applyUploadLimit(newUploadLimit);
    }
    const qint64 newDownloadLimit = _propagator->_downloadLimit;
    if (newDownloadLimit != _currentDownloadLimit) {
        qCInfo(lcBandwidthManager) << "Download Bandwidth limit changed" << _currentDownloadLimit << newDownloadLimit;
        _currentDownloadLimit = newDownloadLimit;
        applyDownloadLimit(newDownloadLimit);
    }
}

void BandwidthManager::absoluteLimitTimerExpired()
{
    if (_currentUploadLimit > 0 && !_absoluteUploadDeviceList.isEmpty()) {
        // Integer division: a limit of 100000 over 3 devices gives 33333 each. Quota replaces what
        // was left, so unused bytes do not carry over to the next tick. A device that has reached
        // its end still counts in the divisor, although it ignores the quota.
        const qint64 quotaPerDevice = _currentUploadLimit / _absoluteUploadDeviceList.count();
        qCDebug(lcBandwidthManager) << quotaPerDevice << _absoluteUploadDeviceList.count() << _currentUploadLimit;
        const auto devices = _absoluteUploadDeviceList;
        for (BandwidthLimitedUpload *device : devices) {
            device->giveBandwidthQuota(quotaPerDevice);
            qCDebug(lcBandwidthManager) << "Gave " << quotaPerDevice / 1024 << " kB to" << device;
        }
    }
    if (_currentDownloadLimit > 0 && !_downloadJobList.isEmpty()) {
        const qint64 quotaPerJob = _currentDownloadLimit / _downloadJobList.count();
        qCDebug(lcBandwidthManager) << quotaPerJob << _downloadJobList.count() << _currentDownloadLimit;
        const auto jobs = _downloadJobList;
        for (const DownloadEntry &entry : jobs) {
            entry.job->giveBandwidthQuota(quotaPerJob);
            qCDebug(lcBandwidthManager) << "Gave " << quotaPerJob / 1024 << " kB to" << entry.object;
        }
    }
}

qint64 BandwidthManager::clampedPercent(qint64 limit)
{
    // Turns a negative limit into a percentage: -30 gives 30, -5 gives 10 and -100 gives 90. The
    // lower bound also keeps relativeDelay from dividing by zero.
    return qBound<qint64>(10, -limit, 90);
}

qint64 BandwidthManager::relativeDelay(qint64 percent) const
{
    // At 25 percent, whole is four measuring intervals, wait is three, and the returned delay is
    // seven. A smaller percentage therefore gives a longer delay: 50 percent yields three
    // intervals, 10 percent nineteen.
    const qint64 whole = static_cast<qint64>((100.0 / percent) * _intervals.measuring);
    const qint64 wait = whole - _intervals.measuring;
    const qint64 delay = wait + whole;
    qCDebug(lcBandwidthManager) << wait << " - " << delay << " msec for " << percent << "%";
    return delay;
}

void BandwidthManager::relativeUploadDelayTimerExpired()
{
    // Restarted in every case, so the cycle never stops.
    _relativeUploadMeasuringTimer.start();
    if (_currentUploadLimit >= 0 || _relativeUploadDeviceList.isEmpty())
        return;

    // Rotate, so the devices are measured in turn.
    BandwidthLimitedUpload *measured = _relativeUploadDeviceList.takeFirst();
    _relativeUploadDeviceList.append(measured);
    _relativeLimitCurrentMeasuredDevice = measured;
    // Averages the bytes handed out and the bytes reported as sent, because data handed out may
    // not have been sent yet. With 3000 handed out and 1000 reported, the mark is 2000. The end of
    // the phase must use the same formula for the difference to mean anything.
    _relativeUploadLimitProgressAtMeasuringRestart = (measured->readCount() + measured->readWithProgress()) / 2;

    // The measured device runs without a limit while all others are choked, so that its progress
    // shows the full speed of the line.
    measured->setBandwidthLimited(false);
    measured->setChoked(false);
    const auto devices = _relativeUploadDeviceList;
    for (BandwidthLimitedUpload *device : devices) {
        if (device == measured)
            continue;
        device->setBandwidthLimited(true);
        device->setChoked(true);
    }
    qCDebug(lcBandwidthManager) << _relativeUploadDeviceList.count() << "Starting measuring";
}

void BandwidthManager::relativeUploadMeasuringTimerExpired()
{
    if (_currentUploadLimit >= 0 || _relativeUploadDeviceList.isEmpty()) {
        // Idles but keeps the cycle alive, so a negative limit set later or a device registered
        // later is picked up in a following round.
        _relativeUploadDelayTimer.start(_intervals.idleDelay);
        return;
    }
    BandwidthLimitedUpload *measured = _relativeLimitCurrentMeasuredDevice;
    // Null on the first round, which starts with a measuring phase before any device was picked,
    // and after the measured device was unregistered.
    if (!measured) {
        qCDebug(lcBandwidthManager) << "No device set, just waiting 1 sec";
        _relativeUploadDelayTimer.start(_intervals.idleDelay);
        return;
    }

    const int count = _relativeUploadDeviceList.count();
    qCDebug(lcBandwidthManager) << count << "Starting Delay";
    const qint64 progressNow = (measured->readCount() + measured->readWithProgress()) / 2;
    const qint64 difference = progressNow - _relativeUploadLimitProgressAtMeasuringRestart;
    qCDebug(lcBandwidthManager) << _relativeUploadLimitProgressAtMeasuringRestart << progressNow << difference;
    qCDebug(lcBandwidthManager) << difference / 1024 << "kB =>"
                                << difference / _intervals.measuring * 1000 / 1024 << "kB/sec on full speed ("
                                << measured->readWithProgress() << measured->readCount()
                                << std::llabs(measured->readWithProgress() - measured->readCount()) << ")";

    const qint64 percent = clampedPercent(_currentUploadLimit);
    _relativeUploadDelayTimer.start(static_cast<int>(relativeDelay(percent)));

    // With 400000 bytes measured, 25 percent and 4 devices, each gets 25001 bytes for the coming
    // delay. The added 1 leaves each device something to send even when the measurement showed no
    // progress.
    const auto quota = static_cast<qint64>(difference * (percent / 100.0) / count + 1.0);
    const auto devices = _relativeUploadDeviceList;
    for (BandwidthLimitedUpload *device : devices) {
        device->setBandwidthLimited(true);
        device->setChoked(false);
        device->giveBandwidthQuota(quota);
        qCDebug(lcBandwidthManager) << "Gave" << quota / 1024 << "kB to" << device;
    }
    // The pointer is set only for the length of a measuring phase; the next delay expiry picks the
    // next device.
    _relativeLimitCurrentMeasuredDevice = nullptr;
}

void BandwidthManager::relativeDownloadDelayTimerExpired()
{
    // Restarted before the early returns, which would otherwise end the cycle for good.
    _relativeDownloadMeasuringTimer.start();
    if (_currentDownloadLimit >= 0)
        return;
    if (_downloadJobList.isEmpty()) {
        qCDebug(lcBandwidthManager) << _downloadJobList.count() << "No jobs?";
        return;
    }

    const DownloadEntry measured = _downloadJobList.takeFirst();
    _downloadJobList.append(measured);
    _relativeLimitCurrentMeasuredJob = measured.object;
    // The position includes a resumed start, so only the difference to this mark counts as
    // progress.
    _relativeDownloadLimitProgressAtMeasuringRestart = measured.job->currentDownloadPosition();

    measured.job->setBandwidthLimited(false);
    measured.job->setChoked(false);
    const auto jobs = _downloadJobList;
    for (const DownloadEntry &entry : jobs) {
        if (entry.object == measured.object)
            continue;
        entry.job->setBandwidthLimited(true);
        entry.job->setChoked(true);
    }
    qCDebug(lcBandwidthManager) << _downloadJobList.count() << "Starting measuring";
}

void BandwidthManager::relativeDownloadMeasuringTimerExpired()
{
    if (_currentDownloadLimit >= 0 || _downloadJobList.isEmpty()) {
        _relativeDownloadDelayTimer.start(_intervals.idleDelay);
        return;
    }
    // The job is looked up through its object in the current list, so only a job that is still
    // registered gets called. The null check covers the time before the first pick and after an
    // unregistration.
    const auto measured = std::find_if(_downloadJobList.cbegin(), _downloadJobList.cend(),
        [this](const DownloadEntry &entry) { return _relativeLimitCurrentMeasuredJob && entry.object == _relativeLimitCurrentMeasuredJob; });
    if (measured == _downloadJobList.cend()) {
        qCDebug(lcBandwidthManager) << "No job set, just waiting 1 sec";
        _relativeDownloadDelayTimer.start(_intervals.idleDelay);
        return;
    }

    const int count = _downloadJobList.count();
    qCDebug(lcBandwidthManager) << count << "Starting Delay";
    const qint64 progressNow = measured->job->currentDownloadPosition();
    const qint64 difference = progressNow - _relativeDownloadLimitProgressAtMeasuringRestart;
    qCDebug(lcBandwidthManager) << _relativeDownloadLimitProgressAtMeasuringRestart << progressNow << difference;

    const qint64 percent = clampedPercent(_currentDownloadLimit);
    _relativeDownloadDelayTimer.start(static_cast<int>(relativeDelay(percent)));

    auto quota = static_cast<qint64>((percent / 100.0) * difference);
    // The reserve comes off only when the share exceeds it, so the quota stays positive. With
    // 200000 bytes measured at 50 percent, 100000 becomes 79520, and 4 jobs get 19881 each.
    if (quota > downloadQuotaReserve) {
        qCInfo(lcBandwidthManager) << "ADJUSTING QUOTA FROM " << quota << " TO " << quota - downloadQuotaReserve;
        quota -= downloadQuotaReserve;
    }
    const qint64 quotaPerJob = quota / count + 1;
    const auto jobs = _downloadJobList;
    for (const DownloadEntry &entry : jobs) {
        // This ends the free run of the measured job and the choke on the others; from here on all
        // of them share the same quota until the delay expires.
        entry.job->setBandwidthLimited(true);
        entry.job->setChoked(false);
        entry.job->giveBandwidthQuota(quotaPerJob);
        qCDebug(lcBandwidthManager) << "Gave" << quotaPerJob / 1024 << "kB to" << entry.object;
    }
    _relativeLimitCurrentMeasuredJob = nullptr;
}

} // namespace FHC
