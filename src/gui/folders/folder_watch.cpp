// A folder's change detection, remote polling and virtual files.

#include "folders/folder.h"

#include "accounts/accountmanager.h"
#include "common/vfs/plugin.h"
#include "config/filesystem.h"
#include "config/logger.h"
#include "config/theme.h"
#include "engine/localdiscoverytracker.h"
#include "engine/syncfilestatustracker.h"
#include "folders/folderman.h"
#include "folders/folderwatcher.h"
#include "network/jobs/requestetagjob.h"

#include <QDir>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

namespace FHC {

// A second call keeps the existing watcher. If the directory does not exist yet, nothing is
// created and a later call can try again.
void Folder::registerFolderWatcher()
{
    if (_watcher || !QDir(path()).exists())
        return;
    _watcher = std::make_unique<FolderWatcher>(this);
    // The watcher reports a bare path, so the reason is supplied here; Other keeps the check for
    // spurious notifications in force.
    connect(_watcher.get(), &FolderWatcher::pathChanged, this,
        [this](const QString &changed) { slotWatchedPathChanged(changed, ChangeReason::Other); });
    connect(_watcher.get(), &FolderWatcher::lostChanges, this, &Folder::slotNextSyncFullLocalDiscovery);
    // Lost events may hide any change: look again soon, over the whole tree.
    connect(_watcher.get(), &FolderWatcher::lostChanges, this, &Folder::scheduleThisFolderSoon);
    connect(_watcher.get(), &FolderWatcher::becameUnreliable, this, &Folder::slotWatcherUnreliable);
    // Both filters are in place before init(), so the first events already pass through them.
    _watcher->setExclusionFilter([this](const QString &p) { return isFileExcludedAbsolute(p); });
    // inotify reports our own writes too; the engine remembers those of the last seconds.
    _watcher->setOwnWriteFilter([this](const QString &p) { return _engine->wasFileTouched(QDir::cleanPath(p)); });
    _watcher->init(path());
    _watcher->startNotificatonTest(path() + QStringLiteral(".farhavensync.log"));
}

// Decides whether a reported change is worth a run. Size and modification time are compared with
// the journal, and a match is ignored unless the file's pin state asks for something else.
void Folder::slotWatchedPathChanged(const QString &changedPath, ChangeReason reason)
{
    // The relative path is cut off by length, which gives a sensible result only if the changed
    // path really starts with the folder's path.
    if (!changedPath.startsWith(path())) {
        qCDebug(lcFolder) << "Changed path is not contained in folder, ignoring:" << changedPath;
        return;
    }
    const QString relativePath = changedPath.mid(path().length());
    // Recorded before the spurious check, so the next journal-based run looks at this path even if
    // the notification itself does not queue one.
    _localDiscoveryTracker->addTouchedPath(relativePath);

    SyncJournalFileRecord record;
    _journal.getFileRecord(relativePath.toUtf8(), &record);
    if (reason != ChangeReason::UnLock && record.isValid()
        && !FileSystem::fileChanged(changedPath, record._fileSize, record._modtime)) {
        bool spurious = true;
        if (_vfs) {
            // Changing a pin leaves size and modification time as they were, so it would pass for
            // a spurious event. A virtual file pinned AlwaysLocal still has to be downloaded, and
            // a real one pinned OnlineOnly still has to give up its content; both need a run.
            const auto pin = _vfs->pinState(relativePath);
            if (pin.isValid()) {
                const bool isVirtual = record._type == ItemTypeVirtualFile || record._type == ItemTypeVirtualFileDownload;
                const bool isReal = record._type == ItemTypeFile || record._type == ItemTypeVirtualFileDehydration;
                if ((*pin == PinState::AlwaysLocal && isVirtual) || (*pin == PinState::OnlineOnly && isReal))
                    spurious = false;
            }
        }
        if (spurious) {
            qCInfo(lcFolder) << "Ignoring spurious notification for file" << relativePath;
            return;
        }
    }

    warnOnNewExcludedItem(record, relativePath);
    emit watchedFileChangedExternally(changedPath);
    scheduleThisFolderSoon();
}

// Only informs the user. The change in behaviour comes from startSync(), which asks the watcher
// whether it is reliable and otherwise scans the whole tree.
void Folder::slotWatcherUnreliable(const QString &message)
{
    qCWarning(lcFolder) << "Folder watcher for" << path() << "became unreliable:" << message;
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(),
        tr("Changes in synchronized folders could not be tracked reliably.\n"
           "\n"
           "This means that the synchronization client might not upload local changes "
           "immediately and will instead only scan for local changes and upload them "
           "occasionally (every two hours by default).\n"
           "\n"
           "%1")
            .arg(message));
}

