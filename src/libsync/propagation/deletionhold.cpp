#include "propagation/deletionhold.h"

#include "propagation/propagatorcompositejob.h"

namespace FHC {

namespace {

    bool isBelow(const QString &path, const QString &folder)
    {
        return !path.isEmpty() && path.size() > folder.size() && path.startsWith(folder) && path[folder.size()] == QLatin1Char('/');
    }

    // The paths of what a deletion removes, before and after this run's renames.
    class DeletedTree
    {
    public:
        explicit DeletedTree(const SyncFileItem &deletion)
            : _paths { deletion._file, deletion._originalFile }
        {
        }

        bool contains(const QString &path) const { return isBelow(path, _paths[0]) || isBelow(path, _paths[1]); }

        /// Where the item was when the run began, or is meant to be.
        bool holdsSourceOf(const SyncFileItem &item) const { return contains(item._file) || contains(item._originalFile); }

        /// Whether the tree lies inside what `move` takes from its source or brings to its destination.
        bool liesInside(const SyncFileItem &move) const
        {
            for (const QString &path : { move._file, move._originalFile, move.destination() }) {
                for (const QString &own : _paths) {
                    if (!path.isEmpty() && (own == path || isBelow(own, path)))
                        return true;
                }
            }
            return false;
        }

    private:
        const QString _paths[2];
    };

} // namespace

DeletionHold::DeletionHold(const SyncFileItemVector &items)
{
    for (const auto &item : items) {
        if (PropagatorCompositeJob::isError(item->_status))
            _failed.append(item);
        if (item->_instruction == TREELAY_INSTRUCTION_RENAME && item->_status != SyncFileItem::Success)
            _movesNotDone.append(item);
    }
}

SyncFileItemPtr DeletionHold::holderOf(const SyncFileItem &deletion) const
{
    const DeletedTree tree(deletion);
    for (const auto &item : _failed) {
        if (tree.holdsSourceOf(*item) || tree.contains(item->destination()))
            return item;
    }
    // A move out of the folder that was not done, or never reached because
    // something on its way failed, leaves there what the deletion would take.
    // One into it still to run belongs to the deletion's own job. A move of
    // a folder around it that was not done leaves the deletion aiming at a
    // place where the folder is not.
    for (const auto &item : _movesNotDone) {
        if ((tree.holdsSourceOf(*item) && !tree.contains(item->destination())) || tree.liesInside(*item))
            return item;
    }
    return {};
}

} // namespace FHC
