// The encrypted folder format against tools written from its description
// alone: from the mnemonic and what the server stores, the openssl command
// and python3-cryptography recover the plain files the client synced up; in
// reverse, metadata and a file the tools make sync down in plain form.

#include "fixtures/e2efixture.h"
#include "fixtures/e2etools.h"
#include "fixtures/enginefixture.h"

#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QtTest>

using namespace FHC;
using namespace EngineTest;
using E2eTest::opensslPassphraseKey;
using E2eTest::runTool;

namespace {

const QString blobTool = QStringLiteral(QUAYSTONE_TEST_DATA_DIR "/privatekeyblob.py");
const QString folderTool = QStringLiteral(QUAYSTONE_TEST_DATA_DIR "/folderformat.py");

QByteArray randomBytes(int size)
{
    QByteArray out(size, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(out.data()), size / 4);
    return out;
}

/// RSA-OAEP with SHA-256 as the openssl command does it.
QStringList oaep()
{
    return { QStringLiteral("-pkeyopt"), QStringLiteral("rsa_padding_mode:oaep"), QStringLiteral("-pkeyopt"), QStringLiteral("rsa_oaep_md:sha256"),
        QStringLiteral("-pkeyopt"), QStringLiteral("rsa_mgf1_md:sha256") };
}

} // namespace

class TestInteroperability : public QObject
{
    Q_OBJECT

private slots:
    void toolsReadWhatTheClientWritesAndTheClientReadsWhatToolsWrite()
    {
        EngineFixture f;
        E2eTest::offerEncryption(f.server);
        f.loadServerFacts();
        QVERIFY(E2eTest::createKeys(f.account));
        f.addDirectory(QStringLiteral("enc"));
        f.addFile(QStringLiteral("keep.txt"), "k");
        f.recordInSync();
        QCOMPARE(E2eTest::encryptFolder(f.server, f.account, f.journal.get(), user, QStringLiteral("enc")), int(EncryptFolderJob::Success));
        useRealPropagator(f);
        f.writeLocal(QStringLiteral("enc/a.txt"), "written by the client", syncedMtime);
        QVERIFY(f.runSync().success);
        const QString mnemonic = f.account->e2e()->mnemonic();

        // The private key, from the mnemonic and the server's blob: PBKDF2 by openssl, AES-GCM by python.
        const QByteArray blob = f.server.e2ee().privateKey(user);
        const QByteArray salt = QByteArray::fromBase64(blob.split('|').value(2));
        const QByteArray passphraseKey = opensslPassphraseKey(QString(mnemonic).remove(QLatin1Char(' ')), salt);
        QCOMPARE(passphraseKey.size(), 32);
        const QByteArray pem = runTool(QStringLiteral("python3"), { blobTool, QStringLiteral("open"), QString::fromLatin1(passphraseKey.toHex()) }, blob);
        QVERIFY(pem.startsWith("-----BEGIN PRIVATE KEY-----"));
        QTemporaryFile keyFile;
        QVERIFY(keyFile.open());
        keyFile.write(pem);
        keyFile.flush();

        // The metadata key, unwrapped by openssl: RSA, then base64 twice.
        const quint64 encId = f.server.find(user, QStringLiteral("enc"))->fileId;
        QJsonObject document = QJsonDocument::fromJson(f.server.e2ee().metadata(encId)).object();
        const QJsonObject keys = document.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("metadataKeys")).toObject();
        QCOMPARE(keys.size(), 1);
        const QString keyNumber = keys.keys().first();
        const QByteArray unwrapped = runTool(QStringLiteral("openssl"),
            QStringList { QStringLiteral("pkeyutl"), QStringLiteral("-decrypt"), QStringLiteral("-inkey"), keyFile.fileName() } + oaep(),
            QByteArray::fromBase64(keys.value(keyNumber).toString().toLatin1()));
        const QByteArray metadataKey = QByteArray::fromBase64(QByteArray::fromBase64(unwrapped));
        QCOMPARE(metadataKey.size(), 16);

