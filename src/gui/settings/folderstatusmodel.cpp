/*
 * Shows an account's sync folders as a tree, loads subfolders from the server on demand, and turns
 * check boxes into selective sync lists. setAccountState() fills the top level. For an entry below
 * it, fetchMore() starts a listing job, which slotUpdateDirectories() or
 * slotLscolFinishedWithError() ends with child rows or a notice row. Child indexes carry a pointer
 * to their parent entry, so the entry vectors may change only within model reset or row change
 * brackets. Edited check states stay in memory until slotApplySelectiveSync() writes them to the
 * journals of listed folders and rebuilds the model.
 */
#include "settings/folderstatusmodel.h"

#include "accounts/accountstate.h"
#include "common/asserts.h"
#include "common/utility.h"
#include "config/theme.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "network/davnamespaces.h"
#include "propagation/progress.h"
#include "propagation/progressinfo.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <set>

namespace FHC {

// The default threshold is info, so the warnings below are logged, while the debug line with a
// listing's error text needs the category to be switched on.
Q_LOGGING_CATEGORY(lcFolderStatus, "tidewell.gui.folder.model", QtInfoMsg)

namespace {
    // Joins the two parts with a colon: "urn:x" and "size" give "urn:x:size". This is the form in
    // which fetchMore() names the properties that are outside the default namespace.
    QByteArray davProperty(const char *namespaceUri, const char *name)
    {
        return QByteArray(namespaceUri) + ':' + name;
    }

    // One trailing slash is ignored: "A/B/" gives "B". Without any slash lastIndexOf() returns -1,
    // so mid(0) yields the whole text, and "/" gives an empty string.
    QString lastSegment(const QString &path)
    {
        QString p = path;
        if (p.endsWith(QLatin1Char('/')))
            p.chop(1);
        return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
    }

    // Conflicts found in the latest run and those left from earlier ones count alike, so the
    // message stays until both counts are zero.
    bool countsConflicts(const SyncResult &result)
    {
        return result.newConflictCount() + result.oldConflictCount() > 0;
    }
}

// The parent matters beyond ownership: slotSetProgress() casts it to a QWidget and drops progress
// while that widget is hidden. A model whose parent is not a widget shows no live progress at all.
FolderStatusModel::FolderStatusModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

FolderStatusModel::~FolderStatusModel() = default;

// checkAfterMsec should be larger than thresholdMsec. The timer in fetchMore() fires once per
// listing, and slotShowFetchProgress() keeps a listing waiting while its age is at most the
// threshold. With 500 and 600 the check finds an age of about 600 and shows the row; with 600 and
// 500 the row would have to wait for the timer of another listing.
void FolderStatusModel::setFetchingRowDelay(int thresholdMsec, int checkAfterMsec)
{
    _fetchingRowThreshold = thresholdMsec;
    _fetchingRowCheckAfter = checkAfterMsec;
}

// Rebuilds the top level from scratch for the given account; null leaves just the add-folder row.
// Child entries and unsaved check states are dropped. Listings still running do no harm to the new
// tree: the reset invalidates the persistent index stored on their job, so listedEntryOf() finds
// no entry for them.
void FolderStatusModel::setAccountState(const AccountState *accountState)
{
    beginResetModel();
    _hasPendingChanges = false;
    _folders.clear();
    _pendingListings.clear();
    _currentAccountState = accountState;

    FolderMan *folderMan = FolderMan::instance();
    if (folderMan) {
        // This method runs again on every resetFolders(). Without UniqueConnection each run would
        // add another connection, and one signal would then call the slot several times.
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &FolderStatusModel::slotFolderSyncStateChange,
            Qt::UniqueConnection);
        connect(folderMan, &FolderMan::scheduleQueueChanged, this, &FolderStatusModel::slotFolderScheduleQueueChanged,
            Qt::UniqueConnection);
    }

    if (folderMan && accountState) {
        const Folder::Map folders = folderMan->map();
        for (Folder *folder : folders) {
            if (folder->accountState() != accountState)
                continue;
            SubFolderInfo info;
            info._displayName = folder->alias();
            info._relativePath = QStringLiteral("/");
            info._syncFolder = folder;
            // The root starts as partially checked because slotUpdateDirectories() reads the black
            // list just for such parents. Starting as Checked would show every child as checked,
            // whatever the journal excludes.
            info._checkState = Qt::PartiallyChecked;
            _folders.append(info);
            connect(folder, &Folder::progressInfo, this, &FolderStatusModel::slotSetProgress, Qt::UniqueConnection);
            connect(folder, &Folder::newBigFolderDiscovered, this, &FolderStatusModel::slotNewBigFolder, Qt::UniqueConnection);
        }
    }

    // Stable: folders with equal texts keep the manager's (alias) order.
    std::stable_sort(_folders.begin(), _folders.end(), [](const SubFolderInfo &a, const SubFolderInfo &b) {
        return a._syncFolder->shortGuiRemotePathOrAppName().compare(b._syncFolder->shortGuiRemotePathOrAppName(), Qt::CaseInsensitive) < 0;
    });
    // Row paths are assigned after sorting, since parent() uses them as positions in _folders. A
    // path taken before the sort could lead to a different folder.
    for (int i = 0; i < _folders.size(); ++i)
        _folders[i]._rowPath = { i };

    endResetModel();
    emit dirtyChanged();
}

// Throws away edits that have not been applied and all fetched children; views have to fetch them
// again.
void FolderStatusModel::resetFolders()
{
    setAccountState(_currentAccountState);
}

// ---- tree structure

FolderStatusModel::RowKind FolderStatusModel::classify(const QModelIndex &index) const
{
    // The internal pointer holds the parent entry, not the entry itself, and is null for top-level
    // rows. An invalid index has a null pointer and row -1 and would come out as FolderRow, so
    // callers test isValid() first.
    if (const auto *parentInfo = static_cast<const SubFolderInfo *>(index.internalPointer()))
        return parentInfo->hasLabel() ? NoticeRow : SubfolderRow;
    return index.row() < _folders.count() ? FolderRow : AddFolderRow;
}

// Returns null for rows without an entry of their own: the add-folder row, a notice row and rows
// past the end. The pointer stays usable until the vector that holds the entry changes, so it
// should not be kept across a reset or a new listing.
FolderStatusModel::SubFolderInfo *FolderStatusModel::infoForIndex(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    auto *parentInfo = static_cast<SubFolderInfo *>(index.internalPointer());
    if (parentInfo) {
        if (parentInfo->hasLabel() || index.row() >= parentInfo->_subs.size())
            return nullptr;
        return &parentInfo->_subs[index.row()];
    }
    if (index.row() >= _folders.size())
        return nullptr;
    // at() does not detach the vector, so the pointer refers to the live entry that child indexes
    // also point to.
    return const_cast<SubFolderInfo *>(&_folders.at(index.row()));
}

