/*
 * Checks how a SyncResult gathers the outcome of a sync run: its status and time stamp, its error
 * texts, and the flags, counts and first items it derives from completed items. Items are built in
 * memory by one helper and fed to processCompletedItem, then the getters are compared with
 * expected values. The widest check is table-driven: each row gives status, instruction,
 * direction, type and error text, and names the flags and the eight counts that must follow. The
 * remaining tests cover what one item cannot show, such as repeated items, copying and reset.
 * Every test builds its own result, so the tests need no particular order.
 */
#include "config/syncresult.h"
#include "propagation/progress.h"

#include <QMetaEnum>
#include <QtTest>

using namespace FHC;

namespace {

// The defaults describe a file download without an error text, the case in which a successful item
// is counted by its instruction. Tests therefore spell out only what differs from that.
SyncFileItemPtr makeItem(SyncFileItem::Status status, SyncInstructions instruction,
    SyncFileItem::Direction direction = SyncFileItem::Down, ItemType type = ItemTypeFile,
    const QString &file = QStringLiteral("a/file.txt"), const QString &errorString = QString())
{
    SyncFileItemPtr item(new SyncFileItem);
    item->_status = status;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_type = type;
    item->_file = file;
    item->_errorString = errorString;
    return item;
}

// new, removed, updated, renamed, new conflicts, old conflicts, errors, locked
using Counts = QVector<int>;

// Flattens the eight counters into one vector so that a single comparison covers them all. A
// counter that moves by mistake then fails the test even if the row is about another one.
Counts countsOf(const SyncResult &result)
{
    // The order is a contract with every Counts literal and with the indexes used in
    // processCompletedItem(): 4 and 5 are the conflicts, 6 the errors, 7 the locked items.
    // Reordering here means changing all of them.
    return { result.newItemCount(), result.removedItemCount(), result.updatedItemCount(), result.renamedItemCount(),
        result.newConflictCount(), result.oldConflictCount(), result.errorItemCount(), result.lockedItemCount() };
}

const Counts noCounts { 0, 0, 0, 0, 0, 0, 0, 0 };

// No flag, count or first item of a completed item is left.
void verifyNoItemsRecorded(const SyncResult &result)
{
    // A failing QVERIFY or QCOMPARE returns from this helper only, not from the test that called
    // it. Callers must check QTest::currentTestFailed() afterwards to stop.
    QVERIFY(!result.filesLeftUnsynced());
    QVERIFY(!result.directoryTreeChanged());
    QVERIFY(!result.hasConflicts());
    QCOMPARE(countsOf(result), noCounts);
    QVERIFY(!result.firstNewItem());
    QVERIFY(!result.firstRemovedItem());
    QVERIFY(!result.firstUpdatedItem());
    QVERIFY(!result.firstRenamedItem());
    QVERIFY(!result.firstNewConflict());
    QVERIFY(!result.firstErrorItem());
    QVERIFY(!result.firstLockedItem());
}

} // namespace

// QtTest runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row.
class TestSyncResult : public QObject
{
    Q_OBJECT

private slots:
    void initialState()
    {
        const SyncResult result;
        QCOMPARE(result.status(), SyncResult::Undefined);
        // An invalid time marks a result whose status was never set; setStatus() is what stamps
        // it.
        QVERIFY(!result.syncTime().isValid());
        QVERIFY(result.folder().isEmpty());
        QVERIFY(result.errorStrings().isEmpty());
        QVERIFY(result.errorString().isEmpty());
        verifyNoItemsRecorded(result);
        if (QTest::currentTestFailed())
            return;
    }

