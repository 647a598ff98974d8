#pragma once

#include "common/pinstate.h"
#include "common/treelayenums.h"
#include "common/treelayexport.h"

#include <QByteArray>
#include <QDebug>
#include <QLoggingCategory>
#include <QString>
#include <QVariant>

#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace FHC {

TREELAY_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcSql)
/// Every statement and bound value: off unless a rule names it, since a synced file runs dozens.
TREELAY_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcSqlTrace)

class SqlDatabase;

/// A logging category as Q_DECLARE_LOGGING_CATEGORY declares one.
using LoggingCategory = const QLoggingCategory &(*)();

/**
 * One statement on an SqlDatabase.
 *
 * Busy and locked results are retried a bounded number of times (by default
 * 20 attempts, 100 ms apart: SqlDatabase::busyRetryAttempts()) on top of the
 * connection's busy timeout; every other failure is recorded (errorId(),
 * error()) and logged.
 */
class TREELAY_EXPORT SqlQuery
{
    Q_DISABLE_COPY(SqlQuery)
public:
    // An unbound slot, for the statement cache.
    SqlQuery() = default;
    explicit SqlQuery(SqlDatabase &db);
    SqlQuery(const QByteArray &sql, SqlDatabase &db);
    ~SqlQuery();

    struct NextResult
    {
        bool succeeded = false;
        bool hasRow = false;
    };

    int prepare(const QByteArray &sql, bool allow_failure = false);

    bool isSelect() const;
    bool isPragma() const;
    bool exec();
    NextResult next();

    template <class T, typename std::enable_if<std::is_enum<T>::value, int>::type = 0>
    void bindValue(int pos, const T &value)
    {
        qCDebug(_traceCategory) << "SQL bind" << pos << static_cast<int>(value);
        bindValueInternal(pos, static_cast<int>(value));
    }

    template <class T, typename std::enable_if<!std::is_enum<T>::value, int>::type = 0>
    void bindValue(int pos, const T &value)
    {
        qCDebug(_traceCategory) << "SQL bind" << pos << value;
        bindValueInternal(pos, QVariant::fromValue(value));
    }

    void bindValue(int pos, const QVariant &value);
    void bindValue(int pos, const QByteArray &value);

    QString stringValue(int index);
    int intValue(int index);
    qint64 int64Value(int index);
    QByteArray baValue(int index);
    bool nullValue(int index);

    QString error() const;
    int errorId() const;
    QByteArray lastQuery() const;
    int numRowsAffected();
    void reset_and_clear_bindings();
    void finish();

    bool isPrepared() const { return _stmt != nullptr; }

    /// Where the debug lines of binding and running go (lcSqlTrace unless set); failures always go to lcSql.
    void setTraceCategory(LoggingCategory category) { _traceCategory = category; }

private:
    void bindValueInternal(int pos, const QVariant &value);
    void setErrorFromSqlite(int code);
    sqlite3 *connection() const;

    SqlDatabase *_sqldb = nullptr;
    sqlite3_stmt *_stmt = nullptr;
    QString _error;
    int _errId = 0;
    QByteArray _sql;
    LoggingCategory _traceCategory = lcSqlTrace;

    friend class SqlDatabase;
    friend class PreparedSqlQueryManager;
};

} // namespace FHC
