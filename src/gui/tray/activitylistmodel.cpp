/*
 * Keeps the rows of an activity list and serves them to views by role. Five sources feed one flat
 * list in fixed order: errors, a single row for ignored files, notifications, results of synced
 * files, and server activities, closed by a more-activities row when fetching stopped at a limit.
 * Changes reach the source list first and then the flat list, row by row where possible and by a
 * full rebuild otherwise. The row arithmetic needs sorted source lists and a flat list that
 * mirrors them, which _finalListCurrent records. Server activities arrive in pages, and a refresh
 * keeps the old ones until its answer comes.
 */
#include "tray/activitylistmodel.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "app/farhavengui.h"
#include "common/journal/syncjournaldb.h"
#include "common/utility.h"
#include "desktop/guiutility.h"
#include "desktop/urlopener.h"
#include "folders/folderman.h"
#include "network/jobs/jsonapijob.h"
#include "tray/conflictdialog.h"
#include "tray/invalidfilenamedialog.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>
#include <iterator>
#include <utility>

// Both categories start at info level, so the debug line written for each synced file stays silent
// unless a logging rule turns it on.
Q_LOGGING_CATEGORY(lcActivity, "tidewell.gui.activity", QtInfoMsg)
Q_LOGGING_CATEGORY(lcActivityTrace, "trace.tidewell.gui.activity", QtInfoMsg)

namespace FHC {

namespace {
    const QString activityPath = QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity");

    bool isWebUrl(const QUrl &url)
    {
        // QUrl keeps the scheme in lower case, so an address written with "HTTPS:" passes too.
        return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
    }

    bool fromServer(const Activity &activity)
    {
        // The more-activities row has ActivityType as well, so its link falls under the same
        // web-address rule as a server row's.
        return activity._type == Activity::ActivityType || activity._type == Activity::NotificationType;
    }

    /// `file` below the folder's remote path, with exactly one "/" between.
    QString serverPathOf(const Folder *folder, const QString &file)
    {
        // Without a folder the file is taken as a server path already. With a remote path of
        // "/Docs/", both "a.txt" and "/a.txt" become "/Docs/a.txt".
        if (!folder)
            return file;
        return folder->remotePathTrailingSlash() + (file.startsWith(QLatin1Char('/')) ? file.mid(1) : file);
    }

    /// The entry's server path with "." and ".." resolved; empty when it
    /// leaves its folder, or the server's root, so that it names no local file.
    QString resolvedServerPath(const Folder *folder, const QString &file)
    {
        // For a folder at "/Docs", the entry "../Other/a.txt" joins to "/Docs/../Other/a.txt" and
        // resolves to "/Other/a.txt", which is outside the folder and gives an empty text.
        // "sub/../a.txt" resolves to "/Docs/a.txt" and passes.
        const QString joined = serverPathOf(folder, file);
        const QString resolved = QDir::cleanPath(joined.startsWith(QLatin1Char('/')) ? joined : QLatin1Char('/') + joined);
        if (resolved == QLatin1String("/..") || resolved.startsWith(QLatin1String("/../")))
            return QString();
        // Compared with the trailing slash, so that "/Docs2/a.txt" does not count as being inside
        // "/Docs".
        if (folder && resolved != folder->remotePath() && !resolved.startsWith(folder->remotePathTrailingSlash()))
            return QString();
        return resolved;
    }

    /// The server's rich subject with each placeholder replaced by its
    /// parameter's name, in one pass: a name is inserted as it is, never
    /// searched again, so names holding placeholders cannot multiply the text.
    /// The row shows one elided line; the text stops at its maximum length, so
    /// one placeholder used over and over with a long name cannot make it grow
    /// with the square of the server's answer.
    QString filledSubject(const QString &rich, const QHash<QString, Activity::RichSubjectParameter> &parameters)
    {
        // Static, so the expression is compiled once and not for each activity of a page.
        static const QRegularExpression placeholder(QStringLiteral("{([a-zA-Z0-9]*)}"));
        QString display;
        // False once the text is full.
        const auto append = [&display](const QStringRef &piece) {
            // The room left never becomes negative, because each piece is cut to it and callers
            // stop at the first false. That matters: left() with a negative length would return
            // the whole piece.
            display += piece.left(ActivityListModel::maxSubjectDisplayLength - display.size());
            return display.size() < ActivityListModel::maxSubjectDisplayLength;
        };
        // End of the part of `rich` already dealt with. In "{user} added {file}" the matches span
        // 0 to 6 and 13 to 19, so the text from 6 to 13 is copied between the two names. A
        // placeholder without a parameter is left out of the result.
        int copiedUpTo = 0;
        auto matches = placeholder.globalMatch(rich);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            if (!append(rich.midRef(copiedUpTo, match.capturedStart() - copiedUpTo)))
                return display;
            const auto parameter = parameters.constFind(match.captured(1));
            if (parameter != parameters.constEnd() && !append(QStringRef(&parameter->name)))
                return display;
            copiedUpTo = match.capturedEnd();
        }
        append(rich.midRef(copiedUpTo));
        return display;
    }

    Folder *folderOf(const Activity &activity)
    {
        // Null for a row that names no folder, as server activities do; callers test the result
        // before using it.
        return activity._folder.isEmpty() ? nullptr : FolderMan::instance()->folder(activity._folder);
    }

