// The free-space limits and the disk-space check. The limits come from the
// environment once per process: the PropagatorFreeSpace* ctest entries run
// this again in child processes with the variables set and the expected
// limits given.

#include "fixtures/propagationfixture.h"

#include <QtTest>

#include <limits>

using namespace FHC;
using namespace PropagationTest;

class TestPropagatorFreeSpace : public QObject
{
    Q_OBJECT

private slots:
    void limitsFromEnvironment()
    {
        const qint64 expectedFree = qEnvironmentVariable("QUAYSTONE_EXPECT_FREE_SPACE", QStringLiteral("250000000")).toLongLong();
        const qint64 expectedCritical = qEnvironmentVariable("QUAYSTONE_EXPECT_CRITICAL_FREE_SPACE", QStringLiteral("50000000")).toLongLong();
        QCOMPARE(freeSpaceLimit(), expectedFree);
        QCOMPARE(criticalFreeSpaceLimit(), expectedCritical);
        // Read once: a later change of the environment does not count.
        qputenv("FARHAVEN_FREE_SPACE_BYTES", "1");
        qputenv("FARHAVEN_CRITICAL_FREE_SPACE_BYTES", "1");
        QCOMPARE(freeSpaceLimit(), expectedFree);
        QCOMPARE(criticalFreeSpaceLimit(), expectedCritical);
    }

    void diskSpaceCheck()
    {
        const QString expected = qEnvironmentVariable("QUAYSTONE_EXPECT_DISK_SPACE");
        if (expected.isEmpty())
            QSKIP("the limits of this process do not decide the answer on this disk");
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        QVERIFY(fixture.run({}));
        const QHash<QString, FarhavenPropagator::DiskSpaceResult> names { { QStringLiteral("ok"), FarhavenPropagator::DiskSpaceOk },
            { QStringLiteral("low"), FarhavenPropagator::DiskSpaceLow }, { QStringLiteral("critical"), FarhavenPropagator::DiskSpaceCritical } };
        QCOMPARE(propagator->diskSpaceCheck(), names.value(expected));
    }

    // Space that running jobs will still need counts as used, wherever they run in the tree.
    void committedSpaceCounts_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("committing");
        QTest::newRow("file in a directory") << QStringList { "d/ NEW", "d/f NEW" } << "d/f";
        QTest::newRow("type change among the deletions") << QStringList { "t TYPE_CHANGE" } << "t";
    }

    void committedSpaceCounts()
    {
        QFETCH(QStringList, items);
        QFETCH(QString, committing);
        if (qEnvironmentVariable("QUAYSTONE_EXPECT_DISK_SPACE") != QLatin1String("ok"))
            QSKIP("needs limits under which an idle tree has enough space");
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        FakeItemJob::Behaviour behaviour;
        behaviour.hold = true;
        behaviour.committedDiskSpace = std::numeric_limits<qint64>::max() / 2;
        propagator->behaviours.insert(committing, behaviour);
        propagator->start(makeItems(items));
        QTRY_COMPARE(propagator->recorder.held.size(), 1);
        QCOMPARE(propagator->diskSpaceCheck(), FarhavenPropagator::DiskSpaceLow);
        propagator->recorder.held.first()->release();
        QTRY_COMPARE(fixture.finished->count(), 1);
        QCOMPARE(propagator->diskSpaceCheck(), FarhavenPropagator::DiskSpaceOk);
    }
};

QTEST_GUILESS_MAIN(TestPropagatorFreeSpace)
#include "testpropagatorfreespace.moc"
