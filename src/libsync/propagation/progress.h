#pragma once

#include "engine/syncfileitem.h"
#include "quaystonesyncexport.h"

namespace FHC {

namespace Progress {

    /// Whether an item that ended in `status` leaves something for the user to look at.
    QUAYSTONESYNC_EXPORT bool isWarningKind(SyncFileItem::Status status);

} // namespace Progress

} // namespace FHC
