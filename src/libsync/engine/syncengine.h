#pragma once

#include "common/utility.h"
#include "engine/syncenginetypes.h"
#include "engine/syncfileitem.h"
#include "engine/syncoptions.h"
#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>

class ExcludedFiles;

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;
class CleanupPollsJob;
class DiscoveryPhase;
class FarhavenPropagator;
class ProgressInfo;
class SyncFileStatusTracker;
class SyncJournalDb;
class Vfs;

/**
 * Runs the synchronisation of one folder, one run at a time: start checks,
 * discovery, the remove-all question, the hand-off to the propagator and the
 * end of the run. Every outcome is reported by signals; `finished` ends
 * every run that got past the busy check.
 */
Q_DECLARE_LOGGING_CATEGORY(lcEngine)

class QUAYSTONESYNC_EXPORT SyncEngine : public QObject
{
    Q_OBJECT
public:
    using PropagatorFactory = std::function<QSharedPointer<FarhavenPropagator>(
        const AccountPtr &account, const QString &localRoot, const QString &remoteRoot, SyncJournalDb *journal, QSet<QString> &bulkUploadBlackList)>;

    /// `localPath` must end in "/"; `journal` must outlive the engine.
    SyncEngine(AccountPtr account, const QString &localPath, const QString &remotePath, SyncJournalDb *journal);
    ~SyncEngine() override;

    Q_INVOKABLE void startSync();
    void abort();

    AccountPtr account() const;
    QString localPath() const { return _localRoot; }
    QString remotePath() const { return _remoteRoot; }
    SyncJournalDb *journal() const { return _journal; }
    ExcludedFiles &excludedFiles() { return *_excludes; }
    SyncFileStatusTracker &syncFileStatusTracker() { return *_statusTracker; }
    bool isSyncRunning() const { return _runInProgress; }
    AnotherSyncNeeded isAnotherSyncNeeded() const { return _anotherSyncNeeded; }
    LocalDiscoveryStyle lastLocalDiscoveryStyle() const { return _lastLocalDiscoveryStyle; }
    const SyncOptions &syncOptions() const { return _syncOptions; }
    void setSyncOptions(const SyncOptions &options) { _syncOptions = options; }
    bool ignoreHiddenFiles() const { return _ignoreHiddenFiles; }
    void setIgnoreHiddenFiles(bool ignore) { _ignoreHiddenFiles = ignore; }

    void setNetworkLimits(int upload, int download);
    /// Bytes per second; 0 no limit, negative a share of the measured rate in percent.
    int uploadLimit() const { return _uploadLimit; }
    int downloadLimit() const { return _downloadLimit; }

    /**
     * The style and paths of the next run's local discovery. Paths inside
     * another listed path are dropped; every code unit below "0" counts as a
     * separator, which at worst lists a little more than needed.
     */
    void setLocalDiscoveryOptions(LocalDiscoveryStyle style, std::set<QString> paths = {});
    bool shouldDiscoverLocally(const QString &path) const;

    /// Whether this engine's propagation wrote `fn` within the last 3000 ms.
    bool wasFileTouched(const QString &fn) const;

    /// Forget the journal's virtual files; removes only local dehydrated placeholders.
    static void wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);
    /// Turn every journal-known local file into a placeholder of `vfs`.
    static void switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);

    /// Not uploaded while younger than this; the folder also waits this long after a local change.
    static std::chrono::milliseconds minimumFileAgeForUpload;

    // Seams for tests and benchmarks; the defaults are the real ones.
    void setPropagatorFactory(PropagatorFactory factory);
    void setDiskSpaceProbes(std::function<qint64(const QString &path)> freeSpace, std::function<qint64()> criticalFloor);
    /// Monotonic milliseconds for the touched-file record.
    void setTouchedFileClock(std::function<qint64()> clock);
    /// Milliseconds since the epoch against which the error blacklist's waits are measured.
    void setBlacklistClock(std::function<qint64()> clock);
    void setTouchedFilesClearInterval(std::chrono::milliseconds interval);

signals:
    void rootEtag(const QByteArray &etag, const QDateTime &time);
    void aboutToPropagate(FHC::SyncFileItemVector &items);
    void itemCompleted(const FHC::SyncFileItemPtr &item);
    void transmissionProgress(const FHC::ProgressInfo &progress);
    void syncError(const QString &message, FHC::ErrorCategory category = FHC::ErrorCategory::GeneralError);
    void addErrorToGui(FHC::SyncFileItem::Status status, const QString &errorMessage, const QString &subject);
    void finished(bool success);
    void started();
    /// The folder must call `f` once: true cancels the run, false goes on.
    void aboutToRemoveAllFiles(FHC::SyncFileItem::Direction direction, std::function<void(bool)> f);
    void newBigFolder(const QString &folder, bool isExternal);
    void seenLockedFile(const QString &fileName);

