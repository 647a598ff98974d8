// The chunk-by-chunk decryptor against whole-file decryption, and the ways a
// stream can be fed wrongly.

#include "e2e/encryptionhelper.h"
#include "e2e/streamingdecryptor.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace FHC;
using namespace FHC::EncryptionHelper;

namespace {

// Encrypts known content with whole-file encryption, then hands the cipher text and the 16-byte
// tag behind it to a StreamingDecryptor in pieces. The chunked test goes through encrypt and feed
// and compares the result with the original content; the other tests call chunkDecryption directly
// to see how wrong sizes, a damaged tag or unusable parameters are answered. Each test builds a
// new decryptor, because position and failure carry over from one call to the next.
const QByteArray key16 = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray iv16 = QByteArray::fromHex("101112131415161718191a1b1c1d1e1f");

/// The encrypted form (cipher text and tag) of `content`, made by fileEncryption.
QByteArray encrypt(const QByteArray &content)
{
    // fileEncryption works on files, so the content passes through a directory that is removed on
    // return. A failure gives an empty array, which cannot be mistaken for a result: even empty
    // content encrypts to the 16 bytes of the tag.
    QTemporaryDir dir;
    QFile plain(dir.filePath(QStringLiteral("p"))), enc(dir.filePath(QStringLiteral("e")));
    if (!plain.open(QIODevice::WriteOnly) || plain.write(content) != content.size())
        return {};
    // Closing writes out buffered content before fileEncryption reads the file.
    plain.close();
    QByteArray tag;
    if (!fileEncryption(key16, iv16, &plain, &enc, tag) || !enc.open(QIODevice::ReadOnly))
        return {};
    return enc.readAll();
}

/// Feeds `stream` in chunks of the given sizes (the last takes the rest); sets `failed` when a call
/// does not return exactly the cipher text it was given.
QByteArray feed(StreamingDecryptor &decryptor, const QByteArray &stream, const QList<int> &sizes, bool *failed)
{
    QByteArray plain;
    int at = 0;
    *failed = false;
    for (int i = 0; i < sizes.size(); ++i) {
        // The last entry's own value is ignored: for 3016 bytes and sizes 1, 7, 2000, 500, 0 the
        // final piece is 3016 - 2508 = 508 bytes.
        const int n = i == sizes.size() - 1 ? stream.size() - at : sizes.at(i);
        const bool last = at + n == stream.size();
        const QByteArray out = decryptor.chunkDecryption(stream.constData() + at, quint64(n));
        // Only the piece that reaches the end carries the tag, which yields no plain text: a final
        // 508 bytes must return 492, a final 16 none. Sizes must therefore leave the whole tag to
        // the last piece.
        if (out.size() != n - (last ? 16 : 0)) {
            *failed = true;
            return plain;
        }
        plain += out;
        at += n;
    }
    return plain;
}

} // namespace

class TestStreamingDecryptor : public QObject
{
    Q_OBJECT

private slots:
    void chunked_data()
    {
        QTest::addColumn<int>("contentSize");
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("one call") << 3000 << QList<int> { 3016 };
        QTest::newRow("blocks, tag alone") << 3000 << QList<int> { 1024, 1024, 952, 16 };
        QTest::newRow("odd pieces") << 3000 << QList<int> { 1, 7, 2000, 500, 0 };
        QTest::newRow("last piece larger than a block") << 5000 << QList<int> { 100, 0 };
        QTest::newRow("empty content: tag only") << 0 << QList<int> { 16 };
    }

    void chunked()
    {
        QFETCH(int, contentSize);
        QFETCH(QList<int>, sizes);
        QByteArray content(contentSize, '\0');
        // The pattern repeats every 253 bytes, out of step with power-of-two chunks, so swapped
        // pieces would show: offset 0 holds 0, offset 1024 holds 12.
        for (int i = 0; i < contentSize; ++i)
            content[i] = char(i % 253);
        const QByteArray stream = encrypt(content);
        QCOMPARE(stream.size(), contentSize + 16);

        // The total includes the tag; it is what tells the decryptor which chunk is the last.
        StreamingDecryptor decryptor(key16, iv16, quint64(stream.size()));
        QVERIFY(decryptor.isInitialized());
        bool failed = false;
        const QByteArray plain = feed(decryptor, stream, sizes, &failed);
        QVERIFY(!failed);
        // An empty return for a lone tag looks the same as a failure, so feed alone cannot prove
        // that the tag was accepted.
        QVERIFY(decryptor.isFinished());
        QCOMPARE(plain, content);
    }

