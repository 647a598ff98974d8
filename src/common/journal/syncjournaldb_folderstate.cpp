// SyncJournalDb: selective sync lists, discovery marks, data fingerprint, key-value store.
#include "common/journal/syncjournaldb.h"

#include "common/asserts.h"
#include "common/journal/sqlquery.h"

#include <QMutexLocker>

#include <sqlite3.h>

namespace FHC {

// Expects the caller to hold _mutex and to have a live connection, since it checks neither. It
// overwrites the etag of each type 2 row but, unlike schedulePathForRemoteDiscovery, puts nothing
// into _etagStorageFilter.
bool SyncJournalDb::forceRemoteDiscoveryNextSyncLocked()
{
    qCInfo(lcDb) << "Forcing remote re-discovery by deleting folder Etags";
    SqlQuery query(_db);
    if (query.prepare("UPDATE metadata SET md5='_invalid_' WHERE type=2;") != SQLITE_OK)
        return false;
    return query.exec();
}

// ok must not be null. An empty result with *ok true means nothing is stored for this type; with
// *ok false the list says nothing and must not be used.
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
        // Entries are stored as given, so the slash is added on reading. With "A/b" turned into
        // "A/b/", a prefix test cannot take "A/bc" for something inside it.
        auto entry = query->stringValue(0);
        if (!entry.endsWith(QLatin1Char('/')))
            entry.append(QLatin1Char('/'));
        result.append(entry);
    });

    return result;
}

// Replaces the whole list of one type; lists of other types stay. A false result does not mean
// that the old list is still there: when one insert fails, the remaining paths are still stored
// and committed.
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
    // No column names are given, so this relies on the table having exactly path and type, in that
    // order.
    insQuery.prepare("INSERT INTO selectivesync VALUES (?1, ?2)");
    for (const auto &path : list) {
        // The statement is prepared once and run for each path; SQLite refuses new bindings on a
        // statement that has been stepped and not reset.
        insQuery.reset_and_clear_bindings();
        insQuery.bindValue(1, path);
        insQuery.bindValue(2, int(type));
        if (!insQuery.exec()) {
            qCWarning(lcDb) << "SQL error when inserting into selective sync" << type << path << insQuery.error();
            allStored = false;
        }
    }

    commitInternal(QStringLiteral("setSelectiveSyncList"));
    return allStored;
}

// Marks the rows of a directory and its parents now, and remembers the path in _etagStorageFilter
// for rows written afterwards. If the update fails, the path is not remembered either.
void SyncJournalDb::schedulePathForRemoteDiscovery(const QByteArray &fileName)
{
    QMutexLocker locker(&_mutex);

    if (!checkConnect())
        return;

    auto argument = fileName;
    // With "A/b/" the test ?1 == path would miss the row "A/b", and the range test would miss it
    // too because its lower bound is exclusive.
    if (argument.endsWith('/'))
        argument.chop(1);

    // '0' is the character right after '/', so the range holds just the strings starting with path
    // and a slash. For ?1 = "A/b/c" the row "A/b" matches, as "A/b/c" lies between "A/b/" and
    // "A/b0"; the row "A/bc" does not.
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
    // Entries end in a slash; followMoveOfScheduledDiscovery needs that to match the moved folder
    // itself.
    _etagStorageFilter.append(argument);
}

void SyncJournalDb::followMoveOfScheduledDiscovery(const QByteArray &from, const QByteArray &to)
{
    QMutexLocker locker(&_mutex);

    // Asked for under the old name, a listing would mark rows that are gone,
    // and the folder's row, written anew under the new name, would hide what
    // the listing was to find.
    const QByteArray prefix = from + '/';
    // Collected first because schedulePathForRemoteDiscovery appends to _etagStorageFilter, which
    // must not change while the loop walks it.
    QList<QByteArray> moved;
    for (const QByteArray &scheduled : qAsConst(_etagStorageFilter)) {
        // Moving "A/b" to "C" turns the entry "A/b/x/" into "C/x/", and "A/b/" into "C/". The old
        // entries stay in the filter.
        if (scheduled.startsWith(prefix))
            moved.append(to + scheduled.mid(from.size()));
    }
    for (const QByteArray &path : qAsConst(moved))
        schedulePathForRemoteDiscovery(path);
}

// Clears the file id and inode of path and everything below it, then schedules the path. The
// nested call locks _mutex again, so the mutex has to be recursive.
void SyncJournalDb::avoidRenamesOnNextSync(const QByteArray &path)
{
    QMutexLocker locker(&_mutex);

    if (!checkConnect())
        return;

    // Here the range runs the other way than in schedulePathForRemoteDiscovery: the column is
    // tested against the argument, which selects descendants instead of parents. For "A" it takes
    // "A" and "A/x", but not "A-x" or "AB".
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
        qCWarning(lcDb) << "SQL Error" << "Force remote discovery" << _db.error();
        // SQLite rolls back a transaction still open when its connection closes, so the commit has
        // to come first to keep earlier writes.
        commitTransaction();
        closeConnection();
    }
}

// An empty array stands for a failed read as well as for no stored fingerprint; callers cannot
// tell them apart.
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

// Deleting before inserting keeps the table at one row, which dataFingerprint relies on when it
// takes the first row without any ordering. Both statements are fetched before the delete, so
// failing to get one leaves the old value in place.
void SyncJournalDb::setDataFingerprint(const QByteArray &dataFingerprint)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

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

// defaultValue covers a missing key and a failed lookup alike. A stored 0 comes back as 0, not as
// the default.
qint64 SyncJournalDb::keyValueStoreGetInt(const QString &key, qint64 defaultValue)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return defaultValue;

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetKeyValueStoreQuery,
        QByteArrayLiteral("SELECT value FROM key_value_store WHERE key=?1"), _db);
    if (!query)
        return defaultValue;

    if (!fetchFirstRow(*query, key))
        return defaultValue;

    return query->int64Value(0);
}

// Deleting a key that does not exist is no error, since the statement then simply matches no row.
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

    // The empty path is the root, whose pin must survive because effectiveForPath falls back to
    // it. NOT IN yields no match at all if the subquery returns a NULL path, so such a row would
    // stop the cleanup.
    SqlQuery delQuery("DELETE FROM flags WHERE path != '' AND path NOT IN (SELECT path from metadata);", _db);
    if (!delQuery.exec())
        sqlFail(QStringLiteral("Delete stale pin states"), delQuery);
}

} // namespace FHC
