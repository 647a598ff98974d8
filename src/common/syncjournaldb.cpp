/*
 * Keeps the sync state of one folder in a SQLite file: file metadata, transfer resume data, poll
 * jobs, the error blacklist, selective sync lists, conflicts and pin states. A typical operation
 * locks _mutex, calls checkConnect(), which opens, sets up and upgrades the file if no connection
 * is open, and then runs a statement from _queryManager or a local SqlQuery. Rows are found by a
 * hash of their path or by a text range that covers a directory's subtree. Failures are either
 * reported to the caller or passed to sqlFail(), which closes the connection so that a later call
 * opens it anew.
 */
#include "syncjournaldb.h"

#include "asserts.h"
#include "checksums.h"
#include "filesystembase.h"
#include "sqlquery.h"
#include "utility.h"
#include "version.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <sqlite3.h>
#include <sys/vfs.h>

#include <initializer_list>

namespace FHC {

// The default level is info, so the qCDebug messages about transactions, column lists and stale
// entries stay hidden until debug output is enabled for this category.
Q_LOGGING_CATEGORY(lcDb, "tidewell.sync.database", QtInfoMsg)

namespace {

    // Schema version written by this client.
    constexpr int versionMajor = 3;
    // updateVersionRow() writes these numbers into the version row. Raising them changes no table
    // layout: the upgrade steps decide by the columns a table really has, not by the recorded
    // version.
    constexpr int versionMinor = 4;
    constexpr int versionPatch = 2;

    // The historic file name of a journal, appended to the folder path.
    const char oldJournalName[] = ".treelay_journal.db";

    // The UPDATE statements that mark directories for rediscovery spell the same text out inside
    // their SQL. Both spellings have to change together, or directories would carry two different
    // marks.
    const char invalidEtag[] = "_invalid_";

    // Rows of a file record; the blanks are part of the statement.
    const QByteArray getFileRecordQuery = QByteArrayLiteral(
        "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize,"
        "  ignoredChildrenRemote, contentchecksumtype.name || ':' || contentChecksum, e2eMangledName, isE2eEncrypted "
        " FROM metadata"
        "  LEFT JOIN checksumtype as contentchecksumtype ON metadata.contentChecksumTypeId == contentchecksumtype.id");

    // Copies the current row of a query built on getFileRecordQuery. The indexes 0 to 11 follow
    // the order of that SELECT list, so a column inserted in the middle there shifts the numbers
    // here. The query must stand on a row when this is called.
    void fillFileRecordFromGetQuery(SyncJournalFileRecord &rec, SqlQuery &query)
    {
        rec._path = query.baValue(0);
        // SQLite integers are signed 64-bit values. The cast maps a negative stored number back to
        // the upper half of the unsigned range, for example -1 to 2^64-1.
        rec._inode = static_cast<quint64>(query.int64Value(1));
        rec._modtime = query.int64Value(2);
        rec._type = static_cast<ItemType>(query.intValue(3));
        rec._etag = query.baValue(4);
        rec._fileId = query.baValue(5);
        rec._remotePerm = RemotePermissions::fromDbValue(query.baValue(6));
        rec._fileSize = query.int64Value(7);
        // This column was added by an upgrade step without a default, so rows written before that
        // upgrade hold NULL here.
        rec._ignoredChildrenRemote = query.intValue(8) > 0;
        // The SQL joins type name and checksum as "name:checksum". A type id of 0 matches no
        // checksumtype row, the joined name is then NULL, and in SQL a NULL operand makes the
        // whole concatenation NULL.
        rec._checksumHeader = query.baValue(9);
        rec._e2eMangledName = query.baValue(10);
        rec._isE2eEncrypted = query.intValue(11) > 0;
    }

    // Values from the environment reach SQL text only when they are one of
    // the words SQLite knows for the setting.
    QByteArray whitelistedEnv(const char *name, std::initializer_list<const char *> allowed)
    {
        const QByteArray raw = qgetenv(name).trimmed();
        if (raw.isEmpty())
            return {};
        // Comparing and returning the upper-case form lets the variable be written in either case:
        // " wal " is trimmed and becomes "WAL", which is the form the rest of the class compares
        // against.
        const QByteArray value = raw.toUpper();
        for (const char *word : allowed) {
            if (value == word)
                return value;
        }
        // An unknown word is handled like an unset variable: the caller gets an empty value and
        // falls back to its own default.
        qCWarning(lcDb) << "Ignoring" << name << "with the unknown value" << raw;
        return {};
    }

    // The value lives in a function-local static, so the environment is read at the first call and
    // a later change of the variable has no effect in this process. The returned reference stays
    // valid because the static outlives the callers.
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
        // The subtractions wrap modulo 2^64, which unsigned arithmetic guarantees. The order of
        // the lines and the shift counts decide the result, and results are stored on disk as
        // phash, so altering one of them makes existing rows unfindable.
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

    // Hashes length bytes in blocks of 24, adds the remaining 0 to 23 bytes and the length, and
    // mixes once more. The result is the primary key of metadata and the content of the parent
    // index, so it has to stay the same across releases and platforms.
    quint64 hash64(const unsigned char *k, quint64 length)
    {
        quint64 a = 0;
        quint64 b = 0;
        quint64 c = 0x9e3779b97f4a7c13ULL;
        quint64 len = length;

        // Assembles eight bytes with the first one lowest, whatever the byte order of the machine:
        // the bytes 01 02 00 00 00 00 00 00 give 0x0201. A plain memory read would give other
        // hashes on a big-endian platform.
        auto word = [](const unsigned char *p) {
            quint64 v = 0;
            for (int i = 7; i >= 0; --i)
                v = (v << 8) | p[i];
            return v;
        };

        // With 30 bytes this loop runs once and leaves 6 for the tail below. With exactly 24 it
        // leaves none.
        while (len >= 24) {
            a += word(k);
            b += word(k + 8);
            c += word(k + 16);
            mix64(a, b, c);
            k += 24;
            len -= 24;
        }

        // Adding the full length, not the remaining one, separates inputs whose tails differ just
        // in trailing zero bytes.
        c += length;
        // Bytes 0 to 7 of the tail go into a, 8 to 15 into b and 16 to 22 into c. The shifts for c
        // start at 8 bits because its lowest byte is left to the length. For the three bytes of
        // "a/b" the value added to a is 0x622F61.
        for (quint64 i = 0; i < len; ++i) {
            const quint64 byte = k[i];
            if (i < 8)
                a += byte << (8 * i);
            else if (i < 16)
                b += byte << (8 * (i - 8));
            else
                c += byte << (8 * (i - 15));
        }
        // This final round also runs for an empty input, so the root path, whose length is 0, gets
        // a regular hash as well.
        mix64(a, b, c);
        return c;
    }

    // The SQL function parent_hash(path): it hashes what stands before the last slash. For "a/b/c"
    // that is the hash of "a/b", and for "a" the hash of the empty path. listFilesInPath()
    // compares it with getPHash() of the directory, so both have to use the same hash function.
    void parentHashFunction(sqlite3_context *ctx, int, sqlite3_value **argv)
    {
        const auto *text = sqlite3_value_text(argv[0]);
        if (!text) {
            // Only a foreign or damaged file holds a NULL path.
            sqlite3_result_null(ctx);
            return;
        }
        // The byte count is asked for after sqlite3_value_text(), because that call may convert
        // the value and the count has to describe the converted text.
        const QByteArray path(reinterpret_cast<const char *>(text), sqlite3_value_bytes(argv[0]));
        const int slash = path.lastIndexOf('/');
        sqlite3_result_int64(ctx, SyncJournalDb::getPHash(slash < 0 ? QByteArray() : path.left(slash)));
    }

    // Tells whether child lies exactly one level below parent. With parent "a", the path "a/b"
    // passes, "a/b/c" fails on its second slash, "ab/c" fails because no slash follows the prefix,
    // and "a/" fails because it has no name after the slash.
    bool isDirectChild(const QByteArray &parent, const QByteArray &child)
    {
        if (child.isEmpty())
            return false;
        // The root is the empty path and its children carry no leading slash, so a child of the
        // root is recognised by having no slash at all.
        if (parent.isEmpty())
            return !child.contains('/');
        return child.size() > parent.size() + 1
            && child.startsWith(parent)
            && child.at(parent.size()) == '/'
            && child.indexOf('/', parent.size() + 1) < 0;
    }

    // Runs the checkpoint of an old journal and closes it, so that its
    // content sits in the single main file before the file is renamed.
    bool checkpointAndClose(const QString &path)
    {
        // SQLite can hand out a handle even when opening fails. That handle still has to be
        // closed, which is why the code below runs on to sqlite3_close() instead of returning
        // early.
        sqlite3 *db = nullptr;
        int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc == SQLITE_OK) {
            // Gives another process that still uses the old journal time to release its locks
            // before the checkpoint is reported as busy.
            sqlite3_busy_timeout(db, SqlDatabase::busyTimeout());
            sqlite3_stmt *stmt = nullptr;
            // TRUNCATE copies the content of the write-ahead log into the main file and then cuts
            // the log to zero bytes, so nothing is left in the log that the renamed file would
            // need.
            rc = sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE);", -1, &stmt, nullptr);
            if (rc == SQLITE_OK) {
                rc = sqlite3_step(stmt);
                if (rc == SQLITE_ROW) {
                    // First column: 1 when the checkpoint could not complete.
                    rc = sqlite3_column_int(stmt, 0) == 0 ? SQLITE_OK : SQLITE_BUSY;
                } else if (rc == SQLITE_DONE) {
                    rc = SQLITE_OK;
                }
            }
            // The statement must be finalized before the connection is closed, since
            // sqlite3_close() refuses with SQLITE_BUSY while statements are open. Finalizing a
            // null pointer, as after a failed prepare, does nothing.
            sqlite3_finalize(stmt);
        }
        // The message belongs to the connection and is gone after sqlite3_close(), so it is copied
        // first.
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString();
        // A refused close counts as a failure just when the earlier steps succeeded, so that it
        // does not hide their error code.
        if (sqlite3_close(db) != SQLITE_OK && rc == SQLITE_OK)
            rc = SQLITE_BUSY;

        if (rc == SQLITE_OK)
            return true;
        if (SqlDatabase::isCorruptionError(rc)) {
            // A damaged file can still be taken over: opening it moves it aside.
            qCWarning(lcDb) << "Database migration: the old journal" << path << "is damaged:" << message;
            return true;
        }
        qCWarning(lcDb) << "Database migration: could not checkpoint" << path << ":" << rc << message;
        return false;
    }

} // namespace

// The journal mode is settled here, before the file is opened: a valid environment value wins,
// otherwise the file system of the journal's directory decides. checkConnect() may later replace
// it with DELETE.
SyncJournalDb::SyncJournalDb(const QString &dbFilePath, QObject *parent)
    : QObject(parent)
    , _dbFile(dbFilePath)
{
    _journalMode = envJournalMode();
    if (_journalMode.isEmpty())
        _journalMode = defaultJournalMode(_dbFile);
}

// Closing commits a running transaction, so writes that were not yet committed are kept when the
// object goes away.
SyncJournalDb::~SyncJournalDb()
{
    close();
}