    /// Rows of the same time keep their order: a row added later, in front, stays on top.
    void sortNewestFirst(ActivityList &list)
    {
        // operator< of Activity puts the newer entry first, so plain ascending order is newest on
        // top.
        std::stable_sort(list.begin(), list.end());
    }

    /// The first and last index of each run of set flags, top down.
    QVector<QPair<int, int>> runsOf(const QVector<bool> &flags)
    {
        // The flags 0, 1, 1, 0, 1 give the runs 1 to 2 and 4 to 4. Both ends are inclusive, as the
        // row signals of the model expect, while erase() needs one past the last.
        QVector<QPair<int, int>> runs;
        for (int first = 0; first < flags.size(); ++first) {
            if (!flags.at(first))
                continue;
            int last = first;
            while (last + 1 < flags.size() && flags.at(last + 1))
                ++last;
            runs.append({ first, last });
            first = last;
        }
        return runs;
    }
}

ActivityListModel::ActivityListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

ActivityListModel::ActivityListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
{
}

// Replaces the default role names. AccountRole and AccountConnectedRole are answered in roleData()
// but have no name here, so QML delegates cannot read them by name.
QHash<int, QByteArray> ActivityListModel::roleNames() const
{
    return {
        { ActionIconRole, "icon" },
        { ObjectTypeRole, "objectType" },
        { ActionsLinksRole, "links" },
        { ActionTextRole, "subject" },
        { ActionTextColorRole, "activityTextTitleColor" },
        { ActionRole, "type" },
        { MessageRole, "message" },
        { DisplayPathRole, "displayPath" },
        { PathRole, "path" },
        { AbsolutePathRole, "absolutePath" },
        { DisplayLocationRole, "displayLocation" },
        { LinkRole, "link" },
        { PointInTimeRole, "dateTime" },
        { DisplayActions, "displayActions" },
        { ShareableRole, "isShareable" },
    };
}

int ActivityListModel::rowCount(const QModelIndex &) const
{
    return _finalList.size();
}

ConflictDialog *ActivityListModel::currentConflictDialog() const
{
    return _currentConflictDialog.data();
}

InvalidFilenameDialog *ActivityListModel::currentInvalidFilenameDialog() const
{
    return _currentInvalidFilenameDialog.data();
}

Activity ActivityListModel::activityAt(int row) const
{
    // A row out of range gives a default Activity, whose id 0 marks a row without id.
    return row >= 0 && row < _finalList.size() ? _finalList.at(row) : Activity();
}

QVariant ActivityListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _finalList.size())
        return QVariant();
    const Activity &activity = _finalList.at(index.row());
    // Accounts are found by the name stored in the row. In a model bound to an account, a row
    // whose account is gone yields no data; a model without one still answers, with a null state
    // that the role code has to allow for.
    const AccountStatePtr entryState = AccountManager::instance()->account(activity._accountName);
    if (!entryState && _accountState)
        return QVariant();
    return roleData(activity, entryState.data(), role);
}

QVariant ActivityListModel::roleData(const Activity &activity, const AccountState *state, int role) const
{
    switch (role) {
    case DisplayPathRole:
        return localPaths(activity, state).display;
    case AbsolutePathRole:
        return localPaths(activity, state).absolute;
    case PathRole: {
        // The directory that holds the file, not the file itself. An entry without a local copy
        // gives an empty URL, which triggerDefaultAction() takes as the sign to try the link.
        const QString absolute = localPaths(activity, state).absolute;
        return absolute.isEmpty() ? QUrl() : QUrl::fromLocalFile(QFileInfo(absolute).path());
    }
    case DisplayLocationRole: {
        const QString display = localPaths(activity, state).display;
        if (display.isEmpty())
            return QString();
        // "Docs/a.txt" gives "Docs". A file at the top, "a.txt", gives ".", which says nothing to
        // a reader and becomes empty.
        const QString location = QFileInfo(display).path();
        return location == QLatin1String(".") || location == QLatin1String("/") ? QString() : location;
    }
    case ActionsLinksRole: {
        QVariantList links;
        for (const ActivityLink &link : activity._links)
            links.append(QVariant::fromValue(link));
        return links;
    }
    case ActionIconRole:
        return iconFor(activity);
    case ActionRole:
        switch (activity._type) {
        case Activity::ActivityType:
            return QStringLiteral("Activity");
        case Activity::NotificationType:
            return QStringLiteral("Notification");
        case Activity::SyncResultType:
            return QStringLiteral("Sync");
        case Activity::SyncFileItemType:
            return QStringLiteral("File");
        }
        return QVariant();
    case ActionTextRole:
        // The filled rich subject exists only when the server sent one; other rows show their
        // plain subject.
        return activity._subjectDisplay.isEmpty() ? activity._subject : activity._subjectDisplay;
    case ActionTextColorRole:
        return activity._id == Activity::moreActivitiesId ? QStringLiteral("#808080") : QStringLiteral("#222");
    case ObjectTypeRole:
        return activity._objectType;
    case MessageRole:
        return activity._message;
    case LinkRole:
        // Only web addresses from the server: no file: or custom scheme reaches a click.
        if (activity._link.isEmpty() || (fromServer(activity) && !isWebUrl(activity._link)))
            return QString();
        return activity._link;
    case AccountRole:
        return activity._accountName;
    case PointInTimeRole:
        // The more-activities row carries the moment it was built, which is not the time of an
        // event, so it shows no age.
        return activity._id == Activity::moreActivitiesId ? QString() : Utility::timeAgoInWords(activity._dateTime.toLocalTime(), _clock ? _clock() : QDateTime());
    case AccountConnectedRole:
        return state && state->isConnected();
    case DisplayActions:
        return _displayActions;
    case ShareableRole:
        // The local lookup last: it reads the disk and the journal.
        return _displayActions && activity._fileAction != QLatin1String("file_deleted") && activity._status != 6 // FileIgnored
            && !localPaths(activity, state).absolute.isEmpty();
    default:
        return QVariant();
    }
}

