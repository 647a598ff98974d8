#pragma once

#include "accounts/accountstate.h"
#include "config/syncresult.h"
#include "folders/folder.h"
#include "folders/navigationpanehelper.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QSettings>
#include <QTimer>

#include <functional>
#include <memory>
#include <set>

namespace FHC {

class LockWatcher;
class RequestEtagJob;
class SocketApi;

/**
 * Owns every sync folder of every account. Loads them from the configuration,
 * queues their runs and starts them one at a time, polls their remote roots
 * or follows file push notifications, and turns account events into folder
 * actions.
 */
class FolderMan : public QObject
{
    Q_OBJECT
public:
    explicit FolderMan(QObject *parent = nullptr);
    ~FolderMan() override;
    static FolderMan *instance();

    const Folder::Map &map() const { return _folderMap; }
    Folder *folder(const QString &alias) const;
    SocketApi *socketApi() const { return _socketApi.get(); }
    LockWatcher *lockWatcher() const { return _lockWatcher.get(); }
    NavigationPaneHelper *navigationPaneHelper() { return &_navigationPaneHelper; }
    Folder *currentSyncFolder() const { return _currentSyncFolder; }
    bool isAnySyncRunning() const;
    bool ignoreHiddenFiles() const;
    void setIgnoreHiddenFiles(bool ignore);
    /// Who switched syncing off; each reason is lifted only by its own owner.
    enum class SyncDisabledReason {
        General, // the application, and successful ETag requests
        SetupWizard,
        FolderWizard,
        SocketUpload, // one sync engine runs at a time: an upload of the socket API holds the folders off
    };
    void setSyncEnabled(bool enabled, SyncDisabledReason reason = SyncDisabledReason::General);
    bool isSyncEnabled() const { return _syncDisabledReasons.empty(); }
    void setDirtyProxy();
    void setDirtyNetworkLimits();
    void unloadFolder(Folder *folder);
    int unloadAndDeleteAllFolders();
    void registerFolderWithSocketApi(Folder *folder);
    void restartApplication();

    // Loading and migration
    int setupFolders();
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);
    void setupFoldersHelper(QSettings &settings, AccountStatePtr accountState, const QStringList &ignoreKeys,
        bool backwardsCompatible, bool foldersWithPlaceholders);
    int setupFoldersMigration();
    Folder *setupFolderFromOldConfigFile(const QString &fileName, AccountState *accountState);
    static bool isSwitchToVfsNeeded(const FolderDefinition &definition);
    QSet<QString> blockedAliases() const { return _additionalBlockedFolderAliases; }

    // Adding, removing, paths
    Folder *addFolder(AccountState *accountState, const FolderDefinition &definition);
    Folder *addFolderInternal(FolderDefinition definition, AccountState *accountState, std::unique_ptr<Vfs> vfs);
    static bool ensureJournalGone(const QString &journalDbFile);
    void removeFolder(Folder *folder);
    Folder *folderForPath(const QString &path);
    QStringList findFileInLocalFolders(const QString &relPath, AccountPtr account);
    QString checkPathValidityForNewFolder(const QString &path, const QUrl &serverUrl = QUrl()) const;
    QString findGoodPathForNewSyncFolder(const QString &basePath, const QUrl &serverUrl) const;
    QString getBackupName(QString fullPathName) const;
    bool startFromScratch(const QString &localFolder);
    /// A settings key for the alias; unescapeAlias gives the alias back unchanged.
    static QString escapeAlias(const QString &alias);
    static QString unescapeAlias(const QString &escapedAlias);

    // The queue
    void scheduleFolder(Folder *folder);
    void scheduleFolderNext(Folder *folder);
    void scheduleAllFolders();
    QList<Folder *> scheduleQueue() const { return _scheduledFolders; }
    void startScheduledSyncSoon();
    /// The pause before the next run: from the last run's duration and the time since it ended.
    static qint64 startDelay(qint64 msSinceLastSync, qint64 lastSyncDurationMs);
    bool isStartTimerActive() const { return _startScheduledSyncTimer.isActive(); }
    int startTimerInterval() const { return _startScheduledSyncTimer.interval(); }
    bool isTimeSchedulerActive() const { return _timeScheduler.isActive(); }
    int timeSchedulerRemainingMs() const { return _timeScheduler.remainingTime(); }
    void runEtagJobsIfPossible(const QList<Folder *> &folderMap);
    void runEtagJobIfPossible(Folder *folder);
    bool pushNotificationsFilesReady(Account *account);
    RequestEtagJob *currentEtagJob() const { return _currentEtagJob; }

