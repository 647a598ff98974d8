#pragma once

#include "quaystonesyncexport.h"

#include <QString>

namespace FHC {

class SyncJournalDb;

/**
 * Rewrites the selective-sync black list after the folder `from` moved to
 * `to` (both without a trailing "/"): every entry at or below `from` now
 * starts with `to`. False when the list cannot be read or written.
 */
QUAYSTONESYNC_EXPORT bool adjustSelectiveSync(SyncJournalDb *journal, const QString &from, const QString &to);

} // namespace FHC
