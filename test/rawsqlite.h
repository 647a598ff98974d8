/*
 * Opens a connection of its own on a journal file, runs plain SQL through it and hands results
 * back as strings. exec() runs statements for their effect, rows() prepares, steps and finalizes
 * one statement per call, and value() builds on rows(). The result code is one shared field that
 * each of these overwrites, so rc() has to be read before the next call.
 */
#pragma once

// Direct access to a journal file, beside the code under test: to build
// fixtures with plain SQL and to look at what really is on disk.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include "syncjournaldb.h"

#include <sqlite3.h>

class RawSqlite
{
public:
    explicit RawSqlite(const QString &path, int busyTimeoutMsec = 1000)
    {
        _rc = sqlite3_open(path.toUtf8().constData(), &_db);
        // A lock held by another connection to the same file is waited on for up to this long
        // before a call gives up with SQLITE_BUSY.
        sqlite3_busy_timeout(_db, busyTimeoutMsec);
        // The journal's index on parent_hash(path) needs the same function here.
        sqlite3_create_function(_db, "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &parentHash, nullptr, nullptr);
    }
    ~RawSqlite() { sqlite3_close(_db); }
    RawSqlite(const RawSqlite &) = delete;
    RawSqlite &operator=(const RawSqlite &) = delete;

    bool exec(const char *sql)
    {
        char *err = nullptr;
        _rc = sqlite3_exec(_db, sql, nullptr, nullptr, &err);
        if (err) {
            // Written only when SQLite supplies a message, so a later success leaves the old text
            // standing; rc() tells how the latest call went.
            _error = QString::fromUtf8(err);
            sqlite3_free(err);
        }
        return _rc == SQLITE_OK;
    }

    // Every row, its columns joined with '|'; NULL shows as "<null>".
    QStringList rows(const char *sql)
    {
        QStringList result;
        sqlite3_stmt *stmt = nullptr;
        _rc = sqlite3_prepare_v2(_db, sql, -1, &stmt, nullptr);
        if (_rc != SQLITE_OK)
            return { QStringLiteral("<error %1>").arg(_rc) };
        while ((_rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            QStringList columns;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto *text = sqlite3_column_text(stmt, i);
                columns << (text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QStringLiteral("<null>"));
            }
            result << columns.join(QLatin1Char('|'));
        }
        // The result of finalize is not stored: _rc must still hold the code that ended the loop,
        // which the next check reads.
        sqlite3_finalize(stmt);
        if (_rc != SQLITE_DONE)
            result << QStringLiteral("<error %1>").arg(_rc);
        return result;
    }

    // Only the first row counts. No row gives a null string, a NULL column gives "<null>" and a
    // statement that does not prepare gives "<error N>".
    QString value(const char *sql)
    {
        const auto r = rows(sql);
        return r.isEmpty() ? QString() : r.first();
    }

    int rc() const { return _rc; }
    QString error() const { return _error; }

private:
    static void parentHash(sqlite3_context *ctx, int, sqlite3_value **argv)
    {
        const QByteArray path(reinterpret_cast<const char *>(sqlite3_value_text(argv[0])), sqlite3_value_bytes(argv[0]));
        // "a/b/c.txt" is hashed as "a/b"; "c.txt" has no slash and is hashed as an empty path.
        const int slash = path.lastIndexOf('/');
        sqlite3_result_int64(ctx, FHC::SyncJournalDb::getPHash(slash < 0 ? QByteArray() : path.left(slash)));
    }

    sqlite3 *_db = nullptr;
    int _rc = SQLITE_OK;
    QString _error;
};
