// SyncJournalDb: pin states.
#include "common/journal/syncjournaldb.h"

#include "common/journal/sqlquery.h"

#include <QMutexLocker>

namespace FHC {

// Keeps three outcomes apart: an empty Optional when the query could not be run or read, whenNone
// when it ran and found no row, otherwise the state in the first column of the first row. The SQL
// must take the path as ?1.
Optional<PinState> SyncJournalDb::PinStateInterface::firstPin(PreparedSqlQueryManager::Key key, const QByteArray &sql,
    const QByteArray &path, PinState whenNone)
{
    QMutexLocker lock(&_db->_mutex);
    if (!_db->checkConnect())
        return {};

    const auto query = _db->_queryManager.get(key, sql, _db->_db);
    if (!query)
        return {};
    query->bindValue(1, path);
    if (!query->exec())
        return {};

    const auto next = query->next();
    if (!next.succeeded)
        return {};
    if (!next.hasRow)
        return whenNone;

    return static_cast<PinState>(query->intValue(0));
}

// Reports only the row stored for exactly this path; parents are not consulted, and a path without
// a row counts as Inherited.
Optional<PinState> SyncJournalDb::PinStateInterface::rawForPath(const QByteArray &path)
{
    return firstPin(PreparedSqlQueryManager::GetRawPinStateQuery,
        QByteArrayLiteral("SELECT pinState FROM flags WHERE path == ?1;"), path, PinState::Inherited);
}

// The matching rows are the path itself, its parents and the root, so the longest path is the
// nearest one. With pins on "", "A" and "A/b", the path "A/b/c" gets the pin of "A/b". Rows with
// state 0 are skipped, letting the next parent decide.
Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPath(const QByteArray &path)
{
    // The root is the empty path, which the range test cannot reach; where
    // nobody pinned anything, content stays local.
    return firstPin(PreparedSqlQueryManager::GetEffectivePinStateQuery,
        QByteArrayLiteral("SELECT pinState FROM flags WHERE"
                          " ((?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) OR path == '')"
                          " AND pinState is not null AND pinState != 0"
                          " ORDER BY length(path) DESC LIMIT 1;"),
        path, PinState::AlwaysLocal);
}

// Returns the effective state if every pin below agrees with it, and Inherited as soon as one
// differs. The lock is taken again in effectiveForPath, which requires a recursive mutex.
Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPathRecursive(const QByteArray &path)
{
    // Held across both queries so they see the same pins.
    QMutexLocker lock(&_db->_mutex);

    const auto basePin = effectiveForPath(path);
    if (!basePin)
        return {};

    if (!_db->checkConnect())
        return {};

    // For the root, ?1 == '' selects each row, its own included; that one cannot cause a mismatch,
    // as it is also the base pin. DISTINCT leaves one row per state to compare.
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

// Pins below path are left alone and still win there. To make a whole subtree follow, call
// wipeForPathAndBelow first: afterwards it would remove the new pin too.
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

bool SyncJournalDb::PinStateInterface::wipeForPathAndBelow(const QByteArray &path)
{
    QMutexLocker lock(&_db->_mutex);
    if (!_db->checkConnect())
        return false;

    // An empty path empties the table. It needs its own test because the range from '/' to '0'
    // does not reach relative paths such as "A".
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

// An empty list means there are no rows, an empty Optional means the read failed. Rows with state
// 0 are included, unlike in the effective queries.
Optional<QVector<QPair<QByteArray, PinState>>> SyncJournalDb::PinStateInterface::rawList()
{
    QMutexLocker lock(&_db->_mutex);
    if (!_db->checkConnect())
        return {};

    SqlQuery query("SELECT path, pinState FROM flags;", _db->_db);
    if (!query.exec())
        return {};

    QVector<QPair<QByteArray, PinState>> result;
    // A list cut short by an error is dropped, so callers never take part of the pins for all of
    // them.
    if (!forEachRow(query, [&] { result.append({ query.baValue(0), static_cast<PinState>(query.intValue(1)) }); }))
        return {};
    return result;
}

} // namespace FHC