// Maps the type number reported by statfs() to a journal mode. An unknown file system gets WAL.
QByteArray SyncJournalDb::journalModeForFileSystemType(qint64 fsType)
{
    // The type field can be signed and narrower than 64 bits, so a number with the top bit set may
    // arrive negative. The cast keeps the low 32 bits: -11317950 becomes 0xFF534D42 and matches
    // its case.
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
    // Making the path absolute first matters for a bare file name, whose directory is then the
    // current one rather than an empty string.
    const QByteArray dir = QFileInfo(dbPath).absolutePath().toUtf8();
    // If the directory cannot be queried, for example because it does not exist, the mode falls
    // back to WAL. The SHMMAP branch of checkConnect() can still switch to DELETE later.
    if (statfs(dir.constData(), &info) != 0)
        return QByteArrayLiteral("WAL");
    const QByteArray mode = journalModeForFileSystemType(static_cast<qint64>(info.f_type));
    if (mode != "WAL")
        qCInfo(lcDb) << "Mounted sync dir, do not use WAL for" << dbPath;
    return mode;
}

// Derives the journal's file name from account and folders, so the same inputs lead to the same
// file at each start. Altering the key's format or the digest would make the client look for
// another file and leave the existing journal behind.
QString SyncJournalDb::makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath, const QString &user)
{
    const QString key = QStringLiteral("%1@%2:%3").arg(user, remoteUrl.toString(), remotePath);
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5);
    // Six digest bytes become 12 hex digits, so the name has the form ".sync_" plus 12 digits plus
    // ".db", 21 characters in total.
    const QString name = QStringLiteral(".sync_") + QString::fromLatin1(digest.left(6).toHex()) + QStringLiteral(".db");

    // Probe that the place is writable; only a file this probe created is removed again.
    const QString filePath = QDir(localPath).filePath(name);
    // An existing file ends the probe at once, so a journal in use is neither opened nor removed
    // here.
    QFile file(filePath);
    if (file.exists())
        return name;
    // NewOnly makes opening fail if the file has appeared since the check above. The remove()
    // below therefore hits a file that this call created.
    if (file.open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
        file.close();
        file.remove();
        return name;
    }
    // The name is returned in this case too. The caller sees the problem later, when opening the
    // database fails.
    qCWarning(lcDb) << "Could not find a writable database path" << filePath << file.errorString();
    return name;
}

// Moves a journal with the historic name to its new path, together with its side files. Returns
// true when there is nothing to move or the move succeeded, and false when the old journal could
// not be taken over. It has to run before the new path is opened, because opening creates the file
// and the old journal would then be left alone.
bool SyncJournalDb::maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath)
{
    // The name is appended without a separator, so localPath has to end with a slash.
    const QString oldDbName = localPath + QLatin1String(oldJournalName);
    if (!FileSystem::fileExists(oldDbName))
        return true;

    // A journal of the new name is the newer state: it is never replaced.
    if (FileSystem::fileExists(absoluteJournalPath)) {
        qCWarning(lcDb) << "Database migration: keeping" << absoluteJournalPath << "and leaving the old journal"
                        << oldDbName << "alone";
        return true;
    }
    // Side files without their database would be replayed into the moved journal.
    for (const char *suffix : { "-wal", "-shm", "-journal" }) {
        // SQLite ties these files to a database purely by name. A leftover "-wal" beside the new
        // path would be taken for the log of the journal moved there.
        const QString side = absoluteJournalPath + QLatin1String(suffix);
        if (FileSystem::fileExists(side)) {
            qCWarning(lcDb) << "Database migration: found" << side << "without its database, not migrating" << oldDbName;
            return false;
        }
    }

    // Has to come before the rename: until the checkpoint, recent changes may exist in the "-wal"
    // file alone, and the main file by itself would be outdated.
    if (!checkpointAndClose(oldDbName))
        return false;

    QString error;
    if (!FileSystem::rename(oldDbName, absoluteJournalPath, &error)) {
        qCWarning(lcDb) << "Database migration: could not rename" << oldDbName << "to" << absoluteJournalPath << ":" << error;
        return false;
    }
    // After a completed checkpoint and a clean close these files are normally gone. They can
    // remain when the old journal was damaged or is open elsewhere, and then they have to follow
    // the main file's new name.
    for (const char *suffix : { "-wal", "-shm" }) {
        const QString from = oldDbName + QLatin1String(suffix);
        if (!FileSystem::fileExists(from))
            continue;
        const QString to = absoluteJournalPath + QLatin1String(suffix);
        if (!FileSystem::rename(from, to, &error)) {
            qCWarning(lcDb) << "Database migration: could not rename" << from << "to" << to << ":" << error;
            return false;
        }
    }

    qCInfo(lcDb) << "Journal successfully migrated from" << oldDbName << "to" << absoluteJournalPath;
    return true;
}

// Looks at the disk and not at the connection, so it also answers before the first open() and
// after a close().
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

// Reports the state of the connection without trying to establish one, unlike open().
bool SyncJournalDb::isOpen()
{
    QMutexLocker locker(&_mutex);
    return _db.isOpen();
}

// The hash that identifies a path in metadata. The cast to a signed number keeps the 64 bits,
// because SQLite has no unsigned integer. Two paths can share a hash, so lookups compare the path
// of the row they find.
qint64 SyncJournalDb::getPHash(const QByteArray &path)
{
    return static_cast<qint64>(hash64(reinterpret_cast<const unsigned char *>(path.constData()), static_cast<quint64>(path.size())));
}

bool SyncJournalDb::runStep(SqlQuery &query, const QByteArray &sql, const QString &failureText)
{
    if (query.prepare(sql) != SQLITE_OK || !query.exec())
        return sqlFail(failureText, query);
    // PRAGMAs and SELECTs take effect when stepped.
    if ((query.isPragma() || query.isSelect()) && !query.next().succeeded)
        return sqlFail(failureText, query);
    return true;
}

// Makes sure a usable connection exists: it opens the file, configures SQLite, creates and
// upgrades the tables and prepares statements that other methods fetch without SQL. The caller
// holds _mutex. Methods called from here, such as close() and tableColumns(), lock it again, so
// the mutex has to be recursive. With an open connection it merely checks that the file is still
// there.
bool SyncJournalDb::checkConnect()
{
    if (_db.isOpen()) {
        // On Unix an open database stays writable after its file was deleted, and the written data
        // would vanish with the last handle. This call therefore fails and closes the connection.
        // The next call finds no connection and opens a new file.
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

    // Confirms that opening really left a file under this name, because the check at the top of
    // this method compares against the same name on later calls.
    if (!QFile::exists(_dbFile)) {
        qCWarning(lcDb) << "Database file" << _dbFile << "does not exist";
        closeConnection();
        return false;
    }

    SqlQuery pragma(_db);
    if (!runStep(pragma, "SELECT sqlite_version();", QStringLiteral("SELECT sqlite_version()")))
        return false;
    qCInfo(lcDb) << "sqlite3 version" << pragma.stringValue(0);

    // Without a valid environment value the connection asks for exclusive locking. This is set
    // before the journal mode, since SQLite can run WAL without a shared memory file if the
    // connection is already exclusive when it first uses the log.
    const QByteArray lockingMode = envLockingMode().isEmpty() ? QByteArrayLiteral("EXCLUSIVE") : envLockingMode();
    if (!runStep(pragma, "PRAGMA locking_mode=" + lockingMode + ";", QStringLiteral("Set PRAGMA locking_mode")))
        return false;
    qCInfo(lcDb) << "sqlite3 locking_mode=" << pragma.stringValue(0);

    if (!runStep(pragma, "PRAGMA journal_mode=" + _journalMode + ";", QStringLiteral("Set PRAGMA journal_mode")))
        return false;
    qCInfo(lcDb) << "sqlite3 journal_mode=" << pragma.stringValue(0);

    const QByteArray tempStore = envTempStore();
    if (!tempStore.isEmpty()) {
        if (!runStep(pragma, "PRAGMA temp_store = " + tempStore + ";", QStringLiteral("Set PRAGMA temp_store")))
            return false;
        qCInfo(lcDb) << "sqlite3 with temp_store =" << tempStore;
    }

    // With WAL, NORMAL keeps the database consistent after a power loss, although the latest
    // commits may be missing. The other modes get FULL, so that they sync at every critical
    // moment.
    const QByteArray synchronousMode = _journalMode.compare("wal", Qt::CaseInsensitive) == 0 ? "NORMAL" : "FULL";
    if (!runStep(pragma, "PRAGMA synchronous = " + synchronousMode + ";", QStringLiteral("Set PRAGMA synchronous")))
        return false;
    qCInfo(lcDb) << "sqlite3 synchronous=" << synchronousMode;

    if (!runStep(pragma, "PRAGMA case_sensitive_like = ON;", QStringLiteral("Set PRAGMA case_sensitivity")))
        return false;

    // The parent index and the children listing are built on this function.
    const int rc = sqlite3_create_function(_db.sqliteDb(), "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
        nullptr, &parentHashFunction, nullptr, nullptr);
    // SQLite keeps such functions per connection, so each newly opened one needs the registration.
    // It comes before the tables are touched, because writing to metadata also evaluates the
    // function for the index on parent_hash(path).
    if (rc != SQLITE_OK) {
        qCWarning(lcDb) << "SQL Error" << "Register parent_hash" << sqlite3_errmsg(_db.sqliteDb());
        closeConnection();
        return false;
    }

    // Table creation, the version row and the forced rediscovery share this transaction. It is
    // committed once they have all succeeded.
    startTransaction();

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

    // The statements use IF NOT EXISTS, so on an existing journal they leave its tables as they
    // are. Columns that an older table lacks are added afterwards by updateDatabaseStructure().
    SqlQuery createQuery(_db);
    for (const auto &table : tables) {
        if (createQuery.prepare(table.second) == SQLITE_OK && createQuery.exec())
            continue;
        // This error means the shared memory file of WAL could not be mapped. It shows on the
        // first table, since that is where the database is first written. The retry runs at most
        // once, because it sets the mode to DELETE and this condition excludes that mode.
        if (qstrcmp(table.first, "metadata") == 0 && _journalMode != "DELETE" && createQuery.errorId() == SQLITE_IOERR
            && sqlite3_extended_errcode(_db.sqliteDb()) == SQLITE_IOERR_SHMMAP) {
            qCWarning(lcDb) << "IO error SHMMAP on table creation, attempting with DELETE journal mode";
            _journalMode = "DELETE";
            // Ends the transaction and resets its state before closing, so that the nested
            // checkConnect() starts from a clean connection and goes through the whole setup again
            // with the new mode.
            commitTransaction();
            closeConnection();
            return checkConnect();
        }
        return sqlFail(QStringLiteral("Create table ") + QLatin1String(table.first), createQuery);
    }

    bool forceRemoteDiscovery = false;
    if (!updateVersionRow(&forceRemoteDiscovery))
        return false;

    // In the same transaction as the version row: a crash must not leave a
    // rewritten version without the rediscovery it calls for.
    if (forceRemoteDiscovery && !forceRemoteDiscoveryNextSyncLocked()) {
        qCWarning(lcDb) << "SQL Error" << "Force remote discovery" << _db.error();
        closeConnection(); // rolls the version row back too
        return false;
    }

    // Secures tables and version before the upgrade steps start. If one of those fails, the next
    // open finds the tables and resumes with the columns that are still missing.
    commitInternal(QStringLiteral("checkConnect"));

    if (!updateDatabaseStructure()) {
        qCWarning(lcDb) << "Failed to update the database structure!";
        // No operation may run on a layout its statements do not expect.
        if (_db.isOpen()) {
            // Keeps the upgrade steps that did succeed. They are decided column by column, so the
            // next attempt skips them. If a step failed through sqlFail(), the connection is
            // closed already and this block is skipped.
            commitTransaction();
            closeConnection();
        }
        return false;
    }

    {
        // setDownloadInfo() and getAndDeleteStaleDownloadInfos() fetch this statement by its key
        // alone, so it has to be prepared before checkConnect() reports success.
        auto query = _queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery, QByteArrayLiteral("DELETE FROM downloadinfo WHERE path=?1"), _db);
        if (!query)
            return sqlFail(QStringLiteral("prepare _deleteDownloadInfoQuery"), *query);
    }
    {
        // The same arrangement for setUploadInfo() and deleteStaleUploadInfos(), which rely on
        // this statement being prepared.
        auto query = _queryManager.get(PreparedSqlQueryManager::DeleteUploadInfoQuery, QByteArrayLiteral("DELETE FROM uploadinfo WHERE path=?1"), _db);
        if (!query)
            return sqlFail(QStringLiteral("prepare _deleteQuery"), *query);
    }
    {
        // Prepared after the upgrade, because lastTryTime, ignoreDuration, renameTarget,
        // errorCategory and requestId are columns that the upgrade adds. errorBlacklistEntry()
        // reads the results in this order.
        QByteArray sql("SELECT lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime, ignoreDuration, renameTarget, "
                       "errorCategory, requestId FROM blacklist WHERE path=?1");
        // Where the file system preserves but does not distinguish case, "Foo" and "foo" name the
        // same file, so an entry stored under one spelling has to be found under the other. The
        // index on blacklist(path collate nocase) serves this comparison.
        if (Utility::fsCasePreserving())
            sql += " COLLATE NOCASE";
        auto query = _queryManager.get(PreparedSqlQueryManager::GetErrorBlacklistQuery, sql, _db);
        if (!query)
            return sqlFail(QStringLiteral("prepare _getErrorBlacklistQuery"), *query);
    }

    // Passing false leaves the connection without a running transaction. Later statements commit
    // one by one until a caller starts a transaction.
    commitInternal(QStringLiteral("checkConnect End"), false);

    // Lets lookups on a new journal return before they run a query. A failed count yields -1,
    // which is not 0, so the lookups then query the table as usual.
    _metadataTableIsEmpty = getFileRecordCount() == 0;

    // The empty suffix stands for the database file itself, and the others for the side files
    // SQLite may create next to it.
    for (const char *suffix : { "", "-wal", "-shm", "-journal" })
        FileSystem::setFileHidden(_dbFile + QLatin1String(suffix), true);

    return true;
}

