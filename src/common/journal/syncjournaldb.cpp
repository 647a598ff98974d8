/*
 * Keeps the SQLite connection of the sync journal and brings it into a usable state on demand.
 * checkConnect() opens the file, applies the settings, creates tables, brings the version row up
 * to date and prepares some statements; operations call it first, with _mutex held, and give up
 * when it returns false. Writes gather in one long transaction tracked by _transaction. A failing
 * statement goes through sqlFail(), which commits what was done before and closes the connection,
 * so that a later checkConnect() starts afresh.
 */
#include "common/journal/syncjournaldb.h"

#include "common/asserts.h"
#include "common/filesystembase.h"
#include "common/journal/sqlquery.h"
#include "common/utility.h"
#include "common/version.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <sqlite3.h>
#include <sys/vfs.h>

#include <initializer_list>

namespace FHC {

Q_LOGGING_CATEGORY(lcDb, "tidewell.sync.database", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDbTrace, "trace.tidewell.sync.database", QtInfoMsg)

namespace {

    // Schema version written by this client.
    constexpr int versionMajor = 3;
    constexpr int versionMinor = 4;
    constexpr int versionPatch = 2;

    // Values from the environment reach SQL text only when they are one of
    // the words SQLite knows for the setting.
    QByteArray whitelistedEnv(const char *name, std::initializer_list<const char *> allowed)
    {
        // Trimming and upper case make the match lenient: " wal " is accepted as "WAL". Unset and
        // unknown values both give an empty result, which callers take as "use the default".
        const QByteArray raw = qgetenv(name).trimmed();
        if (raw.isEmpty())
            return {};
        const QByteArray value = raw.toUpper();
        for (const char *word : allowed) {
            if (value == word)
                return value;
        }
        qCWarning(lcDb) << "Ignoring" << name << "with the unknown value" << raw;
        return {};
    }

    // Read once per process, like the two settings below; a later change of the environment has no
    // effect.
    const QByteArray &envJournalMode()
    {
        static const QByteArray value = whitelistedEnv("FARHAVEN_SQLITE_JOURNAL_MODE",
            { "DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF" });
        return value;
    }

    const QByteArray &envLockingMode()
    {
        static const QByteArray value = whitelistedEnv("FARHAVEN_SQLITE_LOCKING_MODE", { "NORMAL", "EXCLUSIVE" });
        return value;
    }

    const QByteArray &envTempStore()
    {
        static const QByteArray value = whitelistedEnv("FARHAVEN_SQLITE_TEMP_STORE", { "DEFAULT", "FILE", "MEMORY", "0", "1", "2" });
        return value;
    }

    // 64-bit Jenkins hash (lookup8), level 0.
    inline void mix64(quint64 &a, quint64 &b, quint64 &c)
    {
        // Unsigned arithmetic wraps on purpose. The order and the shift widths determine the hash
        // values, and the parent index in existing files depends on those.
        a -= b; a -= c; a ^= (c >> 43);
        b -= c; b -= a; b ^= (a << 9);
        c -= a; c -= b; c ^= (b >> 8);
        a -= b; a -= c; a ^= (c >> 38);
        b -= c; b -= a; b ^= (a << 23);
        c -= a; c -= b; c ^= (b >> 5);
        a -= b; a -= c; a ^= (c >> 35);
        b -= c; b -= a; b ^= (a << 49);
        c -= a; c -= b; c ^= (b >> 11);
        a -= b; a -= c; a ^= (c >> 12);
        b -= c; b -= a; b ^= (a << 18);
        c -= a; c -= b; c ^= (b >> 22);
    }

