#pragma once

#include "propagation/propagatorcompositejob.h"

#include <deque>

namespace FHC {

/**
 * The held-back small uploads of a run, sent after the main tree. Until
 * batched uploads exist, each item becomes an upload of its own.
 */
class QUAYSTONESYNC_EXPORT BulkPropagatorJob : public PropagatorCompositeJob
{
    Q_OBJECT
public:
    BulkPropagatorJob(FarhavenPropagator *propagator, const std::deque<SyncFileItemPtr> &items);
};

} // namespace FHC
