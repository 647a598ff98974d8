/*
 * Checks the texts that Progress derives from a sync item, one for the result and one for the
 * action under way, and which statuses count as ignored. The data functions store instruction,
 * direction and type as int; the test functions cast them back, build an item with makeItem and
 * compare the text. The two texts do not follow the same rules: a conflict has one fixed result
 * but an action that depends on the direction, and an instruction without an action gives
 * "Unknown" as result and a null string as action.
 */
#include "propagation/progress.h"

#include <QtTest>

using namespace FHC;

namespace {

// Both names are set on the item whatever the instruction, and they differ, so "Moved to
// dir/b.txt" proves that the text uses the rename target and not the current file name.
SyncFileItem makeItem(SyncInstructions instruction, SyncFileItem::Direction direction, ItemType type)
{
    SyncFileItem item;
    item._file = QStringLiteral("dir/a.txt");
    item._renameTarget = QStringLiteral("dir/b.txt");
    item._instruction = instruction;
    item._direction = direction;
    item._type = type;
    return item;
}

} // namespace

class TestProgress : public QObject
{
    Q_OBJECT

private slots:
    void asResultString_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("expected");

        // Held as int so that the values match the int columns without a cast in each row.
        const int up = SyncFileItem::Up;
        const int down = SyncFileItem::Down;
        QTest::newRow("remove") << int(TREELAY_INSTRUCTION_REMOVE) << down << int(ItemTypeFile) << "Deleted";
        QTest::newRow("rename") << int(TREELAY_INSTRUCTION_RENAME) << up << int(ItemTypeFile) << "Moved to dir/b.txt";
        // A rename still under evaluation reads the same as a settled one, in both text functions.
        QTest::newRow("eval rename") << int(TREELAY_INSTRUCTION_EVAL_RENAME) << down << int(ItemTypeFile) << "Moved to dir/b.txt";
        QTest::newRow("new up") << int(TREELAY_INSTRUCTION_NEW) << up << int(ItemTypeFile) << "Uploaded";
        // The direction decides before the type: an uploaded placeholder is still an upload.
        QTest::newRow("sync up virtual") << int(TREELAY_INSTRUCTION_SYNC) << up << int(ItemTypeVirtualFile) << "Uploaded";
        QTest::newRow("new down") << int(TREELAY_INSTRUCTION_NEW) << down << int(ItemTypeFile) << "Downloaded";
        // The item type is a directory here and the text stays "Downloaded"; among the downloads,
        // the virtual file types below are the ones with a text of their own.
        QTest::newRow("type change down") << int(TREELAY_INSTRUCTION_TYPE_CHANGE) << down << int(ItemTypeDirectory) << "Downloaded";
        QTest::newRow("dehydration") << int(TREELAY_INSTRUCTION_SYNC) << down << int(ItemTypeVirtualFileDehydration)
                                     << "Replaced by virtual file";
        QTest::newRow("virtual file") << int(TREELAY_INSTRUCTION_NEW) << down << int(ItemTypeVirtualFile) << "Virtual file created";
        // The direction is Up, yet the text speaks of a download: for a conflict the instruction
        // settles the result before the direction is looked at.
        QTest::newRow("conflict") << int(TREELAY_INSTRUCTION_CONFLICT) << up << int(ItemTypeFile)
                                  << "Server version downloaded, copied changed local file into conflict file";
        QTest::newRow("ignore") << int(TREELAY_INSTRUCTION_IGNORE) << down << int(ItemTypeFile) << "Ignored";
        QTest::newRow("stat error") << int(TREELAY_INSTRUCTION_STAT_ERROR) << up << int(ItemTypeFile) << "Filesystem access error";
        QTest::newRow("error") << int(TREELAY_INSTRUCTION_ERROR) << up << int(ItemTypeFile) << "Error";
        QTest::newRow("update metadata") << int(TREELAY_INSTRUCTION_UPDATE_METADATA) << down << int(ItemTypeFile)
                                         << "Updated local metadata";
        // NONE and EVAL describe no finished work and get the fallback text. For the same two
        // instructions asActionString gives a null string instead.
        QTest::newRow("none") << int(TREELAY_INSTRUCTION_NONE) << up << int(ItemTypeFile) << "Unknown";
        QTest::newRow("eval") << int(TREELAY_INSTRUCTION_EVAL) << down << int(ItemTypeFile) << "Unknown";
    }

    void asResultString()
    {
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(int, type);
        QFETCH(QString, expected);
        const auto item = makeItem(SyncInstructions(instruction), SyncFileItem::Direction(direction), ItemType(type));
        QCOMPARE(Progress::asResultString(item), expected);
    }

    // There is no type column because the test builds each item as a plain file. Unlike the result
    // text, the action for a conflict follows the direction: "uploading" for Up and "downloading"
    // for Down.
    void asActionString_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("expected");

        const int up = SyncFileItem::Up;
        const int down = SyncFileItem::Down;
        QTest::newRow("remove") << int(TREELAY_INSTRUCTION_REMOVE) << up << "deleting";
        QTest::newRow("rename") << int(TREELAY_INSTRUCTION_RENAME) << up << "moving";
        QTest::newRow("eval rename") << int(TREELAY_INSTRUCTION_EVAL_RENAME) << down << "moving";
        QTest::newRow("new up") << int(TREELAY_INSTRUCTION_NEW) << up << "uploading";
        QTest::newRow("new down") << int(TREELAY_INSTRUCTION_NEW) << down << "downloading";
        QTest::newRow("conflict up") << int(TREELAY_INSTRUCTION_CONFLICT) << up << "uploading";
        QTest::newRow("conflict down") << int(TREELAY_INSTRUCTION_CONFLICT) << down << "downloading";
        // An item without a direction reads as a download: "uploading" needs an explicit Up, and
        // the other branch takes the rest.
        QTest::newRow("sync, no direction") << int(TREELAY_INSTRUCTION_SYNC) << int(SyncFileItem::None) << "downloading";
        QTest::newRow("type change up") << int(TREELAY_INSTRUCTION_TYPE_CHANGE) << up << "uploading";
        QTest::newRow("ignore") << int(TREELAY_INSTRUCTION_IGNORE) << down << "ignoring";
        QTest::newRow("stat error") << int(TREELAY_INSTRUCTION_STAT_ERROR) << down << "error";
        QTest::newRow("error") << int(TREELAY_INSTRUCTION_ERROR) << up << "error";
        QTest::newRow("update metadata") << int(TREELAY_INSTRUCTION_UPDATE_METADATA) << down << "updating local metadata";
    }

    void asActionString()
    {
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(QString, expected);
        const auto item = makeItem(SyncInstructions(instruction), SyncFileItem::Direction(direction), ItemTypeFile);
        QCOMPARE(Progress::asActionString(item), expected);
    }

    // Kept apart from the table above because a null and an empty QString compare equal: with an
    // expected column, an empty text would pass as null.
    void asActionStringIsNullWithoutAnAction_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::newRow("none") << int(TREELAY_INSTRUCTION_NONE);
        QTest::newRow("eval") << int(TREELAY_INSTRUCTION_EVAL);
    }

    void asActionStringIsNullWithoutAnAction()
    {
        QFETCH(int, instruction);
        // With Up, a fallback that looked at the direction alone would answer "uploading" here, so
        // the null result shows that the instruction is checked.
        const auto item = makeItem(SyncInstructions(instruction), SyncFileItem::Up, ItemTypeFile);
        QVERIFY(Progress::asActionString(item).isNull());
    }

    // Walks the enum through Qt's meta-object, so a status added later is checked without touching
    // the test. This needs the enum to be registered with the meta-object system.
    void isIgnoredKind()
    {
        const QMetaEnum statuses = QMetaEnum::fromType<SyncFileItem::Status>();
        for (int i = 0; i < statuses.keyCount(); ++i) {
            // The loop index is a position in the enum and not its value; value(i) gives the
            // number even if the enum has gaps or does not start at zero.
            const auto status = SyncFileItem::Status(statuses.value(i));
            QCOMPARE(Progress::isIgnoredKind(status), status == SyncFileItem::FileIgnored);
        }
    }
};

QTEST_GUILESS_MAIN(TestProgress)
#include "testprogress.moc"
