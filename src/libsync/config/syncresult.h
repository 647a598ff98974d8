#pragma once

#include "engine/syncfileitem.h"
#include "quaystonesyncexport.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

namespace FHC {

/**
 * The outcome of a folder's sync run and, between runs, the folder's status.
 *
 * It classifies the completed items of a run and stores what its owner sets;
 * it decides nothing by itself. Copies share the referenced items.
 */
class QUAYSTONESYNC_EXPORT SyncResult
{
    Q_GADGET
public:
    enum Status : qint32 {
        Undefined = 0,
        NotYetStarted = 1,
        SyncPrepare = 2,
        SyncRunning = 3,
        SyncAbortRequested = 4,
        Success = 5,
        Problem = 6,
        Error = 7,
        SetupError = 8,
        Paused = 9,
    };
    Q_ENUM(Status)

    SyncResult();

    /// Back to a default-constructed value, the folder alias included.
    void reset();

    Status status() const { return _status; }
    /// Also stamps the sync time when the status does not change.
    void setStatus(Status status);
    /// A fixed text for logs; empty for a value outside the enumeration.
    QString statusString() const;
    QDateTime syncTime() const { return _syncTime; }

    QString folder() const { return _folder; }
    void setFolder(const QString &folder);

    void appendErrorString(const QString &error);
    QStringList errorStrings() const { return _errors; }
    /// The first error text, or an empty one.
    QString errorString() const;
    void clearErrors();

    /// Folds one completed item into the flags, counters, first items and error texts.
    void processCompletedItem(const SyncFileItemPtr &item);

    bool filesLeftUnsynced() const { return _filesLeftUnsynced; }
    bool directoryTreeChanged() const { return _directoryTreeChanged; }
    int newItemCount() const { return _newItemCount; }
    int removedItemCount() const { return _removedItemCount; }
    int updatedItemCount() const { return _updatedItemCount; }
    int renamedItemCount() const { return _renamedItemCount; }
    int newConflictCount() const { return _newConflictCount; }
    int oldConflictCount() const { return _oldConflictCount; }
    /// Conflict files found on disk that this run did not create.
    void setOldConflictCount(int count) { _oldConflictCount = count; }
    int errorItemCount() const { return _errorItemCount; }
    int lockedItemCount() const { return _lockedItemCount; }
    /// Items the error blacklist held back in this run: they exist on one side only until it tries them again.
    int blacklistedItemCount() const { return _blacklistedItemCount; }
    bool hasConflicts() const { return _newConflictCount + _oldConflictCount > 0; }
    /// Conflicts, or items the error blacklist held back: the two sides still differ, so the run is never shown as a clean one.
    bool hasUnsettledItems() const { return hasConflicts() || _blacklistedItemCount > 0; }

    const SyncFileItemPtr &firstNewItem() const { return _firstNewItem; }
    const SyncFileItemPtr &firstRemovedItem() const { return _firstRemovedItem; }
    const SyncFileItemPtr &firstUpdatedItem() const { return _firstUpdatedItem; }
    const SyncFileItemPtr &firstRenamedItem() const { return _firstRenamedItem; }
    const SyncFileItemPtr &firstNewConflict() const { return _firstNewConflict; }
    const SyncFileItemPtr &firstErrorItem() const { return _firstErrorItem; }
    const SyncFileItemPtr &firstLockedItem() const { return _firstLockedItem; }

private:
    void processError(const SyncFileItemPtr &item);
    void processConflict(const SyncFileItemPtr &item);
    void processOtherStatus(const SyncFileItemPtr &item);

    Status _status = Undefined;
    QDateTime _syncTime;
    QString _folder;
    QStringList _errors;
    bool _filesLeftUnsynced = false;
    bool _directoryTreeChanged = false;
    int _newItemCount = 0;
    int _removedItemCount = 0;
    int _updatedItemCount = 0;
    int _renamedItemCount = 0;
    int _newConflictCount = 0;
    int _oldConflictCount = 0;
    int _errorItemCount = 0;
    int _lockedItemCount = 0;
    int _blacklistedItemCount = 0;
    SyncFileItemPtr _firstNewItem;
    SyncFileItemPtr _firstRemovedItem;
    SyncFileItemPtr _firstUpdatedItem;
    SyncFileItemPtr _firstRenamedItem;
    SyncFileItemPtr _firstNewConflict;
    SyncFileItemPtr _firstErrorItem;
    SyncFileItemPtr _firstLockedItem;
};

} // namespace FHC