QModelIndex FolderStatusModel::index(int row, int column, const QModelIndex &parent) const
{
    // Every level is bounded by its row count: views and testers may ask past it.
    if (row < 0 || column != 0 || row >= rowCount(parent))
        return {};
    if (!parent.isValid())
        return createIndex(row, column, nullptr);
    // The stored pointer is the entry of the parent, which lets classify() and infoForIndex() work
    // without a search. Add-folder and notice rows have no children, so they give an invalid
    // index.
    switch (classify(parent)) {
    case FolderRow:
    case SubfolderRow:
        if (SubFolderInfo *info = infoForIndex(parent))
            return createIndex(row, column, info);
        return {};
    default:
        return {};
    }
}

// The index holds a pointer to the parent entry, but the result also needs the parent's row and
// the grandparent's entry. Both come from the parent entry's row path, walked down from _folders.
// With path {2, 0, 3} the walk goes to folder 2, then to its child 0, and the result is row 3 with
// that child as its pointer.
QModelIndex FolderStatusModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    const auto *parentInfo = static_cast<const SubFolderInfo *>(child.internalPointer());
    if (!parentInfo)
        return {};
    const QVector<int> &path = parentInfo->_rowPath;
    if (path.isEmpty() || path.at(0) >= _folders.size()) {
        FHC_ASSERT_X(false, "stale row path of a folder entry");
        return {};
    }
    // A path of length one means the parent is a top-level folder, and top-level indexes carry a
    // null pointer.
    if (path.size() == 1)
        return createIndex(path.at(0), 0, nullptr);

    const SubFolderInfo *grandparent = &_folders.at(path.at(0));
    // Stops one step before the last element: the walk must end at the grandparent, as the last
    // element is the parent's row within it.
    for (int i = 1; i < path.size() - 1; ++i) {
        if (path.at(i) >= grandparent->_subs.size()) {
            FHC_ASSERT_X(false, "stale row path of a subfolder entry");
            return {};
        }
        grandparent = &grandparent->_subs.at(path.at(i));
    }
    if (path.last() >= grandparent->_subs.size()) {
        FHC_ASSERT_X(false, "stale row path of a subfolder entry");
        return {};
    }
    return createIndex(path.last(), 0, const_cast<SubFolderInfo *>(grandparent));
}

int FolderStatusModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid()) {
        // The add-folder row comes after the folders, so its row number equals the folder count,
        // which classify() relies on. With a single-folder theme it is present just while there is
        // no folder: 0 folders give 1 row, 1 folder gives 1 row; otherwise 1 folder gives 2 rows.
        const int n = _folders.count();
        if (Theme::instance()->singleSyncFolder())
            return n == 0 ? 1 : n;
        return n + 1;
    }
    if (parent.column() != 0)
        return 0;
    const SubFolderInfo *info = infoForIndex(parent);
    if (!info)
        return 0;
    // While an entry has a label, its single child row is the notice about fetching or failure.
    // The notice and real children exclude each other, so both must be swapped with proper remove
    // and insert brackets.
    return info->hasLabel() ? 1 : info->_subs.count();
}

int FolderStatusModel::columnCount(const QModelIndex &) const
{
    return 1;
}

// An entry that has not been listed claims to have children, so that a view offers to expand it
// and thereby triggers fetchMore(). Once listed, the answer follows the real number of children.
bool FolderStatusModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return true;
    const SubFolderInfo *info = infoForIndex(parent);
    if (!info)
        return false;
    return !info->_listed || !info->_subs.isEmpty();
}

// Nothing is enabled without an account. A check box is offered just for subfolder rows whose
// folder supports selective sync, matching the CheckStateRole branch of subfolderData(). The
// add-folder row is enabled only while the account is connected.
Qt::ItemFlags FolderStatusModel::flags(const QModelIndex &index) const
{
    if (!_currentAccountState || !index.isValid())
        return Qt::NoItemFlags;
    switch (classify(index)) {
    case FolderRow:
        return Qt::ItemIsEnabled;
    case AddFolderRow:
        if (_currentAccountState->isConnected())
            return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
        return Qt::ItemNeverHasChildren;
    case NoticeRow:
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    case SubfolderRow: {
        const SubFolderInfo *info = infoForIndex(index);
        if (info && info->_syncFolder && info->_syncFolder->supportsSelectiveSync())
            return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    }
    }
    return Qt::NoItemFlags;
}

// The walk starts at the parent, so the entry's own encryption flag has no influence on the
// result.
bool FolderStatusModel::isAnyAncestorEncrypted(const QModelIndex &index) const
{
    for (QModelIndex ancestor = index.parent(); ancestor.isValid(); ancestor = ancestor.parent()) {
        const SubFolderInfo *info = infoForIndex(ancestor);
        if (info && info->_encrypted)
            return true;
    }
    return false;
}

// Returns -1 when the folder has no row here, for instance because it belongs to another account;
// callers have to test for that before indexing _folders.
int FolderStatusModel::folderRowOf(const Folder *folder) const
{
    for (int i = 0; i < _folders.size(); ++i) {
        if (_folders.at(i)._syncFolder == folder)
            return i;
    }
    return -1;
}

// Resolves a path by recursion on everything before the last slash. "A/B" first finds "A" below
// the folder row and then looks for "B" among its children. The empty path is the folder row
// itself, and a trailing slash is dropped, so "A/B/" gives the same index. Names are compared with
// the display name, and entries that are not loaded yet are not found; nothing is fetched here.
QModelIndex FolderStatusModel::indexForPath(Folder *folder, const QString &path) const
{
    if (!folder)
        return {};

    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash == -1) {
        const int row = folderRowOf(folder);
        if (row < 0)
            return {};
        if (path.isEmpty())
            return index(row);
        const SubFolderInfo &info = _folders.at(row);
        for (int i = 0; i < info._subs.size(); ++i) {
            if (info._subs.at(i)._displayName == path)
                return index(i, 0, index(row));
        }
        return {};
    }

    const QModelIndex parentIndex = indexForPath(folder, path.left(slash));
    if (!parentIndex.isValid())
        return parentIndex;
    // Nothing follows the slash, so the index found for the part before it is already the answer.
    if (slash == path.size() - 1)
        return parentIndex;
    const SubFolderInfo *parentInfo = infoForIndex(parentIndex);
    if (!parentInfo)
        return {};
    const QString name = path.mid(slash + 1);
    for (int i = 0; i < parentInfo->_subs.size(); ++i) {
        if (parentInfo->_subs.at(i)._displayName == name)
            return index(i, 0, parentIndex);
    }
    return {};
}

// ---- data

