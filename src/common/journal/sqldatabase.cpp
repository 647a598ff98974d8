/*
 * Owns one SQLite connection and decides on opening whether a database file can be used, must be
 * left alone, or is damaged and has to make way for a new one. openHelper() makes the connection,
 * checkDb() runs a quick check on it, and the read-write open acts on the outcome, while the
 * read-only open just gives up. The last result lives in _errId and _error; close() writes to them
 * as well, so closeKeepingError() puts the earlier values back. Queries registered with the
 * connection are finished before it closes.
 */
#include "common/journal/sqldatabase.h"

#include "common/journal/sqlquery.h"
#include "common/utility.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace FHC {

Q_LOGGING_CATEGORY(lcSql, "tidewell.sync.database.sql", QtInfoMsg)

namespace {
    // These settings are shared by all connections of the process, and atomic so that threads can
    // set and read them without a lock.
    std::atomic<int> busyTimeoutMsec { 5000 };
    std::atomic<int> busyRetryAttemptCount { 20 };
    std::atomic<int> busyRetryPause { 100 };

    constexpr qint64 lowDiskSpaceLimit = 1000000;
}

SqlDatabase::SqlDatabase() = default;

SqlDatabase::~SqlDatabase()
{
    close();
}

bool SqlDatabase::isOpen() const
{
    return _db != nullptr;
}

void SqlDatabase::setBusyTimeout(int msec)
{
    // openHelper() passes the value to SQLite when a connection opens, so a change made here does
    // not reach one that is already open.
    busyTimeoutMsec = msec;
}

int SqlDatabase::busyTimeout()
{
    return busyTimeoutMsec;
}

void SqlDatabase::setBusyRetryAttempts(int attempts)
{
    // At least one attempt: with none, a statement would never run at all.
    busyRetryAttemptCount = qMax(1, attempts);
}

int SqlDatabase::busyRetryAttempts()
{
    return busyRetryAttemptCount;
}

void SqlDatabase::setBusyRetryPauseMsec(int msec)
{
    busyRetryPause = qMax(0, msec);
}

int SqlDatabase::busyRetryPauseMsec()
{
    return busyRetryPause;
}

bool SqlDatabase::isSuccessCode(int sqliteCode)
{
    return sqliteCode == SQLITE_OK || sqliteCode == SQLITE_ROW || sqliteCode == SQLITE_DONE;
}

bool SqlDatabase::isCorruptionError(int sqliteCode)
{
    // Extended result codes keep the primary code in their low byte: SQLITE_CORRUPT_VTAB is 267,
    // and 267 & 0xff is 11, SQLITE_CORRUPT.
    const int primary = sqliteCode & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Call this right after the SQLite call it reports on, because sqlite3_errmsg() describes the
// latest one on the connection. A success code replaces _errId but leaves the earlier _error text
// standing.
void SqlDatabase::setError(int code)
{
    _errId = code;
    if (!isSuccessCode(code))
        _error = _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(code));
}

bool SqlDatabase::openHelper(const QString &filename, int sqliteFlags)
{
    // An open connection is kept as it is, whatever filename and flags are asked for.
    if (isOpen())
        return true;

    // Without SQLite's own mutex, a connection must not be used by two threads at the same time.
    sqliteFlags |= SQLITE_OPEN_NOMUTEX;

    const int rc = sqlite3_open_v2(filename.toUtf8().constData(), &_db, sqliteFlags, nullptr);
    setError(rc);
    if (rc != SQLITE_OK) {
        qCWarning(lcSql) << "Error:" << _error << "for" << filename;
        if (rc == SQLITE_CANTOPEN) {
            qCWarning(lcSql) << "CANTOPEN extended errcode: " << sqlite3_extended_errcode(_db);
            qCWarning(lcSql) << "CANTOPEN system errno: " << sqlite3_system_errno(_db);
        }
        // sqlite3_open_v2 hands out a handle even on failure; it must be closed.
        close();
        // close() has just stored its own result in _errId, so the code of the failed open is put
        // back.
        _errId = rc;
        return false;
    }

    if (!_db) {
        qCWarning(lcSql) << "Error: no database for" << filename;
        return false;
    }

    sqlite3_busy_timeout(_db, busyTimeoutMsec);
    return true;
}

SqlDatabase::CheckDbResult SqlDatabase::checkDb()
{
    SqlQuery quick_check(*this);
    // The query is gone when this method returns, so its error is copied to the connection, where
    // openOrCreateReadWrite() reads _errId to choose what to do.
    auto takeError = [&] {
        _errId = quick_check.errorId();
        _error = quick_check.error();
    };

    if (quick_check.prepare("PRAGMA quick_check;", /*allow_failure=*/true) != SQLITE_OK) {
        qCWarning(lcSql) << "Error preparing quick_check on database";
        takeError();
        return CheckPrepareFailed;
    }
    if (!quick_check.exec()) {
        qCWarning(lcSql) << "Error running quick_check on database";
        takeError();
        return CheckExecFailed;
    }

    const auto step = quick_check.next();
    if (!step.succeeded) {
        // The check could not be run to its end; why decides what to do.
        qCWarning(lcSql) << "Error running quick_check on database";
        takeError();
        return CheckExecFailed;
    }
    // A sound database yields the single row "ok". No row at all becomes an empty string, which
    // counts as a failed check too.
    const QString result = step.hasRow ? quick_check.stringValue(0) : QString();
    if (result != QLatin1String("ok")) {
        qCWarning(lcSql) << "quick_check returned failure:" << result;
        return CheckFailed;
    }
    return CheckOk;
}