// Makes the next run treat the full scan as not yet done. It does not queue a run; callers that
// want one soon have to schedule it as well.
void Folder::slotNextSyncFullLocalDiscovery()
{
    _lastFullLocalDiscoveryAt = -1;
}

// Adds the path for the next local discovery but does not queue the folder.
void Folder::schedulePathForLocalDiscovery(const QString &relativePath)
{
    _localDiscoveryTracker->addTouchedPath(relativePath);
}

// Refers to the tracker's own set, which changes as paths are added and runs begin; copy it to
// keep a snapshot.
const std::set<QString> &Folder::pendingLocalDiscoveryPaths() const
{
    return _localDiscoveryTracker->localDiscoveryPaths();
}

// A timer already running is left alone. Restarting it on each change would let a file that is
// written constantly delay the run without end.
void Folder::scheduleThisFolderSoon()
{
    if (!_selfScheduleTimer.isActive())
        _selfScheduleTimer.start();
}

// Asks the server for the root's etag instead of starting a full run. One poll at a time: while
// the previous job object exists, or while the folder cannot sync, the call ends without a
// request.
void Folder::slotRunEtagJob()
{
    qCInfo(lcFolder) << "Trying to check" << remoteUrl().toString(QUrl::RemoveUserInfo)
                     << "for changes via ETag check. (time since last sync:" << (msSinceLastSync() / 1000) << "s)";
    if (_etagJob) {
        qCInfo(lcFolder) << remoteUrl().toString(QUrl::RemoveUserInfo) << "has ETag job queued, not trying to sync";
        return;
    }
    if (!canSync()) {
        qCInfo(lcFolder) << "Not syncing.  :" << remoteUrl().toString(QUrl::RemoveUserInfo)
                         << (syncPaused() ? "true" : "false") << AccountState::stateString(_accountState->state());
        return;
    }
    // The folder is the parent, so a job still waiting is deleted together with it.
    auto job = new RequestEtagJob(_accountState->account(), remotePath(), this);
    job->setTimeout(60 * 1000);
    connect(job, &RequestEtagJob::etagRetrieved, this, &Folder::etagRetrieved);
    _etagJob = job;
    if (auto manager = FolderMan::instance())
        manager->slotScheduleETagJob(alias(), job);
}

// Queues the folder when the server's root etag differs from the remembered one: "a1" after "a1"
// does nothing, "b2" after "a1" leads to a run. After the remembered etag was cleared, a poll that
// returns a non-empty one queues the folder.
void Folder::etagRetrieved(const QByteArray &etag, const QDateTime &time)
{
    if (auto manager = FolderMan::instance())
        manager->setSyncEnabled(true);
    if (_lastRootEtag != etag) {
        qCInfo(lcFolder) << "Compare etag with previous etag: last:" << _lastRootEtag << ", received:" << etag << "-> CHANGED";
        // Stored before the run is queued, so further polls with the same answer do not queue the
        // folder again.
        _lastRootEtag = etag;
        if (auto manager = FolderMan::instance())
            manager->scheduleFolder(this);
    }
    _accountState->tagLastSuccessfullETagRequest(time);
}