QString ActivityListModel::iconFor(const Activity &activity) const
{
    // File results choose by status first; a status not listed falls back to the kind of change.
    // Only server activities leave the switch, to have the icon sent by the server tried below.
    switch (activity._type) {
    case Activity::SyncFileItemType:
        switch (activity._status) {
        case 3: // SoftError
        case 5: // Conflict
        case 7: // FileLocked
        case 8: // Restoration
        case 9: // FileNameInvalid
            return QStringLiteral("qrc:///client/theme/black/state-warning.svg");
        case 1: // FatalError
        case 2: // NormalError
        case 10: // DetailError
        case 11: // BlacklistedError
            return QStringLiteral("qrc:///client/theme/black/state-error.svg");
        case 6: // FileIgnored
            return QStringLiteral("qrc:///client/theme/black/state-info.svg");
        default:
            if (activity._fileAction == QLatin1String("file_created"))
                return QStringLiteral("qrc:///client/theme/colored/add.svg");
            if (activity._fileAction == QLatin1String("file_deleted"))
                return QStringLiteral("qrc:///client/theme/colored/delete.svg");
            return QStringLiteral("qrc:///client/theme/change.svg");
        }
    case Activity::SyncResultType:
        return QStringLiteral("qrc:///client/theme/black/state-error.svg");
    case Activity::NotificationType:
        return QStringLiteral("qrc:///client/theme/black/bell.svg");
    case Activity::ActivityType:
        break;
    }
    // A server's icon only when it is a web address.
    if (!activity._icon.isEmpty() && isWebUrl(QUrl(activity._icon)))
        return activity._icon;
    return QStringLiteral("qrc:///client/theme/black/activity.svg");
}

ActivityListModel::LocalPaths ActivityListModel::localPaths(const Activity &activity, const AccountState *state) const
{
    // A view reads several path roles of one row in succession, and each would repeat the lookup
    // on disk and in the journal. The last result is therefore reused while state, folder and file
    // are the same.
    if (_recentLocalPaths && _recentLocalPaths->state == state && _recentLocalPaths->folder == activity._folder
        && _recentLocalPaths->file == activity._file)
        return _recentLocalPaths->paths;
    // The stored result lives until control returns to the event loop, so files that change later
    // are looked up anew. The timer starts only when nothing is stored, which leaves one pending
    // at a time; overwriting the result for another row needs no second timer.
    if (!_recentLocalPaths)
        QTimer::singleShot(0, this, [this] { _recentLocalPaths.reset(); });
    _recentLocalPaths = RecentLocalPaths { state, activity._folder, activity._file, lookUpLocalPaths(activity, state) };
    return _recentLocalPaths->paths;
}

ActivityListModel::LocalPaths ActivityListModel::lookUpLocalPaths(const Activity &activity, const AccountState *state) const
{
    // Without a file or an account there is nothing to look up, and both paths stay empty.
    if (activity._file.isEmpty() || !state)
        return {};
    Folder *folder = folderOf(activity);
    const QString serverPath = resolvedServerPath(folder, activity._file);
    if (serverPath.isEmpty())
        return {};
    const QStringList copies = FolderMan::instance()->findFileInLocalFolders(serverPath, state->account());
    if (copies.isEmpty())
        return {};
    LocalPaths paths;
    // Shown without its leading separator: "/Docs/a.txt" becomes "Docs/a.txt".
    paths.display = serverPath;
    if (paths.display.startsWith(QLatin1Char('/')) || paths.display.startsWith(QLatin1Char('\\')))
        paths.display.remove(0, 1);
    // An end-to-end encrypted file keeps its display path but gets no absolute path, so PathRole
    // is empty and ShareableRole is false for it. The journal is asked with the entry's own name,
    // relative to the folder, not with the server path.
    if (folder) {
        SyncJournalFileRecord record;
        if (folder->journal()->getFileRecord(activity._file, &record) && record.isValid()
            && (record._isE2eEncrypted || !record._e2eMangledName.isEmpty()))
            return paths;
    }
    paths.absolute = copies.first();
    return paths;
}

void ActivityListModel::addErrorToActivityList(Activity activity)
{
    addErrorsToActivityList({ activity });
}

