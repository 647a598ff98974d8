// The rows of the journal: file records, transfers, blacklist, selective sync,
// discovery marks, small stores, conflicts and pin states.

#include "fixtures/journaltestrecords.h"
#include "fixtures/rawsqlite.h"
#include "common/journal/syncjournaldb.h"
#include "common/utility.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace FHC;

// Exercises the journal against a real SQLite file in a temporary directory that is made anew for
// every test run and data row. Tests store rows through the journal or through raw SQL, then check
// them by reading back through the journal or by looking into the tables directly. Raw access
// closes the journal first, and the next journal call works again without an explicit open.
// Failures are provoked by triggers that abort a statement, or by a journal path whose directory
// does not exist. For record lookups the return value tells whether the query worked, and
// isValid() on the record tells whether a row was found.
Q_DECLARE_METATYPE(FHC::PinState)

namespace {

// Runs a listing call and gathers the paths in the order they are delivered, so comparisons check
// the order too. A listing that returns false appends "<failed>" after whatever it had delivered,
// which makes an error differ from an empty result.
QByteArrayList collect(const std::function<bool(const std::function<void(const SyncJournalFileRecord &)> &)> &listing)
{
    QByteArrayList paths;
    if (!listing([&paths](const SyncJournalFileRecord &rec) { paths << rec._path; }))
        paths << "<failed>";
    return paths;
}

// Turns a comma-separated literal into an expected path list. Commas are the sole separator, so "a
// b" stays one path.
QByteArrayList split(const char *text)
{
    QByteArrayList result;
    for (const auto &part : QByteArray(text).split(','))
        if (!part.isEmpty())
            result << part;
    return result;
}

} // namespace

// Private slots are run by Qt Test as test functions. A slot named like a test with _data appended
// supplies its rows, and the columns there must match the QFETCH names and types in the test.
class TestSyncJournalRecords : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // Points into _dir, so it must be destroyed before the directory is removed; cleanup() keeps
    // that order.
    std::unique_ptr<SyncJournalDb> _db;

    // The journal and the raw connections both use this path, so they see the same file.
    QString dbPath() const { return _dir->filePath(QStringLiteral(".sync_records.db")); }

    // Stores one record per path as built by makeRecord. The expected rows further down show its
    // pattern: path "a" gets the etag "etag-a" and the file id "id-a".
    void storeAll(const QByteArrayList &paths, ItemType type = ItemTypeFile)
    {
        // A failing QVERIFY marks the test as failed but returns from this helper alone; the
        // calling test carries on with its next statement.
        for (const auto &path : paths)
            QVERIFY(_db->setFileRecord(makeRecord(path, type)));
    }

    // Runs SQL on the file while the journal is closed (it holds an exclusive lock when open).
    void rawExec(const char *sql)
    {
        // Closing also drops state that lives only as long as the connection, such as the etag
        // filter that testEtagFilter looks at.
        _db->close();
        RawSqlite raw(dbPath());
        QVERIFY2(raw.exec(sql), qPrintable(raw.error()));
    }

    // Returns one string per result row with the columns joined by '|', for example "a/bc|x". Like
    // rawExec it closes the journal, so calling it in the middle of a test is not a neutral read.
    QStringList rawRows(const char *sql)
    {
        _db->close();
        RawSqlite raw(dbPath());
        return raw.rows(sql);
    }

