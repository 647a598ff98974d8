// Opening, layout, upgrades, migration, locking and failure handling of the journal.

#include "fixtures/journaltestrecords.h"
#include "fixtures/rawsqlite.h"
#include "common/journal/sqldatabase.h"
#include "common/journal/syncjournaldb.h"
#include "common/version.h"
#include "fixtures/testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace FHC;

namespace {

// The version row a journal of this build holds.
const QString buildVersionRow = QStringLiteral("%1|%2|%3|0").arg(QUAYSTONE_VERSION_MAJOR).arg(QUAYSTONE_VERSION_MINOR).arg(QUAYSTONE_VERSION_PATCH);

// QDir::Hidden is needed because the journals in these tests have names that start with a dot. In
// the sorted list the main file precedes its -wal and -shm copies, so first() is the main file.
QStringList corruptCopies(const QString &dir)
{
    return QDir(dir).entryList({ QStringLiteral("*.corrupt-*") }, QDir::Files | QDir::Hidden, QDir::Name);
}

// The layout a journal had before any column was added.
const char oldLayout[] =
    "CREATE TABLE metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,uid INTEGER,gid INTEGER,"
    "mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),PRIMARY KEY(phash));"
    "CREATE TABLE uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount INTEGER,size INTEGER(8),"
    "modtime INTEGER(8),PRIMARY KEY(path));"
    "CREATE TABLE blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime INTEGER[8],retrycount INTEGER,"
    "errorstring VARCHAR[4096],PRIMARY KEY(path));"
    "CREATE TABLE conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER);"
    "CREATE TABLE version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom VARCHAR(256));"
    "INSERT INTO uploadinfo VALUES ('up.bin', 3, 99, 0, 1000, 1600000000);"
    "INSERT INTO blacklist VALUES ('bad.txt', 'e1', 1600000000, 2, 'Server error');"
    "INSERT INTO conflicts VALUES ('c (conflicted copy).txt', 'id1', 'e2', 1600000001);";

} // namespace

