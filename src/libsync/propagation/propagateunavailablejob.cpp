#include "propagation/propagateunavailablejob.h"

namespace FHC {

void PropagateUnavailableJob::start()
{
    done(SyncFileItem::NormalError, tr("Uploading files is not available in this version."));
}

} // namespace FHC
