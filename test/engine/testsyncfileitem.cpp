/*
 * Checks the item that carries one path through a sync run: its starting values, its packed
 * fields, its sort order and its conversion to and from a journal row. The packed fields are
 * tested by changing one field of a copy and comparing a plain-number snapshot of all nine with
 * the expected one. The order tests compare items by destination, which is the rename target if
 * there is one and the file otherwise. The conversion tests write rows for existing and missing
 * files, because the inode is read from disk, and then take a row to an item and back.
 */
#include "common/journal/syncjournalfilerecord.h"
#include "engine/syncfileitem.h"
#include "fixtures/testfiles.h"

#include <QMetaEnum>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <sys/stat.h>

using namespace FHC;

// Lets QVariant hold an item, which the data columns of order_data() and QFETCH need. The macro
// has to stand outside any namespace and before the first use of the type.
Q_DECLARE_METATYPE(FHC::SyncFileItem)

namespace {

// The nine packed fields, read out as plain numbers.
struct Packed
{
    // of() fills these by position, so the order here and the order of its initialisers must stay
    // the same. Swapping two on one side only would compile, since all are int.
    int type, direction, serverHasIgnoredFiles, hasBlacklistEntry, errorMayBeBlacklisted, status, isRestoration,
        isSelectiveSync, isEncrypted;

    // Copies each field into an int of its own, so that bits which spilled from one packed field
    // into another appear as a changed number.
    static Packed of(const SyncFileItem &item)
    {
        return { int(item._type), int(item._direction), int(item._serverHasIgnoredFiles), int(item._hasBlacklistEntry),
            int(item._errorMayBeBlacklisted), int(item._status), int(item._isRestoration), int(item._isSelectiveSync),
            int(item._isEncrypted) };
    }

    // A packed field that is added to the item must be added here, in the members and in of();
    // otherwise damage to it goes unnoticed.
    bool operator==(const Packed &o) const
    {
        return type == o.type && direction == o.direction && serverHasIgnoredFiles == o.serverHasIgnoredFiles
            && hasBlacklistEntry == o.hasBlacklistEntry && errorMayBeBlacklisted == o.errorMayBeBlacklisted
            && status == o.status && isRestoration == o.isRestoration && isSelectiveSync == o.isSelectiveSync
            && isEncrypted == o.isEncrypted;
    }
};

// Every packed field at its largest value, so a field that spills shows in its neighbours.
void fillPacked(SyncFileItem &item)
{
    item._type = ItemTypeVirtualFileDehydration;
    item._direction = SyncFileItem::Down;
    item._serverHasIgnoredFiles = true;
    item._hasBlacklistEntry = true;
    item._errorMayBeBlacklisted = true;
    item._status = SyncFileItem::BlacklistedError;
    item._isRestoration = true;
    item._isSelectiveSync = true;
    item._isEncrypted = true;
}

// Reads the values from Qt's meta-object in the order of declaration, so a new enumerator joins
// the round trip without a change here.
QList<int> enumValues(const QMetaEnum &metaEnum)
{
    QList<int> values;
    for (int i = 0; i < metaEnum.keyCount(); ++i)
        values.append(metaEnum.value(i));
    return values;
}

// Without a rename target the item's destination is the file itself; with one, the target decides
// the sort order.
SyncFileItem itemAt(const QString &file, const QString &renameTarget = QString())
{
    SyncFileItem item;
    item._file = file;
    item._renameTarget = renameTarget;
    return item;
}

// Asks about the path itself, since lstat does not follow a symbolic link. A failure gives 0, so a
// missing file does not look like one with a real inode.
quint64 inodeOf(const QString &path)
{
    struct stat sb = {};
    return ::lstat(QFile::encodeName(path).constData(), &sb) == 0 ? quint64(sb.st_ino) : 0;
}

} // namespace