    void tagAloneReturnsEmpty()
    {
        const QByteArray stream = encrypt(QByteArray());
        StreamingDecryptor decryptor(key16, iv16, 16);
        QVERIFY(decryptor.chunkDecryption(stream.constData(), 16).isEmpty());
        QVERIFY(decryptor.isFinished());
        QVERIFY(decryptor.chunkDecryption(stream.constData(), 1).isEmpty()); // out of range once finished
    }

    void changedTagFails()
    {
        QByteArray stream = encrypt(QByteArray(2000, 'c'));
        // Flips one bit of the tag and leaves the cipher text intact, so only the tag check can
        // fail.
        stream[stream.size() - 1] = char(stream.at(stream.size() - 1) ^ 0x01);
        StreamingDecryptor decryptor(key16, iv16, quint64(stream.size()));
        // Plain text is handed out before the tag has been checked; the caller may rely on it only
        // once isFinished is true. The final 1016 bytes return nothing, although 1000 of them are
        // cipher text.
        QCOMPARE(decryptor.chunkDecryption(stream.constData(), 1000).size(), 1000);
        QVERIFY(decryptor.chunkDecryption(stream.constData() + 1000, quint64(stream.size() - 1000)).isEmpty());
        QVERIFY(!decryptor.isFinished());
        QVERIFY(decryptor.hasFailed());
    }

    // A failed decryptor answers nothing more, not even the chunk that would have fitted.
    void failureSticks_data()
    {
        QTest::addColumn<int>("firstChunk");
        QTest::addColumn<bool>("nullInput");
        QTest::newRow("zero size") << 0 << false;
        QTest::newRow("null input") << 100 << true;
        // The stream has 2016 bytes, so this size must be refused before the buffer is read.
        QTest::newRow("past the end") << 5000 << false;
    }

    void failureSticks()
    {
        QFETCH(int, firstChunk);
        QFETCH(bool, nullInput);
        const QByteArray stream = encrypt(QByteArray(2000, 'f'));
        StreamingDecryptor decryptor(key16, iv16, quint64(stream.size()));
        QVERIFY(decryptor.chunkDecryption(nullInput ? nullptr : stream.constData(), quint64(firstChunk)).isEmpty());
        QVERIFY(decryptor.hasFailed());
        // A new decryptor would accept this whole stream in one call; here the earlier failure
        // alone makes it return nothing.
        QVERIFY(decryptor.chunkDecryption(stream.constData(), quint64(stream.size())).isEmpty());
        QVERIFY(!decryptor.isFinished());
    }

    void shortLastChunkFails()
    {
        const QByteArray stream = encrypt(QByteArray(100, 's'));
        StreamingDecryptor decryptor(key16, iv16, quint64(stream.size()));
        QCOMPARE(decryptor.chunkDecryption(stream.constData(), 106).size(), 106); // ends inside the tag
        // Of 116 bytes 10 are left, fewer than a tag, so the final chunk cannot be verified.
        QVERIFY(decryptor.chunkDecryption(stream.constData() + 106, 10).isEmpty());
        QVERIFY(!decryptor.isFinished());
    }

    void notInitialized_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<quint64>("total");
        // Each row spoils one parameter and keeps the other two usable, so a refusal points to
        // that one.
        QTest::newRow("empty key") << QByteArray() << iv16 << quint64(100);
        QTest::newRow("short key") << key16.left(15) << iv16 << quint64(100);
        QTest::newRow("long key") << key16 + key16 << iv16 << quint64(100);
        QTest::newRow("empty iv") << key16 << QByteArray() << quint64(100);
        QTest::newRow("no size") << key16 << iv16 << quint64(0);
    }

    void notInitialized()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        QFETCH(quint64, total);
        StreamingDecryptor decryptor(key, iv, total);
        QVERIFY(!decryptor.isInitialized());
        const QByteArray data(100, 'd');
        QVERIFY(decryptor.chunkDecryption(data.constData(), 100).isEmpty());
        QVERIFY(!decryptor.isFinished());
    }
};

QTEST_GUILESS_MAIN(TestStreamingDecryptor)
#include "teststreamingdecryptor.moc"