// Each test works on a journal in its own temporary folder, so the tests do not depend on each
// other's files. They use two kinds of connection: SyncJournalDb, the class under test, and
// RawSqlite, which prepares or inspects the file from outside. By default an open journal keeps
// other connections out, so blocks in braces or close() end one before the other begins. Calls
// such as setFileRecord and getFileRecord open the journal themselves if needed, which is why many
// tests do not call open().
class TestSyncJournalDb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Keep the waits for a busy database short.
        SqlDatabase::setBusyTimeout(20);
        SqlDatabase::setBusyRetryAttempts(3);
        SqlDatabase::setBusyRetryPauseMsec(1);
    }

    // The name is derived from the account and remote folder, not from the local path: another
    // local folder gives the same name, another user a different one.
    void testMakeDbName()
    {
        QTemporaryDir dir;
        const QUrl url(QStringLiteral("https://cloud.example.org/remote.php/dav"));
        const QString a = SyncJournalDb::makeDbName(dir.path(), url, QStringLiteral("/docs"), QStringLiteral("alice"));
        // Twelve hexadecimal digits between the fixed prefix and suffix; the leading dot hides the
        // file on Unix.
        QVERIFY(QRegularExpression(QStringLiteral("^\\.sync_[0-9a-f]{12}\\.db$")).match(a).hasMatch());
        QCOMPARE(SyncJournalDb::makeDbName(QStringLiteral("/elsewhere"), url, QStringLiteral("/docs"), QStringLiteral("alice")), a);
        QVERIFY(SyncJournalDb::makeDbName(dir.path(), url, QStringLiteral("/docs"), QStringLiteral("bob")) != a);
        // The probe leaves nothing behind.
        QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        // Also for a folder that cannot be written.
        QCOMPARE(SyncJournalDb::makeDbName(dir.filePath(QStringLiteral("missing")), url, QStringLiteral("/docs"), QStringLiteral("alice")), a);
    }

    // The expected values are fixed on purpose. The hash is the primary key of the metadata table,
    // so if its result changed, records in existing journals could no longer be found by path.
    void testPathHash_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<qint64>("hash");
        // SQLite integers are signed, so a hash with its top bit set appears negative. This one is
        // 10211412111675192767 when read as unsigned.
        QTest::newRow("empty") << QByteArray() << Q_INT64_C(-8235331962034358849);
        QTest::newRow("abc") << QByteArray("abc") << Q_INT64_C(-7155887566424083901);
    }

    void testPathHash()
    {
        QFETCH(QByteArray, path);
        QFETCH(qint64, hash);
        QCOMPARE(SyncJournalDb::getPHash(path), hash);
    }

    // WAL needs shared memory between its users, which network file systems do not provide, so
    // those get DELETE. FUSE is treated the same way.
    void testJournalModeForFileSystem_data()
    {
        QTest::addColumn<qint64>("fsType");
        QTest::addColumn<QByteArray>("mode");
        QTest::newRow("ext4") << qint64(0xEF53) << QByteArray("WAL");
        QTest::newRow("tmpfs") << qint64(0x01021994) << QByteArray("WAL");
        QTest::newRow("nfs") << qint64(0x6969) << QByteArray("DELETE");
        QTest::newRow("smb") << qint64(0x517B) << QByteArray("DELETE");
        // 4283649346 in decimal, which does not fit a signed 32-bit integer; hence the qint64
        // column.
        QTest::newRow("cifs") << qint64(0xFF534D42) << QByteArray("DELETE");
        QTest::newRow("smb2") << qint64(0xFE534D42) << QByteArray("DELETE");
        QTest::newRow("fuse") << qint64(0x65735546) << QByteArray("DELETE");
    }

    void testJournalModeForFileSystem()
    {
        QFETCH(qint64, fsType);
        QFETCH(QByteArray, mode);
        QCOMPARE(SyncJournalDb::journalModeForFileSystemType(fsType), mode);
    }

    // Pins the complete layout of a new journal: tables, columns with their types and order,
    // indexes and the version row. Any change to the layout has to be repeated here.
    void testFreshSchema()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".sync_test.db"));
        {
            // Constructing the object creates no file; open() does.
            SyncJournalDb db(path);
            QVERIFY(!db.exists());
            QVERIFY(db.open());
            QVERIFY(db.exists());
            QCOMPARE(db.getFileRecordCount(), 0);
        }
        // Opened after the block above has destroyed the journal, whose lock would otherwise keep
        // this connection out.
        RawSqlite raw(path);
        // One entry per table, in order of creation, written as the table name followed by its
        // columns and their declared types.
        const QStringList expected = {
            "metadata: phash INTEGER(8), pathlen INTEGER, path VARCHAR(4096), inode INTEGER, uid INTEGER, gid INTEGER, mode INTEGER, "
            "modtime INTEGER(8), type INTEGER, md5 VARCHAR(32), fileid VARCHAR(128), remotePerm VARCHAR(128), filesize BIGINT, "
            "ignoredChildrenRemote INT, contentChecksum TEXT, contentChecksumTypeId INTEGER, e2eMangledName TEXT, isE2eEncrypted INTEGER",
            "key_value_store: key VARCHAR(4096), value VARCHAR(4096)",
            "downloadinfo: path VARCHAR(4096), tmpfile VARCHAR(4096), etag VARCHAR(32), errorcount INTEGER",
            "uploadinfo: path VARCHAR(4096), chunk INTEGER, transferid INTEGER, errorcount INTEGER, size INTEGER(8), modtime INTEGER(8), contentChecksum TEXT",
            "blacklist: path VARCHAR(4096), lastTryEtag VARCHAR[32], lastTryModtime INTEGER[8], retrycount INTEGER, errorstring VARCHAR[4096], "
            "lastTryTime INTEGER(8), ignoreDuration INTEGER(8), renameTarget VARCHAR(4096), errorCategory INTEGER(8), requestId VARCHAR(36)",
            "async_poll: path VARCHAR(4096), modtime INTEGER(8), filesize BIGINT, pollpath VARCHAR(4096)",
            "selectivesync: path VARCHAR(4096), type INTEGER",
            "checksumtype: id INTEGER, name TEXT",
            "datafingerprint: fingerprint TEXT",
            "flags: path TEXT, pinState INTEGER",
            "conflicts: path TEXT, baseFileId TEXT, baseEtag TEXT, baseModtime INTEGER, basePath TEXT",
            "version: major INTEGER(8), minor INTEGER(8), patch INTEGER(8), custom VARCHAR(256)",
        };
        QStringList actual;
        // Sorting by rowid returns the tables in the order they were created, which the list above
        // follows.
        for (const auto &table : raw.rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid")) {
            const QByteArray sql = "SELECT name || ' ' || type FROM pragma_table_info('" + table.toUtf8() + "')";
            actual << table + QStringLiteral(": ") + raw.rows(sql.constData()).join(QStringLiteral(", "));
        }
        QCOMPARE(actual, expected);

        // Indexes that SQLite makes by itself for primary keys have no SQL text, so the condition
        // leaves just those created explicitly.
        QCOMPARE(raw.rows("SELECT name || ' ' || tbl_name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name"),
            QStringList({ "blacklist_index blacklist", "metadata_e2e_id metadata", "metadata_file_id metadata",
                "metadata_inode metadata", "metadata_parent metadata", "metadata_path metadata" }));
        QCOMPARE(raw.rows("SELECT * FROM version"), QStringList { buildVersionRow });
        // WAL mode is stored in the file, so a new connection sees what the journal chose.
        QCOMPARE(raw.value("PRAGMA journal_mode"), QStringLiteral("wal"));
        QCOMPARE(raw.value("PRAGMA quick_check"), QStringLiteral("ok"));
    }

    // rediscover tells whether folder etags should be invalidated by the upgrade. The versions sit
    // on both sides of each limit. It is not a single threshold: 1.8.2 needs nothing, while the
    // later 2.2.5 does.
    void testOldLayoutUpgrade_data()
    {
        QTest::addColumn<QByteArray>("versionRow");
        QTest::addColumn<bool>("rediscover");
        QTest::newRow("no version row") << QByteArray() << true;
        QTest::newRow("1.8.1") << QByteArray("INSERT INTO version VALUES (1, 8, 1, NULL);") << true;
        QTest::newRow("1.8.2") << QByteArray("INSERT INTO version VALUES (1, 8, 2, NULL);") << false;
        QTest::newRow("2.2.5") << QByteArray("INSERT INTO version VALUES (2, 2, 5, NULL);") << true;
        QTest::newRow("2.3.0") << QByteArray("INSERT INTO version VALUES (2, 3, 0, NULL);") << false;
        // Built from the version macros, so the row stays right when the version changes.
        QTest::newRow("this version") << QByteArray("INSERT INTO version VALUES (" + QByteArray::number(QUAYSTONE_VERSION_MAJOR) + ", "
                + QByteArray::number(QUAYSTONE_VERSION_MINOR) + ", " + QByteArray::number(QUAYSTONE_VERSION_PATCH) + ", 0);")
                                      << false;
    }

    // Builds a journal in the old layout with a few rows, opens it through SyncJournalDb, and
    // checks that the missing columns and indexes were added while the old data survived.
    void testOldLayoutUpgrade()
    {
        QFETCH(QByteArray, versionRow);
        QFETCH(bool, rediscover);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".sync_old.db"));
        {
            RawSqlite raw(path);
            QVERIFY2(raw.exec(oldLayout), qPrintable(raw.error()));
            // In the case without a version row the text is empty, so nothing is executed.
            QVERIFY(raw.exec(versionRow.constData()));
        }
        {
            // Rows written by the old client, keyed by the same path hash.
            SyncJournalDb db(path); // only for the hash
            RawSqlite raw(path);
            // Each pair is a path and its type: 2 for the folder, 0 for the file.
            for (const auto &row : { std::make_pair(QByteArray("d"), 2), std::make_pair(QByteArray("d/f.txt"), 0) }) {
                // The ten values go in by position, which works because the table still has its
                // ten original columns. For d/f.txt the path length is 7 and the last column, md5,
                // holds 'etag-d/f.txt', which the journal reads back as the etag.
                const QByteArray sql = "INSERT INTO metadata VALUES (" + QByteArray::number(SyncJournalDb::getPHash(row.first)) + ", "
                    + QByteArray::number(row.first.size()) + ", '" + row.first + "', 11, 0, 0, 0, 1500000000, "
                    + QByteArray::number(row.second) + ", 'etag-" + row.first + "');";
                QVERIFY2(raw.exec(sql.constData()), qPrintable(raw.error()));
            }
        }

        SyncJournalDb db(path);
        // The upgrade happens inside open().
        QVERIFY(db.open());
        SyncJournalFileRecord dirRec;
        SyncJournalFileRecord fileRec;
        QVERIFY(db.getFileRecord(QByteArray("d"), &dirRec));
        QVERIFY(db.getFileRecord(QByteArray("d/f.txt"), &fileRec));
        QVERIFY(dirRec.isValid() && fileRec.isValid());
        // Rediscovery overwrites the etag of the folder, so it no longer matches any real one. The
        // file keeps its etag in all cases.
        QCOMPARE(dirRec._etag, rediscover ? QByteArray("_invalid_") : QByteArray("etag-d"));
        QCOMPARE(fileRec._etag, QByteArray("etag-d/f.txt"));
        QCOMPARE(fileRec._inode, quint64(11));
        QCOMPARE(fileRec._modtime, qint64(1500000000));
        // Old rows have NULL in the added columns, which must read back as empty or null values.
        QVERIFY(fileRec._fileId.isEmpty());
        QVERIFY(fileRec._remotePerm.isNull());

        // Skips the ten original columns. Added columns are appended, so what remains is in the
        // order they were added.
        QCOMPARE(db.tableColumns("metadata").mid(10),
            QVector<QByteArray>({ "fileid", "remotePerm", "filesize", "ignoredChildrenRemote", "contentChecksum",
                "contentChecksumTypeId", "e2eMangledName", "isE2eEncrypted" }));
        // From here on, rows in the other tables must have kept their values even though their
        // tables gained columns.
        QCOMPARE(db.getUploadInfo(QStringLiteral("up.bin"))._transferid, 99u);
        const auto blacklisted = db.errorBlacklistEntry(QStringLiteral("bad.txt"));
        QCOMPARE(blacklisted._errorString, QStringLiteral("Server error"));
        QCOMPARE(blacklisted._retryCount, 2);
        QCOMPARE(db.conflictRecord("c (conflicted copy).txt")._baseFileId, QByteArray("id1"));
        QVERIFY(db.conflictRecord("c (conflicted copy).txt")._basePath.isEmpty());
        db.close();

        RawSqlite raw(path);
        // Exactly one row with the current version, whether the old journal had a different one or
        // none.
        QCOMPARE(raw.rows("SELECT * FROM version"), QStringList { buildVersionRow });
        // The old layout creates no indexes itself, so all six come from the upgrade.
        QCOMPARE(raw.rows("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name"),
            QStringList({ "blacklist_index", "metadata_e2e_id", "metadata_file_id", "metadata_inode", "metadata_parent", "metadata_path" }));
        QCOMPARE(raw.value("PRAGMA quick_check"), QStringLiteral("ok"));
    }

    // An upgrade that fails must leave no half-usable connection behind, and the file must not be
    // mistaken for a corrupt one.
    void testFailedUpgradeClosesConnection()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".sync_view.db"));
        {
            RawSqlite raw(path);
            QVERIFY(raw.exec(oldLayout));
            // A foreign file: uploadinfo is a view, to which no column can be added.
            QVERIFY(raw.exec("DROP TABLE uploadinfo; CREATE VIEW uploadinfo AS SELECT 'p' AS path;"));
        }
        SyncJournalDb db(path);
        // The old uploadinfo lacks contentChecksum, so open() tries to add it, and SQLite refuses
        // to alter a view.
        QVERIFY(!db.open());
        QVERIFY(!db.isOpen());
        SyncJournalFileRecord rec;
        // This call tries to connect again, hits the same failure and must leave the journal
        // closed once more.
        QVERIFY(!db.getFileRecord(QByteArray("x"), &rec));
        QVERIFY(!db.isOpen());
        QVERIFY(corruptCopies(dir.path()).isEmpty());
    }

    void testBusyJournalIsLeftAlone_data()
    {
        QTest::addColumn<bool>("lockedByJournal");
        QTest::newRow("raw connection in a write transaction") << false;
        QTest::newRow("another journal object holding its lock") << true;
    }

    // A journal in use elsewhere must fail to open within a limited time, stay in place, and work
    // again once the other side lets go.
    void testBusyJournalIsLeftAlone()
    {
        QFETCH(bool, lockedByJournal);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".sync_busy.db"));
        {
            SyncJournalDb db(path);
            // Creates the file too, as the first write connects on demand. The block then closes
            // it, which frees the lock for the holder.
            QVERIFY(db.setFileRecord(makeRecord("kept.txt")));
        }

        // Just one of the two is set, depending on the case; resetting both later is harmless.
        std::unique_ptr<RawSqlite> raw;
        std::unique_ptr<SyncJournalDb> holder;
        if (lockedByJournal) {
            holder.reset(new SyncJournalDb(path));
            // The first write opens the holder, which then keeps its lock for as long as it stays
            // open.
            QVERIFY(holder->setFileRecord(makeRecord("held.txt")));
        } else {
            // In WAL mode only a connection in exclusive locking mode keeps readers out.
            raw.reset(new RawSqlite(path));
            QVERIFY(raw->exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; INSERT INTO key_value_store VALUES ('k', 1);"));
        }

        SyncJournalDb db(path);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!db.open());
        // The limit is generous; with the short waits from initTestCase the open should give up
        // far sooner. It catches retries that do not end.
        QVERIFY(timer.elapsed() < 15000);
        QVERIFY(!db.isOpen());
        QVERIFY(corruptCopies(dir.path()).isEmpty());

        holder.reset();
        raw.reset();
        SyncJournalFileRecord rec;
        // The same object recovers without a call to open(), and the record written before the
        // lock is still there.
        QVERIFY(db.getFileRecord(QByteArray("kept.txt"), &rec));
        QVERIFY(rec.isValid());
    }

    // The unreadable file is put away together with its side files, and a new journal takes its
    // place within the same open().
    void testCorruptJournalIsMovedAside()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".sync_broken.db"));
        // A full page of one repeated byte, without the SQLite header.
        QVERIFY(writeFile(path, QByteArray(4096, '\x5a')));
        QVERIFY(writeFile(path + QStringLiteral("-wal"), QByteArray(100, 'w')));
        QVERIFY(writeFile(path + QStringLiteral("-shm"), QByteArray(100, 's')));

        SyncJournalDb db(path);
        QVERIFY(db.open());
        QVERIFY(db.setFileRecord(makeRecord("new.txt")));

        const QStringList aside = corruptCopies(dir.path());
        QCOMPARE(aside.size(), 3);
        // The size shows that the first name belongs to the original main file and not to one of
        // the 100-byte side files.
        QCOMPARE(QFileInfo(dir.filePath(aside.first())).size(), 4096);
        QVERIFY(aside.contains(aside.first() + QStringLiteral("-wal")));
        QVERIFY(aside.contains(aside.first() + QStringLiteral("-shm")));
        SyncJournalFileRecord rec;
        // The replacement works as a normal journal: the record written after the open can be read
        // back.
        QVERIFY(db.getFileRecord(QByteArray("new.txt"), &rec));
        QVERIFY(rec.isValid());
    }

    // oldHasWal selects the journal mode of the old file; newExists adds a journal at the target,
    // which must then win.
    void testMigration_data()
    {
        QTest::addColumn<bool>("newExists");
        QTest::addColumn<bool>("oldHasWal");
        QTest::newRow("old journal with pending WAL content") << false << true;
        QTest::newRow("old journal without side files") << false << false;
        QTest::newRow("both journals exist") << true << true;
    }

    // Moves a journal from its old name to the new one. Each file holds a marker row, so its value
    // tells which of them ended up at the new path.
    void testMigration()
    {
        QFETCH(bool, newExists);
        QFETCH(bool, oldHasWal);

        QTemporaryDir dir;
        // The folder is passed with its trailing slash, and the old file name is appended directly
        // to it.
        const QString localPath = dir.path() + QLatin1Char('/');
        const QString oldPath = localPath + QStringLiteral(".treelay_journal.db");
        const QString newPath = dir.filePath(QStringLiteral(".sync_0123456789ab.db"));

        // An old journal whose last write still sits in its WAL: a second
        // connection keeps the file from being checkpointed at close.
        std::unique_ptr<RawSqlite> keepWal;
        {
            RawSqlite raw(oldPath);
            QVERIFY(raw.exec(oldHasWal ? "PRAGMA journal_mode=WAL;" : "PRAGMA journal_mode=DELETE;"));
            QVERIFY(raw.exec("CREATE TABLE marker(v); INSERT INTO marker VALUES ('old');"));
            if (oldHasWal) {
                keepWal.reset(new RawSqlite(oldPath));
                // Stops this connection from copying the WAL into the main file when the log
                // grows.
                QVERIFY(keepWal->exec("PRAGMA wal_autocheckpoint=0;"));
                // SQLite opens the file lazily. Reading the table makes this connection a real
                // user of the WAL, so that raw is not the last one when it closes at the end of
                // the block.
                QVERIFY(keepWal->exec("SELECT * FROM marker;"));
            }
        }
        if (oldHasWal) {
            // The last connection to close folds the WAL in and deletes it. A size above zero
            // shows that this did not happen when raw closed.
            QVERIFY(QFileInfo(oldPath + QStringLiteral("-wal")).size() > 0);
            // Let go without folding the WAL into the file.
            keepWal.reset();
        }
        if (newExists) {
            RawSqlite raw(newPath);
            QVERIFY(raw.exec("CREATE TABLE marker(v); INSERT INTO marker VALUES ('new');"));
        }

        // Reports success in all three cases, including the one where there is nothing to move
        // because the new journal exists.
        QVERIFY(SyncJournalDb::maybeMigrateDb(localPath, newPath));

        QVERIFY(QFile::exists(newPath));
        RawSqlite raw(newPath);
        // With both files present the marker reads "new", so the old journal did not overwrite the
        // newer one.
        QCOMPARE(raw.value("SELECT v FROM marker"), newExists ? QStringLiteral("new") : QStringLiteral("old"));
        // The old file is gone after a move, but is left alone when a journal already existed at
        // the new path.
        QCOMPARE(QFile::exists(oldPath), newExists);
        if (!newExists) {
            QVERIFY(!QFile::exists(oldPath + QStringLiteral("-wal")));
            QVERIFY(!QFile::exists(oldPath + QStringLiteral("-shm")));
        }
        QCOMPARE(raw.value("PRAGMA quick_check"), QStringLiteral("ok"));
    }

    // Checks that writes reach the file both through an explicit change of transaction and through
    // the destructor.
    void testTransactions()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".sync_tx.db"));
        {
            SyncJournalDb db(path);
            QVERIFY(db.open());
            // Committing without an open transaction must not disturb the calls that follow.
            db.commit(QStringLiteral("nothing open"), false);
            db.commitIfNeededAndStartNewTransaction(QStringLiteral("first"));
            QVERIFY(db.setFileRecord(makeRecord("a")));
            // Commits the record "a" and at once begins the transaction that will hold "b".
            db.commitIfNeededAndStartNewTransaction(QStringLiteral("second"));
            QVERIFY(db.setFileRecord(makeRecord("b")));
            // Destroyed with the transaction open: it is committed.
        }
        RawSqlite raw(path);
        // "a" was committed by the second start, "b" by the destructor.
        QCOMPARE(raw.rows("SELECT path FROM metadata ORDER BY path"), QStringList({ "a", "b" }));
    }

    // A statement that fails in the middle of a transaction closes the connection, but what was
    // written before it must not be lost.
    void testFailureInsideTransactionKeepsEarlierWrites()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".sync_fail.db"));
        {
            SyncJournalDb db(path);
            QVERIFY(db.open());
        }
        {
            RawSqlite raw(path);
            // The trigger is stored in the file, so it also acts on the journal's own connection
            // and makes each delete from blacklist fail.
            QVERIFY(raw.exec("CREATE TRIGGER refuse BEFORE DELETE ON blacklist BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
            // The trigger fires per row; with an empty table the delete would succeed and nothing
            // would be tested.
            QVERIFY(raw.exec("INSERT INTO blacklist (path) VALUES ('x');"));
        }
        SyncJournalDb db(path);
        db.commitIfNeededAndStartNewTransaction(QStringLiteral("start"));
        QVERIFY(db.setFileRecord(makeRecord("before.txt")));
        // -1 reports the failure, as distinct from a count of removed entries, and the journal
        // closes itself.
        QCOMPARE(db.wipeErrorBlacklist(), -1);
        QVERIFY(!db.isOpen());

        // Reconnects, and a new transaction can be started and committed.
        db.commitIfNeededAndStartNewTransaction(QStringLiteral("again"));
        QVERIFY(db.setFileRecord(makeRecord("after.txt")));
        db.commit(QStringLiteral("end"), false);
        db.close();

        RawSqlite raw(path);
        // before.txt was still uncommitted when the wipe failed. Its presence shows that closing
        // after the error commits the transaction instead of rolling it back.
        QCOMPARE(raw.rows("SELECT path FROM metadata ORDER BY path"), QStringList({ "after.txt", "before.txt" }));
    }

    // Records store the checksum type as an id from the checksumtype table. Ids remembered from
    // one connection must not be used on the next, since the table may have changed in between.
    void testChecksumTypeIdsFollowTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".sync_ck.db"));
        SyncJournalDb db(path);
        auto rec = makeRecord("a");
        rec._checksumHeader = "SHA1:abc";
        QVERIFY(db.setFileRecord(rec));
        db.close();
        {
            // The table behind the cached ids changes while the journal is closed.
            RawSqlite raw(path);
            // Suppose SHA1 had id 1 before. It is now MD5, so a remembered 1 would make the next
            // record read back as MD5:abc.
            QVERIFY(raw.exec("DELETE FROM checksumtype; INSERT INTO checksumtype (id, name) VALUES (1, 'MD5'), (2, 'SHA1');"));
        }
        rec._path = "b";
        // Connects again after the close, so the id has to be looked up afresh.
        QVERIFY(db.setFileRecord(rec));
        SyncJournalFileRecord back;
        QVERIFY(db.getFileRecord(QByteArray("b"), &back));
        QCOMPARE(back._checksumHeader, QByteArray("SHA1:abc"));
    }

    // Deleting a key from a closed journal must open it first. Otherwise the call would do nothing
    // and the value 5 would still be found.
    void testKeyValueDeleteConnects()
    {
        QTemporaryDir dir;
        SyncJournalDb db(dir.filePath(QStringLiteral(".sync_kv.db")));
        db.keyValueStoreSet(QStringLiteral("k"), 5);
        db.close();
        db.keyValueStoreDelete(QStringLiteral("k"));
        // -3 is the default for a missing key, chosen to differ from the stored 5 and from a plain
        // 0.
        QCOMPARE(db.keyValueStoreGetInt(QStringLiteral("k"), -3), qint64(-3));
    }

    // When the file disappears under an open journal, the first access reports failure and closes
    // the connection; the next one creates a new, empty journal.
    void testDeletedFileIsRecreated()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".sync_del.db"));
        SyncJournalDb db(path);
        QVERIFY(db.setFileRecord(makeRecord("a")));
        QVERIFY(QFile::remove(path));
        SyncJournalFileRecord rec;
        QVERIFY(!db.getFileRecord(QByteArray("a"), &rec));
        QVERIFY(!db.isOpen());
        QVERIFY(db.getFileRecord(QByteArray("a"), &rec));
        // The call succeeded but found no record: the return value tells whether the query worked,
        // isValid() whether there was a row.
        QVERIFY(!rec.isValid());
        QVERIFY(db.exists());
    }

    // The expected text has the form that runEnvChild prints: whether a second connection could
    // read, the journal mode, and the number of tables.
    void testEnvironmentValues_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");

        // Without any variable the journal locks others out and uses WAL. The 12 tables are those
        // listed in testFreshSchema.
        QTest::newRow("default") << QString() << QString() << "locked wal tables=12";
        QTest::newRow("locking mode normal") << "FARHAVEN_SQLITE_LOCKING_MODE" << "normal" << "readable wal tables=12";
        // A value with more than the plain keyword is ignored and the default applies, hence
        // "locked". The count of 12 shows that the version table was not dropped.
        QTest::newRow("locking mode with SQL") << "FARHAVEN_SQLITE_LOCKING_MODE" << "NORMAL; DROP TABLE version" << "locked wal tables=12";
        // The value is accepted in lower case too.
        QTest::newRow("journal mode delete") << "FARHAVEN_SQLITE_JOURNAL_MODE" << "delete" << "locked delete tables=12";
        QTest::newRow("journal mode with SQL") << "FARHAVEN_SQLITE_JOURNAL_MODE" << "DELETE; DROP TABLE version" << "locked wal tables=12";
        QTest::newRow("temp store") << "FARHAVEN_SQLITE_TEMP_STORE" << "MEMORY" << "locked wal tables=12";
        QTest::newRow("temp store with SQL") << "FARHAVEN_SQLITE_TEMP_STORE" << "2; DROP TABLE version" << "locked wal tables=12";
    }

    // The variables are read once per process: each case runs in a child.
    void testEnvironmentValues()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".sync_env.db"));
        QProcess child;
        // The child inherits the whole environment, plus one variable if the case names one.
        auto env = QProcessEnvironment::systemEnvironment();
        if (!variable.isEmpty())
            env.insert(variable, value);
        child.setProcessEnvironment(env);
        // Starts this same executable again; main() sees the option and calls runEnvChild instead
        // of the tests.
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--env-child"), path });
        QVERIFY(child.waitForFinished(30000));
        // The child returns 1 when it cannot open the journal.
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), expected);
    }
};

