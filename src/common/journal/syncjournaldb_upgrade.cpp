// SyncJournalDb: bringing an older table layout up to date.
#include "common/journal/syncjournaldb.h"

#include "common/journal/sqlquery.h"

#include <QMutexLocker>

#include <sqlite3.h>

#include <iterator>

namespace FHC {

// Adds the columns and indexes that an existing journal lacks. updateDatabaseStructure is the
// entry point: it handles metadata, uploadinfo and conflicts first and goes on to blacklist only
// if that worked. Each table has a static list of steps, which upgradeTable runs in order after
// comparing them with the column names from tableColumns. Present columns are skipped and indexes
// either belong to a missing column or use IF NOT EXISTS, so a run on a current layout changes
// nothing. The update functions lock _mutex and call others that lock it again, so it must be
// recursive.
QVector<QByteArray> SyncJournalDb::tableColumns(const QByteArray &table)
{
    QMutexLocker locker(&_mutex);
    QVector<QByteArray> columns;
    if (!checkConnect())
        return columns;

    // The table name is bound, never spliced into the statement.
    SqlQuery query(_db);
    if (query.prepare("SELECT name FROM pragma_table_info(?1);") != SQLITE_OK)
        return columns;
    query.bindValue(1, table);
    if (!query.exec())
        return columns;
    // A partial list is dropped: a column missing from it would be taken for absent, and adding it
    // again would fail as a duplicate.
    if (!forEachRow(query, [&] { columns.append(query.baValue(0)); }))
        return {};
    qCDebug(lcDb) << "Columns in the current journal:" << columns;
    return columns;
}

// Returns -1 on failure, so that an error can be told from an empty table, which gives 0.
int SyncJournalDb::getFileRecordCount()
{
    QMutexLocker locker(&_mutex);
    SqlQuery query(_db);
    if (query.prepare("SELECT COUNT(*) FROM metadata") != SQLITE_OK || !query.exec())
        return -1;
    const auto step = query.next();
    // COUNT(*) yields exactly one row even for an empty table, so no row here means that the step
    // failed.
    if (step.hasRow)
        return query.intValue(0);
    return -1;
}

bool SyncJournalDb::updateDatabaseStructure()
{
    // Held across both updates, so no other thread that takes _mutex can work on the journal
    // between them.
    QMutexLocker locker(&_mutex);
    if (!updateMetadataTableStructure())
        return false;
    return updateErrorBlacklistTableStructure();
}

// One statement of a layout upgrade. Steps of the same missing column are
// decided on the columns read before the first of them ran.
struct SyncJournalDb::UpgradeStep
{
    // Names the column whose absence triggers the step, which need not be the one the statement
    // adds: the ignoreDuration step depends on lastTryTime.
    const char *missingColumn; // nullptr: run always
    const char *sql;
    const char *failureText;
    const char *commitContext; // nullptr: commit later, with another step
};

// Runs the steps in array order and stops at the first failure. Steps committed before that stay
// in place.
bool SyncJournalDb::upgradeTable(const QByteArray &table, const UpgradeStep *steps, size_t count)
{
    const auto columns = tableColumns(table);
    // A table has at least one column, so an empty list means that the lookup failed or the table
    // is not there. Going on would treat every column as missing.
    if (columns.isEmpty())
        return false;

    for (size_t i = 0; i < count; ++i) {
        const UpgradeStep &step = steps[i];
        // SQLite has no IF NOT EXISTS for ADD COLUMN, so this check is what makes a repeated run
        // possible. The list is deliberately not read again: without fileid, the first step adds
        // it and the second, tied to the same name, must still run to create its index.
        if (step.missingColumn && columns.contains(step.missingColumn))
            continue;
        if (!execOrFail(step.sql, QString::fromLatin1(step.failureText)))
            return false;
        if (step.commitContext)
            commitInternal(QString::fromLatin1(step.commitContext));
    }
    return true;
}

bool SyncJournalDb::updateMetadataTableStructure()
{
    QMutexLocker locker(&_mutex);

    // Order matters: an index can only be created once its column exists, so new columns go before
    // the indexes on them. The two fileid steps share one commit. parent_hash is not built into
    // SQLite and must be registered on the connection, as a deterministic function, before its
    // index can be created.
    static const UpgradeStep metadataSteps[] = {
        { "fileid", "ALTER TABLE metadata ADD COLUMN fileid VARCHAR(128);", "updateMetadataTableStructure: Add column fileid", nullptr },
        { "fileid", "CREATE INDEX metadata_file_id ON metadata(fileid);", "updateMetadataTableStructure: create index fileid",
            "update database structure: add fileid col" },
        { "remotePerm", "ALTER TABLE metadata ADD COLUMN remotePerm VARCHAR(128);", "updateMetadataTableStructure: add column remotePerm",
            "update database structure (remotePerm)" },
        { "filesize", "ALTER TABLE metadata ADD COLUMN filesize BIGINT;", "updateDatabaseStructure: add column filesize",
            "update database structure: add filesize col" },
        { nullptr, "CREATE INDEX IF NOT EXISTS metadata_inode ON metadata(inode);", "updateMetadataTableStructure: create index inode",
            "update database structure: add inode index" },
        { nullptr, "CREATE INDEX IF NOT EXISTS metadata_path ON metadata(path);", "updateMetadataTableStructure: create index path",
            "update database structure: add path index" },
        { nullptr, "CREATE INDEX IF NOT EXISTS metadata_parent ON metadata(parent_hash(path));", "updateMetadataTableStructure: create index parent",
            "update database structure: add parent index" },
        { "ignoredChildrenRemote", "ALTER TABLE metadata ADD COLUMN ignoredChildrenRemote INT;",
            "updateMetadataTableStructure: add ignoredChildrenRemote column", "update database structure: add ignoredChildrenRemote col" },
        { "contentChecksum", "ALTER TABLE metadata ADD COLUMN contentChecksum TEXT;", "updateMetadataTableStructure: add contentChecksum column",
            "update database structure: add contentChecksum col" },
        { "contentChecksumTypeId", "ALTER TABLE metadata ADD COLUMN contentChecksumTypeId INTEGER;",
            "updateMetadataTableStructure: add contentChecksumTypeId column", "update database structure: add contentChecksumTypeId col" },
        { "e2eMangledName", "ALTER TABLE metadata ADD COLUMN e2eMangledName TEXT;", "updateMetadataTableStructure: add e2eMangledName column",
            "update database structure: add e2eMangledName col" },
        { "isE2eEncrypted", "ALTER TABLE metadata ADD COLUMN isE2eEncrypted INTEGER;", "updateMetadataTableStructure: add isE2eEncrypted column",
            "update database structure: add isE2eEncrypted col" },
    };
    // Rows that exist before this step read as NULL in the new column, as it is added without a
    // default.
    static const UpgradeStep uploadInfoSteps[] = {
        { "contentChecksum", "ALTER TABLE uploadinfo ADD COLUMN contentChecksum TEXT;", "updateMetadataTableStructure: add contentChecksum column",
            "update database structure: add contentChecksum col for uploadinfo" },
    };
    // Has no commit of its own; the commitInternal call at the end of this function covers it.
    static const UpgradeStep conflictsSteps[] = {
        { "basePath", "ALTER TABLE conflicts ADD COLUMN basePath TEXT;", "updateMetadataTableStructure: add basePath column", nullptr },
    };

    if (!upgradeTable("metadata", metadataSteps, std::size(metadataSteps))
        || !upgradeTable("uploadinfo", uploadInfoSteps, std::size(uploadInfoSteps))
        || !upgradeTable("conflicts", conflictsSteps, std::size(conflictsSteps)))
        return false;

    // Kept out of the step list and run on each call. It has to follow the metadata steps, since
    // one of them adds the e2eMangledName column.
    if (!execOrFail("CREATE INDEX IF NOT EXISTS metadata_e2e_id ON metadata(e2eMangledName);", QStringLiteral("updateMetadataTableStructure: create index e2eMangledName")))
        return false;
    commitInternal(QStringLiteral("update database structure: add e2eMangledName index"));

    return true;
}

bool SyncJournalDb::updateErrorBlacklistTableStructure()
{
    QMutexLocker locker(&_mutex);

    // lastTryTime and ignoreDuration are treated as a pair: both steps look for lastTryTime and
    // are committed together. The index ignores ASCII case, so it serves lookups that compare path
    // with the nocase collation. It has no commit context, so its commit is left to a later one.
    static const UpgradeStep blacklistSteps[] = {
        { "lastTryTime", "ALTER TABLE blacklist ADD COLUMN lastTryTime INTEGER(8);", "updateBlacklistTableStructure: Add lastTryTime fileid", nullptr },
        { "lastTryTime", "ALTER TABLE blacklist ADD COLUMN ignoreDuration INTEGER(8);", "updateBlacklistTableStructure: Add ignoreDuration fileid",
            "update database structure: add lastTryTime, ignoreDuration cols" },
        { "renameTarget", "ALTER TABLE blacklist ADD COLUMN renameTarget VARCHAR(4096);", "updateBlacklistTableStructure: Add renameTarget",
            "update database structure: add renameTarget col" },
        { "errorCategory", "ALTER TABLE blacklist ADD COLUMN errorCategory INTEGER(8);", "updateBlacklistTableStructure: Add errorCategory",
            "update database structure: add errorCategory col" },
        { "requestId", "ALTER TABLE blacklist ADD COLUMN requestId VARCHAR(36);", "updateBlacklistTableStructure: Add requestId",
            "update database structure: add requestId col" },
        { nullptr, "CREATE INDEX IF NOT EXISTS blacklist_index ON blacklist(path collate nocase);",
            "updateErrorBlacklistTableStructure: create index blacklit", nullptr },
    };
    return upgradeTable("blacklist", blacklistSteps, std::size(blacklistSteps));
}

} // namespace FHC