QVariant FolderStatusModel::data(const QModelIndex &index, int role) const
{
    // The model test comes before classify() because that casts the internal pointer to an entry,
    // which would be wrong for an index of a different model.
    if (!index.isValid() || index.model() != this || role == Qt::EditRole)
        return {};

    switch (classify(index)) {
    case AddFolderRow:
        if (index.row() >= rowCount())
            return {};
        if (role == AddFolderButtonRole)
            return true;
        if (role == Qt::ToolTipRole) {
            if (_currentAccountState && _currentAccountState->isConnected())
                return tr("Click this button to add a folder to synchronize.");
            return tr("You need to be connected to add a folder");
        }
        return {};
    case NoticeRow: {
        if (role != Qt::DisplayRole || index.row() != 0)
            return {};
        const auto *parentInfo = static_cast<const SubFolderInfo *>(index.internalPointer());
        if (parentInfo->_listingFailed)
            return QString(tr("Error while loading the list of folders from the server.") + QLatin1Char('\n') + parentInfo->_listingError);
        return tr("Fetching folder list from server …");
    }
    case FolderRow: {
        const SubFolderInfo *info = infoForIndex(index);
        return info ? folderData(*info, role) : QVariant();
    }
    case SubfolderRow: {
        const SubFolderInfo *info = infoForIndex(index);
        return info ? subfolderData(index, *info, role) : QVariant();
    }
    }
    return {};
}

QVariant FolderStatusModel::subfolderData(const QModelIndex &index, const SubFolderInfo &info, int role) const
{
    // A negative size leaves the brackets out; a size of zero is still shown.
    const auto displayText = [&info] {
        if (info._sizeBytes < 0)
            return info._displayName;
        return tr("%1 (%2)").arg(info._displayName, Utility::octetsToString(info._sizeBytes));
    };

    switch (role) {
    case Qt::DisplayRole:
        return displayText();
    case Qt::ToolTipRole:
        // The tag makes Qt treat the tooltip as rich text, so the name has to be escaped; a folder
        // called "<b>" would otherwise be taken as markup.
        return QString(QStringLiteral("<qt>") + Utility::escape(displayText()) + QStringLiteral("</qt>"));
    case Qt::CheckStateRole:
        if (!info._syncFolder || !info._syncFolder->supportsSelectiveSync())
            return {};
        return static_cast<int>(info._checkState);
    case Qt::DecorationRole:
        // The order decides the icon. An encrypted entry gets the closed lock even inside an
        // encrypted parent. The broken lock is for an entry that is not encrypted itself, has a
        // size above zero and lies below an encrypted one. The remaining entries get the system
        // icon.
        if (info._encrypted)
            return QIcon(QStringLiteral(":/client/theme/lock-https.svg"));
        if (info._sizeBytes > 0 && isAnyAncestorEncrypted(index))
            return QIcon(QStringLiteral(":/client/theme/lock-broken.svg"));
        return QFileIconProvider().icon(info._externalStorage ? QFileIconProvider::Network : QFileIconProvider::Folder);
    case Qt::ForegroundRole:
        if (info._awaitingDecision)
            return QColor(Qt::red);
        return {};
    case FileIdRole:
        return info._serverFileId;
    case LocalPathRole:
        if (!info._syncFolder)
            return {};
        return QString(info._syncFolder->path() + info._relativePath);
    default:
        return {};
    }
}

// Supplies the values of a top-level row. The sync result is read from the folder on each call,
// while texts, percentage and warnings come from the progress kept in the entry, which the
// progress slots update.
QVariant FolderStatusModel::folderData(const SubFolderInfo &info, int role) const
{
    Folder *folder = info._syncFolder;
    if (!folder)
        return {};
    const bool connected = _currentAccountState && _currentAccountState->isConnected();
    const SyncResult result = folder->syncResult();
    const auto &progress = info._progress;

    switch (role) {
    case AliasRole:
        return folder->alias();
    case RemoteDisplayRole:
        return folder->shortGuiRemotePathOrAppName();
    case LocalPathRole:
        return folder->shortGuiLocalPath();
    case RemotePathRole:
        return folder->remotePath();
    case ConflictMessagesRole:
        if (countsConflicts(result))
            return QStringList { tr("There are unresolved conflicts. Click for details.") };
        return QStringList();
    case ErrorMessagesRole:
        return result.errorStrings();
    case InfoMessagesRole:
        if (folder->virtualFilesEnabled() && folder->vfs()->mode() != Vfs::WindowsCfApi)
            return QStringList { tr("Virtual file support is enabled.") };
        return QStringList();
    case PausedRole:
        return folder->syncPaused();
    case StatusIconRole: {
        const Theme *theme = Theme::instance();
        // The first match wins: offline hides paused, and paused hides the last result. A paused
        // folder on a disconnected account therefore shows the offline icon.
        if (!connected)
            return theme->folderOfflineIcon(false);
        if (folder->syncPaused())
            return theme->folderDisabledIcon();
        switch (result.status()) {
        case SyncResult::Undefined:
        case SyncResult::SyncPrepare:
            return theme->syncStateIcon(SyncResult::SyncRunning);
        case SyncResult::Success:
        case SyncResult::Problem:
            // For a finished run the icon depends on whether unsettled items remain, not on which
            // of the two states was reported. Success with unsettled items shows the problem icon,
            // and Problem without any shows the success icon.
            return theme->syncStateIcon(result.hasUnsettledItems() ? SyncResult::Problem : SyncResult::Success);
        default:
            return theme->syncStateIcon(result.status());
        }
    }
    case ConnectedRole:
        return connected;
    case OverallPercentRole:
        return progress._percent;
    case OverallStatusTextRole:
        return progress._overallText;
    case ItemProgressTextRole:
        return progress._itemText;
    case WarningTotalRole:
        return progress._warnings;
    case RunningRole:
        return result.status() == SyncResult::SyncRunning;
    case LastSyncTimeRole:
        return result.syncTime();
    case SyncModeTextRole:
        if (folder->virtualFilesEnabled())
            return tr("Synchronizing VirtualFiles with local folder");
        return tr("Synchronizing with local folder");
    case Qt::ToolTipRole:
        // While a run has progress to tell, the tooltip is the current item; otherwise it is the
        // state and the local path.
        if (!progress.isNull())
            return progress._itemText;
        if (connected)
            return QString(Theme::instance()->statusHeaderText(result.status()) + QLatin1Char('\n') + folder->path());
        return QString(tr("Signed out") + QLatin1Char('\n') + folder->path());
    default:
        return {};
    }
}

// No role list is given, so views must treat every role of the folder row as changed.
void FolderStatusModel::slotUpdateFolderState(Folder *folder)
{
    if (!folder)
        return;
    for (int i = 0; i < _folders.size(); ++i) {
        if (_folders.at(i)._syncFolder == folder)
            emit dataChanged(index(i), index(i));
    }
}

