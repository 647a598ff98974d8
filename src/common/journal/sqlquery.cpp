#include "common/journal/sqlquery.h"

#include "common/asserts.h"
#include "common/journal/sqldatabase.h"
#include "common/utility.h"

#include <QDateTime>
#include <QTime>

#include <sqlite3.h>

namespace FHC {

Q_LOGGING_CATEGORY(lcSqlTrace, "trace.tidewell.sync.database.sql", QtInfoMsg)

namespace {
    bool isBusyOrLocked(int code)
    {
        return code == SQLITE_BUSY || code == SQLITE_LOCKED;
    }

    // The setting is in milliseconds and usleep() counts microseconds: the default 100 becomes
    // 100000.
    void pauseBeforeRetry()
    {
        Utility::usleep(SqlDatabase::busyRetryPauseMsec() * 1000);
    }
}

SqlQuery::SqlQuery(SqlDatabase &db)
    : _sqldb(&db)
{
}

SqlQuery::SqlQuery(const QByteArray &sql, SqlDatabase &db)
    : _sqldb(&db)
{
    prepare(sql);
}

SqlQuery::~SqlQuery()
{
    if (_stmt)
        finish();
}

// Null for an unbound slot as well as for a database that is not open, so callers check one
// pointer for both cases.
sqlite3 *SqlQuery::connection() const
{
    return _sqldb ? _sqldb->sqliteDb() : nullptr;
}

// A success code replaces _errId but leaves the text of an earlier failure in _error, so errorId()
// and not error() tells whether the last call went well. Without a connection there is no
// sqlite3_errmsg(), and the generic text for the code is used.
void SqlQuery::setErrorFromSqlite(int code)
{
    _errId = code;
    if (!SqlDatabase::isSuccessCode(code)) {
        sqlite3 *db = connection();
        _error = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
    }
}

int SqlQuery::prepare(const QByteArray &sql, bool allow_failure)
{
    _sql = sql.trimmed();
    // A query object can be prepared again and again; the old statement has to be finalised first
    // or its handle would be lost when _stmt is overwritten.
    if (_stmt)
        finish();
    if (_sql.isEmpty())
        return _errId;

    sqlite3 *db = connection();
    if (!db) {
        _errId = SQLITE_MISUSE;
        _error = QStringLiteral("database is not open");
        qCWarning(lcSql) << "Sqlite prepare statement error:" << _error << "in" << _sql;
        FHC_ASSERT_X(allow_failure, "SQLITE Prepare error");
        return _errId;
    }

    int rc = SQLITE_OK;
    // With the defaults the pauses add up to 20 x 100 ms = 2 s, on top of the time SQLite itself
    // waits inside each call.
    for (int attempt = 0; attempt < SqlDatabase::busyRetryAttempts(); ++attempt) {
        rc = sqlite3_prepare_v2(db, _sql.constData(), -1, &_stmt, nullptr);
        if (!isBusyOrLocked(rc))
            break;
        pauseBeforeRetry();
    }

    if (rc != SQLITE_OK) {
        setErrorFromSqlite(rc);
        qCWarning(lcSql) << "Sqlite prepare statement error:" << _error << "in" << _sql;
        FHC_ASSERT_X(allow_failure, "SQLITE Prepare error");
        // A failed prepare may still hand back a statement on some versions.
        if (_stmt) {
            sqlite3_finalize(_stmt);
            _stmt = nullptr;
        }
        return rc;
    }

    _errId = SQLITE_OK;
    if (!_stmt) {
        // Only comments or white space after trimming: nothing to run.
        FHC_ASSERT(_stmt);
        return rc;
    }
    // The set holds the queries that own a live statement: entered here, left in finish(). SQLite
    // refuses a plain sqlite3_close() while statements are unfinalised.
    _sqldb->_possibleLeakingQueries.insert(this);
    return rc;
}

// prepare() has trimmed the text, so leading white space does not matter: "  select 1" counts as a
// SELECT.
bool SqlQuery::isSelect() const
{
    return _sql.left(6).toUpper() == "SELECT";
}

bool SqlQuery::isPragma() const
{
    return _sql.left(6).toUpper() == "PRAGMA";
}

bool SqlQuery::exec()
{
    qCDebug(_traceCategory) << "SQL exec" << _sql;

    if (!_stmt) {
        qCWarning(lcSql) << "Can't exec query, statement unprepared.";
        return false;
    }

    // Statements that give rows are stepped by next().
    if (isSelect() || isPragma())
        return true;

    int rc = SQLITE_OK;
    for (int attempt = 0; attempt < SqlDatabase::busyRetryAttempts(); ++attempt) {
        rc = sqlite3_step(_stmt);
        // A locked statement must be reset before it can be stepped again. sqlite3_reset() returns
        // the code of the failed step, so rc stays SQLITE_LOCKED and the loop goes on.
        if (rc == SQLITE_LOCKED) {
            rc = sqlite3_reset(_stmt);
        }
        if (!isBusyOrLocked(rc))
            break;
        pauseBeforeRetry();
    }
    _errId = rc;

    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        _error = QString::fromUtf8(sqlite3_errmsg(connection()));
        qCWarning(lcSql) << "Sqlite exec statement error:" << _errId << _error << "in" << _sql;
        // The plain code says only that some I/O failed; the extended code and the errno name the
        // operation and the system's reason.
        if (rc == SQLITE_IOERR) {
            qCWarning(lcSql) << "IOERR extended errcode: " << sqlite3_extended_errcode(connection());
            qCWarning(lcSql) << "IOERR system errno: " << sqlite3_system_errno(connection());
        }
    } else {
        qCDebug(_traceCategory) << "Last exec affected" << numRowsAffected() << "rows.";
    }
    return rc == SQLITE_DONE;
}