void ActivityListModel::addErrorsToActivityList(const ActivityList &activities)
{
    if (activities.isEmpty())
        return;
    for (const Activity &activity : activities)
        qCInfo(lcActivity) << "Error successfully added to the notification list: " << activity._subject;
    // The flat list mirrors nothing yet, so no row can be inserted in place. Prepending keeps the
    // later of two errors of the same time on top, because the rebuild sorts stably.
    if (!_finalListCurrent) {
        for (const Activity &activity : activities)
            _errors.prepend(activity);
        combineActivityLists();
        return;
    }
    // A reset would make the view build every row anew, once per error of a
    // sync run. Each goes where a rebuild would sort it: above the errors as
    // old as it or older.
    QVector<bool> added(_errors.size(), false);
    for (const Activity &activity : activities) {
        // The first position whose error is not newer than this one. With errors of 12:00, 11:00
        // and 10:00, a new one of 11:00 goes to index 1, above the older row of that time. The
        // search needs _errors sorted, as the rebuild leaves it and as insertions and removals
        // here keep it.
        const int at = int(std::lower_bound(_errors.cbegin(), _errors.cend(), activity) - _errors.cbegin());
        _errors.insert(at, activity);
        // The flag is inserted at the same index, so flags set earlier in this loop move along
        // with their errors.
        added.insert(at, true);
    }
    // The errors are the list's first rows. From the top down, the rows above a run are those of after.
    for (const auto &run : runsOf(added)) {
        beginInsertRows(QModelIndex(), run.first, run.second);
        for (int row = run.first; row <= run.second; ++row)
            _finalList.insert(row, _errors.at(row));
        endInsertRows();
    }
    // As after a rebuild, every row shows its age anew.
    refreshTimes();
}

void ActivityListModel::addIgnoredFileToList(Activity activity)
{
    qCInfo(lcActivity) << "First checking for duplicates then add file to the notification list of ignored files: " << activity._file;
    // Each file name is listed once, however often a sync reports it.
    if (_ignoredFileNames.contains(activity._file))
        return;
    // All ignored files share one row. The first file supplies the row with its message, under a
    // general subject; later names are added to that message.
    if (_ignoredFileNames.isEmpty()) {
        _ignoredFilesNotification = activity;
        _ignoredFilesNotification._subject = tr("Files from the ignore list as well as symbolic links are not synced.");
    } else {
        _ignoredFilesNotification._message += QStringLiteral(", ") + activity._file;
    }
    _ignoredFileNames.insert(activity._file);
    if (!_finalListCurrent)
        return; // the next rebuild shows it
    // A reset would lose the place of someone reading further down: the
    // view keeps its pixel offset, which does not count the rows added above.
    const int row = _errors.size();
    // A single name means that the row is new and must be inserted. With more names it already
    // stands directly below the errors, and only its message changes.
    if (_ignoredFileNames.size() == 1) {
        beginInsertRows(QModelIndex(), row, row);
        _finalList.insert(row, _ignoredFilesNotification);
        endInsertRows();
        return;
    }
    _finalList[row] = _ignoredFilesNotification;
    emit dataChanged(index(row), index(row), { MessageRole });
}

void ActivityListModel::addNotificationToActivityList(Activity activity)
{
    qCInfo(lcActivity) << "Notification successfully added to the notification list: " << activity._subject;
    // In front, so that among notifications of the same time the latest addition stays on top
    // after the stable sort.
    _notifications.prepend(activity);
    combineActivityLists();
}

void ActivityListModel::setNotifications(const ActivityList &notifications)
{
    qCInfo(lcActivity) << "Replace the notifications, now" << notifications.size();
    // In the order adding each on top and sorting gives: of the same time, the server's last on top.
    ActivityList wanted;
    wanted.reserve(notifications.size());
    // Copied in reverse because the stable sort keeps the order of equal times: of A and B sent
    // with the same time, B ends up first.
    std::copy(notifications.crbegin(), notifications.crend(), std::back_inserter(wanted));
    sortNewestFirst(wanted);
    // The former list is exactly what the view shows in this section, and replaceRows() compares
    // it with the new one. If that refuses, it has changed nothing, and the rebuild starts from
    // the new list.
    const ActivityList shown = std::exchange(_notifications, wanted);
    // A reset per answer would make the view build its rows anew each time the server's list changes.
    if (!_finalListCurrent || !replaceRows(notificationsStart(), shown, _notifications)) {
        combineActivityLists();
        return;
    }
    // As after a rebuild, every row shows its age anew.
    refreshTimes();
}

void ActivityListModel::addSyncFileItemToActivityList(Activity activity)
{
    qCDebug(lcActivityTrace) << "Successfully added to the activity list: " << activity._subject;
    // A sync adds a row per file: rebuilding would sort and copy every row and
    // reset the view each time. The newest result goes on top of its section.
    if (_finalListCurrent && (_syncFileItems.isEmpty() || !(_syncFileItems.first() < activity))) {
        // Errors, the ignored-files row if there is one, and notifications stand above the file
        // results. With 2 errors, an ignored-files row and 3 notifications, the new row is 6.
        const int row = _errors.size() + (_ignoredFileNames.isEmpty() ? 0 : 1) + _notifications.size();
        beginInsertRows(QModelIndex(), row, row);
        _syncFileItems.prepend(activity);
        _finalList.insert(row, activity);
        endInsertRows();
        // As after a rebuild, every row shows its age anew.
        refreshTimes();
        return;
    }
    // An entry older than the newest result has to be sorted in, which the rebuild does.
    _syncFileItems.prepend(activity);
    combineActivityLists();
}

void ActivityListModel::refreshTimes()
{
    // Limited to the age role, so views need not read the other roles of each row again. An empty
    // list has no valid first or last index to announce.
    if (!_finalList.isEmpty())
        emit dataChanged(index(0), index(_finalList.size() - 1), { PointInTimeRole });
}

void ActivityListModel::clearNotifications()
{
    qCInfo(lcActivity) << "Clear the notifications";
    setNotifications({});
}

void ActivityListModel::removeActivityFromActivityList(Activity activity)
{
    removeActivitiesFromActivityList({ activity });
}