// ---- listing of subfolders

void FolderStatusModel::SubFolderInfo::resetSubs(FolderStatusModel *model, const QModelIndex &index)
{
    // Rows go first: views fetch while rows are removed, and the entry must
    // not look fetchable (unlisted, no job) until it is empty.
    if (hasLabel()) {
        model->beginRemoveRows(index, 0, 0);
        _listingFailed = false;
        _showsFetchingRow = false;
        model->endRemoveRows();
    } else if (!_subs.isEmpty()) {
        model->beginRemoveRows(index, 0, _subs.count() - 1);
        _subs.clear();
        model->endRemoveRows();
    }
    // Disconnecting first keeps a late answer from reaching this model. deleteLater() is needed
    // because this also runs from slotLscolFinishedWithError(), while the job is still emitting
    // its signal; deleting it at once would destroy the sender in the middle of that call.
    if (_fetchingJob) {
        QObject::disconnect(_fetchingJob, nullptr, model, nullptr);
        _fetchingJob->deleteLater();
        _fetchingJob = nullptr;
    }
    _listed = false;
}

// A failed listing is not offered again, or a view showing the error row would keep sending the
// request. A retry comes from resetAndFetch(), which clears the failure first. A running job also
// blocks, so an entry has one listing at a time.
bool FolderStatusModel::canFetchMore(const QModelIndex &parent) const
{
    if (!_currentAccountState || _currentAccountState->state() != AccountState::Connected)
        return false;
    const SubFolderInfo *info = infoForIndex(parent);
    return info && !info->_listed && !info->_fetchingJob && !info->_listingFailed;
}

void FolderStatusModel::fetchMore(const QModelIndex &parent)
{
    SubFolderInfo *info = infoForIndex(parent);
    if (!info || info->_listed || info->_fetchingJob || !_currentAccountState || !info->_syncFolder)
        return;
    // Removes an error row left by an earlier attempt, so the entry is empty when the new result
    // arrives, as slotUpdateDirectories() asserts.
    info->resetSubs(this, parent);

    QString path = info->_syncFolder->remotePathTrailingSlash();
    // The server knows an encrypted folder by its mangled name, so that path goes into the
    // request, while _relativePath holds the readable one. The root entry's "/" is not appended,
    // since the remote path already ends with a slash.
    const QString entryPath = info->_encrypted && !info->_mangledPath.isEmpty() ? info->_mangledPath : info->_relativePath;
    if (entryPath != QLatin1String("/"))
        path += entryPath;

    const AccountPtr account = _currentAccountState->account();
    auto *job = new LsColJob(account, path, this);
    info->_fetchingJob = job;
    QList<QByteArray> properties { "resourcetype", davProperty(fhNamespaceUri, "size"), davProperty(fhNamespaceUri, "permissions"),
        davProperty(fhNamespaceUri, "fileid") };
    // Without this capability the property is not requested, the encryption map stays empty and
    // the new entries count as not encrypted.
    if (account->capabilities().clientSideEncryptionAvailable())
        properties.append(davProperty(twNamespaceUri, "is-encrypted"));
    job->setProperties(properties);
    job->setTimeout(60000);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderStatusModel::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderStatusModel::slotLscolFinishedWithError);
    // These two slots collect values per path on the job itself; slotUpdateDirectories() reads
    // them when it builds the entries.
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherPermissions);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherEncryptionStatus);
    job->start();
    // The result slots find their entry through this property. A persistent index follows row
    // changes and becomes invalid on a model reset, which a raw entry pointer would not reveal.
    job->setProperty("fh_parentIndex", QVariant::fromValue(QPersistentModelIndex(parent)));

    // Starts the clock for the "Fetching" row. The row appears just for slow listings, so quick
    // answers cause no flicker.
    _pendingListings[QPersistentModelIndex(parent)].start();
    QTimer::singleShot(_fetchingRowCheckAfter, this, &FolderStatusModel::slotShowFetchProgress);
}

// Starts over whatever the state: children, an error row or a running job go first, because
// fetchMore() returns early for an entry that is listed or being fetched.
void FolderStatusModel::resetAndFetch(const QModelIndex &index)
{
    SubFolderInfo *info = infoForIndex(index);
    if (!info)
        return;
    info->resetSubs(this, index);
    fetchMore(index);
}

// Handles all waiting listings, not just the one whose timer fired. Those past the threshold leave
// the map whether or not they still run; younger ones stay for a later timer.
void FolderStatusModel::slotShowFetchProgress()
{
    for (auto it = _pendingListings.begin(); it != _pendingListings.end();) {
        if (it.value().elapsed() <= _fetchingRowThreshold) {
            ++it;
            continue;
        }
        const QModelIndex index = it.key();
        SubFolderInfo *info = infoForIndex(index);
        if (info && info->_fetchingJob) {
            // A label already occupies the one notice row, so setting the flag is enough.
            // Inserting again would announce two rows while rowCount() reports one.
            if (info->hasLabel()) {
                info->_showsFetchingRow = true;
            } else {
                beginInsertRows(index, 0, 0);
                info->_showsFetchingRow = true;
                endInsertRows();
            }
        }
        it = _pendingListings.erase(it);
    }
}

// Adds one value to a map stored as a dynamic property of the sending job. sender() still names
// the job here because the slots call this method directly. Keeping the map on the job ties its
// lifetime to the request, so parallel listings do not mix.
void FolderStatusModel::gatherProperty(const char *propertyName, const QString &key, const QString &href,
    const QMap<QString, QString> &properties)
{
    const auto value = properties.constFind(key);
    if (value == properties.constEnd())
        return;
    QObject *job = sender();
    if (!job)
        return;
    QVariantMap map = job->property(propertyName).toMap();
    // The property is emptied before the map is changed. Otherwise both would share the same data,
    // and the insertion below would copy the whole map for every listed path.
    job->setProperty(propertyName, QVariant());
    FHC_ASSERT_X(!href.endsWith(QLatin1Char('/')), "LsColXMLParser::parse should remove the trailing slash before calling us.");
    // Keys have no trailing slash; slotUpdateDirectories() chops the slash off its own paths
    // before looking them up.
    map[href] = *value;
    job->setProperty(propertyName, map);
}

void FolderStatusModel::slotGatherPermissions(const QString &href, const QMap<QString, QString> &properties)
{
    gatherProperty("fh_permissionMap", QStringLiteral("permissions"), href, properties);
}

void FolderStatusModel::slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties)
{
    gatherProperty("tw_encryptionMap", QStringLiteral("is-encrypted"), href, properties);
}

