// The ciphers of end-to-end encryption: round trips, blobs made by other code
// from the format description, tampering, and the inputs that must fail.

#include "e2e/encryptionhelper.h"

#include <QRegularExpression>
#include <QtTest>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

using namespace FHC;
using namespace FHC::EncryptionHelper;

namespace {

struct PkeyFree { void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); } };
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

const QByteArray key16 = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray key32 = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// Made by independent code (python's AES-GCM) from the format: AES-128-GCM over
// the base64 of "quaystone metadata", key 00..0f, IV 10..1f.
const QByteArray knownStringBlob = "psah3hjqari0Kvbu6Ggeu5G6ZvQ0XvWQJ15l4iVtqv8WlUmEjpyTMw==|EBESExQVFhcYGRobHB0eHw==";
// AES-256-GCM over the base64 of a PEM text, key 00..1f, a 12-byte IV, salt "0123456789" x 4.
const QByteArray knownPrivateKeyBlob = "BEjuEjW6Z91sNzuijgworBepal3aOqE07pTYDqzwlTzYunC0D3ndRqymPXSxEfq7VwipoXQhEE+vt+acuerj31rfmUKEHVBxxzzdN13bXtshnw90tAidRNR7jOWJieui|ZGVmZ2hpamtsbW5v|MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTIzNDU2Nzg5MDEyMzQ1Njc4OQ==";
const QByteArray knownPem = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";

QByteArray flipByte(const QByteArray &base64Part, int index)
{
    QByteArray raw = QByteArray::fromBase64(base64Part);
    raw[index < 0 ? raw.size() + index : index] = char(raw.at(index < 0 ? raw.size() + index : index) ^ 0x01);
    return raw.toBase64();
}

Pkey rsaKey()
{
    return Pkey(EVP_RSA_gen(2048));
}

} // namespace

class TestEncryptionHelper : public QObject
{
    Q_OBJECT

private slots:
    void randomFilenameIsHex()
    {
        const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
        QSet<QByteArray> seen;
        for (int i = 0; i < 20; ++i) {
            const QByteArray name = generateRandomFilename();
            QVERIFY2(hex.match(QString::fromLatin1(name)).hasMatch(), name.constData());
            seen.insert(name);
        }
        QCOMPARE(seen.size(), 20);
    }

    void randomBytes()
    {
        QCOMPARE(generateRandom(0).size(), 0);
        QCOMPARE(generateRandom(40).size(), 40);
        QVERIFY(generateRandom(32) != generateRandom(32));
    }

    void passwordDerivation()
    {
        // PBKDF2-HMAC-SHA1, 1024 rounds, as python's hashlib computes it.
        const QByteArray salt = "salt-of-forty-bytes";
        QCOMPARE(generatePassword(QStringLiteral("abandonzoo"), salt).toHex(),
            QByteArray("0ba6859f845145ada766745cbc5581a6bdb66a6838e65de71136f4a1441ddba5"));
        QVERIFY(generatePassword(QStringLiteral("abandonzoo"), "another salt") != generatePassword(QStringLiteral("abandonzoo"), salt));
    }

    void splitParts_data()
    {
        QTest::addColumn<QByteArray>("blob");
        QTest::addColumn<QList<QByteArray>>("parts");
        QTest::newRow("bars") << QByteArray("a|b|c") << QList<QByteArray> { "a", "b", "c" };
        QTest::newRow("bars win over the old separator") << QByteArray("afA==b|c") << QList<QByteArray> { "afA==b", "c" };
        QTest::newRow("empty parts kept") << QByteArray("a||c|") << QList<QByteArray> { "a", "", "c", "" };
        QTest::newRow("old form") << QByteArray("aaafA==bbbfA==ccc") << QList<QByteArray> { "aaa", "bbb", "ccc" };
        QTest::newRow("single part") << QByteArray("abc") << QList<QByteArray> { "abc" };
    }

    void splitParts()
    {
        QFETCH(QByteArray, blob);
        QFETCH(QList<QByteArray>, parts);
        QCOMPARE(splitCipherParts(blob), parts);
    }

