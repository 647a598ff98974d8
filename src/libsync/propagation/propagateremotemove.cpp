#include "propagation/propagateremotemove.h"

namespace FHC {

void PropagateRemoteMove::start()
{
    done(SyncFileItem::NormalError, tr("Not available yet"));
}

} // namespace FHC
