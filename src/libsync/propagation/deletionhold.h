#pragma once

#include "engine/syncfileitem.h"
#include "quaystonesyncexport.h"

namespace FHC {

/**
 * Which deferred deletions wait once the main tree has failed: those with a
 * failed item inside what they delete, a move into it included, or with a
 * move out of it that was not done, whose source the deletion would take
 * along. A failure anywhere else lets a deletion run.
 *
 * Items name a path by where it was before this run's renames and by where
 * it is now; a parent renamed in the same run makes the two differ, so both
 * are compared.
 */
class QUAYSTONESYNC_EXPORT DeletionHold
{
public:
    /// Takes the run's items as the main tree left them.
    explicit DeletionHold(const SyncFileItemVector &items);

    /// The item that keeps `deletion` (of a folder, or of what a file replaces) waiting; null when none does.
    SyncFileItemPtr holderOf(const SyncFileItem &deletion) const;

private:
    SyncFileItemVector _failed;
    SyncFileItemVector _movesNotDone;
};

} // namespace FHC