    void statusString_data()
    {
        // The status travels as a plain int so that rows can also hold numbers outside the enum,
        // and so that the numeric value of each enumerator is pinned.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("Undefined") << 0 << "Undefined" << "Undefined";
        // The display text may differ from the enumerator name, as here, so both are listed and
        // checked separately.
        QTest::newRow("NotYetStarted") << 1 << "NotYetStarted" << "Not yet Started";
        QTest::newRow("SyncPrepare") << 2 << "SyncPrepare" << "SyncPrepare";
        QTest::newRow("SyncRunning") << 3 << "SyncRunning" << "Sync Running";
        QTest::newRow("SyncAbortRequested") << 4 << "SyncAbortRequested" << "Sync Request aborted by user";
        QTest::newRow("Success") << 5 << "Success" << "Success";
        QTest::newRow("Problem") << 6 << "Problem" << "Success, some files were ignored.";
        QTest::newRow("Error") << 7 << "Error" << "Error";
        QTest::newRow("SetupError") << 8 << "SetupError" << "SetupError";
        QTest::newRow("Paused") << 9 << "Paused" << "Sync Paused";
        // 10 and -1 lie just outside the enum's 0 to 9. Both must give an empty text instead of
        // that of some neighbouring status.
        QTest::newRow("above the range") << 10 << QString() << QString();
        QTest::newRow("negative") << -1 << QString() << QString();
    }

    void statusString()
    {
        QFETCH(int, status);
        QFETCH(QString, name);
        QFETCH(QString, text);
        SyncResult result;
        result.setStatus(SyncResult::Status(status));
        // The number is stored as given, even when it is out of range; only the text lookup treats
        // it as unknown.
        QCOMPARE(int(result.status()), status);
        QCOMPARE(result.statusString(), text);
        // Log lines of the client print the value names.
        const QMetaEnum metaEnum = QMetaEnum::fromType<SyncResult::Status>();
        QCOMPARE(QString::fromLatin1(metaEnum.name()), QStringLiteral("Status"));
        // For an unknown number valueToKey() returns a null pointer, which fromLatin1() turns into
        // an empty string, matching the empty name in the last two rows.
        QCOMPARE(QString::fromLatin1(metaEnum.valueToKey(status)), name);
    }

    void setStatusStampsTime()
    {
        SyncResult result;
        // Taken before the call, so that together with the later clock reading it encloses the
        // stamp from both sides.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        result.setStatus(SyncResult::SyncRunning);
        const QDateTime first = result.syncTime();
        QVERIFY(first.isValid());
        // The stamp has to be in UTC, not merely denote the right moment: a local time would still
        // pass the range checks around this line.
        QCOMPARE(first.timeSpec(), Qt::UTC);
        QVERIFY(first >= before);
        QVERIFY(first <= QDateTime::currentDateTimeUtc());

        // Wait for the clock itself to move on, then set the same status again.
        while (QDateTime::currentDateTimeUtc() <= first) { }
        // The loop ended only once the clock read later than the first stamp, so the strict
        // comparison below cannot fail for lack of clock resolution. Setting an unchanged status
        // must still renew the time; an early return for equal values would break this.
        result.setStatus(SyncResult::SyncRunning);
        QVERIFY(result.syncTime() > first);
        QCOMPARE(result.status(), SyncResult::SyncRunning);
    }

    void errorStrings()
    {
        SyncResult result;
        QVERIFY(result.errorString().isEmpty());
        result.appendErrorString(QStringLiteral("first"));
        result.appendErrorString(QStringLiteral("second"));
        // The single string is the oldest entry of the list, not the latest and not a joined text.
        QCOMPARE(result.errorString(), QStringLiteral("first"));
        QCOMPARE(result.errorStrings(), QStringList({ QStringLiteral("first"), QStringLiteral("second") }));

        result.setFolder(QStringLiteral("alias"));
        result.setStatus(SyncResult::Error);
        // Gives clearErrors() an error count and an unsynced flag that it could wrongly wipe along
        // with the texts.
        result.processCompletedItem(makeItem(SyncFileItem::NormalError, TREELAY_INSTRUCTION_SYNC));
        result.clearErrors();
        QVERIFY(result.errorStrings().isEmpty());
        QVERIFY(result.errorString().isEmpty());
        // Nothing else is touched.
        QCOMPARE(result.errorItemCount(), 1);
        QVERIFY(result.filesLeftUnsynced());
        QCOMPARE(result.status(), SyncResult::Error);
        QCOMPARE(result.folder(), QStringLiteral("alias"));
    }

