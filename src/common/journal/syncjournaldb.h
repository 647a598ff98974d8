#pragma once

#include "common/journal/conflictrecord.h"
#include "common/pinstate.h"
#include "common/journal/preparedsqlquerymanager.h"
#include "common/result.h"
#include "common/journal/sqldatabase.h"
#include "common/journal/syncjournalerrorblacklistrecord.h"
#include "common/journal/syncjournalfilerecord.h"
#include "common/treelayexport.h"

#include <QByteArray>
#include <QHash>
#include <QVariant>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPair>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVector>

#include <functional>

namespace FHC {

TREELAY_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcDb)
/// Lines each synced file or commit writes: off unless a rule names it.
TREELAY_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcDbTrace)

class SqlQuery;

/**
 * The per-folder journal: the SQLite database that is the merge base of every
 * sync of its folder.
 *
 * Every public operation takes one recursive lock and connects on first use;
 * a failing statement closes the connection, and the next operation connects
 * afresh. Writes of a sync run are kept in explicit transactions.
 */
class TREELAY_EXPORT SyncJournalDb : public QObject
{
    Q_OBJECT
public:
    explicit SyncJournalDb(const QString &dbFilePath, QObject *parent = nullptr);
    ~SyncJournalDb() override;

    /// The journal's file name (not a path) for a folder of an account.
    static QString makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath, const QString &user);

    /// Takes over a journal of the old name when no journal of the new name exists.
    static bool maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath);

    /// WAL, or DELETE for a journal on a network or FUSE file system.
    static QByteArray defaultJournalMode(const QString &dbPath);
    /// The journal mode that suits a file system of the given statfs f_type.
    static QByteArray journalModeForFileSystemType(qint64 fsType);

    static qint64 getPHash(const QByteArray &path);

    bool exists();
    bool open();
    bool isOpen();
    void close();
    QString databaseFilePath() const;

    // Transactions
    void commit(const QString &context, bool startTransaction = true);
    void commitIfNeededAndStartNewTransaction(const QString &context);
    void walCheckpoint();

    // File records
    Result<void, QString> setFileRecord(const SyncJournalFileRecord &record);
    bool getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec);
    bool getFileRecord(const QString &filename, SyncJournalFileRecord *rec) { return getFileRecord(filename.toUtf8(), rec); }
    bool getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec);
    bool getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec);
    bool getFileRecordsByFileId(const QByteArray &fileId, const std::function<void(const SyncJournalFileRecord &)> &rowCallback);
    bool getFilesBelowPath(const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback);
    bool listFilesInPath(const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback);
    bool deleteFileRecord(const QString &filename, bool recursively = false);
    bool updateFileRecordChecksum(const QString &filename, const QByteArray &contentChecksum, const QByteArray &contentChecksumType);
    bool updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode);

    struct HydrationFlags
    {
        bool hasHydrated = false;
        bool hasDehydrated = false;
    };
    /// Whether hydrated and dehydrated files exist at or below the path; empty on failure.
    Optional<HydrationFlags> hasHydratedOrDehydratedFiles(const QByteArray &filename);

    void clearFileTable();
    void markVirtualFileForDownloadRecursively(const QByteArray &path);

    int mapChecksumType(const QByteArray &checksumType);
    QByteArray getChecksumType(int checksumTypeId);

    // Transfer resume and poll records
    struct DownloadInfo
    {
        QString _tmpfile;
        QByteArray _etag;
        int _errorCount = 0;
        bool _valid = false;
    };
    struct UploadInfo
    {
        int _chunk = 0;
        uint _transferid = 0;
        qint64 _size = 0;
        qint64 _modtime = 0;
        int _errorCount = 0;
        bool _valid = false;
        QByteArray _contentChecksum;
    };
    struct PollInfo
    {
        QString _file;
        // Empty means: remove the entries of _file.
        QString _url;
        qint64 _modtime = 0;
        qint64 _fileSize = 0;
    };

    DownloadInfo getDownloadInfo(const QString &file);
    void setDownloadInfo(const QString &file, const DownloadInfo &i);
    QVector<DownloadInfo> getAndDeleteStaleDownloadInfos(const QSet<QString> &keep);
    /// The downloads kept for resume below the folder `from`, and their
    /// temporary files, are known below `to` after the folder moved.
    bool moveDownloadInfos(const QString &from, const QString &to);
    int downloadInfoCount();

    UploadInfo getUploadInfo(const QString &file);
    void setUploadInfo(const QString &file, const UploadInfo &i);
    QVector<uint> deleteStaleUploadInfos(const QSet<QString> &keep);

    QVector<PollInfo> getPollInfos();
    /// Stores or (empty URL) removes the poll entry of a file; false when the journal could not be written.
    bool setPollInfo(const PollInfo &info);

    // Error blacklist
    SyncJournalErrorBlacklistRecord errorBlacklistEntry(const QString &file);
    /// Every row of the blacklist, valid or not; empty when the journal cannot be read.
    QVector<SyncJournalErrorBlacklistRecord> errorBlacklistEntries();
    void setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item);
    void wipeErrorBlacklistEntry(const QString &file);
    void wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category);
    int wipeErrorBlacklist();
    int errorBlackListEntryCount();
    bool deleteStaleErrorBlacklistEntries(const QSet<QString> &keep);

    // Selective sync, discovery marks, data fingerprint, key-value store
    enum SelectiveSyncListType {
        SelectiveSyncBlackList = 1,
        SelectiveSyncAllowList = 2,
        SelectiveSyncPendingList = 3,
    };
    QStringList getSelectiveSyncList(SelectiveSyncListType type, bool *ok);
    /// Replaces the whole list; false when the old list could not be removed or a path not stored.
    bool setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list);

    void schedulePathForRemoteDiscovery(const QString &fileName) { schedulePathForRemoteDiscovery(fileName.toUtf8()); }
    void schedulePathForRemoteDiscovery(const QByteArray &fileName);
    /// A folder moved in this sync takes the listings scheduled below it along.
    void followMoveOfScheduledDiscovery(const QByteArray &from, const QByteArray &to);
    void avoidRenamesOnNextSync(const QByteArray &path);
    void forceRemoteDiscoveryNextSync();
    void clearEtagStorageFilter();

    QByteArray dataFingerprint();
    void setDataFingerprint(const QByteArray &dataFingerprint);

    void keyValueStoreSet(const QString &key, const QVariant &value);
    qint64 keyValueStoreGetInt(const QString &key, qint64 defaultValue);
    void keyValueStoreDelete(const QString &key);

    void deleteStaleFlagsEntries();

    // Conflict records
    void setConflictRecord(const ConflictRecord &record);
    ConflictRecord conflictRecord(const QByteArray &path);
    void deleteConflictRecord(const QByteArray &path);
    QByteArrayList conflictRecordPaths();
    QByteArray conflictFileBaseName(const QByteArray &conflictName);

    /**
     * The explicit pin states of the folder's paths. A path without a pin
     * inherits the pin of its nearest pinned ancestor; the root's row holds
     * the folder's own pin.
     */
    class TREELAY_EXPORT PinStateInterface
    {
    public:
        PinStateInterface(const PinStateInterface &) = default;
        PinStateInterface &operator=(const PinStateInterface &) = default;

        /// The state stored for exactly this path; Inherited when none. Empty on failure.
        Optional<PinState> rawForPath(const QByteArray &path);
        /// The state that applies to the path; AlwaysLocal when nothing is pinned. Empty on failure.
        Optional<PinState> effectiveForPath(const QByteArray &path);
        /// The state of the path and everything below it, Inherited when they differ. Empty on failure.
        Optional<PinState> effectiveForPathRecursive(const QByteArray &path);
        /// Stores the state for exactly this path; false when the journal could not be written.
        bool setForPath(const QByteArray &path, PinState state);
        /// Removes the pins of the path and everything below it; false when the journal could not be written.
        bool wipeForPathAndBelow(const QByteArray &path);
        Optional<QVector<QPair<QByteArray, PinState>>> rawList();

    private:
        explicit PinStateInterface(SyncJournalDb *db) : _db(db) { }
        /// The pin of the first row the statement gives for path, whenNone without a row. Empty on failure.
        Optional<PinState> firstPin(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QByteArray &path, PinState whenNone);
        SyncJournalDb *_db;
        friend class SyncJournalDb;
    };
    PinStateInterface internalPinStates() { return PinStateInterface(this); }

    // Upgrades
    bool updateDatabaseStructure();
    bool updateMetadataTableStructure();
    bool updateErrorBlacklistTableStructure();
    QVector<QByteArray> tableColumns(const QByteArray &table);
    int getFileRecordCount();

