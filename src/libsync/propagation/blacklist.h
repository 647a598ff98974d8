#pragma once

#include "engine/syncfileitem.h"
#include "quaystonesyncexport.h"

namespace FHC {

class SyncJournalDb;

/**
 * Records a failed item in the error blacklist, or forgets its row when the
 * failure is not the server's. A repeated failure of an item that was let
 * through with its row ends as BlacklistedError; a repeated soft error
 * escalates to NormalError.
 */
QUAYSTONESYNC_EXPORT void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item);

/// The bounds of a row's ignore duration in seconds, read once per process.
QUAYSTONESYNC_EXPORT qint64 blacklistMinimumIgnoreDuration();
QUAYSTONESYNC_EXPORT qint64 blacklistMaximumIgnoreDuration();

} // namespace FHC
