#pragma once

#include "propagation/propagatedirectory.h"

namespace FHC {

/**
 * The tree's root: the sync root's children, then the held-back small
 * uploads as one bulk job, then the deferred directory deletions. A failure
 * in the main tree holds back the deletions it concerns; an abort, all.
 */
class QUAYSTONESYNC_EXPORT PropagateRootDirectory : public PropagateDirectory
{
    Q_OBJECT
public:
    explicit PropagateRootDirectory(FarhavenPropagator *propagator);

    JobParallelism parallelism() override { return WaitForFinished; }
    qint64 committedDiskSpace() const override;
    bool scheduleSelfOrChild() override;

    /// Hands the held-back uploads to one bulk job in the main composite.
    bool scheduleDelayedJobs();

    PropagatorCompositeJob _dirDeletionJobs;

public slots:
    void abort(FHC::PropagatorJob::AbortType abortType) override;

protected slots:
    void slotSubJobsFinished(FHC::SyncFileItem::Status status) override;

private slots:
    void slotDirDeletionJobsFinished(FHC::SyncFileItem::Status status);

private:
    /// Leaves out the deletions that a failure of the main tree concerns; they wait for a later run.
    void holdBackConcernedDeletions();

    SyncFileItem::Status _mainTreeStatus = SyncFileItem::NoStatus;
};

} // namespace FHC