// Brings the version row up to this client's version and tells through forceRediscovery whether
// the directories need a fresh listing. The flag is only ever set to true here, so the caller has
// to initialise it to false.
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
    // Ends the SELECT before the same table is updated. The three numbers were copied out above,
    // since the row is no longer readable afterwards.
    versionQuery.finish();

    if (major == 1 && minor == 8 && (patch == 0 || patch == 1)) {
        qCInfo(lcDb) << "possibleUpgradeFromSkerry_1_8_0_or_1 detected!";
        *forceRediscovery = true;
    }
    // A journal of version 2.1.5 matches and gets the flag, while 2.3.0 does not. In both cases
    // the row is then rewritten to the current version, so the rediscovery is requested once and
    // not at each open.
    if (major == 2 && minor <= 2) {
        qCInfo(lcDb) << "upgrade form client < 2.3.0 detected! forcing remote discovery";
        *forceRediscovery = true;
    }

    // An unchanged version needs no write, which spares an ordinary start the UPDATE.
    if (major == versionMajor && minor == versionMinor && patch == versionPatch)
        return true;

    SqlQuery update(_db);
    if (update.prepare("UPDATE version SET major=?1, minor=?2, patch =?3, custom=?4 "
                       "WHERE major=?5 AND minor=?6 AND patch=?7;")
        != SQLITE_OK)
        return sqlFail(QStringLiteral("Update version"), update);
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
    // Transactions do not nest: a second start joins the one that is running, and the next commit
    // ends it for both callers.
    if (_transaction != 0) {
        qCDebug(lcDb) << "Database Transaction is running, not starting another one!";
        return;
    }
    // If BEGIN fails, _transaction stays 0. The statements that follow still run, but each is
    // committed on its own.
    if (!_db.transaction()) {
        qCWarning(lcDb) << "ERROR starting transaction:" << _db.error();
        return;
    }
    _transaction = 1;
}

