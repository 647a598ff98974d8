// SyncJournalDb: the error blacklist.
#include "common/journal/syncjournaldb.h"

#include "common/journal/sqlquery.h"

#include <QMutexLocker>

#include <sqlite3.h>

namespace FHC {

namespace {

    // The columns of a row after its path, in the order both reading statements select them.
    const char blacklistColumns[] = "lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime, ignoreDuration, renameTarget, "
                                    "errorCategory, requestId";

    SyncJournalErrorBlacklistRecord blacklistRecordFromRow(SqlQuery &query, const QString &file)
    {
        SyncJournalErrorBlacklistRecord entry;
        entry._lastTryEtag = query.baValue(0);
        entry._lastTryModtime = query.int64Value(1);
        entry._retryCount = query.intValue(2);
        entry._errorString = query.stringValue(3);
        entry._lastTryTime = query.int64Value(4);
        entry._ignoreDuration = query.int64Value(5);
        entry._renameTarget = query.stringValue(6);
        entry._errorCategory = static_cast<SyncJournalErrorBlacklistRecord::Category>(query.intValue(7));
        entry._requestId = query.baValue(8);
        entry._file = file;
        return entry;
    }

} // namespace

QByteArray SyncJournalDb::errorBlacklistEntrySql()
{
    return QByteArray("SELECT ") + blacklistColumns + " FROM blacklist WHERE path=?1";
}

SyncJournalErrorBlacklistRecord SyncJournalDb::errorBlacklistEntry(const QString &file)
{
    if (file.isEmpty())
        return {};

    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetErrorBlacklistQuery);
    if (fetchFirstRow(*query, file))
        return blacklistRecordFromRow(*query, file);
    return {};
}

QVector<SyncJournalErrorBlacklistRecord> SyncJournalDb::errorBlacklistEntries()
{
    QVector<SyncJournalErrorBlacklistRecord> entries;
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return entries;

    SqlQuery query(_db);
    if (query.prepare(QByteArray("SELECT ") + blacklistColumns + ", path FROM blacklist") != SQLITE_OK || !query.exec()) {
        sqlFail(QStringLiteral("Listing the blacklist failed"), query);
        return entries;
    }
    if (!forEachRow(query, [&] { entries.append(blacklistRecordFromRow(query, query.stringValue(9))); })) {
        qCWarning(lcDb) << "Could not read the whole blacklist" << query.error();
        return {};
    }
    return entries;
}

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

} // namespace FHC
