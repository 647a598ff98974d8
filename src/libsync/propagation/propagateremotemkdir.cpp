#include "propagation/propagateremotemkdir.h"

namespace FHC {

void PropagateRemoteMkdir::start()
{
    done(SyncFileItem::NormalError, tr("Not available yet"));
}

} // namespace FHC