    // Takes 24 bytes per round, then up to 23 left over. For 27 bytes there is one round, and the
    // last 3 bytes are added to a at shifts 0, 8 and 16.
    quint64 hash64(const unsigned char *k, quint64 length)
    {
        quint64 a = 0;
        quint64 b = 0;
        quint64 c = 0x9e3779b97f4a7c13ULL;
        quint64 len = length;

        // Puts the bytes together with p[0] lowest, so the hash is the same on machines of either
        // byte order and needs no aligned pointer.
        auto word = [](const unsigned char *p) {
            quint64 v = 0;
            for (int i = 7; i >= 0; --i)
                v = (v << 8) | p[i];
            return v;
        };

        while (len >= 24) {
            a += word(k);
            b += word(k + 8);
            c += word(k + 16);
            mix64(a, b, c);
            k += 24;
            len -= 24;
        }

        // The full length goes into c, not the rest in len. That is why leftover bytes 16 to 22
        // enter c from shift 8 upwards: byte 16 lands at 8 x (16 - 15) = 8 and byte 22 at 56,
        // leaving the lowest byte to the length.
        c += length;
        for (quint64 i = 0; i < len; ++i) {
            const quint64 byte = k[i];
            if (i < 8)
                a += byte << (8 * i);
            else if (i < 16)
                b += byte << (8 * (i - 8));
            else
                c += byte << (8 * (i - 15));
        }
        mix64(a, b, c);
        return c;
    }

