#include "propagation/propagatelocalrename.h"

namespace FHC {

void PropagateLocalRename::start()
{
    done(SyncFileItem::NormalError, tr("Not available yet"));
}

} // namespace FHC