void ActivityListModel::removeActivitiesFromActivityList(const ActivityList &activities)
{
    // Found first, taken out together: until then the final list shows the lists as they are.
    RemovalMarks gone;
    bool removedAny = false;
    for (const Activity &activity : activities) {
        qCInfo(lcActivity) << "Activity/Notification/Error successfully dismissed: " << activity._subject;
        qCInfo(lcActivity) << "Trying to remove Activity/Notification/Error from view... ";
        // The number is an index into removableLists(): 0 errors, 1 notifications, 2 server
        // activities. Every other type is looked for among the errors; the file results in
        // _syncFileItems are not searched.
        const int kind = activity._type == Activity::ActivityType ? 2 : activity._type == Activity::NotificationType ? 1 : 0;
        const ActivityList &list = *removableLists()[kind];
        QVector<bool> &marks = gone[kind];
        // Grows the marks on first use, with new ones unset. The lists do not change in this loop,
        // so later calls for the same kind keep the marks already made.
        marks.resize(list.size());
        int index = 0;
        // Marked entries are skipped, so when two equal activities are passed, each takes a row of
        // its own if the list holds two.
        while (index < list.size() && (marks.at(index) || !(list.at(index) == activity)))
            ++index;
        if (index == list.size())
            continue;
        marks[index] = true;
        removedAny = true;
        qCInfo(lcActivity) << "Activity/Notification/Error successfully removed from the list.";
        qCInfo(lcActivity) << "Updating Activity/Notification/Error view.";
    }
    // If nothing matched, the lists and the view are left alone.
    if (removedAny)
        takeOut(gone);
}

std::array<ActivityList *, 3> ActivityListModel::removableLists()
{
    // The order has to agree with the kinds chosen in removeActivitiesFromActivityList() and with
    // the row starts in takeOut().
    return { &_errors, &_notifications, &_serverActivities };
}

void ActivityListModel::takeOut(const RemovalMarks &gone)
{
    // Where each list begins in the final list.
    const int notificationsStart = _errors.size() + (_ignoredFileNames.isEmpty() ? 0 : 1);
    // All starts are taken before anything is removed, because the marks refer to the lists as
    // they were. With 2 errors, an ignored-files row, 3 notifications and 4 file results,
    // notifications begin at 3 and server activities at 10, so server entry 1 is row 11.
    const int serverStart = notificationsStart + _notifications.size() + _syncFileItems.size();
    const int starts[] = { 0, notificationsStart, serverStart };
    const int shownAfterServer = _serverActivities.isEmpty() || !_moreActivitiesAvailable ? 0 : 1;
    // Rows may be removed in place only if the flat list has exactly the length that its sources
    // add up to; otherwise the computed rows could name other entries, and a rebuild is used.
    const bool mirrored = _finalListCurrent && _finalList.size() == serverStart + _serverActivities.size() + shownAfterServer;
    QVector<bool> goneRows(_finalList.size(), false);
    const auto lists = removableLists();
    for (int kind = 0; kind < 3; ++kind) {
        // Backwards, so that removing an entry does not shift those still to be visited. A kind
        // without matches has no marks and is passed over.
        for (int index = gone[kind].size() - 1; index >= 0; --index) {
            if (!gone[kind].at(index))
                continue;
            lists[kind]->removeAt(index);
            if (mirrored)
                goneRows[starts[kind] + index] = true;
        }
    }
    if (!mirrored) {
        combineActivityLists();
        return;
    }
    // The more-activities entry goes with the last server activity.
    if (shownAfterServer && _serverActivities.isEmpty())
        goneRows.last() = true;
    // From the bottom up, the rows above a run are still those of before.
    const auto runs = runsOf(goneRows);
    for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
        beginRemoveRows(QModelIndex(), run->first, run->second);
        _finalList.erase(_finalList.begin() + run->first, _finalList.begin() + run->second + 1);
        endRemoveRows();
    }
}