// Commits if a transaction is running and otherwise does nothing, so failure and close paths may
// call it without checking first. _transaction stays 1 after a failed commit that can be repeated.
void SyncJournalDb::commitTransaction()
{
    if (_transaction != 1) {
        qCDebug(lcDb) << "No database Transaction to commit";
        return;
    }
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

// Commits and optionally opens the next transaction. If the commit was busy, the old transaction
// is still marked as running, startTransaction() leaves it in place, and its writes wait for the
// next commit. The caller holds _mutex.
void SyncJournalDb::commitInternal(const QString &context, bool startTransaction)
{
    qCDebug(lcDb) << "Transaction commit" << context << (startTransaction ? "and starting new transaction" : "");
    commitTransaction();
    if (startTransaction)
        this->startTransaction();
}

void SyncJournalDb::commit(const QString &context, bool startTransaction)
{
    QMutexLocker locker(&_mutex);
    commitInternal(context, startTransaction);
}

// Guarantees a commit point between earlier and later writes: a running transaction is committed
// and replaced by a new one, and if none was running, one is started.
void SyncJournalDb::commitIfNeededAndStartNewTransaction(const QString &context)
{
    QMutexLocker locker(&_mutex);
    if (_transaction == 1)
        commitInternal(context, true);
    else
        startTransaction();
}

// Drops the connection without committing, so SQLite rolls back whatever is still open.
// checkConnect() depends on that when the rediscovery mark fails. Callers that want to keep their
// writes call commitTransaction() first.
void SyncJournalDb::closeConnection()
{
    _db.close();
    // A closed connection has no transaction, and a reopened file may hold
    // another checksumtype table than the one the cached ids came from.
    _transaction = 0;
    _checksumTypeCache.clear();
}

// The common exit for statements whose failure makes the connection doubtful: it commits the work
// done so far, logs, and closes the connection. The error text is read before closing, because it
// comes from the connection. It returns false, so that callers can write "return sqlFail(...)",
// and they must not go on using the connection.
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

    // The commit has to precede closeConnection(), which would otherwise discard the pending
    // writes.
    commitTransaction();
    closeConnection();

    // The filter and the empty-table flag describe the session that ends here. A stale true in the
    // flag would make lookups report "not found" for a journal that has rows when it is opened
    // again.
    _etagStorageFilter.clear();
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

// ---------------------------------------------------------------------------
// Upgrades

QVector<QByteArray> SyncJournalDb::tableColumns(const QByteArray &table)
{
    // Lists the column names of a table. An empty list stands for failure, which upgradeTable()
    // treats as an error: adding columns on the basis of an unread layout would fail on
    // duplicates.
    QMutexLocker locker(&_mutex);
    QVector<QByteArray> columns;
    if (!checkConnect())
        return columns;

    // The table name is bound, never spliced into the statement.
    SqlQuery query(_db);
    if (query.prepare("SELECT name FROM pragma_table_info(?1);") != SQLITE_OK)
        return columns;
    query.bindValue(1, table);
    if (!query.exec())
        return columns;
    // A list cut short by an error is thrown away, because a column missing from it would be taken
    // for one that has to be added.
    if (!forEachRow(query, [&] { columns.append(query.baValue(0)); }))
        return {};
    qCDebug(lcDb) << "Columns in the current journal:" << columns;
    return columns;
}

// Expects an open connection, since checkConnect() itself calls it at the end of the setup. The
// result -1 means the count failed and must not be taken for an empty table.
int SyncJournalDb::getFileRecordCount()
{
    QMutexLocker locker(&_mutex);
    SqlQuery query(_db);
    if (query.prepare("SELECT COUNT(*) FROM metadata") != SQLITE_OK || !query.exec())
        return -1;
    const auto step = query.next();
    if (step.hasRow)
        return query.intValue(0);
    return -1;
}

// For callers that hold _mutex and have a connection. Type 2 is ItemTypeDirectory, as a
// static_assert further down confirms. A failure is handed back without closing, because the
// callers react differently: checkConnect() rolls back, while forceRemoteDiscoveryNextSync()
// commits first.
bool SyncJournalDb::forceRemoteDiscoveryNextSyncLocked()
{
    qCInfo(lcDb) << "Forcing remote re-discovery by deleting folder Etags";
    SqlQuery query(_db);
    if (query.prepare("UPDATE metadata SET md5='_invalid_' WHERE type=2;") != SQLITE_OK)
        return false;
    return query.exec();
}

bool SyncJournalDb::updateDatabaseStructure()
{
    QMutexLocker locker(&_mutex);
    if (!updateMetadataTableStructure())
        return false;
    return updateErrorBlacklistTableStructure();
}

// Runs a statement that returns no rows. On false the connection has already been closed by
// sqlFail(), so a sequence of such calls has to stop at the first failure.
bool SyncJournalDb::execOrFail(const QByteArray &sql, const QString &failureText)
{
    SqlQuery query(_db);
    if (query.prepare(sql) != SQLITE_OK || !query.exec())
        return sqlFail(failureText, query);
    return true;
}

// Steps through the rows of an executed query and calls onRow for each. False means the scan broke
// off, so rows already delivered may be an incomplete set. That difference matters to callers that
// delete whatever they did not see.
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

// Executes the query and passes each row on as a record of its own, so no field carries over from
// one row to the next. The callers hold _mutex, so rowCallback runs under the lock and keeps other
// threads waiting.
bool SyncJournalDb::forEachFileRecord(SqlQuery &query, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    if (!query.exec())
        return false;
    return forEachRow(query, [&] {
        SyncJournalFileRecord rec;
        fillFileRecordFromGetQuery(rec, query);
        rowCallback(rec);
    });
}

// Reads a single number from a COUNT statement. Failures give 0 as well, so the result cannot tell
// an empty table from an unreadable one.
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

// One statement of a layout upgrade. Steps of the same missing column are
// decided on the columns read before the first of them ran.
struct SyncJournalDb::UpgradeStep
{
    const char *missingColumn; // nullptr: run always
    const char *sql;
    const char *failureText;
    const char *commitContext; // nullptr: commit later, with another step
};

// Applies the steps in order, skipping those whose column already exists. A step without a commit
// context stays in the running transaction until a later one commits, so a column and the index
// that belongs to it are stored together.
bool SyncJournalDb::upgradeTable(const QByteArray &table, const UpgradeStep *steps, size_t count)
{
    // Read once for the whole run. Both "fileid" steps depend on that: if the list were refreshed
    // after the ALTER TABLE, the column would be found and its index would not be created.
    const auto columns = tableColumns(table);
    if (columns.isEmpty())
        return false;

    for (size_t i = 0; i < count; ++i) {
        const UpgradeStep &step = steps[i];
        if (step.missingColumn && columns.contains(step.missingColumn))
            continue;
        if (!execOrFail(step.sql, QString::fromLatin1(step.failureText)))
            return false;
        if (step.commitContext)
            commitInternal(QString::fromLatin1(step.commitContext));
    }
    return true;
}

// Adds the columns and indexes that metadata, uploadinfo and conflicts gained after their first
// layout. Steps without a column name run at each open and rely on IF NOT EXISTS. An interrupted
// upgrade resumes with the columns that are still missing.
bool SyncJournalDb::updateMetadataTableStructure()
{
    QMutexLocker locker(&_mutex);

    static const UpgradeStep metadataSteps[] = {
        { "fileid", "ALTER TABLE metadata ADD COLUMN fileid VARCHAR(128);", "updateMetadataTableStructure: Add column fileid", nullptr },
        { "fileid", "CREATE INDEX metadata_file_id ON metadata(fileid);", "updateMetadataTableStructure: create index fileid",
            "update database structure: add fileid col" },
        { "remotePerm", "ALTER TABLE metadata ADD COLUMN remotePerm VARCHAR(128);", "updateMetadataTableStructure: add column remotePerm",
            "update database structure (remotePerm)" },
        { "filesize", "ALTER TABLE metadata ADD COLUMN filesize BIGINT;", "updateDatabaseStructure: add column filesize",
            "update database structure: add filesize col" },
        { nullptr, "CREATE INDEX IF NOT EXISTS metadata_inode ON metadata(inode);", "updateMetadataTableStructure: create index inode",
            "update database structure: add inode index" },
        { nullptr, "CREATE INDEX IF NOT EXISTS metadata_path ON metadata(path);", "updateMetadataTableStructure: create index path",
            "update database structure: add path index" },
        { nullptr, "CREATE INDEX IF NOT EXISTS metadata_parent ON metadata(parent_hash(path));", "updateMetadataTableStructure: create index parent",
            "update database structure: add parent index" },
        { "ignoredChildrenRemote", "ALTER TABLE metadata ADD COLUMN ignoredChildrenRemote INT;",
            "updateMetadataTableStructure: add ignoredChildrenRemote column", "update database structure: add ignoredChildrenRemote col" },
        { "contentChecksum", "ALTER TABLE metadata ADD COLUMN contentChecksum TEXT;", "updateMetadataTableStructure: add contentChecksum column",
            "update database structure: add contentChecksum col" },
        { "contentChecksumTypeId", "ALTER TABLE metadata ADD COLUMN contentChecksumTypeId INTEGER;",
            "updateMetadataTableStructure: add contentChecksumTypeId column", "update database structure: add contentChecksumTypeId col" },
        { "e2eMangledName", "ALTER TABLE metadata ADD COLUMN e2eMangledName TEXT;", "updateMetadataTableStructure: add e2eMangledName column",
            "update database structure: add e2eMangledName col" },
        { "isE2eEncrypted", "ALTER TABLE metadata ADD COLUMN isE2eEncrypted INTEGER;", "updateMetadataTableStructure: add isE2eEncrypted column",
            "update database structure: add isE2eEncrypted col" },
    };
    // A freshly created uploadinfo table already contains this column, so the step applies to
    // journals whose table was created without it.
    static const UpgradeStep uploadInfoSteps[] = {
        { "contentChecksum", "ALTER TABLE uploadinfo ADD COLUMN contentChecksum TEXT;", "updateMetadataTableStructure: add contentChecksum column",
            "update database structure: add contentChecksum col for uploadinfo" },
    };
    // This step has no commit of its own. It is committed together with the e2eMangledName index
    // at the end of this method.
    static const UpgradeStep conflictsSteps[] = {
        { "basePath", "ALTER TABLE conflicts ADD COLUMN basePath TEXT;", "updateMetadataTableStructure: add basePath column", nullptr },
    };

    if (!upgradeTable("metadata", metadataSteps, std::size(metadataSteps))
        || !upgradeTable("uploadinfo", uploadInfoSteps, std::size(uploadInfoSteps))
        || !upgradeTable("conflicts", conflictsSteps, std::size(conflictsSteps)))
        return false;

    // Stands after the table steps because the column it indexes may have been added by them a
    // moment ago.
    if (!execOrFail("CREATE INDEX IF NOT EXISTS metadata_e2e_id ON metadata(e2eMangledName);", QStringLiteral("updateMetadataTableStructure: create index e2eMangledName")))
        return false;
    commitInternal(QStringLiteral("update database structure: add e2eMangledName index"));

    return true;
}

bool SyncJournalDb::updateErrorBlacklistTableStructure()
{
    QMutexLocker locker(&_mutex);

    // The two columns lastTryTime and ignoreDuration are added as a pair, and the absence of the
    // first stands for both. Sharing one commit keeps a crash from leaving the first without the
    // second, which later runs would not notice.
    static const UpgradeStep blacklistSteps[] = {
        { "lastTryTime", "ALTER TABLE blacklist ADD COLUMN lastTryTime INTEGER(8);", "updateBlacklistTableStructure: Add lastTryTime fileid", nullptr },
        { "lastTryTime", "ALTER TABLE blacklist ADD COLUMN ignoreDuration INTEGER(8);", "updateBlacklistTableStructure: Add ignoreDuration fileid",
            "update database structure: add lastTryTime, ignoreDuration cols" },
        { "renameTarget", "ALTER TABLE blacklist ADD COLUMN renameTarget VARCHAR(4096);", "updateBlacklistTableStructure: Add renameTarget",
            "update database structure: add renameTarget col" },
        { "errorCategory", "ALTER TABLE blacklist ADD COLUMN errorCategory INTEGER(8);", "updateBlacklistTableStructure: Add errorCategory",
            "update database structure: add errorCategory col" },
        { "requestId", "ALTER TABLE blacklist ADD COLUMN requestId VARCHAR(36);", "updateBlacklistTableStructure: Add requestId",
            "update database structure: add requestId col" },
        { nullptr, "CREATE INDEX IF NOT EXISTS blacklist_index ON blacklist(path collate nocase);",
            "updateErrorBlacklistTableStructure: create index blacklit", nullptr },
    };
    return upgradeTable("blacklist", blacklistSteps, std::size(blacklistSteps));
}

// Ends the protection of the marks set by schedulePathForRemoteDiscovery(). From then on
// setFileRecord() stores the etags it is given, even for directories above a scheduled path.
void SyncJournalDb::clearEtagStorageFilter()
{
    _etagStorageFilter.clear();
}

// ---------------------------------------------------------------------------
// File records

Result<void, QString> SyncJournalDb::setFileRecord(const SyncJournalFileRecord &_record)
{
    // A copy, because the filter below may replace the etag while the caller's record is to stay
    // unchanged.
    SyncJournalFileRecord record = _record;
    QMutexLocker locker(&_mutex);

    if (!_etagStorageFilter.isEmpty()) {
        // A directory scheduled for rediscovery keeps its invalid etag until
        // the next sync has listed it.
        const QByteArray prefix = record._path + '/';
        // The filter holds scheduled directories with a trailing slash. With "a/b/" in it, a
        // record for "a" has the prefix "a/" and one for "a/b" has "a/b/". Both match, so both
        // keep the invalid mark. A record for "a/c" does not match and is stored as given.
        for (const auto &it : qAsConst(_etagStorageFilter)) {
            if (it.startsWith(prefix)) {
                qCInfo(lcDb) << "Filtered writing the etag of" << prefix << "because it is a prefix of" << it;
                record._etag = invalidEtag;
                break;
            }
        }
    }

    qCInfo(lcDb) << "Updating file record for path:" << record._path << "inode:" << record._inode
                 << "modtime:" << record._modtime << "type:" << record._type << "etag:" << record._etag
                 << "fileId:" << record._fileId << "remotePerm:" << record._remotePerm.toString()
                 << "fileSize:" << record._fileSize << "checksum:" << record._checksumHeader
                 << "e2eMangledName:" << record._e2eMangledName << "isE2eEncrypted:" << (record._isE2eEncrypted ? "true" : "false");

    const qint64 phash = getPHash(record._path);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return tr("Failed to connect database.");
    }

    // Replaces a null array by an empty one that is not null, so that absent values reach the
    // binding in one form.
    const QByteArray etag = record._etag.isEmpty() ? QByteArray("") : record._etag;
    const QByteArray fileId = record._fileId.isEmpty() ? QByteArray("") : record._fileId;
    const QByteArray remotePerm = record._remotePerm.toDbValue();
    QByteArray checksumType;
    QByteArray checksum;
    // A header that cannot be parsed is stored as no checksum at all. This does not stop the rest
    // of the record from being written.
    if (!parseChecksumHeader(record._checksumHeader, &checksumType, &checksum)) {
        checksumType.clear();
        checksum.clear();
    }
    const int contentChecksumTypeId = mapChecksumType(checksumType);
    if (!checksumType.isEmpty() && contentChecksumTypeId == 0) {
        // Stored without its type the checksum would read back as none.
        qCWarning(lcDb) << "Could not map the checksum type" << checksumType << "of" << record._path;
        return tr("Failed to store the checksum type.");
    }

    // phash is the primary key, so OR REPLACE makes the new row take the place of an earlier one
    // for the same path. Columns left out here would be reset to NULL by the replacement, so the
    // statement has to name each one that carries data.
    const auto query = _queryManager.get(PreparedSqlQueryManager::SetFileRecordQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO metadata "
                          "(phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid, remotePerm, filesize, "
                          "ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, e2eMangledName, isE2eEncrypted) "
                          "VALUES (?1 , ?2, ?3 , ?4 , ?5 , ?6 , ?7,  ?8 , ?9 , ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18);"),
        _db);
    if (!query)
        return query->error();

    query->bindValue(1, phash);
    query->bindValue(2, record._path.length());
    query->bindValue(3, record._path);
    query->bindValue(4, record._inode);
    // uid, gid and mode are kept in the layout but carry nothing.
    query->bindValue(5, 0);
    query->bindValue(6, 0);
    query->bindValue(7, 0);
    query->bindValue(8, record._modtime);
    query->bindValue(9, record._type);
    query->bindValue(10, etag);
    query->bindValue(11, fileId);
    query->bindValue(12, remotePerm);
    query->bindValue(13, record._fileSize);
    query->bindValue(14, record._ignoredChildrenRemote ? 1 : 0);
    query->bindValue(15, checksum);
    query->bindValue(16, contentChecksumTypeId);
    query->bindValue(17, record._e2eMangledName);
    query->bindValue(18, record._isE2eEncrypted);

    if (!query->exec())
        return query->error();

    // From here on lookups must query the table. Leaving the flag set would hide the row just
    // written.
    _metadataTableIsEmpty = false;
    return {};
}

// Turns a checksum type name into its row id and creates the row on first use. The result 0 means
// no type or a failure, and it is free for that because SQLite numbers new rows from 1. Callers
// tell the two apart by checking whether the name was empty.
int SyncJournalDb::mapChecksumType(const QByteArray &checksumType)
{
    if (checksumType.isEmpty())
        return 0;

    const auto it = _checksumTypeCache.constFind(checksumType);
    if (it != _checksumTypeCache.cend())
        return *it;

    {
        // OR IGNORE lets the insert succeed without effect when the name exists. The id is
        // therefore read with a SELECT afterwards, which works for new and existing names alike.
        const auto query = _queryManager.get(PreparedSqlQueryManager::InsertChecksumTypeQuery,
            QByteArrayLiteral("INSERT OR IGNORE INTO checksumtype (name) VALUES (?1)"), _db);
        if (!query)
            return 0;
        query->bindValue(1, checksumType);
        if (!query->exec())
            return 0;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetChecksumTypeIdQuery,
        QByteArrayLiteral("SELECT id FROM checksumtype WHERE name=?1"), _db);
    if (!query)
        return 0;
    query->bindValue(1, checksumType);
    if (!query->exec())
        return 0;
    const auto step = query->next();
    if (!step.hasRow) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumType;
        return 0;
    }
    const int id = query->intValue(0);
    // Just successful lookups are cached, so a failure is tried again the next time.
    // closeConnection() empties the cache, as the ids belong to one database file.
    _checksumTypeCache[checksumType] = id;
    return id;
}