    void symmetricRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("{\"files\":{}}");
        QTest::newRow("binary") << QByteArray("\x00\xff|fA==\x7f", 9);
        QTest::newRow("large") << QByteArray(100000, 'x');
    }

    void symmetricRoundTrip()
    {
        QFETCH(QByteArray, data);
        const QByteArray blob = encryptStringSymmetric(key16, data);
        const QList<QByteArray> parts = blob.split('|');
        QCOMPARE(parts.size(), 2);
        QCOMPARE(QByteArray::fromBase64(parts.at(1)).size(), 16);
        QCOMPARE(QByteArray::fromBase64(parts.at(0)).size(), data.toBase64().size() + tagLength);
        QCOMPARE(decryptStringSymmetric(key16, blob), data);
        QVERIFY(encryptStringSymmetric(key16, data) != blob); // a new IV each time
    }

    void knownBlobs()
    {
        QCOMPARE(decryptStringSymmetric(key16, knownStringBlob), QByteArray("quaystone metadata"));
        QByteArray oldForm = knownStringBlob;
        oldForm.replace('|', "fA==");
        QCOMPARE(decryptStringSymmetric(key16, oldForm), QByteArray("quaystone metadata"));

        QCOMPARE(decryptPrivateKey(key32, knownPrivateKeyBlob), knownPem);
        QCOMPARE(extractPrivateKeySalt(knownPrivateKeyBlob), QByteArray("0123456789").repeated(4));
        QCOMPARE(decryptPrivateKey(key32, knownPrivateKeyBlob + "|extra|parts"), knownPem);
    }

    void privateKeyRoundTrip()
    {
        const QByteArray salt = generateRandom(40);
        const QByteArray key = generatePassword(QStringLiteral("wordswords"), salt);
        const QByteArray blob = encryptPrivateKey(key, knownPem, salt);
        QCOMPARE(blob.count('|'), 2);
        QCOMPARE(QByteArray::fromBase64(blob.split('|').at(1)).size(), 12);
        QCOMPARE(extractPrivateKeySalt(blob), salt);
        QCOMPARE(decryptPrivateKey(key, blob), knownPem);
        QVERIFY(decryptPrivateKey(generatePassword(QStringLiteral("wrongwords"), salt), blob).isEmpty());
    }

    // Each of these must fail with an empty result, never decrypt with a wrong key.
    void symmetricRefusals_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("blob");
        const QList<QByteArray> parts = knownStringBlob.split('|');
        QTest::newRow("cipher byte") << key16 << flipByte(parts.at(0), 0) + '|' + parts.at(1);
        QTest::newRow("tag byte") << key16 << flipByte(parts.at(0), -1) + '|' + parts.at(1);
        QTest::newRow("iv byte") << key16 << parts.at(0) + '|' + flipByte(parts.at(1), 3);
        QTest::newRow("wrong key") << QByteArray(16, 'k') << knownStringBlob;
        QTest::newRow("empty key") << QByteArray() << knownStringBlob;
        QTest::newRow("short key") << key16.left(15) << knownStringBlob;
        QTest::newRow("long key") << key32 << knownStringBlob;
        QTest::newRow("one part") << key16 << parts.at(0);
        QTest::newRow("no iv") << key16 << parts.at(0) + '|';
        QTest::newRow("shorter than the tag") << key16 << QByteArray(10, 'a').toBase64() + '|' + parts.at(1);
    }

    void symmetricRefusals()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, blob);
        QVERIFY(decryptStringSymmetric(key, blob).isEmpty());
    }

    void keyLengthsChecked_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("privateKeyCipher");
        QTest::newRow("string: empty") << QByteArray() << false;
        QTest::newRow("string: 15") << QByteArray(15, 'k') << false;
        QTest::newRow("string: 32") << QByteArray(32, 'k') << false;
        QTest::newRow("private key: empty") << QByteArray() << true;
        QTest::newRow("private key: 16") << QByteArray(16, 'k') << true;
        QTest::newRow("private key: 31") << QByteArray(31, 'k') << true;
    }

    void keyLengthsChecked()
    {
        QFETCH(QByteArray, key);
        QFETCH(bool, privateKeyCipher);
        if (privateKeyCipher) {
            QVERIFY(encryptPrivateKey(key, knownPem, "salt").isEmpty());
            QVERIFY(decryptPrivateKey(key, knownPrivateKeyBlob).isEmpty());
        } else {
            QVERIFY(encryptStringSymmetric(key, "data").isEmpty());
            QVERIFY(decryptStringSymmetric(key, knownStringBlob).isEmpty());
        }
    }

    void saltNeedsThreeParts()
    {
        QVERIFY(extractPrivateKeySalt(knownStringBlob).isEmpty());
        QVERIFY(extractPrivateKeySalt("single").isEmpty());
    }

    void pemConversion()
    {
        const Pkey key = rsaKey();
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        // The traditional RSA form comes back as PKCS#8.
        QVERIFY(PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr));
        QByteArray traditional(4096, '\0');
        traditional.resize(BIO_read(bio.get(), traditional.data(), traditional.size()));
        QVERIFY(traditional.startsWith("-----BEGIN RSA PRIVATE KEY-----"));
        const QByteArray pkcs8 = privateKeyToPem(traditional);
        QVERIFY(pkcs8.startsWith("-----BEGIN PRIVATE KEY-----"));
        QCOMPARE(privateKeyToPem(pkcs8), pkcs8);

        QVERIFY(privateKeyToPem("not a key").isEmpty());
        QVERIFY(privateKeyToPem(QByteArray()).isEmpty());
    }

    void rsaWrap()
    {
        const Pkey key = rsaKey();
        const QByteArray secret = generateRandom(16);
        const QByteArray wrapped = encryptStringAsymmetric(key.get(), secret);
        QCOMPARE(QByteArray::fromBase64(wrapped).size(), 256);
        QCOMPARE(decryptStringAsymmetric(key.get(), QByteArray::fromBase64(wrapped)), secret);

        // Another key pair cannot unwrap it, and a changed byte is refused.
        const Pkey other = rsaKey();
        QVERIFY(decryptStringAsymmetric(other.get(), QByteArray::fromBase64(wrapped)).isEmpty());
        QByteArray tampered = QByteArray::fromBase64(wrapped);
        tampered[100] = char(tampered.at(100) ^ 0x01);
        QVERIFY(decryptStringAsymmetric(key.get(), tampered).isEmpty());
    }

    // A key the wrap cannot use yields empty: the process goes on.
    void rsaWrapFailuresReturnEmpty()
    {
        const Pkey ec(EVP_EC_gen("P-256"));
        QVERIFY(ec);
        QVERIFY(encryptStringAsymmetric(ec.get(), "secret").isEmpty());
        QVERIFY(encryptStringAsymmetric(nullptr, "secret").isEmpty());
        QVERIFY(decryptStringAsymmetric(ec.get(), QByteArray(256, 'x')).isEmpty());
        QVERIFY(decryptStringAsymmetric(nullptr, QByteArray(256, 'x')).isEmpty());
        // Too long for one RSA-OAEP block of a 2048-bit key.
        const Pkey key = rsaKey();
        QVERIFY(encryptStringAsymmetric(key.get(), QByteArray(300, 'x')).isEmpty());
    }

    void standardStringInDebug()
    {
        QString text;
        QDebug(&text) << std::string("caf\xc3\xa9 x") << 1;
        QCOMPARE(text, QStringLiteral("\"caf\u00e9 x\" 1 "));
        text.clear();
        QDebug(&text).noquote().nospace() << std::string("a") << std::string("b");
        QCOMPARE(text, QStringLiteral("ab"));
    }

    void baseUrl()
    {
        QCOMPARE(e2eeBaseUrl(), QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v1/"));
    }
};

QTEST_GUILESS_MAIN(TestEncryptionHelper)
#include "testencryptionhelper.moc"