private slots:
    // Called by Qt Test before each test function and before each of its data rows, so no row sees
    // what another one stored.
    void init()
    {
        _dir.reset(new QTemporaryDir);
        _db.reset(new SyncJournalDb(dbPath()));
        QVERIFY(_db->open());
    }

    void cleanup()
    {
        // The journal goes first because its file lies in the directory. Some platforms refuse to
        // delete a file that is still open.
        _db.reset();
        _dir.reset();
    }

    // --- file records ------------------------------------------------------

    void testRecordRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("checksumHeader");
        QTest::addColumn<QByteArray>("readBack");
        QTest::newRow("sha1") << QByteArray("SHA1:abc") << QByteArray("SHA1:abc");
        QTest::newRow("value with colon") << QByteArray("MD5:a:b") << QByteArray("MD5:a:b");
        // A type with an empty value is still a header and comes back with its colon.
        QTest::newRow("empty value") << QByteArray("ADLER32:") << QByteArray("ADLER32:");
        QTest::newRow("no header") << QByteArray() << QByteArray();
        // Without a colon there is no type to split off, so the header reads back empty although
        // the write itself succeeds.
        QTest::newRow("no colon") << QByteArray("SHA1abc") << QByteArray();
    }

    // Stores one record with unusual values and finds it again by path, mangled name, inode and
    // file id.
    void testRecordRoundTrip()
    {
        QFETCH(QByteArray, checksumHeader);
        QFETCH(QByteArray, readBack);

        SyncJournalFileRecord rec = makeRecord("dir/file.txt");
        // This is 9223372036854775808, one more than the largest signed 64-bit integer. SQLite
        // integers are signed, so the value survives only if the conversions on write and read
        // keep the bit pattern.
        rec._inode = quint64(1) << 63;
        rec._remotePerm = RemotePermissions::fromServerString(QStringLiteral("WDNV"));
        rec._ignoredChildrenRemote = true;
        rec._checksumHeader = checksumHeader;
        rec._e2eMangledName = "x/y";
        rec._isE2eEncrypted = true;
        QVERIFY(_db->setFileRecord(rec));

        SyncJournalFileRecord back;
        QVERIFY(_db->getFileRecord(QStringLiteral("dir/file.txt"), &back));
        // The comparison must expect what the journal returns, not what was passed in: for
        // "SHA1abc" that is an empty header.
        rec._checksumHeader = readBack;
        QVERIFY(back == rec);
        QCOMPARE(back._checksumHeader, readBack);
        // Equality of records leaves out the two end-to-end encryption fields, as
        // testRecordHelpers shows, so they need checks of their own.
        QCOMPARE(back._e2eMangledName, QByteArray("x/y"));
        QVERIFY(back._isE2eEncrypted);

        QVERIFY(_db->getFileRecordByE2eMangledName(QStringLiteral("x/y"), &back));
        QCOMPARE(back._path, rec._path);
        QVERIFY(_db->getFileRecordByInode(rec._inode, &back));
        QCOMPARE(back._path, rec._path);
        QCOMPARE(collect([&](auto cb) { return _db->getFileRecordsByFileId("id-dir/file.txt", cb); }), QByteArrayList { "dir/file.txt" });
    }

    // A checksum type that cannot be entered in its table must make the whole write fail, rather
    // than store a record without its checksum.
    void testUnmappableChecksumTypeFailsTheWrite()
    {
        // Stored before the trigger exists, so that there is an existing row for the checksum
        // update to fail on.
        storeAll({ "a" });
        rawExec("CREATE TRIGGER refuse BEFORE INSERT ON checksumtype BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        auto rec = makeRecord("b");
        // The type must be one that has no row yet. A type already mapped would need no insert,
        // and the trigger would not fire.
        rec._checksumHeader = "SHA3-256:abc";
        QVERIFY(!_db->setFileRecord(rec));
        QVERIFY(!_db->updateFileRecordChecksum(QStringLiteral("a"), "abc", "SHA3-256"));
        SyncJournalFileRecord back;
        // The lookup succeeds as a query and yields an invalid record, which proves that no part
        // of "b" was written.
        QVERIFY(_db->getFileRecord(QByteArray("b"), &back));
        QVERIFY(!back.isValid());
        QVERIFY(_db->getFileRecord(QByteArray("a"), &back));
        // The existing row keeps its empty checksum after the failed update.
        QCOMPARE(back._checksumHeader, QByteArray());
    }

    // Empty etags and file ids must reach the table as empty text and not as NULL, because in SQL
    // a comparison with NULL is neither true nor false.
    void testEmptyValuesAreStoredAsText()
    {
        SyncJournalFileRecord rec = makeRecord("a");
        rec._etag.clear();
        rec._fileId.clear();
        QVERIFY(_db->setFileRecord(rec));
        SyncJournalFileRecord back;
        QVERIFY(_db->getFileRecord(QByteArray("a"), &back));
        QVERIFY(back._etag.isEmpty());
        QVERIFY(back._remotePerm.isNull());
        // typeof() would give "null" for a NULL column. Reading through the journal cannot show
        // the difference, since both could come back as an empty byte array.
        QCOMPARE(rawRows("SELECT typeof(md5), typeof(fileid) FROM metadata"), QStringList { "text|text" });
    }

    void testLookupMisses()
    {
        // Starts as a filled record, so the test notices if a miss leaves the caller's old
        // contents in place.
        SyncJournalFileRecord rec = makeRecord("stale");
        // The table was empty at connection: nothing is found without a query.
        QVERIFY(_db->getFileRecord(QByteArray("x"), &rec));
        QVERIFY(!rec.isValid());
        storeAll({ "a" });
        // An empty path is a miss and not an error, also when the table has rows.
        QVERIFY(_db->getFileRecord(QByteArray(), &rec));
        QVERIFY(!rec.isValid());
        // Inode 0 counts as "no inode": the call succeeds and finds nothing.
        // avoidRenamesOnNextSync writes that value, so it must not match a file.
        QVERIFY(_db->getFileRecordByInode(0, &rec));
        QVERIFY(!rec.isValid());
    }

    // A lookup by path hash has to compare the path as well. The row planted here has the hash of
    // "wanted" but the path "other".
    void testHashCollisionIsNotFound()
    {
        storeAll({ "a" });
        const QByteArray sql = "INSERT INTO metadata (phash, pathlen, path, type, md5) VALUES ("
            + QByteArray::number(SyncJournalDb::getPHash("wanted")) + ", 5, 'other', 0, 'e');";
        rawExec(sql.constData());
        SyncJournalFileRecord rec;
        QVERIFY(_db->getFileRecord(QByteArray("wanted"), &rec));
        QVERIFY(!rec.isValid());
        // The etag 'e' of the colliding row must not leak into the result either.
        QVERIFY(rec._etag.isEmpty());
    }

    // Listing children finds candidates by the hash of their parent, so rows that merely share the
    // hash have to be sorted out by their path.
    void testChildrenAreCheckedByPath()
    {
        storeAll({ "a", "a/x" });
        _db->close();
        {
            // Rows whose parent-hash index entry claims "a" as the parent, as a
            // hash collision would: written through a connection whose function lies.
            sqlite3 *raw = nullptr;
            // A plain connection is used here because the rows must be written with a substitute
            // parent_hash function, which has to be registered on the writing connection.
            QCOMPARE(sqlite3_open(dbPath().toUtf8().constData(), &raw), SQLITE_OK);
            auto lying = [](sqlite3_context *ctx, int, sqlite3_value **) {
                sqlite3_result_int64(ctx, SyncJournalDb::getPHash("a"));
            };
            // The index calls parent_hash when a row is inserted, so the false value is stored in
            // the index. SQLite accepts only deterministic functions in index expressions, hence
            // the flag.
            sqlite3_create_function(raw, "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, lying, nullptr, nullptr);
            // Three ways of not being a direct child of "a": a sibling that shares the prefix, a
            // child of that sibling, and a grandchild.
            for (const QByteArray path : { "ab", "ab/zz", "a/x/deep" }) {
                const QByteArray sql = "INSERT INTO metadata (phash, pathlen, path, type, md5) VALUES ("
                    + QByteArray::number(SyncJournalDb::getPHash(path)) + ", 1, '" + path + "', 0, 'e');";
                QCOMPARE(sqlite3_exec(raw, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
            }
            // Must be closed before the listing below, which opens the journal again and needs its
            // exclusive lock.
            sqlite3_close(raw);
        }
        QCOMPARE(collect([&](auto cb) { return _db->listFilesInPath("a", cb); }), QByteArrayList { "a/x" });
    }

    // After a path is scheduled for remote discovery, etags written for it or its parents are
    // replaced by "_invalid_" as long as the connection stays open. Otherwise a later write would
    // undo the scheduling.
    void testEtagFilter()
    {
        storeAll({ "a", "a/b", "a/bc" }, ItemTypeDirectory);
        _db->schedulePathForRemoteDiscovery(QStringLiteral("a/b"));
        // With "a/b" scheduled, the new etag "x" is held back for "a/b" and for its parent "a".
        // "a/bc" shares only the prefix and keeps "x".
        for (const QByteArray path : { "a", "a/b", "a/bc" }) {
            auto rec = makeRecord(path, ItemTypeDirectory);
            rec._etag = "x";
            QVERIFY(_db->setFileRecord(rec));
        }
        // This read also closes the journal, which the second half of the test relies on.
        QCOMPARE(rawRows("SELECT path, md5 FROM metadata ORDER BY path"), QStringList({ "a|_invalid_", "a/b|_invalid_", "a/bc|x" }));
        // Closing ends the filter.
        auto rec = makeRecord("a/b", ItemTypeDirectory);
        rec._etag = "x";
        QVERIFY(_db->setFileRecord(rec));
        QVERIFY(_db->getFileRecord(QByteArray("a/b"), &rec));
        QCOMPARE(rec._etag, QByteArray("x"));
    }

    // The expected lists are in the order of the paths with a slash appended: "a b/" sorts before
    // "a/" because a space is lower than '/', and "ab/" comes last because 'b' is higher.
    void testRanges_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArrayList>("expected");

        QTest::newRow("below a") << "below" << QByteArray("a") << split("a/x,a/y/z");
        QTest::newRow("below root") << "below" << QByteArray() << split("a b,a,a/x,a/y/z,ab");
        QTest::newRow("below a/y") << "below" << QByteArray("a/y") << split("a/y/z");
        // No path starts with "m/"; the record "ab" is found through its mangled name "m/ab".
        QTest::newRow("below mangled") << "below" << QByteArray("m") << split("ab");
        QTest::newRow("children of root") << "children" << QByteArray() << split("a b,a,ab");
        // "a/y/z" is two levels down, and "a/y" has no record of its own, so "a/x" is the one
        // child.
        QTest::newRow("children of a") << "children" << QByteArray("a") << split("a/x");
        // The parent needs no record for its children to be listed.
        QTest::newRow("children of a/y") << "children" << QByteArray("a/y") << split("a/y/z");
        QTest::newRow("children of missing") << "children" << QByteArray("q") << split("");
        // The siblings "a b" and "ab" must survive; a plain prefix match on "a" would take them
        // too.
        QTest::newRow("delete a recursively") << "deleteRecursive" << QByteArray("a") << split("a b,ab");
        QTest::newRow("delete a") << "delete" << QByteArray("a") << split("a b,a/x,a/y/z,ab");
        // An empty path deletes nothing, even recursively, and the call still reports success.
        QTest::newRow("delete root recursively") << "deleteRecursive" << QByteArray() << split("a b,a,a/x,a/y/z,ab");
        QTest::newRow("delete missing") << "delete" << QByteArray("nothing") << split("a b,a,a/x,a/y/z,ab");
    }

    void testRanges()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, path);
        QFETCH(QByteArrayList, expected);

        // "a/y" is left out on purpose: several rows check ranges around a directory without a
        // record.
        storeAll({ "a", "a/x", "a/y/z", "a b" });
        auto mangled = makeRecord("ab");
        mangled._e2eMangledName = "m/ab";
        QVERIFY(_db->setFileRecord(mangled));

        QByteArrayList actual;
        if (operation == QLatin1String("below")) {
            actual = collect([&](auto cb) { return _db->getFilesBelowPath(path, cb); });
        } else if (operation == QLatin1String("children")) {
            actual = collect([&](auto cb) { return _db->listFilesInPath(path, cb); });
        } else {
            // Both delete operations end up here and differ in the recursive flag. What remains is
            // then read with a listing from the root.
            QVERIFY(_db->deleteFileRecord(QString::fromUtf8(path), operation == QLatin1String("deleteRecursive")));
            actual = collect([&](auto cb) { return _db->getFilesBelowPath(QByteArray(), cb); });
        }
        QCOMPARE(actual, expected);
    }

    // Partial updates change single columns of an existing row and leave the others alone.
    void testUpdates()
    {
        storeAll({ "f" });
        QVERIFY(_db->updateLocalMetadata(QStringLiteral("f"), 123, 456, 789));
        QVERIFY(_db->updateFileRecordChecksum(QStringLiteral("f"), "beef", "SHA256"));
        // Updating a path without a record changes no row, and that counts as success.
        QVERIFY(_db->updateLocalMetadata(QStringLiteral("missing"), 1, 1, 1));
        SyncJournalFileRecord rec;
        QVERIFY(_db->getFileRecord(QByteArray("f"), &rec));
        QCOMPARE(rec._modtime, qint64(123));
        QCOMPARE(rec._fileSize, qint64(456));
        QCOMPARE(rec._inode, quint64(789));
        // Value and type are passed separately and come back joined as "type:value".
        QCOMPARE(rec._checksumHeader, QByteArray("SHA256:beef"));
        // The update above has already entered this type, so the mapping returns its id, which is
        // positive.
        const int id = _db->mapChecksumType("SHA256");
        QVERIFY(id > 0);
        QCOMPARE(_db->getChecksumType(id), QByteArray("SHA256"));
        // An id without a row gives an empty name.
        QVERIFY(_db->getChecksumType(id + 100).isEmpty());
        // An empty type maps to 0, which lies outside the positive ids and so can stand for "no
        // checksum".
        QCOMPARE(_db->mapChecksumType(QByteArray()), 0);
    }

    // All rows expect a valid result, since the queries work. The invalid case needs a journal
    // that cannot be opened and is checked in testPinStateFailures.
    void testHydration_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("hydrated");
        QTest::addColumn<bool>("dehydrated");
        QTest::newRow("mixed directory") << QByteArray("mixed") << true << true << true;
        // Directories count as neither hydrated nor dehydrated.
        QTest::newRow("only subdirectories") << QByteArray("dirs") << true << false << false;
        // A placeholder marked for download has no content yet, so "virt/dl" does not make the
        // directory hydrated.
        QTest::newRow("placeholders and downloads") << QByteArray("virt") << true << false << true;
        QTest::newRow("unknown path") << QByteArray("nothing") << true << false << false;
        QTest::newRow("root") << QByteArray() << true << true << true;
        // "mix" is a prefix of "mixed" but not its parent, so nothing of "mixed" may count.
        QTest::newRow("prefix sibling is not below") << QByteArray("mix") << true << false << false;
    }

    void testHydration()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, valid);
        QFETCH(bool, hydrated);
        QFETCH(bool, dehydrated);

        storeAll({ "mixed", "dirs", "dirs/sub", "virt" }, ItemTypeDirectory);
        storeAll({ "mixed/file" }, ItemTypeFile);
        storeAll({ "mixed/ph", "virt/ph" }, ItemTypeVirtualFile);
        storeAll({ "virt/dl" }, ItemTypeVirtualFileDownload);

        // The result is an optional: invalid means the query failed, while two false flags mean
        // that no file was found below the path.
        const auto flags = _db->hasHydratedOrDehydratedFiles(path);
        QCOMPARE(flags.isValid(), valid);
        QCOMPARE(flags->hasHydrated, hydrated);
        QCOMPARE(flags->hasDehydrated, dehydrated);
    }

    // Marking a directory turns the placeholders below it into pending downloads and invalidates
    // the etags of the directories, so that discovery looks into them again.
    void testMarkVirtualFilesForDownload()
    {
        storeAll({ "d", "d/sub", "other" }, ItemTypeDirectory);
        storeAll({ "d/ph", "d/sub/ph", "dx" }, ItemTypeVirtualFile);
        // Only what lies below the path: a placeholder named itself stays virtual.
        _db->markVirtualFileForDownloadRecursively("dx");
        _db->markVirtualFileForDownloadRecursively("d");
        // The placeholders below "d" went from type 4 to 5 and kept their etags. The directories
        // "d" and "d/sub" kept type 2 but lost their etags. "dx" and "other" are untouched, as
        // neither lies below "d".
        QCOMPARE(rawRows("SELECT path, type, md5 FROM metadata ORDER BY path"),
            QStringList({ "d|2|_invalid_", "d/ph|5|etag-d/ph", "d/sub|2|_invalid_", "d/sub/ph|5|etag-d/sub/ph",
                "dx|4|etag-dx", "other|2|etag-other" }));
    }

    // The numeric part of a file id is its leading run of digits, kept as text, so the zeros in
    // "00007788" stay.
    void testRecordHelpers_data()
    {
        QTest::addColumn<QByteArray>("fileId");
        QTest::addColumn<QByteArray>("numeric");
        QTest::newRow("with instance") << QByteArray("00007788ab12") << QByteArray("00007788");
        QTest::newRow("letters") << QByteArray("abc") << QByteArray();
        QTest::newRow("digits only") << QByteArray("42") << QByteArray("42");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void testRecordHelpers()
    {
        QFETCH(QByteArray, fileId);
        QFETCH(QByteArray, numeric);
        SyncJournalFileRecord rec;
        rec._fileId = fileId;
        QCOMPARE(rec.numericFileId(), numeric);

        // Equality ignores the mangled name and the encryption flag but takes the checksum header
        // into account. A test that cares about the first two must compare them itself.
        auto a = makeRecord("p");
        auto b = a;
        b._e2eMangledName = "other";
        b._isE2eEncrypted = true;
        QVERIFY(a == b);
        b._checksumHeader = "SHA1:x";
        QVERIFY(a != b);
    }

    void testClearFileTable()
    {
        storeAll({ "a", "b" });
        _db->clearFileTable();
        QCOMPARE(collect([&](auto cb) { return _db->getFilesBelowPath(QByteArray(), cb); }), QByteArrayList());
    }

    // --- transfers ---------------------------------------------------------

    void testDownloadInfo()
    {
        // An unknown path gives an invalid info with empty fields and an error count of 0, not
        // leftovers.
        auto missing = _db->getDownloadInfo(QStringLiteral("f"));
        QVERIFY(!missing._valid);
        QVERIFY(missing._tmpfile.isEmpty() && missing._etag.isEmpty() && missing._errorCount == 0);

        SyncJournalDb::DownloadInfo info;
        info._tmpfile = QStringLiteral(".f.~tmp");
        info._etag = "e1";
        info._errorCount = 2;
        info._valid = true;
        _db->setDownloadInfo(QStringLiteral("f"), info);
        QVERIFY(_db->getDownloadInfo(QStringLiteral("f")) == info);
        QCOMPARE(_db->downloadInfoCount(), 1);

        // Storing an info whose _valid is false is how an entry is deleted; the count below drops
        // back to 0.
        _db->setDownloadInfo(QStringLiteral("f"), SyncJournalDb::DownloadInfo());
        QVERIFY(!_db->getDownloadInfo(QStringLiteral("f"))._valid);
        QCOMPARE(_db->downloadInfoCount(), 0);
    }

    // Entries whose path is not in the keep set are deleted and returned, so the caller still
    // learns the names of their temporary files.
    void testStaleDownloadInfos()
    {
        for (const auto &path : { QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("b") }) {
            SyncJournalDb::DownloadInfo info;
            info._tmpfile = path + QStringLiteral(".tmp");
            info._valid = true;
            _db->setDownloadInfo(path, info);
        }
        // The keep set is compared with case: "a" stays while "A" is removed.
        const auto removed = _db->getAndDeleteStaleDownloadInfos({ QStringLiteral("a") });
        QStringList tmpfiles;
        for (const auto &info : removed)
            tmpfiles << info._tmpfile;
        // The order of the returned entries is not part of what is tested, so the names are sorted
        // before comparing.
        tmpfiles.sort();
        QCOMPARE(tmpfiles, QStringList({ "A.tmp", "b.tmp" }));
        QCOMPARE(_db->downloadInfoCount(), 1);
        QVERIFY(_db->getDownloadInfo(QStringLiteral("a"))._valid);
    }

    void testUploadInfo()
    {
        SyncJournalDb::UploadInfo info;
        info._chunk = 3;
        // Above 2147483647, the signed 32-bit maximum, so a conversion through int on the way to
        // the table or back would show up as a different id.
        info._transferid = 3000000000u;
        // 8589934592 bytes, which does not fit into 32 bits.
        info._size = qint64(1) << 33;
        info._modtime = 1700000000;
        info._errorCount = 1;
        info._contentChecksum = "SHA1:abc";
        info._valid = true;
        _db->setUploadInfo(QStringLiteral("u"), info);
        QVERIFY(_db->getUploadInfo(QStringLiteral("u")) == info);

        SyncJournalDb::UploadInfo second = info;
        second._transferid = 7;
        _db->setUploadInfo(QStringLiteral("v"), second);
        // With an empty keep set both uploads are stale. The call returns the transfer ids of the
        // deleted rows, here 7 and 3000000000.
        auto ids = _db->deleteStaleUploadInfos({});
        std::sort(ids.begin(), ids.end());
        QCOMPARE(ids, QVector<uint>({ 7u, 3000000000u }));
        QVERIFY(!_db->getUploadInfo(QStringLiteral("u"))._valid);

        _db->setUploadInfo(QStringLiteral("w"), info);
        // As with downloads, an info that is not valid deletes the entry.
        _db->setUploadInfo(QStringLiteral("w"), SyncJournalDb::UploadInfo());
        QVERIFY(!_db->getUploadInfo(QStringLiteral("w"))._valid);
    }

    // Poll entries are keyed by file: a second write for the same file replaces the first, and an
    // empty url removes the entry.
    void testPollInfos()
    {
        SyncJournalDb::PollInfo info;
        info._file = QStringLiteral("big.bin");
        info._url = QStringLiteral("/poll/1");
        info._modtime = 10;
        info._fileSize = 20;
        QVERIFY(_db->setPollInfo(info));
        info._url = QStringLiteral("/poll/2");
        QVERIFY(_db->setPollInfo(info));

        auto infos = _db->getPollInfos();
        QCOMPARE(infos.size(), 1);
        QCOMPARE(infos.first()._url, QStringLiteral("/poll/2"));
        QCOMPARE(infos.first()._fileSize, qint64(20));

        info._url.clear();
        QVERIFY(_db->setPollInfo(info));
        QVERIFY(_db->getPollInfos().isEmpty());
    }

    // Replacing a poll entry must be all or nothing. If the new row cannot be inserted, the old
    // url has to stay, even when the old row was removed first.
    void testFailedPollWriteKeepsTheEntry()
    {
        SyncJournalDb::PollInfo info;
        info._file = QStringLiteral("big.bin");
        info._url = QStringLiteral("/poll/1");
        QVERIFY(_db->setPollInfo(info));
        rawExec("CREATE TRIGGER refuse BEFORE INSERT ON async_poll BEGIN SELECT RAISE(ABORT, 'refused'); END;");

        info._url = QStringLiteral("/poll/2");
        QVERIFY(!_db->setPollInfo(info));
        const auto infos = _db->getPollInfos();
        QCOMPARE(infos.size(), 1);
        QCOMPARE(infos.first()._url, QStringLiteral("/poll/1"));
    }

    // --- blacklist ---------------------------------------------------------

    void testBlacklistValidity_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<qint64>("lastTry");
        QTest::addColumn<bool>("valid");
        QTest::newRow("modtime only") << "f" << QByteArray() << qint64(5) << qint64(100) << true;
        QTest::newRow("etag only") << "f" << QByteArray("e") << qint64(0) << qint64(100) << true;
        QTest::newRow("neither etag nor modtime") << "f" << QByteArray() << qint64(0) << qint64(100) << false;
        QTest::newRow("never tried") << "f" << QByteArray("e") << qint64(5) << qint64(0) << false;
        QTest::newRow("no file") << "" << QByteArray("e") << qint64(5) << qint64(100) << false;
    }

    void testBlacklistValidity()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, etag);
        QFETCH(qint64, modtime);
        QFETCH(qint64, lastTry);
        QFETCH(bool, valid);
        SyncJournalErrorBlacklistRecord rec;
        rec._file = file;
        rec._lastTryEtag = etag;
        rec._lastTryModtime = modtime;
        rec._lastTryTime = lastTry;
        QCOMPARE(rec.isValid(), valid);
    }

    // Follows the table from three rows down to none; the counts depend on the order of the steps.
    void testBlacklist()
    {
        QVERIFY(!_db->errorBlacklistEntry(QStringLiteral("none")).isValid());

        // Gives the rows the same values except for name and category, so the loop over the whole
        // list can check them with fixed expectations.
        auto store = [this](const QString &file, SyncJournalErrorBlacklistRecord::Category category) {
            SyncJournalErrorBlacklistRecord rec;
            rec._file = file;
            rec._lastTryEtag = "e";
            rec._lastTryModtime = 5;
            rec._lastTryTime = 100;
            rec._ignoreDuration = 60;
            rec._retryCount = 3;
            rec._errorString = QStringLiteral("Bad gateway");
            rec._renameTarget = QStringLiteral("target");
            rec._errorCategory = category;
            rec._requestId = "req-1";
            _db->setErrorBlacklistEntry(rec);
        };
        store(QStringLiteral("Dir/File.txt"), SyncJournalErrorBlacklistRecord::Ordinary);
        store(QStringLiteral("full.bin"), SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
        store(QStringLiteral("third"), SyncJournalErrorBlacklistRecord::Ordinary);

        // On a case-preserving file system found whatever the case; the record
        // carries the asked-for name.
        QCOMPARE(_db->errorBlacklistEntry(QStringLiteral("dir/file.txt")).isValid(), Utility::fsCasePreserving());
        // Where the file system distinguishes case, the stored spelling has to be asked for;
        // otherwise the differing one is used, to show that the result carries it instead of the
        // stored name.
        const QString asked = Utility::fsCasePreserving() ? QStringLiteral("dir/file.txt") : QStringLiteral("Dir/File.txt");
        const auto found = _db->errorBlacklistEntry(asked);
        QVERIFY(found.isValid());
        QCOMPARE(found._file, asked);
        QCOMPARE(found._errorString, QStringLiteral("Bad gateway"));
        QCOMPARE(found._ignoreDuration, qint64(60));
        QCOMPARE(found._renameTarget, QStringLiteral("target"));
        QCOMPARE(found._requestId, QByteArray("req-1"));
        QCOMPARE(_db->errorBlacklistEntry(QStringLiteral("full.bin"))._errorCategory, SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);

        // The whole list carries every row with its stored name and all its fields.
        QStringList listed;
        // Unlike the single lookup, the list has no asked-for name to fill in, so it returns the
        // stored spelling.
        for (const auto &row : _db->errorBlacklistEntries()) {
            listed << row._file;
            QCOMPARE(row._lastTryEtag, QByteArray("e"));
            QCOMPARE(row._lastTryModtime, qint64(5));
            QCOMPARE(row._lastTryTime, qint64(100));
            QCOMPARE(row._ignoreDuration, qint64(60));
            QCOMPARE(row._retryCount, 3);
            QCOMPARE(row._errorString, QStringLiteral("Bad gateway"));
            QCOMPARE(row._renameTarget, QStringLiteral("target"));
            QCOMPARE(row._requestId, QByteArray("req-1"));
            QCOMPARE(row._errorCategory,
                row._file == QLatin1String("full.bin") ? SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage
                                                       : SyncJournalErrorBlacklistRecord::Ordinary);
        }
        listed.sort();
        QCOMPARE(listed, QStringList({ QStringLiteral("Dir/File.txt"), QStringLiteral("full.bin"), QStringLiteral("third") }));

        // Wiping compares exactly.
        _db->wipeErrorBlacklistEntry(QStringLiteral("dir/file.txt"));
        // The differently spelled name removed nothing, so all three rows are still there, even on
        // a file system that ignores case.
        QCOMPARE(_db->errorBlackListEntryCount(), 3);
        _db->wipeErrorBlacklistEntry(QStringLiteral("Dir/File.txt"));
        QCOMPARE(_db->errorBlackListEntryCount(), 2);

        // Removes "full.bin" by its category and leaves "third", which is ordinary.
        _db->wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
        QCOMPARE(_db->errorBlackListEntryCount(), 1);
        QVERIFY(_db->errorBlacklistEntry(QStringLiteral("third")).isValid());

        store(QStringLiteral("fourth"), SyncJournalErrorBlacklistRecord::Ordinary);
        // The paths passed in are the ones to keep: "third" goes and "fourth" stays.
        QVERIFY(_db->deleteStaleErrorBlacklistEntries({ QStringLiteral("fourth") }));
        QCOMPARE(_db->errorBlackListEntryCount(), 1);
        // The return value is the number of rows removed.
        QCOMPARE(_db->wipeErrorBlacklist(), 1);
        QCOMPARE(_db->errorBlackListEntryCount(), 0);
        // Having nothing to delete is a success.
        QVERIFY(_db->deleteStaleErrorBlacklistEntries({}));
    }

    // --- selective sync, marks, small stores --------------------------------

    void testSelectiveSyncLists()
    {
        bool ok = false;
        QVERIFY(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        // The flag is what separates a list that is empty from one that could not be read, since
        // both come back empty.
        QVERIFY(ok);

        QVERIFY(_db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, { QStringLiteral("big/") }));
        QVERIFY(_db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("a"), QStringLiteral("b/") }));
        // Paths are stored with a trailing slash: "a" becomes "a/", and "b/" does not get a second
        // one. The allow list written before is unaffected, as each list type is replaced
        // separately.
        QCOMPARE(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList({ "a/", "b/" }));
        QVERIFY(ok);
        QCOMPARE(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, &ok), QStringList { "big/" });
        QVERIFY(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, &ok).isEmpty());

        QVERIFY(_db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {}));
        QVERIFY(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        QVERIFY(ok);

        // SQLite creates a missing file but not missing directories, so this journal cannot be
        // opened.
        SyncJournalDb unreachable(_dir->filePath(QStringLiteral("missing/dir/.sync.db")));
        QVERIFY(unreachable.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        QVERIFY(!ok);
    }

    void testFailedSelectiveSyncReplaceKeepsTheOldList()
    {
        // There must be an old row, because the trigger fires once per deleted row and would
        // refuse nothing on an empty table.
        QVERIFY(_db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("old/") }));
        _db->commit(QStringLiteral("test"), false);
        rawExec("CREATE TRIGGER refuse BEFORE DELETE ON selectivesync BEGIN SELECT RAISE(ABORT, 'refused'); END;");

        // The old rows cannot be deleted, so the new path must not be added beside them: the
        // result is "old/" alone, not a mix of both lists.
        QVERIFY(!_db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("new/") }));
        bool ok = false;
        QCOMPARE(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList { "old/" });
        QVERIFY(ok);
    }

    // Expected rows read path|etag|file id|inode mark. The mark is '0' when the inode is 0 and
    // empty otherwise.
    void testDiscoveryMarks_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QStringList>("rows");

        // The trailing slash is accepted. "a/b" and its parent "a" lose their etags, while the
        // child "a/b/c" and the prefix sibling "ab" keep theirs.
        QTest::newRow("schedule a/b/") << "schedule" << QByteArray("a/b/")
                                       << QStringList({ "a|_invalid_|id-a|", "a/b|_invalid_|id-a/b|", "a/b/c|etag-a/b/c|id-a/b/c|",
                                              "a/f|etag-a/f|id-a/f|", "ab|etag-ab|id-ab|" });
        // The root has no row of its own, so scheduling it changes nothing in the table.
        QTest::newRow("schedule root") << "schedule" << QByteArray()
                                       << QStringList({ "a|etag-a|id-a|", "a/b|etag-a/b|id-a/b|", "a/b/c|etag-a/b/c|id-a/b/c|",
                                              "a/f|etag-a/f|id-a/f|", "ab|etag-ab|id-ab|" });
        // File id and inode are cleared for "a" and everything below it, which leaves nothing to
        // recognise a moved file by. Only "a" itself loses its etag.
        QTest::newRow("avoid renames in a") << "avoidRenames" << QByteArray("a")
                                            << QStringList({ "a|_invalid_||0", "a/b|etag-a/b||0", "a/b/c|etag-a/b/c||0",
                                                   "a/f|etag-a/f||0", "ab|etag-ab|id-ab|" });
        // Directories lose their etags; the file "a/f" keeps its own.
        QTest::newRow("force everything") << "force" << QByteArray()
                                          << QStringList({ "a|_invalid_|id-a|", "a/b|_invalid_|id-a/b|", "a/b/c|_invalid_|id-a/b/c|",
                                                 "a/f|etag-a/f|id-a/f|", "ab|_invalid_|id-ab|" });
    }

    void testDiscoveryMarks()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, path);
        QFETCH(QStringList, rows);

        storeAll({ "a", "a/b", "a/b/c", "ab" }, ItemTypeDirectory);
        storeAll({ "a/f" }, ItemTypeFile);
        if (operation == QLatin1String("schedule"))
            _db->schedulePathForRemoteDiscovery(path);
        else if (operation == QLatin1String("avoidRenames"))
            _db->avoidRenamesOnNextSync(path);
        else
            _db->forceRemoteDiscoveryNextSync();
        // The CASE reduces the inode to zero or not zero, so the expected rows do not depend on
        // the number makeRecord picks.
        QCOMPARE(rawRows("SELECT path, md5, fileid, CASE inode WHEN 0 THEN '0' ELSE '' END FROM metadata ORDER BY path"), rows);
    }

    void testFingerprintAndKeyValues()
    {
        QVERIFY(_db->dataFingerprint().isEmpty());
        _db->setDataFingerprint("one");
        _db->setDataFingerprint("two");
        QCOMPARE(_db->dataFingerprint(), QByteArray("two"));
        // Setting the fingerprint replaces the old one. Reading through the journal would not
        // reveal a leftover second row, so the table is checked directly.
        QCOMPARE(rawRows("SELECT fingerprint FROM datafingerprint"), QStringList { "two" });

        // The second argument is returned for a key that is not stored, both before the first
        // write and after the delete below.
        QCOMPARE(_db->keyValueStoreGetInt(QStringLiteral("last_sync"), 77), qint64(77));
        _db->keyValueStoreSet(QStringLiteral("last_sync"), 5);
        QCOMPARE(_db->keyValueStoreGetInt(QStringLiteral("last_sync"), 77), qint64(5));
        // 1099511627776 needs more than 32 bits, so it checks that integers pass through the store
        // at full width.
        _db->keyValueStoreSet(QStringLiteral("big"), QVariant(qint64(1) << 40));
        QCOMPARE(_db->keyValueStoreGetInt(QStringLiteral("big"), 0), qint64(1) << 40);
        _db->keyValueStoreDelete(QStringLiteral("last_sync"));
        QCOMPARE(_db->keyValueStoreGetInt(QStringLiteral("last_sync"), 77), qint64(77));
    }

    // Pins whose path has no file record are removed. The root pin has the empty path, which never
    // matches a record, and has to be spared.
    void testStalePinStates()
    {
        storeAll({ "kept" });
        auto pins = _db->internalPinStates();
        QVERIFY(pins.setForPath("", PinState::OnlineOnly));
        QVERIFY(pins.setForPath("kept", PinState::AlwaysLocal));
        QVERIFY(pins.setForPath("gone", PinState::AlwaysLocal));
        _db->deleteStaleFlagsEntries();
        const auto list = pins.rawList();
        QVERIFY(list);
        // The root and "kept" remain; the pin on "gone" then reads as Inherited, like a path that
        // was never pinned.
        QCOMPARE(list->size(), 2);
        QCOMPARE(*pins.rawForPath(""), PinState::OnlineOnly);
        QCOMPARE(*pins.rawForPath("gone"), PinState::Inherited);
    }

    // --- conflicts and pins --------------------------------------------------

    void testConflictRecords()
    {
        const auto none = _db->conflictRecord("nothing");
        QVERIFY(!none.isValid());
        // A missing record has a base modtime of -1, which keeps "unknown" apart from the real
        // time 0.
        QCOMPARE(none._baseModtime, qint64(-1));

        ConflictRecord rec;
        rec._path = "docs/a (conflicted copy 2021-01-01 120000).txt";
        rec._baseFileId = "id-docs/new.txt";
        rec._baseModtime = 1600000000;
        rec._baseEtag = "be";
        rec._basePath = "docs/a.txt";
        _db->setConflictRecord(rec);
        const auto back = _db->conflictRecord(rec._path);
        QVERIFY(back.isValid());
        QCOMPARE(back._baseFileId, rec._baseFileId);
        QCOMPARE(back._baseModtime, rec._baseModtime);
        QCOMPARE(back._baseEtag, rec._baseEtag);
        QCOMPARE(back._basePath, rec._basePath);
        QCOMPARE(_db->conflictRecordPaths(), QByteArrayList { rec._path });

        _db->deleteConflictRecord(rec._path);
        QVERIFY(!_db->conflictRecord(rec._path).isValid());
        QVERIFY(_db->conflictRecordPaths().isEmpty());
    }

    void testConflictFileBaseName_data()
    {
        QTest::addColumn<QByteArray>("conflict");
        QTest::addColumn<QByteArray>("baseFileId");
        QTest::addColumn<QByteArray>("expected");
        // The id belongs to the stored record "docs/new.txt". It wins over the name, which would
        // lead to "docs/a.txt", a path that also exists in the journal.
        QTest::newRow("journal knows the moved base") << QByteArray("docs/a (conflicted copy 2021-01-01 120000).txt")
                                                      << QByteArray("id-docs/new.txt") << QByteArray("docs/new.txt");
        // No record has this id, so the conflict tag is cut out of the file name instead.
        QTest::newRow("unknown id falls back to the name") << QByteArray("docs/a (conflicted copy 2021-01-01 120000).txt")
                                                           << QByteArray("id-unknown") << QByteArray("docs/a.txt");
        QTest::newRow("no record") << QByteArray("b_conflict-20210101-120000.txt") << QByteArray() << QByteArray("b.txt");
        // With neither a record nor a tag the answer is empty, meaning that no base is known.
        QTest::newRow("no tag, no record") << QByteArray("plain.txt") << QByteArray() << QByteArray();
    }

    void testConflictFileBaseName()
    {
        QFETCH(QByteArray, conflict);
        QFETCH(QByteArray, baseFileId);
        QFETCH(QByteArray, expected);

        storeAll({ "docs/new.txt", "docs/a.txt" });
        if (!baseFileId.isEmpty()) {
            ConflictRecord rec;
            rec._path = conflict;
            rec._baseFileId = baseFileId;
            _db->setConflictRecord(rec);
        }
        QCOMPARE(_db->conflictFileBaseName(conflict), expected);
    }

    // The digits are PinState values: 0 Inherited, 1 AlwaysLocal, 2 OnlineOnly, 3 Unspecified. An
    // empty path before '=' is the root. "raw" is the pin stored at the path itself, "effective"
    // the nearest one upwards, and "recursive" becomes Inherited when something below differs.
    void testPinStates_data()
    {
        QTest::addColumn<QStringList>("pins"); // "path=state", applied in order; "-path" wipes
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<PinState>("raw");
        QTest::addColumn<PinState>("effective");
        QTest::addColumn<PinState>("recursive");

        // With no pin anywhere up to the root, the effective state is AlwaysLocal.
        QTest::newRow("nothing pinned") << QStringList() << QByteArray("a/x") << PinState::Inherited << PinState::AlwaysLocal << PinState::AlwaysLocal;
        // "a/x" has no pin of its own, so the search goes up and meets 1 at "a" before it reaches
        // 2 at the root.
        QTest::newRow("nearest ancestor wins") << QStringList({ "=2", "a=1" }) << QByteArray("a/x") << PinState::Inherited << PinState::AlwaysLocal << PinState::AlwaysLocal;
        QTest::newRow("root pin applies") << QStringList({ "=2", "a=1" }) << QByteArray("b") << PinState::Inherited << PinState::OnlineOnly << PinState::OnlineOnly;
        QTest::newRow("own pin") << QStringList({ "=2", "a=1" }) << QByteArray("a") << PinState::AlwaysLocal << PinState::AlwaysLocal << PinState::AlwaysLocal;
        // "a" itself is AlwaysLocal, but "a/x" is OnlineOnly, so no single state describes the
        // whole subtree and the recursive answer is Inherited.
        QTest::newRow("differing pin below") << QStringList({ "a=1", "a/x=2" }) << QByteArray("a") << PinState::AlwaysLocal << PinState::AlwaysLocal << PinState::Inherited;
        QTest::newRow("differing pin wiped") << QStringList({ "a=1", "a/x=2", "-a/x" }) << QByteArray("a") << PinState::AlwaysLocal << PinState::AlwaysLocal << PinState::AlwaysLocal;
        QTest::newRow("prefix sibling is no ancestor") << QStringList({ "=1", "ab=2" }) << QByteArray("a/x") << PinState::Inherited << PinState::AlwaysLocal << PinState::AlwaysLocal;
        QTest::newRow("prefix sibling is no descendant") << QStringList({ "a=1", "ab=2" }) << QByteArray("a") << PinState::AlwaysLocal << PinState::AlwaysLocal << PinState::AlwaysLocal;
        // A stored 0 does not stop the search at "a"; it goes on to the root and returns 2.
        QTest::newRow("stored Inherited is ignored") << QStringList({ "=2", "a=0" }) << QByteArray("a") << PinState::Inherited << PinState::OnlineOnly << PinState::OnlineOnly;
        // "-" with nothing after it wipes the empty path and everything below, so the default
        // applies again.
        QTest::newRow("wiping the root wipes all") << QStringList({ "=2", "a=1", "a/x=3", "-" }) << QByteArray("a/x") << PinState::Inherited << PinState::AlwaysLocal << PinState::AlwaysLocal;
        QTest::newRow("recursive from root") << QStringList({ "=1", "deep/er=2" }) << QByteArray() << PinState::AlwaysLocal << PinState::AlwaysLocal << PinState::Inherited;
        QTest::newRow("unspecified") << QStringList({ "a=3" }) << QByteArray("a/x/y") << PinState::Inherited << PinState::Unspecified << PinState::Unspecified;
    }

    void testPinStates()
    {
        QFETCH(QStringList, pins);
        QFETCH(QByteArray, path);
        QFETCH(PinState, raw);
        QFETCH(PinState, effective);
        QFETCH(PinState, recursive);

        auto states = _db->internalPinStates();
        for (const auto &pin : pins) {
            if (pin.startsWith(QLatin1Char('-'))) {
                QVERIFY(states.wipeForPathAndBelow(pin.mid(1).toUtf8()));
            } else {
                // split() keeps empty parts, so "=2" gives an empty path and "2", which pins the
                // root.
                const auto parts = pin.split(QLatin1Char('='));
                QVERIFY(states.setForPath(parts[0].toUtf8(), static_cast<PinState>(parts[1].toInt())));
            }
        }
        QCOMPARE(*states.rawForPath(path), raw);
        QCOMPARE(*states.effectiveForPath(path), effective);
        QCOMPARE(*states.effectiveForPathRecursive(path), recursive);
    }

    void testPinStateFailures()
    {
        // The pin object is taken before the journal is closed by rawExec and keeps working
        // afterwards.
        auto states = _db->internalPinStates();
        rawExec("CREATE TRIGGER refuse BEFORE INSERT ON flags BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        QVERIFY(!states.setForPath("a", PinState::OnlineOnly));
        // The refused write left no pin behind, so the default state applies.
        QCOMPARE(*states.effectiveForPath("a"), PinState::AlwaysLocal);

        SyncJournalDb unreachable(_dir->filePath(QStringLiteral("missing/dir/.sync.db")));
        auto none = unreachable.internalPinStates();
        QVERIFY(!none.setForPath("a", PinState::OnlineOnly));
        QVERIFY(!none.wipeForPathAndBelow("a"));
        // With no database the optional itself is invalid. That differs from a valid Inherited,
        // which says that the query ran and found no pin.
        QVERIFY(!none.rawForPath("a").isValid());
        QVERIFY(!none.effectiveForPath("a").isValid());
        QVERIFY(!none.effectiveForPathRecursive("a").isValid());
        QVERIFY(!none.rawList().isValid());
        QVERIFY(!unreachable.hasHydratedOrDehydratedFiles("a").isValid());
        QVERIFY(!unreachable.setFileRecord(makeRecord("a")));
        // A failed write carries a message as well as converting to false, so callers can report
        // the reason.
        QCOMPARE(unreachable.setFileRecord(makeRecord("a")).error(), QStringLiteral("Failed to connect database."));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// after the class, because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestSyncJournalRecords)
#include "testsyncjournalrecords.moc"