// The reverse of mapChecksumType(). An empty result stands for an unknown id as well as for a
// failed query.
QByteArray SyncJournalDb::getChecksumType(int checksumTypeId)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetChecksumTypeQuery,
        QByteArrayLiteral("SELECT name FROM checksumtype WHERE id=?1"), _db);
    if (!query)
        return {};
    query->bindValue(1, checksumTypeId);
    if (!query->exec())
        return {};
    if (!query->next().hasRow) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumTypeId;
        return {};
    }
    return query->baValue(0);
}

// Looks a path up by its hash. True means the question was answered, and rec->_path stays empty if
// there is no such record. False means the database failed. On the not-found paths before the
// query just _path is reset, so the other fields of rec may still hold the caller's old values.
bool SyncJournalDb::getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);

    // Callers see "not found" on every early return.
    rec->_path.clear();

    // Comes before checkConnect(), so on an empty journal the lookup costs neither a file check
    // nor a query.
    if (_metadataTableIsEmpty)
        return true;

    if (!checkConnect())
        return false;

    if (filename.isEmpty())
        return true;

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetFileRecordQuery, getFileRecordQuery + " WHERE phash=?1", _db);
    if (!query)
        return false;

    query->bindValue(1, getPHash(filename));

    if (!query->exec()) {
        // Closing after a failure makes the next operation go through the full setup of
        // checkConnect() instead of continuing on this connection.
        close();
        return false;
    }

    const auto next = query->next();
    if (!next.succeeded) {
        const QString err = query->error();
        qCWarning(lcDb) << "No journal entry found for" << filename << "Error:" << err;
        close();
        return false;
    }
    if (next.hasRow) {
        fillFileRecordFromGetQuery(*rec, *query);
        if (rec->_path != filename) {
            // Another path with the same hash: that row is not this file's.
            qCWarning(lcDb) << "hash collision" << filename << rec->_path;
            *rec = SyncJournalFileRecord();
        }
    }
    return true;
}

// The same contract as getFileRecord(), with the mangled name as the key. The column itself is
// compared and not a hash, so a row that is found needs no further check.
bool SyncJournalDb::getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);

    rec->_path.clear();

    if (_metadataTableIsEmpty)
        return true;

    if (!checkConnect())
        return false;

    if (mangledName.isEmpty())
        return true;

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetFileRecordByE2eMangledNameQuery,
        getFileRecordQuery + " WHERE e2eMangledName=?1", _db);
    if (!query)
        return false;

    query->bindValue(1, mangledName);

    if (!query->exec()) {
        close();
        return false;
    }

    const auto next = query->next();
    if (!next.succeeded) {
        const QString err = query->error();
        qCWarning(lcDb) << "No journal entry found for mangled name" << mangledName << "Error: " << err;
        close();
        return false;
    }
    if (next.hasRow)
        fillFileRecordFromGetQuery(*rec, *query);
    return true;
}

// Finds the record that last carried this inode. If several rows share the number, the first one
// delivered is used.
bool SyncJournalDb::getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);

    rec->_path.clear();

    // Inode 0 stands for "unknown", and avoidRenamesOnNextSync() sets it on purpose. Searching for
    // it would return an unrelated file.
    if (!inode || _metadataTableIsEmpty)
        return true;

    if (!checkConnect())
        return false;

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetFileRecordByInodeQuery, getFileRecordQuery + " WHERE inode=?1", _db);
    if (!query)
        return false;

    query->bindValue(1, inode);

    if (!query->exec())
        return false;

    const auto next = query->next();
    if (!next.succeeded)
        return false;
    if (next.hasRow)
        fillFileRecordFromGetQuery(*rec, *query);
    return true;
}

// Several records can share a file id, so the result goes through a callback instead of a single
// record. An empty id is answered with no rows, because it is also the value that
// avoidRenamesOnNextSync() leaves behind.
bool SyncJournalDb::getFileRecordsByFileId(const QByteArray &fileId, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    QMutexLocker locker(&_mutex);

    if (fileId.isEmpty() || _metadataTableIsEmpty)
        return true;

    if (!checkConnect())
        return false;

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetFileRecordsByFileIdQuery, getFileRecordQuery + " WHERE fileid=?1", _db);
    if (!query)
        return false;

    query->bindValue(1, fileId);
    return forEachFileRecord(*query, rowCallback);
}

// Lists the whole subtree below path without path itself. The range works because '0' follows '/'
// directly in ASCII: for "a" it selects names between "a/" and "a0", so "a/b" and "a/b/c" are in,
// while "a-b" sorts before it and "ab" after it. The upper bound lets an index on path serve the
// query, and no wildcard characters need escaping.
bool SyncJournalDb::getFilesBelowPath(const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    QMutexLocker locker(&_mutex);

    if (_metadataTableIsEmpty)
        return true;

    if (!checkConnect())
        return false;

    if (path.isEmpty()) {
        // The range test below selects nothing for the root: list everything.
        const auto query = _queryManager.get(PreparedSqlQueryManager::GetAllFilesQuery, getFileRecordQuery + " ORDER BY path||'/' ASC", _db);
        if (!query)
            return false;
        return forEachFileRecord(*query, rowCallback);
    }

    // The second range covers callers who pass an encrypted folder's mangled path: such rows are
    // found by e2eMangledName although their plain path lies elsewhere.
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetFilesBelowPathQuery,
        getFileRecordQuery + " WHERE (path > (?1||'/') AND path < (?1||'0')) "
                             "OR (e2eMangledName > (?1||'/') AND e2eMangledName < (?1||'0')) "
                             // With the '/' appended a directory's rows follow it directly.
                             "ORDER BY path||'/' ASC",
        _db);
    if (!query)
        return false;
    query->bindValue(1, path);
    return forEachFileRecord(*query, rowCallback);
}

// Lists the direct children of path. The expression in the WHERE clause matches the
// metadata_parent index, so SQLite can go to the children without walking through deeper levels.
bool SyncJournalDb::listFilesInPath(const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    QMutexLocker locker(&_mutex);

    if (_metadataTableIsEmpty)
        return true;

    if (!checkConnect())
        return false;

    const auto query = _queryManager.get(PreparedSqlQueryManager::ListFilesInPathQuery,
        getFileRecordQuery + " WHERE parent_hash(path) = ?1 ORDER BY path||'/' ASC", _db);
    if (!query)
        return false;
    query->bindValue(1, getPHash(path));

    return forEachFileRecord(*query, [&](const SyncJournalFileRecord &rec) {
        // Equal parent hashes do not make a child: check the path itself.
        if (!isDirectChild(path, rec._path)) {
            qCWarning(lcDb) << "hash collision" << path << rec._path;
            return;
        }
        rowCallback(rec);
    });
}

// Removes the record of one path and, if asked, the records below it. The two statements are
// separate because the range excludes the path itself. A missing record is no error.
bool SyncJournalDb::deleteFileRecord(const QString &filename, bool recursively)
{
    QMutexLocker locker(&_mutex);

    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    {
        const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteFileRecordQuery, QByteArrayLiteral("DELETE FROM metadata WHERE phash=?1"), _db);
        if (!query)
            return false;
        query->bindValue(1, getPHash(filename.toUtf8()));
        if (!query->exec())
            return false;
    }

    if (recursively) {
        // The same range as in getFilesBelowPath(): for "a" it takes "a/b" and "a/b/c" and leaves
        // "ab" and "a-b" alone.
        const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteFileRecordRecursivelyQuery,
            QByteArrayLiteral("DELETE FROM metadata WHERE (path > (?1||'/') AND path < (?1||'0'))"), _db);
        if (!query)
            return false;
        query->bindValue(1, filename);
        if (!query->exec())
            return false;
    }
    return true;
}

// Changes the checksum of an existing record and leaves its other columns untouched. If the path
// has no record, the UPDATE matches nothing and the method still returns true.
bool SyncJournalDb::updateFileRecordChecksum(const QString &filename, const QByteArray &contentChecksum, const QByteArray &contentChecksumType)
{
    QMutexLocker locker(&_mutex);

    qCInfo(lcDb) << "Updating file checksum" << filename << contentChecksum << contentChecksumType;

    const qint64 phash = getPHash(filename.toUtf8());
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    // The same rule as in setFileRecord(): a named type without an id aborts the write, since 0
    // would store the checksum as one without a type.
    const int checksumTypeId = mapChecksumType(contentChecksumType);
    if (!contentChecksumType.isEmpty() && checksumTypeId == 0)
        return false;

    const auto query = _queryManager.get(PreparedSqlQueryManager::UpdateFileRecordChecksumQuery,
        QByteArrayLiteral("UPDATE metadata SET contentChecksum = ?2, contentChecksumTypeId = ?3 WHERE phash == ?1;"), _db);
    if (!query)
        return false;
    query->bindValue(1, phash);
    query->bindValue(2, contentChecksum);
    query->bindValue(3, checksumTypeId);
    return query->exec();
}

// Takes over what the local file system reports, without touching etag, file id or checksum. As
// with the checksum update, true does not prove that a record existed.
bool SyncJournalDb::updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode)
{
    QMutexLocker locker(&_mutex);

    qCInfo(lcDb) << "Updating local metadata for:" << filename << modtime << size << inode;

    const qint64 phash = getPHash(filename.toUtf8());
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::UpdateLocalMetadataQuery,
        QByteArrayLiteral("UPDATE metadata SET inode=?2, modtime=?3, filesize=?4 WHERE phash == ?1;"), _db);
    if (!query)
        return false;
    query->bindValue(1, phash);
    query->bindValue(2, inode);
    query->bindValue(3, modtime);
    query->bindValue(4, size);
    return query->exec();
}

// Tells whether the path or its subtree contains files with local content, files without it, or
// both. The empty path covers the whole journal. An empty Optional means the question could not be
// answered, which differs from a result with both flags false.
Optional<SyncJournalDb::HydrationFlags> SyncJournalDb::hasHydratedOrDehydratedFiles(const QByteArray &filename)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};

    const auto query = _queryManager.get(PreparedSqlQueryManager::HasHydratedOrDehydratedFilesQuery,
        QByteArrayLiteral("SELECT DISTINCT type FROM metadata"
                          " WHERE ((path == ?1 OR (path > (?1||'/') AND path < (?1||'0'))) OR ?1 == '');"),
        _db);
    if (!query)
        return {};
    query->bindValue(1, filename);
    if (!query->exec())
        return {};

    HydrationFlags result;
    const bool complete = forEachRow(*query, [&] {
        const auto type = static_cast<ItemType>(query->intValue(0));
        // Files with a pending change count by their present state: one marked for dehydration is
        // still hydrated, and one marked for download is still dehydrated.
        if (type == ItemTypeFile || type == ItemTypeVirtualFileDehydration)
            result.hasHydrated = true;
        if (type == ItemTypeVirtualFile || type == ItemTypeVirtualFileDownload)
            result.hasDehydrated = true;
    });
    if (!complete)
        return {};
    return result;
}

// Empties metadata and leaves the other tables alone. _metadataTableIsEmpty is not set here, so
// lookups go on querying and simply find nothing.
void SyncJournalDb::clearFileTable()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;
    execOrFail("DELETE FROM metadata;", QStringLiteral("Clear file table"));
}

