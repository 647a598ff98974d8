#include "propagation/propagateremotedelete.h"

namespace FHC {

void PropagateRemoteDelete::start()
{
    done(SyncFileItem::NormalError, tr("Not available yet"));
}

} // namespace FHC