// Remembers the etag without queueing, because the run that reported it is already working on that
// state. The next poll then reacts to changes made after it.
void Folder::etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time)
{
    qCInfo(lcFolder) << "Root etag from during sync:" << etag;
    _accountState->tagLastSuccessfullETagRequest(time);
    _lastRootEtag = etag;
}

// Connects the current virtual-files object. disconnectVfs() has to run before the object is
// replaced, since it finds the connections through the same pointer.
void Folder::connectVfs()
{
    connect(_vfs.data(), &Vfs::beginHydrating, this, &Folder::slotHydrationStarts);
    connect(_vfs.data(), &Vfs::doneHydrating, this, &Folder::slotHydrationDone);
    connect(&_engine->syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged, _vfs.data(), &Vfs::fileStatusChanged);
}

void Folder::disconnectVfs()
{
    disconnect(_vfs.data(), nullptr, this, nullptr);
    disconnect(&_engine->syncFileStatusTracker(), nullptr, _vfs.data(), nullptr);
}

void Folder::startVfs()
{
    // The object and the mode in the definition are set separately; this makes sure they agree
    // before anything is started.
    if (!_vfs || _vfs->mode() != _definition.virtualFilesMode) {
        qCCritical(lcFolder) << "startVfs without a virtual-files object of the folder's mode";
        return;
    }
    VfsSetupParams params;
    params.localFolderPath = path();
    params.displayName = shortGuiRemotePathOrAppName();
    params.folderAlias = alias();
    params.remoteFolderPath = remotePathTrailingSlash();
    params.account = _accountState->account();
    // Points to a member of this folder, so the virtual-files object must not use it after the
    // folder is gone.
    params.journal = &_journal;
    params.providerName = Theme::instance()->appNameGUI();
    params.providerVersion = Theme::instance()->version();
    // Worked out at this moment; an account added later does not change what a running object was
    // given.
    params.severalAccounts = AccountManager::instance()->accounts().size() > 1;

    // Connected before start() so that signals sent while starting are not lost.
    connectVfs();
    _vfs->start(params);

    const QString dbPath = _journal.databaseFilePath();
    _journal.open();
    // SQLite may keep these two files next to an open database. They belong to the client and not
    // to the user's data, so they are marked as excluded.
    _vfs->fileStatusChanged(dbPath + QStringLiteral("-wal"), SyncFileStatus(SyncFileStatus::StatusExcluded));
    _vfs->fileStatusChanged(dbPath + QStringLiteral("-shm"), SyncFileStatus(SyncFileStatus::StatusExcluded));
}

// Switches between modes in a fixed order: load the new object, clear up with the old one, swap,
// then start. Enabling a folder that already has virtual files keeps its present mode and ends
// early.
void Folder::setVirtualFilesEnabled(bool enabled)
{
    Vfs::Mode newMode = _definition.virtualFilesMode;
    if (enabled && _definition.virtualFilesMode == Vfs::Off)
        newMode = bestAvailableVfsMode();
    else if (!enabled)
        newMode = Vfs::Off;
    if (newMode == _definition.virtualFilesMode)
        return;

    // The new object first: without it the folder keeps its mode and object.
    auto newVfs = createVfsFromPlugin(newMode);
    if (!newVfs) {
        qCWarning(lcFolder) << "Could not load plugin for mode" << Vfs::modeToString(newMode)
                            << "- folder" << alias() << "keeps" << Vfs::modeToString(_definition.virtualFilesMode);
        return;
    }

    // Needs the old object while it is still started and the journal still describes its files, so
    // it comes before stop() and the swap.
    SyncEngine::wipeVirtualFiles(path(), _journal, *_vfs);
    _vfs->stop();
    _vfs->unregisterFolder();
    disconnectVfs();

    _vfs.reset(newVfs.release());
    // Has to change together with the object and before startVfs(), which refuses to start if the
    // two do not match.
    _definition.virtualFilesMode = newMode;
    startVfs();
    if (newMode != Vfs::Off) {
        _keepsPlaceholderGroup = true;
        switchToVirtualFiles();
    }
    saveToSettings();
}

