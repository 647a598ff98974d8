// How start() turns the sorted items into the job tree: which jobs exist,
// the order they run in, and what it changes in the items on the way.

#include "fixtures/propagationfixture.h"

#include <QtTest>

using namespace FHC;
using namespace PropagationTest;

// treeBuilding() covers the tree through rows of item lines; the other two tests look at the
// status reported for single items and at how paths are joined.
class TestPropagatorTree : public QObject
{
    Q_OBJECT

private slots:
    // In the item lines a trailing slash marks a directory, and the checks name it without the
    // slash: "d/y/ NEW" is looked up as "d/y". An empty list in expectedInstructions or
    // expectedAffected checks nothing; it does not claim that the items stayed unchanged.
    void treeBuilding_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("filePattern");
        QTest::addColumn<QStringList>("expectedStarts");
        QTest::addColumn<QStringList>("expectedInstructions"); // "path INSTRUCTION" after start()
        QTest::addColumn<QStringList>("expectedAffected"); // "path=count"
        QTest::addColumn<bool>("expectedResync");

        // Starts are in run order: a composite starts its subdirectories before it turns its files into jobs.
        QTest::newRow("removed directory counts what it takes along")
            << QStringList { "d/ REMOVE", "d/x REMOVE", "d/y/ NEW", "d/z IGNORE", "d/m RENAME -> e/m" } << QString()
            << QStringList { "e/m", "d" } << QStringList { "d/x REMOVE", "d/y NEW", "d/z IGNORE" } << QStringList { "d=3" } << false;
        // "d" counts itself and "d/x", hence 2. "dz" shares the letter but not the prefix "d/", so
        // it is a deletion of its own with a count of 1.
        QTest::newRow("removed directory ends at its prefix")
            << QStringList { "d/ REMOVE", "d/x REMOVE", "dz REMOVE" } << QString() << QStringList { "dz", "d" } << QStringList {}
            << QStringList { "d=2", "dz=1" } << false;
        // "c/x" and "c/y" are set to NONE and get no job; "d" lies outside "c" and ends the
        // hiding. "c" starts last because it is a file beside the directory "d".
        QTest::newRow("conflict hides what lies below it until the next item")
            << QStringList { "c CONFLICT", "c/x NEW", "c/y/ NEW", "d/ NEW", "d/q NEW" } << QString() << QStringList { "d", "d/q", "c" }
            << QStringList { "c CONFLICT", "c/x NONE", "c/y NONE", "d NEW", "d/q NEW" } << QStringList {} << false;
        // "t" itself still runs, its contents are set to NONE, and the resync flag asks for
        // another run to deal with them. "tz" is not below "t/" and keeps its job.
        QTest::newRow("directory replacing a file up: its contents wait")
            << QStringList { "t/ TYPE_CHANGE up", "t/a NEW up", "t/b/ NEW up", "t/b/c NEW up", "tz NEW up" } << QString()
            << QStringList { "t", "tz" } << QStringList { "t TYPE_CHANGE", "t/a NONE", "t/b NONE", "t/b/c NONE", "tz NEW" } << QStringList {}
            << true;
        // In contrast to the upload above, "t/a" starts right after "t" and no further run is
        // needed.
        QTest::newRow("directory replacing a file down keeps its contents")
            << QStringList { "t/ TYPE_CHANGE down", "t/a NEW" } << QString() << QStringList { "t", "t/a" }
            << QStringList { "t TYPE_CHANGE", "t/a NEW" } << QStringList {} << false;
        // The deletions are found in the order "a", "b", "c", "g/h" and run in reverse. "g" and
        // "f" are not deletions and come before all four.
        QTest::newRow("deferred deletions run last, latest found first")
            << QStringList { "a/ REMOVE", "b/ REMOVE", "c TYPE_CHANGE", "f NEW", "g/ NEW", "g/h/ REMOVE" } << QString()
            << QStringList { "g", "f", "g/h", "c", "b", "a" } << QStringList {} << QStringList {} << false;
        // "c/x" has no start of its own; it goes when "c" is replaced.
        QTest::newRow("file type change counts as a removed directory")
            << QStringList { "c TYPE_CHANGE", "c/x REMOVE" } << QString() << QStringList { "c" } << QStringList { "c/x REMOVE" }
            << QStringList { "c=1" } << false;
        // Uploads into the replaced directory would fail and, failing, keep the
        // type change from ever running.
        QTest::newRow("file replacing a directory: what is new below it waits")
            << QStringList { "p/ UPDATE_METADATA", "p/c TYPE_CHANGE", "p/c/x REMOVE", "p/c/n NEW up", "p/c/s/ NEW up", "p/c/s/f NEW up",
                   "p/c/m RENAME -> p/m", "p/d NEW" }
            << QString() << QStringList { "p/m", "p/d", "p/c" }
            << QStringList { "p NONE", "p/c TYPE_CHANGE", "p/c/x REMOVE", "p/c/n NONE", "p/c/s/f NONE", "p/d NEW" } << QStringList {} << true;
        // "p" and "p/q" lie above the removed "p/q/r" and are reset to NONE. "p/s" is not an
        // ancestor and keeps its instruction.
        QTest::newRow("update-metadata ancestors of a removed directory are not rewritten")
            << QStringList { "p/ UPDATE_METADATA", "p/q/ UPDATE_METADATA", "p/q/r/ REMOVE", "p/s/ UPDATE_METADATA" } << QString()
            << QStringList { "p/q/r" } << QStringList { "p NONE", "p/q NONE", "p/q/r REMOVE", "p/s UPDATE_METADATA" } << QStringList {}
            << false;
        // The reset does not depend on REMOVE: "p/q/t" is a file with TYPE_CHANGE, and the outcome
        // for "p", "p/q" and "p/s" is the same.
        QTest::newRow("update-metadata ancestors of a file type change are not rewritten")
            << QStringList { "p/ UPDATE_METADATA", "p/q/ UPDATE_METADATA", "p/q/t TYPE_CHANGE", "p/s/ UPDATE_METADATA" } << QString()
            << QStringList { "p/q/t" } << QStringList { "p NONE", "p/q NONE", "p/q/t TYPE_CHANGE", "p/s UPDATE_METADATA" } << QStringList {}
            << false;
        // "a" does not match the pattern itself but stays because "a/b" needs its directory; "a/c"
        // is dropped.
        QTest::newRow("file pattern keeps matches and their parents")
            << QStringList { "a/ NEW", "a/b NEW", "a/c NEW" } << QStringLiteral("b") << QStringList { "a", "a/b" } << QStringList {}
            << QStringList {} << false;
        // The same items as in the row above, so the difference in the starts comes from the
        // pattern alone.
        QTest::newRow("no pattern keeps everything")
            << QStringList { "a/ NEW", "a/b NEW", "a/c NEW" } << QString() << QStringList { "a", "a/b", "a/c" } << QStringList {}
            << QStringList {} << false;
        QTest::newRow("items without a job are skipped")
            << QStringList { "a NONE", "b UPDATE_METADATA", "c EVAL", "d STAT_ERROR", "e IGNORE", "f NEW" } << QString()
            << QStringList { "f" } << QStringList {} << QStringList {} << false;
    }

    void treeBuilding()
    {
        QFETCH(QStringList, items);
        QFETCH(QString, filePattern);
        QFETCH(QStringList, expectedStarts);
        QFETCH(QStringList, expectedInstructions);
        QFETCH(QStringList, expectedAffected);
        QFETCH(bool, expectedResync);

        PropagationFixture fixture;
        if (!filePattern.isEmpty())
            fixture.options.setFilePattern(filePattern);
        auto *propagator = fixture.makePropagator();
        const SyncFileItemVector vector = makeItems(items);
        // The hash holds the same shared item objects as the vector, so changes made to them
        // during the run can be read here afterwards.
        QHash<QString, SyncFileItemPtr> byPath;
        for (const auto &item : vector)
            byPath.insert(item->_file, item);

        QVERIFY(fixture.run(vector));
        QCOMPARE(fixture.finished->count(), 1);
        // The whole list is compared, so a missing job, an extra one and a wrong order all fail.
        QCOMPARE(propagator->recorder.started, expectedStarts);
        for (const auto &expected : expectedInstructions) {
            // The path ends at the first space, so paths in the expectations cannot contain one.
            const QString path = expected.section(QLatin1Char(' '), 0, 0);
            // For an unknown path value() would return a null pointer, which the next line would
            // dereference.
            QVERIFY2(byPath.contains(path), qPrintable(path));
            QCOMPARE(path + QLatin1Char(' ') + instructionName(byPath.value(path)->_instruction), expected);
        }
        for (const auto &expected : expectedAffected) {
            const QString path = expected.section(QLatin1Char('='), 0, 0);
            QCOMPARE(int(byPath.value(path)->_affectedItems), expected.section(QLatin1Char('='), 1).toInt());
        }
        QCOMPARE(propagator->_resyncNeeded, expectedResync);
    }

    // The ignored item's own job reports it; the run still succeeds.
    void ignoredAndErroneousItemsAreReported()
    {
        PropagationFixture fixture;
        fixture.makePropagator();
        const SyncFileItemVector items = makeItems({ "a IGNORE", "b ERROR", "c IGNORE" });
        // An ignored item that already has a status keeps it along with its text, while "a", which
        // has none set here, ends as FileIgnored.
        items[2]->_status = SyncFileItem::FileNameInvalid;
        items[2]->_errorString = QStringLiteral("bad name");
        // The run as a whole reports failure for this list, yet completed must still come for each
        // of the three items.
        QVERIFY(!fixture.run(items));
        QCOMPARE(fixture.completed->count(), 3);
        QCOMPARE(items[0]->_status, SyncFileItem::FileIgnored);
        QCOMPARE(items[1]->_status, SyncFileItem::NormalError);
        QCOMPARE(items[2]->_status, SyncFileItem::FileNameInvalid);
        QCOMPARE(items[2]->_errorString, QStringLiteral("bad name"));
    }

    // Relative paths are appended directly, so the slash has to be there: "/l" must become "/l/"
    // for "a/b" to give "/l/a/b" rather than "/la/b".
    void pathsWithoutTrailingSlashGetOne()
    {
        PropagationFixture fixture;
        QSet<QString> blackList;
        FakeJobPropagator withSlash(fixture.account, QStringLiteral("/l/"), QStringLiteral("/r/"), fixture.journal.get(), blackList);
        FakeJobPropagator without(fixture.account, QStringLiteral("/l"), QStringLiteral("/r"), fixture.journal.get(), blackList);
        QCOMPARE(without.localPath(), withSlash.localPath());
        QCOMPARE(without.remotePath(), QStringLiteral("/r/"));
        QCOMPARE(without.fullLocalPath(QStringLiteral("a/b")), QStringLiteral("/l/a/b"));
        QCOMPARE(without.fullRemotePath(QStringLiteral("a/b")), QStringLiteral("/r/a/b"));
    }
};

// The fixture's runs need an event loop but no display.
QTEST_GUILESS_MAIN(TestPropagatorTree)
#include "testpropagatortree.moc"
