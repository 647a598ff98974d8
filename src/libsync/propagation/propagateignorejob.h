#pragma once

#include "propagation/propagateitemjob.h"

namespace FHC {

/// Reports an ignored or erroneous item; touches nothing.
class QUAYSTONESYNC_EXPORT PropagateIgnoreJob : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateIgnoreJob(FarhavenPropagator *propagator, const SyncFileItemPtr &item)
        : PropagateItemJob(propagator, item)
    {
    }

public slots:
    void start() override;

protected:
    bool touchesFiles() const override { return false; }
};

} // namespace FHC
