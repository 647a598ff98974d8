#pragma once

#include "propagation/propagateitemjob.h"

namespace FHC {

/**
 * Creates a local directory that is new on the server. A file in its way is
 * deleted when the item changed type (only while it is as discovery saw
 * it), or becomes a conflict copy when the item is a conflict.
 */
class QUAYSTONESYNC_EXPORT PropagateLocalMkdir : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalMkdir(FarhavenPropagator *propagator, const SyncFileItemPtr &item)
        : PropagateItemJob(propagator, item)
    {
    }

    void setDeleteExistingFile(bool enabled) { _deleteExistingFile = enabled; }

    void startLocalMkdir();

public slots:
    void start() override;

private:
    /// Clears a file standing at the directory's place; false when the job is done.
    bool clearFileInTheWay(const QString &dirPath);
    void writeDirectoryRecord();

    bool _deleteExistingFile = false;
};

} // namespace FHC