// Turns the placeholders below path into download requests and then invalidates directory etags,
// so that the next discovery reaches them. The empty path covers the whole tree. The path's own
// row is not changed by the first statement, since the range starts below it.
void SyncJournalDb::markVirtualFileForDownloadRecursively(const QByteArray &path)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    // The SQL contains the enum values as plain digits. These assertions stop the build if the
    // enum is renumbered, which would otherwise make the statement convert rows of another type.
    static_assert(ItemTypeVirtualFile == 4 && ItemTypeVirtualFileDownload == 5, "");
    SqlQuery query(_db);
    query.prepare("UPDATE metadata SET type=5 WHERE "
                  "((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '') "
                  "AND type=4;");
    query.bindValue(1, path);
    if (!query.exec()) {
        sqlFail(QStringLiteral("Mark virtual files for download"), query);
        return;
    }

    // Discovery must walk down to those files: invalidate the directories below, at and above the path.
    static_assert(ItemTypeDirectory == 2, "");
    // The last alternative finds the ancestors by turning the range around: for "a/b/c" the row
    // "a" matches, because "a/b/c" lies between "a/" and "a0". Without the ancestors, an unchanged
    // etag higher up would end the discovery before it reaches the path.
    query.prepare("UPDATE metadata SET md5='_invalid_' WHERE "
                  "((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '' OR (?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0')))) AND type == 2;");
    query.bindValue(1, path);
    if (!query.exec())
        sqlFail(QStringLiteral("Invalidate directory etags"), query);
}

// ---------------------------------------------------------------------------
// Transfer resume and poll records

bool operator==(const SyncJournalDb::DownloadInfo &lhs, const SyncJournalDb::DownloadInfo &rhs)
{
    return lhs._errorCount == rhs._errorCount
        && lhs._etag == rhs._etag
        && lhs._tmpfile == rhs._tmpfile
        && lhs._valid == rhs._valid;
}

bool operator==(const SyncJournalDb::UploadInfo &lhs, const SyncJournalDb::UploadInfo &rhs)
{
    return lhs._errorCount == rhs._errorCount
        && lhs._chunk == rhs._chunk
        && lhs._modtime == rhs._modtime
        && lhs._valid == rhs._valid
        && lhs._size == rhs._size
        && lhs._transferid == rhs._transferid
        && lhs._contentChecksum == rhs._contentChecksum;
}

// Runs a prepared one-parameter DELETE for each entry and stops at the first failure, leaving
// earlier deletions in effect. The statement is reset before each round, because SQLite rejects
// new bindings on a statement that has been stepped and not reset.
bool deleteBatch(SqlQuery &query, const QStringList &entries, const QString &name)
{
    if (entries.isEmpty())
        return true;

    qCDebug(lcDb) << "Removing stale" << name << "entries:" << entries.join(QStringLiteral(", "));
    for (const auto &entry : entries) {
        query.reset_and_clear_bindings();
        query.bindValue(1, entry);
        if (!query.exec())
            return false;
    }
    return true;
}

// _valid is set to true when a row was read, so callers check it to learn whether there is
// something to resume. A database failure looks the same as a missing entry.
SyncJournalDb::DownloadInfo SyncJournalDb::getDownloadInfo(const QString &file)
{
    QMutexLocker locker(&_mutex);

    DownloadInfo res;
    if (!checkConnect())
        return res;

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetDownloadInfoQuery,
        QByteArrayLiteral("SELECT tmpfile, etag, errorcount FROM downloadinfo WHERE path=?1"), _db);
    if (!query)
        return res;
    query->bindValue(1, file);
    if (!query->exec())
        return res;

    if (query->next().hasRow) {
        res._tmpfile = query->stringValue(0);
        res._etag = query->baValue(1);
        res._errorCount = query->intValue(2);
        res._valid = true;
    }
    return res;
}

// Stores the resume data of a download, or deletes it when i._valid is false. Deleting is thus
// expressed by passing an info that is not marked valid.
void SyncJournalDb::setDownloadInfo(const QString &file, const SyncJournalDb::DownloadInfo &i)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    if (i._valid) {
        const auto query = _queryManager.get(PreparedSqlQueryManager::SetDownloadInfoQuery,
            QByteArrayLiteral("INSERT OR REPLACE INTO downloadinfo (path, tmpfile, etag, errorcount) "
                              "VALUES ( ?1 , ?2, ?3, ?4 )"),
            _db);
        if (!query)
            return;
        query->bindValue(1, file);
        query->bindValue(2, i._tmpfile);
        query->bindValue(3, i._etag);
        query->bindValue(4, i._errorCount);
        if (!query->exec())
            qCWarning(lcDb) << "Could not store the download info of" << file << query->error();
    } else {
        // Fetched without SQL text: checkConnect() prepared the statement under this key, and it
        // succeeded a few lines above.
        const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery);
        query->bindValue(1, file);
        if (!query->exec())
            qCWarning(lcDb) << "Could not delete the download info of" << file << query->error();
    }
}

// Deletes the entries whose path is not in keep and returns them with their temporary file names,
// which are no longer recorded anywhere in this table afterwards. An empty result can also mean
// that reading or deleting failed.
QVector<SyncJournalDb::DownloadInfo> SyncJournalDb::getAndDeleteStaleDownloadInfos(const QSet<QString> &keep)
{
    QVector<SyncJournalDb::DownloadInfo> noEntries;
    QMutexLocker locker(&_mutex);

    if (!checkConnect())
        return noEntries;

    SqlQuery query(_db);
    if (query.prepare("SELECT tmpfile, etag, errorcount, path FROM downloadinfo") != SQLITE_OK || !query.exec())
        return noEntries;

    // The stale paths are collected first and deleted after the scan, so the table does not change
    // underneath the running SELECT.
    QStringList stalePaths;
    QVector<SyncJournalDb::DownloadInfo> removed;

    const bool complete = forEachRow(query, [&] {
        const QString file = query.stringValue(3);
        if (!keep.contains(file)) {
            stalePaths.append(file);
            DownloadInfo info;
            info._tmpfile = query.stringValue(0);
            info._etag = query.baValue(1);
            info._errorCount = query.intValue(2);
            info._valid = true;
            removed.append(info);
        }
    });
    if (!complete)
        return noEntries; // an incomplete scan must not delete anything

    {
        const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery);
        if (!deleteBatch(*deleteQuery, stalePaths, QStringLiteral("downloadinfo")))
            return noEntries;
    }

    return removed;
}

int SyncJournalDb::downloadInfoCount()
{
    return countRows("SELECT count(*) FROM downloadinfo", QStringLiteral("Count number of downloadinfo entries failed"));
}

SyncJournalDb::UploadInfo SyncJournalDb::getUploadInfo(const QString &file)
{
    QMutexLocker locker(&_mutex);

    UploadInfo res;
    if (!checkConnect())
        return res;

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetUploadInfoQuery,
        QByteArrayLiteral("SELECT chunk, transferid, errorcount, size, modtime, contentChecksum FROM uploadinfo WHERE path=?1"), _db);
    if (!query)
        return res;
    query->bindValue(1, file);
    if (!query->exec())
        return res;

    if (query->next().hasRow) {
        res._chunk = query->intValue(0);
        // Read as 64 bits because the id is unsigned: 3000000000 fits a uint but exceeds the
        // largest 32-bit signed int, 2147483647.
        res._transferid = static_cast<uint>(query->int64Value(1));
        res._errorCount = query->intValue(2);
        res._size = query->int64Value(3);
        res._modtime = query->int64Value(4);
        res._contentChecksum = query->baValue(5);
        res._valid = true;
    }
    return res;
}

// Follows the pattern of setDownloadInfo(): a valid info replaces the row of this path, an invalid
// one removes it.
void SyncJournalDb::setUploadInfo(const QString &file, const SyncJournalDb::UploadInfo &i)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    if (i._valid) {
        const auto query = _queryManager.get(PreparedSqlQueryManager::SetUploadInfoQuery,
            QByteArrayLiteral("INSERT OR REPLACE INTO uploadinfo "
                              "(path, chunk, transferid, errorcount, size, modtime, contentChecksum) "
                              "VALUES ( ?1 , ?2, ?3 , ?4 ,  ?5, ?6 , ?7 )"),
            _db);
        if (!query)
            return;
        query->bindValue(1, file);
        query->bindValue(2, i._chunk);
        query->bindValue(3, i._transferid);
        query->bindValue(4, i._errorCount);
        query->bindValue(5, i._size);
        query->bindValue(6, i._modtime);
        query->bindValue(7, i._contentChecksum);
        if (!query->exec())
            qCWarning(lcDb) << "Could not store the upload info of" << file << query->error();
    } else {
        const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteUploadInfoQuery);
        query->bindValue(1, file);
        if (!query->exec())
            qCWarning(lcDb) << "Could not delete the upload info of" << file << query->error();
    }
}

// Deletes the resume data of uploads whose path is not in keep and returns their transfer ids. The
// ids are gathered during the scan, since the rows are gone afterwards.
QVector<uint> SyncJournalDb::deleteStaleUploadInfos(const QSet<QString> &keep)
{
    QMutexLocker locker(&_mutex);
    QVector<uint> ids;

    if (!checkConnect())
        return ids;

    SqlQuery query(_db);
    if (query.prepare("SELECT path,transferid FROM uploadinfo") != SQLITE_OK || !query.exec())
        return ids;

    QStringList stalePaths;

    const bool complete = forEachRow(query, [&] {
        const QString file = query.stringValue(0);
        if (!keep.contains(file)) {
            stalePaths.append(file);
            ids.append(static_cast<uint>(query.int64Value(1)));
        }
    });
    if (!complete)
        return {}; // an incomplete scan must not delete anything

    const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::DeleteUploadInfoQuery);
    deleteBatch(*deleteQuery, stalePaths, QStringLiteral("uploadinfo"));
    return ids;
}

// Returns the pending poll jobs. If reading breaks off, the entries read so far are still returned
// and a warning is logged, so the list can be incomplete.
QVector<SyncJournalDb::PollInfo> SyncJournalDb::getPollInfos()
{
    QMutexLocker locker(&_mutex);

    QVector<SyncJournalDb::PollInfo> res;

    if (!checkConnect())
        return res;

    SqlQuery query(_db);
    if (query.prepare("SELECT path, modtime, filesize, pollpath FROM async_poll") != SQLITE_OK || !query.exec())
        return res;

    const bool complete = forEachRow(query, [&] {
        PollInfo info;
        info._file = query.stringValue(0);
        info._modtime = query.int64Value(1);
        info._fileSize = query.int64Value(2);
        info._url = query.stringValue(3);
        res.append(info);
    });
    if (!complete)
        qCWarning(lcDb) << "Reading the poll entries failed:" << query.error();
    return res;
}

// Replaces the poll job of a file. An empty _url means the job is done and its row is just
// deleted.
bool SyncJournalDb::setPollInfo(const SyncJournalDb::PollInfo &info)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return false;

    // async_poll has no key: replace the file's rows in one step, so no
    // duplicate appears and no entry is lost half-way.
    if (!execOrFail("SAVEPOINT setPollInfo;", QStringLiteral("Start replacing poll info")))
        return false;

    // Logs first, because the statements that follow would overwrite the error. ROLLBACK TO undoes
    // the changes but keeps the savepoint open, so RELEASE is needed as well. An open savepoint
    // would otherwise keep a transaction alive that _transaction knows nothing about.
    auto rollback = [this](const SqlQuery &failed) {
        qCWarning(lcDb) << "Storing the poll info failed:" << failed.error();
        if (execOrFail("ROLLBACK TO SAVEPOINT setPollInfo;", QStringLiteral("Roll back poll info")))
            execOrFail("RELEASE SAVEPOINT setPollInfo;", QStringLiteral("Roll back poll info"));
        return false;
    };

    SqlQuery query(_db);
    if (query.prepare("DELETE FROM async_poll WHERE path=?") != SQLITE_OK)
        return rollback(query);
    if (info._url.isEmpty())
        qCDebug(lcDb) << "Deleting Poll job" << info._file;
    query.bindValue(1, info._file);
    if (!query.exec())
        return rollback(query);

    if (!info._url.isEmpty()) {
        if (query.prepare("INSERT OR REPLACE INTO async_poll (path, modtime, filesize, pollpath) VALUES( ? , ? , ? , ? )") != SQLITE_OK)
            return rollback(query);
        query.bindValue(1, info._file);
        query.bindValue(2, info._modtime);
        query.bindValue(3, info._fileSize);
        query.bindValue(4, info._url);
        if (!query.exec())
            return rollback(query);
    }

    // Inside a running transaction RELEASE merges the change into it, and the change is stored
    // with the next commit. Without one, the savepoint was the outermost transaction and RELEASE
    // commits it.
    return execOrFail("RELEASE SAVEPOINT setPollInfo;", QStringLiteral("Store poll info"));
}