    void processCompletedItem_data()
    {
        // The enums are passed as ints and cast back in the test, which spares registering each of
        // them as a meta type.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<bool>("unsynced");
        QTest::addColumn<bool>("treeChanged");
        QTest::addColumn<Counts>("counts");

        const int file = ItemTypeFile;
        const int dir = ItemTypeDirectory;
        const int down = SyncFileItem::Down;
        const int up = SyncFileItem::Up;
        const int none = SyncFileItem::None;
        const QString noError;
        const QString anError = QStringLiteral("it failed");

        // An error is counted as an error only, so the new count stays 0 although the instruction
        // is NEW. The tree flag is still set, because it depends on type and instruction and not
        // on success.
        QTest::newRow("new directory failing")
            << int(SyncFileItem::NormalError) << int(TREELAY_INSTRUCTION_NEW) << down << dir << anError << true << true
            << Counts { 0, 0, 0, 0, 0, 0, 1, 0 };
        QTest::newRow("fatal error of an upload")
            << int(SyncFileItem::FatalError) << int(TREELAY_INSTRUCTION_SYNC) << up << file << anError << true << false
            << Counts { 0, 0, 0, 0, 0, 0, 1, 0 };
        // A locked download counts twice, once as updated and once as locked. The upload in the
        // next row counts as locked only, since the counts by instruction are for downloads.
        QTest::newRow("locked download")
            << int(SyncFileItem::FileLocked) << int(TREELAY_INSTRUCTION_SYNC) << down << file << noError << true << false
            << Counts { 0, 0, 1, 0, 0, 0, 0, 1 };
        QTest::newRow("locked upload")
            << int(SyncFileItem::FileLocked) << int(TREELAY_INSTRUCTION_SYNC) << up << file << noError << true << false
            << Counts { 0, 0, 0, 0, 0, 0, 0, 1 };
        QTest::newRow("new upload")
            << int(SyncFileItem::Success) << int(TREELAY_INSTRUCTION_NEW) << up << file << noError << false << false << noCounts;
        QTest::newRow("new item without direction")
            << int(SyncFileItem::Success) << int(TREELAY_INSTRUCTION_NEW) << none << file << noError << false << false << noCounts;
        // Same as a plain new download except for the error text, and that alone keeps it out of
        // the new count. The status is Success, so it is no error item either.
        QTest::newRow("new download with an error text")
            << int(SyncFileItem::Success) << int(TREELAY_INSTRUCTION_NEW) << down << file << anError << false << false << noCounts;
        QTest::newRow("soft error, ignored")
            << int(SyncFileItem::SoftError) << int(TREELAY_INSTRUCTION_IGNORE) << down << file << noError << true << false << noCounts;
        QTest::newRow("ignored file")
            << int(SyncFileItem::FileIgnored) << int(TREELAY_INSTRUCTION_IGNORE) << down << file << noError << true << false << noCounts;
        // This row and the next differ only in direction: without a status, an ignore instruction
        // marks files as unsynced for an upload but not for a download.
        QTest::newRow("ignore instruction of an upload without status")
            << int(SyncFileItem::NoStatus) << int(TREELAY_INSTRUCTION_IGNORE) << up << file << noError << true << false << noCounts;
        QTest::newRow("ignore instruction of a download without status")
            << int(SyncFileItem::NoStatus) << int(TREELAY_INSTRUCTION_IGNORE) << down << file << noError << false << false << noCounts;
        // A soft error leaves the updated count at 0 even without an error text, unlike the detail
        // and blacklisted errors further down, which are still counted by their instruction.
        QTest::newRow("soft error of a download")
            << int(SyncFileItem::SoftError) << int(TREELAY_INSTRUCTION_SYNC) << down << file << noError << true << false << noCounts;
        // With status Conflict the instruction tells the two kinds apart: CONFLICT counts as a new
        // conflict, NONE in the next row as an old one.
        QTest::newRow("new conflict")
            << int(SyncFileItem::Conflict) << int(TREELAY_INSTRUCTION_CONFLICT) << down << file << noError << true << false
            << Counts { 0, 0, 0, 0, 1, 0, 0, 0 };
        QTest::newRow("old conflict")
            << int(SyncFileItem::Conflict) << int(TREELAY_INSTRUCTION_NONE) << none << file << noError << true << false
            << Counts { 0, 0, 0, 0, 0, 1, 0, 0 };

        QTest::newRow("downloaded new file")
            << int(SyncFileItem::Success) << int(TREELAY_INSTRUCTION_NEW) << down << file << noError << false << false
            << Counts { 1, 0, 0, 0, 0, 0, 0, 0 };
        // A type change shares the counter of new items; there is no counter of its own.
        QTest::newRow("downloaded type change")
            << int(SyncFileItem::Success) << int(TREELAY_INSTRUCTION_TYPE_CHANGE) << down << file << noError << false << false
            << Counts { 1, 0, 0, 0, 0, 0, 0, 0 };
        QTest::newRow("removed by the server")
            << int(SyncFileItem::Success) << int(TREELAY_INSTRUCTION_REMOVE) << down << file << noError << false << false
            << Counts { 0, 1, 0, 0, 0, 0, 0, 0 };
        QTest::newRow("downloaded update")
            << int(SyncFileItem::Success) << int(TREELAY_INSTRUCTION_SYNC) << down << file << noError << false << false
            << Counts { 0, 0, 1, 0, 0, 0, 0, 0 };
        QTest::newRow("renamed by the server")
            << int(SyncFileItem::Success) << int(TREELAY_INSTRUCTION_RENAME) << down << file << noError << false << false
            << Counts { 0, 0, 0, 1, 0, 0, 0, 0 };
        QTest::newRow("metadata update")
            << int(SyncFileItem::Success) << int(TREELAY_INSTRUCTION_UPDATE_METADATA) << down << file << noError << false << false
            << noCounts;
        QTest::newRow("download without status")
            << int(SyncFileItem::NoStatus) << int(TREELAY_INSTRUCTION_SYNC) << down << file << noError << false << false
            << Counts { 0, 0, 1, 0, 0, 0, 0, 0 };
        // Counted as new like a successful download, yet files are left unsynced as well: the flag
        // and the counts are decided independently.
        QTest::newRow("restored download")
            << int(SyncFileItem::Restoration) << int(TREELAY_INSTRUCTION_NEW) << down << file << noError << true << false
            << Counts { 1, 0, 0, 0, 0, 0, 0, 0 };
        // The status does not raise the unsynced flag, in line with the quiet set in
        // isWarningKind_data().
        QTest::newRow("invalid name, download")
            << int(SyncFileItem::FileNameInvalid) << int(TREELAY_INSTRUCTION_REMOVE) << down << file << noError << false << false
            << Counts { 0, 1, 0, 0, 0, 0, 0, 0 };
        QTest::newRow("detail error of a download")
            << int(SyncFileItem::DetailError) << int(TREELAY_INSTRUCTION_RENAME) << down << file << noError << true << false
            << Counts { 0, 0, 0, 1, 0, 0, 0, 0 };
        // Not an error item despite its status: the error count stays 0 and the item is counted as
        // updated. The next row adds an error text, which removes even that count.
        QTest::newRow("blacklisted download")
            << int(SyncFileItem::BlacklistedError) << int(TREELAY_INSTRUCTION_SYNC) << down << file << noError << true << false
            << Counts { 0, 0, 1, 0, 0, 0, 0, 0 };
        QTest::newRow("blacklisted download with its error text")
            << int(SyncFileItem::BlacklistedError) << int(TREELAY_INSTRUCTION_SYNC) << down << file << anError << true << false
            << noCounts;

        // The tree flag holds for either direction, while the new count ignores uploads. This row
        // therefore expects a changed tree with all counts at 0.
        QTest::newRow("uploaded new directory")
            << int(SyncFileItem::Success) << int(TREELAY_INSTRUCTION_NEW) << up << dir << noError << false << true << noCounts;
        QTest::newRow("removed directory")
            << int(SyncFileItem::Success) << int(TREELAY_INSTRUCTION_REMOVE) << down << dir << noError << false << true
            << Counts { 0, 1, 0, 0, 0, 0, 0, 0 };
        QTest::newRow("renamed directory without direction")
            << int(SyncFileItem::NoStatus) << int(TREELAY_INSTRUCTION_RENAME) << none << dir << noError << false << true << noCounts;
        QTest::newRow("directory type change failing softly")
            << int(SyncFileItem::SoftError) << int(TREELAY_INSTRUCTION_TYPE_CHANGE) << up << dir << anError << true << true << noCounts;
        // Updating an existing directory neither adds, removes nor renames one, so the tree flag
        // stays off.
        QTest::newRow("directory updated")
            << int(SyncFileItem::Success) << int(TREELAY_INSTRUCTION_SYNC) << down << dir << noError << false << false
            << Counts { 0, 0, 1, 0, 0, 0, 0, 0 };
        QTest::newRow("new file is no tree change")
            << int(SyncFileItem::Success) << int(TREELAY_INSTRUCTION_NEW) << up << file << noError << false << false << noCounts;
    }

