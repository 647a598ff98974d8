// Item paths come from disk, the server and the journal: one that could
// leave the sync folder or names nothing ends its item with NormalError
// before any job starts or anything is written.

#include "fixtures/propagationfixture.h"
#include "propagation/itempath.h"

#include <QtTest>

using namespace FHC;
using namespace PropagationTest;

namespace {

// The NUL is spliced in as its own QChar, so the string really holds three characters. Written as
// one C literal it would be cut to "a" on conversion to QString, a sound path, and the NUL rows
// would test nothing.
const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");

} // namespace

// The checks work in layers: first the path predicate alone, then whole runs through the fixture,
// where the refusal must also show in the item status, the recorder and the journal, and last the
// static metadata function, which can be called without a run.
class TestItemPath : public QObject
{
    Q_OBJECT

private slots:
    void soundRelativePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("sound");
        QTest::newRow("plain") << "a" << true;
        QTest::newRow("nested") << "a/b/c.txt" << true;
        // Dots matter just where they make up a whole segment. Here the segments are "..a", "b..c"
        // and ".d", none of which is "." or "..", so a plain search for ".." in the path would
        // refuse a legal name.
        QTest::newRow("dots inside names") << "..a/b..c/.d" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        // The slash at the end leaves an empty last segment, which is refused like the empty
        // middle one in "a//b".
        QTest::newRow("trailing slash") << "a/" << false;
        QTest::newRow("double slash") << "a//b" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot segment") << "a/./b" << false;
        QTest::newRow("dot-dot") << ".." << false;
        QTest::newRow("dot-dot segment") << "a/../../b" << false;
        // This resolves to the sync folder itself and not to a place outside it, and is still
        // refused: the segment decides, not where the path would end up. The same goes for
        // "a/./b", which would resolve to "a/b".
        QTest::newRow("trailing dot-dot") << "a/.." << false;
        QTest::newRow("NUL") << nul << false;
    }

    void soundRelativePath()
    {
        QFETCH(QString, path);
        QFETCH(bool, sound);
        QCOMPARE(ItemPath::isSoundRelativePath(path), sound);
    }

    void refusedBeforeStart_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("renameTarget");
        QTest::addColumn<bool>("directory");
        QTest::addColumn<int>("instruction");
        // Plain int constants match the int column; the test casts the value back to
        // SyncInstructions.
        const int fresh = TREELAY_INSTRUCTION_NEW, rename = TREELAY_INSTRUCTION_RENAME, removal = TREELAY_INSTRUCTION_REMOVE;
        QTest::newRow("empty path") << "" << "" << false << fresh;
        QTest::newRow("absolute path") << "/etc/passwd" << "" << false << fresh;
        QTest::newRow("dot-dot path") << "a/../../x" << "" << false << fresh;
        QTest::newRow("dot path") << "." << "" << false << fresh;
        QTest::newRow("empty segment") << "a//x" << "" << false << fresh;
        QTest::newRow("NUL in path") << nul << "" << false << fresh;
        // In the rename rows for files the source "a" is sound, so a refusal can come only from
        // the target. Checking just the item's own path would let these through.
        QTest::newRow("rename onto dot-dot") << "a" << "../a" << false << rename;
        QTest::newRow("rename onto absolute") << "a" << "/tmp/a" << false << rename;
        QTest::newRow("rename onto NUL") << "a" << nul << false << rename;
        QTest::newRow("directory created at dot-dot") << ".." << "" << true << fresh;
        QTest::newRow("directory removed at dot-dot") << "x/.." << "" << true << removal;
        // Starts inside "d" but climbs out: the first ".." is back at the sync folder, the second
        // is one level above it, and "e" would land beside the folder.
        QTest::newRow("directory moved out") << "d" << "d/../../e" << true << rename;
    }

    // Runs the refused item together with a sound one and then looks at what a refusal touches:
    // the return value, the started jobs, the item's status and message, the conversions and the
    // completion reports.
    void refusedBeforeStart()
    {
        QFETCH(QString, path);
        QFETCH(QString, renameTarget);
        QFETCH(bool, directory);
        QFETCH(int, instruction);

        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        auto item = SyncFileItemPtr::create();
        // Both names carry the same path, so no sound original name is left beside the unsound
        // one.
        item->_file = item->_originalFile = path;
        item->_renameTarget = renameTarget;
        item->_type = directory ? ItemTypeDirectory : ItemTypeFile;
        item->_instruction = SyncInstructions(instruction);
        item->_direction = SyncFileItem::Down;
        item->_modtime = 1600000000;
        // Without a sound item in the same run, an empty list of started jobs could also mean that
        // the whole run had stopped at the first refusal.
        const auto sibling = makeItem(QStringLiteral("zz NEW"));

        QVERIFY(!fixture.run({ item, sibling }));
        QCOMPARE(propagator->recorder.started, QStringList { "zz" }); // the refused job never started; the rest of the run goes on
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        // The message has to name the path that was refused. For "a" moved to "../a" that is the
        // target, and a message naming just "a" does not contain it.
        QVERIFY2(item->_errorString.contains(renameTarget.isEmpty() ? path : renameTarget), qPrintable(item->_errorString));
        QVERIFY(fixture.vfs->converted.isEmpty());
        // Two completions for two items: a refused item is still reported as completed, although
        // no job ran for it.
        QCOMPARE(fixture.completed->count(), 2);
    }

    // A directory whose only work is its record never gets a job; its path must still be checked before the write.
    void directoryRecordWithUnsoundPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("renameTarget");
        QTest::newRow("dot-dot") << "d/.." << "";
        QTest::newRow("leaves the folder") << "d/../../outside" << "";
        QTest::newRow("absolute") << "/tmp" << "";
    }

    // The item is alone in the run, so the list of started jobs must stay empty, and the proof of
    // the refusal is that the journal holds no record afterwards.
    void directoryRecordWithUnsoundPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, renameTarget);
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        auto item = SyncFileItemPtr::create();
        item->_file = item->_originalFile = path;
        item->_renameTarget = renameTarget;
        item->_type = ItemTypeDirectory;
        item->_instruction = TREELAY_INSTRUCTION_UPDATE_METADATA;
        item->_modtime = 1600000000;

        QVERIFY(!fixture.run({ item }));
        QVERIFY(propagator->recorder.started.isEmpty());
        QCOMPARE(fixture.vfs->converted, QStringList());
        SyncJournalFileRecord record;
        // The lookup itself must succeed first. Only then does an invalid record mean that nothing
        // was stored under the destination; a failed query would otherwise pass for a missing
        // record.
        QVERIFY(fixture.journal->getFileRecord(item->destination(), &record));
        QVERIFY(!record.isValid());
        QCOMPARE(item->_status, SyncFileItem::NormalError);
    }

    // Calls the static function directly, with no propagator that could have checked the path
    // beforehand, so the function has to refuse "../escape" by itself and before it converts
    // anything.
    void staticUpdateMetadataRefusesUnsoundPaths()
    {
        PropagationFixture fixture;
        SyncFileItem item;
        item._file = QStringLiteral("../escape");
        item._type = ItemTypeFile;
        item._modtime = 1600000000;
        const auto result = FarhavenPropagator::staticUpdateMetadata(item, fixture.localRoot(), fixture.vfs.data(), fixture.journal.get());
        QVERIFY(!result);
        QVERIFY(fixture.vfs->converted.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestItemPath)
#include "testitempath.moc"
