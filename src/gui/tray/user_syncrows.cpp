// The rows a tray user makes of its folders' sync results and errors.

#include "tray/user.h"

#include "common/utility.h"
#include "config/syncresult.h"
#include "engine/syncengine.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "propagation/progressdispatcher.h"
#include "propagation/progressinfo.h"
#include "tray/activitylistmodel.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

// Turns sync results and errors of the user's folders into activity rows, and takes error rows out
// again later. Successes and ignored files go to the activity model at once, while errors wait in
// _queuedErrorRows and are added as a batch that replaces earlier reports of the same error. The
// slots that walk the model's error list flush that queue first, so they judge pending rows too.
// Rows leave here when they are repeated, expire, lose their folder or are covered by a new local
// discovery.
Q_DECLARE_LOGGING_CATEGORY(lcActivity)
Q_DECLARE_LOGGING_CATEGORY(lcActivityTrace)

namespace FHC {

namespace {
    /// A row of this user's folder, with the fields every sync row shares.
    Activity syncRow(Activity::Type type, const Folder *folder)
    {
        Activity row;
        row._type = type;
        // Rows are removed by identity: each gets one of its own.
        row._id = Activity::uniqueLocalId();
        row._accountName = folder->accountState()->account()->displayName();
        row._folder = folder->alias();
        return row;
    }

    /// What makes two reports the same error of the same folder: a repeat says nothing new.
    using ErrorKey = std::tuple<QString, int, int, QString, QString, QString>;

    ErrorKey errorKey(const Activity &a)
    {
        // The time, id and expiry stay out of the key, so the same failure at 10:00 and at 10:05
        // compares equal. The type is part of it because _status holds a SyncResult value in some
        // rows and a SyncFileItem one in others.
        return { a._folder, int(a._type), a._status, a._file, a._subject, a._message };
    }

    QString fileActionOf(const SyncFileItem &item)
    {
        switch (item._instruction) {
        case TREELAY_INSTRUCTION_NEW:
            return QStringLiteral("file_created");
        case TREELAY_INSTRUCTION_RENAME:
            return QStringLiteral("file_renamed");
        case TREELAY_INSTRUCTION_REMOVE:
            return QStringLiteral("file_deleted");
        default:
            return QStringLiteral("file_changed");
        }
    }
}

bool User::isUnsolvableConflict(const SyncFileItemPtr &item)
{
    return item->_status == SyncFileItem::Conflict && !Utility::isConflictFile(item->_file);
}

Folder *User::ownFolder(const QString &alias) const
{
    Folder *folder = FolderMan::instance()->folder(alias);
    return isActivityOfCurrentAccount(folder) ? folder : nullptr;
}

void User::slotItemCompleted(const QString &folderAlias, const SyncFileItemPtr &item)
{
    const Folder *folder = ownFolder(folderAlias);
    // The null test on item has to precede isUnsolvableConflict, which dereferences it.
    if (!folder || !item || isUnsolvableConflict(item))
        return;
    qCDebug(lcActivityTrace) << "Item " << item->_file << " retrieved resulted in " << item->_errorString;
    processCompletedSyncItem(folder, item);
}

void User::processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item)
{
    Activity row = syncRow(Activity::SyncFileItemType, folder);
    row._status = item->_status;
    row._dateTime = QDateTime::currentDateTime();
    row._message = item->_originalFile;
    row._link = folder->accountState()->account()->url();
    row._file = item->_file;
    row._fileAction = fileActionOf(*item);
    const QString fileName = QFileInfo(item->_originalFile).fileName();

    if (item->_status == SyncFileItem::NoStatus || item->_status == SyncFileItem::Success) {
        qCDebug(lcActivityTrace) << "Item " << item->_file << " retrieved successfully.";
        // Direction decides before the action does: a new docs/a.txt that was uploaded reads "You
        // created a.txt", while the same file downloaded reads "Synced a.txt".
        if (item->_direction != SyncFileItem::Up)
            row._message = tr("Synced %1").arg(fileName);
        else if (row._fileAction == QLatin1String("file_renamed"))
            row._message = tr("You renamed %1").arg(fileName);
        else if (row._fileAction == QLatin1String("file_deleted"))
            row._message = tr("You deleted %1").arg(fileName);
        else if (row._fileAction == QLatin1String("file_created"))
            row._message = tr("You created %1").arg(fileName);
        else
            row._message = tr("You changed %1").arg(fileName);
        _activityModel->addSyncFileItemToActivityList(row);
        return;
    }

    qCWarning(lcActivity) << "Item " << item->_file << " retrieved resulted in error " << item->_errorString;
    row._subject = item->_errorString;
    if (item->_status == SyncFileItem::FileIgnored) {
        _activityModel->addIgnoredFileToList(row);
        return;
    }
    if (item->_status == SyncFileItem::FileNameInvalid)
        showDesktopNotification(item->_file, row._subject);
    queueErrorRow(row);
}