// Turns the section that begins at `start` from `shown` into `wanted` with removals, insertions
// and updates. For shown ids 5, 4, 3 and wanted 6, 5, 3, the second row goes, 6 is inserted at the
// top, and 5 and 3 stay and are refreshed. Wanted 3, 5 would need a move: the method returns
// false, before the flat list or the view is touched. `shown` must be what the section holds now.
bool ActivityListModel::replaceRows(int start, const ActivityList &shown, const ActivityList &wanted)
{
    // Which wanted entry each shown row is, found by its identity; -1: it goes.
    QHash<qlonglong, QVector<int>> wantedById;
    // Grouped by id so that each shown row is compared with few candidates. Ids may repeat across
    // accounts and types, hence a list for each id and the full comparison below.
    for (int i = 0; i < wanted.size(); ++i)
        wantedById[wanted.at(i)._id].append(i);
    QVector<int> becomes(shown.size(), -1);
    QVector<bool> goes(shown.size(), true);
    QVector<bool> comes(wanted.size(), true);
    int previous = -1;
    for (int row = 0; row < shown.size(); ++row) {
        const auto candidates = wantedById.find(shown.at(row)._id);
        if (candidates == wantedById.end())
            continue;
        for (int k = 0; k < candidates->size(); ++k) {
            if (wanted.at(candidates->at(k)) == shown.at(row)) {
                // Taken from the candidates, so a wanted entry is matched once at most and
                // duplicates pair up one to one.
                becomes[row] = candidates->takeAt(k);
                break;
            }
        }
        if (becomes.at(row) < 0)
            continue;
        // Rows that stay keep their order; else the view would need moves.
        if (becomes.at(row) < previous)
            return false;
        // The index of the last row that stays; after the loop it is also the end of the range
        // announced as changed.
        previous = becomes.at(row);
        goes[row] = false;
        comes[previous] = false;
    }
    // From the bottom up, the rows above a run are still those of before.
    const auto gone = runsOf(goes);
    for (auto run = gone.crbegin(); run != gone.crend(); ++run) {
        beginRemoveRows(QModelIndex(), start + run->first, start + run->second);
        _finalList.erase(_finalList.begin() + start + run->first, _finalList.begin() + start + run->second + 1);
        endRemoveRows();
    }
    // From the top down, the rows above a run are those of after.
    for (const auto &run : runsOf(comes)) {
        beginInsertRows(QModelIndex(), start + run.first, start + run.second);
        // Ascending, so that each entry lands at its final index: the rows before it are already
        // in place.
        for (int i = run.first; i <= run.second; ++i)
            _finalList.insert(start + i, wanted.at(i));
        endInsertRows();
    }
    // The rows that stay read as the newest answer has them.
    int firstKept = -1;
    for (int row = 0; row < shown.size(); ++row) {
        if (becomes.at(row) < 0)
            continue;
        // Equal rows agree only in type, id and account; subject, message, links or time may
        // differ in the newer list.
        _finalList[start + becomes.at(row)] = wanted.at(becomes.at(row));
        if (firstKept < 0)
            firstKept = becomes.at(row);
    }
    // No roles are named, so views read everything anew. The range can also cover inserted rows
    // between the kept ones.
    if (firstKept >= 0)
        emit dataChanged(index(start + firstKept), index(start + previous));
    return true;
}

void ActivityListModel::removeActivityFromActivityList(int row)
{
    if (row < 0 || row >= _finalList.size())
        return;
    // The parameter is a copy, so the entry stays valid while its row is taken out. The
    // more-activities row is made only for the flat list, so dismissing it changes nothing.
    removeActivityFromActivityList(_finalList.at(row));
}

Activity ActivityListModel::moreActivitiesEntry() const
{
    Activity entry;
    entry._type = Activity::ActivityType;
    // Type, id and account are the same on each call for an account, so replaceRows() recognises
    // the row and keeps it in place instead of removing and inserting it.
    entry._id = Activity::moreActivitiesId;
    entry._subject = tr("For more activities please open the Activity app.");
    entry._dateTime = QDateTime::currentDateTime();
    if (_accountState) {
        entry._accountName = _accountState->account()->displayName();
        if (const AccountAppPtr app = _accountState->findApp(QStringLiteral("activity")))
            entry._link = app->url();
    }
    return entry;
}

void ActivityListModel::combineActivityLists()
{
    ActivityList result;
    // The member lists themselves are sorted, not copies: later insertions and removals in place
    // rely on an entry having the same position in its own list and in its section of the flat
    // list.
    sortNewestFirst(_errors);
    result.append(_errors);
    if (!_ignoredFileNames.isEmpty())
        result.append(_ignoredFilesNotification);
    sortNewestFirst(_notifications);
    result.append(_notifications);
    sortNewestFirst(_syncFileItems);
    result.append(_syncFileItems);
    if (!_serverActivities.isEmpty()) {
        sortNewestFirst(_serverActivities);
        result.append(_serverActivities);
        // Appended after the sort, because its current time would otherwise lift it above the
        // older activities.
        if (_moreActivitiesAvailable)
            result.append(moreActivitiesEntry());
    }
    beginResetModel();
    _finalList = result;
    endResetModel();
    // From here on, changes may be applied row by row.
    _finalListCurrent = true;
}

bool ActivityListModel::canFetchActivities() const
{
    // Also asks for the server's activity capability, which canFetchMore() does not. A server
    // without it therefore gets one fetchMore() call, which ends the paging without a request.
    return _accountState && _accountState->isConnected() && _accountState->account()->capabilities().hasActivities();
}

bool ActivityListModel::canFetchMore(const QModelIndex &) const
{
    return _accountState && _accountState->isConnected() && !_doneFetching && !_currentlyFetching;
}

void ActivityListModel::fetchMore(const QModelIndex &)
{
    if (canFetchActivities()) {
        startFetchJob();
        return;
    }
    // Without an account, a connection or the capability no answer will come. Paging ends until
    // resetPaging(), and after a refresh the old activities are dropped now instead of on arrival
    // of an answer.
    _doneFetching = true;
    // Taken before the list is cleared, since replaceRows() needs the rows the view still shows.
    const ActivityList shownBefore = shownServerRows();
    startOverIfRefreshed();
    showServerActivities(shownBefore);
}

int ActivityListModel::notificationsStart() const
{
    return _errors.size() + (_ignoredFileNames.isEmpty() ? 0 : 1);
}

int ActivityListModel::serverActivitiesStart() const
{
    return notificationsStart() + _notifications.size() + _syncFileItems.size();
}

ActivityList ActivityListModel::shownServerRows() const
{
    // Server activities are the last section, so everything from their start belongs to it, the
    // more-activities row included. The result is empty when the flat list is out of date, as the
    // caller then rebuilds it.
    return _finalListCurrent ? _finalList.mid(serverActivitiesStart()) : ActivityList();
}

void ActivityListModel::startOverIfRefreshed()
{
    // The flag is cleared as it is read, so only the first answer after a refresh empties the list
    // and later pages are added to it.
    if (!std::exchange(_serverActivitiesStartOver, false))
        return;
    _serverActivities.clear();
    _moreActivitiesAvailable = false;
}

