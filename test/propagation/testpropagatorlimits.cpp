// The transfer limits against real requests: deletes held at the server
// until the test lets them go, so the number in flight is the server's own
// count, whatever the jobs believe.

#include "fixtures/remotejobfixture.h"

#include <QtTest>

using namespace FHC;
using namespace RemoteJobTest;

class TestPropagatorLimits : public QObject
{
    Q_OBJECT

private slots:
    void requestsInFlight_data()
    {
        QTest::addColumn<int>("parallel");
        QTest::addColumn<int>("uploadLimit");
        QTest::addColumn<ItemType>("type");
        QTest::addColumn<int>("expectedPeak");

        // File deletes finish quickly, so each may bring one more, up to the hard limit.
        QTest::newRow("files, 6 parallel") << 6 << 0 << ItemTypeFile << 6;
        QTest::newRow("files, rate limited") << 6 << 1000 << ItemTypeFile << 2;
        QTest::newRow("files, 1 parallel") << 1 << 0 << ItemTypeFile << 1;
        QTest::newRow("files, 0 parallel") << 0 << 0 << ItemTypeFile << 1;
        // Directory deletes do not: the transfer limit holds.
        QTest::newRow("directories, 6 parallel") << 6 << 0 << ItemTypeDirectory << 3;
        QTest::newRow("directories, rate limited") << 6 << -75 << ItemTypeDirectory << 1;
    }

    void requestsInFlight()
    {
        QFETCH(int, parallel);
        QFETCH(int, uploadLimit);
        QFETCH(ItemType, type);
        QFETCH(int, expectedPeak);

        Fixture f;
        SyncFileItemVector items;
        for (int i = 0; i < 12; ++i) {
            const QString path = QStringLiteral("e%1").arg(i, 2, 10, QLatin1Char('0'));
            if (type == ItemTypeDirectory)
                f.server.createDirectory(user, path);
            else
                f.server.createFile(user, path, "x");
            f.record(path, type);
            items.append(f.makeItem(path, TREELAY_INSTRUCTION_REMOVE, type));
        }

        FarhavenPropagator propagator(f.account, f.localPath(), QStringLiteral("/"), f.journal.get(), f.bulkUploadBlackList);
        SyncOptions options;
        options._vfs = f.vfs;
        options._parallelNetworkJobs = parallel;
        propagator.setSyncOptions(options);
        propagator._uploadLimit = uploadLimit;
        const int gate = f.server.addGate("DELETE", QString());
        QSignalSpy finished(&propagator, &FarhavenPropagator::finished);
        propagator.start(std::move(items));

        // The pump fills the limit and then waits for a completion; answer
        // one request at a time, each once the pump has filled the limit again.
        int answered = 0;
        while (answered < 12) {
            const int due = std::min(expectedPeak, 12 - answered);
            QTRY_VERIFY_WITH_TIMEOUT(f.server.heldRequests(gate) == due && propagator._activeJobList.size() == due, 10000);
            QVERIFY(f.server.releaseOne(gate));
            ++answered;
        }
        QVERIFY(NetJobTest::waitFor(finished, 10000));
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(TestServer::RequestLog::peakInFlight(f.requests("DELETE")), expectedPeak);
        f.server.releaseGate(gate);
    }
};

QTEST_GUILESS_MAIN(TestPropagatorLimits)
#include "testpropagatorlimits.moc"
