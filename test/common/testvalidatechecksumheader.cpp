/*
 * Runs ValidateChecksumHeader against good, wrong, malformed and uncomputable checksum headers,
 * giving it either a file path or a device. Both signals are watched by spies attached before
 * start(), and a test then either spins the event loop for the verdict or demands it at once when
 * there is nothing to compute. The main data-driven test feeds the same content through
 * ChecksumCalculator and validateComputed() too, and expects an identical verdict. Device tests
 * also follow ownership: an unparented device is deleted by the validator, a parented one is left
 * alone.
 */
#include "fixtures/checksumtestdevices.h"
#include "common/checksums/checksums.h"
#include "common/checksums/validatechecksumheader.h"
#include "fixtures/testfiles.h"

#include <QBuffer>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace FHC;

namespace {
// The trailing newline is part of the hashed content, so changing this text invalidates the SHA1,
// MD5 and Adler32 values used in the rows below.
const QByteArray hello = "hello world\n";
const QByteArray helloSha1 = "22596363b3de40b06f981fb85d82312e8c0ed511";

QString unknownType(const QString &type)
{
    return QStringLiteral("The checksum header contained an unknown checksum type \"%1\"").arg(type);
}

// The header's value comes first and the computed one second. The two-argument arg() fills both
// places in one pass, so a percent sign in the first value cannot be taken for a placeholder.
QString mismatch(const QString &expected, const QString &computed)
{
    return QStringLiteral("The downloaded file does not match the checksum, it will be resumed. \"%1\" != \"%2\"")
        .arg(expected, computed);
}
} // namespace

class TestValidateChecksumHeader : public QObject
{
    Q_OBJECT

private slots:
    // An empty failure text means the file is expected to validate with
    // validType and validValue.
    void validateFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("validType");
        QTest::addColumn<QByteArray>("validValue");
        QTest::addColumn<QString>("failure");

        QTest::newRow("matches") << hello << "SHA1:" + helloSha1 << QByteArray("SHA1") << helloSha1 << QString();
        QTest::newRow("md5") << hello << QByteArray("MD5:6f5902ac237024bdd0c176cb93063dc4") << QByteArray("MD5")
                             << QByteArray("6f5902ac237024bdd0c176cb93063dc4") << QString();
        // Adler32 starts at 1 and no bytes change it, and the result is written without leading
        // zeros, hence "1" and not "00000001".
        QTest::newRow("empty file adler32") << QByteArray() << QByteArray("Adler32:1") << QByteArray("Adler32")
                                            << QByteArray("1") << QString();
        // Servers spell types and hex digits in either case; a correct
        // download must not be rejected for it. Results use our spelling.
        QTest::newRow("upper-case digest") << hello << "SHA1:" + helloSha1.toUpper() << QByteArray("SHA1") << helloSha1
                                           << QString();
        QTest::newRow("lower-case type") << hello << "sha1:" + helloSha1 << QByteArray("SHA1") << helloSha1 << QString();
        // Type and digest both differ in case from the result: "ADLER32:1E720467" has to come back
        // as "Adler32" and "1e720467".
        QTest::newRow("ADLER32") << hello << QByteArray("ADLER32:1E720467") << QByteArray("Adler32")
                                 << QByteArray("1e720467") << QString();