// Common gate for both result slots: returns the entry the job was started for, or null if the
// result must be dropped. indexOut is written just on success, so callers may use it only after
// testing the result.
FolderStatusModel::SubFolderInfo *FolderStatusModel::listedEntryOf(QObject *job, QPersistentModelIndex *indexOut) const
{
    if (!qobject_cast<LsColJob *>(job)) {
        FHC_ASSERT_X(false, "the sender is not a listing job");
        return nullptr;
    }
    const auto index = job->property("fh_parentIndex").value<QPersistentModelIndex>();
    SubFolderInfo *info = infoForIndex(index);
    if (!info)
        return nullptr;
    // A job the entry dropped (reset, relisted) must not merge into the new state.
    if (info->_fetchingJob != job) {
        qCWarning(lcFolderStatus) << "Ignoring the result of a listing that is no longer the entry's current one";
        return nullptr;
    }
    *indexOut = index;
    return info;
}

void FolderStatusModel::slotUpdateDirectories(const QStringList &list)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    QPersistentModelIndex persistentIndex;
    SubFolderInfo *parentInfo = listedEntryOf(job, &persistentIndex);
    if (!parentInfo)
        return;
    const QModelIndex idx = persistentIndex;
    FHC_ASSERT(parentInfo->_subs.isEmpty());

    // The notice row goes while _fetchingJob is still set. A view that reacts to the removal by
    // asking canFetchMore() then gets false instead of starting a second listing.
    if (parentInfo->hasLabel()) {
        beginRemoveRows(idx, 0, 0);
        parentInfo->_listingFailed = false;
        parentInfo->_showsFetchingRow = false;
        endRemoveRows();
    }
    parentInfo->_listingError.clear();
    parentInfo->_fetchingJob = nullptr;
    parentInfo->_listed = true;

    Folder *folder = parentInfo->_syncFolder;
    // The listing returns full server paths, so this prefix is cut off to get paths relative to
    // the sync root. With prefix "/dav/Docs/" the path "/dav/Docs/A/B/" becomes "A/B/". The slash
    // at the end keeps the relative path from starting with one.
    QString prefix = folder->remoteUrl().path(QUrl::FullyDecoded);
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');

    bool ok1 = true;
    bool ok2 = true;
    QStringList selectiveSyncBlackList;
    // A checked or unchecked parent settles the state of its children alone, so the black list is
    // needed just for a partially checked one.
    if (parentInfo->_checkState == Qt::PartiallyChecked)
        selectiveSyncBlackList = folder->journal()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok1);
    QStringList undecidedList = folder->journal()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, &ok2);
    if (!ok1 || !ok2) {
        qCWarning(lcFolderStatus) << "Could not retrieve selective sync info from journal";
        return;
    }

    // An ordered set is needed because the loop below finds all paths under a child through
    // lower_bound(); paths with a common prefix stand next to each other.
    std::set<QString> undecidedSet;
    for (const QString &path : qAsConst(undecidedList)) {
        if (parentInfo->_relativePath == QLatin1String("/") || path.startsWith(parentInfo->_relativePath))
            undecidedSet.insert(path);
    }

    const QVariantMap permissionMap = job->property("fh_permissionMap").toMap();
    const QVariantMap encryptionMap = job->property("tw_encryptionMap").toMap();

    // The first entry of the listing is the requested folder itself and must not become its own
    // child.
    QStringList sortedSubfolders = list;
    if (!sortedSubfolders.isEmpty())
        sortedSubfolders.removeFirst();
    Utility::sortFilenames(sortedSubfolders);

    QVector<SubFolderInfo> newSubs;
    newSubs.reserve(sortedSubfolders.size());
    QVector<int> undecidedIndexes;
    for (const QString &path : qAsConst(sortedSubfolders)) {
        const QString relativePath = path.mid(prefix.size());
        if (folder->isFileExcludedRelative(relativePath))
            continue;
        if (relativePath.isEmpty())
            continue;

        SubFolderInfo newInfo;
        newInfo._syncFolder = folder;
        newInfo._rowPath = parentInfo->_rowPath;
        // Uses the number of entries kept so far, not the position in the listing. Skipped paths
        // leave no gap, and the row path matches the later row.
        newInfo._rowPath.append(newSubs.size());
        newInfo._relativePath = relativePath;
        newInfo._checkState = Qt::Checked;

        QString key = path;
        if (key.endsWith(QLatin1Char('/')))
            key.chop(1);
        newInfo._externalStorage = permissionMap.value(key).toString().contains(QLatin1Char('M'));
        newInfo._encrypted = encryptionMap.value(key).toString() == QLatin1String("1");

        // The journal translates a mangled server name into the local one. If it has a record, the
        // readable name is displayed; for an encrypted record the server path moves to
        // _mangledPath for later requests. Without a record the last part of the server path is
        // displayed.
        SyncJournalFileRecord record;
        QString withoutSlash = relativePath;
        if (withoutSlash.endsWith(QLatin1Char('/')))
            withoutSlash.chop(1);
        folder->journal()->getFileRecordByE2eMangledName(withoutSlash, &record);
        if (!record._path.isEmpty()) {
            newInfo._displayName = lastSegment(QString::fromUtf8(record._path));
            if (record._isE2eEncrypted && !record._e2eMangledName.isEmpty()) {
                newInfo._mangledPath = relativePath;
                newInfo._relativePath = QString::fromUtf8(record._path);
            }
            // The slash at the end is part of the format: the prefix tests on these paths need it
            // so that "A/" does not match "AB/".
            if (!newInfo._relativePath.endsWith(QLatin1Char('/')))
                newInfo._relativePath += QLatin1Char('/');
        } else {
            newInfo._displayName = lastSegment(relativePath);
        }

        const ExtraFolderInfo extra = job->_extraInfoByPath.value(path);
        newInfo._sizeBytes = extra.size;
        newInfo._serverFileId = extra.fileId;

        if (parentInfo->_checkState == Qt::Unchecked) {
            newInfo._checkState = Qt::Unchecked;
        } else if (parentInfo->_checkState == Qt::PartiallyChecked) {
            // Black list {"A/B/", "C/"} makes "A/" partially checked, since an excluded path lies
            // below it, "C/" unchecked and "D/" checked. The entry "/" excludes everything. The
            // break keeps an exact match from being turned into a partial one by a later, deeper
            // path.
            for (const QString &excluded : qAsConst(selectiveSyncBlackList)) {
                if (excluded == relativePath || excluded == QLatin1String("/")) {
                    newInfo._checkState = Qt::Unchecked;
                    break;
                }
                if (excluded.startsWith(relativePath))
                    newInfo._checkState = Qt::PartiallyChecked;
            }
        }

        // Finds the first undecided path that is not before this child. It is either the child
        // itself, which is then marked as awaiting a decision, or a path below it, or something
        // unrelated.
        auto it = undecidedSet.lower_bound(relativePath);
        if (it != undecidedSet.end()) {
            if (*it == relativePath) {
                newInfo._awaitingDecision = true;
                undecidedSet.erase(it);
            } else if (it->startsWith(relativePath)) {
                undecidedIndexes.append(newSubs.size());
                // Raising the last character gives the first string after all paths with this
                // prefix. For "A/" that is "A0", as '0' follows '/', so the range from it to there
                // holds "A/x/" and "A/y/z/" but not "B/". They are erased together, and the child
                // is expanded once.
                QString upper = relativePath;
                upper[upper.size() - 1] = QChar(upper.at(upper.size() - 1).unicode() + 1);
                undecidedSet.erase(it, undecidedSet.lower_bound(upper));
            }
        }
        newSubs.append(std::move(newInfo));
    }

    // Announced as one batch after all entries are built. An empty batch must be skipped, as
    // beginInsertRows() does not accept a last row of -1 here.
    if (!newSubs.isEmpty()) {
        beginInsertRows(idx, 0, newSubs.size() - 1);
        // Moved, not shared: a later detach would move the entries the child indexes point at.
        parentInfo->_subs = std::move(newSubs);
        endInsertRows();
    }

    // Comes after the insertion because index() returns an invalid index for rows that rowCount()
    // does not report yet.
    for (const int row : qAsConst(undecidedIndexes))
        emit suggestExpand(index(row, 0, idx));

    // What is left in the set was matched by no listed child. These paths are taken off the
    // pending list, and the journal is written just when that shortened it.
    if (!undecidedSet.empty()) {
        const int before = undecidedList.size();
        for (const QString &gone : undecidedSet)
            undecidedList.removeAll(gone);
        if (undecidedList.size() != before) {
            folder->journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, undecidedList);
            emit dirtyChanged();
        }
    }
}