void ActivityListModel::showServerActivities(const ActivityList &shownBefore)
{
    // Sorted before the copy is made, so that the member list and the flat list keep the same
    // order for later removals by index.
    sortNewestFirst(_serverActivities);
    ActivityList wanted = _serverActivities;
    if (!wanted.isEmpty() && _moreActivitiesAvailable)
        wanted.append(moreActivitiesEntry());
    // A reset per page would make the view build its rows anew.
    if (!_finalListCurrent || !replaceRows(serverActivitiesStart(), shownBefore, wanted)) {
        combineActivityLists();
        return;
    }
    refreshTimes();
}

void ActivityListModel::startFetchJob()
{
    if (!_accountState || !_accountState->isConnected())
        return;
    auto job = new JsonApiJob(_accountState->account(), activityPath, this);
    connect(job, &JsonApiJob::jsonReceived, this, &ActivityListModel::activitiesReceived);
    QUrlQuery params;
    // The id of the last activity taken in is where the next page continues; resetPaging() sets it
    // back to 0.
    params.addQueryItem(QStringLiteral("since"), QString::number(_lastActivityId));
    params.addQueryItem(QStringLiteral("limit"), QStringLiteral("50"));
    job->addQueryParams(params);
    // Set before the job starts, so that canFetchMore() refuses views a second request until
    // activitiesReceived() clears it.
    _currentlyFetching = true;
    qCInfo(lcActivity) << "Start fetching activities for " << _accountState->account()->displayName();
    job->start();
}

Activity ActivityListModel::activityFromJson(const QJsonObject &json) const
{
    Activity a;
    a._type = Activity::ActivityType;
    // Needs a live account state; activitiesReceived() checks for it before it calls this method.
    a._accountName = _accountState->account()->displayName();
    a._objectType = json.value(QStringLiteral("object_type")).toString();
    a._id = json.value(QStringLiteral("activity_id")).toInt();
    a._fileAction = json.value(QStringLiteral("type")).toString();
    a._subject = json.value(QStringLiteral("subject")).toString();
    a._message = json.value(QStringLiteral("message")).toString();
    a._file = json.value(QStringLiteral("object_name")).toString();
    a._link = QUrl(json.value(QStringLiteral("link")).toString());
    a._dateTime = QDateTime::fromString(json.value(QStringLiteral("datetime")).toString(), Qt::ISODate);
    a._icon = json.value(QStringLiteral("icon")).toString();

    // An array of the text with its placeholders and an object of parameters by name. With fewer
    // than two elements the display subject stays empty, and ActionTextRole falls back to the
    // plain subject.
    const QJsonArray rich = json.value(QStringLiteral("subject_rich")).toArray();
    if (rich.size() > 1) {
        a._subjectRich = rich.at(0).toString();
        const QJsonObject parameters = rich.at(1).toObject();
        for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
            const QJsonObject p = it.value().toObject();
            Activity::RichSubjectParameter parameter;
            parameter.type = p.value(QStringLiteral("type")).toString();
            // Through a variant, so that an id sent as a number is read as well as one sent as a
            // string.
            parameter.id = p.value(QStringLiteral("id")).toVariant().toString();
            parameter.name = p.value(QStringLiteral("name")).toString();
            parameter.path = p.value(QStringLiteral("path")).toString();
            parameter.link = QUrl(p.value(QStringLiteral("link")).toString());
            a._subjectRichParameters.insert(it.key(), parameter);
        }
        a._subjectDisplay = filledSubject(a._subjectRich, a._subjectRichParameters);
    }
    return a;
}

void ActivityListModel::activitiesReceived(const QJsonDocument &json, int statusCode)
{
    // A missing or mistyped level in the reply turns into an empty array, which is then handled
    // like the end of the list.
    const QJsonArray activities = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    // Cleared before the account check, so that a reply which is dropped does not block later
    // requests.
    _currentlyFetching = false;
    // A reply for an account that went away meanwhile.
    if (!_accountState)
        return;
    const ActivityList shownBefore = shownServerRows();
    startOverIfRefreshed();
    // An empty page means that the server has nothing further, so views are no longer told to
    // fetch.
    if (activities.isEmpty())
        _doneFetching = true;

    const QDateTime oldestKept = QDateTime::currentDateTime().addDays(-maxActivitiesDays);
    ActivityList page;
    for (const QJsonValue &value : activities) {
        const Activity a = activityFromJson(value.toObject());
        page.append(a);
        _lastActivityId = a._id;
        ++_totalActivitiesFetched;
        // The entry that meets the limit or is the first too old is still kept; the rest of the
        // page is dropped. Both cases end the paging and bring up the more-activities row.
        if (_totalActivitiesFetched >= maxActivities || (_hideOldActivities && a._dateTime < oldestKept)) {
            _moreActivitiesAvailable = true;
            _doneFetching = true;
            break;
        }
    }
    _serverActivities.append(page);
    emit activityJobStatusCode(statusCode);
    showServerActivities(shownBefore);
}

void ActivityListModel::resetPaging()
{
    // The activities shown stay until the first answer takes their place.
    _serverActivitiesStartOver = true;
    // Fetching starts again from the beginning, with the count against the maximum at 0 as well.
    _doneFetching = false;
    _lastActivityId = 0;
    _totalActivitiesFetched = 0;
}