    // SQL function parent_hash(path): "docs/2024/a.txt" gives the hash of "docs/2024", and
    // "a.txt", having no slash, the hash of the empty path.
    void parentHashFunction(sqlite3_context *ctx, int, sqlite3_value **argv)
    {
        const auto *text = sqlite3_value_text(argv[0]);
        if (!text) {
            // Only a foreign or damaged file holds a NULL path.
            sqlite3_result_null(ctx);
            return;
        }
        // The size is asked after sqlite3_value_text(), because that call may convert the value
        // and the size must belong to the UTF-8 form.
        const QByteArray path(reinterpret_cast<const char *>(text), sqlite3_value_bytes(argv[0]));
        const int slash = path.lastIndexOf('/');
        sqlite3_result_int64(ctx, SyncJournalDb::getPHash(slash < 0 ? QByteArray() : path.left(slash)));
    }

} // namespace

// Opens nothing, only settles the journal mode: the environment wins over what the file system
// suggests. checkConnect() may later fall back to DELETE.
SyncJournalDb::SyncJournalDb(const QString &dbFilePath, QObject *parent)
    : QObject(parent)
    , _dbFile(dbFilePath)
{
    _journalMode = envJournalMode();
    if (_journalMode.isEmpty())
        _journalMode = defaultJournalMode(_dbFile);
}

SyncJournalDb::~SyncJournalDb()
{
    close();
}

// The cast to 32 bits matters where the system keeps the type in a signed field: 0xFF534D42 then
// arrives as -11317950, and the cast turns it back into the value of the case label.
QByteArray SyncJournalDb::journalModeForFileSystemType(qint64 fsType)
{
    switch (static_cast<quint32>(fsType)) {
    case 0x6969: // NFS
    case 0x517B: // SMB
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x65735546: // FUSE
        return QByteArrayLiteral("DELETE");
    default:
        return QByteArrayLiteral("WAL");
    }
}

QByteArray SyncJournalDb::defaultJournalMode(const QString &dbPath)
{
    // WAL needs shared memory that network and FUSE file systems do not
    // provide reliably. The file may not exist yet: ask about its directory.
    struct statfs info = {};
    const QByteArray dir = QFileInfo(dbPath).absolutePath().toUtf8();
    // If the directory cannot be examined, for instance because it does not exist yet, WAL is
    // assumed; checkConnect() can still switch to DELETE when shared memory turns out not to work.
    if (statfs(dir.constData(), &info) != 0)
        return QByteArrayLiteral("WAL");
    const QByteArray mode = journalModeForFileSystemType(static_cast<qint64>(info.f_type));
    if (mode != "WAL")
        qCInfo(lcDb) << "Mounted sync dir, do not use WAL for" << dbPath;
    return mode;
}

// Asks about the file only; the connection may be closed even when this is true.
bool SyncJournalDb::exists()
{
    QMutexLocker locker(&_mutex);
    return !_dbFile.isEmpty() && QFile::exists(_dbFile);
}

QString SyncJournalDb::databaseFilePath() const
{
    return _dbFile;
}

bool SyncJournalDb::open()
{
    QMutexLocker locker(&_mutex);
    return checkConnect();
}

bool SyncJournalDb::isOpen()
{
    QMutexLocker locker(&_mutex);
    return _db.isOpen();
}

// The unsigned hash is stored as a signed number because SQLite integers are signed 64-bit. About
// half of the values are therefore negative, which does no harm to comparing for equality.
qint64 SyncJournalDb::getPHash(const QByteArray &path)
{
    return static_cast<qint64>(hash64(reinterpret_cast<const unsigned char *>(path.constData()), static_cast<quint64>(path.size())));
}

// Prepares and runs one setup statement and leaves the query on its first row, so that the caller
// can read the value SQLite settled on. A setting that returns no row still counts as done, hence
// the test of succeeded and not of hasRow. On failure the connection is already closed and the
// caller just returns.
bool SyncJournalDb::runStep(SqlQuery &query, const QByteArray &sql, const QString &failureText)
{
    if (query.prepare(sql) != SQLITE_OK || !query.exec())
        return sqlFail(failureText, query);
    // PRAGMAs and SELECTs take effect when stepped.
    if ((query.isPragma() || query.isSelect()) && !query.next().succeeded)
        return sqlFail(failureText, query);
    return true;
}

// Must be called with _mutex held. False means that no statement may be run.
bool SyncJournalDb::checkConnect()
{
    // A deleted file can stay writable through the open handle, and the records would vanish with
    // it. The connection is dropped and this call fails; the next one opens a new file. close()
    // takes _mutex again although the caller holds it, so the mutex has to be recursive.
    if (_db.isOpen()) {
        if (!QFile::exists(_dbFile)) {
            qCWarning(lcDb) << "Database open, but file" << _dbFile << "does not exist";
            close();
            return false;
        }
        return true;
    }

    if (_dbFile.isEmpty()) {
        qCWarning(lcDb) << "Database filename" << _dbFile << "is empty";
        return false;
    }

    if (!_db.openOrCreateReadWrite(_dbFile)) {
        qCWarning(lcDb) << "Error opening the db:" << _db.error();
        return false;
    }

    if (!QFile::exists(_dbFile)) {
        qCWarning(lcDb) << "Database file" << _dbFile << "does not exist";
        closeConnection();
        return false;
    }

    SqlQuery pragma(_db);
    if (!runStep(pragma, "SELECT sqlite_version();", QStringLiteral("SELECT sqlite_version()")))
        return false;
    qCInfo(lcDb) << "sqlite3 version" << pragma.stringValue(0);

    // Comes before the journal mode: when exclusive locking is set before the first access in WAL
    // mode, SQLite keeps the WAL index in its own memory and needs no shared memory file. It also
    // keeps other connections out while this one is open.
    const QByteArray lockingMode = envLockingMode().isEmpty() ? QByteArrayLiteral("EXCLUSIVE") : envLockingMode();
    if (!runStep(pragma, "PRAGMA locking_mode=" + lockingMode + ";", QStringLiteral("Set PRAGMA locking_mode")))
        return false;
    qCInfo(lcDb) << "sqlite3 locking_mode=" << pragma.stringValue(0);

    if (!runStep(pragma, "PRAGMA journal_mode=" + _journalMode + ";", QStringLiteral("Set PRAGMA journal_mode")))
        return false;
    // The logged value is SQLite's answer, which can differ from the mode asked for if the change
    // was not possible.
    qCInfo(lcDb) << "sqlite3 journal_mode=" << pragma.stringValue(0);

    const QByteArray tempStore = envTempStore();
    if (!tempStore.isEmpty()) {
        if (!runStep(pragma, "PRAGMA temp_store = " + tempStore + ";", QStringLiteral("Set PRAGMA temp_store")))
            return false;
        qCInfo(lcDb) << "sqlite3 with temp_store =" << tempStore;
    }

    // In WAL mode NORMAL keeps the file consistent after a power cut and costs at most the latest
    // commits. With a rollback journal only FULL syncs enough to rule out damage, so the other
    // modes use it.
    const QByteArray synchronousMode = _journalMode.compare("wal", Qt::CaseInsensitive) == 0 ? "NORMAL" : "FULL";
    if (!runStep(pragma, "PRAGMA synchronous = " + synchronousMode + ";", QStringLiteral("Set PRAGMA synchronous")))
        return false;
    qCInfo(lcDb) << "sqlite3 synchronous=" << synchronousMode;

    // LIKE ignores the case of ASCII letters by default, and a search for 'docs/%' would also find
    // the rows of 'DOCS/'.
    if (!runStep(pragma, "PRAGMA case_sensitive_like = ON;", QStringLiteral("Set PRAGMA case_sensitivity")))
        return false;

    // The parent index and the children listing are built on this function.
    const int rc = sqlite3_create_function(_db.sqliteDb(), "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
        nullptr, &parentHashFunction, nullptr, nullptr);
    // The registration ends with the connection, so it is repeated on every reopen. SQL that names
    // parent_hash cannot be prepared without it.
    if (rc != SQLITE_OK) {
        qCWarning(lcDb) << "SQL Error" << "Register parent_hash" << sqlite3_errmsg(_db.sqliteDb());
        closeConnection();
        return false;
    }

    // Starts only now because SQLite does not allow the journal mode or the synchronous setting to
    // change inside a transaction.
    startTransaction();

    // IF NOT EXISTS lets this run on every open. It leaves an existing table as it is, even with
    // older columns; updateDatabaseStructure() follows for that. The metadata table comes first,
    // so trouble with the journal mode shows there.
    static const std::pair<const char *, const char *> tables[] = {
        { "metadata",
            "CREATE TABLE IF NOT EXISTS metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,"
            "uid INTEGER,gid INTEGER,mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),PRIMARY KEY(phash));" },
        { "key_value_store", "CREATE TABLE IF NOT EXISTS key_value_store(key VARCHAR(4096), value VARCHAR(4096), PRIMARY KEY(key));" },
        { "downloadinfo",
            "CREATE TABLE IF NOT EXISTS downloadinfo(path VARCHAR(4096),tmpfile VARCHAR(4096),etag VARCHAR(32),"
            "errorcount INTEGER,PRIMARY KEY(path));" },
        { "uploadinfo",
            "CREATE TABLE IF NOT EXISTS uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount INTEGER,"
            "size INTEGER(8),modtime INTEGER(8),contentChecksum TEXT,PRIMARY KEY(path));" },
        { "blacklist",
            "CREATE TABLE IF NOT EXISTS blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime INTEGER[8],"
            "retrycount INTEGER,errorstring VARCHAR[4096],PRIMARY KEY(path));" },
        { "async_poll", "CREATE TABLE IF NOT EXISTS async_poll(path VARCHAR(4096),modtime INTEGER(8),filesize BIGINT,pollpath VARCHAR(4096));" },
        { "selectivesync", "CREATE TABLE IF NOT EXISTS selectivesync (path VARCHAR(4096),type INTEGER);" },
        { "checksumtype", "CREATE TABLE IF NOT EXISTS checksumtype(id INTEGER PRIMARY KEY,name TEXT UNIQUE);" },
        { "datafingerprint", "CREATE TABLE IF NOT EXISTS datafingerprint(fingerprint TEXT UNIQUE);" },
        { "flags", "CREATE TABLE IF NOT EXISTS flags (path TEXT PRIMARY KEY,pinState INTEGER);" },
        { "conflicts", "CREATE TABLE IF NOT EXISTS conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER);" },
        { "version", "CREATE TABLE IF NOT EXISTS version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom VARCHAR(256));" },
    };

    SqlQuery createQuery(_db);
    for (const auto &table : tables) {
        if (createQuery.prepare(table.second) == SQLITE_OK && createQuery.exec())
            continue;
        if (qstrcmp(table.first, "metadata") == 0 && _journalMode != "DELETE" && createQuery.errorId() == SQLITE_IOERR
            && sqlite3_extended_errcode(_db.sqliteDb()) == SQLITE_IOERR_SHMMAP) {
            qCWarning(lcDb) << "IO error SHMMAP on table creation, attempting with DELETE journal mode";
            // Connects again from the start with the new mode. This can happen only once per
            // object's mode, since the condition above excludes DELETE.
            _journalMode = "DELETE";
            commitTransaction();
            closeConnection();
            return checkConnect();
        }
        return sqlFail(QStringLiteral("Create table ") + QLatin1String(table.first), createQuery);
    }

    bool forceRemoteDiscovery = false;
    // On failure sqlFail() has already closed the connection, so there is nothing to clean up
    // here.
    if (!updateVersionRow(&forceRemoteDiscovery))
        return false;

    // In the same transaction as the version row: a crash must not leave a
    // rewritten version without the rediscovery it calls for.
    if (forceRemoteDiscovery && !forceRemoteDiscoveryNextSyncLocked()) {
        qCWarning(lcDb) << "SQL Error" << "Force remote discovery" << _db.error();
        closeConnection(); // rolls the version row back too
        return false;
    }

    // Makes the tables and the version row permanent before the layout of older tables is touched.
    commitInternal(QStringLiteral("checkConnect"));

    if (!updateDatabaseStructure()) {
        qCWarning(lcDb) << "Failed to update the database structure!";
        // No operation may run on a layout its statements do not expect.
        if (_db.isOpen()) {
            commitTransaction();
            closeConnection();
        }
        return false;
    }

    {
        // Prepared while connecting, so that a table layout the statement does not fit makes the
        // open fail and not a later delete.
        auto query = _queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery, QByteArrayLiteral("DELETE FROM downloadinfo WHERE path=?1"), _db);
        if (!query)
            return sqlFail(QStringLiteral("prepare _deleteDownloadInfoQuery"), *query);
    }
    {
        auto query = _queryManager.get(PreparedSqlQueryManager::DeleteUploadInfoQuery, QByteArrayLiteral("DELETE FROM uploadinfo WHERE path=?1"), _db);
        if (!query)
            return sqlFail(QStringLiteral("prepare _deleteUploadInfoQuery"), *query);
    }
    {
        // On a file system that ignores case, "Photo.jpg" and "photo.jpg" are one file and must
        // share an entry. The collation is simply appended, so the SQL has to end with the
        // comparison it should affect.
        QByteArray sql = errorBlacklistEntrySql();
        if (Utility::fsCasePreserving())
            sql += " COLLATE NOCASE";
        auto query = _queryManager.get(PreparedSqlQueryManager::GetErrorBlacklistQuery, sql, _db);
        if (!query)
            return sqlFail(QStringLiteral("prepare _getErrorBlacklistQuery"), *query);
    }