// At the end of the rows succeeded is true and hasRow false; on an error both are false. A loop
// that looks at hasRow alone cannot tell the two apart.
SqlQuery::NextResult SqlQuery::next()
{
    NextResult result;
    if (!_stmt) {
        _errId = SQLITE_MISUSE;
        _error = QStringLiteral("statement unprepared");
        qCWarning(lcSql) << "Sqlite step statement error:" << _errId << _error << "in" << _sql;
        return result;
    }

    // sqlite3_stmt_busy() is true once a statement has been stepped and has neither finished nor
    // been reset. It has to be asked before the step below, which changes the answer. A reset
    // halfway would start again at the first row and deliver rows twice.
    const bool firstStep = !sqlite3_stmt_busy(_stmt);
    int rc = sqlite3_step(_stmt);
    if (firstStep) {
        // Retrying is only safe before the statement produced anything.
        for (int attempt = 0; attempt < SqlDatabase::busyRetryAttempts() && isBusyOrLocked(rc); ++attempt) {
            sqlite3_reset(_stmt);
            pauseBeforeRetry();
            rc = sqlite3_step(_stmt);
        }
    }
    _errId = rc;

    result.succeeded = rc == SQLITE_ROW || rc == SQLITE_DONE;
    result.hasRow = rc == SQLITE_ROW;
    if (!result.succeeded) {
        _error = QString::fromUtf8(sqlite3_errmsg(connection()));
        qCWarning(lcSql) << "Sqlite step statement error:" << _errId << _error << "in" << _sql;
    }
    return result;
}