// ---------------------------------------------------------------------------
// Error blacklist

SyncJournalErrorBlacklistRecord SyncJournalDb::errorBlacklistEntry(const QString &file)
{
    SyncJournalErrorBlacklistRecord entry;
    if (file.isEmpty())
        return entry;

    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return entry;

    // Uses the statement prepared in checkConnect(), where the case rule of the comparison was
    // decided. The column indexes below follow its SELECT list.
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetErrorBlacklistQuery);
    query->bindValue(1, file);
    if (!query->exec())
        return entry;

    if (query->next().hasRow) {
        entry._lastTryEtag = query->baValue(0);
        entry._lastTryModtime = query->int64Value(1);
        entry._retryCount = query->intValue(2);
        entry._errorString = query->stringValue(3);
        entry._lastTryTime = query->int64Value(4);
        entry._ignoreDuration = query->int64Value(5);
        entry._renameTarget = query->stringValue(6);
        entry._errorCategory = static_cast<SyncJournalErrorBlacklistRecord::Category>(query->intValue(7));
        entry._requestId = query->baValue(8);
        entry._file = file;
    }
    return entry;
}

// Writes the entry as a whole. An existing row with the same path is replaced, so a caller that
// wants to raise the retry count has to pass the complete updated record.
void SyncJournalDb::setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item)
{
    QMutexLocker locker(&_mutex);

    qCInfo(lcDb) << "Setting blacklist entry for" << item._file << item._retryCount
                 << item._errorString << item._lastTryTime << item._ignoreDuration
                 << item._lastTryModtime << item._lastTryEtag << item._renameTarget
                 << item._errorCategory;

    if (!checkConnect())
        return;

    const auto query = _queryManager.get(PreparedSqlQueryManager::SetErrorBlacklistQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO blacklist "
                          "(path, lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime, ignoreDuration, renameTarget, errorCategory, requestId) "
                          "VALUES ( ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"),
        _db);
    if (!query)
        return;

    query->bindValue(1, item._file);
    query->bindValue(2, item._lastTryEtag);
    query->bindValue(3, item._lastTryModtime);
    query->bindValue(4, item._retryCount);
    query->bindValue(5, item._errorString);
    query->bindValue(6, item._lastTryTime);
    query->bindValue(7, item._ignoreDuration);
    query->bindValue(8, item._renameTarget);
    query->bindValue(9, item._errorCategory);
    query->bindValue(10, item._requestId);
    if (!query->exec())
        qCWarning(lcDb) << "Could not store the blacklist entry of" << item._file << query->error();
}

void SyncJournalDb::wipeErrorBlacklistEntry(const QString &file)
{
    if (file.isEmpty())
        return;

    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    SqlQuery query(_db);
    if (query.prepare("DELETE FROM blacklist WHERE path=?1") != SQLITE_OK) {
        sqlFail(QStringLiteral("Deletion of blacklist item failed."), query);
        return;
    }
    query.bindValue(1, file);
    if (!query.exec())
        sqlFail(QStringLiteral("Deletion of blacklist item failed."), query);
}

// Removes the entries of one category and leaves the others, so that a condition which has been
// resolved can release its files without losing the retry state of the rest.
void SyncJournalDb::wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    SqlQuery query(_db);
    if (query.prepare("DELETE FROM blacklist WHERE errorCategory=?1") != SQLITE_OK) {
        sqlFail(QStringLiteral("Deletion of blacklist category failed."), query);
        return;
    }
    query.bindValue(1, category);
    if (!query.exec())
        sqlFail(QStringLiteral("Deletion of blacklist category failed."), query);
}

// Returns how many entries were removed, or -1 on failure, so 0 reliably means that the blacklist
// was empty.
int SyncJournalDb::wipeErrorBlacklist()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return -1;

    SqlQuery query(_db);
    if (query.prepare("DELETE FROM blacklist") != SQLITE_OK || !query.exec()) {
        sqlFail(QStringLiteral("Deletion of whole blacklist failed"), query);
        return -1;
    }
    return query.numRowsAffected();
}

int SyncJournalDb::errorBlackListEntryCount()
{
    return countRows("SELECT count(*) FROM blacklist", QStringLiteral("Count number of blacklist entries failed"));
}

// Removes the entries whose path is not in keep. The paths are collected before the first DELETE,
// as in the other stale-entry methods. Here the result of the deletion is passed on to the caller.
bool SyncJournalDb::deleteStaleErrorBlacklistEntries(const QSet<QString> &keep)
{
    QMutexLocker locker(&_mutex);

    if (!checkConnect())
        return false;

    SqlQuery query(_db);
    if (query.prepare("SELECT path FROM blacklist") != SQLITE_OK || !query.exec())
        return false;

    QStringList stalePaths;

    const bool complete = forEachRow(query, [&] {
        const QString file = query.stringValue(0);
        if (!keep.contains(file))
            stalePaths.append(file);
    });
    if (!complete)
        return false; // an incomplete scan must not delete anything

    SqlQuery delQuery(_db);
    if (delQuery.prepare("DELETE FROM blacklist WHERE path = ?") != SQLITE_OK)
        return false;
    return deleteBatch(delQuery, stalePaths, QStringLiteral("blacklist"));
}

// ---------------------------------------------------------------------------
// Selective sync, discovery marks, data fingerprint, key-value store

QStringList SyncJournalDb::getSelectiveSyncList(SyncJournalDb::SelectiveSyncListType type, bool *ok)
{
    QStringList result;
    FHC_ENFORCE(ok);

    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        *ok = false;
        return result;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetSelectiveSyncListQuery,
        QByteArrayLiteral("SELECT path FROM selectivesync WHERE type=?1"), _db);
    if (!query) {
        *ok = false;
        return result;
    }

    query->bindValue(1, int(type));
    if (!query->exec()) {
        *ok = false;
        return result;
    }
    *ok = forEachRow(*query, [&] {
        // Entries may be stored with or without the slash: both "a" and "a/" come back as "a/".
        // With the slash, a prefix comparison cannot confuse "a/" with "ab/".
        auto entry = query->stringValue(0);
        if (!entry.endsWith(QLatin1Char('/')))
            entry.append(QLatin1Char('/'));
        result.append(entry);
    });

    return result;
}

// Replaces the list of one type and leaves the lists of other types alone. Deleting and inserting
// share a transaction, so that a crash does not leave an emptied list behind.
bool SyncJournalDb::setSelectiveSyncList(SyncJournalDb::SelectiveSyncListType type, const QStringList &list)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return false;

    startTransaction();

    SqlQuery delQuery(_db);
    delQuery.prepare("DELETE FROM selectivesync WHERE type == ?1");
    delQuery.bindValue(1, int(type));
    if (!delQuery.exec()) {
        // Adding to a list that is still there would mix old and new entries.
        qCWarning(lcDb) << "SQL error when deleting selective sync list" << list << delQuery.error();
        return false;
    }

    bool allStored = true;
    SqlQuery insQuery(_db);
    insQuery.prepare("INSERT INTO selectivesync VALUES (?1, ?2)");
    for (const auto &path : list) {
        // The statement is reused for each path, so it has to be reset before new values can be
        // bound.
        insQuery.reset_and_clear_bindings();
        insQuery.bindValue(1, path);
        insQuery.bindValue(2, int(type));
        if (!insQuery.exec()) {
            qCWarning(lcDb) << "SQL error when inserting into selective sync" << type << path << insQuery.error();
            allStored = false;
        }
    }

    // Commits even if single paths failed. False then tells the caller that the stored list lacks
    // some of the entries.
    commitInternal(QStringLiteral("setSelectiveSyncList"));
    return allStored;
}

// Invalidates the etag of a directory and its ancestors, so that the next discovery lists them
// again. For "a/b/" the slash is removed, and the rows "a/b" and "a" are marked. Directories below
// the path keep their etags.
void SyncJournalDb::schedulePathForRemoteDiscovery(const QByteArray &fileName)
{
    QMutexLocker locker(&_mutex);

    if (!checkConnect())
        return;

    // Records are stored without a trailing slash, so it has to go before the comparison in SQL.
    // It is added again for the filter, whose entries setFileRecord() compares by prefix.
    auto argument = fileName;
    if (argument.endsWith('/'))
        argument.chop(1);

    SqlQuery query(_db);
    // The directory and every directory above it.
    query.prepare("UPDATE metadata SET md5='_invalid_' WHERE (?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) AND type == 2;");
    query.bindValue(1, argument);
    if (!query.exec()) {
        sqlFail(QStringLiteral("Schedule path for remote discovery"), query);
        return;
    }

    // Records written later in this sync keep the mark.
    argument.append('/');
    _etagStorageFilter.append(argument);
}

// Clears file id and inode of the path and everything below it. getFileRecordByInode() and
// getFileRecordsByFileId() answer an unset key without searching, so these rows can no longer be
// recognised as the source of a move.
void SyncJournalDb::avoidRenamesOnNextSync(const QByteArray &path)
{
    QMutexLocker locker(&_mutex);

    if (!checkConnect())
        return;

    SqlQuery query(_db);
    query.prepare("UPDATE metadata SET fileid = '', inode = '0' WHERE (path == ?1 OR (path > (?1||'/') AND path < (?1||'0')))");
    query.bindValue(1, path);
    if (!query.exec()) {
        sqlFail(QStringLiteral("Avoid renames on next sync"), query);
        return;
    }

    // The directories must be listed again for the cleared ids to matter.
    schedulePathForRemoteDiscovery(path);
}

void SyncJournalDb::forceRemoteDiscoveryNextSync()
{
    QMutexLocker locker(&_mutex);

    if (!checkConnect())
        return;

    if (!forceRemoteDiscoveryNextSyncLocked()) {
        // The error is logged before closing. The commit below keeps the writes made earlier in
        // the transaction, unlike the failure in checkConnect(), which has to roll back.
        qCWarning(lcDb) << "SQL Error" << "Force remote discovery" << _db.error();
        commitTransaction();
        closeConnection();
    }
}

// The table holds at most the one row that setDataFingerprint() writes. An empty result can mean
// that none was stored or that reading failed.
QByteArray SyncJournalDb::dataFingerprint()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return QByteArray();

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetDataFingerprintQuery,
        QByteArrayLiteral("SELECT fingerprint FROM datafingerprint"), _db);
    if (!query)
        return QByteArray();

    if (!query->exec())
        return QByteArray();

    if (!query->next().hasRow)
        return QByteArray();
    return query->baValue(0);
}

