/*
 * Keeps one SqlQuery slot per key and lends it out in a handle that resets it on destruction, so
 * two live handles for one key would share a statement and its bindings.
 */
#include "common/journal/preparedsqlquerymanager.h"

#include "common/asserts.h"
#include "common/journal/sqldatabase.h"

#include <sqlite3.h>

namespace FHC {

PreparedSqlQuery::PreparedSqlQuery(SqlQuery *query, bool ok)
    : _query(query)
    , _ok(ok)
{
}

PreparedSqlQuery::~PreparedSqlQuery()
{
    _query->reset_and_clear_bindings();
}

PreparedSqlQuery PreparedSqlQueryManager::get(Key key)
{
    auto &query = _queries[key];
    FHC_ENFORCE(query._stmt);
    return PreparedSqlQuery(&query);
}

PreparedSqlQuery PreparedSqlQueryManager::get(Key key, const QByteArray &sql, SqlDatabase &db)
{
    auto &query = _queries[key];
    FHC_ENFORCE(!query._sqldb || &db == query._sqldb);
    // Once the slot holds a statement, sql is ignored; a failed prepare gives a handle that tests
    // false.
    if (!query._stmt) {
        query._sqldb = &db;
        return PreparedSqlQuery(&query, query.prepare(sql) == SQLITE_OK && query._stmt);
    }
    return PreparedSqlQuery(&query);
}

} // namespace FHC
