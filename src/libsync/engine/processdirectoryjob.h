#pragma once

#include "common/journal/syncjournalfilerecord.h"
#include "common/pinstate.h"
#include "common/remotepermissions.h"
#include "engine/journalreadahead.h"
#include "engine/localinfo.h"
#include "engine/remoteinfo.h"
#include "engine/syncfileitem.h"
#include "network/httperror.h"
#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QDateTime>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>
#include <map>
#include <optional>

namespace FHC {

Q_DECLARE_LOGGING_CATEGORY(lcDisco)

class DiscoveryPhase;
class DiscoverySingleDirectoryJob;

/**
 * Reconciles one directory of a sync run: lists it on the server and on
 * disk, pairs the names with the journal's rows, decides one item per name
 * and queues a job of its own kind for every sub-directory to look into.
 *
 * The item of a directory that is looked into is reported by the parent
 * after the directory's job finished, so it follows everything inside it.
 * Main thread only; the local listing runs on the global thread pool.
 */
class QUAYSTONESYNC_EXPORT ProcessDirectoryJob : public QObject
{
    Q_OBJECT
public:
    /// How one side of a directory is obtained.
    enum QueryMode {
        NormalQuery, // list it
        ParentDontExist, // absent on this side: nothing is listed
        ParentNotChanged, // unchanged since the last run: the journal stands for it
        InBlackList, // server only: left out by selective sync
    };
    Q_ENUM(QueryMode)

    /// The four paths of one item, relative to the sync folder, without a leading "/".
    struct PathTuple
    {
        QString _originalPath; // in the journal, before this run's renames
        QString _targetPath; // after the run
        QString _serverPath; // on the server now
        QString _diskPath; // on disk now

        PathTuple addName(const QString &name) const;
        /// `base` with `name` appended, as addName() does for each of the paths.
        static QString pathAppend(const QString &base, const QString &name);
    };

    /// Everything known about one name of the directory.
    struct Entries
    {
        QString nameOverride;
        SyncJournalFileRecord dbEntry;
        RemoteInfo serverEntry;
        LocalInfo localEntry;
    };

    /// The sync root's job.
    ProcessDirectoryJob(DiscoveryPhase *discovery, PinState rootPinState, qint64 lastSyncTime, QObject *parent);
    /// The job of a sub-directory.
    ProcessDirectoryJob(const PathTuple &paths, const SyncFileItemPtr &dirItem, QueryMode localQuery, QueryMode serverQuery,
        qint64 lastSyncTime, ProcessDirectoryJob *parent);

    void start();

    /// Starts up to `maxJobs` queued sub-jobs in the subtree; returns how many it started.
    int processSubJobs(int maxJobs);

    /// Null for the root job.
    SyncFileItemPtr _dirItem;

signals:
    void finished();
    void etag(const QByteArray &etag, const QDateTime &time);

private:
    // Not through sender(): that walks every connection to this job, a
    // thousand and more for a directory of many sub-directories.
    void subJobFinished(ProcessDirectoryJob *job);

    struct MoveRights
    {
        bool sourceOk = false;
        bool targetOk = false;
        bool targetNewOk = false;
    };

    // Listing and pairing (processdirectoryjob.cpp).
    void startAsyncServerQuery();
    void startAsyncLocalQuery();
    void serverListingFinished(DiscoverySingleDirectoryJob *job, const HttpResult<QVector<RemoteInfo>> &result);
    bool localListingDone();
    void finishWithIgnoredDirectory(const QString &errorString);
    void process();
    std::map<QString, Entries> pairEntries(bool *ok);
    void pairVirtualFiles(std::map<QString, Entries> &entries) const;
    void processEntry(const QString &name, Entries &entry, std::map<QString, Entries> &entries);
    /// Absent from both listings, each side having been listed.
    bool isGoneOnBothSides(const LocalInfo &localEntry, const RemoteInfo &serverEntry) const;
    bool reportInvalidServerEntry(const RemoteInfo &serverEntry);
    bool reportUnreadableLocalEntry(const PathTuple &path, const LocalInfo &localEntry);
    /// An entry that exists but cannot be synced: `statErrno` 0 for a kind we do not sync.
    void emitUnsyncableLocalItem(const PathTuple &path, int statErrno);
    void adjustDirItemOnFinish();
    void dbError();
    void scheduleMoreJobsSoon();