// Positions count from 1, as in ?1. The C++ type decides how the value is stored, and text is
// passed as UTF-16 with its length in bytes: a time such as "12:30:00.000" has 12 characters and
// gives 24. SQLITE_TRANSIENT makes SQLite copy the data, which is needed because the local strings
// are gone when this returns.
void SqlQuery::bindValueInternal(int pos, const QVariant &value)
{
    if (!_stmt) {
        FHC_ASSERT(false);
        return;
    }

    int res = -1;
    switch (value.type()) {
    case QVariant::Int:
    case QVariant::Bool:
        res = sqlite3_bind_int(_stmt, pos, value.toInt());
        break;
    case QVariant::Double:
        res = sqlite3_bind_double(_stmt, pos, value.toDouble());
        break;
    case QVariant::UInt:
    case QVariant::LongLong:
    case QVariant::ULongLong:
        res = sqlite3_bind_int64(_stmt, pos, value.toLongLong());
        break;
    case QVariant::DateTime: {
        const QString str = value.toDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
        res = sqlite3_bind_text16(_stmt, pos, str.utf16(), str.size() * static_cast<int>(sizeof(ushort)), SQLITE_TRANSIENT);
        break;
    }
    case QVariant::Time: {
        const QString str = value.toTime().toString(QStringLiteral("hh:mm:ss.zzz"));
        res = sqlite3_bind_text16(_stmt, pos, str.utf16(), str.size() * static_cast<int>(sizeof(ushort)), SQLITE_TRANSIENT);
        break;
    }
    case QVariant::String: {
        // Null and empty strings stay distinct: QString() binds as NULL, an empty non-null string
        // as text of length 0.
        if (!value.toString().isNull()) {
            const auto *str = static_cast<const QString *>(value.constData());
            res = sqlite3_bind_text16(_stmt, pos, str->utf16(), str->size() * static_cast<int>(sizeof(QChar)), SQLITE_TRANSIENT);
        } else {
            res = sqlite3_bind_null(_stmt, pos);
        }
        break;
    }
    case QVariant::ByteArray: {
        const auto ba = value.toByteArray();
        // A null byte array binds as empty text, never NULL.
        res = sqlite3_bind_text(_stmt, pos, ba.isNull() ? "" : ba.constData(), ba.size(), SQLITE_TRANSIENT);
        break;
    }
    default: {
        const QString str = value.toString();
        // An empty text here must not turn into NULL either.
        res = sqlite3_bind_text16(_stmt, pos, str.isNull() ? static_cast<const void *>(u"") : static_cast<const void *>(str.utf16()), str.size() * static_cast<int>(sizeof(QChar)), SQLITE_TRANSIENT);
        break;
    }
    }
    if (res != SQLITE_OK) {
        qCWarning(lcSql) << "ERROR binding SQL value:" << value << "error:" << res;
    }
    FHC_ASSERT(res == 0);
}

void SqlQuery::bindValue(int pos, const QVariant &value)
{
    qCDebug(_traceCategory) << "SQL bind" << pos << value;
    bindValueInternal(pos, value);
}

void SqlQuery::bindValue(int pos, const QByteArray &value)
{
    qCDebug(_traceCategory) << "SQL bind" << pos << QString::fromUtf8(value);
    bindValueInternal(pos, value);
}

bool SqlQuery::nullValue(int index)
{
    return sqlite3_column_type(_stmt, index) == SQLITE_NULL;
}

// The text is fetched before its size because the fetch may convert the column to UTF-16, and the
// size must be that of the converted form: 10 bytes give 5 characters. The result is a copy, since
// SQLite's buffer does not survive the next step. NULL gives a null string.
QString SqlQuery::stringValue(int index)
{
    const auto *text = static_cast<const QChar *>(sqlite3_column_text16(_stmt, index));
    if (!text)
        return QString();
    return QString(text, sqlite3_column_bytes16(_stmt, index) / static_cast<int>(sizeof(QChar)));
}

int SqlQuery::intValue(int index)
{
    return sqlite3_column_int(_stmt, index);
}

qint64 SqlQuery::int64Value(int index)
{
    return sqlite3_column_int64(_stmt, index);
}

// Copies the bytes, as SQLite's pointer is valid only until the statement moves on. NULL gives a
// null pointer and size 0, hence a null array.
QByteArray SqlQuery::baValue(int index)
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(_stmt, index));
    return QByteArray(data, sqlite3_column_bytes(_stmt, index));
}

QString SqlQuery::error() const
{
    return _error;
}

int SqlQuery::errorId() const
{
    return _errId;
}

QByteArray SqlQuery::lastQuery() const
{
    return _sql;
}

// SQLite counts per connection: this is the result of the latest INSERT, UPDATE or DELETE on it,
// whichever query ran that.
int SqlQuery::numRowsAffected()
{
    sqlite3 *db = connection();
    return db ? sqlite3_changes(db) : 0;
}

// sqlite3_finalize() repeats the error of the last step, so finishing after a failure keeps that
// code in errorId(). A second call does nothing.
void SqlQuery::finish()
{
    if (!_stmt)
        return;
    setErrorFromSqlite(sqlite3_finalize(_stmt));
    _stmt = nullptr;
    if (_sqldb)
        _sqldb->_possibleLeakingQueries.remove(this);
}

// Makes the statement ready for new values: SQLite rejects binding while a statement is halfway
// through its rows, and a reset alone keeps the old bindings. errorId() afterwards holds the
// result of clearing, not that of the last step.
void SqlQuery::reset_and_clear_bindings()
{
    if (!_stmt)
        return;
    setErrorFromSqlite(sqlite3_reset(_stmt));
    setErrorFromSqlite(sqlite3_clear_bindings(_stmt));
}

} // namespace FHC
