#pragma once

#include "common/result.h"
#include "common/vfs/vfs.h"
#include "engine/syncfileitem.h"
#include "engine/syncoptions.h"
#include "propagation/bandwidthmanager.h"
#include "propagation/encryptionjobfactory.h"
#include "propagation/polljob.h"
#include "quaystonesyncexport.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace FHC {

class Account;
class DateTimeProvider;
using AccountPtr = QSharedPointer<Account>;
class PropagateItemJob;
class PropagateRootDirectory;
class PropagateUploadFileCommon;
class PropagatorCompositeJob;
class PropagatorJob;
class SyncJournalDb;

/// The free space that downloads must leave on the local disk.
QUAYSTONESYNC_EXPORT qint64 freeSpaceLimit();
/// The free space below which syncing stops; never above freeSpaceLimit().
QUAYSTONESYNC_EXPORT qint64 criticalFreeSpaceLimit();

/**
 * Carries out one sync run's decisions. The engine creates one per run,
 * gives it the options and limits, and hands it the sorted items with
 * start(); the propagator builds the job tree, starts one job per pump pass
 * under the transfer limits and emits `finished` once.
 *
 * Jobs reach the run's shared state through propagator(): the journal, the
 * roots, the active job list, the flags and the services below.
 */
class QUAYSTONESYNC_EXPORT FarhavenPropagator : public QObject
{
    Q_OBJECT
public:
    enum DiskSpaceResult {
        DiskSpaceOk = 0,
        DiskSpaceLow = 1,
        DiskSpaceCritical = 2,
    };

    FarhavenPropagator(AccountPtr account, const QString &localDir, const QString &remoteFolder, SyncJournalDb *journal,
        QSet<QString> &bulkUploadBlackList);
    ~FarhavenPropagator() override;

    void setSyncOptions(const SyncOptions &options);
    const SyncOptions &syncOptions() const { return _syncOptions; }
    /// The options' initial chunk size; one of 0 or less is no size and gives the default.
    qint64 initialChunkSize() const;
    AccountPtr account() const { return _account; }

    /// Builds the job tree and starts the pump; once per propagator. Virtual for test doubles.
    virtual void start(SyncFileItemVector &&items);
    virtual void abort();
    /// When start() was called; entries on disk that appeared later are the user's, not the run's.
    QDateTime startTime() const { return _startTime; }

    QString localPath() const { return _localPath; }
    QString remotePath() const { return _remotePath; }
    QString fullLocalPath(const QString &path) const { return _localPath + path; }
    QString fullRemotePath(const QString &path) const { return _remotePath + path; }

    /// The job of one item, or null when the item needs none (or waits for a bulk upload). Virtual for test doubles.
    virtual PropagateItemJob *createJob(const SyncFileItemPtr &item);
    void scheduleNextJob();
    int maximumActiveTransferJob() const;
    int hardMaximumActiveJob() const;
    qint64 smallFileSize() const { return 100 * 1024; }
    void reportProgress(const SyncFileItem &item, qint64 bytes);
    DiskSpaceResult diskSpaceCheck() const;

    bool isDelayedUploadItem(const SyncFileItemPtr &item) const;
    const std::deque<SyncFileItemPtr> &delayedTasks() const { return _delayedTasks; }
    void setScheduleDelayedTasks(bool active) { _scheduleDelayedTasks = active; }
    void clearDelayedTasks() { _delayedTasks.clear(); }
    /// The job that sends the held-back uploads after the main tree. Virtual for test doubles.
    virtual PropagatorJob *createBulkJob(const std::deque<SyncFileItemPtr> &items);

