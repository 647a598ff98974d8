/*
 * Checks that ComputeChecksum reports through its done signal, once per computation that was not
 * superseded, and from the event loop rather than from inside start(). The sources are files,
 * buffers and gated devices whose reads wait until the test opens the gate, which makes
 * overlapping starts and early destruction repeatable. start() takes over the device, so several
 * tests also follow when it is deleted. The pool is drained before reports are counted, as a late
 * extra one would otherwise go unseen.
 */
#include "fixtures/checksumtestdevices.h"
#include "common/checksums/computechecksum.h"
#include "fixtures/testfiles.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace FHC;

namespace {

// Hands out a closed buffer; opening it is left to the computation, which takes ownership through
// start().
std::unique_ptr<QIODevice> bufferWith(const QByteArray &content)
{
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(content);
    return buffer;
}

// Stays closed and carries a known error text, so that unopenableSources() can look for "refused"
// in the warning.
class UnopenableDevice : public QBuffer
{
public:
    bool open(OpenMode) override
    {
        setErrorString("refused");
        return false;
    }
};

// Lets every task on the pool finish and delivers what they report: a task
// posts its report before it ends, and posted events go out here at once.
void drainPool()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

} // namespace

class TestComputeChecksum : public QObject
{
    Q_OBJECT

private slots:
    void fileOnPool_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("doneType");
        QTest::addColumn<QByteArray>("doneValue");
        QTest::newRow("sha1") << QByteArray("abc") << QByteArray("SHA1") << QByteArray("SHA1")
                              << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
        // Results carry the canonical spelling whatever the caller asked with.
        QTest::newRow("sha1 lower") << QByteArray("abc") << QByteArray("sha1") << QByteArray("SHA1")
                                    << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
        QTest::newRow("empty file adler32") << QByteArray() << QByteArray("ADLER32") << QByteArray("Adler32")
                                            << QByteArray("1");
        // A report is still due for an unknown type, with both arguments empty.
        QTest::newRow("unknown type") << QByteArray("abc") << QByteArray("CRC32") << QByteArray() << QByteArray();
        // Small files are hashed on the calling thread, larger ones on the pool: both report alike.
        for (const int size : { 64 * 1024, 64 * 1024 + 1, 1024 * 1024 }) {
            // 65 536 and 65 537 bytes lie on either side of the limit. Only the last byte is
            // different, so a sum that repeated an earlier byte in its place would not match.
            QByteArray content(size, 'x');
            content[size - 1] = 'y';
            QTest::addRow("sha1 of %d bytes", size) << content << QByteArray("SHA1") << QByteArray("SHA1")
                                                   << QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
        }
    }

    void fileOnPool()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, doneType);
        QFETCH(QByteArray, doneValue);

        QTemporaryDir dir;
        const QString path = dir.filePath("f");
        QVERIFY(writeFile(path, content));

        ComputeChecksum computer;
        computer.setChecksumType(type);
        // The getter returns the spelling that was set; the canonical one appears only in the
        // report.
        QCOMPARE(computer.checksumType(), type);
        QSignalSpy spy(&computer, &ComputeChecksum::done);
        if (doneType.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unknown checksum type:"));
        computer.start(path);
        QCOMPARE(spy.count(), 0); // never from inside start()
        QVERIFY(spy.wait());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toByteArray(), doneType);
        QCOMPARE(spy.at(0).at(1).toByteArray(), doneValue);
    }

    void unopenableSources()
    {
        QTemporaryDir dir;
        ComputeChecksum computer;
        computer.setChecksumType("MD5");
        QSignalSpy spy(&computer, &ComputeChecksum::done);

        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("^Could not open file \".*/missing\" for reading to compute a checksum"));
        computer.start(dir.filePath("missing"));
        QVERIFY(spy.wait());
        // takeFirst() also empties the spy, so the next case sees just its own report.
        QCOMPARE(spy.takeFirst(), (QList<QVariant> { QByteArray(), QByteArray() }));

        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("^Could not open device .* for reading to compute a checksum \"refused\""));
        computer.start(std::make_unique<UnopenableDevice>());
        QVERIFY(spy.wait());
        QCOMPARE(spy.takeFirst(), (QList<QVariant> { QByteArray(), QByteArray() }));
    }

    void deviceOnPoolIsDeleted()
    {
        ReadGate gate(true);
        std::atomic<bool> deleted { false };
        ComputeChecksum computer;
        computer.setChecksumType("Adler32");
        QSignalSpy spy(&computer, &ComputeChecksum::done);
        computer.start(std::make_unique<GatedDevice>("abc", &gate, &deleted));
        QVERIFY(spy.wait());
        QCOMPARE(spy.takeFirst(), (QList<QVariant> { QByteArray("Adler32"), QByteArray("24d0127") }));
        // The report can arrive before the task has let go of the device, so the pool must finish
        // before the flag is read.
        drainPool();
        QVERIFY(deleted);
    }

    // Its parent owns it: the computation must neither use it on the pool nor
    // delete it a second time.
    void deviceWithParentIsRefused()
    {
        QObject owner;
        auto *buffer = new QBuffer(&owner);
        buffer->setData("abc");
        // Turns null if the buffer is deleted, which shows a wrong deletion without touching freed
        // memory.
        QPointer<QBuffer> watch(buffer);

        ComputeChecksum computer;
        computer.setChecksumType("SHA1");
        QSignalSpy spy(&computer, &ComputeChecksum::done);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^ASSERT: .* with message: .*no parent"));
        // The buffer now has two owners, its parent and this pointer, so start() has to let go of
        // it without deleting it.
        computer.start(std::unique_ptr<QIODevice>(buffer));
        QCOMPARE(spy.count(), 0); // reported from the event loop, like a real task
        QVERIFY(spy.wait());
        QCOMPARE(spy.takeFirst(), (QList<QVariant> { QByteArray(), QByteArray() }));
        drainPool();
        QVERIFY(watch);
        // A buffer that is still closed was not taken up by a task, even after the pool has
        // drained.
        QVERIFY(!buffer->isOpen());
        QCOMPARE(spy.count(), 0);
    }

    // A second start before the first task finished: only the second reports.
    void secondStartSupersedesFirst()
    {
        ReadGate gate;
        std::atomic<bool> firstDeleted { false };
        ComputeChecksum computer;
        computer.setChecksumType("SHA1");
        QSignalSpy spy(&computer, &ComputeChecksum::done);

        computer.start(std::make_unique<GatedDevice>("first", &gate, &firstDeleted));
        // The first task must be held in its read before the second start; had it finished
        // already, this would be the case of secondStartDropsUndeliveredResult().
        QVERIFY(gate.waitForStarted());
        computer.start(bufferWith("abc"));
        gate.open();
        QVERIFY(spy.wait());
        // Lets the superseded task end as well, so that a report from it would be counted.
        drainPool();

        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toByteArray(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
        QVERIFY(firstDeleted);
    }

    // A small file hashed at once supersedes a task still on the pool, and is itself superseded.
    void startsOfSmallFilesSupersedeToo()
    {
        QTemporaryDir dir;
        const QString small = dir.filePath("small");
        QVERIFY(writeFile(small, "abc"));
        ReadGate gate;
        std::atomic<bool> deleted { false };
        ComputeChecksum computer;
        computer.setChecksumType("SHA1");
        QSignalSpy spy(&computer, &ComputeChecksum::done);

        computer.start(std::make_unique<GatedDevice>("first", &gate, &deleted));
        QVERIFY(gate.waitForStarted());
        // Three bytes are far below the limit, so this is hashed on the calling thread while the
        // first task still waits at its gate.
        computer.start(small);
        gate.open();
        QVERIFY(spy.wait());
        drainPool();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.takeFirst().at(1).toByteArray(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));

        // Now the other way round: the small file's sum is ready at once, but its report is still
        // queued when the next start makes it stale.
        computer.start(small);
        computer.start(bufferWith("first"));
        QVERIFY(spy.wait());
        drainPool();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.takeFirst().at(1).toByteArray(), QCryptographicHash::hash("first", QCryptographicHash::Sha1).toHex());
    }

    // The first task finishes before the second start, but its report has not
    // been delivered yet: it is still dropped.
    void secondStartDropsUndeliveredResult()
    {
        ComputeChecksum computer;
        computer.setChecksumType("SHA1");
        QSignalSpy spy(&computer, &ComputeChecksum::done);
        computer.start(bufferWith("first"));
        // waitForDone() does not run this thread's event loop, so the first report stays queued
        // until after the second start.
        QThreadPool::globalInstance()->waitForDone();
        computer.start(bufferWith("abc"));
        QVERIFY(spy.wait());
        drainPool();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toByteArray(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
    }

    void destroyedWhileTaskRuns()
    {
        ReadGate gate;
        // The gate and the flag are declared outside the block below, because the task goes on
        // using them once the computer is gone.
        std::atomic<bool> deleted { false };
        int reports = 0;
        {
            auto computer = std::make_unique<ComputeChecksum>();
            computer->setChecksumType("SHA1");
            connect(computer.get(), &ComputeChecksum::done, this, [&reports] { ++reports; });
            computer->start(std::make_unique<GatedDevice>("abc", &gate, &deleted));
            QVERIFY(gate.waitForStarted());
        }
        QVERIFY(!deleted); // the task still holds it
        gate.open();
        drainPool();
        QVERIFY(deleted);
        QCOMPARE(reports, 0);
    }
};

// Supplies a QCoreApplication without a GUI, which the event loop behind the queued reports needs.
QTEST_GUILESS_MAIN(TestComputeChecksum)
#include "testcomputechecksum.moc"
