#include "propagation/propagatelocalremove.h"

namespace FHC {

void PropagateLocalRemove::start()
{
    done(SyncFileItem::NormalError, tr("Not available yet"));
}

} // namespace FHC
