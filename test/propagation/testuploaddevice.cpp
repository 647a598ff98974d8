#include "propagation/uploaddevice.h"

#include "propagation/bandwidthtestsupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace FHC;
using namespace BandwidthTest;

namespace {

constexpr qint64 fileSize = 1000;

// Reaches the protected write path, which the base device guards.
class ExposedUploadDevice : public UploadDevice
{
public:
    using UploadDevice::UploadDevice;
    using UploadDevice::writeData;
};

} // namespace

class TestUploadDevice : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QString _path;
    PropagatorHolder _holder;
    std::unique_ptr<BandwidthManager> _manager;

    std::unique_ptr<UploadDevice> openDevice(qint64 start, qint64 size)
    {
        auto device = std::make_unique<UploadDevice>(_path, start, size, _manager.get());
        // Unbuffered, so every read reaches the device and counts are exact.
        if (!device->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return nullptr;
        return device;
    }

private slots:
    void init()
    {
        QVERIFY(_dir.isValid());
        _path = _dir.filePath(QStringLiteral("file.bin"));
        QVERIFY(writeFile(_path, patternBytes(fileSize)));
        _manager = _holder.makeManager();
    }

    void cleanup() { _manager.reset(); }

    void servesByteRange_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("expectedSize");

        QTest::newRow("whole file") << qint64(0) << fileSize << fileSize;
        QTest::newRow("inner window") << qint64(100) << qint64(200) << qint64(200);
        QTest::newRow("window past the end is clamped") << qint64(900) << qint64(500) << qint64(100);
        QTest::newRow("start at the end") << fileSize << qint64(10) << qint64(0);
        QTest::newRow("start beyond the end") << qint64(1200) << qint64(10) << qint64(0);
    }

    void servesByteRange()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, size);
        QFETCH(qint64, expectedSize);

        auto device = openDevice(start, size);
        QVERIFY(device);
        QVERIFY(!device->isSequential());
        QCOMPARE(device->size(), expectedSize);
        QCOMPARE(device->bytesAvailable(), expectedSize);
        QCOMPARE(device->atEnd(), expectedSize == 0);

        // Not limited: one read hands out everything that was asked for.
        const QByteArray data = device->read(2 * fileSize);
        QCOMPARE(data, patternBytes(fileSize).mid(static_cast<int>(start), static_cast<int>(expectedSize)));
        QVERIFY(device->atEnd());
        char byte;
        QCOMPARE(device->read(&byte, 1), qint64(-1));
    }

    // The file is read a block at a time ahead of the network's 16 KiB
    // requests: a range over several blocks comes out whole, also read in
    // odd pieces and after a seek back into a block already read.
    void servesRangeAcrossReadBlocks()
    {
        const QByteArray content = patternBytes(700000);
        QVERIFY(writeFile(_path, content));
        auto device = openDevice(1000, 600000);
        QVERIFY(device);
        QByteArray got;
        while (!device->atEnd()) {
            const QByteArray piece = device->read(got.size() % 3 == 0 ? 16384 : 4097);
            QVERIFY(!piece.isEmpty());
            got += piece;
        }
        QCOMPARE(got, content.mid(1000, 600000));
        QVERIFY(device->seek(300000));
        QCOMPARE(device->read(20000), content.mid(301000, 20000));
        QVERIFY(device->seek(10));
        QCOMPARE(device->readAll(), content.mid(1010, 600000 - 10));
    }

    void bytesAvailableCountsWhatTheBaseBuffered()
    {
        auto device = std::make_unique<UploadDevice>(_path, 0, fileSize, _manager.get());
        QVERIFY(device->open(QIODevice::ReadOnly));
        QCOMPARE(device->read(10).size(), 10);
        QCOMPARE(device->bytesAvailable(), fileSize - 10);
        QCOMPARE(device->readAll(), patternBytes(fileSize).mid(10));
    }

    void refusesWriting_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("write only") << int(QIODevice::WriteOnly);
        QTest::newRow("read and write") << int(QIODevice::ReadWrite);
        QTest::newRow("append") << int(QIODevice::ReadOnly | QIODevice::Append);
        QTest::newRow("truncate") << int(QIODevice::ReadOnly | QIODevice::Truncate);
    }

    void refusesWriting()
    {
        QFETCH(int, mode);
        UploadDevice device(_path, 0, fileSize, _manager.get());
        QVERIFY(!device.open(QIODevice::OpenMode(mode)));
        QVERIFY(!device.isOpen());
        QVERIFY(!device.errorString().isEmpty());
        QCOMPARE(QFileInfo(_path).size(), fileSize);
    }

    void writeDataWritesNothing()
    {
        ExposedUploadDevice device(_path, 0, fileSize, _manager.get());
        QVERIFY(device.open(QIODevice::ReadOnly));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("write to read only device")));
        QCOMPARE(device.writeData("xyz", 3), qint64(0));
        device.close();
        QFile file(_path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), patternBytes(fileSize));
    }

    void openFailsWithReason_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("start");
        QTest::newRow("missing file") << QStringLiteral("missing.bin") << qint64(0);
        QTest::newRow("negative start") << QStringLiteral("file.bin") << qint64(-1);
    }

    void openFailsWithReason()
    {
        QFETCH(QString, name);
        QFETCH(qint64, start);
        UploadDevice device(_dir.filePath(name), start, 10, _manager.get());
        QVERIFY(!device.open(QIODevice::ReadOnly));
        QVERIFY(!device.isOpen());
        QVERIFY(!device.errorString().isEmpty());
    }

    void quotaBoundsLimitedReads()
    {
        auto device = openDevice(0, fileSize);
        QVERIFY(device);
        device->setBandwidthLimited(true);
        QCOMPARE(device->read(fileSize).size(), 0);

        device->giveBandwidthQuota(300);
        QCOMPARE(device->read(fileSize), patternBytes(300));
        QCOMPARE(device->read(fileSize).size(), 0);

        // A grant replaces what was left; it does not add to it.
        device->giveBandwidthQuota(100);
        QCOMPARE(device->read(40).size(), 40);
        device->giveBandwidthQuota(50);
        QCOMPARE(device->read(fileSize).size(), 50);

        device->setBandwidthLimited(false);
        QCOMPARE(device->read(fileSize), patternBytes(fileSize).mid(390));
    }

    void chokedReadsNothing()
    {
        auto device = openDevice(0, fileSize);
        QVERIFY(device);
        device->setChoked(true);
        QCOMPARE(device->read(fileSize).size(), 0);
        device->setBandwidthLimited(true);
        device->giveBandwidthQuota(500);
        QCOMPARE(device->read(fileSize).size(), 0);
        QCOMPARE(device->bandwidthQuota(), qint64(500));

        device->setChoked(false);
        QCOMPARE(device->read(fileSize).size(), 500);
    }

    void wakesTheReaderLater_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("wakeUps");
        QTest::newRow("quota") << QStringLiteral("quota") << 1;
        QTest::newRow("limit on") << QStringLiteral("limit on") << 1;
        QTest::newRow("limit off") << QStringLiteral("limit off") << 1;
        QTest::newRow("choke") << QStringLiteral("choke") << 0;
        QTest::newRow("unchoke") << QStringLiteral("unchoke") << 1;
        QTest::newRow("quota at the end") << QStringLiteral("quota at end") << 0;
    }

    void wakesTheReaderLater()
    {
        QFETCH(QString, operation);
        QFETCH(int, wakeUps);
        auto device = openDevice(0, fileSize);
        QVERIFY(device);
        if (operation == QLatin1String("quota at end")) {
            QCOMPARE(device->read(fileSize).size(), int(fileSize));
            QCoreApplication::sendPostedEvents();
        }
        QSignalSpy readyRead(device.get(), &QIODevice::readyRead);

        if (operation == QLatin1String("quota") || operation == QLatin1String("quota at end"))
            device->giveBandwidthQuota(77);
        else if (operation == QLatin1String("limit on"))
            device->setBandwidthLimited(true);
        else if (operation == QLatin1String("limit off"))
            device->setBandwidthLimited(false);
        else
            device->setChoked(operation == QLatin1String("choke"));

        // Queued: the reader runs after the caller, never inside it.
        QCOMPARE(readyRead.count(), 0);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(readyRead.count(), wakeUps);
        if (operation == QLatin1String("quota at end"))
            QCOMPARE(device->bandwidthQuota(), qint64(0));
    }

    void seekRules_data()
    {
        QTest::addColumn<qint64>("pos");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("start") << qint64(0) << true;
        QTest::newRow("inside") << qint64(150) << true;
        QTest::newRow("end of range") << qint64(200) << true;
        QTest::newRow("past the end") << qint64(201) << false;
        QTest::newRow("negative") << qint64(-1) << false;
    }

    void seekRules()
    {
        QFETCH(qint64, pos);
        QFETCH(bool, accepted);
        const qint64 start = 100;
        const qint64 size = 200;
        auto device = openDevice(start, size);
        QVERIFY(device);
        QCOMPARE(device->read(50).size(), 50);

        QCOMPARE(device->seek(pos), accepted);

        // A refused seek leaves the device where it was.
        const qint64 expectedPos = accepted ? pos : 50;
        QCOMPARE(device->pos(), expectedPos);
        QCOMPARE(device->atEnd(), expectedPos == size);
        const QByteArray rest = patternBytes(fileSize).mid(static_cast<int>(start + expectedPos), static_cast<int>(size - expectedPos));
        QCOMPARE(device->read(fileSize), rest);
    }

    void reopensForAResend()
    {
        auto device = openDevice(100, 200);
        QVERIFY(device);
        QCOMPARE(device->readAll().size(), 200);
        device->close();
        QVERIFY(device->open(QIODevice::ReadOnly));
        QVERIFY(device->seek(0));
        QCOMPARE(device->readAll(), patternBytes(fileSize).mid(100, 200));
    }

    void fileShorterThanRangeFailsInsteadOfStalling()
    {
        auto device = openDevice(0, fileSize);
        QVERIFY(device);
        QVERIFY(QFile::resize(_path, 400));

        QCOMPARE(device->read(fileSize).size(), 400);
        char buffer[16];
        QCOMPARE(device->read(buffer, sizeof buffer), qint64(-1));
        QVERIFY(!device->errorString().isEmpty());
        QVERIFY(!device->atEnd());
    }

    void uploadProgressIgnoresZeroes_data()
    {
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("progress") << qint64(300) << qint64(1000) << qint64(300);
        QTest::newRow("nothing sent") << qint64(0) << qint64(1000) << qint64(42);
        QTest::newRow("total unknown yet") << qint64(300) << qint64(0) << qint64(42);
    }

    void uploadProgressIgnoresZeroes()
    {
        QFETCH(qint64, sent);
        QFETCH(qint64, total);
        QFETCH(qint64, expected);
        UploadDevice device(_path, 0, fileSize, _manager.get());
        device.slotJobUploadProgress(42, 1000);
        device.slotJobUploadProgress(sent, total);
        QCOMPARE(device.readWithProgress(), expected);
    }
};

QTEST_GUILESS_MAIN(TestUploadDevice)
#include "testuploaddevice.moc"
