// SyncJournalDb: file records and checksum types.
#include "common/journal/syncjournaldb.h"

#include "common/checksums/checksums.h"
#include "common/journal/sqlquery.h"

#include <QMutexLocker>

#include <sqlite3.h>

namespace FHC {

// Discovery lists every directory of a run, changed or not: the trace lines of
// that listing would be a pair per directory in a run that finds one saved
// file. Like the other "trace." categories they stay off under the program's
// default debug rule, unless a rule names them.
Q_LOGGING_CATEGORY(lcSqlListing, "trace.tidewell.sync.database.sql.listing", QtInfoMsg)

namespace {

    const char invalidEtag[] = "_invalid_";

    // Rows of a file record; the blanks are part of the statement.
    const QByteArray getFileRecordQuery = QByteArrayLiteral(
        "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize,"
        "  ignoredChildrenRemote, contentchecksumtype.name || ':' || contentChecksum, e2eMangledName, isE2eEncrypted "
        " FROM metadata"
        "  LEFT JOIN checksumtype as contentchecksumtype ON metadata.contentChecksumTypeId == contentchecksumtype.id");

    void fillFileRecordFromGetQuery(SyncJournalFileRecord &rec, SqlQuery &query)
    {
        rec._path = query.baValue(0);
        rec._inode = static_cast<quint64>(query.int64Value(1));
        rec._modtime = query.int64Value(2);
        rec._type = static_cast<ItemType>(query.intValue(3));
        rec._etag = query.baValue(4);
        rec._fileId = query.baValue(5);
        rec._remotePerm = RemotePermissions::fromDbValue(query.baValue(6));
        rec._fileSize = query.int64Value(7);
        rec._ignoredChildrenRemote = query.intValue(8) > 0;
        rec._checksumHeader = query.baValue(9);
        rec._e2eMangledName = query.baValue(10);
        rec._isE2eEncrypted = query.intValue(11) > 0;
    }

    bool isDirectChild(const QByteArray &parent, const QByteArray &child)
    {
        if (child.isEmpty())
            return false;
        if (parent.isEmpty())
            return !child.contains('/');
        return child.size() > parent.size() + 1
            && child.startsWith(parent)
            && child.at(parent.size()) == '/'
            && child.indexOf('/', parent.size() + 1) < 0;
    }

} // namespace

bool SyncJournalDb::forEachFileRecord(SqlQuery &query, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    if (!query.exec())
        return false;
    return forEachRow(query, [&] {
        SyncJournalFileRecord rec;
        fillFileRecordFromGetQuery(rec, query);
        rowCallback(rec);
    });
}

bool SyncJournalDb::forEachFileRecord(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariantList &values,
    const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    const auto query = _queryManager.get(key, getFileRecordQuery + sql, _db);
    if (!query)
        return false;
    for (int i = 0; i < values.size(); ++i)
        query->bindValue(i + 1, values.at(i));
    return forEachFileRecord(*query, rowCallback);
}

void SyncJournalDb::clearEtagStorageFilter()
{
    _etagStorageFilter.clear();
}

Result<void, QString> SyncJournalDb::setFileRecord(const SyncJournalFileRecord &_record)
{
    SyncJournalFileRecord record = _record;
    QMutexLocker locker(&_mutex);

    if (!_etagStorageFilter.isEmpty()) {
        // A directory scheduled for rediscovery keeps its invalid etag until
        // the next sync has listed it.
        const QByteArray prefix = record._path + '/';
        for (const auto &it : qAsConst(_etagStorageFilter)) {
            if (it.startsWith(prefix)) {
                qCInfo(lcDb) << "Filtered writing the etag of" << prefix << "because it is a prefix of" << it;
                record._etag = invalidEtag;
                break;
            }
        }
    }

    qCDebug(lcDbTrace) << "Updating file record for path:" << record._path << "inode:" << record._inode
                       << "modtime:" << record._modtime << "type:" << record._type << "etag:" << record._etag
                       << "fileId:" << record._fileId << "remotePerm:" << record._remotePerm.toString()
                       << "fileSize:" << record._fileSize << "checksum:" << record._checksumHeader
                       << "e2eMangledName:" << record._e2eMangledName << "isE2eEncrypted:" << (record._isE2eEncrypted ? "true" : "false");

    const qint64 phash = getPHash(record._path);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return tr("Failed to connect database.");
    }