    /// Moves the local file out of the way as a conflict copy and records it; true when the copy exists.
    bool createConflict(const SyncFileItemPtr &item, PropagatorCompositeJob *composite, QString *error);
    Result<Vfs::ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &item);
    static Result<Vfs::ConvertToPlaceholderResult, QString> staticUpdateMetadata(
        const SyncFileItem &item, const QString &localDir, Vfs *vfs, SyncJournalDb *journal);
    /// Deletes the records below a path that now holds a file: what a directory there left behind.
    static bool dropRecordsBelowFile(const SyncFileItem &item, SyncJournalDb *journal);
    /// A 409: a folder on `path` is gone on the server though the journal lists it. The next
    /// run lists it again (every folder above `path`), which mends it, so the item is retried then.
    SyncFileItem::Status folderGoneOnServer(const QString &path);
    /// What the server holds at `path` differs from what discovery saw: the folders above it
    /// (their ETags may match the server's already) are listed again, in a run that follows at once.
    void listAgainInNextRun(const QString &path);
    /// Whether the path exists on disk under a spelling that differs (on case-preserving file systems).
    bool localFileNameClash(const QString &relFile);
    bool hasCaseClashAccessibilityProblem(const QString &relFile) { Q_UNUSED(relFile) return false; }
    QString adjustRenamedPath(const QString &path) const;
    /// Where a local entry lies now, after this run's local folder moves and conflict copies.
    QString currentLocalPath(const QString &path) const;
    /// The run's items as start() received them, and its moves among them.
    const SyncFileItemVector &items() const { return _items; }
    const SyncFileItemVector &renames() const { return _renames; }
    void addToBulkUploadBlackList(const QString &file);
    void removeFromBulkUploadBlackList(const QString &file);
    bool isInBulkUploadBlackList(const QString &file) const;

    /// Replaces the maker of the encryption helpers; null restores the default.
    void setEncryptionJobFactory(std::shared_ptr<EncryptionJobFactory> factory);
    EncryptionJobFactory &encryptionJobFactory() const { return *_encryptionJobFactory; }

    /// Replaces the clock that tells the age of files before upload; null restores the system clock.
    void setDateTimeProvider(std::shared_ptr<DateTimeProvider> clock);
    QDateTime currentDateTimeUtc() const;
    /// How the run's uploads poll the server for their asynchronous completion.
    void setPollTiming(const PollJob::Timing &timing) { _pollTiming = timing; }
    const PollJob::Timing &pollTiming() const { return _pollTiming; }

    /**
     * Commits the journal, then runs `send` (while `owner` lives). Both wait
     * for the end of the pump's pass, or else for the events already queued:
     * one commit for all the transfers started meanwhile, each request still
     * sent after it. An abort sends what waits first, as if already sent.
     */
    void commitBeforeTransfer(const QString &context, QObject *owner, std::function<void()> send);

    /// How long an asynchronous abort may take before the tree is stopped at once.
    void setAbortTimeout(std::chrono::milliseconds timeout) { _abortTimeout = timeout; }

    SyncJournalDb *const _journal;
    int _downloadLimit = 0;
    int _uploadLimit = 0;
    /// Meters the run's transfers against the two limits above.
    BandwidthManager _bandwidthManager { this };
    bool _abortStarted = false;
    /// Jobs with network work in flight, once per piece of work; what the transfer limits count.
    QList<PropagateItemJob *> _activeJobList;
    bool _resyncNeeded = false;
    QHash<QString, qint64> _folderQuotaGuess;
    qint64 _chunkSize = 10 * 1000 * 1000;
    QMap<QString, QString> _renamedDirs;
    /// Local folders this run moved aside as conflict copies: old path to copy's path.
    QMap<QString, QString> _foldersMovedAside;

signals:
    void newItem(const FHC::SyncFileItemPtr &item);
    void itemCompleted(const FHC::SyncFileItemPtr &item);
    void progress(const FHC::SyncFileItem &item, qint64 bytes);
    void finished(bool success);
    void seenLockedFile(const QString &fileName);
    void touchedFile(const QString &fileName);
    void insufficientLocalStorage();
    void insufficientRemoteStorage();

protected:
    /// Emits `finished` unless it was emitted before.
    void emitFinished(bool success);
    QSet<QString> &bulkUploadBlackList() { return _bulkUploadBlackList; }
    /// The canonical path of the entry at `fullPath`, spelt as the file system stores it; empty when nothing is there.
    virtual QString canonicalPathOnDisk(const QString &fullPath) const;

private slots:
    void abortTimeout();
    void emitFinishedStatus(FHC::SyncFileItem::Status status);
    void scheduleNextJobImpl();
    void sendAfterCommit();

private:
    struct TreeBuilder;
    PropagateItemJob *createUploadJob(const SyncFileItemPtr &item, bool deleteExisting);
    /// Whether the limits on jobs with network work in flight let one more job start now.
    bool mayStartAnotherJob() const;
    void pushDelayedUploadTask(const SyncFileItemPtr &item);
    void resetDelayedUploadTasks();
    void scheduleUnfinishedMoveSources();
    void keepRowOfUnmovedSource(const SyncFileItem &item);
    /// The conflict copy's name for that time, or the first later second whose name is free.
    QString freeConflictName(const QString &file, qint64 conflictTime, const QString &user) const;

    bool _finishedEmitted = false;
    SyncFileItemVector _items;
    /// The run's moves: the sources of those not done are listed again next run.
    SyncFileItemVector _renames;
    AccountPtr _account;
    std::unique_ptr<PropagateRootDirectory> _rootJob;
    SyncOptions _syncOptions;
    bool _nextJobScheduled = false;
    bool _inPumpPass = false;
    QString _commitBeforeSends; // the context of the commit the waiting sends are owed
    bool _sendsAfterCommitQueued = false;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> _sendsAfterCommit;
    QString _localPath;
    QString _remotePath;
    std::deque<SyncFileItemPtr> _delayedTasks;
    bool _scheduleDelayedTasks = false;
    QSet<QString> &_bulkUploadBlackList;
    std::chrono::milliseconds _abortTimeout { 5000 };
    QDateTime _startTime;
    std::shared_ptr<EncryptionJobFactory> _encryptionJobFactory = std::make_shared<EncryptionJobFactory>();
    std::shared_ptr<DateTimeProvider> _clock;
    PollJob::Timing _pollTiming;
};

} // namespace FHC