private:
    bool checkConnect();
    bool sqlFail(const QString &log, const SqlQuery &query);
    void closeConnection();
    void startTransaction();
    void commitTransaction();
    void commitInternal(const QString &context, bool startTransaction = true);
    bool forceRemoteDiscoveryNextSyncLocked();
    bool runStep(SqlQuery &query, const QByteArray &sql, const QString &failureText);
    /// Prepares and runs a statement that gives no rows; a failure closes the connection.
    bool execOrFail(const QByteArray &sql, const QString &failureText);
    /// Steps through the rows of an executed query; false when a step fails.
    static bool forEachRow(SqlQuery &query, const std::function<void()> &onRow);
    /// Runs the query and hands each row to rowCallback as a file record.
    static bool forEachFileRecord(SqlQuery &query, const std::function<void(const SyncJournalFileRecord &)> &rowCallback);
    /// Runs the cached file-record statement, with the given values bound as ?1, ?2, ….
    bool forEachFileRecord(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariantList &values,
        const std::function<void(const SyncJournalFileRecord &)> &rowCallback);
    /// Binds key as ?1 and runs the query; true when it gives a row to read.
    template <class T>
    static bool fetchFirstRow(SqlQuery &query, const T &key)
    {
        query.bindValue(1, key);
        return query.exec() && query.next().hasRow;
    }
    /// The single number a COUNT statement gives; 0 when it fails.
    int countRows(const QByteArray &sql, const QString &failureText);
    /// The statement that reads one blacklist row by its path (?1).
    static QByteArray errorBlacklistEntrySql();
    struct UpgradeStep;
    bool upgradeTable(const QByteArray &table, const UpgradeStep *steps, size_t count);
    bool updateVersionRow(bool *forceRediscovery);

    SqlDatabase _db;
    QString _dbFile;
    QRecursiveMutex _mutex;
    int _transaction = 0;
    bool _metadataTableIsEmpty = false;
    QByteArray _journalMode;

    QHash<QByteArray, int> _checksumTypeCache;
    QList<QByteArray> _etagStorageFilter;

    // Declared after _db: its statements are finalized while _db still lives.
    PreparedSqlQueryManager _queryManager;
};

TREELAY_EXPORT bool operator==(const SyncJournalDb::DownloadInfo &lhs, const SyncJournalDb::DownloadInfo &rhs);
TREELAY_EXPORT bool operator==(const SyncJournalDb::UploadInfo &lhs, const SyncJournalDb::UploadInfo &rhs);

/// Runs query (whose ?1 is a path) once for each entry; false at the first failure.
TREELAY_EXPORT bool deleteBatch(SqlQuery &query, const QStringList &entries, const QString &name);

} // namespace FHC
