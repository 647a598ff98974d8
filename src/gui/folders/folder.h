/*
 * Holds one folder's state between sync runs and the steps that lead from a noticed change to a
 * reported result. Watcher events record touched paths in the discovery tracker and start the
 * self-schedule timer, while root etag polling asks the manager to queue the folder. startSync()
 * resets the shared result, picks full or journal-based local discovery and queues the engine's
 * start. slotSyncFinished() then settles the status, counters and retry timers, and syncFinished
 * follows 200 ms later. startVfs() needs a virtual-files object that matches the definition's
 * mode, so a mode change has to replace both first.
 */
#pragma once

#include "accounts/accountstate.h"
#include "common/journal/syncjournaldb.h"
#include "config/syncresult.h"
#include "engine/syncengine.h"
#include "engine/syncenginetypes.h"
#include "folders/folderdefinition.h"
#include "network/jobs/requestetagjob.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <set>

class QMessageBox;

namespace FHC {

class FolderWatcher;
class LocalDiscoveryTracker;
class ProgressInfo;
class RequestEtagJob;
class SyncJournalFileRecord;
class SyncRunFileLog;

/**
 * One configured sync folder: a local directory paired with a remote path on
 * one account. Owns its journal, engine, virtual-files object, watcher and
 * sync log, keeps the current result and tells the manager about changes.
 */
class Folder : public QObject
{
    Q_OBJECT
public:
    using Map = QMap<QString, Folder *>;

    // UnLock skips the spurious-notification check in slotWatchedPathChanged(). A file whose size
    // and modification time still match its journal record is normally ignored with Other, but
    // queues the folder with UnLock.
    enum class ChangeReason {
        Other = 0,
        UnLock = 1,
    };
    Q_ENUM(ChangeReason)

    enum LogStatus {
        // createGuiLog() has texts for LogError and LogConflict; the other values return without a
        // message.
        LogRemoved = 0,
        LogRenamed,
        LogMoved,
        LogAdded,
        LogError,
        LogConflict,
        LogUpdated,
        LogLocked,
    };

    /// `vfs` must be non-null and of the definition's mode.
    Folder(const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs, QObject *parent = nullptr);
    // Has to be defined where the forward-declared classes are complete, because the unique_ptr
    // members delete them.
    ~Folder() override;

    AccountState *accountState() const { return _accountState.data(); }
    QString alias() const { return _definition.alias; }
    QString path() const { return _canonicalPath; }
    QString cleanPath() const;
    QString shortGuiLocalPath() const;
    QString remotePath() const { return _definition.targetPath; }
    QString remotePathTrailingSlash() const;
    QString shortGuiRemotePathOrAppName() const;
    QUrl remoteUrl() const;
    QString fileFromLocalPath(const QString &localPath) const;

    bool ignoreHiddenFiles() const { return _definition.ignoreHiddenFiles; }
    void setIgnoreHiddenFiles(bool ignore);
    void setSaveBackwardsCompatible(bool save) { _saveBackwardsCompatible = save; }
    QUuid navigationPaneClsid() const { return _definition.navigationPaneClsid; }
    // Changes the definition in memory; writing it out takes a separate saveToSettings().
    void setNavigationPaneClsid(const QUuid &id) { _definition.navigationPaneClsid = id; }
    void setKeepsPlaceholderGroup() { _keepsPlaceholderGroup = true; }

    // Also true while the mass-deletion question is open, since slotAboutToRemoveAllFiles() pauses
    // the folder until it is answered.
    bool syncPaused() const { return _definition.paused; }
    bool canSync() const;
    void setSyncPaused(bool paused);
    void setSyncState(SyncResult::Status state);
    // A copy taken at the time of the call. The next startSync() or hydration resets the member,
    // so a caller that needs the outcome of one run should take it from syncFinished.
    SyncResult syncResult() const { return _syncResult; }
    void prepareToSync();
    bool isSyncRunning() const;
    void onAssociatedAccountRemoved();

    void saveToSettings() const;
    void removeFromSettings() const;

