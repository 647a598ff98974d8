#pragma once

#include "engine/syncfileitem.h"
#include "quaystonesyncexport.h"

namespace FHC {

/**
 * What keeps a deferred deletion from running once the main tree has ended:
 * a failed item inside the deleted folder, or a move out of it or into it
 * that was not done. The server still has what such a move was to keep, and
 * a failed item is retried in its place. A failure anywhere else lets the
 * deletion run.
 */
class QUAYSTONESYNC_EXPORT DeletionHold
{
public:
    /// Takes the run's items as the main tree left them.
    explicit DeletionHold(const SyncFileItemVector &items);

    /// The item that keeps the deletion of `path` (a folder, or what a file replaces) waiting; null when none does.
    SyncFileItemPtr holderOf(const QString &path) const;

private:
    SyncFileItemVector _failed;
    SyncFileItemVector _movesNotDone;
};

} // namespace FHC