void User::slotAddError(const QString &folderAlias, const QString &message, ErrorCategory category)
{
    const Folder *folder = ownFolder(folderAlias);
    if (!folder)
        return;
    qCWarning(lcActivity) << "Item " << folder->shortGuiLocalPath() << " retrieved resulted in " << message;

    Activity row = syncRow(Activity::SyncResultType, folder);
    row._status = SyncResult::Error;
    // The round trip through ISO text drops the milliseconds: 10:15:30.789 becomes 10:15:30.
    row._dateTime = QDateTime::fromString(QDateTime::currentDateTime().toString(Qt::ISODate), Qt::ISODate);
    row._subject = message;
    row._message = folder->shortGuiLocalPath();
    // A local file URL: a click opens the folder.
    row._link = QUrl::fromLocalFile(folder->path());
    if (category == ErrorCategory::InsufficientServerSpace) {
        ActivityLink retry;
        retry._label = tr("Retry all uploads");
        retry._link = folder->path();
        retry._primary = true;
        row._links.append(retry);
    }
    queueErrorRow(row);
}

void User::slotAddErrorToGui(const QString &folderAlias, SyncFileItem::Status status, const QString &errorMessage,
    const QString &subject)
{
    const Folder *folder = ownFolder(folderAlias);
    if (!folder)
        return;
    qCWarning(lcActivity) << "Item " << folder->shortGuiLocalPath() << " retrieved resulted in " << errorMessage;

    Activity row = syncRow(Activity::SyncFileItemType, folder);
    row._status = status;
    const QDateTime now = QDateTime::currentDateTime();
    row._dateTime = QDateTime::fromString(now.toString(Qt::ISODate), Qt::ISODate);
    // With the default errorExpiry of 600000 ms, a row made at 1000000 expires at 1600000. The
    // time must come from epochNow, the clock slotCheckExpiredActivities compares it with.
    row._expireAtMsecs = epochNow() + timing().errorExpiry.count();
    row._subject = subject.isEmpty() ? folder->shortGuiLocalPath() : subject;
    row._message = errorMessage;
    row._link = QUrl::fromLocalFile(folder->path());
    queueErrorRow(row);
    showDesktopNotification(row._subject, row._message);

    // Starting a running timer would begin its interval anew, so a steady stream of errors could
    // put off the expiry check for as long as it lasted.
    if (!_expiredActivitiesCheckTimer.isActive())
        _expiredActivitiesCheckTimer.start(int(timing().expiryCheckInterval.count()));
}

void User::queueErrorRow(const Activity &row)
{
    // A run reports its errors one by one, dozens within one pass of the
    // event loop: they reach the list together at the end of the pass.
    if (_queuedErrorRows.isEmpty())
        QMetaObject::invokeMethod(this, &User::addQueuedErrorRows, Qt::QueuedConnection);
    // Appending after the empty test means that only the first row of a batch schedules the flush;
    // later rows travel with it.
    _queuedErrorRows.append(row);
}