        QTest::newRow("wrong value") << hello << QByteArray("SHA1:0123") << QByteArray() << QByteArray()
                                     << mismatch("0123", helloSha1);
        // The header splits at its first colon, so the type is SHA1 and the rest, second colon
        // included, is the value, which then cannot equal the digest.
        QTest::newRow("two colons") << hello << "SHA1:" + helloSha1 + ":def" << QByteArray() << QByteArray()
                                    << mismatch(helloSha1 + ":def", helloSha1);
        // A colon with nothing after it is still well formed. The checksum is computed and
        // compared with the empty value, unlike a wholly empty header, which validates.
        QTest::newRow("empty value") << hello << QByteArray("SHA1:") << QByteArray() << QByteArray()
                                     << mismatch("", helloSha1);
        QTest::newRow("unknown type") << hello << QByteArray("CRC32:abc") << QByteArray() << QByteArray()
                                      << unknownType("CRC32");
        QTest::newRow("empty type") << hello << QByteArray(":abc") << QByteArray() << QByteArray() << unknownType("");
    }

    void validateFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, validType);
        QFETCH(QByteArray, validValue);
        QFETCH(QString, failure);

        QTemporaryDir dir;
        const QString path = dir.filePath("download");
        QVERIFY(writeFile(path, content));

        ValidateChecksumHeader validator;
        QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);
        // The expected warning has to be registered before start(), because QtTest fails a test
        // whose announced message does not turn up.
        if (header.startsWith("CRC32"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unknown checksum type: \"CRC32\""));
        validator.start(path, header);
        QCOMPARE(validated.count() + failed.count(), 0); // comes from the event loop
        QTRY_COMPARE(validated.count() + failed.count(), 1);

        if (failure.isEmpty()) {
            // value(0) yields an empty list when nothing failed, so an unexpected failure shows
            // its text here instead of tripping an out-of-range at() on the other spy.
            QCOMPARE(failed.value(0).value(0).toString(), QString());
            QCOMPARE(validated.at(0), (QList<QVariant> { validType, validValue }));
        } else {
            QCOMPARE(validated.value(0), QList<QVariant>());
            QCOMPARE(failed.at(0).at(0).toString(), failure);
        }
        // A second report would have been posted by the time the pool is idle.
        QThreadPool::globalInstance()->waitForDone();
        // Delivers whatever the workers posted to this thread, so the count below is final and
        // does not depend on timing.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(validated.count() + failed.count(), 1);

        // A value computed while the content came in gets the same verdict, at once.
        QByteArray type;
        QByteArray value;
        QVERIFY(parseChecksumHeader(header, &type, &value));
        ChecksumCalculator calculator(type);
        calculator.addData(content.constData(), content.size());
        ValidateChecksumHeader computed;
        QSignalSpy computedValid(&computed, &ValidateChecksumHeader::validated);
        QSignalSpy computedFailed(&computed, &ValidateChecksumHeader::validationFailed);
        // No event loop runs between this call and the count below, so the verdict has to be
        // emitted before validateComputed() returns.
        computed.validateComputed(header, calculator.type(), calculator.result());
        QCOMPARE(computedValid.count() + computedFailed.count(), 1);
        // The spy that stayed silent gives an empty list on both sides, so these two lines compare
        // which signal fired as well as its arguments.
        QCOMPARE(computedValid.value(0), validated.value(0));
        QCOMPARE(computedFailed.value(0), failed.value(0));
    }

    void nothingToComputeReportsAtOnce_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("valid");
        // An empty header means there is nothing to check and succeeds with empty type and value;
        // a header without a colon fails.
        QTest::newRow("empty header") << QByteArray() << true;
        QTest::newRow("malformed header") << QByteArray("SHA1") << false;
    }

    void nothingToComputeReportsAtOnce()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, valid);

        ReadGate gate; // shut: any read would hang the test
        std::atomic<bool> deleted { false };
        ValidateChecksumHeader validator;
        QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);
        if (!valid)
            QTest::ignoreMessage(QtWarningMsg, "Checksum header malformed: \"SHA1\"");
        validator.start(std::make_unique<GatedDevice>(hello, &gate, &deleted), header);

        // The device was handed over with the unique_ptr, and it must already be gone when start()
        // returns, though it was never read.
        QVERIFY(deleted);
        if (valid) {
            QCOMPARE(validated.count(), 1);
            QCOMPARE(validated.at(0), (QList<QVariant> { QByteArray(), QByteArray() }));
            QCOMPARE(failed.count(), 0);
        } else {
            QCOMPARE(failed.count(), 1);
            QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("The checksum header is malformed."));
            QCOMPARE(validated.count(), 0);
        }

        // A device its parent owns is left to the parent.
        QObject owner;
        // The QPointer turns null if the buffer is deleted, which is how the last check notices a
        // validator that deletes a device owned by its parent.
        QPointer<QBuffer> owned = new QBuffer(&owner);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^ASSERT: .* with message: .*no parent"));
        // An ignored message is consumed by one occurrence, so the second start() needs its own
        // registration.
        if (!valid)
            QTest::ignoreMessage(QtWarningMsg, "Checksum header malformed: \"SHA1\"");
        validator.start(std::unique_ptr<QIODevice>(owned.data()), header);
        QVERIFY(owned);
    }

    void validateDevice()
    {
        ReadGate gate(true);
        std::atomic<bool> deleted { false };
        ValidateChecksumHeader validator;
        QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
        validator.start(std::make_unique<GatedDevice>(hello, &gate, &deleted), "SHA1:" + helloSha1);
        // wait() only sees signals emitted while it runs. That works because the report arrives
        // through the event loop, not from within start().
        QVERIFY(validated.wait());
        QCOMPARE(validated.at(0), (QList<QVariant> { QByteArray("SHA1"), helloSha1 }));
        // The verdict may arrive before the worker has let go of the device, so the flag is read
        // only once the pool is idle.
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(deleted);
    }

    // Whatever keeps the checksum from being computed fails the download.
    void cannotCompute()
    {
        QTemporaryDir dir;
        ValidateChecksumHeader validator;
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Could not open file .*missing"));
        validator.start(dir.filePath("missing"), "SHA1:" + helloSha1);
        QVERIFY(failed.wait());
        // A file that cannot be opened yields no checksum type, so the failure names the header's
        // type as unknown even though SHA1 is supported. takeFirst() empties the spy for the
        // second half.
        QCOMPARE(failed.takeFirst().at(0).toString(), unknownType("SHA1"));

        QObject owner;
        auto *owned = new QBuffer(&owner);
        owned->setData(hello);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^ASSERT: .* with message: .*no parent"));
        validator.start(std::unique_ptr<QIODevice>(owned), "SHA1:" + helloSha1);
        // With a real checksum requested, the refusal of a parented device comes through the event
        // loop, whereas an empty or malformed header is reported at once.
        QVERIFY(failed.wait());
        QCOMPARE(failed.takeFirst().at(0).toString(), unknownType("SHA1"));
    }
};

QTEST_GUILESS_MAIN(TestValidateChecksumHeader)
#include "testvalidatechecksumheader.moc"
