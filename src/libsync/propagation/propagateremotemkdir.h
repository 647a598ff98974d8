#pragma once

#include "propagation/propagateitemjob.h"

namespace FHC {

class QUAYSTONESYNC_EXPORT PropagateRemoteMkdir : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateRemoteMkdir(FarhavenPropagator *propagator, const SyncFileItemPtr &item)
        : PropagateItemJob(propagator, item)
    {
    }

    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }

private:
    bool _deleteExisting = false;

public slots:
    void start() override;
};

} // namespace FHC