    const QByteArray etag = record._etag.isEmpty() ? QByteArray("") : record._etag;
    const QByteArray fileId = record._fileId.isEmpty() ? QByteArray("") : record._fileId;
    const QByteArray remotePerm = record._remotePerm.toDbValue();
    QByteArray checksumType;
    QByteArray checksum;
    if (!parseChecksumHeader(record._checksumHeader, &checksumType, &checksum)) {
        checksumType.clear();
        checksum.clear();
    }
    const int contentChecksumTypeId = mapChecksumType(checksumType);
    if (!checksumType.isEmpty() && contentChecksumTypeId == 0) {
        // Stored without its type the checksum would read back as none.
        qCWarning(lcDb) << "Could not map the checksum type" << checksumType << "of" << record._path;
        return tr("Failed to store the checksum type.");
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::SetFileRecordQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO metadata "
                          "(phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid, remotePerm, filesize, "
                          "ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, e2eMangledName, isE2eEncrypted) "
                          "VALUES (?1 , ?2, ?3 , ?4 , ?5 , ?6 , ?7,  ?8 , ?9 , ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18);"),
        _db);
    if (!query)
        return query->error();

    query->bindValue(1, phash);
    query->bindValue(2, record._path.length());
    query->bindValue(3, record._path);
    query->bindValue(4, record._inode);
    // uid, gid and mode are kept in the layout but carry nothing.
    query->bindValue(5, 0);
    query->bindValue(6, 0);
    query->bindValue(7, 0);
    query->bindValue(8, record._modtime);
    query->bindValue(9, record._type);
    query->bindValue(10, etag);
    query->bindValue(11, fileId);
    query->bindValue(12, remotePerm);
    query->bindValue(13, record._fileSize);
    query->bindValue(14, record._ignoredChildrenRemote ? 1 : 0);
    query->bindValue(15, checksum);
    query->bindValue(16, contentChecksumTypeId);
    query->bindValue(17, record._e2eMangledName);
    query->bindValue(18, record._isE2eEncrypted);

    if (!query->exec())
        return query->error();

    _metadataTableIsEmpty = false;
    return {};
}

int SyncJournalDb::mapChecksumType(const QByteArray &checksumType)
{
    if (checksumType.isEmpty())
        return 0;

    const auto it = _checksumTypeCache.constFind(checksumType);
    if (it != _checksumTypeCache.cend())
        return *it;

    {
        const auto query = _queryManager.get(PreparedSqlQueryManager::InsertChecksumTypeQuery,
            QByteArrayLiteral("INSERT OR IGNORE INTO checksumtype (name) VALUES (?1)"), _db);
        if (!query)
            return 0;
        query->bindValue(1, checksumType);
        if (!query->exec())
            return 0;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetChecksumTypeIdQuery,
        QByteArrayLiteral("SELECT id FROM checksumtype WHERE name=?1"), _db);
    if (!query)
        return 0;
    query->bindValue(1, checksumType);
    if (!query->exec())
        return 0;
    const auto step = query->next();
    if (!step.hasRow) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumType;
        return 0;
    }
    const int id = query->intValue(0);
    _checksumTypeCache[checksumType] = id;
    return id;
}

QByteArray SyncJournalDb::getChecksumType(int checksumTypeId)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetChecksumTypeQuery,
        QByteArrayLiteral("SELECT name FROM checksumtype WHERE id=?1"), _db);
    if (!query)
        return {};
    query->bindValue(1, checksumTypeId);
    if (!query->exec())
        return {};
    if (!query->next().hasRow) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumTypeId;
        return {};
    }
    return query->baValue(0);
}

bool SyncJournalDb::getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);

    // Callers see "not found" on every early return.
    rec->_path.clear();

    if (_metadataTableIsEmpty)
        return true;

    if (!checkConnect())
        return false;

    if (filename.isEmpty())
        return true;

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetFileRecordQuery, getFileRecordQuery + " WHERE phash=?1", _db);
    if (!query)
        return false;

    query->bindValue(1, getPHash(filename));

    if (!query->exec()) {
        close();
        return false;
    }

    const auto next = query->next();
    if (!next.succeeded) {
        const QString err = query->error();
        qCWarning(lcDb) << "No journal entry found for" << filename << "Error:" << err;
        close();
        return false;
    }
    if (next.hasRow) {
        fillFileRecordFromGetQuery(*rec, *query);
        if (rec->_path != filename) {
            // Another path with the same hash: that row is not this file's.
            qCWarning(lcDb) << "hash collision" << filename << rec->_path;
            *rec = SyncJournalFileRecord();
        }
    }
    return true;
}