// Converts the folder's files through the current virtual-files object. The settings are not saved
// here; the flag leaves that to processSwitchedToVirtualFiles().
void Folder::switchToVirtualFiles()
{
    SyncEngine::switchToVirtualFiles(path(), _journal, *_vfs);
    _switchedToVfs = true;
}

void Folder::processSwitchedToVirtualFiles()
{
    if (_switchedToVfs) {
        _switchedToVfs = false;
        saveToSettings();
    }
}

void Folder::correctPlaceholderFiles()
{
    if (_definition.virtualFilesMode == Vfs::Off)
        return;
    // The marker lives in the journal, so the conversion runs once per journal, and again if the
    // journal is created anew. It is written after the conversion, so an interrupted one is
    // repeated by the next run.
    if (_journal.keyValueStoreGetInt(QStringLiteral("placeholders_corrected"), 0) == 0) {
        qCDebug(lcFolder) << "Make sure all virtual files are placeholder files";
        switchToVirtualFiles();
        _journal.keyValueStoreSet(QStringLiteral("placeholders_corrected"), true);
    }
}

void Folder::setRootPinState(PinState state)
{
    if (!_vfs || !_vfs->setPinState(QString(), state))
        qCWarning(lcFolder) << "Could not set root pin state of" << alias();
    // A new pin state can require work on files that have not changed on disk, which a
    // journal-based discovery would pass over. This is requested even if setting the state failed.
    slotNextSyncFullLocalDiscovery();
}

// Marks a virtual file for download in the journal and queues a run that does the work. A file
// already marked is accepted again, so a repeated request queues the folder once more.
void Folder::implicitlyHydrateFile(const QString &relativePath)
{
    qCInfo(lcFolder) << "Implicitly hydrate virtual file:" << relativePath;
    SyncJournalFileRecord record;
    _journal.getFileRecord(relativePath.toUtf8(), &record);
    if (!record.isValid()) {
        qCInfo(lcFolder) << "Did not find file in db";
        return;
    }
    if (record._type != ItemTypeVirtualFile && record._type != ItemTypeVirtualFileDownload) {
        qCInfo(lcFolder) << "The file is not virtual";
        return;
    }
    record._type = ItemTypeVirtualFileDownload;
    _journal.setFileRecord(record);

    // Left at OnlineOnly, the downloaded file would contradict its pin and be due for dehydration
    // again.
    const auto pin = _vfs->pinState(relativePath);
    if (pin.isValid() && *pin == PinState::OnlineOnly) {
        if (!_vfs->setPinState(relativePath, PinState::Unspecified))
            qCWarning(lcFolder) << "Could not set pin state of" << relativePath << "to unspecified";
    }
    // Nothing changed on disk, so the watcher reports nothing. Without this entry a journal-based
    // run would not look at the file.
    schedulePathForLocalDiscovery(relativePath);
    if (auto manager = FolderMan::instance())
        manager->scheduleFolder(this);
}

// Shows a hydration to listeners as if it were a sync run. A real run in progress is aborted and
// rescheduled, so that its remaining work is taken up later.
void Folder::slotHydrationStarts()
{
    if (_engine->isSyncRunning()) {
        slotTerminateSync();
        scheduleThisFolderSoon();
    }
    _syncResult.reset();
    _syncResult.setFolder(alias());
    _syncResult.setStatus(SyncResult::SyncRunning);
    emit syncStarted();
    emit syncStateChange();
}

// Reports Success directly, without going through slotSyncFinished(), so the failure counter,
// follow-up count and last-sync times stay as the last real run left them.
void Folder::slotHydrationDone()
{
    _syncResult.setStatus(SyncResult::Success);
    emit syncFinished(_syncResult);
    emit syncStateChange();
}

} // namespace FHC
