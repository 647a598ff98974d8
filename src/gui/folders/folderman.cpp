/*
 * Holds the folder map and keeps the sync queue, the timers and the socket API registrations in
 * step with it. The constructor starts the polling and connects account, lock and timer signals to
 * slots; from then on events drive the work. Account changes queue, stop, pause or remove the
 * folders that belong to that account, and a folder's own signals are passed on or change its
 * registration. Several containers hold plain folder pointers, so a folder has to be taken out of
 * them when it goes away.
 */
#include "folders/folderman.h"

#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "engine/syncfilestatustracker.h"
#include "folders/lockwatcher.h"
#include "network/jobs/requestetagjob.h"
#include "socketapi/socketapi.h"

#include <QDir>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>

Q_LOGGING_CATEGORY(lcFolderMan, "tidewell.gui.folder.manager", QtInfoMsg)

namespace FHC {

FolderMan *FolderMan::_instance = nullptr;

FolderMan::FolderMan(QObject *parent)
    : QObject(parent)
    , _lockWatcher(new LockWatcher)
    , _navigationPaneHelper(this)
{
    if (_instance)
        qCCritical(lcFolderMan) << "ASSERT: a folder manager exists already";
    // Set before the socket API is created, so instance() already answers while that constructor
    // runs.
    _instance = this;

    _socketApi = std::make_unique<SocketApi>();

    const auto pollInterval = ConfigFile().remotePollInterval();
    qCInfo(lcFolderMan) << "setting remote poll timer interval to" << pollInterval.count() << "msec";
    _etagPollTimer.setInterval(static_cast<int>(pollInterval.count()));
    connect(&_etagPollTimer, &QTimer::timeout, this, &FolderMan::slotEtagPollTimerTimeout);
    _etagPollTimer.start();

    // Unlike the poll timer, which repeats, this one and the time scheduler fire once and must be
    // started again for each wait.
    _startScheduledSyncTimer.setSingleShot(true);
    connect(&_startScheduledSyncTimer, &QTimer::timeout, this, &FolderMan::slotStartScheduledFolderSync);

    _timeScheduler.setSingleShot(true);
    connect(&_timeScheduler, &QTimer::timeout, this, &FolderMan::slotScheduleFolderByTime);
    armTimeScheduler();

    connect(AccountManager::instance(), &AccountManager::removeAccountFolders, this, &FolderMan::slotRemoveFoldersForAccount);
    connect(AccountManager::instance(), &AccountManager::accountSyncConnectionRemoved, this, &FolderMan::slotAccountRemoved);
    connect(_lockWatcher.get(), &LockWatcher::fileUnlocked, this, &FolderMan::slotWatchedFileUnlocked);
    // Connected to its own signal: each emission of folderListChanged also sets up push
    // notifications for the map it carries.
    connect(this, &FolderMan::folderListChanged, this, &FolderMan::slotSetupPushNotifications);
}

FolderMan::~FolderMan()
{
    // The members are emptied before the folders are deleted, so code reached from a folder's
    // destructor finds no half-deleted folder here. The instance pointer goes last and stays
    // usable until then.
    const auto folders = _folderMap.values();
    _folderMap.clear();
    _scheduledFolders.clear();
    _currentSyncFolder = nullptr;
    qDeleteAll(folders);
    _instance = nullptr;
}

FolderMan *FolderMan::instance()
{
    return _instance;
}

void FolderMan::setEtagPollInterval(int msec)
{
    _etagPollTimer.start(msec);
}

void FolderMan::setTimeSchedulerInterval(int msec)
{
    _timeSchedulerMinimumMs = msec;
    // Armed again at once so that the new minimum also applies to the wait already running.
    armTimeScheduler();
}

qint64 FolderMan::remotePollInterval() const
{
    // Zero is a valid override; only a negative value, the default, falls through to the
    // configuration, which is read again on each call.
    if (_remotePollIntervalOverride >= 0)
        return _remotePollIntervalOverride;
    return ConfigFile().remotePollInterval().count();
}

Folder *FolderMan::folder(const QString &alias) const
{
    if (alias.isEmpty())
        return nullptr;
    return _folderMap.value(alias, nullptr);
}

bool FolderMan::isAnySyncRunning() const
{
    if (_currentSyncFolder)
        return true;
    // Catches a folder that is syncing without being the current one.
    for (Folder *f : _folderMap) {
        if (f->isSyncRunning())
            return true;
    }
    return false;
}

bool FolderMan::ignoreHiddenFiles() const
{
    // first() needs a non-empty map. One folder answers for all, which relies on
    // setIgnoreHiddenFiles() giving them the same value.
    if (_folderMap.isEmpty())
        return false;
    return _folderMap.first()->ignoreHiddenFiles();
}

void FolderMan::setIgnoreHiddenFiles(bool ignore)
{
    for (Folder *f : _folderMap) {
        f->setIgnoreHiddenFiles(ignore);
        f->saveToSettings();
    }
}

void FolderMan::setSyncEnabled(bool enabled, SyncDisabledReason reason)
{
    // Taken before the set changes, so the queue is started only on the step from disabled to
    // enabled. With General and SetupWizard both set, lifting General leaves one reason and starts
    // nothing; lifting SetupWizard empties the set and starts the queue.
    const bool wasEnabled = isSyncEnabled();
    if (enabled)
        _syncDisabledReasons.erase(reason);
    else
        _syncDisabledReasons.insert(reason);
    if (!wasEnabled && isSyncEnabled() && !_scheduledFolders.isEmpty())
        startScheduledSyncSoon();
    // Null stands for no particular folder, as the switch concerns them all.
    emit folderSyncStateChange(nullptr);
}

void FolderMan::setDirtyProxy()
{
    for (Folder *f : _folderMap.values()) {
        if (f && f->accountState() && f->accountState()->account()
            && f->accountState()->account()->networkAccessManager()) {
            // DefaultProxy makes the manager follow the application-wide proxy instead of one of
            // its own.
            f->accountState()->account()->networkAccessManager()->setProxy(
                QNetworkProxy(QNetworkProxy::DefaultProxy));
        }
    }
}

void FolderMan::setDirtyNetworkLimits()
{
    for (Folder *f : _folderMap) {
        if (f->isBusy())
            f->setDirtyNetworkLimits();
    }
}

// Detaches a folder but does not delete it. The queue and the current folder are left as they are,
// so the caller has to deal with those and with the object itself.
void FolderMan::unloadFolder(Folder *f)
{
    if (!f)
        return;
    // Told by alias while folder() can still find that alias in the map.
    _socketApi->slotUnregisterPath(f->alias());
    _folderMap.remove(f->alias());
    // A later folder at the same address must not inherit the pause.
    _disabledFolders.remove(f);

    disconnect(f, &Folder::syncStarted, this, &FolderMan::slotFolderSyncStarted);
    disconnect(f, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
    disconnect(f, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange);
    disconnect(f, &Folder::syncPausedChanged, this, &FolderMan::slotFolderSyncPaused);
    disconnect(f, &Folder::canSyncChanged, this, &FolderMan::slotFolderCanSyncChanged);
    disconnect(&f->engine().syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged,
        _socketApi.get(), &SocketApi::broadcastStatusPushMessage);
    disconnect(f, &Folder::watchedFileChangedExternally,
        &f->engine().syncFileStatusTracker(), &SyncFileStatusTracker::slotPathTouched);
}

int FolderMan::unloadAndDeleteAllFolders()
{
    int count = 0;
    // A copy, because unloadFolder() takes entries out of the map during the loop.
    const auto folders = _folderMap.values();
    for (Folder *f : folders) {
        unloadFolder(f);
        delete f;
        ++count;
    }
    if (!_folderMap.isEmpty())
        qCCritical(lcFolderMan) << "ASSERT: folder map not empty after unloading all folders";
    _lastSyncFolder = nullptr;
    // A plain pointer does not reset itself as the QPointer above does; it and the queue are
    // cleared before the signals let listeners look at them.
    _currentSyncFolder = nullptr;
    _scheduledFolders.clear();
    emit folderListChanged(_folderMap);
    emit scheduleQueueChanged();
    return count;
}

void FolderMan::registerFolderWithSocketApi(Folder *f)
{
    // A folder whose directory is missing is not registered. One that cannot sync yet is
    // registered by slotFolderCanSyncChanged() once it can.
    if (!f || !QDir(f->path()).exists())
        return;
    if (f->canSync())
        _socketApi->slotRegisterPath(f->alias());
}

void FolderMan::slotFolderCanSyncChanged()
{
    // The signal carries no folder, so it comes from sender(), which is null when the slot is
    // called directly.
    auto f = qobject_cast<Folder *>(sender());
    if (!f) {
        qCCritical(lcFolderMan) << "ASSERT: slotFolderCanSyncChanged without a sending folder";
        return;
    }
    if (f->canSync())
        _socketApi->slotRegisterPath(f->alias());
    else
        _socketApi->slotUnregisterPath(f->alias());
}

void FolderMan::slotForwardFolderSyncStateChange()
{
    if (auto f = qobject_cast<Folder *>(sender()))
        emit folderSyncStateChange(f);
}

void FolderMan::slotFolderSyncPaused(Folder *f, bool paused)
{
    if (!f) {
        qCCritical(lcFolderMan) << "slotFolderSyncPaused called with empty folder";
        return;
    }
    if (paused) {
        _disabledFolders.insert(f);
    } else {
        _disabledFolders.remove(f);
        // A run still going on covers the changes; it must not be re-queued under itself.
        if (!f->isBusy())
            scheduleFolder(f);
    }
}

void FolderMan::slotAccountStateChanged()
{
    auto accountState = qobject_cast<AccountState *>(sender());
    if (!accountState)
        return;
    const QString name = accountState->account()->displayName();
    if (accountState->isConnected()) {
        qCInfo(lcFolderMan) << "Account" << name << "connected, scheduling its folders";
        for (Folder *f : _folderMap.values()) {
            if (f && f->canSync() && f->accountState() == accountState)
                scheduleFolder(f);
        }
    } else {
        qCInfo(lcFolderMan) << "Account" << name << "disconnected or paused, terminating or descheduling sync folders";
        for (Folder *f : _folderMap.values()) {
            // Only runs are terminated here; folders still waiting are dropped from the queue
            // below.
            if (f && f->isSyncRunning() && f->accountState() == accountState)
                f->slotTerminateSync();
        }
        // The folders of other accounts keep their order: with A1, B1, A2 queued and account A
        // gone, B1 remains.
        _scheduledFolders.erase(std::remove_if(_scheduledFolders.begin(), _scheduledFolders.end(),
                                    [accountState](Folder *f) { return f->accountState() == accountState; }),
            _scheduledFolders.end());
        emit scheduleQueueChanged();
    }
}

void FolderMan::slotRemoveFoldersForAccount(AccountState *accountState)
{
    // Collected first, so removeFolder() can change the map without upsetting the iteration. The
    // list change is then announced once for the whole account.
    QVarLengthArray<Folder *, 16> folders;
    for (Folder *f : _folderMap) {
        if (f->accountState() == accountState)
            folders.append(f);
    }
    for (Folder *f : folders)
        removeFolder(f);
    emit folderListChanged(_folderMap);
}

void FolderMan::slotAccountRemoved(AccountState *accountState)
{
    // The folders are only notified and stay in the map, unlike in slotRemoveFoldersForAccount().
    for (Folder *f : _folderMap) {
        if (f->accountState() == accountState)
            f->onAssociatedAccountRemoved();
    }
}

void FolderMan::slotScheduleAppRestart()
{
    // Only records the request; nothing is restarted at this point.
    _appRestartRequired = true;
    qCInfo(lcFolderMan) << "Application restart requested!";
}

void FolderMan::restartApplication()
{
    qCDebug(lcFolderMan) << "On this platform we do not restart.";
}

void FolderMan::slotServerVersionChanged(Account *account)
{
    // Acts only on an unsupported version; a later supported one does not resume the folders
    // paused here.
    if (!account || !account->serverVersionUnsupported())
        return;
    qCWarning(lcFolderMan) << "The server version is unsupported:" << account->serverVersion()
                           << "pausing all folders on the account";
    for (Folder *f : _folderMap.values()) {
        // The signal hands over a plain pointer, so it is compared with the one inside the shared
        // pointer.
        if (f->accountState()->account().data() == account)
            f->setSyncPaused(true);
    }
}

} // namespace FHC
