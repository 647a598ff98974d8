// Folder metadata with real keys: what new metadata stores, how replies are
// read (and when they are not trusted), and that keys and entries this
// account cannot read survive a write unchanged.

#include "fixtures/e2efixture.h"
#include "fixtures/netjobfixture.h"

#include "e2e/encryptionhelper.h"
#include "e2e/opensslhandles.h"

using namespace FHC;
using namespace E2eTest;

namespace {

const QString user = QStringLiteral("alice");

QJsonObject parse(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

EncryptedFile entry(const QString &encryptedName, const QString &plainName)
{
    EncryptedFile file;
    file.encryptedFilename = encryptedName;
    file.originalFilename = plainName;
    file.encryptionKey = EncryptionHelper::generateRandom(16);
    file.initializationVector = EncryptionHelper::generateRandom(16);
    file.authenticationTag = EncryptionHelper::generateRandom(16);
    file.mimetype = "text/plain";
    file.fileVersion = 1;
    return file;
}

QStringList describe(const QVector<EncryptedFile> &files)
{
    QStringList out;
    for (const auto &f : files)
        out.append(f.encryptedFilename + QLatin1Char('=') + f.originalFilename);
    return out;
}

} // namespace

class TestFolderMetadata : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    AccountPtr _account;
    AccountPtr _stranger; // another user's keys

    /// A metadata key stored for this account: RSA over base64 of base64 of the raw key.
    QByteArray storedKey(const QByteArray &raw) const
    {
        const OpenSsl::Pkey key = OpenSsl::publicKeyFromPem(_account->e2e()->publicKey().toPem());
        return EncryptionHelper::encryptStringAsymmetric(key.get(), raw.toBase64().toBase64());
    }

    static QJsonObject storedEntry(const QByteArray &metadataKey, int keyNumber, const QString &plainName, const QString &mimetype = QStringLiteral("text/plain"))
    {
        const QJsonObject inner { { QStringLiteral("key"), QString::fromLatin1(QByteArray(16, 'k').toBase64()) },
            { QStringLiteral("filename"), plainName }, { QStringLiteral("mimetype"), mimetype }, { QStringLiteral("version"), 1 } };
        return QJsonObject { { QStringLiteral("encrypted"),
                                 QString::fromLatin1(EncryptionHelper::encryptStringSymmetric(metadataKey, QJsonDocument(inner).toJson(QJsonDocument::Compact))) },
            { QStringLiteral("initializationVector"), QString::fromLatin1(QByteArray(16, 'i').toBase64()) },
            { QStringLiteral("authenticationTag"), QString::fromLatin1(QByteArray(16, 't').toBase64()) },
            { QStringLiteral("metadataKey"), keyNumber } };
    }

