#include "propagation/bulkpropagatorjob.h"

namespace FHC {

BulkPropagatorJob::BulkPropagatorJob(FarhavenPropagator *propagator, const std::deque<SyncFileItemPtr> &items)
    : PropagatorCompositeJob(propagator)
{
    for (const auto &item : items)
        appendTask(item);
}

} // namespace FHC
