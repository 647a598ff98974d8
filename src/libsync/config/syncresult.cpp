/*
 * Sorts the completed items of a sync run into counters, flags and error texts that can be read
 * afterwards. processCompletedItem() is the entry: it sets the flags that do not depend on the
 * handler, then passes the item to exactly one of three handlers, for errors, conflicts or
 * everything else. count() ties a counter to the first item it counted, so a reader can name one
 * file and say how many others there are. The tallies pile up across runs unless reset() is called
 * in between.
 */
#include "config/syncresult.h"

#include "propagation/progress.h"

namespace FHC {

namespace {

    // Counts one item and keeps the first one counted until the next reset.
    void count(int &counter, SyncFileItemPtr &first, const SyncFileItemPtr &item)
    {
        ++counter;
        if (!first)
            first = item;
    }

} // namespace

SyncResult::SyncResult() = default;

// Assigning a fresh object also lets go of the first items, and covers a member added later with a
// default initialiser without a change here.
void SyncResult::reset()
{
    *this = SyncResult();
}

void SyncResult::setStatus(Status status)
{
    _status = status;
    _syncTime = QDateTime::currentDateTimeUtc();
}

QString SyncResult::statusString() const
{
    switch (_status) {
    case Undefined:
        return QStringLiteral("Undefined");
    case NotYetStarted:
        return QStringLiteral("Not yet Started");
    case SyncPrepare:
        return QStringLiteral("SyncPrepare");
    case SyncRunning:
        return QStringLiteral("Sync Running");
    case SyncAbortRequested:
        return QStringLiteral("Sync Request aborted by user");
    case Success:
        return QStringLiteral("Success");
    case Problem:
        return QStringLiteral("Success, some files were ignored.");
    case Error:
        return QStringLiteral("Error");
    case SetupError:
        return QStringLiteral("SetupError");
    case Paused:
        return QStringLiteral("Sync Paused");
    }
    // The switch has no default, so a compiler can warn when a new Status lacks a text.
    return QString();
}

void SyncResult::setFolder(const QString &folder)
{
    _folder = folder;
}

void SyncResult::appendErrorString(const QString &error)
{
    _errors.append(error);
}

// processError() appends to the same list as appendErrorString(), so whichever ran first supplies
// this text.
QString SyncResult::errorString() const
{
    return _errors.isEmpty() ? QString() : _errors.first();
}

// Drops the texts only; the error count and the first error item stay until reset().
void SyncResult::clearErrors()
{
    _errors.clear();
}

void SyncResult::processCompletedItem(const SyncFileItemPtr &item)
{
    if (Progress::isWarningKind(item->_status))
        _filesLeftUnsynced = true;
    if (item->_status == SyncFileItem::BlacklistedError)
        ++_blacklistedItemCount;

    const SyncInstructions treeChanges = SyncInstructions(TREELAY_INSTRUCTION_NEW | TREELAY_INSTRUCTION_REMOVE
        | TREELAY_INSTRUCTION_RENAME | TREELAY_INSTRUCTION_TYPE_CHANGE);
    // The direction is not checked, so a directory renamed by an upload sets the flag as well as
    // one renamed by a download.
    if (item->isDirectory() && (item->_instruction & treeChanges))
        _directoryTreeChanged = true;

    // A locked item is also classified below, as what it would have been.
    if (item->_status == SyncFileItem::FileLocked)
        count(_lockedItemCount, _firstLockedItem, item);

    switch (item->_status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
        processError(item);
        break;
    case SyncFileItem::Conflict:
        processConflict(item);
        break;
    default:
        processOtherStatus(item);
        break;
    }
}

void SyncResult::processError(const SyncFileItemPtr &item)
{
    // One pass, so a "%" sequence in the path or the error text stays literal.
    _errors.append(QObject::tr("%1: %2").arg(item->_file, item->_errorString));
    count(_errorItemCount, _firstErrorItem, item);
}

// Only new conflicts keep a first item. setOldConflictCount() replaces the old tally, so calling
// it after the items discards what was added here.
void SyncResult::processConflict(const SyncFileItemPtr &item)
{
    if (item->_instruction == TREELAY_INSTRUCTION_CONFLICT)
        count(_newConflictCount, _firstNewConflict, item);
    else
        ++_oldConflictCount;
}

// Counts changes that reached this side without trouble. An upload, an ignored file, a soft error
// or an item with an error text leaves early, so a new file counts as new only when it came down.
void SyncResult::processOtherStatus(const SyncFileItemPtr &item)
{
    const bool downloadedChange = item->_status != SyncFileItem::SoftError && item->_errorString.isEmpty()
        && item->_status != SyncFileItem::FileIgnored && item->_direction == SyncFileItem::Down;
    if (!downloadedChange) {
        if (item->_instruction == TREELAY_INSTRUCTION_IGNORE)
            _filesLeftUnsynced = true;
        return;
    }

    switch (item->_instruction) {
    case TREELAY_INSTRUCTION_NEW:
    case TREELAY_INSTRUCTION_TYPE_CHANGE:
        count(_newItemCount, _firstNewItem, item);
        break;
    case TREELAY_INSTRUCTION_REMOVE:
        count(_removedItemCount, _firstRemovedItem, item);
        break;
    case TREELAY_INSTRUCTION_SYNC:
        count(_updatedItemCount, _firstUpdatedItem, item);
        break;
    case TREELAY_INSTRUCTION_RENAME:
        count(_renamedItemCount, _firstRenamedItem, item);
        break;
    default:
        break;
    }
}

} // namespace FHC
