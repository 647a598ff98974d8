#pragma once

#include "propagation/propagateitemjob.h"

namespace FHC {

class QUAYSTONESYNC_EXPORT PropagateRemoteMove : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateRemoteMove(FarhavenPropagator *propagator, const SyncFileItemPtr &item)
        : PropagateItemJob(propagator, item)
    {
    }

public slots:
    void start() override;
};

} // namespace FHC
