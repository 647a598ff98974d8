/*
 * An entry counts only with a file, an etag or modtime, and a positive try time.
 */
#include "common/journal/syncjournalerrorblacklistrecord.h"

namespace FHC {

bool SyncJournalErrorBlacklistRecord::isValid() const
{
    return !_file.isEmpty()
        && (!_lastTryEtag.isEmpty() || _lastTryModtime != 0)
        && _lastTryTime > 0;
}

} // namespace FHC