    void processCompletedItem()
    {
        QFETCH(int, status);
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(int, type);
        QFETCH(QString, errorString);
        QFETCH(bool, unsynced);
        QFETCH(bool, treeChanged);
        QFETCH(Counts, counts);

        SyncResult result;
        const SyncFileItemPtr item = makeItem(SyncFileItem::Status(status), SyncInstructions(instruction),
            SyncFileItem::Direction(direction), ItemType(type), QStringLiteral("a/file.txt"), errorString);
        result.processCompletedItem(item);

        QCOMPARE(result.filesLeftUnsynced(), unsynced);
        QCOMPARE(result.directoryTreeChanged(), treeChanged);
        QCOMPARE(countsOf(result), counts);
        // Old conflicts matter here too: the "old conflict" row has counts[4] = 0 and counts[5] =
        // 1, and 0 + 1 > 0 expects true.
        QCOMPARE(result.hasConflicts(), counts[4] + counts[5] > 0);

        // Each counted kind keeps the item as its first one; old conflicts keep none.
        QCOMPARE(result.firstNewItem(), counts[0] ? item : SyncFileItemPtr());
        QCOMPARE(result.firstRemovedItem(), counts[1] ? item : SyncFileItemPtr());
        // One item can be first in two kinds: for "locked download" both this pointer and the
        // locked one below must be the same item.
        QCOMPARE(result.firstUpdatedItem(), counts[2] ? item : SyncFileItemPtr());
        QCOMPARE(result.firstRenamedItem(), counts[3] ? item : SyncFileItemPtr());
        QCOMPARE(result.firstNewConflict(), counts[4] ? item : SyncFileItemPtr());
        QCOMPARE(result.firstErrorItem(), counts[6] ? item : SyncFileItemPtr());
        QCOMPARE(result.firstLockedItem(), counts[7] ? item : SyncFileItemPtr());

        // Only counted errors leave a text, built as path, colon, space and message, for example
        // "a/file.txt: it failed". Rows that carry a text without an error count, such as the
        // softly failing directory, must leave the list empty.
        const QStringList expectedErrors = counts[6] ? QStringList { QStringLiteral("a/file.txt: ") + errorString } : QStringList();
        QCOMPARE(result.errorStrings(), expectedErrors);
    }

