#pragma once

#include "propagation/propagateitemjob.h"

namespace FHC {

/**
 * Stands for the transfer of file content until downloads and uploads
 * exist: the item fails with a clear text and stays for a later run.
 */
class QUAYSTONESYNC_EXPORT PropagateUnavailableJob : public PropagateItemJob
{
    Q_OBJECT
public:
    enum Kind {
        Download,
        Upload,
    };

    PropagateUnavailableJob(FarhavenPropagator *propagator, const SyncFileItemPtr &item, Kind kind)
        : PropagateItemJob(propagator, item)
        , _kind(kind)
    {
    }

public slots:
    void start() override;

private:
    Kind _kind;
};

} // namespace FHC
