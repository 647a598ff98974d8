/*
 * Ties a local folder to a remote path of an account. A Folder holds the definition, the sync
 * journal, the engine that works on that journal and the virtual-files object, and it wires the
 * engine's signals to its own slots, which carry a run's progress and outcome. Construction checks
 * the path, builds the engine, settles the virtual-files mode and then starts it; teardown stops
 * virtual files before the engine goes. Changes to the definition that must last are written
 * through saveToSettings, while wipeForRemoval takes away the journal and the virtual-files
 * registration.
 */
#include "folders/folder.h"

#include "common/filesystembase.h"
#include "common/vfs/plugin.h"
#include "config/configfile.h"
#include "config/filesystem.h"
#include "config/logger.h"
#include "config/theme.h"
#include "engine/localdiscoverytracker.h"
#include "engine/syncfilestatustracker.h"
#include "treelay/excludedfiles.h"
#include "folders/folderman.h"
#include "folders/folderwatcher.h"
#include "folders/syncrunfilelog.h"
#include "network/jobs/requestetagjob.h"
#include "propagation/progressdispatcher.h"
#include "socketapi/socketapi.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFolder, "tidewell.gui.folder", QtInfoMsg)

namespace FHC {

namespace {
    qint64 monotonicMs()
    {
        // The timer starts at the first call, so values are milliseconds since then and mean
        // something only as differences. Changes to the system time do not disturb them.
        static QElapsedTimer timer = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return timer.elapsed();
    }
}

Folder::Folder(const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _definition(definition)
    , _clock(&monotonicMs)
    , _journal(_definition.absoluteJournalPath())
    , _syncLog(new SyncRunFileLog)
    , _vfs(vfs.release())
{
    _lastSyncStartAt = _lastSyncDoneAt = now();
    // Set before checkLocalPath, so that a SetupError found there replaces it and is not
    // overwritten.
    _syncResult.setStatus(_definition.paused ? SyncResult::Paused : SyncResult::NotYetStarted);
    checkLocalPath();
    _syncResult.setFolder(_definition.alias);

    // Needs the path worked out by checkLocalPath. The engine keeps working with the address of
    // _journal, so it has to be gone before the journal is; the destructor sees to that.
    _engine = std::make_unique<SyncEngine>(_accountState->account(), _canonicalPath, remotePath(), &_journal);
    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);
    ConfigFile::setupDefaultExcludeFilePaths(_engine->excludedFiles());
    if (!reloadExcludes())
        qCWarning(lcFolder) << "Could not read system exclude file";

    connect(_accountState.data(), &AccountState::isConnectedChanged, this, &Folder::canSyncChanged);
    connect(_engine.get(), &SyncEngine::rootEtag, this, &Folder::etagRetrievedFromSyncEngine);
    // Started and finished are queued: their slots run from the event loop, after the engine's
    // emitting code has returned. Until then the engine may already be idle while the outcome is
    // still unreported.
    connect(_engine.get(), &SyncEngine::started, this, &Folder::slotSyncStarted, Qt::QueuedConnection);
    connect(_engine.get(), &SyncEngine::finished, this, &Folder::slotSyncFinished, Qt::QueuedConnection);
    connect(_engine.get(), &SyncEngine::aboutToRemoveAllFiles, this, &Folder::slotAboutToRemoveAllFiles);
    connect(_engine.get(), &SyncEngine::transmissionProgress, this, &Folder::slotTransmissionProgress);
    connect(_engine.get(), &SyncEngine::itemCompleted, this, &Folder::slotItemCompleted);
    connect(_engine.get(), &SyncEngine::newBigFolder, this, &Folder::slotNewBigFolderDiscovered);
    if (auto manager = FolderMan::instance())
        connect(_engine.get(), &SyncEngine::seenLockedFile, manager, &FolderMan::slotSyncOnceFileUnlocks);
    connect(_engine.get(), &SyncEngine::aboutToPropagate, this, &Folder::slotLogPropagationStart);
    connect(_engine.get(), &SyncEngine::syncError, this, &Folder::slotSyncError);
    connect(_engine.get(), &SyncEngine::addErrorToGui, this, &Folder::slotAddErrorToGui);

    _selfScheduleTimer.setSingleShot(true);
    // The wait equals the minimum age a file needs for upload, so that a file just saved is old
    // enough when the timer schedules the folder.
    _selfScheduleTimer.setInterval(static_cast<int>(SyncEngine::minimumFileAgeForUpload.count()));
    // A coarse timer may fire up to 5 % late: 100 ms more before a saved file goes up.
    _selfScheduleTimer.setTimerType(Qt::PreciseTimer);
    connect(&_selfScheduleTimer, &QTimer::timeout, this, &Folder::slotScheduleThisFolder);
    _blacklistRetryTimer.setSingleShot(true);
    // A coarse timer may fire early, when discovery would still skip the item.
    _blacklistRetryTimer.setTimerType(Qt::PreciseTimer);
    connect(&_blacklistRetryTimer, &QTimer::timeout, this, &Folder::slotScheduleThisFolder);
    connect(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts, this, &Folder::slotFolderConflicts);

    _localDiscoveryTracker = std::make_unique<LocalDiscoveryTracker>();
    // This connection is not queued, unlike the folder's own for the same signal. In the same
    // thread the tracker has therefore dealt with the end of the run before slotSyncFinished
    // starts.
    connect(_engine.get(), &SyncEngine::finished, _localDiscoveryTracker.get(), &LocalDiscoveryTracker::slotSyncFinished);
    connect(_engine.get(), &SyncEngine::itemCompleted, _localDiscoveryTracker.get(), &LocalDiscoveryTracker::slotItemCompleted);

    if (!_vfs || _vfs->mode() != _definition.virtualFilesMode) {
        // Callers create the object first; never leave a folder without one.
        qCCritical(lcFolder) << "Folder" << alias() << "got no virtual-files object of its mode; virtual files stay off";
        _vfs.reset(createVfsFromPlugin(Vfs::Off).release());
        _definition.virtualFilesMode = Vfs::Off;
    }

    if (_definition.virtualFilesMode == Vfs::WithSuffix && _definition.vfsUpgradePending) {
        if (isVfsPluginAvailable(Vfs::WindowsCfApi)) {
            if (auto better = createVfsFromPlugin(Vfs::WindowsCfApi)) {
                // The wipe works through the old suffix object, so it must come before the reset
                // below. If no better object could be created, nothing is wiped and the folder
                // stays in suffix mode.
                SyncEngine::wipeVirtualFiles(_canonicalPath, _journal, *_vfs);
                _vfs.reset(better.release());
                _definition.virtualFilesMode = Vfs::WindowsCfApi;
                // Saved only for a real change: the loader sets the group marks
                // after construction, and an early save would move the folder
                // out of its group and take the old keys the loader still reads.
                saveToSettings();
            }
        }
    }

    startVfs();
}

// Settles an open question first, then stops virtual files, then destroys the engine. The engine
// goes here, in the body, because the journal it points to is a member and still exists at this
// point.
Folder::~Folder()
{
    if (_removeAllQuestion) {
        // The mass-deletion pause was only for the open question: the folder
        // must not come back paused at the next start.
        const bool wasPaused = _removeAllQuestion->property("wasPaused").toBool();
        delete _removeAllQuestion.data(); // its answer is dropped with it
        // After wipeForRemoval a save would write the entry of a removed folder back into the
        // settings.
        if (!_wipedForRemoval && _definition.paused != wasPaused) {
            _definition.paused = wasPaused;
            saveToSettings();
        }
    }
    if (_vfs)
        _vfs->stop();
    _engine.reset();
}

// An empty function brings the monotonic clock back. Both time stamps restart, since values taken
// from the previous clock cannot be compared with those of the new one.
void Folder::setClock(std::function<qint64()> clock)
{
    _clock = clock ? std::move(clock) : std::function<qint64()>(&monotonicMs);
    _lastSyncStartAt = _lastSyncDoneAt = now();
}

qint64 Folder::msSinceLastSync() const
{
    // Before the first run has ended this counts from construction, or from the last setClock.
    return now() - _lastSyncDoneAt;
}

void Folder::checkLocalPath()
{
    // Works out _canonicalPath and reports an unusable folder as a SetupError in the sync result;
    // construction goes on regardless. A symlink is resolved and a slash added, so a link to
    // /data/Sync gives "/data/Sync/". The canonical path is empty when the target does not exist,
    // and then the stored path stands in for it.
    const QFileInfo info(_definition.localPath);
    // Paths stay as stored: no Unicode normalisation on this platform.
    _canonicalPath = info.canonicalFilePath();
    if (_canonicalPath.isEmpty()) {
        qCWarning(lcFolder) << "Broken symlink:" << _definition.localPath;
        _canonicalPath = _definition.localPath;
    } else if (!_canonicalPath.endsWith(QLatin1Char('/'))) {
        _canonicalPath.append(QLatin1Char('/'));
    }

    if (info.isDir() && info.isReadable()) {
        qCDebug(lcFolder) << "Checked local path ok";
        return;
    }
    QString error;
    // Tested from the most basic cause on: missing, then not a folder; what is left is a folder
    // that cannot be read.
    if (!FileSystem::fileExists(_definition.localPath))
        error = tr("Local folder %1 does not exist.").arg(_definition.localPath);
    else if (!info.isDir())
        error = tr("%1 should be a folder but is not.").arg(_definition.localPath);
    else
        error = tr("%1 is not readable.").arg(_definition.localPath);
    _syncResult.appendErrorString(error);
    _syncResult.setStatus(SyncResult::SetupError);
}

// The canonical path without its closing slash: "/home/u/Sync/" gives "/home/u/Sync". A drive root
// such as "C:/" keeps its slash in QDir::cleanPath, so it is cut here to "C:"; fileFromLocalPath
// counts on exactly one separator following the result.
QString Folder::cleanPath() const
{
    QString cleaned = QDir::cleanPath(_canonicalPath);
    if (cleaned.length() == 3 && cleaned.endsWith(QLatin1String(":/")))
        cleaned.chop(1);
    return cleaned;
}

// With the home folder /home/u, "/home/u/Sync/" is shown as "Sync". The length test keeps a lone
// "/" from becoming empty.
QString Folder::shortGuiLocalPath() const
{
    QString p = _definition.localPath;
    const QString home = QDir::homePath() + QLatin1Char('/');
    if (p.startsWith(home))
        p = p.mid(home.length());
    if (p.length() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return QDir::toNativeSeparators(p);
}

QString Folder::remotePathTrailingSlash() const
{
    QString p = remotePath();
    if (!p.endsWith(QLatin1Char('/')))
        p.append(QLatin1Char('/'));
    return p;
}

// "/Photos" gives "Photos"; an empty path or "/" has no name to show, so the application's name is
// used.
QString Folder::shortGuiRemotePathOrAppName() const
{
    const QString p = remotePath();
    if (p.length() > 0 && p != QLatin1String("/"))
        return p.startsWith(QLatin1Char('/')) ? p.mid(1) : p;
    return Theme::instance()->appNameGUI();
}

QUrl Folder::remoteUrl() const
{
    return Utility::concatUrlPath(_accountState->account()->davUrl(), remotePath());
}

// Cuts off the folder and one slash: with "/home/u/Sync", 12 characters long,
// "/home/u/Sync/a/b.txt" gives "a/b.txt". The path must lie below cleanPath, as the prefix is not
// compared.
QString Folder::fileFromLocalPath(const QString &localPath) const
{
    return localPath.mid(cleanPath().length() + 1);
}

// Changes the definition in memory, which isFileExcludedAbsolute reads at its next call; nothing
// is saved here.
void Folder::setIgnoreHiddenFiles(bool ignore)
{
    _definition.ignoreHiddenFiles = ignore;
}

bool Folder::canSync() const
{
    return !syncPaused() && _accountState->isConnected();
}

void Folder::setSyncPaused(bool paused)
{
    // An unchanged value causes no write to the settings and no signals.
    if (paused == _definition.paused)
        return;
    _definition.paused = paused;
    saveToSettings();
    // A run still going on keeps its own status.
    if (paused)
        setSyncState(SyncResult::Paused);
    else if (!isBusy())
        setSyncState(SyncResult::NotYetStarted);
    emit syncPausedChanged(this, paused);
    emit syncStateChange();
    emit canSyncChanged();
}

void Folder::setSyncState(SyncResult::Status state)
{
    _syncResult.setStatus(state);
}

void Folder::prepareToSync()
{
    // The result belongs to the run until its outcome is reported, also once
    // the engine has ended; the run after starts from a clean one.
    if (isBusy() || _runOutcomeUnreported)
        return;
    _syncResult.reset();
    _syncResult.setFolder(alias());
    _syncResult.setStatus(SyncResult::NotYetStarted);
}

bool Folder::isBusy() const
{
    return isSyncRunning();
}

// A download by the virtual-files object counts as a run too, so prepareToSync leaves the result
// alone during one.
bool Folder::isSyncRunning() const
{
    if (_engine && _engine->isSyncRunning())
        return true;
    return _vfs && _vfs->isHydrating();
}

void Folder::onAssociatedAccountRemoved()
{
    if (_vfs) {
        _vfs->stop();
        _vfs->unregisterFolder();
    }
}

// The order matters: the flag comes first so that the destructor does not save the folder again,
// unfinished downloads are discarded while the journal is still open, and the journal is closed
// before its files are deleted.
void Folder::wipeForRemoval()
{
    _wipedForRemoval = true;
    slotDiscardDownloadProgress();
    if (auto manager = FolderMan::instance())
        manager->socketApi()->slotUnregisterPath(alias());
    _journal.close();

    const QString dbPath = _journal.databaseFilePath();
    if (QFile::exists(dbPath)) {
        if (QFile::remove(dbPath))
            qCInfo(lcFolder) << "wipe: Removed treelay StateDB " << dbPath;
        else
            qCWarning(lcFolder) << "Failed to remove existing treelay StateDB " << dbPath;
    } else {
        qCWarning(lcFolder) << "statedb is empty, can not remove.";
    }
    // Side files beside the database, among them SQLite's own. Left behind, they could be taken
    // for part of a later database at the same path. Many will not exist, so the results are
    // ignored.
    for (const char *suffix : { ".ctmp", "-shm", "-wal", "-journal" })
        QFile::remove(dbPath + QLatin1String(suffix));

    if (_vfs) {
        disconnectVfs();
        _vfs->stop();
        _vfs->unregisterFolder();
        _vfs.reset();
    }
}

// Removes the folder from all three groups before writing it to one, so that a change of group
// leaves no second entry behind.
void Folder::saveToSettings() const
{
    removeFromSettings();
    std::unique_ptr<QSettings> settings(_accountState->settings());

    bool shared = false;
    if (auto manager = FolderMan::instance()) {
        // Looks for another folder that syncs the same local directory; cleanPath makes the
        // comparison independent of a closing slash.
        for (Folder *other : manager->map()) {
            if (other != this && other->cleanPath() == cleanPath())
                shared = true;
        }
    }
    QString group;
    // The placeholder group takes precedence over sharing. Without virtual files, two folders on
    // /home/u/Sync are each saved under "Multifolders", unless _saveBackwardsCompatible keeps one
    // under "Folders".
    if (virtualFilesEnabled() || _keepsPlaceholderGroup)
        group = QStringLiteral("FoldersWithPlaceholders");
    else if (_saveBackwardsCompatible || !shared)
        group = QStringLiteral("Folders");
    else
        group = QStringLiteral("Multifolders");

    settings->beginGroup(group);
    settings->beginGroup(FolderMan::escapeAlias(alias()));
    FolderDefinition::save(*settings, _definition);
    settings->endGroup();
    settings->endGroup();
    // Writes the changes out now, so that the status logged below includes any write error.
    settings->sync();
    qCInfo(lcFolder) << "Saved folder" << alias() << "to settings, status" << settings->status();
}

void Folder::removeFromSettings() const
{
    std::unique_ptr<QSettings> settings(_accountState->settings());
    // Must be escaped just as in saveToSettings, or the old entry would not be found.
    const QString escaped = FolderMan::escapeAlias(alias());
    for (const char *group : { "Folders", "Multifolders", "FoldersWithPlaceholders" }) {
        settings->beginGroup(QLatin1String(group));
        settings->remove(escaped);
        settings->endGroup();
    }
}

bool Folder::virtualFilesEnabled() const
{
    return _definition.virtualFilesMode != Vfs::Off && !_vfsSwitchPending;
}

// Not the plain opposite of virtualFilesEnabled: while a switch is pending both return false.
bool Folder::supportsSelectiveSync() const
{
    return _definition.virtualFilesMode == Vfs::Off && !_vfsSwitchPending;
}

bool Folder::reloadExcludes()
{
    return _engine->excludedFiles().reloadExcludeFiles();
}

bool Folder::isFileExcludedAbsolute(const QString &fullPath) const
{
    return _engine->excludedFiles().isExcluded(fullPath, _canonicalPath, _definition.ignoreHiddenFiles);
}

bool Folder::isFileExcludedRelative(const QString &relativePath) const
{
    // The folder path normally ends with a slash, so the relative path is given without a leading
    // one.
    return isFileExcludedAbsolute(_canonicalPath + relativePath);
}

// Removes the temporary files of unfinished downloads together with their journal records.
int Folder::slotDiscardDownloadProgress()
{
    const QDir folderDir(_definition.localPath);
    const QString root = QDir::cleanPath(_definition.localPath) + QLatin1Char('/');
    // The empty set names no download to keep.
    const auto infos = _journal.getAndDeleteStaleDownloadInfos(QSet<QString>());
    for (const auto &info : infos) {
        // Cleaning resolves ".." before the prefix test: in /home/u/Sync, "../x.tmp" becomes
        // "/home/u/x.tmp" and is skipped. The slash that ends root also keeps a neighbour such as
        // /home/u/Sync2 from matching.
        const QString tmpPath = QDir::cleanPath(folderDir.filePath(info._tmpfile));
        // The journal may be stale or tampered with: delete inside the folder only.
        if (info._tmpfile.isEmpty() || QDir::isAbsolutePath(info._tmpfile) || !tmpPath.startsWith(root)) {
            qCWarning(lcFolder) << "Not deleting temporary file outside the folder:" << info._tmpfile;
            continue;
        }
        qCInfo(lcFolder) << "Deleting temporary file: " << tmpPath;
        FileSystem::remove(tmpPath);
    }
    // Counts the records taken from the journal, including those whose file was skipped above.
    return infos.size();
}

int Folder::downloadInfoCount()
{
    return _journal.downloadInfoCount();
}

int Folder::errorBlackListEntryCount()
{
    return _journal.errorBlackListEntryCount();
}

int Folder::slotWipeErrorBlacklist()
{
    return _journal.wipeErrorBlacklist();
}

} // namespace FHC
