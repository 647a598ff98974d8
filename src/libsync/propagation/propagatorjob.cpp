/*
 * Ties a job to the propagator as its QObject parent, and by default answers an asynchronous abort
 * at once.
 */
#include "propagation/propagatorjob.h"

#include "propagation/farhavenpropagator.h"

namespace FHC {

PropagatorJob::PropagatorJob(FarhavenPropagator *propagator)
    : QObject(propagator)
{
}

FarhavenPropagator *PropagatorJob::propagator() const
{
    return qobject_cast<FarhavenPropagator *>(parent());
}

void PropagatorJob::abort(PropagatorJob::AbortType abortType)
{
    if (abortType == Asynchronous)
        emit abortFinished();
}

} // namespace FHC
