#pragma once

#include "propagation/propagateitemjob.h"

namespace FHC {

/**
 * Moves a local file or directory to follow a move on the server, and moves
 * its journal row and pin state along. Never replaces an existing entry.
 */
class QUAYSTONESYNC_EXPORT PropagateLocalRename : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalRename(FarhavenPropagator *propagator, const SyncFileItemPtr &item)
        : PropagateItemJob(propagator, item)
    {
    }

    /// A moved directory must be in place before anything inside it starts.
    JobParallelism parallelism() override { return _item->isDirectory() ? WaitForFinished : FullParallelism; }

public slots:
    void start() override;

private:
    /// Moves the entry on disk; false when the job is done.
    bool moveOnDisk();
    /// Writes the file's new row, or records the directory's move; false when the job is done.
    bool recordMove(const QString &oldPath);
};

} // namespace FHC
