#pragma once

#include "propagation/propagateitemjob.h"

namespace FHC {

/**
 * Stands for an upload in resumable chunks until those exist: the item fails
 * with a clear text and stays for a later run.
 */
class QUAYSTONESYNC_EXPORT PropagateUnavailableJob : public PropagateItemJob
{
    Q_OBJECT
public:
    using PropagateItemJob::PropagateItemJob;

public slots:
    void start() override;
};

} // namespace FHC