bool SyncJournalDb::getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);

    rec->_path.clear();

    if (_metadataTableIsEmpty)
        return true;

    if (!checkConnect())
        return false;

    if (mangledName.isEmpty())
        return true;

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetFileRecordByE2eMangledNameQuery,
        getFileRecordQuery + " WHERE e2eMangledName=?1", _db);
    if (!query)
        return false;

    query->bindValue(1, mangledName);

    if (!query->exec()) {
        close();
        return false;
    }

    const auto next = query->next();
    if (!next.succeeded) {
        const QString err = query->error();
        qCWarning(lcDb) << "No journal entry found for mangled name" << mangledName << "Error: " << err;
        close();
        return false;
    }
    if (next.hasRow)
        fillFileRecordFromGetQuery(*rec, *query);
    return true;
}

bool SyncJournalDb::getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);

    rec->_path.clear();

    if (!inode || _metadataTableIsEmpty)
        return true;

    if (!checkConnect())
        return false;

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetFileRecordByInodeQuery, getFileRecordQuery + " WHERE inode=?1", _db);
    if (!query)
        return false;

    query->bindValue(1, inode);

    if (!query->exec())
        return false;

    const auto next = query->next();
    if (!next.succeeded)
        return false;
    if (next.hasRow)
        fillFileRecordFromGetQuery(*rec, *query);
    return true;
}

bool SyncJournalDb::getFileRecordsByFileId(const QByteArray &fileId, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    QMutexLocker locker(&_mutex);

    if (fileId.isEmpty() || _metadataTableIsEmpty)
        return true;

    if (!checkConnect())
        return false;

    return forEachFileRecord(PreparedSqlQueryManager::GetFileRecordsByFileIdQuery, " WHERE fileid=?1", { fileId }, rowCallback);
}

bool SyncJournalDb::getFilesBelowPath(const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    QMutexLocker locker(&_mutex);

    if (_metadataTableIsEmpty)
        return true;

    if (!checkConnect())
        return false;

    if (path.isEmpty()) {
        // The range test below selects nothing for the root: list everything.
        return forEachFileRecord(PreparedSqlQueryManager::GetAllFilesQuery, " ORDER BY path||'/' ASC", {}, rowCallback);
    }

    return forEachFileRecord(PreparedSqlQueryManager::GetFilesBelowPathQuery,
        " WHERE (path > (?1||'/') AND path < (?1||'0')) "
        "OR (e2eMangledName > (?1||'/') AND e2eMangledName < (?1||'0')) "
        // With the '/' appended a directory's rows follow it directly.
        "ORDER BY path||'/' ASC",
        { path }, rowCallback);
}

bool SyncJournalDb::listFilesInPath(const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    QMutexLocker locker(&_mutex);

    if (_metadataTableIsEmpty)
        return true;

    if (!checkConnect())
        return false;

    const auto query = _queryManager.get(PreparedSqlQueryManager::ListFilesInPathQuery,
        getFileRecordQuery + " WHERE parent_hash(path) = ?1 ORDER BY path||'/' ASC", _db);
    if (!query)
        return false;
    query->setTraceCategory(lcSqlListing);
    query->bindValue(1, getPHash(path));
    return forEachFileRecord(*query, [&](const SyncJournalFileRecord &rec) {
        // Equal parent hashes do not make a child: check the path itself.
        if (!isDirectChild(path, rec._path)) {
            qCWarning(lcDb) << "hash collision" << path << rec._path;
            return;
        }
        rowCallback(rec);
    });
}

