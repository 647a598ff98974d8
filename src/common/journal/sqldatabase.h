#pragma once

#include "common/treelayexport.h"

#include <QLoggingCategory>
#include <QSet>
#include <QString>

struct sqlite3;

namespace FHC {

TREELAY_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcSql)

class SqlQuery;

/**
 * One SQLite connection, opened without SQLite's own mutex: its owner
 * serialises every use of it.
 *
 * A damaged database file is moved aside (never deleted) and replaced by an
 * empty one while opening; a busy, locked or unreadable file makes the open
 * fail and is left alone.
 */
class TREELAY_EXPORT SqlDatabase
{
    Q_DISABLE_COPY(SqlDatabase)
public:
    enum CheckDbResult {
        CheckOk = 0,
        CheckPrepareFailed = 1,
        CheckExecFailed = 2,
        CheckFailed = 3,
    };

    SqlDatabase();
    ~SqlDatabase();

    bool isOpen() const;
    bool openOrCreateReadWrite(const QString &filename);
    bool openReadOnly(const QString &filename);
    bool transaction();
    bool commit();
    void close();
    QString error() const;
    int errorId() const;
    sqlite3 *sqliteDb() const;

    CheckDbResult checkDb();
    bool openHelper(const QString &filename, int sqliteFlags);

    /**
     * How long SQLite itself waits for a lock held by another connection
     * before a call gives SQLITE_BUSY, for connections opened afterwards.
     * 5000 ms unless a test shortens it.
     */
    static void setBusyTimeout(int msec);
    static int busyTimeout();

    /**
     * How often a statement that finds the database busy or locked is tried
     * (on top of the busy timeout), and the pause between the attempts.
     * 20 attempts 100 ms apart unless a test shortens them.
     */
    static void setBusyRetryAttempts(int attempts);
    static int busyRetryAttempts();
    static void setBusyRetryPauseMsec(int msec);
    static int busyRetryPauseMsec();

    /**
     * Whether an SQLite result code means the file's content is damaged
     * (as opposed to a transient or environmental failure).
     */
    static bool isCorruptionError(int sqliteCode);
    /// SQLITE_OK, SQLITE_ROW and SQLITE_DONE: the codes that are no failure.
    static bool isSuccessCode(int sqliteCode);

private:
    void setError(int code);
    bool replaceCorruptDatabase(const QString &filename);
    /// Closes the connection, keeping the error that made it close.
    void closeKeepingError();
    bool execStatement(const char *sql);

    sqlite3 *_db = nullptr;
    QString _error;
    int _errId = 0;
    QSet<SqlQuery *> _possibleLeakingQueries;

    friend class SqlQuery;
};

} // namespace FHC