    void isWarningKind_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("warning");
        const QMetaEnum statuses = QMetaEnum::fromType<SyncFileItem::Status>();
        // The table walks the enum through its meta-object, so a status added later is tested
        // automatically and expected to be a warning unless it is listed here.
        const QSet<int> quiet { SyncFileItem::NoStatus, SyncFileItem::Success, SyncFileItem::FileNameInvalid };
        for (int i = 0; i < statuses.keyCount(); ++i)
            QTest::newRow(statuses.key(i)) << statuses.value(i) << !quiet.contains(statuses.value(i));
    }

    void isWarningKind()
    {
        QFETCH(int, status);
        QFETCH(bool, warning);
        QCOMPARE(Progress::isWarningKind(SyncFileItem::Status(status)), warning);

        // Whatever else the item is, a warning kind leaves files unsynced.
        SyncResult result;
        // An upload with instruction NONE keeps the ignore rule out of play, so the status alone
        // decides the flag.
        result.processCompletedItem(makeItem(SyncFileItem::Status(status), TREELAY_INSTRUCTION_NONE, SyncFileItem::Up));
        QCOMPARE(result.filesLeftUnsynced(), warning);
    }

    void errorTextKeepsPercentSequences_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("renameTarget");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<QString>("expected");
        // Guards against chained arg() calls. With "%1: %2", inserting this path first would leave
        // two %2 markers, and the second call would yield "dir/100denied.txt: denied".
        QTest::newRow("%2 in the path") << "dir/100%2.txt" << QString() << "denied" << "dir/100%2.txt: denied";
        QTest::newRow("%1 in the error") << "f" << QString() << "bad %1 %2" << "f: bad %1 %2";
        // The text uses the old path even though a rename target is set.
        QTest::newRow("rename names its source") << "old" << "new" << "gone" << "old: gone";
    }

    void errorTextKeepsPercentSequences()
    {
        QFETCH(QString, file);
        QFETCH(QString, renameTarget);
        QFETCH(QString, errorString);
        QFETCH(QString, expected);
        SyncResult result;
        const SyncFileItemPtr item = makeItem(SyncFileItem::FatalError, TREELAY_INSTRUCTION_RENAME, SyncFileItem::Up,
            ItemTypeFile, file, errorString);
        // makeItem() has no parameter for the target, so it is set here, before the item is
        // processed.
        item->_renameTarget = renameTarget;
        result.processCompletedItem(item);
        QCOMPARE(result.errorStrings(), QStringList { expected });
    }

    void firstItemsStayFirst()
    {
        SyncResult result;
        const SyncInstructions instructions[] = { TREELAY_INSTRUCTION_NEW, TREELAY_INSTRUCTION_REMOVE,
            TREELAY_INSTRUCTION_SYNC, TREELAY_INSTRUCTION_RENAME };
        // Filled in round 0 in the order of processing: 0 to 3 follow the instructions array, 4 is
        // the conflict, 5 the error, 6 the locked item. The checks at the end rely on these
        // indexes.
        QVector<SyncFileItemPtr> firsts;
        for (int round = 0; round < 2; ++round) {
            for (SyncInstructions instruction : instructions) {
                const SyncFileItemPtr item = makeItem(SyncFileItem::Success, instruction);
                // Round 1 feeds separate items of the same kinds. They must raise the counts
                // without replacing the pointers remembered here.
                if (round == 0)
                    firsts.append(item);
                result.processCompletedItem(item);
            }
            const SyncFileItemPtr conflict = makeItem(SyncFileItem::Conflict, TREELAY_INSTRUCTION_CONFLICT);
            // The name carries the round, e0 then e1, so the list of texts shows that both errors
            // were kept and in which order.
            const SyncFileItemPtr error = makeItem(SyncFileItem::NormalError, TREELAY_INSTRUCTION_SYNC,
                SyncFileItem::Down, ItemTypeFile, QStringLiteral("e%1").arg(round), QStringLiteral("failed"));
            // Instruction NONE keeps this download out of the updated count, which the SYNC
            // instruction would raise as well.
            const SyncFileItemPtr locked = makeItem(SyncFileItem::FileLocked, TREELAY_INSTRUCTION_NONE);
            if (round == 0)
                firsts << conflict << error << locked;
            result.processCompletedItem(conflict);
            result.processCompletedItem(error);
            result.processCompletedItem(locked);
        }
        // A single old conflict, processed last, makes its count differ from all the others and
        // must not disturb the first new conflict.
        result.processCompletedItem(makeItem(SyncFileItem::Conflict, TREELAY_INSTRUCTION_NONE));

        // Two rounds give 2 for each kind, and the one old conflict gives 1. The updated count is
        // 2 and not 4 because the failing SYNC items count as errors only.
        QCOMPARE(countsOf(result), (Counts { 2, 2, 2, 2, 2, 1, 2, 2 }));
        QVERIFY(result.hasConflicts());
        QCOMPARE(result.firstNewItem(), firsts[0]);
        QCOMPARE(result.firstRemovedItem(), firsts[1]);
        QCOMPARE(result.firstUpdatedItem(), firsts[2]);
        QCOMPARE(result.firstRenamedItem(), firsts[3]);
        QCOMPARE(result.firstNewConflict(), firsts[4]);
        QCOMPARE(result.firstErrorItem(), firsts[5]);
        QCOMPARE(result.firstLockedItem(), firsts[6]);
        QCOMPARE(result.errorStrings(), QStringList({ QStringLiteral("e0: failed"), QStringLiteral("e1: failed") }));
    }

    void copiesShareItems()
    {
        SyncResult result;
        const SyncFileItemPtr item = makeItem(SyncFileItem::Success, TREELAY_INSTRUCTION_NEW);
        result.processCompletedItem(item);
        const SyncResult copy = result;
        // Compares raw addresses: copying a result must not clone the items it refers to.
        QCOMPARE(copy.firstNewItem().data(), item.data());
        QCOMPARE(copy.newItemCount(), 1);

        // The copy is a value of its own.
        result.reset();
        // Resetting the source must leave the copy's count and its item alone.
        QCOMPARE(copy.newItemCount(), 1);
        QCOMPARE(copy.firstNewItem(), item);
    }

    void reset()
    {
        SyncResult result;
        result.setFolder(QStringLiteral("alias"));
        // Setting a status also stamps the time, so reset() has a valid time to clear.
        result.setStatus(SyncResult::Problem);
        result.appendErrorString(QStringLiteral("oops"));
        // The only directory among these items, and so the one that sets the tree flag; it also
        // supplies the error count and an error text.
        result.processCompletedItem(makeItem(SyncFileItem::NormalError, TREELAY_INSTRUCTION_NEW, SyncFileItem::Down,
            ItemTypeDirectory, QStringLiteral("d"), QStringLiteral("failed")));
        // Covers two counters at once, updated and locked. With the items that follow, each of the
        // eight counts stands at 1 before the reset.
        result.processCompletedItem(makeItem(SyncFileItem::FileLocked, TREELAY_INSTRUCTION_SYNC));
        result.processCompletedItem(makeItem(SyncFileItem::Conflict, TREELAY_INSTRUCTION_CONFLICT));
        result.processCompletedItem(makeItem(SyncFileItem::Conflict, TREELAY_INSTRUCTION_NONE));
        result.processCompletedItem(makeItem(SyncFileItem::Success, TREELAY_INSTRUCTION_NEW));
        result.processCompletedItem(makeItem(SyncFileItem::Success, TREELAY_INSTRUCTION_REMOVE));
        result.processCompletedItem(makeItem(SyncFileItem::Success, TREELAY_INSTRUCTION_RENAME));
        // Makes sure the flag was really set; otherwise finding it cleared after the reset would
        // prove nothing.
        QVERIFY(result.directoryTreeChanged());

        result.reset();
        QCOMPARE(result.status(), SyncResult::Undefined);
        QVERIFY(result.folder().isEmpty());
        QVERIFY(!result.syncTime().isValid());
        QVERIFY(result.errorStrings().isEmpty());
        verifyNoItemsRecorded(result);
        if (QTest::currentTestFailed())
            return;

        // After a reset, the next item is a first item again.
        const SyncFileItemPtr item = makeItem(SyncFileItem::Success, TREELAY_INSTRUCTION_NEW);
        result.processCompletedItem(item);
        QCOMPARE(result.firstNewItem(), item);
        // The reset object stays usable for another run: a new status stamps a new time.
        result.setStatus(SyncResult::Success);
        QVERIFY(result.syncTime().isValid());
    }
};

// Generates a main() with a QCoreApplication, so no display is needed. The moc file is included
// below because a Q_OBJECT class defined in a .cpp file needs its generated code in the same
// translation unit.
QTEST_GUILESS_MAIN(TestSyncResult)
#include "testsyncresult.moc"