void ActivityListModel::slotRefreshActivity()
{
    resetPaging();
    // Called directly, without waiting for a view to ask for more rows.
    fetchMore(QModelIndex());
}

void ActivityListModel::slotRemoveAccount()
{
    // Views learn of the empty list before they could read a row of it.
    beginResetModel();
    _finalList.clear();
    endResetModel();
    // The emptied flat list no longer mirrors its sources, so the next change has to rebuild it.
    _finalListCurrent = false;
    resetPaging();
    // Done at once: the account's answer, which would normally replace the old activities, is not
    // to be waited for.
    startOverIfRefreshed();
    _currentlyFetching = false;
}

void ActivityListModel::triggerDefaultAction(int activityIndex)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't trigger default action at index" << activityIndex << "/ final list size:" << _finalList.size();
        return;
    }
    // A copy, so that it stays valid if the list changes while a dialog or another program is
    // being opened. The first action that fits is taken: a dialog for an invalid name or a
    // conflict, then the local directory, then the link.
    const Activity activity = _finalList.at(activityIndex);
    Folder *folder = folderOf(activity);
    // The account is tested too, because the dialog is built with it. If one of them is missing,
    // the row is treated like an ordinary one.
    if (activity._status == 9 && folder && _accountState) { // FileNameInvalid
        openInvalidFilenameDialog(activity, folder);
        return;
    }
    if (activity._status == 5 && folder) { // Conflict
        openConflictDialog(activity, folder);
        return;
    }
    const QModelIndex modelIndex = index(activityIndex);
    const QUrl path = data(modelIndex, PathRole).toUrl();
    if (path.isValid() && !path.isEmpty()) {
        UrlOpener::open(path);
        return;
    }
    // LinkRole has already emptied a server row's link that is not a web address, so it does not
    // reach the browser call below.
    const QUrl link = data(modelIndex, LinkRole).toUrl();
    // A row the client made about a folder links to it as a local file.
    if (link.isLocalFile() && !fromServer(activity)) {
        UrlOpener::open(link);
        return;
    }
    if (!link.isEmpty())
        Utility::openBrowser(link);
}

void ActivityListModel::openInvalidFilenameDialog(const Activity &activity, Folder *folder)
{
    // One dialog of this kind at a time: an earlier one is closed, and WA_DeleteOnClose, set in
    // showResolvingDialog(), then deletes it.
    if (_currentInvalidFilenameDialog)
        _currentInvalidFilenameDialog->close();
    const QString filePath = QDir(folder->path()).filePath(activity._file);
    auto dialog = new InvalidFilenameDialog(_accountState->account(), folder, filePath);
    _currentInvalidFilenameDialog = dialog;
    showResolvingDialog(dialog, folder);
}

void ActivityListModel::openConflictDialog(const Activity &activity, Folder *folder)
{
    const QString baseName = QString::fromUtf8(folder->journal()->conflictFileBaseName(activity._file.toUtf8()));
    // Tested before the open dialog is closed, so a conflict without a known base file leaves that
    // dialog as it is.
    if (baseName.isEmpty()) {
        qCWarning(lcActivity) << "No base file for the conflict copy" << activity._file << "in" << activity._folder << ": no dialog";
        return;
    }
    const QDir root(folder->path());
    const QString conflicted = root.filePath(activity._file);
    const QString base = root.filePath(baseName);
    if (_currentConflictDialog)
        _currentConflictDialog->close();
    auto dialog = new ConflictDialog;
    _currentConflictDialog = dialog;
    dialog->setBaseFilename(QFileInfo(base).fileName());
    // The conflict copy is passed as the local version, and the file under the original name as
    // the remote one.
    dialog->setLocalVersionFilename(conflicted);
    dialog->setRemoteVersionFilename(base);
    showResolvingDialog(dialog, folder);
}

void ActivityListModel::showResolvingDialog(QDialog *dialog, Folder *folder)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Resolved: the folder syncs the change soon. The connection goes with the folder.
    connect(dialog, &QDialog::accepted, folder, &Folder::scheduleThisFolderSoon);
    // open() returns at once, so the result arrives through the accepted signal and not as a
    // return value.
    dialog->open();
    farHavenGui::raiseDialog(dialog);
}

void ActivityListModel::triggerAction(int activityIndex, int actionIndex)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex << "/ final list size:" << _finalList.size();
        return;
    }
    const Activity activity = _finalList.at(activityIndex);
    // Checked against the copied row, so the index fits the links that are used below.
    if (actionIndex < 0 || actionIndex >= activity._links.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action at index" << actionIndex << "/ actions list size:" << activity._links.size();
        return;
    }
    const ActivityLink &action = activity._links.at(actionIndex);
    // "Retry all uploads" of a sync error is the client's own business, no server request.
    if (activity._type == Activity::SyncResultType && action._verb.isEmpty()) {
        if (Folder *folder = folderOf(activity)) {
            // The blacklist is wiped before the sync is scheduled, so that the coming run tries
            // the failed files again.
            folder->slotWipeErrorBlacklist();
            folder->scheduleThisFolderSoon();
        }
        return;
    }
    if (action._verb == "WEB") {
        Utility::openBrowser(QUrl(action._link));
        return;
    }
    // The request itself is left to the receiver, which gets the row's index along with the
    // account, link and verb.
    emit sendNotificationRequest(activity._accountName, action._link, action._verb, activityIndex);
}

} // namespace FHC
