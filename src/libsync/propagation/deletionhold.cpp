#include "propagation/deletionhold.h"

#include "propagation/propagatorcompositejob.h"

namespace FHC {

namespace {

    // The paths of what a deletion removes, before and after this run's renames.
    class DeletedTree
    {
    public:
        explicit DeletedTree(const SyncFileItem &deletion)
            : _paths { deletion._file, deletion._originalFile }
            , _prefixes { deletion._file + QLatin1Char('/'), deletion._originalFile + QLatin1Char('/') }
        {
        }

        bool contains(const QString &path) const
        {
            return !path.isEmpty() && (path.startsWith(_prefixes[0]) || path.startsWith(_prefixes[1]));
        }

        /// Where the item was when the run began, or is meant to be.
        bool holdsSourceOf(const SyncFileItem &item) const { return contains(item._file) || contains(item._originalFile); }

        /// Whether the tree lies inside what `move` takes from its source or brings to its destination.
        bool liesInside(const SyncFileItem &move) const
        {
            for (const QString &path : { move._file, move._originalFile, move.destination() }) {
                if (!path.isEmpty() && (isAtOrBelow(_paths[0], path) || isAtOrBelow(_paths[1], path)))
                    return true;
            }
            return false;
        }

    private:
        static bool isAtOrBelow(const QString &path, const QString &folder)
        {
            return path == folder || path.startsWith(folder + QLatin1Char('/'));
        }

        const QString _paths[2];
        const QString _prefixes[2];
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
