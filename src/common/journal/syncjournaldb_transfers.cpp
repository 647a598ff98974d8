// SyncJournalDb: transfer resume and poll records.
#include "common/journal/syncjournaldb.h"

#include "common/journal/sqlquery.h"

#include <QMutexLocker>

#include <sqlite3.h>

namespace FHC {

// Keeps three journal tables: downloadinfo and uploadinfo hold, per path, the state of a transfer
// that has not finished, and async_poll holds the poll jobs. Single transfer records go through
// prepared statements from _queryManager, while whole-table scans use a local SqlQuery. The _valid
// flag stands for "a row exists": the getters set it only after finding a row, and the setters
// delete the row when it is false. The stale cleanups and the move collect what they need during a
// scan and change the table only after that scan has run to its end.
bool operator==(const SyncJournalDb::DownloadInfo &lhs, const SyncJournalDb::DownloadInfo &rhs)
{
    return lhs._errorCount == rhs._errorCount
        && lhs._etag == rhs._etag
        && lhs._tmpfile == rhs._tmpfile
        && lhs._valid == rhs._valid;
}

// _valid takes part, so a record read from a row never equals one for which no row was found, even
// if the other fields match.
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

// The query must be a prepared statement whose single parameter is the path. The first failing
// delete ends the loop, and deletes that already ran are not undone here.
bool deleteBatch(SqlQuery &query, const QStringList &entries, const QString &name)
{
    if (entries.isEmpty())
        return true;

    qCDebug(lcDb) << "Removing stale" << name << "entries:" << entries.join(QStringLiteral(", "));
    for (const auto &entry : entries) {
        // SQLite refuses to bind to a statement that has been stepped and not reset, so each round
        // has to reset before it binds the next path.
        query.reset_and_clear_bindings();
        query.bindValue(1, entry);
        if (!query.exec())
            return false;
    }
    return true;
}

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
    // The column numbers below follow the order of the SELECT list, so the two must change
    // together. Without a row, res goes back with _valid unset, which is how the caller tells "no
    // entry" from an entry with empty fields.
    if (fetchFirstRow(*query, file)) {
        res._tmpfile = query->stringValue(0);
        res._etag = query->baValue(1);
        res._errorCount = query->intValue(2);
        res._valid = true;
    }
    return res;
}

void SyncJournalDb::setDownloadInfo(const QString &file, const SyncJournalDb::DownloadInfo &i)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    // The flag picks the operation: a valid record is written under the path, any other one
    // removes the path's row.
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
        const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery);
        query->bindValue(1, file);
        if (!query->exec())
            qCWarning(lcDb) << "Could not delete the download info of" << file << query->error();
    }
}

// Only the rows are deleted here, not the temporary files. The returned records carry the _tmpfile
// names but not the paths they belonged to.
QVector<SyncJournalDb::DownloadInfo> SyncJournalDb::getAndDeleteStaleDownloadInfos(const QSet<QString> &keep)
{
    QVector<SyncJournalDb::DownloadInfo> noEntries;
    QMutexLocker locker(&_mutex);

    if (!checkConnect())
        return noEntries;

    SqlQuery query(_db);
    if (query.prepare("SELECT tmpfile, etag, errorcount, path FROM downloadinfo") != SQLITE_OK || !query.exec())
        return noEntries;

    QStringList stalePaths;
    QVector<SyncJournalDb::DownloadInfo> removed;

    const bool complete = forEachRow(query, [&] {
        const QString file = query.stringValue(3);
        // A row is stale when its path is not in keep, so an empty set makes every row stale.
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
        // The deletes wait until the scan is over, because SQLite leaves it undefined whether a
        // running SELECT still sees rows of its table that are changed meanwhile.
        const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery);
        if (!deleteBatch(*deleteQuery, stalePaths, QStringLiteral("downloadinfo")))
            return noEntries;
    }

    return removed;
}