void SyncJournalDb::setDataFingerprint(const QByteArray &dataFingerprint)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    // Both statements are fetched before the first one runs, so a failure to prepare the insert
    // does not cost the stored fingerprint.
    const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::DeleteDataFingerprintQuery,
        QByteArrayLiteral("DELETE FROM datafingerprint;"), _db);
    const auto insertQuery = _queryManager.get(PreparedSqlQueryManager::InsertDataFingerprintQuery,
        QByteArrayLiteral("INSERT INTO datafingerprint (fingerprint) VALUES (?1);"), _db);
    if (!deleteQuery || !insertQuery)
        return;

    if (!deleteQuery->exec()) {
        sqlFail(QStringLiteral("Delete data fingerprint"), *deleteQuery);
        return;
    }

    insertQuery->bindValue(1, dataFingerprint);
    if (!insertQuery->exec())
        sqlFail(QStringLiteral("Insert data fingerprint"), *insertQuery);
}

// Stores one value per key. The key is the primary key, so an existing value is replaced. A
// failure is logged and not reported to the caller.
void SyncJournalDb::keyValueStoreSet(const QString &key, const QVariant &value)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    const auto query = _queryManager.get(PreparedSqlQueryManager::SetKeyValueStoreQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO key_value_store (key, value) VALUES(?1, ?2);"), _db);
    if (!query)
        return;

    query->bindValue(1, key);
    query->bindValue(2, value);
    if (!query->exec())
        qCWarning(lcDb) << "Could not store the value of" << key << query->error();
}

// Returns the default for a missing key as well as for a failure, so a caller that must tell the
// two apart cannot use this method for it.
qint64 SyncJournalDb::keyValueStoreGetInt(const QString &key, qint64 defaultValue)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return defaultValue;

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetKeyValueStoreQuery,
        QByteArrayLiteral("SELECT value FROM key_value_store WHERE key=?1"), _db);
    if (!query)
        return defaultValue;

    query->bindValue(1, key);
    if (!query->exec())
        return defaultValue;

    if (!query->next().hasRow)
        return defaultValue;

    return query->int64Value(0);
}

void SyncJournalDb::keyValueStoreDelete(const QString &key)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteKeyValueStoreQuery,
        QByteArrayLiteral("DELETE FROM key_value_store WHERE key=?1;"), _db);
    if (!query) {
        qCWarning(lcDb) << "Failed to initOrReset _deleteKeyValueStoreQuery";
        return;
    }
    query->bindValue(1, key);
    if (!query->exec())
        qCWarning(lcDb) << "Failed to exec _deleteKeyValueStoreQuery for key" << key;
}

void SyncJournalDb::deleteStaleFlagsEntries()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    // Drops pins of paths that have no metadata record any more. The empty path is exempt, because
    // it holds the pin of the root, which would otherwise be lost if metadata has no row for it.
    SqlQuery delQuery("DELETE FROM flags WHERE path != '' AND path NOT IN (SELECT path from metadata);", _db);
    if (!delQuery.exec())
        sqlFail(QStringLiteral("Delete stale pin states"), delQuery);
}

// ---------------------------------------------------------------------------
// Conflict records

void SyncJournalDb::setConflictRecord(const ConflictRecord &record)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    const auto query = _queryManager.get(PreparedSqlQueryManager::SetConflictRecordQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO conflicts "
                          "(path, baseFileId, baseModtime, baseEtag, basePath) "
                          "VALUES (?1, ?2, ?3, ?4, ?5);"),
        _db);
    if (!query)
        return;
    query->bindValue(1, record._path);
    query->bindValue(2, record._baseFileId);
    query->bindValue(3, record._baseModtime);
    query->bindValue(4, record._baseEtag);
    query->bindValue(5, record._basePath);
    if (!query->exec())
        qCWarning(lcDb) << "Could not store the conflict record of" << record._path << query->error();
}

// Returns the record of a conflict file. _path is filled in after a row was found, so on a miss or
// failure the entry comes back as it was default-constructed.
ConflictRecord SyncJournalDb::conflictRecord(const QByteArray &path)
{
    ConflictRecord entry;

    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return entry;
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetConflictRecordQuery,
        QByteArrayLiteral("SELECT baseFileId, baseModtime, baseEtag, basePath FROM conflicts WHERE path=?1;"), _db);
    if (!query)
        return entry;
    query->bindValue(1, path);
    if (!query->exec())
        return entry;
    if (!query->next().hasRow)
        return entry;

    entry._path = path;
    entry._baseFileId = query->baValue(0);
    entry._baseModtime = query->int64Value(1);
    entry._baseEtag = query->baValue(2);
    entry._basePath = query->baValue(3);
    return entry;
}

void SyncJournalDb::deleteConflictRecord(const QByteArray &path)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteConflictRecordQuery,
        QByteArrayLiteral("DELETE FROM conflicts WHERE path=?1;"), _db);
    if (!query)
        return;
    query->bindValue(1, path);
    if (!query->exec())
        qCWarning(lcDb) << "Could not delete the conflict record of" << path << query->error();
}

QByteArrayList SyncJournalDb::conflictRecordPaths()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};

    SqlQuery query(_db);
    query.prepare("SELECT path FROM conflicts");
    if (!query.exec())
        return {};

    QByteArrayList paths;
    forEachRow(query, [&] { paths.append(query.baValue(0)); });

    return paths;
}

// Finds the original name of a conflict file in two stages: through the stored base file id, which
// yields the path the file has in the journal now, even after a rename, and otherwise by parsing
// the conflict file's name. If several records share the id, the last one delivered wins.
QByteArray SyncJournalDb::conflictFileBaseName(const QByteArray &conflictName)
{
    const auto conflict = conflictRecord(conflictName);
    QByteArray result;
    if (conflict.isValid() && !conflict._baseFileId.isEmpty()) {
        getFileRecordsByFileId(conflict._baseFileId, [&result](const SyncJournalFileRecord &record) {
            if (!record._path.isEmpty())
                result = record._path;
        });
    }

    if (result.isEmpty())
        result = Utility::conflictFileBaseNameFromPattern(conflictName);
    return result;
}

// ---------------------------------------------------------------------------
// Pin states

Optional<PinState> SyncJournalDb::PinStateInterface::rawForPath(const QByteArray &path)
{
    QMutexLocker lock(&_db->_mutex);
    if (!_db->checkConnect())
        return {};

    const auto query = _db->_queryManager.get(PreparedSqlQueryManager::GetRawPinStateQuery,
        QByteArrayLiteral("SELECT pinState FROM flags WHERE path == ?1;"), _db->_db);
    if (!query)
        return {};
    query->bindValue(1, path);
    if (!query->exec())
        return {};

    const auto next = query->next();
    if (!next.succeeded)
        return {};
    if (!next.hasRow)
        return PinState::Inherited;

    return static_cast<PinState>(query->intValue(0));
}

// Returns the pin that applies to a path: its own, or that of the nearest ancestor that has one.
// With pins on "", "a" and "a/b", the path "a/b/c" matches all three rows and the longest one,
// "a/b", wins. Rows with NULL or 0 are skipped, so they let the search go on upwards.
Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPath(const QByteArray &path)
{
    QMutexLocker lock(&_db->_mutex);
    if (!_db->checkConnect())
        return {};

    const auto query = _db->_queryManager.get(PreparedSqlQueryManager::GetEffectivePinStateQuery,
        // The root is the empty path, which the range test cannot reach.
        QByteArrayLiteral("SELECT pinState FROM flags WHERE"
                          " ((?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) OR path == '')"
                          " AND pinState is not null AND pinState != 0"
                          " ORDER BY length(path) DESC LIMIT 1;"),
        _db->_db);
    if (!query)
        return {};
    query->bindValue(1, path);
    if (!query->exec())
        return {};

    const auto next = query->next();
    if (!next.succeeded)
        return {};
    // Nobody pinned anything: content stays local.
    if (!next.hasRow)
        return PinState::AlwaysLocal;

    return static_cast<PinState>(query->intValue(0));
}

// Returns the effective pin of path if nothing below it deviates, and Inherited if the subtree is
// mixed. Inherited thus has a special meaning here, since effectiveForPath() does not return it
// for a stored pin of 0.
Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPathRecursive(const QByteArray &path)
{
    // Held across both queries so they see the same pins.
    QMutexLocker lock(&_db->_mutex);

    // Locks the mutex a second time in the same thread, which works because the mutex is
    // recursive.
    const auto basePin = effectiveForPath(path);
    if (!basePin)
        return {};

    if (!_db->checkConnect())
        return {};

    // DISTINCT keeps the loop short: it sees each different pin once, however many paths carry it.
    // Rows without a pin of their own are left out, since they take theirs from above.
    const auto query = _db->_queryManager.get(PreparedSqlQueryManager::GetPinStatesBelowPathQuery,
        QByteArrayLiteral("SELECT DISTINCT pinState FROM flags WHERE"
                          " ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '')"
                          " AND pinState is not null and pinState != 0;"),
        _db->_db);
    if (!query)
        return {};
    query->bindValue(1, path);
    if (!query->exec())
        return {};

    forever {
        const auto next = query->next();
        if (!next.succeeded)
            return {};
        if (!next.hasRow)
            break;
        const auto subPin = static_cast<PinState>(query->intValue(0));
        if (subPin != *basePin)
            return PinState::Inherited;
    }

    return *basePin;
}

// Stores the pin of one path and leaves pins below it as they are. A caller that wants the whole
// subtree to follow has to remove those with wipeForPathAndBelow() first.
bool SyncJournalDb::PinStateInterface::setForPath(const QByteArray &path, PinState state)
{
    QMutexLocker lock(&_db->_mutex);
    if (!_db->checkConnect())
        return false;

    const auto query = _db->_queryManager.get(PreparedSqlQueryManager::SetPinStateQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO flags(path, pinState) VALUES(?1, ?2);"),
        _db->_db);
    if (!query)
        return false;
    query->bindValue(1, path);
    query->bindValue(2, state);
    if (!query->exec()) {
        qCWarning(lcDb) << "Could not store the pin state of" << path << query->error();
        return false;
    }
    return true;
}

// Removes the pins of path and its subtree, after which they inherit again. The empty path wipes
// the whole table, including the root's own pin.
bool SyncJournalDb::PinStateInterface::wipeForPathAndBelow(const QByteArray &path)
{
    QMutexLocker lock(&_db->_mutex);
    if (!_db->checkConnect())
        return false;

    const auto query = _db->_queryManager.get(PreparedSqlQueryManager::WipePinStateQuery,
        QByteArrayLiteral("DELETE FROM flags WHERE "
                          " ((path == ?1 OR (path > (?1||'/') AND path < (?1||'0'))) OR ?1 == '');"),
        _db->_db);
    if (!query)
        return false;
    query->bindValue(1, path);
    if (!query->exec()) {
        qCWarning(lcDb) << "Could not wipe the pin states of" << path << query->error();
        return false;
    }
    return true;
}

// Returns the stored pins as they are, including those equal to Inherited. A scan that breaks off
// gives an empty Optional rather than a shortened list.
Optional<QVector<QPair<QByteArray, PinState>>> SyncJournalDb::PinStateInterface::rawList()
{
    QMutexLocker lock(&_db->_mutex);
    if (!_db->checkConnect())
        return {};

    SqlQuery query("SELECT path, pinState FROM flags;", _db->_db);
    if (!query.exec())
        return {};

    QVector<QPair<QByteArray, PinState>> result;
    if (!forEachRow(query, [&] { result.append({ query.baValue(0), static_cast<PinState>(query.intValue(1)) }); }))
        return {};
    return result;
}

} // namespace FHC
