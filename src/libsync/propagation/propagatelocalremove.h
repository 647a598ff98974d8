#pragma once

#include "propagation/propagateitemjob.h"

namespace FHC {

class QUAYSTONESYNC_EXPORT PropagateLocalRemove : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalRemove(FarhavenPropagator *propagator, const SyncFileItemPtr &item)
        : PropagateItemJob(propagator, item)
    {
    }

public slots:
    void start() override;
};

} // namespace FHC