// Ends a failed listing with an error row, or with an empty entry if the server reports that the
// folder does not exist.
void FolderStatusModel::slotLscolFinishedWithError(QNetworkReply *reply)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    QPersistentModelIndex persistentIndex;
    SubFolderInfo *info = listedEntryOf(job, &persistentIndex);
    if (!info)
        return;
    const QModelIndex idx = persistentIndex;
    qCDebug(lcFolderStatus) << reply->errorString();
    info->_listingError = reply->errorString();
    info->resetSubs(this, idx);
    // A missing folder counts as listed with no children, so it shows no error and is not fetched
    // again.
    if (reply->error() == QNetworkReply::ContentNotFoundError) {
        info->_listed = true;
        return;
    }
    FHC_ASSERT(!info->hasLabel());
    beginInsertRows(idx, 0, 0);
    info->_listingFailed = true;
    endInsertRows();
}

// ---- check states and selective sync

bool FolderStatusModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole)
        return QAbstractItemModel::setData(index, value, role);

    const auto checked = static_cast<Qt::CheckState>(value.toInt());
    SubFolderInfo *info = infoForIndex(index);
    if (info && info->_checkState != checked) {
        info->_checkState = checked;
        const QModelIndex parentIndex = parent(index);
        const SubFolderInfo *parentInfo = infoForIndex(parentIndex);
        switch (checked) {
        case Qt::Unchecked:
            // A checked parent can no longer be fully checked. A partial one stays as it is, even
            // if this was its last checked child.
            if (parentInfo && parentInfo->_checkState == Qt::Checked)
                setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
            for (int i = 0; i < info->_subs.count(); ++i) {
                if (info->_subs.at(i)._checkState != Qt::Unchecked)
                    setData(this->index(i, 0, index), Qt::Unchecked, Qt::CheckStateRole);
            }
            break;
        case Qt::PartiallyChecked:
            // Passes upwards only: a partial state says nothing about which children are checked,
            // so they keep theirs.
            if (parentInfo && parentInfo->_checkState != Qt::PartiallyChecked)
                setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
            break;
        case Qt::Checked:
            if (parentInfo && parentInfo->_checkState != Qt::Checked) {
                // With siblings {Checked, Checked} the parent becomes Checked; with {Checked,
                // Unchecked} an unchecked parent becomes PartiallyChecked and a partial one stays.
                // This entry already counts with its new state.
                const bool allChecked = std::all_of(parentInfo->_subs.cbegin(), parentInfo->_subs.cend(),
                    [](const SubFolderInfo &sibling) { return sibling._checkState == Qt::Checked; });
                if (allChecked)
                    setData(parentIndex, Qt::Checked, Qt::CheckStateRole);
                else if (parentInfo->_checkState == Qt::Unchecked)
                    setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
            }
            for (int i = 0; i < info->_subs.count(); ++i) {
                if (info->_subs.at(i)._checkState != Qt::Checked)
                    setData(this->index(i, 0, index), Qt::Checked, Qt::CheckStateRole);
            }
            break;
        }
    }
    _hasPendingChanges = true;
    emit dirtyChanged();
    if (index.isValid())
        emit dataChanged(index, index, { role });
    return true;
}

// Collects the shortest list of excluded paths. An unchecked entry stands for its whole subtree, a
// checked one adds nothing, and a partial one asks its children. With "A/" unchecked, "B/" checked
// and "C/" partial with "C/x/" unchecked, the result is "A/", "C/x/".
QStringList FolderStatusModel::createBlackList(const SubFolderInfo &root, const QStringList &oldBlackList) const
{
    switch (root._checkState) {
    case Qt::Checked:
        return {};
    case Qt::Unchecked:
        return { root._relativePath };
    default:
        break;
    }
    QStringList result;
    if (root._listed) {
        for (const SubFolderInfo &sub : root._subs)
            result += createBlackList(sub, oldBlackList);
    } else {
        // The user cannot have changed anything below an entry that was never loaded, so its
        // earlier exclusions are carried over; dropping them would include those folders again.
        for (const QString &path : oldBlackList) {
            if (path.startsWith(root._relativePath))
                result.append(path);
        }
    }
    return result;
}

namespace {
    QSet<QString> toSet(const QStringList &list)
    {
        return QSet<QString>(list.cbegin(), list.cend());
    }

    // Stops a running sync, marks each path for discovery on the remote and the local side, and
    // then queues the folder. The marks are set before queuing so that the next run finds them.
    void scheduleDiscovery(Folder *folder, const QSet<QString> &paths)
    {
        if (folder->isBusy())
            folder->slotTerminateSync();
        for (const QString &path : paths) {
            folder->journal()->schedulePathForRemoteDiscovery(path.toUtf8());
            folder->schedulePathForLocalDiscovery(path);
        }
        if (FolderMan *folderMan = FolderMan::instance())
            folderMan->scheduleFolder(folder);
    }

