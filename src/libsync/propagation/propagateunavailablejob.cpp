/*
 * Fails the item at once with NormalError, without sending any request.
 */
#include "propagation/propagateunavailablejob.h"

namespace FHC {

void PropagateUnavailableJob::start()
{
    done(SyncFileItem::NormalError, tr("Uploading large files in resumable chunks is not available in this version."));
}

} // namespace FHC
