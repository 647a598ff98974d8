// Whole-file encryption and decryption: the format (cipher text, then the
// tag), a file made by independent code, tampering, and failing files.

#include "e2e/encryptionhelper.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

using namespace FHC;
using namespace FHC::EncryptionHelper;

namespace {

const QByteArray key16 = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray iv16 = QByteArray::fromHex("101112131415161718191a1b1c1d1e1f");

QByteArray knownContent()
{
    QByteArray content(3000, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char((i * 7) % 251);
    return content;
}

} // namespace

class TestFileCipher : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QString path(const QString &name) const { return _dir.filePath(name); }

    void write(const QString &name, const QByteArray &data)
    {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(data), qint64(data.size()));
    }

    QByteArray read(const QString &name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one byte") << QByteArray("x");
        QTest::newRow("one block") << QByteArray(1024, 'b');
        QTest::newRow("blocks and a rest") << QByteArray(5000, 'r');
    }

    void roundTrip()
    {
        QFETCH(QByteArray, content);
        write(QStringLiteral("plain"), content);
        QFile in(path(QStringLiteral("plain"))), out(path(QStringLiteral("enc")));
        QByteArray tag;
        QVERIFY(fileEncryption(key16, iv16, &in, &out, tag));
        const QByteArray encrypted = read(QStringLiteral("enc"));
        QCOMPARE(encrypted.size(), content.size() + 16);
        QCOMPARE(encrypted.right(16), tag);

        QFile encIn(path(QStringLiteral("enc"))), decOut(path(QStringLiteral("dec")));
        QVERIFY(fileDecryption(key16, iv16, &encIn, &decOut));
        QCOMPARE(read(QStringLiteral("dec")), content);
    }

    // The same key and IV give the bytes python's AES-GCM gives.
    void knownAnswer()
    {
        write(QStringLiteral("plain"), knownContent());
        QFile in(path(QStringLiteral("plain"))), out(path(QStringLiteral("enc")));
        QByteArray tag;
        QVERIFY(fileEncryption(key16, iv16, &in, &out, tag));
        QCOMPARE(tag.toHex(), QByteArray("c2e24e3d0b2dd16fb9d72f88acc4bc46"));
        QCOMPARE(QCryptographicHash::hash(read(QStringLiteral("enc")), QCryptographicHash::Sha256).toHex(),
            QByteArray("0eb0315911f512586bc14a6c38e513dbe7c6ad8124f3e05b943cb878dd5f08ec"));
    }

    void decryptionRefusals_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<int>("flipAt"); // -1: none
        QTest::addColumn<int>("truncateTo"); // -1: none
        QTest::newRow("cipher byte") << key16 << iv16 << 10 << -1;
        QTest::newRow("tag byte") << key16 << iv16 << 3010 << -1;
        QTest::newRow("wrong key") << QByteArray(16, 'k') << iv16 << -1 << -1;
        QTest::newRow("wrong iv") << key16 << QByteArray(16, 'i') << -1 << -1;
        QTest::newRow("empty key") << QByteArray() << iv16 << -1 << -1;
        QTest::newRow("long key") << key16 + key16 << iv16 << -1 << -1;
        QTest::newRow("empty iv") << key16 << QByteArray() << -1 << -1;
        QTest::newRow("shorter than the tag") << key16 << iv16 << -1 << 10;
        QTest::newRow("tag cut") << key16 << iv16 << -1 << 3008;
    }

    void decryptionRefusals()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        QFETCH(int, flipAt);
        QFETCH(int, truncateTo);
        write(QStringLiteral("plain"), knownContent());
        {
            QFile in(path(QStringLiteral("plain"))), out(path(QStringLiteral("enc")));
            QByteArray tag;
            QVERIFY(fileEncryption(key16, iv16, &in, &out, tag));
        }
        QByteArray encrypted = read(QStringLiteral("enc"));
        if (flipAt >= 0)
            encrypted[flipAt] = char(encrypted.at(flipAt) ^ 0x01);
        if (truncateTo >= 0)
            encrypted.truncate(truncateTo);
        write(QStringLiteral("enc"), encrypted);

        QFile in(path(QStringLiteral("enc"))), out(path(QStringLiteral("dec")));
        QVERIFY(!fileDecryption(key, iv, &in, &out));
    }

    void encryptionRefusals_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        const QString plain = QStringLiteral("plain");
        QTest::newRow("empty key") << QByteArray() << iv16 << plain << QString();
        QTest::newRow("short key") << key16.left(8) << iv16 << plain << QString();
        QTest::newRow("empty iv") << key16 << QByteArray() << plain << QString();
        QTest::newRow("missing input") << key16 << iv16 << QStringLiteral("missing") << QString();
        QTest::newRow("output in a missing folder") << key16 << iv16 << plain << QStringLiteral("/nonexistent-dir/out");
        QTest::newRow("full disk") << key16 << iv16 << plain << QStringLiteral("/dev/full");
    }

    void encryptionRefusals()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        QFETCH(QString, input);
        QFETCH(QString, output);
        write(QStringLiteral("plain"), knownContent());
        QFile in(path(input)), out(output.isEmpty() ? path(QStringLiteral("enc")) : output);
        QByteArray tag;
        QVERIFY(!fileEncryption(key, iv, &in, &out, tag));
        QVERIFY(tag.isEmpty());
    }

    void decryptionToAFullDiskFails()
    {
        write(QStringLiteral("plain"), knownContent());
        {
            QFile in(path(QStringLiteral("plain"))), out(path(QStringLiteral("enc")));
            QByteArray tag;
            QVERIFY(fileEncryption(key16, iv16, &in, &out, tag));
        }
        QFile in(path(QStringLiteral("enc"))), out(QStringLiteral("/dev/full"));
        QVERIFY(!fileDecryption(key16, iv16, &in, &out));
        QFile missing(path(QStringLiteral("missing"))), out2(path(QStringLiteral("dec")));
        QVERIFY(!fileDecryption(key16, iv16, &missing, &out2));
    }
};

QTEST_GUILESS_MAIN(TestFileCipher)
#include "testfilecipher.moc"