private slots:
    void slotFolderDiscovered(bool local, const QString &folder);
    void slotRootEtagReceived(const QByteArray &etag, const QDateTime &time);
    void slotItemDiscovered(const FHC::SyncFileItemPtr &item);
    void slotNewItem(const FHC::SyncFileItemPtr &item);
    void slotItemCompleted(const FHC::SyncFileItemPtr &item);
    void slotDiscoveryFinished();
    void slotPropagationFinished(bool success);
    void slotProgress(const FHC::SyncFileItem &item, qint64 curent);
    void slotCleanPollsJobAborted(const QString &error);
    void slotAddTouchedFile(const QString &fn);
    void slotClearTouchedFiles();
    void slotSummaryError(const QString &message);
    void slotInsufficientLocalStorage();
    void slotInsufficientRemoteStorage();

private:
    bool startPollReplay();
    bool checkFreeSpace();
    void failStart(const QString &message);
    void applyConflictFileExclusion();
    /// Emits `syncError` unless this run reported the same text before.
    void reportOnce(const QString &message, ErrorCategory category);
    void setUpDiscovery(const QStringList &selectiveSyncBlackList);
    void dropDiscovery();
    void onDiscoveryFatalError(const QString &errorString);
    bool updateMetadataOnly(const SyncFileItemPtr &item);
    void askRemoveAll();
    void answerRemoveAll(quint64 run, bool cancel);
    void reconcileAndPropagate();
    void restoreOldFiles(SyncFileItemVector &items);
    void insertItemSorted(const SyncFileItemPtr &item);
    void finalize(bool success);
    /// What the error blacklist holds back for want of space on the server, and until when.
    void reportRefusedUploads();

    bool checkErrorBlacklisting(SyncFileItem &item);
    void deleteStaleDownloadInfos(const SyncFileItemVector &items);
    void deleteStaleUploadInfos(const SyncFileItemVector &items);
    void deleteStaleErrorBlacklistEntries(const SyncFileItemVector &items);
    void conflictRecordMaintenance();

    SyncFileItemVector _items;
    AccountPtr _account;
    bool _hasItemsToPropagate = false;
    bool _runInProgress = false;
    QString _localRoot;
    QString _remoteRoot;
    QByteArray _rootEtag;
    SyncJournalDb *_journal;
    std::unique_ptr<DiscoveryPhase> _discovery;
    QSharedPointer<FarhavenPropagator> _propagator;
    QSet<QString> _bulkUploadBlackList;
    QSet<QString> _conflictFilesSeen;
    std::unique_ptr<ProgressInfo> _progress;
    std::unique_ptr<ExcludedFiles> _excludes;
    std::unique_ptr<SyncFileStatusTracker> _statusTracker;
    Utility::StopWatch _stopWatch;
    bool _keptSomething = false;
    bool _removesSomething = false;
    bool _ignoreHiddenFiles = false;
    int _uploadLimit = 0;
    int _downloadLimit = 0;
    SyncOptions _syncOptions;
    AnotherSyncNeeded _anotherSyncNeeded = AnotherSyncNeeded::NotNeeded;
    std::multimap<qint64, QString> _touchedFiles; // by write time on _touchedFileClock, for expiry
    // Each path's newest write: the watcher asks for every event, so no scan.
    QHash<QString, qint64> _touchedFileTimes;
    QElapsedTimer _folderProgressThrottle;
    QTimer _touchedFilesClearTimer;
    QSet<QString> _reportedErrors;
    // The wait of an upload refused for want of space is over: every such upload goes in this run.
    bool _refusedUploadsDue = false;
    LocalDiscoveryStyle _lastLocalDiscoveryStyle = LocalDiscoveryStyle::FullScan;
    LocalDiscoveryStyle _localDiscoveryStyle = LocalDiscoveryStyle::FullScan;
    std::set<QString> _localDiscoveryPaths;

    // A run's number tells a late remove-all answer from one for the current run.
    quint64 _runNumber = 0;
    quint64 _removeAllQuestionRun = 0;
    // Polls left after a replay wait for the next run instead of replaying in a loop.
    bool _pollsReplayed = false;
    QPointer<CleanupPollsJob> _pollReplay;

    PropagatorFactory _propagatorFactory;
    std::function<qint64(const QString &)> _freeDiskSpace;
    std::function<qint64()> _criticalFreeSpaceLimit;
    std::function<qint64()> _touchedFileClock;
    std::function<qint64()> _blacklistClock;

    static bool s_anySyncRunning;
};

} // namespace FHC