// Rewrites the entries below the folder from, not an entry for from itself. The new rows are
// written through setDownloadInfo, which logs its own database errors.
bool SyncJournalDb::moveDownloadInfos(const QString &from, const QString &to)
{
    // setDownloadInfo locks _mutex again on this thread while it is held here, so the mutex has to
    // be a recursive one.
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return false;

    // The slash keeps siblings out: with from "a", the path "a/x" matches but "ab/x" does not.
    const QString prefix = from + QLatin1Char('/');
    // mid() starts at the slash, which is therefore kept: from "a" to "b/c" turns "a/x.txt" into
    // "b/c" plus "/x.txt", that is "b/c/x.txt". A path outside the folder comes back unchanged.
    const auto below = [&](const QString &path) { return path.startsWith(prefix) ? to + path.mid(from.size()) : path; };
    SqlQuery query(_db);
    if (query.prepare("SELECT path, tmpfile, etag, errorcount FROM downloadinfo") != SQLITE_OK || !query.exec())
        return false;
    QVector<QPair<QString, DownloadInfo>> moved;
    const bool complete = forEachRow(query, [&] {
        const QString path = query.stringValue(0);
        if (!path.startsWith(prefix))
            return;
        DownloadInfo info;
        // The temporary file gets the same rewrite, but only if its stored path lies below the old
        // folder; otherwise the name stays as it was.
        info._tmpfile = below(query.stringValue(1));
        info._etag = query.baValue(2);
        info._errorCount = query.intValue(3);
        info._valid = true;
        moved.append({ path, info });
    });
    if (!complete)
        return false;
    for (const auto &entry : qAsConst(moved)) {
        // The path is what rows are looked up by, so a move is a delete under the old path, done
        // by passing a record that is not valid, and a store under the new one.
        setDownloadInfo(entry.first, DownloadInfo());
        setDownloadInfo(below(entry.first), entry.second);
    }
    return true;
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
    if (fetchFirstRow(*query, file)) {
        res._chunk = query->intValue(0);
        // Read as 64 bits because the id is unsigned: 3000000000 fits a uint but is above
        // 2147483647, the largest signed 32-bit value.
        res._transferid = static_cast<uint>(query->int64Value(1));
        res._errorCount = query->intValue(2);
        res._size = query->int64Value(3);
        res._modtime = query->int64Value(4);
        res._contentChecksum = query->baValue(5);
        res._valid = true;
    }
    return res;
}

void SyncJournalDb::setUploadInfo(const QString &file, const SyncJournalDb::UploadInfo &i)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    // Works as in setDownloadInfo: a valid record is stored, any other one deletes the path's row.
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

// Returns the transfer ids that belonged to the stale rows. The list is also empty when the
// journal can't be opened or read, so empty does not prove that nothing was stale.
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
            // Path and id are appended together, so both lists keep the same order and length.
            stalePaths.append(file);
            ids.append(static_cast<uint>(query.int64Value(1)));
        }
    });
    // By now ids may hold entries from the rows read before the failure, hence a fresh empty list
    // instead of ids.
    if (!complete)
        return {}; // an incomplete scan must not delete anything

    const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::DeleteUploadInfoQuery);
    deleteBatch(*deleteQuery, stalePaths, QStringLiteral("uploadinfo"));
    return ids;
}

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
    // Unlike the cleanup scans, this one keeps the rows it did read: nothing is deleted on the
    // strength of the list, so a partial one is still returned.
    if (!complete)
        qCWarning(lcDb) << "Reading the poll entries failed:" << query.error();
    return res;
}

// An empty _url means "remove the poll job of this file"; any other value replaces what is stored
// for it.
bool SyncJournalDb::setPollInfo(const SyncJournalDb::PollInfo &info)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return false;

    // async_poll has no key: replace the file's rows in one step, so no
    // duplicate appears and no entry is lost half-way.
    if (!execOrFail("SAVEPOINT setPollInfo;", QStringLiteral("Start replacing poll info")))
        return false;

    // Logs the error before running further statements, then returns false so that callers can
    // write "return rollback(query)".
    auto rollback = [this](const SqlQuery &failed) {
        qCWarning(lcDb) << "Storing the poll info failed:" << failed.error();
        // ROLLBACK TO undoes the changes but leaves the savepoint open, so a RELEASE must follow
        // to close it. It runs only after a successful rollback, since releasing otherwise would
        // keep the half-done replacement.
        if (execOrFail("ROLLBACK TO SAVEPOINT setPollInfo;", QStringLiteral("Roll back poll info")))
            execOrFail("RELEASE SAVEPOINT setPollInfo;", QStringLiteral("Roll back poll info"));
        return false;
    };

    SqlQuery query(_db);
    // The delete runs in both cases; for a removal it is the whole job, for a replacement it
    // clears the way for the insert.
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

    // Releasing an outermost savepoint commits it; inside an open transaction the changes only
    // become part of that transaction and wait for its commit.
    return execOrFail("RELEASE SAVEPOINT setPollInfo;", QStringLiteral("Store poll info"));
}

} // namespace FHC