    bool isVfsWithSuffix() const;
    /// A placeholder, hydrated or about to be.
    static bool isVirtualType(ItemType type);
    /// Whether the journal row still stands for both sides as far as the listings show; decides only the log level.
    bool looksUnchanged(const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry) const;
    bool hasVirtualFileSuffix(const QString &str) const;
    void addVirtualFileSuffix(QString &str) const;
    void chopVirtualFileSuffix(QString &str) const;
    RemotePermissions effectiveFolderPermissions() const;

    // Remote-change analysis (processdirectoryjob_remote.cpp).
    void processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void detectRemoteRename(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry);
    void performRemoteRename(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base);
    void processFileNewOnServer(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);

    // Local-change analysis and new local items (processdirectoryjob_local.cpp).
    void processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode serverQueryForChildren);
    bool reportUnlistedLocalEntry(const PathTuple &path);
    bool processLocalAbsent(const SyncFileItemPtr &item, const PathTuple &path, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry, bool noServerEntry, bool serverModified);
    // Remembers the folders of a record dropped as gone on both sides, so that
    // one found locally elsewhere is known as moved there.
    void noteDroppedFolders(const SyncJournalFileRecord &folder);
    void processLocalWithRecord(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool noServerEntry, bool serverModified);
    void processNewLocalItem(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, QueryMode serverQueryForChildren);
    bool isMoveCandidate(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
        const SyncJournalFileRecord &base, const QString &sourcePath);
    void confirmMoveSource(const QString &serverSource, const SyncJournalFileRecord &base, bool isDirectory,
        const std::function<void(bool sameItem, const QByteArray &etag)> &answer);
    void performLocalRename(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base, const QString &sourcePath);
    void postProcessLocalNew(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry);
    bool computeLocalChecksum(const QByteArray &header, const QString &path, const SyncFileItemPtr &item) const;

    // Conflicts, permissions, pin states, finalisation (processdirectoryjob_finalize.cpp).
    void processFileConflict(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void finalizeItem(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, QueryMode serverQueryForChildren);
    void processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse, QueryMode localQueryForChildren,
        QueryMode serverQueryForChildren);
    bool checkPermissions(const SyncFileItemPtr &item);
    void restoreInsteadOfRemoving(const SyncFileItemPtr &item, const QString &why);
    MoveRights checkMovePermissions(RemotePermissions sourcePermissions, const QString &sourcePath, bool isDirectory) const;
    void computePinState(PinState parentState);
    void setupDbPinStateActions(SyncJournalFileRecord &record);

    // Exclusion, selective sync, invalid names (processdirectoryjob_excluded.cpp).
    bool handleExcluded(const QString &path, const QString &localName, bool isDirectory, bool isHidden, bool isSymlink);
    void processBlacklisted(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry);
    bool checkForInvalidFileName(const PathTuple &path, const std::map<QString, Entries> &entries, Entries &entry);

    qint64 _lastSyncTime = 0;
    QueryMode _serverQuery = NormalQuery;
    QueryMode _localQuery = NormalQuery;
    QVector<RemoteInfo> _serverListing;
    QVector<LocalInfo> _localListing;
    std::optional<JournalRows> _journalRows; // read next to the local listing, when it ran
    bool _serverQueryDone = false;
    bool _localQueryDone = false;
    bool _serverListingRunning = false;
    bool _localListingRunning = false;
    RemotePermissions _folderPermissions;
    QPointer<DiscoverySingleDirectoryJob> _serverListJob;
    QSet<QString> _invalidServerNames; // names the server listed as unusable
    QQueue<ProcessDirectoryJob *> _queuedSubJobs;
    QVector<ProcessDirectoryJob *> _runningSubJobs;
    DiscoveryPhase *_discovery;
    PathTuple _folderPaths;
    bool _hasModifiedChild = false;
    bool _hasIgnoredChild = false;
    // A folder below is removed: that removal waits for the end of the run.
    bool _hasRemovedSubfolder = false;
    PinState _folderPinState = PinState::Unspecified;
    bool _insideEncryptedTree = false;
    int _pendingOperations = 0; // -1 once finished
};

} // namespace FHC