    SyncJournalDb *journal() { return &_journal; }
    SyncEngine &engine() { return *_engine; }
    QSharedPointer<Vfs> vfs() const { return _vfs; }
    const FolderDefinition &definition() const { return _definition; }
    // Goes back to 0 after a run that ends as Success or Problem. A run that ends as Paused counts
    // towards the row, as an error does.
    int failedSyncsInRow() const { return _failedSyncsInRow; }
    // Grows while finished runs ask for another one soon; the first run that does not ask sets it
    // back to 0.
    int followUpSyncsInRow() const { return _followUpSyncsInRow; }
    qint64 msSinceLastSync() const;
    // Written when a run finishes, so during a run it still describes the one before.
    qint64 lastSyncDurationMs() const { return _lastSyncDuration; }
    bool isVfsSwitchPending() const { return _vfsSwitchPending; }
    void setVfsSwitchPending(bool pending) { _vfsSwitchPending = pending; }
    // Null once the job object is gone, which is what lets slotRunEtagJob() start the next poll.
    RequestEtagJob *etagJob() const { return _etagJob; }
    // Null until registerFolderWatcher() has found the local directory; without a watcher
    // startSync() uses a full scan.
    FolderWatcher *watcher() const { return _watcher.get(); }

    bool virtualFilesEnabled() const;
    bool supportsSelectiveSync() const;

    void setDirtyNetworkLimits();
    void setSyncOptions();
    bool reloadExcludes();
    bool isFileExcludedAbsolute(const QString &fullPath) const;
    bool isFileExcludedRelative(const QString &relativePath) const;

    void registerFolderWatcher();
    void startVfs();
    void setVirtualFilesEnabled(bool enabled);
    void switchToVirtualFiles();
    void processSwitchedToVirtualFiles();
    void setRootPinState(PinState state);
    void createGuiLog(const QString &fileName, LogStatus status, int count, const QString &renameTarget = QString());

    // Seams for tests: a monotonic clock in milliseconds and the self-schedule delay.
    void setClock(std::function<qint64()> clock);
    void setSelfScheduleInterval(int msec) { _selfScheduleTimer.setInterval(msec); }
    bool isSelfScheduleTimerActive() const { return _selfScheduleTimer.isActive(); }
    /// Milliseconds until the wait of the earliest blacklisted item ends and the folder queues itself; -1: none waits.
    int blacklistRetryRemainingMs() const { return _blacklistRetryTimer.remainingTime(); }
    /// The process-wide full-local-discovery interval in ms; negative: never forced.
    static qint64 fullLocalDiscoveryInterval();
    static void resetFullLocalDiscoveryInterval();

signals:
    void syncStateChange();
    // Emitted while the engine's start is still queued, and also when a hydration begins. A run
    // that cannot load its exclude lists emits syncFinished without this signal before it.
    void syncStarted();
    // Comes 200 ms after a run's end has been handled, but at once when a hydration is done.
    void syncFinished(const FHC::SyncResult &result);
    void progressInfo(const FHC::ProgressInfo &progress);
    // The path ends in a slash, and the signal is sent when the folder first enters the pending
    // list, not on later discoveries.
    void newBigFolderDiscovered(const QString &path);
    void syncPausedChanged(FHC::Folder *folder, bool paused);
    void canSyncChanged();
    // Carries the absolute path, after spurious notifications have been filtered out.
    void watchedFileChangedExternally(const QString &path);

public slots:
    virtual bool isBusy() const;
    virtual void wipeForRemoval();
    void slotTerminateSync();
    void slotAboutToRemoveAllFiles(FHC::SyncFileItem::Direction direction, std::function<void(bool)> callback);
    void startSync(const QStringList &pathList = QStringList());
    int slotDiscardDownloadProgress();
    int downloadInfoCount();
    int slotWipeErrorBlacklist();
    int errorBlackListEntryCount();
    void slotWatchedPathChanged(const QString &path, FHC::Folder::ChangeReason reason);
    void implicitlyHydrateFile(const QString &relativePath);
    void schedulePathForLocalDiscovery(const QString &relativePath);
    /// The paths the next run's local discovery looks at besides the database.
    const std::set<QString> &pendingLocalDiscoveryPaths() const;
    void slotNextSyncFullLocalDiscovery();
    void scheduleThisFolderSoon();

private slots:
    void slotSyncStarted();
    // startSync() also invokes this by name through the event loop, so it has to stay a slot with
    // this name and a single bool.
    void slotSyncFinished(bool success);
    void slotSyncError(const QString &message, FHC::ErrorCategory category = FHC::ErrorCategory::GeneralError);
    void slotAddErrorToGui(FHC::SyncFileItem::Status status, const QString &errorMessage, const QString &subject = QString());
    void slotTransmissionProgress(const FHC::ProgressInfo &progress);
    void slotItemCompleted(const FHC::SyncFileItemPtr &item);
    void slotRunEtagJob();
    void etagRetrieved(const QByteArray &etag, const QDateTime &time);
    void etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time);
    void slotEmitFinishedDelayed();
    void slotNewBigFolderDiscovered(const QString &path, bool isExternal);
    void slotLogPropagationStart();
    void slotScheduleThisFolder();
    void slotFolderConflicts(const QString &folder, const QStringList &conflictPaths);
    void warnOnNewExcludedItem(const FHC::SyncJournalFileRecord &record, const QString &path);
    void slotWatcherUnreliable(const QString &message);
    void slotHydrationStarts();
    void slotHydrationDone();

private:
    void checkLocalPath();
    void showSyncResultPopup();
    void correctPlaceholderFiles();
    void scheduleBlacklistRetry();
    void noteHeldBackUpload(const SyncFileItem &item);
    void connectVfs();
    void disconnectVfs();
    // Good for differences between two readings, not as a time of day. Code that compares with
    // file times or blacklist times takes the wall clock and uses this one to measure how long ago
    // the run began.
    qint64 now() const { return _clock(); }

