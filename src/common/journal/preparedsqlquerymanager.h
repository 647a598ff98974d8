#pragma once

#include "common/journal/sqlquery.h"
#include "common/treelayexport.h"

#include <QByteArray>

namespace FHC {

class SqlDatabase;

/**
 * A statement handed out by the cache. Dropping the handle resets the
 * statement and clears its bindings, so the next user gets it clean.
 */
class TREELAY_EXPORT PreparedSqlQuery
{
    Q_DISABLE_COPY(PreparedSqlQuery)
public:
    ~PreparedSqlQuery();

    explicit operator bool() const { return _ok; }

    SqlQuery *operator->() const { return _query; }
    SqlQuery &operator*() const { return *_query; }

private:
    PreparedSqlQuery(SqlQuery *query, bool ok = true);

    SqlQuery *_query;
    bool _ok;

    friend class PreparedSqlQueryManager;
};

/**
 * The journal's statements that run per item, prepared once per connection.
 */
class TREELAY_EXPORT PreparedSqlQueryManager
{
    Q_DISABLE_COPY(PreparedSqlQueryManager)
public:
    enum Key {
        GetFileRecordQuery,
        GetFileRecordByE2eMangledNameQuery,
        GetFileRecordByInodeQuery,
        GetFileRecordsByFileIdQuery,
        GetFilesBelowPathQuery,
        GetAllFilesQuery,
        ListFilesInPathQuery,
        SetFileRecordQuery,
        UpdateFileRecordChecksumQuery,
        UpdateLocalMetadataQuery,
        GetDownloadInfoQuery,
        SetDownloadInfoQuery,
        DeleteDownloadInfoQuery,
        GetUploadInfoQuery,
        SetUploadInfoQuery,
        DeleteUploadInfoQuery,
        DeleteFileRecordQuery,
        DeleteFileRecordRecursivelyQuery,
        GetErrorBlacklistQuery,
        SetErrorBlacklistQuery,
        GetSelectiveSyncListQuery,
        GetChecksumTypeIdQuery,
        GetChecksumTypeQuery,
        InsertChecksumTypeQuery,
        GetDataFingerprintQuery,
        DeleteDataFingerprintQuery,
        InsertDataFingerprintQuery,
        SetKeyValueStoreQuery,
        GetKeyValueStoreQuery,
        DeleteKeyValueStoreQuery,
        GetConflictRecordQuery,
        SetConflictRecordQuery,
        DeleteConflictRecordQuery,
        GetRawPinStateQuery,
        GetEffectivePinStateQuery,
        GetPinStatesBelowPathQuery,
        HasHydratedOrDehydratedFilesQuery,
        SetPinStateQuery,
        WipePinStateQuery,

        PreparedQueryCount
    };

    PreparedSqlQueryManager() = default;

    /// The slot's statement, prepared from sql on db when it holds none.
    PreparedSqlQuery get(Key key, const QByteArray &sql, SqlDatabase &db);

    /// The slot's statement, which the connect sequence has already prepared.
    PreparedSqlQuery get(Key key);

private:
    SqlQuery _queries[PreparedQueryCount];
};

} // namespace FHC
