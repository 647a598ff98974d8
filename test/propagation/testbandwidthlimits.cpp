// An absolute bandwidth limit held over a 20 MiB transfer in each direction,
// with the real jobs against the loopback server and the manager's own timer
// (ticking every 50 ms here, so the test is short). A job that read or sent
// ahead of its quota, in one burst of a large buffer, would finish early.

#include "fixtures/netjobfixture.h"
#include "fixtures/testfiles.h"
#include "propagation/bandwidthmanager.h"
#include "propagation/bandwidthtestsupport.h"
#include "propagation/getfilejob.h"
#include "propagation/putfilejob.h"
#include "propagation/uploaddevice.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace FHC;
using namespace BandwidthTest;

namespace {
const QString user = QStringLiteral("alice");
constexpr qint64 transferSize = 20 * 1024 * 1024;
constexpr int tickMs = 50;
/// Each tick hands the one transfer this much: 20 ticks for the whole file.
constexpr qint64 quotaPerTick = 1024 * 1024;

QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}
} // namespace

class TestBandwidthLimits : public QObject
{
    Q_OBJECT

private slots:
    void limitHeldOverTwentyMiB_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("download") << false;
        QTest::newRow("upload") << true;
    }
    void limitHeldOverTwentyMiB()
    {
        QFETCH(bool, upload);
        TestServer::Server server;
        QVERIFY(server.start());
        server.addUser(user, QStringLiteral("pw"));
        const AccountPtr account = NetJobTest::makeAccount(server, user);
        QTemporaryDir dir;
        const QByteArray content = patternBytes(transferSize);
        const QString local = dir.filePath(QStringLiteral("f.bin"));
        if (upload)
            QVERIFY(BandwidthTest::writeFile(local, content));
        else
            server.createFile(user, QStringLiteral("f.bin"), content);

        PropagatorHolder holder(upload ? int(quotaPerTick) : 0, upload ? 0 : int(quotaPerTick));
        BandwidthManager::Intervals intervals = quietIntervals();
        intervals.absoluteLimit = tickMs;
        auto manager = holder.makeManager(intervals);
        manager->switchingTimerExpired();

        // What the job reports is read in its slot: it deletes itself afterwards.
        QElapsedTimer elapsed;
        qint64 ms = -1;
        QNetworkReply::NetworkError error = QNetworkReply::UnknownNetworkError;
        const auto report = [&](AbstractNetworkJob *job) {
            ms = elapsed.elapsed();
            error = job->reply()->error();
        };
        AbstractNetworkJob *job = nullptr;
        QFile file(local);
        if (upload) {
            auto device = std::make_unique<UploadDevice>(local, 0, transferSize, manager.get());
            QVERIFY(device->open(QIODevice::ReadOnly));
            auto put = new PUTFileJob(account, QStringLiteral("f.bin"), device.release(), {}, 0);
            connect(put, &PUTFileJob::finishedSignal, put, [&report, put] { report(put); });
            job = put;
        } else {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            auto get = new GETFileJob(account, QStringLiteral("f.bin"), &file, {}, QByteArray(), 0);
            get->setBandwidthManager(manager.get());
            connect(get, &GETFileJob::finishedSignal, get, [&report, get] { report(get); });
            job = get;
        }
        elapsed.start();
        job->start();
        QTRY_VERIFY_WITH_TIMEOUT(ms >= 0, 30000);

        QCOMPARE(error, QNetworkReply::NoError);
        file.close();
        QCOMPARE(sha1(upload ? server.content(user, QStringLiteral("f.bin")) : readFile(local)), sha1(content));
        // Never above the limit: 20 grants are due before the last byte can
        // have moved; 10 % for where the first tick falls. A stalled job
        // would take far longer.
        const double expectedMs = double(transferSize) / quotaPerTick * tickMs;
        QVERIFY2(ms >= expectedMs / 1.1, qPrintable(QStringLiteral("%1 ms for %2 ms of quota").arg(ms).arg(expectedMs)));
        QVERIFY2(ms <= 4 * expectedMs, qPrintable(QStringLiteral("%1 ms for %2 ms of quota").arg(ms).arg(expectedMs)));
    }
};

QTEST_GUILESS_MAIN(TestBandwidthLimits)
#include "testbandwidthlimits.moc"
