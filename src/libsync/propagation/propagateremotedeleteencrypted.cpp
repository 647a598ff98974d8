#include "propagation/propagateremotedeleteencrypted.h"

namespace FHC {

PropagateRemoteDeleteEncrypted::PropagateRemoteDeleteEncrypted(FarhavenPropagator *propagator, const SyncFileItemPtr &item, QObject *parent)
    : AbstractPropagateRemoteDeleteEncrypted(propagator, item, parent)
{
}

void PropagateRemoteDeleteEncrypted::start()
{
    storeFirstErrorString(tr("End-to-end encryption is not available in this version."));
    // Reported later, as a real removal would be: the caller is not re-entered from start().
    QMetaObject::invokeMethod(this, [this] { emit finished(false); }, Qt::QueuedConnection);
}

} // namespace FHC