bool SyncJournalDb::deleteFileRecord(const QString &filename, bool recursively)
{
    QMutexLocker locker(&_mutex);

    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    {
        const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteFileRecordQuery, QByteArrayLiteral("DELETE FROM metadata WHERE phash=?1"), _db);
        if (!query)
            return false;
        query->bindValue(1, getPHash(filename.toUtf8()));
        if (!query->exec())
            return false;
    }

    if (recursively) {
        const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteFileRecordRecursivelyQuery,
            QByteArrayLiteral("DELETE FROM metadata WHERE (path > (?1||'/') AND path < (?1||'0'))"), _db);
        if (!query)
            return false;
        query->bindValue(1, filename);
        if (!query->exec())
            return false;
    }
    return true;
}

bool SyncJournalDb::updateFileRecordChecksum(const QString &filename, const QByteArray &contentChecksum, const QByteArray &contentChecksumType)
{
    QMutexLocker locker(&_mutex);

    qCInfo(lcDb) << "Updating file checksum" << filename << contentChecksum << contentChecksumType;

    const qint64 phash = getPHash(filename.toUtf8());
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    const int checksumTypeId = mapChecksumType(contentChecksumType);
    if (!contentChecksumType.isEmpty() && checksumTypeId == 0)
        return false;

    const auto query = _queryManager.get(PreparedSqlQueryManager::UpdateFileRecordChecksumQuery,
        QByteArrayLiteral("UPDATE metadata SET contentChecksum = ?2, contentChecksumTypeId = ?3 WHERE phash == ?1;"), _db);
    if (!query)
        return false;
    query->bindValue(1, phash);
    query->bindValue(2, contentChecksum);
    query->bindValue(3, checksumTypeId);
    return query->exec();
}

bool SyncJournalDb::updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode)
{
    QMutexLocker locker(&_mutex);

    qCInfo(lcDb) << "Updating local metadata for:" << filename << modtime << size << inode;

    const qint64 phash = getPHash(filename.toUtf8());
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::UpdateLocalMetadataQuery,
        QByteArrayLiteral("UPDATE metadata SET inode=?2, modtime=?3, filesize=?4 WHERE phash == ?1;"), _db);
    if (!query)
        return false;
    query->bindValue(1, phash);
    query->bindValue(2, inode);
    query->bindValue(3, modtime);
    query->bindValue(4, size);
    return query->exec();
}

Optional<SyncJournalDb::HydrationFlags> SyncJournalDb::hasHydratedOrDehydratedFiles(const QByteArray &filename)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};

    const auto query = _queryManager.get(PreparedSqlQueryManager::HasHydratedOrDehydratedFilesQuery,
        QByteArrayLiteral("SELECT DISTINCT type FROM metadata"
                          " WHERE ((path == ?1 OR (path > (?1||'/') AND path < (?1||'0'))) OR ?1 == '');"),
        _db);
    if (!query)
        return {};
    query->bindValue(1, filename);
    if (!query->exec())
        return {};

    HydrationFlags result;
    const bool complete = forEachRow(*query, [&] {
        const auto type = static_cast<ItemType>(query->intValue(0));
        if (type == ItemTypeFile || type == ItemTypeVirtualFileDehydration)
            result.hasHydrated = true;
        if (type == ItemTypeVirtualFile || type == ItemTypeVirtualFileDownload)
            result.hasDehydrated = true;
    });
    if (!complete)
        return {};
    return result;
}

void SyncJournalDb::clearFileTable()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;
    execOrFail("DELETE FROM metadata;", QStringLiteral("Clear file table"));
}

void SyncJournalDb::markVirtualFileForDownloadRecursively(const QByteArray &path)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    static_assert(ItemTypeVirtualFile == 4 && ItemTypeVirtualFileDownload == 5, "");
    SqlQuery query(_db);
    query.prepare("UPDATE metadata SET type=5 WHERE "
                  "((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '') "
                  "AND type=4;");
    query.bindValue(1, path);
    if (!query.exec()) {
        sqlFail(QStringLiteral("Mark virtual files for download"), query);
        return;
    }

    // Discovery must walk down to those files: invalidate the directories below, at and above the path.
    static_assert(ItemTypeDirectory == 2, "");
    query.prepare("UPDATE metadata SET md5='_invalid_' WHERE "
                  "((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '' OR (?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0')))) AND type == 2;");
    query.bindValue(1, path);
    if (!query.exec())
        sqlFail(QStringLiteral("Invalidate directory etags"), query);
}

} // namespace FHC
