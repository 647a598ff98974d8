// The transfer limits against real requests: deletes, downloads and uploads
// held at the server until the test lets them go, so the number in flight is
// the server's own count, whatever the jobs believe.

#include "config/filesystem.h"
#include "fixtures/remotejobfixture.h"

#include <QtTest>

using namespace FHC;
using namespace RemoteJobTest;

namespace {

enum class Work { DeleteFile, DeleteDirectory, Download, Upload, ChunkedUpload };

// Small transfers finish quickly (each may bring one more request, up to the
// hard limit); these are larger than that.
constexpr int largeSize = 200 * 1024;

QByteArray gatedMethod(Work work)
{
    switch (work) {
    case Work::Download:
        return "GET";
    case Work::Upload:
    case Work::ChunkedUpload:
        return "PUT";
    default:
        return "DELETE";
    }
}

} // namespace

Q_DECLARE_METATYPE(Work)

class TestPropagatorLimits : public QObject
{
    Q_OBJECT

private slots:
    void requestsInFlight_data()
    {
        QTest::addColumn<int>("parallel");
        QTest::addColumn<int>("rateLimit");
        QTest::addColumn<Work>("work");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("expectedPeak");

        // File deletes finish quickly, so each may bring one more, up to the hard limit.
        QTest::newRow("files, 6 parallel") << 6 << 0 << Work::DeleteFile << 0 << 6;
        QTest::newRow("files, rate limited") << 6 << 1000 << Work::DeleteFile << 0 << 2;
        QTest::newRow("files, 1 parallel") << 1 << 0 << Work::DeleteFile << 0 << 1;
        QTest::newRow("files, 0 parallel") << 0 << 0 << Work::DeleteFile << 0 << 1;
        // Directory deletes do not: the transfer limit holds.
        QTest::newRow("directories, 6 parallel") << 6 << 0 << Work::DeleteDirectory << 0 << 3;
        QTest::newRow("directories, rate limited") << 6 << -75 << Work::DeleteDirectory << 0 << 1;
        // Transfers: one pass of the pump starts as many as the limits allow, never more.
        QTest::newRow("small downloads, 6 parallel") << 6 << 0 << Work::Download << 4096 << 6;
        QTest::newRow("small downloads, 3 parallel") << 3 << 0 << Work::Download << 4096 << 3;
        QTest::newRow("small downloads, rate limited") << 6 << 100 * 1000 * 1000 << Work::Download << 4096 << 2;
        QTest::newRow("large downloads, 6 parallel") << 6 << 0 << Work::Download << largeSize << 3;
        QTest::newRow("large downloads, rate limited") << 6 << 100 * 1000 * 1000 << Work::Download << largeSize << 1;
        QTest::newRow("small uploads, 6 parallel") << 6 << 0 << Work::Upload << 4096 << 6;
        QTest::newRow("small uploads, rate limited") << 6 << 100 * 1000 * 1000 << Work::Upload << 4096 << 2;
        QTest::newRow("large uploads, 6 parallel") << 6 << 0 << Work::Upload << largeSize << 3;
        // The chunks of one file, each a transfer of its own.
        QTest::newRow("chunks of one file, 6 parallel") << 6 << 0 << Work::ChunkedUpload << largeSize << 3;
        QTest::newRow("chunks of one file, rate limited") << 6 << 100 * 1000 * 1000 << Work::ChunkedUpload << largeSize << 1;
    }

    void requestsInFlight()
    {
        QFETCH(int, parallel);
        QFETCH(int, rateLimit);
        QFETCH(Work, work);
        QFETCH(int, size);
        QFETCH(int, expectedPeak);

        Fixture f;
        SyncFileItemVector items;
        // Requests: one per item, or the chunks of a single file.
        const int count = 12;
        const int itemCount = work == Work::ChunkedUpload ? 1 : count;
        for (int i = 0; i < itemCount; ++i) {
            const QString path = QStringLiteral("e%1").arg(i, 2, 10, QLatin1Char('0'));
            const QByteArray content(work == Work::ChunkedUpload ? size * count : size, char('a' + i));
            switch (work) {
            case Work::DeleteFile:
            case Work::DeleteDirectory: {
                const ItemType type = work == Work::DeleteDirectory ? ItemTypeDirectory : ItemTypeFile;
                if (type == ItemTypeDirectory)
                    f.server.createDirectory(user, path);
                else
                    f.server.createFile(user, path, "x");
                f.record(path, type);
                items.append(f.makeItem(path, TREELAY_INSTRUCTION_REMOVE, type));
                break;
            }
            case Work::Download: {
                f.server.createFile(user, path, content, 1600000000);
                SyncFileItemPtr item = f.makeItem(path, TREELAY_INSTRUCTION_NEW, ItemTypeFile);
                item->_direction = SyncFileItem::Down;
                item->_size = size;
                item->_modtime = 1600000000;
                items.append(item);
                break;
            }
            case Work::ChunkedUpload:
                f.account->setCapabilities({ { QStringLiteral("dav"), QVariantMap { { QStringLiteral("chunking"), QStringLiteral("1.0") } } } });
                Q_FALLTHROUGH();
            case Work::Upload: {
                f.writeLocal(path, content);
                QVERIFY(FileSystem::setModTime(f.localPath(path), 1600000000));
                SyncFileItemPtr item = f.makeItem(path, TREELAY_INSTRUCTION_NEW, ItemTypeFile);
                item->_size = content.size();
                item->_modtime = 1600000000;
                items.append(item);
                break;
            }
            }
        }

        FarhavenPropagator propagator(f.account, f.localPath(), QStringLiteral("/"), f.journal.get(), f.bulkUploadBlackList);
        SyncOptions options;
        options._vfs = f.vfs;
        options._parallelNetworkJobs = parallel;
        if (work == Work::ChunkedUpload) {
            options._initialChunkSize = size;
            options._targetChunkUploadDuration = std::chrono::milliseconds(0);
        }
        propagator.setSyncOptions(options);
        (work == Work::Download ? propagator._downloadLimit : propagator._uploadLimit) = rateLimit;
        const QByteArray method = gatedMethod(work);
        const int gate = f.server.addGate(method, QString());
        QSignalSpy finished(&propagator, &FarhavenPropagator::finished);
        propagator.start(std::move(items));

        // The pump fills the limit and then waits for a completion; answer
        // one request at a time, each once the pump has filled the limit again.
        int answered = 0;
        while (answered < count) {
            const int due = std::min(expectedPeak, count - answered);
            QTRY_VERIFY_WITH_TIMEOUT(f.server.heldRequests(gate) == due && propagator._activeJobList.size() == due, 10000);
            QVERIFY(f.server.releaseOne(gate));
            ++answered;
        }
        QVERIFY(NetJobTest::waitFor(finished, 10000));
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(TestServer::RequestLog::peakInFlight(f.requests(method)), expectedPeak);
        f.server.releaseGate(gate);
    }
};

QTEST_GUILESS_MAIN(TestPropagatorLimits)
#include "testpropagatorlimits.moc"
