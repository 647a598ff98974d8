#include "propagation/propagatelocalmkdir.h"

namespace FHC {

void PropagateLocalMkdir::start()
{
    done(SyncFileItem::NormalError, tr("Not available yet"));
}

} // namespace FHC
