/*
 * Condenses the sync state of the current user's folders into one display row: a text, a detail
 * text, an icon, a syncing flag and a progress value. load() picks the account and rebuilds the
 * row; after that, signals from the folders and the account keep it current. Folder states go
 * through rowFor() and showRow(), while progress figures are held in _pendingProgress and shown at
 * a limited pace. Each state change shows held-back figures first, so that a late timer can't
 * write progress over the newer state. The setters emit their signals only when a value changes.
 */
#include "tray/syncstatussummary.h"

#include "common/utility.h"
#include "config/theme.h"
#include "folders/folderman.h"
#include "propagation/progressinfo.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

namespace FHC {

Q_LOGGING_CATEGORY(lcSyncStatusModel, "tidewell.gui.syncstatusmodel", QtInfoMsg)

SyncStatusSummary::SyncStatusSummary(QObject *parent)
    : QObject(parent)
    , _syncIcon(Theme::instance()->syncStatusOk())
    , _syncStatusString(tr("All synced!"))
{
    FolderMan *folderMan = FolderMan::instance();
    connect(folderMan, &FolderMan::folderListChanged, this, &SyncStatusSummary::onFolderListChanged);
    connect(folderMan, &FolderMan::folderSyncStateChange, this, &SyncStatusSummary::onFolderSyncStateChanged);
    _progressTimer.setSingleShot(true);
    connect(&_progressTimer, &QTimer::timeout, this, &SyncStatusSummary::showPendingProgress);
}

// The account state has to be set before the folders are connected and filtered, since both steps
// compare against it. The record of failing folders is emptied first and refilled by the loop, so
// nothing from an earlier account remains in it. Without a current user the row stays as it was.
void SyncStatusSummary::load()
{
    User *user = UserModel::instance()->currentUser();
    if (!user)
        return;
    setAccountState(user->accountState());
    _foldersWithErrors.clear();

    const Folder::Map &map = FolderMan::instance()->map();
    connectToFoldersProgress(map);
    bool anyOwnFolder = false;
    for (const Folder *folder : map) {
        if (folder->accountState() != _accountState.data())
            continue;
        anyOwnFolder = true;
        setSyncStateForFolder(folder);
    }
    // Without a folder of its own the account shows its connection, not another account's texts.
    if (!anyOwnFolder)
        setSyncStateToConnectedState();
}

void SyncStatusSummary::setAccountState(AccountStatePtr state)
{
    if (state == _accountState)
        return;
    // Drops the connection to the previous account, whose going on or off line would otherwise
    // still change this row. Returning early for the same state keeps its existing connection.
    disconnect(_connectedChange);
    _accountState = std::move(state);
    if (_accountState)
        _connectedChange = connect(_accountState.data(), &AccountState::isConnectedChanged, this, &SyncStatusSummary::onIsConnectedChanged);
}

// Can be repeated after every change of account or folder list: the unique connection keeps a
// folder from reporting twice, and folders of other accounts are disconnected.
void SyncStatusSummary::connectToFoldersProgress(const Folder::Map &map)
{
    for (Folder *folder : map) {
        if (_accountState && folder->accountState() == _accountState.data())
            connect(folder, &Folder::progressInfo, this, &SyncStatusSummary::onFolderProgressInfo, Qt::UniqueConnection);
        else
            disconnect(folder, &Folder::progressInfo, this, &SyncStatusSummary::onFolderProgressInfo);
    }
}

void SyncStatusSummary::onFolderSyncStateChanged(Folder *folder)
{
    // FolderMan reports the folders of all accounts, so those of other accounts are filtered out
    // here.
    if (folder && _accountState && folder->accountState() == _accountState.data())
        setSyncStateForFolder(folder);
}

void SyncStatusSummary::setSyncStateToConnectedState()
{
    // Has to come first: figures still waiting for the timer would otherwise replace "Offline" or
    // "All synced!" with a "Syncing file" text later.
    showPendingProgress();
    setSyncing(false);
    setSyncStatusDetailString(QString());
    if (isOffline()) {
        setSyncStatusString(tr("Offline"));
        setSyncIcon(Theme::instance()->folderOffline());
    } else {
        setSyncStatusString(tr("All synced!"));
        setSyncIcon(Theme::instance()->syncStatusOk());
    }
}

// Success and Problem are judged alike, by whether unsettled items remain. A folder that hasn't
// started yet counts as syncing. Any status not listed gives Row::None, which leaves the display
// as it is.
SyncStatusSummary::Row SyncStatusSummary::rowFor(const SyncResult &result)
{
    switch (result.status()) {
    case SyncResult::Success:
    case SyncResult::Problem:
        // What the blacklist holds back exists on one side only: never "All synced!".
        return result.hasUnsettledItems() ? Row::Warning : Row::Ok;
    case SyncResult::Error:
    case SyncResult::SetupError:
        return Row::Error;
    case SyncResult::Paused:
    case SyncResult::SyncAbortRequested:
        return Row::Paused;
    case SyncResult::Undefined:
    case SyncResult::NotYetStarted:
    case SyncResult::SyncPrepare:
    case SyncResult::SyncRunning:
        return Row::Syncing;
    }
    return Row::None;
}

void SyncStatusSummary::setSyncStateForFolder(const Folder *folder)
{
    // Progress held back comes first, as it came before the state.
    showPendingProgress();
    // Being offline outranks the folder's result. The record of failing folders isn't touched, so
    // it still holds once the account is back.
    if (isOffline()) {
        setSyncing(false);
        setSyncStatusString(tr("Offline"));
        setSyncStatusDetailString(QString());
        setSyncIcon(Theme::instance()->folderOffline());
        return;
    }
    const QString alias = folder->alias();
    switch (const Row row = rowFor(folder->syncResult())) {
    case Row::Ok:
        // The record maps a folder's alias to true for an error and false for a warning. With A
        // stored as false and B as true, a clean run of C, which isn't recorded, shows the error
        // row; with A alone it shows the warning row.
        if (_foldersWithErrors.isEmpty() || _foldersWithErrors.contains(alias)) {
            _foldersWithErrors.remove(alias);
            showRow(Row::Ok);
        } else {
            // Other folders still have problems: theirs stay on screen, but this run is over.
            showRow(std::any_of(_foldersWithErrors.cbegin(), _foldersWithErrors.cend(), [](bool isError) { return isError; })
                    ? Row::Error
                    : Row::Warning);
        }
        break;
    case Row::Warning:
    case Row::Error:
        // Replaces an earlier entry of the same folder, so an error that has become a warning
        // counts as a warning from then on.
        _foldersWithErrors.insert(alias, row == Row::Error);
        showRow(row);
        break;
    // Neither state says how a run ended, so the record of failing folders stays unchanged.
    case Row::Paused:
    case Row::Syncing:
        showRow(row);
        break;
    case Row::None:
        break;
    }
}

void SyncStatusSummary::showRow(Row row)
{
    const Theme *theme = Theme::instance();
    switch (row) {
    case Row::Ok:
        setSyncing(false);
        setSyncStatusString(tr("All synced!"));
        setSyncStatusDetailString(QString());
        setSyncIcon(theme->syncStatusOk());
        break;
    case Row::Warning:
        setSyncing(false);
        setSyncStatusString(tr("Some files could not be synced!"));
        setSyncStatusDetailString(tr("See below for warnings"));
        setSyncIcon(theme->syncStatusWarning());
        break;
    case Row::Error:
        setSyncing(false);
        setSyncStatusString(tr("Some files couldn't be synced!"));
        setSyncStatusDetailString(tr("See below for errors"));
        setSyncIcon(theme->syncStatusError());
        break;
    case Row::Paused:
        setSyncing(false);
        setSyncStatusString(tr("Sync paused"));
        setSyncStatusDetailString(QString());
        setSyncIcon(theme->syncStatusPause());
        break;
    case Row::Syncing:
        setSyncing(true);
        setSyncStatusString(tr("Syncing"));
        // Clears what the previous row left; showProgress() fills the detail in once figures
        // arrive.
        setSyncStatusDetailString(QString());
        setSyncIcon(theme->syncStatusRunning());
        break;
    case Row::None:
        break;
    }
}

void SyncStatusSummary::onFolderProgressInfo(const ProgressInfo &progress)
{
    ProgressFigures figures;
    figures.completedSize = progress.completedSize();
    figures.currentFile = progress.currentFile();
    figures.completedFiles = progress.completedFiles();
    // A total is never taken below what has already been reached: with current file 5 and a
    // reported total of 3, the text reads "5 of 5".
    figures.totalSize = std::max(figures.completedSize, progress.totalSize());
    figures.totalFileCount = std::max(figures.currentFile, progress.totalFiles());
    figures.trustEta = progress.trustEta();
    if (figures.trustEta)
        figures.eta = progress.totalProgress().estimatedEta;
    // Newer figures replace those still waiting, so when the timer fires only the latest are
    // shown.
    _pendingProgress = figures;
    // Laying out the header's texts for every file of a large run cost more
    // than the rest of the tray: a burst is shown at a pace a person can read.
    if (_progressTimer.isActive())
        return;
    // Before the first display the clock isn't valid; counting that as a full interval shows the
    // first figures at once. Later ones wait for the rest: with an interval of 500 ms, figures
    // arriving 120 ms after the last display wait 380 ms.
    const qint64 shownAgo = _sinceProgressShown.isValid() ? _sinceProgressShown.elapsed() : ProgressIntervalMs;
    if (shownAgo >= ProgressIntervalMs)
        showPendingProgress();
    else
        _progressTimer.start(static_cast<int>(ProgressIntervalMs - shownAgo));
}

// Called by the timer and before state changes alike, so it stops the timer itself and does
// nothing when no figures wait. They are copied and cleared before being shown, because the
// setters emit signals and a nested call must not show them again.
void SyncStatusSummary::showPendingProgress()
{
    _progressTimer.stop();
    if (!_pendingProgress)
        return;
    const ProgressFigures figures = *_pendingProgress;
    _pendingProgress.reset();
    _sinceProgressShown.start();
    showProgress(figures);
}

void SyncStatusSummary::showProgress(const ProgressFigures &figures)
{
    // Each file counts as one byte more, so that deletions and renames move the bar too.
    double percentage = 0;
    if (figures.totalFileCount > 0) {
        // With 300 of 1000 bytes and 2 of 10 files done this is 302 / 1010, which rounds to 30
        // percent. Four deletions without any bytes, three of them done, give 3 / 4. A file count
        // of zero skips the division and leaves 0.
        const double fraction = double(figures.completedSize + figures.completedFiles) / double(figures.totalSize + figures.totalFileCount);
        percentage = std::floor(fraction * 100.0 + 0.5);
    }
    // Whole percents keep the bar from signalling on tiny steps, and the clamp holds the value
    // between 0 and 1 even if more files are reported done than the total.
    setSyncProgress(std::clamp(percentage, 0.0, 100.0) / 100.0);

    // Without bytes to transfer the detail text stays as it is, and only the file count below is
    // updated.
    if (figures.totalSize > 0) {
        const QString completed = Utility::octetsToString(figures.completedSize);
        const QString total = Utility::octetsToString(figures.totalSize);
        if (figures.trustEta) {
            const QString left = Utility::durationToDescriptiveString1(figures.eta);
            setSyncStatusDetailString(tr("%1 of %2 · %3 left").arg(completed, total, left));
        } else {
            setSyncStatusDetailString(tr("%1 of %2").arg(completed, total));
        }
    }
    if (figures.totalFileCount > 0)
        setSyncStatusString(tr("Syncing file %1 of %2").arg(figures.currentFile).arg(figures.totalFileCount));
}

void SyncStatusSummary::setSyncProgress(double value)
{
    // qFuzzyCompare() compares relative to the size of its arguments and is of no use around 0,
    // where progress starts; adding 1 to both sides avoids that.
    if (qFuzzyCompare(1.0 + _progress, 1.0 + value))
        return;
    _progress = value;
    emit syncProgressChanged();
}

void SyncStatusSummary::setSyncIcon(const QUrl &value)
{
    if (_syncIcon == value)
        return;
    _syncIcon = value;
    emit syncIconChanged();
}

void SyncStatusSummary::setSyncing(bool value)
{
    if (_isSyncing == value)
        return;
    _isSyncing = value;
    emit syncingChanged();
}

void SyncStatusSummary::setSyncStatusString(const QString &value)
{
    if (_syncStatusString == value)
        return;
    _syncStatusString = value;
    emit syncStatusStringChanged();
}

void SyncStatusSummary::setSyncStatusDetailString(const QString &value)
{
    if (_syncStatusDetailString == value)
        return;
    _syncStatusDetailString = value;
    emit syncStatusDetailStringChanged();
}

} // namespace FHC
