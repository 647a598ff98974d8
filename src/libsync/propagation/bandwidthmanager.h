#pragma once

#include "quaystonesyncexport.h"

#include <QList>
#include <QObject>
#include <QTimer>

namespace FHC {

class BandwidthLimitedDownload;
class BandwidthLimitedUpload;
class FarhavenPropagator;

/**
 * Throttles the transfers of one sync run by flags, quotas and timers only;
 * it never touches the data. Limits are read from the propagator: positive
 * is bytes per second, 0 none, negative -p a relative limit of p percent.
 *
 * An absolute limit is split among the transfers once per absolute tick. A
 * relative limit measures one transfer at full speed while the others wait,
 * then grants every transfer a matching share for a delay phase.
 */
class QUAYSTONESYNC_EXPORT BandwidthManager : public QObject
{
    Q_OBJECT
public:
    /// Timer intervals in ms; tests shorten or lengthen them.
    struct Intervals
    {
        int switching = 10000;
        int absoluteLimit = 1000;
        int measuring = 2000;
        /// The delay phase while the relative mode is not in use.
        int idleDelay = 1000;
    };

    explicit BandwidthManager(FarhavenPropagator *propagator);
    BandwidthManager(FarhavenPropagator *propagator, const Intervals &intervals);
    ~BandwidthManager() override;

    qint64 currentUploadLimit() const { return _currentUploadLimit; }
    qint64 currentDownloadLimit() const { return _currentDownloadLimit; }
    /// The interval the delay timers were last started with.
    int relativeUploadDelayInterval() const { return _relativeUploadDelayTimer.interval(); }
    int relativeDownloadDelayInterval() const { return _relativeDownloadDelayTimer.interval(); }

public slots:
    void registerUploadDevice(FHC::BandwidthLimitedUpload *device);
    void unregisterUploadDevice(QObject *device);
    void registerDownloadJob(FHC::BandwidthLimitedDownload *job);
    void unregisterDownloadJob(QObject *job);

    void switchingTimerExpired();
    void absoluteLimitTimerExpired();
    void relativeUploadMeasuringTimerExpired();
    void relativeUploadDelayTimerExpired();
    void relativeDownloadMeasuringTimerExpired();
    void relativeDownloadDelayTimerExpired();

private:
    /// The job's object is kept beside it: once `destroyed` fires, the
    /// interface can no longer be called, but the object still identifies it.
    struct DownloadEntry
    {
        QObject *object;
        BandwidthLimitedDownload *job;
    };

    static qint64 clampedPercent(qint64 limit);
    /// whole = measuring time scaled by 100 / percent; delay = 2 * whole - measuring.
    qint64 relativeDelay(qint64 percent) const;
    void applyUploadLimit(qint64 limit);
    void applyDownloadLimit(qint64 limit);
    void startTimers();

    QTimer _switchingTimer;
    FarhavenPropagator *_propagator;
    QTimer _absoluteLimitTimer;
    QList<BandwidthLimitedUpload *> _absoluteUploadDeviceList;
    QList<BandwidthLimitedUpload *> _relativeUploadDeviceList;
    QTimer _relativeUploadMeasuringTimer;
    QTimer _relativeUploadDelayTimer;
    BandwidthLimitedUpload *_relativeLimitCurrentMeasuredDevice = nullptr;
    qint64 _relativeUploadLimitProgressAtMeasuringRestart = 0;
    qint64 _currentUploadLimit = 0;
    QList<DownloadEntry> _downloadJobList;
    QTimer _relativeDownloadMeasuringTimer;
    QTimer _relativeDownloadDelayTimer;
    QObject *_relativeLimitCurrentMeasuredJob = nullptr;
    qint64 _relativeDownloadLimitProgressAtMeasuringRestart = 0;
    qint64 _currentDownloadLimit = 0;
    Intervals _intervals;
};

} // namespace FHC