    // No new transaction is started: a fresh connection is handed over without one.
    commitInternal(QStringLiteral("checkConnect End"), false);

    _metadataTableIsEmpty = getFileRecordCount() == 0;

    // For "x.db" this covers "x.db" itself and the "x.db-wal", "x.db-shm" and "x.db-journal" files
    // that SQLite puts beside it, depending on the journal mode.
    for (const char *suffix : { "", "-wal", "-shm", "-journal" })
        FileSystem::setFileHidden(_dbFile + QLatin1String(suffix), true);

    return true;
}

// Runs inside the transaction of checkConnect(). The flag is only ever set to true here, so the
// caller has to start it as false.
bool SyncJournalDb::updateVersionRow(bool *forceRediscovery)
{
    SqlQuery versionQuery(_db);
    if (versionQuery.prepare("SELECT major, minor, patch FROM version;") != SQLITE_OK || !versionQuery.exec())
        return sqlFail(QStringLiteral("Read version"), versionQuery);
    const auto step = versionQuery.next();
    if (!step.succeeded)
        return sqlFail(QStringLiteral("Read version"), versionQuery);

    if (!step.hasRow) {
        SqlQuery insert(_db);
        if (insert.prepare("INSERT INTO version VALUES (?1, ?2, ?3, ?4);") != SQLITE_OK)
            return sqlFail(QStringLiteral("Update version"), insert);
        insert.bindValue(1, versionMajor);
        insert.bindValue(2, versionMinor);
        insert.bindValue(3, versionPatch);
        insert.bindValue(4, 0);
        if (!insert.exec())
            return sqlFail(QStringLiteral("Update version"), insert);
        // A new journal, or one from before versions were recorded.
        *forceRediscovery = true;
        return true;
    }

    const int major = versionQuery.intValue(0);
    const int minor = versionQuery.intValue(1);
    const int patch = versionQuery.intValue(2);
    // The numbers were copied out above, because columns cannot be read once the statement is
    // finalised.
    versionQuery.finish();

    // 1.8.0 and 1.8.1 ask for a rediscovery, 1.8.2 does not; in the same way the next test takes
    // 2.2.4 but not 2.3.0.
    if (major == 1 && minor == 8 && (patch == 0 || patch == 1)) {
        qCInfo(lcDb) << "possibleUpgradeFromSkerry_1_8_0_or_1 detected!";
        *forceRediscovery = true;
    }
    if (major == 2 && minor <= 2) {
        qCInfo(lcDb) << "upgrade form client < 2.3.0 detected! forcing remote discovery";
        *forceRediscovery = true;
    }

    // The usual case on every later start: nothing is written.
    if (major == versionMajor && minor == versionMinor && patch == versionPatch)
        return true;

    SqlQuery update(_db);
    if (update.prepare("UPDATE version SET major=?1, minor=?2, patch =?3, custom=?4 "
                       "WHERE major=?5 AND minor=?6 AND patch=?7;")
        != SQLITE_OK)
        return sqlFail(QStringLiteral("Update version"), update);
    // Parameters 1 to 4 are the new row, 5 to 7 the version just read, which picks the row to
    // replace.
    update.bindValue(1, versionMajor);
    update.bindValue(2, versionMinor);
    update.bindValue(3, versionPatch);
    update.bindValue(4, 0);
    update.bindValue(5, major);
    update.bindValue(6, minor);
    update.bindValue(7, patch);
    if (!update.exec())
        return sqlFail(QStringLiteral("Update version"), update);
    return true;
}