    static QByteArray document(const QJsonObject &keys, const QJsonObject &files)
    {
        const QJsonObject metadata { { QStringLiteral("metadataKeys"), keys }, { QStringLiteral("version"), 1 } };
        return metadataReply(QJsonDocument(QJsonObject { { QStringLiteral("metadata"), metadata }, { QStringLiteral("files"), files } }).toJson());
    }

private slots:
    void initTestCase()
    {
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->start());
        _server->addUser(user, QStringLiteral("pw"));
        _server->addUser(QStringLiteral("bob"), QStringLiteral("pw"));
        _account = NetJobTest::makeAccount(*_server, user);
        QVERIFY(createKeys(_account));
        _stranger = NetJobTest::makeAccount(*_server, QStringLiteral("bob"));
        QVERIFY(createKeys(_stranger));
    }

    void cleanupTestCase()
    {
        _account.reset();
        _stranger.reset();
        _server.reset();
    }

    // New metadata stores one key, numbered 0, and no entries; entries written
    // later come back as they went in, under key 0.
    void newMetadataRoundTrip()
    {
        FolderMetadata fresh(_account);
        QVERIFY(fresh.isValid());
        const QJsonObject stored = parse(fresh.encryptedMetadata());
        QCOMPARE(stored.value(QStringLiteral("files")).toObject(), QJsonObject());
        const QJsonObject metadata = stored.value(QStringLiteral("metadata")).toObject();
        QCOMPARE(metadata.value(QStringLiteral("metadataKeys")).toObject().keys(), QStringList { QStringLiteral("0") });
        QCOMPARE(metadata.value(QStringLiteral("version")).toInt(), 1);

        const EncryptedFile a = entry(QStringLiteral("aaaa"), QStringLiteral("a.txt"));
        fresh.addEncryptedFile(a);
        const QByteArray text = fresh.encryptedMetadata();
        QCOMPARE(parse(text).value(QStringLiteral("files")).toObject().value(QStringLiteral("aaaa")).toObject().value(QStringLiteral("metadataKey")).toInt(), 0);
        // Every write encrypts afresh.
        QVERIFY(text != fresh.encryptedMetadata());

        const FolderMetadata read(_account, metadataReply(text), 200);
        QVERIFY(read.isValid());
        QCOMPARE(read.files().size(), 1);
        const EncryptedFile b = read.files().first();
        QCOMPARE(b.originalFilename, a.originalFilename);
        QCOMPARE(b.encryptionKey, a.encryptionKey);
        QCOMPARE(b.initializationVector, a.initializationVector);
        QCOMPARE(b.authenticationTag, a.authenticationTag);
        QCOMPARE(b.mimetype, a.mimetype);
        QCOMPARE(b.fileVersion, 1);

        // Another account's keys read none of it.
        QVERIFY(!FolderMetadata(_stranger, metadataReply(text), 200).isValid());
    }

    // Only a 404 (or a new folder) means "no metadata yet"; anything else that
    // cannot be read is not valid and is never written back.
    void replies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("valid");

        QTest::newRow("404 with text") << QByteArray("{\"ocs\":{}}") << 404 << true;
        QTest::newRow("new folder") << QByteArray() << -1 << true;
        QTest::newRow("failed fetch") << QByteArray() << 500 << false;
        QTest::newRow("not JSON") << QByteArray("<html>") << 200 << false;
        QTest::newRow("no wrapper") << QByteArray("{\"metadata\":{},\"files\":{}}") << 200 << false;
        QTest::newRow("no keys") << document(QJsonObject(), QJsonObject()) << 200 << false;
        QTest::newRow("undecryptable key only") << document(QJsonObject { { QStringLiteral("0"), QStringLiteral("AAAA") } }, QJsonObject()) << 200 << false;
    }

    void replies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(bool, valid);
        FolderMetadata metadata(_account, reply, status);
        QCOMPARE(metadata.isValid(), valid);
        QVERIFY(metadata.files().isEmpty());
        metadata.addEncryptedFile(entry(QStringLiteral("bbbb"), QStringLiteral("b")));
        QCOMPARE(metadata.encryptedMetadata().isEmpty(), !valid);
    }

    // Keys 0, 1 and "07": names read as numbers; entries written back all go
    // under the newest key. Keys and entries that do not decrypt, and entries
    // whose encrypted name could not be a name, are written back as stored.
    void keysAndEntries()
    {
        const QByteArray key0 = QByteArray(16, '0'), key1 = QByteArray(16, '1'), key7 = QByteArray(16, '7');
        const QJsonObject keys { { QStringLiteral("0"), QString::fromLatin1(storedKey(key0)) }, { QStringLiteral("1"), QString::fromLatin1(storedKey(key1)) },
            { QStringLiteral("07"), QString::fromLatin1(storedKey(key7)) }, { QStringLiteral("9"), QStringLiteral("bm90IGEga2V5") } };
        const QJsonObject damaged { { QStringLiteral("encrypted"), QStringLiteral("AAAA|AAAA") }, { QStringLiteral("metadataKey"), 0 },
            { QStringLiteral("initializationVector"), QStringLiteral("aXY=") }, { QStringLiteral("authenticationTag"), QStringLiteral("dGFn") } };
        const QJsonObject files { { QStringLiteral("e0"), storedEntry(key0, 0, QStringLiteral("zero.txt")) },
            { QStringLiteral("e7"), storedEntry(key7, 7, QStringLiteral("seven"), QStringLiteral("inode/directory")) },
            { QStringLiteral("e9"), storedEntry(key1, 9, QStringLiteral("keyless")) }, // key 9 does not decrypt
            { QStringLiteral("bad"), damaged }, { QStringLiteral(".."), storedEntry(key0, 0, QStringLiteral("dots")) } };

        FolderMetadata metadata(_account, document(keys, files), 200);
        QVERIFY(metadata.isValid());
        QStringList seen = describe(metadata.files());
        seen.sort();
        QCOMPARE(seen, QStringList({ "..=", "bad=", "e0=zero.txt", "e7=seven", "e9=" }));
        for (const auto &f : metadata.files()) {
            if (f.encryptedFilename == QLatin1String("e7"))
                QCOMPARE(f.mimetype, QByteArray("httpd/unix-directory"));
            if (f.originalFilename.isEmpty())
                QVERIFY(f.encryptionKey.isEmpty());
        }

        const QJsonObject written = parse(metadata.encryptedMetadata());
        const QJsonObject writtenFiles = written.value(QStringLiteral("files")).toObject();
        const QJsonObject writtenKeys = written.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("metadataKeys")).toObject();
        QCOMPARE(writtenKeys.keys(), QStringList({ "0", "1", "7", "9" }));
        QCOMPARE(writtenKeys.value(QStringLiteral("9")), keys.value(QStringLiteral("9")));
        QCOMPARE(writtenFiles.value(QStringLiteral("bad")).toObject(), damaged);
        QCOMPARE(writtenFiles.value(QStringLiteral("e9")).toObject(), files.value(QStringLiteral("e9")).toObject());
        QCOMPARE(writtenFiles.value(QStringLiteral("..")).toObject(), files.value(QStringLiteral("..")).toObject());
        QCOMPARE(writtenFiles.value(QStringLiteral("e0")).toObject().value(QStringLiteral("metadataKey")).toInt(), 7);
        QCOMPARE(writtenFiles.value(QStringLiteral("e7")).toObject().value(QStringLiteral("metadataKey")).toInt(), 7);

        // Read back, the same entries.
        const FolderMetadata again(_account, metadataReply(QJsonDocument(written).toJson()), 200);
        QStringList seenAgain = describe(again.files());
        seenAgain.sort();
        QCOMPARE(seenAgain, seen);
    }

    // Replacing and removing hit the entry of one encrypted name, even where
    // two entries share a plain name.
    void replaceAndRemoveByEncryptedName()
    {
        FolderMetadata metadata(_account);
        metadata.addEncryptedFile(entry(QStringLiteral("one"), QStringLiteral("same.txt")));
        metadata.addEncryptedFile(entry(QStringLiteral("two"), QStringLiteral("same.txt")));
        metadata.addEncryptedFile(entry(QStringLiteral("three"), QStringLiteral("other.txt")));

        EncryptedFile replacement = entry(QStringLiteral("two"), QStringLiteral("same.txt"));
        metadata.addEncryptedFile(replacement);
        QCOMPARE(describe(metadata.files()), QStringList({ "one=same.txt", "three=other.txt", "two=same.txt" }));
        QCOMPARE(metadata.files().last().encryptionKey, replacement.encryptionKey);

        metadata.removeEncryptedFile(entry(QStringLiteral("one"), QStringLiteral("same.txt")));
        QCOMPARE(describe(metadata.files()), QStringList({ "three=other.txt", "two=same.txt" }));
        metadata.removeEncryptedFile(entry(QStringLiteral("none"), QStringLiteral("other.txt")));
        QCOMPARE(metadata.files().size(), 2);

        metadata.removeAllEncryptedFiles();
        QVERIFY(metadata.files().isEmpty());
        QCOMPARE(parse(metadata.encryptedMetadata()).value(QStringLiteral("files")).toObject(), QJsonObject());
    }
};

QTEST_GUILESS_MAIN(TestFolderMetadata)
#include "testfoldermetadata.moc"