// Opens a journal under the inherited environment and reports whether a second
// connection can read it, the journal mode and the tables.
static int runEnvChild(const QString &path)
{
    // initTestCase does not run in the child, so the short waits are set again here.
    SqlDatabase::setBusyTimeout(20);
    SqlDatabase::setBusyRetryAttempts(3);
    SqlDatabase::setBusyRetryPauseMsec(1);
    SyncJournalDb db(path);
    if (!db.open())
        return 1;
    QString access;
    {
        // This has to be tried while the journal is open, as its lock is what is being tested.
        RawSqlite raw(path, 20);
        // RawSqlite returns a text beginning with "<error" when a query fails; that is taken as
        // being locked out.
        access = raw.value("SELECT count(*) FROM metadata").startsWith(QLatin1String("<error")) ? "locked" : "readable";
    }
    // Closed before the next connection reads the mode and the tables, which would fail under the
    // journal's lock.
    db.close();
    RawSqlite raw(path);
    printf("%s %s tables=%s\n", qPrintable(access), qPrintable(raw.value("PRAGMA journal_mode")),
        qPrintable(raw.value("SELECT count(*) FROM sqlite_master WHERE type='table'")));
    return 0;
}

// Written by hand because the program has two roles: the test run, and the child process started
// by testEnvironmentValues.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Checked before Qt Test sees the arguments, since it does not know this option.
    if (argc == 3 && qstrcmp(argv[1], "--env-child") == 0)
        return runEnvChild(QString::fromLocal8Bit(argv[2]));
    TestSyncJournalDb test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "testsyncjournaldb.moc"