// ---------------------------------------------------------------------------
// Transactions, failure path, close

void SyncJournalDb::startTransaction()
{
    // SQLite has no nested BEGIN, so a second start joins the running transaction and one commit
    // ends both.
    if (_transaction != 0) {
        qCDebug(lcDb) << "Database Transaction is running, not starting another one!";
        return;
    }
    // If BEGIN fails, _transaction stays 0 and each following write is committed on its own.
    if (!_db.transaction()) {
        qCWarning(lcDb) << "ERROR starting transaction:" << _db.error();
        return;
    }
    _transaction = 1;
}

void SyncJournalDb::commitTransaction()
{
    if (_transaction != 1) {
        qCDebug(lcDb) << "No database Transaction to commit";
        return;
    }
    // After a busy COMMIT _transaction stays 1: startTransaction() then does nothing, new writes
    // join the old ones, and the next commit tries to save them together.
    if (_db.commit()) {
        _transaction = 0;
        return;
    }
    qCWarning(lcDb) << "ERROR committing to the database:" << _db.error();
    // A busy COMMIT keeps the transaction and can be retried; other failures
    // make SQLite roll it back, and there is nothing left to commit.
    if (!_db.isOpen() || sqlite3_get_autocommit(_db.sqliteDb())) {
        qCWarning(lcDb) << "The transaction was rolled back";
        _transaction = 0;
    }
}