bool SqlDatabase::openOrCreateReadWrite(const QString &filename)
{
    if (isOpen())
        return true;

    if (!openHelper(filename, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE))
        return false;

    const auto checkResult = checkDb();
    if (checkResult == CheckOk)
        return true;

    if (checkResult == CheckPrepareFailed) {
        const qint64 freeSpace = Utility::freeDiskSpace(QFileInfo(filename).absoluteDir().absolutePath());
        // With 500000 free against the limit of 1000000, the open fails here and the file stays,
        // even if the error code speaks of corruption. A result of -1 is not taken as low space.
        if (freeSpace != -1 && freeSpace < lowDiskSpaceLimit) {
            qCWarning(lcSql) << "Can't prepare consistency check and disk space is low:" << freeSpace;
            close();
            return false;
        }
        if (_errId == SQLITE_CANTOPEN) {
            qCWarning(lcSql) << "Can't open db to prepare consistency check, aborting";
            close();
            return false;
        }
    }

    // Only a file whose content is damaged is replaced. A busy, locked, full
    // or unreadable file may be perfectly fine: it stays, and the open fails.
    const bool corrupt = checkResult == CheckFailed || isCorruptionError(_errId);
    // For example, SQLITE_BUSY (5) from a check that could not run is neither SQLITE_CORRUPT (11)
    // nor SQLITE_NOTADB (26), so the file is kept.
    if (!corrupt) {
        qCWarning(lcSql) << "Consistency check could not run, leaving the database alone:" << _errId << _error
                         << filename;
        closeKeepingError();
        return false;
    }

    qCCritical(lcSql) << "Consistency check failed, removing broken db" << filename;
    if (!replaceCorruptDatabase(filename))
        return false;
    // The connection was closed while the old file was moved, so this does not return early but
    // creates an empty database under the same name.
    return openHelper(filename, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

bool SqlDatabase::replaceCorruptDatabase(const QString &filename)
{
    // Keep the broken file and SQLite's side files for inspection. The side
    // files must go with it: a new database must never pick up a stale WAL
    // or rollback journal that belongs to the old file. They are moved while
    // the connection is still open, because closing it would fold a WAL
    // into the broken file or discard it.
    sqlite3_db_config(_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmsszzz"));
    QString aside = filename + QStringLiteral(".corrupt-") + stamp;
    // rename(2) silently replaces an existing target, so a free name is looked for first, adding
    // -1, then -2, to the stamp.
    for (int i = 1; QFileInfo::exists(aside); ++i)
        aside = filename + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(i);

    auto moveAside = [this](const QString &from, const QString &to) {
        if (::rename(from.toUtf8().constData(), to.toUtf8().constData()) == 0)
            return true;
        _errId = SQLITE_IOERR;
        _error = QStringLiteral("Could not move %1 aside: %2").arg(from, QString::fromLocal8Bit(strerror(errno)));
        qCWarning(lcSql) << _error;
        return false;
    };

    bool moved = true;
    static const char *const sideSuffixes[] = { "-wal", "-shm", "-journal" };
    for (const char *suffix : sideSuffixes) {
        const QString side = filename + QLatin1String(suffix);
        // exists() follows links and is false for a dangling one, hence the extra test. After one
        // failed move the remaining side files and the main file are not touched.
        if (QFileInfo::exists(side) || QFileInfo(side).isSymLink())
            moved = moved && moveAside(side, aside + QLatin1String(suffix));
    }

    // Keeps the error that moveAside() may have set, which a plain close() would overwrite.
    closeKeepingError();

    if (!moved || !moveAside(filename, aside))
        return false;
    qCWarning(lcSql) << "Moved the broken database aside to" << aside;
    return true;
}

bool SqlDatabase::openReadOnly(const QString &filename)
{
    if (isOpen())
        return true;

    if (!openHelper(filename, SQLITE_OPEN_READONLY))
        return false;

    // Unlike the read-write open, no outcome here moves the file aside or creates a new one.
    if (checkDb() != CheckOk) {
        qCWarning(lcSql) << "Consistency check failed in readonly mode, giving up" << filename;
        closeKeepingError();
        return false;
    }
    return true;
}

QString SqlDatabase::error() const
{
    return _error;
}

int SqlDatabase::errorId() const
{
    return _errId;
}

sqlite3 *SqlDatabase::sqliteDb() const
{
    return _db;
}

// sqlite3_close() refuses with SQLITE_BUSY while prepared statements remain, which is why the
// registered queries are finished first. Calling this again does nothing, so the destructor may
// follow an explicit close.
void SqlDatabase::close()
{
    if (!_db)
        return;

    // Copy: finishing a query takes it out of the set.
    const auto queries = _possibleLeakingQueries;
    for (auto *q : queries)
        q->finish();
    _possibleLeakingQueries.clear();

    const int rc = sqlite3_close(_db);
    setError(rc);
    if (rc != SQLITE_OK)
        qCWarning(lcSql) << "Closing database failed" << _error;
    _db = nullptr;
}

void SqlDatabase::closeKeepingError()
{
    const int code = _errId;
    const QString text = _error;
    close();
    _errId = code;
    _error = text;
}

bool SqlDatabase::execStatement(const char *sql)
{
    // Without a connection this fails and leaves the stored error as it was.
    if (!_db)
        return false;
    const int rc = sqlite3_exec(_db, sql, nullptr, nullptr, nullptr);
    setError(rc);
    return rc == SQLITE_OK;
}

bool SqlDatabase::transaction()
{
    // A plain BEGIN is deferred: SQLite takes no lock until the first read or write, so a busy
    // database shows up in a later statement. It fails inside a transaction that is already open.
    return execStatement("BEGIN");
}

bool SqlDatabase::commit()
{
    // If this fails with SQLITE_BUSY, the transaction stays open and the commit can be tried
    // again.
    return execStatement("COMMIT");
}

} // namespace FHC