    AccountStatePtr _accountState;
    FolderDefinition _definition;
    // Relative paths are appended to it and cut from it without adding a separator, so it has to
    // end in a slash: "/home/u/Sync/" plus "a.txt".
    QString _canonicalPath;
    SyncResult _syncResult;
    std::unique_ptr<SyncEngine> _engine;
    QPointer<RequestEtagJob> _etagJob;
    // The root etag last seen by a poll or during a run. Clearing it makes the next poll see a
    // difference and queue the folder.
    QByteArray _lastRootEtag;
    std::function<qint64()> _clock;
    qint64 _lastSyncDoneAt = 0;
    qint64 _lastSyncStartAt = 0;
    qint64 _lastFullLocalDiscoveryAt = -1; // -1: none since creation or invalidated
    qint64 _lastSyncDuration = 0;
    int _failedSyncsInRow = 0;
    int _followUpSyncsInRow = 0;
    bool _youngUploadHeldBack = false; // this run left a file for a later one: too young to go
    bool _runOutcomeUnreported = false; // from a run's start until syncFinished carries its result
    SyncJournalDb _journal;
    std::unique_ptr<SyncRunFileLog> _syncLog;
    // Started only when it is not active, so a stream of changes shares one wait and cannot push
    // the run back.
    QTimer _selfScheduleTimer;
    QTimer _blacklistRetryTimer; // one per folder: the earliest end of a blacklist wait
    bool _saveBackwardsCompatible = false;
    bool _keepsPlaceholderGroup = false;
    bool _vfsSwitchPending = false;
    // Set by switchToVirtualFiles() and cleared by processSwitchedToVirtualFiles(), which saves
    // the settings once per switch.
    bool _switchedToVfs = false;
    std::unique_ptr<FolderWatcher> _watcher;
    std::unique_ptr<LocalDiscoveryTracker> _localDiscoveryTracker;
    // Shared with the engine through its sync options. After a replacement the engine receives the
    // new object with the next setSyncOptions().
    QSharedPointer<Vfs> _vfs;
    QPointer<QObject> _removeAllQuestion; // the open mass-deletion question, if any
    bool _wipedForRemoval = false;
};

} // namespace FHC

Q_DECLARE_METATYPE(FHC::Folder *)