class TestSyncFileItem : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        const SyncFileItem item;
        QCOMPARE(item._type, ItemTypeSkip);
        QCOMPARE(item._direction, SyncFileItem::None);
        QCOMPARE(item._status, SyncFileItem::NoStatus);
        QCOMPARE(item._instruction, TREELAY_INSTRUCTION_NONE);
        // A packed flag that the item failed to initialise would hold whatever was in memory, so
        // the six flags are checked as well as the larger fields.
        QVERIFY(!item._serverHasIgnoredFiles && !item._hasBlacklistEntry && !item._errorMayBeBlacklisted);
        QVERIFY(!item._isRestoration && !item._isSelectiveSync && !item._isEncrypted);
        // Unlike the sizes, times and codes around it, this count starts at one.
        QCOMPARE(item._affectedItems, quint32(1));
        QCOMPARE(item._httpErrorCode, quint16(0));
        QVERIFY(item._remotePerm.isNull());
        QCOMPARE(item._modtime, qint64(0));
        QCOMPARE(item._size, qint64(0));
        QCOMPARE(item._inode, quint64(0));
        QCOMPARE(item._previousSize, qint64(0));
        QCOMPARE(item._previousModtime, qint64(0));
        QVERIFY(item._file.isEmpty() && item._renameTarget.isEmpty() && item._originalFile.isEmpty());
        QVERIFY(item._errorString.isEmpty() && item._etag.isEmpty() && item._fileId.isEmpty());
        QVERIFY(!item.isDirectory());
    }

    // Each value must read back as written, and leave every other packed field alone,
    // whether the neighbours are all clear or all set.
    void packedFieldsRoundTripEveryValue()
    {
        const QList<int> types = enumValues(QMetaEnum::fromType<ItemType>());
        const QList<int> directions = enumValues(QMetaEnum::fromType<SyncFileItem::Direction>());
        const QList<int> statuses = enumValues(QMetaEnum::fromType<SyncFileItem::Status>());
        // The counts are fixed on purpose to fail when an enumerator is added, as a packed field
        // may then be too narrow. Seven types need at least three bits; a status of 11 needs at
        // least four.
        QCOMPARE(types.size(), 7);
        QCOMPARE(directions, (QList<int> { 0, 1, 2 }));
        QCOMPARE(statuses.size(), 12);
        QCOMPARE(statuses.last(), 11);

        // Both passes are needed. With clear neighbours a stray 1 bit shows, and with set
        // neighbours a stray 0 bit shows; either pass alone would miss the other kind of damage.
        for (const bool neighboursSet : { false, true }) {
            SyncFileItem base;
            if (neighboursSet)
                fillPacked(base);

            // Each value is written to a fresh copy of the base, so errors cannot add up or cancel
            // out. The expected snapshot is the base with this one number replaced, which checks
            // the field and its eight neighbours in one comparison.
            for (int value : types) {
                SyncFileItem item = base;
                item._type = ItemType(value);
                Packed expected = Packed::of(base);
                expected.type = value;
                QVERIFY2(Packed::of(item) == expected, qPrintable(QStringLiteral("type %1").arg(value)));
            }
            for (int value : directions) {
                SyncFileItem item = base;
                item._direction = SyncFileItem::Direction(value);
                Packed expected = Packed::of(base);
                expected.direction = value;
                QVERIFY2(Packed::of(item) == expected, qPrintable(QStringLiteral("direction %1").arg(value)));
            }
            for (int value : statuses) {
                SyncFileItem item = base;
                item._status = SyncFileItem::Status(value);
                Packed expected = Packed::of(base);
                expected.status = value;
                QVERIFY2(Packed::of(item) == expected, qPrintable(QStringLiteral("status %1").arg(value)));
            }
            // The limit must match the cases below. A number without a case would change neither
            // the item nor the expected snapshot, and so pass without testing anything.
            for (int flag = 0; flag < 6; ++flag) {
                for (const bool value : { false, true }) {
                    SyncFileItem item = base;
                    Packed expected = Packed::of(base);
                    // C++ has no pointers to bit-fields, so the flags cannot be put in a table and
                    // looped over; each one needs its own assignment.
                    switch (flag) {
                    case 0:
                        item._serverHasIgnoredFiles = value;
                        expected.serverHasIgnoredFiles = value;
                        break;
                    case 1:
                        item._hasBlacklistEntry = value;
                        expected.hasBlacklistEntry = value;
                        break;
                    case 2:
                        item._errorMayBeBlacklisted = value;
                        expected.errorMayBeBlacklisted = value;
                        break;
                    case 3:
                        item._isRestoration = value;
                        expected.isRestoration = value;
                        break;
                    case 4:
                        item._isSelectiveSync = value;
                        expected.isSelectiveSync = value;
                        break;
                    case 5:
                        item._isEncrypted = value;
                        expected.isEncrypted = value;
                        break;
                    }
                    QVERIFY2(Packed::of(item) == expected, qPrintable(QStringLiteral("flag %1 = %2").arg(flag).arg(value)));
                }
            }
        }
    }

    // Both directions have their own column, so two equal destinations can be stated as false in
    // each. One column could not tell "equal" from "greater".
    void order_data()
    {
        QTest::addColumn<SyncFileItem>("a");
        QTest::addColumn<SyncFileItem>("b");
        QTest::addColumn<bool>("aLess");
        QTest::addColumn<bool>("bLess");

        QTest::newRow("directory before its content") << itemAt("foo") << itemAt("foo/bar") << true << false;
        // In plain character order '-' (0x2D) comes before '/' (0x2F), which would put "foo-bar"
        // between "foo" and "foo/bar". The slash has to rank lowest, so that a directory is
        // followed directly by its content.
        QTest::newRow("content before a sibling with a hyphen") << itemAt("foo/bar") << itemAt("foo-bar") << true << false;
        QTest::newRow("a/b between a and a-b") << itemAt("a/b") << itemAt("a-b") << true << false;
        // A space (0x20) is also below the slash in plain character order, and must still sort
        // after it.
        QTest::newRow("slash before a space") << itemAt("a/b") << itemAt("a b") << true << false;
        QTest::newRow("equal destinations") << itemAt("same") << itemAt("same") << false << false;
        QTest::newRow("empty before anything") << itemAt("") << itemAt("a") << true << false;
        // The order goes by character code and not by alphabet: 'B' is 0x42 and 'a' is 0x61.
        QTest::newRow("capital before small") << itemAt("B") << itemAt("a") << true << false;
        QTest::newRow("prefix first") << itemAt("ab") << itemAt("abc") << true << false;
        // Code units, not code points: a surrogate pair sorts before U+FFFD.
        QTest::newRow("UTF-16 code units") << itemAt(QString::fromUtf8("\xF0\x9F\x98\x80")) << itemAt(QString(QChar(0xFFFD)))
                                           << true << false;
        // By file name "z" would come after "b"; the target "a" is what counts.
        QTest::newRow("by rename target") << itemAt("z", "a") << itemAt("b") << true << false;
        // The two items have different files but the same destination "b", so neither is less than
        // the other.
        QTest::newRow("same target as another's file") << itemAt("x", "b") << itemAt("b") << false << false;
    }

    void order()
    {
        QFETCH(SyncFileItem, a);
        QFETCH(SyncFileItem, b);
        QFETCH(bool, aLess);
        QFETCH(bool, bLess);
        // Asking both ways round also catches an order that calls each of two items less than the
        // other, which std::sort must not be given.
        QCOMPARE(a < b, aLess);
        QCOMPARE(b < a, bLess);
    }

    // Sorting the shared pointers must order the items, not their addresses.
    void sortingAnItemVector()
    {
        SyncFileItemVector items;
        // The names are added out of order and include a directory after its content, so that an
        // unsorted vector cannot pass.
        for (const char *name : { "foo-bar", "foo/bar", "b", "foo", "A", "foo/bar/baz", "a" }) {
            items.append(SyncFileItemPtr::create());
            items.last()->_file = QString::fromLatin1(name);
        }
        // The sort compares the shared pointers themselves. A comparison by address would depend
        // on where the items were allocated.
        std::sort(items.begin(), items.end());
        QStringList sorted;
        for (const auto &item : qAsConst(items))
            sorted.append(item->destination());
        // "foo" is followed by all its content, two levels deep, before "foo-bar" comes.
        QCOMPARE(sorted, (QStringList { "A", "a", "b", "foo", "foo/bar", "foo/bar/baz", "foo-bar" }));
    }

    // Two item types describe work in progress, while a row describes the finished state, so these
    // are turned into the type the path has afterwards. The other five go into the row as they
    // are.
    void toRecord_data()
    {
        QTest::addColumn<int>("itemType");
        QTest::addColumn<int>("recordType");
        QTest::newRow("file") << int(ItemTypeFile) << int(ItemTypeFile);
        QTest::newRow("soft link") << int(ItemTypeSoftLink) << int(ItemTypeSoftLink);
        QTest::newRow("directory") << int(ItemTypeDirectory) << int(ItemTypeDirectory);
        QTest::newRow("skip") << int(ItemTypeSkip) << int(ItemTypeSkip);
        QTest::newRow("virtual file") << int(ItemTypeVirtualFile) << int(ItemTypeVirtualFile);
        QTest::newRow("hydrating: a file once done") << int(ItemTypeVirtualFileDownload) << int(ItemTypeFile);
        QTest::newRow("dehydrating: a placeholder once done") << int(ItemTypeVirtualFileDehydration) << int(ItemTypeVirtualFile);
    }

    // The row goes under the rename target and takes the inode the file has now.
    void toRecord()
    {
        QFETCH(int, itemType);
        QFETCH(int, recordType);

        QTemporaryDir dir;
        // A real file has to exist, because the conversion looks up its inode on disk.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("dir")));
        const QString local = dir.filePath(QStringLiteral("dir/new \u00e9"));
        QVERIFY(writeFile(local, "content"));

        SyncFileItem item;
        // The old and the new name differ, so the row's path shows which one was used.
        item._file = QStringLiteral("dir/old");
        item._renameTarget = QStringLiteral("dir/new \u00e9");
        item._encryptedFileName = QStringLiteral("enc/\u00e9");
        item._type = ItemType(itemType);
        item._modtime = 1700000123;
        item._etag = "etag";
        item._fileId = "00000042ocid";
        item._size = 7;
        item._remotePerm = RemotePermissions::fromServerString(QStringLiteral("WDNVR"));
        item._serverHasIgnoredFiles = true;
        item._checksumHeader = "SHA1:abc";
        item._isEncrypted = true;
        item._inode = 1; // stale: the file on disk has another one

        const SyncJournalFileRecord rec = item.toSyncJournalFileRecordWithInode(local);
        // The letter U+00E9 becomes the two bytes C3 A9, which shows that the row stores the path
        // as UTF-8. The encrypted name below is checked in the same way.
        QCOMPARE(rec._path, QByteArray("dir/new \xC3\xA9"));
        QCOMPARE(int(rec._type), recordType);
        QCOMPARE(rec._modtime, qint64(1700000123));
        QCOMPARE(rec._etag, QByteArray("etag"));
        QCOMPARE(rec._fileId, QByteArray("00000042ocid"));
        QCOMPARE(rec._fileSize, qint64(7));
        QCOMPARE(rec._remotePerm, item._remotePerm);
        QVERIFY(rec._ignoredChildrenRemote);
        QCOMPARE(rec._checksumHeader, QByteArray("SHA1:abc"));
        QCOMPARE(rec._e2eMangledName, QByteArray("enc/\xC3\xA9"));
        QVERIFY(rec._isE2eEncrypted);
        QCOMPARE(rec._inode, inodeOf(local));
        // Shows that the inode came from the disk and not from the stale value in the item.
        QVERIFY(rec._inode != 1);
    }

    // When the file cannot be queried, the conversion warns, keeps the inode the item already had
    // and still gives a valid row.
    void toRecordKeepsInodeOfMissingFile()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("gone"));
        SyncFileItem item;
        item._file = QStringLiteral("gone");
        item._inode = 4711;

        // The expected message must be announced before the call. QtTest also fails the test if it
        // does not arrive, so this checks that the warning is given.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to query the 'inode' for file .*gone")));
        const SyncJournalFileRecord rec = item.toSyncJournalFileRecordWithInode(missing);
        QCOMPARE(rec._path, QByteArray("gone"));
        QCOMPARE(rec._inode, quint64(4711));
        QVERIFY(rec.isValid());
    }

    // An item starts from the row's metadata; nothing decided in an earlier run carries over.
    void fromRecord()
    {
        // Every field gets a value other than its default, so one that is not copied shows up in
        // the checks below.
        SyncJournalFileRecord rec;
        rec._path = "dir/\xC3\xA9t\xC3\xA9";
        rec._inode = 99;
        rec._modtime = 1600000000;
        rec._type = ItemTypeDirectory;
        rec._etag = "e";
        rec._fileId = "id";
        rec._fileSize = 12;
        rec._remotePerm = RemotePermissions::fromServerString(QStringLiteral("SM"));
        rec._ignoredChildrenRemote = true;
        rec._checksumHeader = "MD5:00";
        rec._e2eMangledName = "mangled";
        rec._isE2eEncrypted = true;

        const SyncFileItemPtr item = SyncFileItem::fromSyncJournalFileRecord(rec);
        QCOMPARE(item->_file, QStringLiteral("dir/\u00e9t\u00e9"));
        QCOMPARE(item->_inode, quint64(99));
        QCOMPARE(item->_modtime, qint64(1600000000));
        QCOMPARE(item->_type, ItemTypeDirectory);
        QVERIFY(item->isDirectory());
        QCOMPARE(item->_etag, QByteArray("e"));
        QCOMPARE(item->_fileId, QByteArray("id"));
        QCOMPARE(item->_size, qint64(12));
        QCOMPARE(item->_remotePerm, rec._remotePerm);
        QVERIFY(item->_serverHasIgnoredFiles);
        QCOMPARE(item->_checksumHeader, QByteArray("MD5:00"));
        QCOMPARE(item->_encryptedFileName, QStringLiteral("mangled"));
        QVERIFY(item->_isEncrypted);

        // These fields belong to the decisions of a single run. A row has nothing to say about
        // them, so they must have the same values as in a new item.
        QCOMPARE(item->_direction, SyncFileItem::None);
        QCOMPARE(item->_instruction, TREELAY_INSTRUCTION_NONE);
        QCOMPARE(item->_status, SyncFileItem::NoStatus);
        QVERIFY(item->_renameTarget.isEmpty());
        QVERIFY(item->_originalFile.isEmpty());
        QCOMPARE(item->_affectedItems, quint32(1));

        // Back to the journal unchanged, apart from the inode of a file that is not there.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to query the 'inode'")));
        QCOMPARE(item->toSyncJournalFileRecordWithInode(QStringLiteral("/nonexistent/quaystone/x")), rec);

        // An empty row gives an item whose name is null, which is stricter than an empty name: an
        // empty but non-null string would fail here.
        QVERIFY(SyncFileItem::fromSyncJournalFileRecord(SyncJournalFileRecord())->_file.isNull());
    }
};

QTEST_GUILESS_MAIN(TestSyncFileItem)
#include "testsyncfileitem.moc"
