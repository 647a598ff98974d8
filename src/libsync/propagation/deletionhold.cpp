#include "propagation/deletionhold.h"

#include "propagation/propagatorcompositejob.h"

namespace FHC {

DeletionHold::DeletionHold(const SyncFileItemVector &items)
{
    for (const auto &item : items) {
        if (PropagatorCompositeJob::isError(item->_status))
            _failed.append(item);
        else if (item->_instruction == TREELAY_INSTRUCTION_RENAME && item->_status != SyncFileItem::Success)
            _movesNotDone.append(item);
    }
}

SyncFileItemPtr DeletionHold::holderOf(const QString &path) const
{
    const QString prefix = path + QLatin1Char('/');
    for (const auto &item : _failed) {
        if (item->_file.startsWith(prefix) || item->destination().startsWith(prefix))
            return item;
    }
    // A move out of the folder that was not done, or never reached because
    // something on its way failed, leaves there what the deletion would take.
    // One into it still to run belongs to the deletion's own job.
    for (const auto &item : _movesNotDone) {
        if (item->_file.startsWith(prefix) && !item->destination().startsWith(prefix))
            return item;
    }
    return {};
}

} // namespace FHC