    // Tray
    /// `unsettled`: whether any folder's result has conflicts or items the error blacklist held back.
    static void trayOverallStatus(const QList<Folder *> &folders, SyncResult::Status *status, bool *unsettled);
    static QString trayTooltipStatusString(SyncResult::Status syncStatus, bool hasUnresolvedConflicts, bool paused);

    // Seams for tests: intervals in ms.
    void setEtagPollInterval(int msec);
    void setTimeSchedulerInterval(int msec);
    void setRemotePollIntervalForRules(qint64 msec) { _remotePollIntervalOverride = msec; }

signals:
    void folderSyncStateChange(FHC::Folder *folder);
    void scheduleQueueChanged();
    void folderListChanged(const FHC::Folder::Map &map);
    void wipeDone(FHC::AccountState *account, bool success);

public slots:
    void slotAccountStateChanged();
    void slotScheduleAppRestart();
    void slotSyncOnceFileUnlocks(const QString &path);
    void slotScheduleETagJob(const QString &alias, FHC::RequestEtagJob *job);
    void slotWipeFolderForAccount(FHC::AccountState *accountState);
    void slotServerVersionChanged(FHC::Account *account);

private slots:
    void slotFolderSyncPaused(FHC::Folder *folder, bool paused);
    void slotFolderCanSyncChanged();
    void slotFolderSyncStarted();
    void slotFolderSyncFinished(const FHC::SyncResult &result);
    void slotRunOneEtagJob();
    void slotEtagJobDestroyed(QObject *object);
    void slotStartScheduledFolderSync();
    void slotEtagPollTimerTimeout();
    void slotAccountRemoved(FHC::AccountState *accountState);
    void slotRemoveFoldersForAccount(FHC::AccountState *accountState);
    void slotForwardFolderSyncStateChange();
    void slotWatchedFileUnlocked(const QString &path);
    void slotScheduleFolderByTime();
    void slotSetupPushNotifications(const FHC::Folder::Map &map);
    void slotProcessFilesPushNotification(FHC::Account *account);
    void slotConnectToPushNotifications(FHC::Account *account);

private:
    /// Deletes an unloaded folder now, or once the run still under way has ended.
    void deleteFolder(Folder *f, bool whenItsRunEnds);
    qint64 remotePollInterval() const;
    /// Sets the time scheduler for the first folder that becomes due, or stops it without folders.
    void armTimeScheduler();
    /// Whether `dir` (clean, no trailing '/') is used by, contains or lies in a folder outside `wiped`.
    bool isUsedByOtherFolder(const QString &dir, const QList<Folder *> &wiped) const;

    QSet<Folder *> _disabledFolders;
    Folder::Map _folderMap;
    QString _folderConfigPath;
    Folder *_currentSyncFolder = nullptr;
    QPointer<Folder> _lastSyncFolder;
    std::set<SyncDisabledReason> _syncDisabledReasons;
    QSet<QString> _additionalBlockedFolderAliases;
    QTimer _etagPollTimer;
    QPointer<RequestEtagJob> _currentEtagJob;
    std::unique_ptr<LockWatcher> _lockWatcher;
    QTimer _timeScheduler;
    int _timeSchedulerMinimumMs = 5000;
    QList<Folder *> _scheduledFolders;
    QTimer _startScheduledSyncTimer;
    std::unique_ptr<SocketApi> _socketApi;
    NavigationPaneHelper _navigationPaneHelper;
    bool _appRestartRequired = false;
    qint64 _remotePollIntervalOverride = -1;

    static FolderMan *_instance;
};

} // namespace FHC
