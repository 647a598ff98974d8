// The multipart body of a bulk upload: its framing read in any piece sizes
// and again after a rewind, and reads that hand out 0 bytes and come back,
// when the quota or a part has nothing yet, instead of waiting inside the read.

#include "propagation/bandwidthtestsupport.h"
#include "propagation/multipartuploaddevice.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QtTest>

#include <cstring>
#include <memory>

using namespace FHC;
using namespace BandwidthTest;

namespace {

/// A part that has only what the test released so far; more comes with a `readyRead`.
class TricklingDevice : public QIODevice
{
public:
    explicit TricklingDevice(const QByteArray &content)
        : _content(content)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    qint64 size() const override { return _content.size(); }
    void release(qint64 bytes)
    {
        _released = qMin<qint64>(_content.size(), _released + bytes);
        emit readyRead();
    }

protected:
    qint64 readData(char *data, qint64 maxlen) override
    {
        const qint64 n = qMin(maxlen, _released - pos());
        if (n <= 0)
            return 0;
        std::memcpy(data, _content.constData() + pos(), static_cast<size_t>(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray _content;
    qint64 _released = 0;
};

QByteArray boundaryOf(const QByteArray &contentType)
{
    const int at = contentType.indexOf("boundary=\"") + 10;
    return contentType.mid(at, contentType.indexOf('"', at) - at);
}

/// Reads to the end in pieces of `piece` bytes; a read of 0 bytes ends it early.
QByteArray readInPieces(QIODevice *device, qint64 piece)
{
    QByteArray all;
    for (;;) {
        const QByteArray got = device->read(piece);
        if (got.isEmpty())
            return all;
        all += got;
    }
}

} // namespace

class TestMultiPartUploadDevice : public QObject
{
    Q_OBJECT

    PropagatorHolder _holder;
    std::unique_ptr<BandwidthManager> _manager;
    QBuffer _first;
    QBuffer _empty;
    QBuffer _last;

    /// A text part with two headers, an empty part and a larger one.
    QVector<MultiPartUploadDevice::Part> threeParts()
    {
        return { { &_first, { { "X-B", "2" }, { "X-A", "1" } } }, { &_empty, { { "X-C", "3" } } }, { &_last, { { "X-D", "4" } } } };
    }

    static QByteArray expectedBody(const QByteArray &boundary)
    {
        const QByteArray delimiter = "--" + boundary + "\r\n";
        return delimiter + "X-A: 1\r\nX-B: 2\r\n\r\nfirst\r\n--looks like a boundary\r\n" + "\r\n" + delimiter + "X-C: 3\r\n\r\n" + "\r\n"
            + delimiter + "X-D: 4\r\n\r\n" + patternBytes(5000) + "\r\n" + "--" + boundary + "--\r\n";
    }

private slots:
    void init()
    {
        _holder.propagator._uploadLimit = 0;
        _manager = _holder.makeManager();
        _first.setData("first\r\n--looks like a boundary\r\n");
        _empty.setData(QByteArray());
        _last.setData(patternBytes(5000));
        for (QBuffer *buffer : { &_first, &_empty, &_last })
            QVERIFY(buffer->open(QIODevice::ReadOnly));
    }
    void cleanup()
    {
        _manager.reset();
        for (QBuffer *buffer : { &_first, &_empty, &_last })
            buffer->close();
    }

    // Every part in order, headers by name, the content as it is, the closing
    // delimiter last: read whole, byte by byte or in odd pieces, and once more
    // after a rewind from the middle, as a resent request reads it.
    void framesPartsInOrder_data()
    {
        QTest::addColumn<qint64>("piece");
        QTest::addColumn<qint64>("rewindAt");
        QTest::newRow("whole") << qint64(1 << 20) << qint64(-1);
        QTest::newRow("byte by byte") << qint64(1) << qint64(-1);
        QTest::newRow("odd pieces") << qint64(7) << qint64(-1);
        QTest::newRow("rewound inside a part") << qint64(16384) << qint64(100);
        QTest::newRow("rewound inside the framing") << qint64(7) << qint64(10);
    }
    void framesPartsInOrder()
    {
        QFETCH(qint64, piece);
        QFETCH(qint64, rewindAt);
        MultiPartUploadDevice body(threeParts(), _manager.get());
        QVERIFY(body.open(QIODevice::ReadOnly));
        const QByteArray boundary = boundaryOf(body.contentType());
        QVERIFY(body.contentType().startsWith("multipart/related; boundary=\""));
        QVERIFY(!boundary.isEmpty());
        const QByteArray expected = expectedBody(boundary);
        QCOMPARE(body.size(), qint64(expected.size()));

        if (rewindAt >= 0) {
            QCOMPARE(body.read(rewindAt).size(), int(rewindAt));
            QVERIFY(body.seek(0));
        }
        QCOMPARE(readInPieces(&body, piece), expected);
        QVERIFY(body.atEnd());
        QCOMPARE(body.readCount(), qint64(expected.size()));

        QVERIFY(body.seek(expected.size() - 20));
        QCOMPARE(body.readAll(), expected.right(20));
    }

    // Metered as one upload: without quota a read hands out nothing and
    // returns; a grant wakes the reader and bounds what goes; choked, nothing.
    void throttledReadReturnsAtOnce()
    {
        _holder.propagator._uploadLimit = 1000;
        _manager->switchingTimerExpired();
        MultiPartUploadDevice body(threeParts(), _manager.get());
        QVERIFY(body.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        QVERIFY(body.isBandwidthLimited());
        const QByteArray expected = expectedBody(boundaryOf(body.contentType()));

        QCOMPARE(body.read(4096).size(), 0);
        QCoreApplication::sendPostedEvents(); // the wake-up of the registration
        QSignalSpy readyRead(&body, &QIODevice::readyRead);
        body.giveBandwidthQuota(30);
        QVERIFY(readyRead.wait(5000));
        QCOMPARE(body.read(4096), expected.left(30));
        QCOMPARE(body.read(4096).size(), 0);

        body.setChoked(true);
        body.giveBandwidthQuota(1000000);
        QCOMPARE(body.read(4096).size(), 0);
        body.setChoked(false);
        QCOMPARE(body.read(1 << 20), expected.mid(30));
    }

    // A part with nothing to give yet ends the read with what came before it;
    // its readyRead becomes the body's, and the next read goes on from there.
    void partWithNothingYetResumesLater()
    {
        TricklingDevice trickling(patternBytes(100));
        MultiPartUploadDevice body({ { &trickling, { { "X-A", "1" } } } }, _manager.get());
        QVERIFY(body.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        const QByteArray head = "--" + boundaryOf(body.contentType()) + "\r\nX-A: 1\r\n\r\n";

        QCOMPARE(body.read(4096), head);
        QCOMPARE(body.read(4096).size(), 0);
        QSignalSpy readyRead(&body, &QIODevice::readyRead);
        trickling.release(60);
        QCOMPARE(readyRead.count(), 1);
        QCOMPARE(body.read(4096), patternBytes(60));
        trickling.release(40);
        QCOMPARE(body.read(4096), patternBytes(100).mid(60) + "\r\n--" + boundaryOf(body.contentType()) + "--\r\n");
        QVERIFY(body.atEnd());
    }
};

QTEST_GUILESS_MAIN(TestMultiPartUploadDevice)
#include "testmultipartuploaddevice.moc"
