// SyncJournalDb: conflict records.
#include "common/journal/syncjournaldb.h"

#include "common/journal/sqlquery.h"
#include "common/utility.h"

#include <QMutexLocker>

namespace FHC {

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
    if (!fetchFirstRow(*query, path))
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

} // namespace FHC
