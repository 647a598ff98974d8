#pragma once

#include "propagation/propagatorjob.h"

#include <QVector>

namespace FHC {

/**
 * Runs child jobs in order, several at once unless a running one must run
 * alone. Items become jobs only when the composite reaches them, so a
 * directory of many files holds few live jobs.
 */
class QUAYSTONESYNC_EXPORT PropagatorCompositeJob : public PropagatorJob
{
    Q_OBJECT
public:
    explicit PropagatorCompositeJob(FarhavenPropagator *propagator);

    void appendJob(PropagatorJob *job);
    void appendTask(const SyncFileItemPtr &item);

    /// The results of a child that make the composite's own result an error.
    static bool isError(SyncFileItem::Status status);

    JobParallelism parallelism() override;
    qint64 committedDiskSpace() const override;
    bool scheduleSelfOrChild() override;

    QVector<PropagatorJob *> _jobsToRun;
    SyncFileItemVector _tasksToRun;
    QVector<PropagatorJob *> _runningJobs;
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;
    quint64 _pendingAborts = 0;

public slots:
    void abort(FHC::PropagatorJob::AbortType abortType) override;

private slots:
    void slotSubJobAbortFinished();
    bool possiblyRunNextJob(FHC::PropagatorJob *next);
    void slotSubJobFinished(FHC::SyncFileItem::Status status);
    void finalizeIfIdle();
    void finalize();
};

} // namespace FHC
