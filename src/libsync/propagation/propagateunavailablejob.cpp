#include "propagation/propagateunavailablejob.h"

namespace FHC {

void PropagateUnavailableJob::start()
{
    done(SyncFileItem::NormalError, _kind == Download ? tr("Downloading files is not available in this version.") : tr("Uploading files is not available in this version."));
}

} // namespace FHC