// For callers that already hold _mutex; commit() is the same with the lock.
void SyncJournalDb::commitInternal(const QString &context, bool startTransaction)
{
    qCDebug(lcDbTrace) << "Transaction commit" << context << (startTransaction ? "and starting new transaction" : "");
    commitTransaction();
    // The parameter hides the method of the same name, hence the explicit this.
    if (startTransaction)
        this->startTransaction();
}

void SyncJournalDb::commit(const QString &context, bool startTransaction)
{
    QMutexLocker locker(&_mutex);
    commitInternal(context, startTransaction);
}

// Saves what is pending and keeps a transaction running for the writes that follow. If none was
// running, it only starts one.
void SyncJournalDb::commitIfNeededAndStartNewTransaction(const QString &context)
{
    QMutexLocker locker(&_mutex);
    if (_transaction == 1)
        commitInternal(context, true);
    else
        startTransaction();
}

// Does not commit: SQLite rolls back an open transaction when its connection closes. Callers that
// want to keep the writes call commitTransaction() first.
void SyncJournalDb::closeConnection()
{
    _db.close();
    // A closed connection has no transaction, and a reopened file may hold
    // another checksumtype table than the one the cached ids came from.
    _transaction = 0;
    _checksumTypeCache.clear();
}

// The common way out after a failed statement. Committing first saves the earlier writes of the
// transaction, which closing would discard. The result is always false so that callers can return
// it directly, and they must not use the connection afterwards.
bool SyncJournalDb::sqlFail(const QString &log, const SqlQuery &query)
{
    commitTransaction();
    qCWarning(lcDb) << "SQL Error" << log << query.error();
    closeConnection();
    FHC_ASSERT(false);
    return false;
}