void User::addQueuedErrorRows()
{
    // Emptying the member before the model is touched lets a report that arrives during the
    // updates start a new batch with its own call. When another slot has flushed early, the call
    // already scheduled may find nothing and return.
    const ActivityList queued = std::exchange(_queuedErrorRows, {});
    if (queued.isEmpty())
        return;
    // A folder that cannot start says so at every try: the newest report of
    // an error takes the place of those before, in the list or in the pass.
    std::set<ErrorKey> arriving;
    ActivityList rows;
    // Walking backwards meets the newest report first, and insert refuses the older ones. Queued
    // A1, B, A2 gives A2, B, and the reversal below restores the order of arrival: B, A2.
    for (auto row = queued.crbegin(); row != queued.crend(); ++row) {
        if (arriving.insert(errorKey(*row)).second)
            rows.append(*row);
    }
    std::reverse(rows.begin(), rows.end());
    // Matches are gathered before the new rows go in, so they are earlier reports only, and
    // removed after the loop, so the list does not change while it is walked.
    ActivityList repeated;
    for (const Activity &shown : _activityModel->errorActivities()) {
        if (arriving.count(errorKey(shown)))
            repeated.append(shown);
    }
    _activityModel->removeActivitiesFromActivityList(repeated);
    _activityModel->addErrorsToActivityList(rows);
}

void User::slotFolderListChanged()
{
    // A row still queued for a folder that is gone would otherwise reach the list after this sweep
    // and stay behind.
    addQueuedErrorRows();
    ActivityList orphaned;
    for (const Activity &row : _activityModel->errorActivities()) {
        if (!row._folder.isEmpty() && !FolderMan::instance()->folder(row._folder))
            orphaned.append(row);
    }
    _activityModel->removeActivitiesFromActivityList(orphaned);
}

void User::slotCheckExpiredActivities()
{
    // The flush also protects the timer: slotAddErrorToGui may have queued a row and left the
    // running timer alone. If that row were not in the model yet, the empty test below could stop
    // the timer and leave the row without an expiry check.
    addQueuedErrorRows();
    const qint64 now = epochNow();
    ActivityList expired;
    for (const Activity &row : _activityModel->errorActivities()) {
        if (row._expireAtMsecs > 0 && now >= row._expireAtMsecs)
            expired.append(row);
    }
    _activityModel->removeActivitiesFromActivityList(expired);
    if (_activityModel->errorActivities().isEmpty())
        _expiredActivitiesCheckTimer.stop();
}

void User::slotProgressInfo(const QString &folderAlias, const ProgressInfo &progress)
{
    if (progress.status() == ProgressInfo::Reconcile) {
        Folder *folder = FolderMan::instance()->folder(folderAlias);
        if (!folder)
            return;
        addQueuedErrorRows();
        SyncEngine &engine = folder->engine();
        ActivityList stale;
        for (const Activity &row : _activityModel->errorActivities()) {
            if (row._expireAtMsecs != -1 || row._folder != folderAlias)
                continue;
            // QFileInfo gives "." as the path of a top-level file such as a.txt, but the engine is
            // asked about the root with an empty string; docs/a.txt simply gives docs.
            QString directory = QFileInfo(row._file).path();
            if (directory == QLatin1String("."))
                directory.clear();
            // A row goes if local discovery covers its place or its file no longer exists.
            // Otherwise it stays, because this run did not look there and the error may still
            // stand.
            if (engine.lastLocalDiscoveryStyle() == LocalDiscoveryStyle::FullScan
                || !QFileInfo::exists(folder->path() + row._file)
                || engine.shouldDiscoverLocally(directory)) {
                stale.append(row);
            }
        }
        _activityModel->removeActivitiesFromActivityList(stale);
        return;
    }
    if (progress.status() == ProgressInfo::Done) {
        // Conflicts reported in this same pass may still be queued, and the list below is read
        // from the model.
        addQueuedErrorRows();
        QStringList conflicts;
        for (const Activity &row : _activityModel->errorActivities()) {
            if (row._folder == folderAlias && row._status == SyncFileItem::Conflict)
                conflicts.append(row._file);
        }
        emit ProgressDispatcher::instance()->folderConflicts(folderAlias, conflicts);
    }
}

} // namespace FHC