    /// The folder whose lists an operation may change: listed folders only; the others lose their undecided list.
    Folder *listedFolderOf(const FolderStatusModel::SubFolderInfo &entry)
    {
        if (!entry._syncFolder)
            return nullptr;
        if (!entry._listed) {
            entry._syncFolder->journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, {});
            return nullptr;
        }
        return entry._syncFolder;
    }

    bool readList(Folder *folder, SyncJournalDb::SelectiveSyncListType type, QStringList *list)
    {
        bool ok = false;
        *list = folder->journal()->getSelectiveSyncList(type, &ok);
        if (!ok)
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
        return ok;
    }
}

// Turns the check states into the journal's lists. Example: old black list {A, B}, pending {B},
// new black list {A, C}. B goes to the allow list, because it was excluded or pending and is no
// longer excluded. The changes are B and C, and both are scheduled for discovery.
void FolderStatusModel::slotApplySelectiveSync()
{
    for (const SubFolderInfo &entry : qAsConst(_folders)) {
        Folder *folder = listedFolderOf(entry);
        // A folder that was not listed or whose black list cannot be read is skipped, and the loop
        // goes on with the next one.
        QStringList oldBlackList;
        if (!folder || !readList(folder, SyncJournalDb::SelectiveSyncBlackList, &oldBlackList))
            continue;
        SyncJournalDb *journal = folder->journal();
        const QStringList blackList = createBlackList(entry, oldBlackList);
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);

        bool undecidedOk = false;
        const QStringList undecided = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, &undecidedOk);
        const QSet<QString> oldSet = toSet(oldBlackList);
        const QSet<QString> newSet = toSet(blackList);
        const QSet<QString> toWhite = (oldSet + toSet(undecided)) - newSet;
        if (!toWhite.isEmpty()) {
            bool whiteOk = false;
            QStringList whiteList = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, &whiteOk);
            // Written only after a successful read, as the whole list is replaced and its earlier
            // entries would otherwise be lost.
            if (whiteOk) {
                whiteList += QStringList(toWhite.cbegin(), toWhite.cend());
                journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, whiteList);
            }
        }
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, {});

        const QSet<QString> changes = (oldSet - newSet) + (newSet - oldSet);
        if (!changes.isEmpty())
            scheduleDiscovery(folder, changes);
    }
    // Must stay behind the loop, since it clears the vector being iterated. It also resets the
    // pending-changes flag.
    resetFolders();
}

// Loads the folder's children afresh so that the new folder appears among them. The listing is
// asynchronous; slotUpdateDirectories() later asks to expand deeper levels that contain undecided
// paths.
void FolderStatusModel::slotNewBigFolder()
{
    auto *folder = qobject_cast<Folder *>(sender());
    FHC_ASSERT_X(folder, "a new big folder reported by something other than a folder");
    const int row = folderRowOf(folder);
    if (!folder || row < 0)
        return;
    resetAndFetch(index(row));
    emit suggestExpand(index(row));
    emit dirtyChanged();
}

void FolderStatusModel::slotSyncAllPendingBigFolders()
{
    for (const SubFolderInfo &entry : qAsConst(_folders)) {
        Folder *folder = listedFolderOf(entry);
        if (!folder)
            continue;
        // A failed read ends the whole operation; later folders stay as they are.
        QStringList undecided;
        if (!readList(folder, SyncJournalDb::SelectiveSyncPendingList, &undecided))
            return;
        if (undecided.isEmpty())
            continue;
        QStringList blackList;
        if (!readList(folder, SyncJournalDb::SelectiveSyncBlackList, &blackList))
            return;
        SyncJournalDb *journal = folder->journal();
        // Undecided paths are taken off the black list and added to the allow list. The pending
        // list is cleared last, once both other lists are written.
        for (const QString &path : undecided)
            blackList.removeAll(path);
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);

        QStringList whiteList;
        if (!readList(folder, SyncJournalDb::SelectiveSyncAllowList, &whiteList))
            return;
        whiteList += undecided;
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, whiteList);
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, {});

        scheduleDiscovery(folder, toSet(undecided));
    }
    resetFolders();
}

// Clears the pending lists and leaves black and allow lists alone, so a path that is on the black
// list stays excluded. No sync is scheduled, as what is synchronized does not change.
void FolderStatusModel::slotSyncNoPendingBigFolders()
{
    for (const SubFolderInfo &entry : qAsConst(_folders)) {
        if (entry._syncFolder)
            entry._syncFolder->journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, {});
    }
    resetFolders();
}

// ---- sync state and progress texts

void FolderStatusModel::slotFolderSyncStateChange(Folder *folder)
{
    if (!folder)
        return;
    const int row = folderRowOf(folder);
    if (row < 0)
        return;
    auto &progress = _folders[row]._progress;

    const SyncResult::Status status = folder->syncResult().status();
    if (!folder->canSync() || status == SyncResult::Success || status == SyncResult::Problem || status == SyncResult::Error) {
        progress = SubFolderInfo::RunProgress();
    } else if (status == SyncResult::NotYetStarted) {
        FolderMan *folderMan = FolderMan::instance();
        // The position in the queue is the number of folders ahead, and each other running folder
        // adds one. Position 0 with one running gives "Waiting for 1 other folder"; position 0
        // with none running, or -1 for a folder not in the queue, gives the plain text.
        int pos = folderMan ? folderMan->scheduleQueue().indexOf(folder) : -1;
        if (folderMan) {
            for (Folder *other : folderMan->map()) {
                if (other != folder && other->isSyncRunning())
                    pos += 1;
            }
        }
        progress = SubFolderInfo::RunProgress();
        progress._overallText = pos <= 0 ? tr("Waiting …") : tr("Waiting for %n other folder(s) …", "", pos);
    } else if (status == SyncResult::SyncPrepare) {
        progress = SubFolderInfo::RunProgress();
        progress._overallText = tr("Preparing to sync …");
    }

    slotUpdateFolderState(folder);

    const SyncResult result = folder->syncResult();
    // The run changed the directory tree, so the loaded children may be out of date and are
    // fetched again.
    if (result.directoryTreeChanged() && (result.status() == SyncResult::Success || result.status() == SyncResult::Problem))
        resetAndFetch(index(row));
}

// A change in the queue can shift every folder's position, so the waiting texts of all are worked
// out again. Folders of other accounts have no row here and are skipped by the called slot.
void FolderStatusModel::slotFolderScheduleQueueChanged()
{
    FolderMan *folderMan = FolderMan::instance();
    if (!folderMan)
        return;
    const Folder::Map folders = folderMan->map();
    for (Folder *folder : folders)
        slotFolderSyncStateChange(folder);
}

void FolderStatusModel::emitProgressChanged(int folderRow)
{
    const QModelIndex idx = index(folderRow);
    emit dataChanged(idx, idx, { ItemProgressTextRole, WarningTotalRole, Qt::ToolTipRole });
}

