#pragma once

#include "engine/syncfileitem.h"
#include "quaystonesyncexport.h"

#include <QString>

namespace FHC {

namespace Progress {

    /// The short text shown for a finished item, e.g. "Downloaded".
    QUAYSTONESYNC_EXPORT QString asResultString(const SyncFileItem &item);

    /// The short text shown for an item in transfer, e.g. "uploading"; null when there is none.
    QUAYSTONESYNC_EXPORT QString asActionString(const SyncFileItem &item);

    /// Whether an item that ended in `status` leaves something for the user to look at.
    QUAYSTONESYNC_EXPORT bool isWarningKind(SyncFileItem::Status status);

    QUAYSTONESYNC_EXPORT bool isIgnoredKind(SyncFileItem::Status status);

    /// Whether the item's bytes are transferred, so that they count towards a run's size.
    QUAYSTONESYNC_EXPORT bool isSizeDependent(const SyncFileItem &item);

} // namespace Progress

} // namespace FHC