        // The entry, and the content decrypted with its key.
        const QByteArray entries = runTool(QStringLiteral("python3"), { folderTool, QStringLiteral("entries"), QString::fromLatin1(metadataKey.toHex()) },
            QJsonDocument(document).toJson());
        const QJsonObject entry = QJsonDocument::fromJson(entries.trimmed()).object();
        QCOMPARE(entry.value(QStringLiteral("filename")).toString(), QStringLiteral("a.txt"));
        const QString name = entry.value(QStringLiteral("name")).toString();
        QCOMPARE(runTool(QStringLiteral("python3"), { folderTool, QStringLiteral("decrypt"), entry.value(QStringLiteral("key")).toString(), entry.value(QStringLiteral("iv")).toString() },
                     f.server.content(user, QStringLiteral("enc/") + name)),
            QByteArray("written by the client"));

        // In reverse: the metadata key wrapped by openssl, an entry and a file made by python.
        const QByteArray publicPem = runTool(QStringLiteral("openssl"), { QStringLiteral("pkey"), QStringLiteral("-in"), keyFile.fileName(), QStringLiteral("-pubout") });
        QTemporaryFile publicFile;
        QVERIFY(publicFile.open());
        publicFile.write(publicPem);
        publicFile.flush();
        const QByteArray wrapped = runTool(QStringLiteral("openssl"),
            QStringList { QStringLiteral("pkeyutl"), QStringLiteral("-encrypt"), QStringLiteral("-pubin"), QStringLiteral("-inkey"), publicFile.fileName() } + oaep(),
            metadataKey.toBase64().toBase64());
        QVERIFY(!wrapped.isEmpty());
        const QByteArray fileKey = randomBytes(16), iv = randomBytes(16);
        const QByteArray sealed = runTool(QStringLiteral("python3"), { folderTool, QStringLiteral("encrypt"), QString::fromLatin1(fileKey.toHex()), QString::fromLatin1(iv.toHex()) },
            "written by the tools");
        QCOMPARE(sealed.size(), int(sizeof("written by the tools") - 1 + 16));
        const QJsonObject toolEntry = QJsonDocument::fromJson(runTool(QStringLiteral("python3"),
            { folderTool, QStringLiteral("entry"), QString::fromLatin1(metadataKey.toHex()), keyNumber, QStringLiteral("tools.txt"), QString::fromLatin1(fileKey.toHex()),
                QString::fromLatin1(iv.toHex()), QString::fromLatin1(sealed.right(16).toHex()) })).object();
        QVERIFY(!toolEntry.isEmpty());

        const QString toolName = QString::fromLatin1(randomBytes(16).toHex());
        QJsonObject files = document.value(QStringLiteral("files")).toObject();
        files.insert(toolName, toolEntry);
        document.insert(QStringLiteral("files"), files);
        QJsonObject metadata = document.value(QStringLiteral("metadata")).toObject();
        metadata.insert(QStringLiteral("metadataKeys"), QJsonObject { { keyNumber, QString::fromLatin1(wrapped.toBase64()) } });
        document.insert(QStringLiteral("metadata"), metadata);
        f.server.e2ee().setMetadata(encId, QJsonDocument(document).toJson());
        f.server.createFile(user, QStringLiteral("enc/") + toolName, sealed, syncedMtime);

        const Outcome down = f.runSync();
        QVERIFY2(down.success, qPrintable(down.errors.join(QLatin1String("; "))));
        QFile plain(f.localPath(QStringLiteral("enc/tools.txt")));
        QVERIFY(plain.open(QIODevice::ReadOnly));
        QCOMPARE(plain.readAll(), QByteArray("written by the tools"));
        QVERIFY(!QFileInfo::exists(f.localPath(QStringLiteral("enc/") + toolName)));
    }
};

QTEST_GUILESS_MAIN(TestInteroperability)
#include "testinteroperability.moc"
