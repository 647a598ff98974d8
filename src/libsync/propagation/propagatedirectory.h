#pragma once

#include "propagation/propagatorcompositejob.h"

#include <memory>

namespace FHC {

class PropagateItemJob;
class SyncJournalDb;

/**
 * A directory: its own job (create, delete, move) first, then its children.
 * Its journal record is written only after every child succeeded.
 */
class QUAYSTONESYNC_EXPORT PropagateDirectory : public PropagatorJob
{
    Q_OBJECT
public:
    PropagateDirectory(FarhavenPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateDirectory() override;

    JobParallelism parallelism() override;
    qint64 committedDiskSpace() const override;
    bool scheduleSelfOrChild() override;

    void appendJob(PropagatorJob *job) { _subJobs.appendJob(job); }
    void appendTask(const SyncFileItemPtr &item) { _subJobs.appendTask(item); }
    void increaseAffectedCount();
    /// Work below waits for the deferred phase, which a failure may hold back: the
    /// directory's row is written "_invalid_" so that the next run lists it again.
    void markForNextRun() { _markForNextRun = true; }

    SyncFileItemPtr _item;
    std::unique_ptr<PropagateItemJob> _firstJob;
    PropagatorCompositeJob _subJobs;

public slots:
    void abort(FHC::PropagatorJob::AbortType abortType) override;

protected slots:
    virtual void slotSubJobsFinished(FHC::SyncFileItem::Status status);

private slots:
    void slotFirstJobFinished(FHC::SyncFileItem::Status status);

protected:
    /// A success lets the pump go on; a failure stops what is left here and ends the directory.
    void continueAfter(SyncFileItem::Status status, const char *where);
    void finishWith(SyncFileItem::Status status, const char *where);

private:
    SyncFileItem::Status writeDirectoryRecord(SyncFileItem::Status status);
    /// A renamed directory whose own move succeeded.
    bool isMovedAway() const;
    /// Drops the rows under a moved directory's old name; those of children
    /// not done go to the new name.
    void leaveOldName(bool childFailed);
    /// Whether a folder above `path`, past its first `from` bytes, has a file's row now.
    static bool isBelowFileRecord(SyncJournalDb *journal, const QByteArray &path, int from);

    bool _markForNextRun = false;
};

} // namespace FHC
