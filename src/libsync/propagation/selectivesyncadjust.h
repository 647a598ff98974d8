#pragma once

#include "quaystonesyncexport.h"

#include <QString>

namespace FHC {

class SyncJournalDb;

/**
 * Follows a directory move in the selective-sync black list: every entry at
 * or below `from` is rewritten to lie below `to`. Both paths are relative to
 * the sync root, without a trailing "/". The allow and pending lists are left
 * alone. False when the list cannot be read.
 */
QUAYSTONESYNC_EXPORT bool adjustSelectiveSync(SyncJournalDb *journal, const QString &from, const QString &to);

} // namespace FHC
