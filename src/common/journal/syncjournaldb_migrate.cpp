// SyncJournalDb: the journal's file name and taking over a journal of the old name.
#include "common/journal/syncjournaldb.h"

#include "common/filesystembase.h"
#include "common/journal/sqldatabase.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <sqlite3.h>

namespace FHC {

namespace {

    // The historic file name of a journal, appended to the folder path.
    const char oldJournalName[] = ".treelay_journal.db";

    // Runs the checkpoint of an old journal and closes it, so that its
    // content sits in the single main file before the file is renamed.
    bool checkpointAndClose(const QString &path)
    {
        sqlite3 *db = nullptr;
        int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(db, SqlDatabase::busyTimeout());
            sqlite3_stmt *stmt = nullptr;
            rc = sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE);", -1, &stmt, nullptr);
            if (rc == SQLITE_OK) {
                rc = sqlite3_step(stmt);
                if (rc == SQLITE_ROW) {
                    // First column: 1 when the checkpoint could not complete.
                    rc = sqlite3_column_int(stmt, 0) == 0 ? SQLITE_OK : SQLITE_BUSY;
                } else if (rc == SQLITE_DONE) {
                    rc = SQLITE_OK;
                }
            }
            sqlite3_finalize(stmt);
        }
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString();
        if (sqlite3_close(db) != SQLITE_OK && rc == SQLITE_OK)
            rc = SQLITE_BUSY;

        if (rc == SQLITE_OK)
            return true;
        if (SqlDatabase::isCorruptionError(rc)) {
            // A damaged file can still be taken over: opening it moves it aside.
            qCWarning(lcDb) << "Database migration: the old journal" << path << "is damaged:" << message;
            return true;
        }
        qCWarning(lcDb) << "Database migration: could not checkpoint" << path << ":" << rc << message;
        return false;
    }

} // namespace

QString SyncJournalDb::makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath, const QString &user)
{
    const QString key = QStringLiteral("%1@%2:%3").arg(user, remoteUrl.toString(), remotePath);
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5);
    const QString name = QStringLiteral(".sync_") + QString::fromLatin1(digest.left(6).toHex()) + QStringLiteral(".db");

    // Probe that the place is writable; only a file this probe created is removed again.
    const QString filePath = QDir(localPath).filePath(name);
    QFile file(filePath);
    if (file.exists())
        return name;
    if (file.open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
        file.close();
        file.remove();
        return name;
    }
    qCWarning(lcDb) << "Could not find a writable database path" << filePath << file.errorString();
    return name;
}

bool SyncJournalDb::maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath)
{
    const QString oldDbName = localPath + QLatin1String(oldJournalName);
    if (!FileSystem::fileExists(oldDbName))
        return true;

    // A journal of the new name is the newer state: it is never replaced.
    if (FileSystem::fileExists(absoluteJournalPath)) {
        qCWarning(lcDb) << "Database migration: keeping" << absoluteJournalPath << "and leaving the old journal"
                        << oldDbName << "alone";
        return true;
    }
    // Side files without their database would be replayed into the moved journal.
    for (const char *suffix : { "-wal", "-shm", "-journal" }) {
        const QString side = absoluteJournalPath + QLatin1String(suffix);
        if (FileSystem::fileExists(side)) {
            qCWarning(lcDb) << "Database migration: found" << side << "without its database, not migrating" << oldDbName;
            return false;
        }
    }

    if (!checkpointAndClose(oldDbName))
        return false;

    QString error;
    if (!FileSystem::rename(oldDbName, absoluteJournalPath, &error)) {
        qCWarning(lcDb) << "Database migration: could not rename" << oldDbName << "to" << absoluteJournalPath << ":" << error;
        return false;
    }
    for (const char *suffix : { "-wal", "-shm" }) {
        const QString from = oldDbName + QLatin1String(suffix);
        if (!FileSystem::fileExists(from))
            continue;
        const QString to = absoluteJournalPath + QLatin1String(suffix);
        if (!FileSystem::rename(from, to, &error)) {
            qCWarning(lcDb) << "Database migration: could not rename" << from << "to" << to << ":" << error;
            return false;
        }
    }

    qCInfo(lcDb) << "Journal successfully migrated from" << oldDbName << "to" << absoluteJournalPath;
    return true;
}

} // namespace FHC
