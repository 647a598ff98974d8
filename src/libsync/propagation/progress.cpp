/*
 * Maps a sync item to the words shown for it and sorts statuses and items into kinds. The
 * functions hold no state and depend only on their argument, so they can be called in any order.
 * The two text functions switch on the instruction and turn to direction or type only where the
 * instruction leaves the wording open. `isSizeDependent` feeds byte accounting rather than
 * display.
 */
#include "propagation/progress.h"

#include <QCoreApplication>

namespace FHC {

namespace {

    // Direction is tested first, so the item type matters only for items that are not uploads: a
    // virtual file going up still reads "Uploaded".
    QString transferredResult(const SyncFileItem &item)
    {
        if (item._direction == SyncFileItem::Up)
            return QCoreApplication::translate("progress", "Uploaded");
        if (item._type == ItemTypeVirtualFileDehydration)
            return QCoreApplication::translate("progress", "Replaced by virtual file");
        if (item._type == ItemTypeVirtualFile)
            return QCoreApplication::translate("progress", "Virtual file created");
        return QCoreApplication::translate("progress", "Downloaded");
    }

} // namespace

QString Progress::asResultString(const SyncFileItem &item)
{
    switch (item._instruction) {
    case TREELAY_INSTRUCTION_REMOVE:
        return QCoreApplication::translate("progress", "Deleted");
    case TREELAY_INSTRUCTION_RENAME:
    case TREELAY_INSTRUCTION_EVAL_RENAME:
        return QCoreApplication::translate("progress", "Moved to %1").arg(item._renameTarget);
    // These instructions say that content changed but not which way it went, so the helper decides
    // from direction and type.
    case TREELAY_INSTRUCTION_NEW:
    case TREELAY_INSTRUCTION_SYNC:
    case TREELAY_INSTRUCTION_TYPE_CHANGE:
        return transferredResult(item);
    // The sentence is the same for both directions, whereas `asActionString` words a conflict by
    // its direction.
    case TREELAY_INSTRUCTION_CONFLICT:
        return QCoreApplication::translate("progress", "Server version downloaded, copied changed local file into conflict file");
    case TREELAY_INSTRUCTION_IGNORE:
        return QCoreApplication::translate("progress", "Ignored");
    case TREELAY_INSTRUCTION_STAT_ERROR:
        return QCoreApplication::translate("progress", "Filesystem access error");
    case TREELAY_INSTRUCTION_ERROR:
        return QCoreApplication::translate("progress", "Error");
    case TREELAY_INSTRUCTION_UPDATE_METADATA:
        return QCoreApplication::translate("progress", "Updated local metadata");
    // A finished item always gets some text, unlike in `asActionString`, where the fallback is a
    // null string.
    default:
        return QCoreApplication::translate("progress", "Unknown");
    }
}

QString Progress::asActionString(const SyncFileItem &item)
{
    switch (item._instruction) {
    case TREELAY_INSTRUCTION_REMOVE:
        return QCoreApplication::translate("progress", "deleting");
    case TREELAY_INSTRUCTION_RENAME:
    case TREELAY_INSTRUCTION_EVAL_RENAME:
        return QCoreApplication::translate("progress", "moving");
    case TREELAY_INSTRUCTION_NEW:
    case TREELAY_INSTRUCTION_CONFLICT:
    case TREELAY_INSTRUCTION_SYNC:
    case TREELAY_INSTRUCTION_TYPE_CHANGE:
        // Anything that is not explicitly Up, an unset direction included, reads as a download.
        return item._direction == SyncFileItem::Up ? QCoreApplication::translate("progress", "uploading")
                                                   : QCoreApplication::translate("progress", "downloading");
    case TREELAY_INSTRUCTION_IGNORE:
        return QCoreApplication::translate("progress", "ignoring");
    case TREELAY_INSTRUCTION_STAT_ERROR:
    case TREELAY_INSTRUCTION_ERROR:
        return QCoreApplication::translate("progress", "error");
    case TREELAY_INSTRUCTION_UPDATE_METADATA:
        return QCoreApplication::translate("progress", "updating local metadata");
    default:
        return QString();
    }
}

bool Progress::isWarningKind(SyncFileItem::Status status)
{
    // Listing every status without a default label lets the compiler warn when a new one is added.
    // The return after the switch covers values outside the enumeration.
    switch (status) {
    case SyncFileItem::NoStatus:
    case SyncFileItem::Success:
    case SyncFileItem::FileNameInvalid:
        return false;
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::Conflict:
    case SyncFileItem::FileIgnored:
    case SyncFileItem::FileLocked:
    case SyncFileItem::Restoration:
    case SyncFileItem::DetailError:
    case SyncFileItem::BlacklistedError:
        return true;
    }
    return false;
}

bool Progress::isIgnoredKind(SyncFileItem::Status status)
{
    // An ignored file is also a warning kind, so code that treats the two differently has to ask
    // this first.
    return status == SyncFileItem::FileIgnored;
}

bool Progress::isSizeDependent(const SyncFileItem &item)
{
    // The type is checked before the instruction because a new directory also carries the NEW
    // instruction, yet has no bytes to count.
    if (item._type == ItemTypeDirectory || item._type == ItemTypeVirtualFile || item._type == ItemTypeVirtualFileDehydration)
        return false;
    // `ProgressInfo` asks this when it adds an item to the totals and again when the item
    // completes. The answer must be the same both times, or the completed size drifts from the
    // total.
    switch (item._instruction) {
    case TREELAY_INSTRUCTION_NEW:
    case TREELAY_INSTRUCTION_CONFLICT:
    case TREELAY_INSTRUCTION_SYNC:
    case TREELAY_INSTRUCTION_TYPE_CHANGE:
        return true;
    default:
        return false;
    }
}

} // namespace FHC
