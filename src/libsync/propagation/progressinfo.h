#pragma once

#include "engine/syncfileitem.h"
#include "quaystonesyncexport.h"

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

namespace FHC {

/**
 * The progress record of one sync run: files and bytes done, the items in
 * transfer, and smoothed rates with the remaining-time estimates built on them.
 *
 * The engine owns one and passes it along with every progress notification.
 * A copy is a snapshot for queued delivery: it carries the counters and rates,
 * but its own estimate timer is stopped so the snapshot never changes by itself.
 */
class QUAYSTONESYNC_EXPORT ProgressInfo : public QObject
{
    Q_OBJECT
public:
    enum Status : qint32 {
        Starting = 0,
        Discovery = 1,
        Reconcile = 2,
        Propagation = 3,
        Done = 4,
    };
    Q_ENUM(Status)

    struct Estimates
    {
        qint64 estimatedBandwidth = 0; ///< units per second
        quint64 estimatedEta = 0; ///< milliseconds
    };

    /// One quantity (bytes or files of the run, bytes of one item) and its smoothed rate.
    class QUAYSTONESYNC_EXPORT Progress
    {
    public:
        /// One smoothing step; called once per second by the estimate tick.
        void update();
        /// Clamps to the total, and keeps the next rate step from turning negative.
        void setCompleted(qint64 completed);
        Estimates estimates() const;

        qint64 remaining() const { return _total - _completed; }
        qint64 completed() const { return _completed; }
        qint64 total() const { return _total; }
        double rate() const { return _rate; }

    private:
        friend class ProgressInfo;

        double _rate = 0.0;
        qint64 _previousCompleted = 0;
        double _initialSmoothing = 1.0;
        qint64 _completed = 0;
        qint64 _total = 0;
    };

    struct ProgressItem
    {
        SyncFileItem _item;
        Progress _progress;
    };

    ProgressInfo();
    ProgressInfo(const ProgressInfo &other);
    ProgressInfo &operator=(const ProgressInfo &other);

    void reset();

    void startEstimateUpdates();
    bool isUpdatingEstimates() const;

    Status status() const { return _status; }

    void adjustTotalsForFile(const SyncFileItem &item);
    void setProgressItem(const SyncFileItem &item, qint64 completed);
    void setProgressComplete(const SyncFileItem &item);

    qint64 totalFiles() const { return _fileProgress._total; }
    qint64 completedFiles() const { return _fileProgress._completed; }
    qint64 currentFile() const { return completedFiles() + _currentItems.size(); }
    qint64 totalSize() const { return _sizeProgress._total; }
    qint64 completedSize() const { return _sizeProgress._completed; }

    Estimates fileProgress(const SyncFileItem &item) const;
    Estimates totalProgress() const;
    quint64 optimisticEta() const;
    bool trustEta() const;

    // Written by the engine, read by the user interface.
    Status _status = Starting;
    QHash<QString, ProgressItem> _currentItems;
    SyncFileItem _lastCompletedItem;
    QString _currentDiscoveredRemoteFolder;
    QString _currentDiscoveredLocalFolder;

private slots:
    void updateEstimates();

private:
    void copyStateFrom(const ProgressInfo &other);
    void recomputeCompletedSize();

    QTimer _estimateTimer;
    Progress _sizeProgress;
    Progress _fileProgress;
    qint64 _totalSizeOfCompletedJobs = 0;
    double _maxFilesPerSecond = 10.0;
    double _maxBytesPerSecond = 2000000.0;
};

} // namespace FHC

Q_DECLARE_METATYPE(FHC::ProgressInfo)