void FolderStatusModel::slotSetProgress(const ProgressInfo &progress)
{
    // Progress arrives often; a hidden page skips it.
    auto *page = qobject_cast<QWidget *>(QObject::parent());
    if (!page || !page->isVisible())
        return;
    auto *folder = qobject_cast<Folder *>(sender());
    if (!folder)
        return;
    const int row = folderRowOf(folder);
    if (row < 0)
        return;
    computeProgress(progress, &_folders[row]._progress);
    emitProgressChanged(row);
}

// Turns a progress report into texts, a percentage and a warning count. Fields not touched on an
// early return keep their values from the previous report; the warning count grows until
// slotFolderSyncStateChange() replaces the whole object.
void FolderStatusModel::computeProgress(const ProgressInfo &progress, SubFolderInfo::RunProgress *pi)
{
    if (progress.status() == ProgressInfo::Discovery) {
        // The remote folder takes precedence over the local one. If neither is named yet, the
        // method goes on with the general texts below.
        if (!progress._currentDiscoveredRemoteFolder.isEmpty()) {
            pi->_overallText = tr("Checking for changes in remote \"%1\"").arg(progress._currentDiscoveredRemoteFolder);
            return;
        }
        if (!progress._currentDiscoveredLocalFolder.isEmpty()) {
            pi->_overallText = tr("Checking for changes in local \"%1\"").arg(progress._currentDiscoveredLocalFolder);
            return;
        }
    } else if (progress.status() == ProgressInfo::Reconcile) {
        pi->_overallText = tr("Reconciling changes");
        return;
    }

    if (!progress._lastCompletedItem._file.isEmpty() && Progress::isWarningKind(progress._lastCompletedItem._status))
        pi->_warnings++;

    // The last completed item is the fallback when nothing is in transfer. Otherwise the first
    // current item is taken and replaced by any larger one whose progress depends on size: sizes
    // 5, 20, 10 select the one with 20.
    SyncFileItem cur = progress._lastCompletedItem;
    qint64 curItemProgress = -1;
    qint64 biggerItemSize = 0;
    quint64 estimatedUpBw = 0;
    quint64 estimatedDownBw = 0;
    QString allFilenames;
    for (const ProgressInfo::ProgressItem &citm : progress._currentItems) {
        if (curItemProgress == -1 || (Progress::isSizeDependent(citm._item) && biggerItemSize < citm._item._size)) {
            curItemProgress = citm._progress.completed();
            cur = citm._item;
            biggerItemSize = citm._item._size;
        }
        const quint64 bandwidth = progress.fileProgress(citm._item).estimatedBandwidth;
        if (citm._item._direction != SyncFileItem::Up)
            estimatedDownBw += bandwidth;
        else
            estimatedUpBw += bandwidth;
        const QString fileName = QFileInfo(citm._item._file).fileName();
        if (allFilenames.isEmpty())
            allFilenames = QStringLiteral("\"%1\"").arg(fileName);
        else
            allFilenames += QStringLiteral(", \"%1\"").arg(fileName);
    }
    // No item is in transfer, so the completed one is shown with its full size on both sides of
    // "of".
    if (curItemProgress == -1)
        curItemProgress = cur._size;

    const QString itemFileName = cur._file;
    const QString kindString = Progress::asActionString(cur);

    QString fileProgressString;
    if (Progress::isSizeDependent(cur)) {
        // With a known bandwidth the text names all current files and the summed rates, leaving
        // out a direction that is idle. Without one it falls back to the selected item and its
        // bytes.
        if (estimatedUpBw || estimatedDownBw) {
            fileProgressString = tr("Syncing %1").arg(allFilenames);
            if (estimatedDownBw > 0)
                fileProgressString += QStringLiteral(", ") + tr("↓ %1/s").arg(Utility::octetsToString(estimatedDownBw));
            if (estimatedUpBw > 0)
                fileProgressString += QStringLiteral(", ") + tr("↑ %1/s").arg(Utility::octetsToString(estimatedUpBw));
        } else {
            // All four values go into one arg() call, which fills the places in a single pass.
            // With chained calls a file name such as "50%3.txt" would have its "%3" replaced as
            // well.
            fileProgressString = tr("%1 %2 (%3 of %4)")
                                     .arg(kindString, itemFileName, Utility::octetsToString(curItemProgress),
                                         Utility::octetsToString(cur._size));
        }
    } else if (!kindString.isEmpty()) {
        fileProgressString = tr("%1 %2").arg(kindString, itemFileName);
    }
    pi->_itemText = fileProgressString;

    const qint64 completedSize = progress.completedSize();
    const qint64 completedFile = progress.completedFiles();
    const qint64 currentFile = progress.currentFile();
    // The totals can lag behind what is already done, so they are raised to at least that.
    // Otherwise the text could read "12 MB of 10 MB" or "file 6 of 5".
    const qint64 totalSize = qMax(completedSize, progress.totalSize());
    const qint64 totalFileCount = qMax(currentFile, progress.totalFiles());

    QString overallSyncString;
    if (totalSize > 0) {
        const QString s1 = Utility::octetsToString(completedSize);
        const QString s2 = Utility::octetsToString(totalSize);
        if (progress.trustEta()) {
            // arg() fills the lowest numbers first, so the time left is passed last although it
            // stands first in the text. A change in the order of these calls would mix up the
            // values.
            overallSyncString = tr("%5 left, %1 of %2, file %3 of %4")
                                    .arg(s1, s2)
                                    .arg(currentFile)
                                    .arg(totalFileCount)
                                    .arg(Utility::durationToDescriptiveString1(progress.totalProgress().estimatedEta));
        } else {
            overallSyncString = tr("%1 of %2, file %3 of %4").arg(s1, s2).arg(currentFile).arg(totalFileCount);
        }
    } else if (totalFileCount > 0) {
        // Reached when there are no bytes to transfer, for example with deletions or empty files;
        // then only the file count is given.
        overallSyncString = tr("file %1 of %2").arg(currentFile).arg(totalFileCount);
    }
    pi->_overallText = overallSyncString;

    int overallPercent = 0;
    if (totalFileCount > 0) {
        // Each file counts as one more byte, so runs without data still advance and the divisor is
        // never zero here. With 300 of 990 bytes and 2 of 10 files the ratio is 302 / 1000, or
        // 30.2, which rounds to 30. The bound keeps the result within 0 to 100 for views that draw
        // a bar from it.
        const double ratio = double(completedSize + completedFile) / double(totalSize + totalFileCount);
        overallPercent = qBound(0, int(std::floor(ratio * 100.0 + 0.5)), 100);
    }
    pi->_percent = overallPercent;
}

} // namespace FHC
