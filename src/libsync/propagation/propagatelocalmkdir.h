#pragma once

#include "propagation/propagateitemjob.h"

namespace FHC {

class QUAYSTONESYNC_EXPORT PropagateLocalMkdir : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalMkdir(FarhavenPropagator *propagator, const SyncFileItemPtr &item)
        : PropagateItemJob(propagator, item)
    {
    }

    void setDeleteExistingFile(bool enabled) { _deleteExistingFile = enabled; }

private:
    bool _deleteExistingFile = false;

public slots:
    void start() override;
};

} // namespace FHC
