// An absolute bandwidth limit held over a 20 MiB transfer in each direction,
// with the real jobs against the loopback server and the manager's own timer
// (ticking every 50 ms here, so the test is short). A job that read or sent
// ahead of its quota, in one burst of a large buffer, would finish early; a
// request that metered each of its files apart would finish far too late, or
// not at all.

#include "fixtures/netjobfixture.h"
#include "fixtures/testfiles.h"
#include "propagation/bandwidthmanager.h"
#include "propagation/bandwidthtestsupport.h"
#include "fixtures/stallwatchdog.h"
#include "propagation/getfilejob.h"
#include "propagation/putfilejob.h"
#include "propagation/putmultifilejob.h"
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
/// The bulk upload sends the same bytes as this many small files in one request.
constexpr int bulkFiles = 80;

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
        QTest::addColumn<bool>("bulk");
        QTest::newRow("download") << false << false;
        QTest::newRow("upload") << true << false;
        QTest::newRow("bulk upload") << true << true;
    }
    void limitHeldOverTwentyMiB()
    {
        QFETCH(bool, upload);
        QFETCH(bool, bulk);
        // Four times what the quota allows: the bound of the wait below.
        const TestWatch::StallWatchdog watchdog(QTest::currentDataTag(), std::chrono::milliseconds(40000));
        TestServer::Server server;
        QVERIFY(server.start());
        server.addUser(user, QStringLiteral("pw"));
        const AccountPtr account = NetJobTest::makeAccount(server, user);
        QTemporaryDir dir;
        const QByteArray content = patternBytes(transferSize);
        const QString local = dir.filePath(QStringLiteral("f.bin"));
        const qint64 bulkFileSize = transferSize / bulkFiles;
        const auto bulkName = [](int i) { return QStringLiteral("b%1.bin").arg(i); };
        if (bulk) {
            for (int i = 0; i < bulkFiles; ++i)
                QVERIFY(BandwidthTest::writeFile(dir.filePath(bulkName(i)), content.mid(int(i * bulkFileSize), int(bulkFileSize))));
        } else if (upload)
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
        if (bulk) {
            std::vector<UploadFilePart> parts;
            for (int i = 0; i < bulkFiles; ++i) {
                UploadFilePart part;
                part._device = std::make_unique<UploadDevice>(dir.filePath(bulkName(i)), 0, bulkFileSize, manager.get());
                QVERIFY(part._device->open(QIODevice::ReadOnly));
                part._headers = { { "Content-Length", QByteArray::number(bulkFileSize) },
                    { "X-File-Mtime", "1600000000" },
                    { "X-File-Path", QStringLiteral("/%1").arg(bulkName(i)).toUtf8() } };
                parts.push_back(std::move(part));
            }
            QUrl url = server.url();
            url.setPath(QStringLiteral("/remote.php/dav/bulk"));
            auto post = new PutMultiFileJob(account, url, std::move(parts));
            connect(post, &PutMultiFileJob::finishedSignal, post, [&report, &error, post] {
                report(post);
                if (post->requestFailed() || post->results().size() != bulkFiles)
                    error = QNetworkReply::ProtocolFailure;
                for (const UploadFileResult &result : post->results()) {
                    if (result._error)
                        error = QNetworkReply::ProtocolFailure;
                }
            });
            job = post;
        } else if (upload) {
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
        QByteArray arrived;
        if (bulk) {
            for (int i = 0; i < bulkFiles; ++i)
                arrived += server.content(user, bulkName(i));
        } else {
            arrived = upload ? server.content(user, QStringLiteral("f.bin")) : readFile(local);
        }
        QCOMPARE(sha1(arrived), sha1(content));
        // Never above the limit: 20 grants are due before the last byte can
        // have moved; 10 % for where the first tick falls. A stalled job
        // would take far longer.
        const double expectedMs = double(transferSize) / quotaPerTick * tickMs;
        qInfo().noquote() << QStringLiteral("%1 ms for %2 ms of quota").arg(ms).arg(expectedMs);
        QVERIFY2(ms >= expectedMs / 1.1, qPrintable(QStringLiteral("%1 ms for %2 ms of quota").arg(ms).arg(expectedMs)));
        QVERIFY2(ms <= 4 * expectedMs, qPrintable(QStringLiteral("%1 ms for %2 ms of quota").arg(ms).arg(expectedMs)));
    }
};

QTEST_GUILESS_MAIN(TestBandwidthLimits)
#include "testbandwidthlimits.moc"