void SyncJournalDb::close()
{
    QMutexLocker locker(&_mutex);
    qCInfo(lcDb) << "Closing DB" << _dbFile;

    commitTransaction();
    closeConnection();

    _etagStorageFilter.clear();
    // False makes no claim about the table; checkConnect() counts again when the file is reopened.
    _metadataTableIsEmpty = false;
}

void SyncJournalDb::walCheckpoint()
{
    QElapsedTimer t;
    t.start();
    SqlQuery pragma(_db);
    pragma.prepare("PRAGMA wal_checkpoint(FULL);");
    if (pragma.exec() && pragma.next().succeeded)
        qCDebug(lcDb) << "took" << t.elapsed() << "msec";
}

bool SyncJournalDb::execOrFail(const QByteArray &sql, const QString &failureText)
{
    SqlQuery query(_db);
    if (query.prepare(sql) != SQLITE_OK || !query.exec())
        return sqlFail(failureText, query);
    return true;
}

// Expects a prepared query with its values bound, and calls onRow while the query stands on a row,
// so the callback can read the columns. False can come after some rows were already delivered; a
// caller that gets it holds an incomplete list.
bool SyncJournalDb::forEachRow(SqlQuery &query, const std::function<void()> &onRow)
{
    forever {
        const auto next = query.next();
        if (!next.succeeded)
            return false;
        if (!next.hasRow)
            return true;
        onRow();
    }
}

// Expects SQL that gives the number in the first column of its first row. A failure also returns
// 0, so the result alone does not prove that there are no rows.
int SyncJournalDb::countRows(const QByteArray &sql, const QString &failureText)
{
    int count = 0;

    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return count;

    SqlQuery query(_db);
    if (query.prepare(sql) != SQLITE_OK || !query.exec()) {
        sqlFail(failureText, query);
        return count;
    }
    if (query.next().hasRow)
        count = query.intValue(0);
    return count;
}

} // namespace FHC
