// The encrypted helpers behind the propagation jobs, against the loopback
// server with real keys: the requests of each change in their order, and
// what an injected fault leaves behind (the item's end, the metadata, the
// lock, the journal, the encrypted copy).

#include "config/logger.h"
#include "e2e/propagateuploadencrypted.h"
#include "fixtures/e2efixture.h"
#include "fixtures/sessionenvironment.h"
#include "fixtures/uploadfixture.h"
#include "propagation/downloadtmpfilename.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace FHC;
using namespace RemoteJobTest;
using UploadTest::upload;

namespace {

/// The default helpers, with the wait after a refused lock cut short.
class ShortWaitFactory : public EncryptionJobFactory
{
public:
    PropagateUploadEncrypted *createUploadEncrypted(
        FarhavenPropagator *propagator, const QString &remoteParentPath, const SyncFileItemPtr &item, QObject *parent) override
    {
        auto *helper = EncryptionJobFactory::createUploadEncrypted(propagator, remoteParentPath, item, parent);
        helper->setLockRefusedDelay(10);
        return helper;
    }
};

/// Files in the private temporary directory named like an encrypted copy.
QStringList encryptedCopies()
{
    QStringList out;
    const QString dir = Logger::privateDirPath();
    if (dir.isEmpty())
        return out;
    QDirIterator it(dir, QDir::Files);
    while (it.hasNext()) {
        it.next();
        if (QRegularExpression(QStringLiteral("^[0-9a-f]{32}\\.")).match(it.fileName()).hasMatch())
            out.append(it.fileName());
    }
    return out;
}

} // namespace

class TestPropagateEncrypted : public QObject
{
    Q_OBJECT

    struct Setup
    {
        Fixture f;
        quint64 encId = 0;
        QString id; // encId as text
    };

    /// A fixture with keys and an empty encrypted folder "enc".
    static std::unique_ptr<Setup> encrypted()
    {
        auto s = std::make_unique<Setup>();
        Fixture &f = s->f;
        f.enableEncryption();
        f.factory = std::make_shared<ShortWaitFactory>();
        if (!E2eTest::createKeys(f.account))
            return nullptr;
        f.server.createDirectory(user, QStringLiteral("enc"));
        f.record(QStringLiteral("enc"), ItemTypeDirectory);
        if (E2eTest::encryptFolder(f.server, f.account, f.journal.get(), user, QStringLiteral("enc")) != EncryptFolderJob::Success)
            return nullptr;
        QDir().mkpath(f.localPath(QStringLiteral("enc")));
        s->encId = f.server.find(user, QStringLiteral("enc"))->fileId;
        s->id = QString::number(s->encId);
        f.server.log().clear();
        return s;
    }

    /// Requests as "METHOD path" below the API or WebDAV root; "+token" marks an "e2e-token".
    static QStringList requests(Fixture &f)
    {
        QStringList out;
        for (const auto &r : f.server.requests())
            out.append(E2eTest::requestLine(r));
        return out;
    }

    static QStringList plainNames(Setup &s, quint64 folderId)
    {
        QStringList names;
        for (const EncryptedFile &file : E2eTest::serverMetadata(s.f.server, s.f.account, folderId).files())
            names.append(file.originalFilename);
        names.sort();
        return names;
    }

    /// Uploads the file for real; its server-side name below "enc".
    static QString uploaded(Setup &s, const QString &path, const QByteArray &content)
    {
        const Outcome outcome = s.f.run({ upload(s.f, path, content) });
        if (outcome.item(path)->_status != SyncFileItem::Success)
            return QString();
        return QString::fromUtf8(s.f.row(path)._e2eMangledName);
    }

    static SyncFileItemPtr removal(Setup &s, const QString &path, ItemType type = ItemTypeFile)
    {
        const SyncJournalFileRecord rec = s.f.row(path);
        auto item = s.f.makeItem(path, TREELAY_INSTRUCTION_REMOVE, type);
        item->_encryptedFileName = QString::fromUtf8(rec._e2eMangledName);
        item->_isEncrypted = rec._isE2eEncrypted;
        item->_fileId = rec._fileId;
        return item;
    }

private slots:
    // Encrypted copies wait in the private directory below XDG_RUNTIME_DIR;
    // tests running beside this one must not show up in its checks.
    void initTestCase()
    {
        QVERIFY(_runtimeRoot.isValid());
        ProgramTest::usePrivateRuntimeDirectory(_runtimeRoot.path());
    }

    void encryptFolder_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("requestCount");
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("lockedAfter");

        QTest::newRow("all well") << Fault() << 4 << true << false;
        QTest::newRow("flag refused") << Fault::respond("PUT", QStringLiteral("/encrypted/"), 403) << 1 << false << false;
        QTest::newRow("lock refused") << Fault::respond("POST", QStringLiteral("/lock/"), 423) << 2 << false << false;
        QTest::newRow("store refused") << Fault::respond("POST", QStringLiteral("/meta-data/"), 500) << 4 << false << false;
        QTest::newRow("unlock fails") << Fault::respond("DELETE", QStringLiteral("/lock/"), 500) << 4 << false << true;
    }

    // Flag, lock, store, unlock, each after the previous one answered; a
    // refused store still unlocks, and is an error.
    void encryptFolder()
    {
        QFETCH(Fault, fault);
        QFETCH(int, requestCount);
        QFETCH(bool, success);
        QFETCH(bool, lockedAfter);
        Fixture f;
        QVERIFY(E2eTest::createKeys(f.account));
        const TestServer::FileNode *node = f.server.createDirectory(user, QStringLiteral("new"));
        const QString id = QString::number(node->fileId);
        if (fault.status)
            f.server.addFault(fault);

        // No journal record for the folder: it is encrypted all the same.
        EncryptFolderJob job(f.account, f.journal.get(), QStringLiteral("new"), f.server.treeContext().idForm(node->fileId).toLatin1());
        QSignalSpy finished(&job, &EncryptFolderJob::finished);
        job.start();
        QVERIFY(finished.wait(10000));
        QTest::qWait(0);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt() == EncryptFolderJob::Success, success);
        QCOMPARE(requests(f).mid(requests(f).size() - requestCount),
            QStringList({ "PUT encrypted/" + id, "POST lock/" + id, "POST meta-data/" + id, "DELETE lock/" + id + " +token" }).mid(0, requestCount));
        QCOMPARE(f.server.e2ee().isLocked(node->fileId), lockedAfter);
        if (success) {
            QVERIFY(job.errorString().isEmpty());
            const FolderMetadata stored = E2eTest::serverMetadata(f.server, f.account, node->fileId);
            QVERIFY(stored.isValid());
            QVERIFY(stored.files().isEmpty());
        }
        if (requestCount == 4 && !lockedAfter && !success)
            QVERIFY(!job.errorString().isEmpty());
    }

    // One file into an encrypted folder: listing, lock, metadata, content
    // with the token, unlock. A second upload keeps the name and key.
    void uploadFile()
    {
        auto s = encrypted();
        QVERIFY(s);
        const QString name = uploaded(*s, QStringLiteral("enc/a.txt"), "plain words");
        QVERIFY(QRegularExpression(QStringLiteral("^enc/[0-9a-f]{32}$")).match(name).hasMatch());
        QCOMPARE(requests(s->f), QStringList({ "PROPFIND enc", "POST lock/" + s->id, "GET meta-data/" + s->id, "PUT meta-data/" + s->id,
                                     "PUT " + name + " +token", "DELETE lock/" + s->id + " +token" }));
        QVERIFY(!s->f.server.content(user, name).contains("plain"));
        QCOMPARE(plainNames(*s, s->encId), QStringList { "a.txt" });
        QVERIFY(encryptedCopies().isEmpty());
        const EncryptedFile first = E2eTest::serverMetadata(s->f.server, s->f.account, s->encId).files().first();

        QCOMPARE(uploaded(*s, QStringLiteral("enc/a.txt"), "other words"), name);
        const QVector<EncryptedFile> files = E2eTest::serverMetadata(s->f.server, s->f.account, s->encId).files();
        QCOMPARE(files.size(), 1);
        QCOMPARE(files.first().encryptionKey, first.encryptionKey);
        QVERIFY(files.first().initializationVector != first.initializationVector);
        QVERIFY(files.first().authenticationTag != first.authenticationTag);
    }

    // Two entries of one plain name (another client's doing): the upload uses
    // the last and replaces that one only.
    void uploadWithTwoEntriesOfOneName()
    {
        auto s = encrypted();
        QVERIFY(s);
        FolderMetadata metadata = E2eTest::serverMetadata(s->f.server, s->f.account, s->encId);
        for (const char *name : { "11111111111111111111111111111111", "22222222222222222222222222222222" }) {
            EncryptedFile file;
            file.encryptedFilename = QString::fromLatin1(name);
            file.originalFilename = QStringLiteral("dup.txt");
            file.encryptionKey = QByteArray(16, name[0]);
            file.initializationVector = QByteArray(16, 'i');
            file.mimetype = "text/plain";
            file.fileVersion = 1;
            metadata.addEncryptedFile(file);
        }
        s->f.server.e2ee().setMetadata(s->encId, metadata.encryptedMetadata());

        QCOMPARE(uploaded(*s, QStringLiteral("enc/dup.txt"), "content"), QStringLiteral("enc/22222222222222222222222222222222"));
        const QVector<EncryptedFile> files = E2eTest::serverMetadata(s->f.server, s->f.account, s->encId).files();
        QCOMPARE(files.size(), 2);
        QCOMPARE(files.at(0).encryptedFilename, QStringLiteral("11111111111111111111111111111111"));
        QCOMPARE(files.at(0).initializationVector, QByteArray(16, 'i'));
        QCOMPARE(files.at(1).encryptedFilename, QStringLiteral("22222222222222222222222222222222"));
        QCOMPARE(files.at(1).encryptionKey, QByteArray(16, '2'));
        QVERIFY(files.at(1).initializationVector != QByteArray(16, 'i'));
    }

    // A new folder inside: an entry and a random name in the parent's
    // metadata under the parent's lock, then the folder made encrypted itself.
    void createFolder()
    {
        auto s = encrypted();
        QVERIFY(s);
        QVERIFY(QDir().mkpath(s->f.localPath(QStringLiteral("enc/sub"))));
        const Outcome outcome = s->f.run({ s->f.makeItem(QStringLiteral("enc/sub"), TREELAY_INSTRUCTION_NEW, ItemTypeDirectory) });
        QCOMPARE(outcome.item(QStringLiteral("enc/sub"))->_status, SyncFileItem::Success);
        const SyncJournalFileRecord rec = s->f.row(QStringLiteral("enc/sub"));
        QVERIFY(rec._isE2eEncrypted);
        const QString name = QString::fromUtf8(rec._e2eMangledName);
        QVERIFY(QRegularExpression(QStringLiteral("^enc/[0-9a-f]{32}$")).match(name).hasMatch());
        const TestServer::FileNode *node = s->f.server.find(user, name);
        QVERIFY(node && node->encrypted);
        const QString subId = QString::number(node->fileId);
        QCOMPARE(requests(s->f), QStringList({ "PROPFIND enc", "POST lock/" + s->id, "GET meta-data/" + s->id, "PUT meta-data/" + s->id,
                                     "MKCOL " + name + " +token", "DELETE lock/" + s->id + " +token", "PROPFIND " + name,
                                     "PUT encrypted/" + subId, "POST lock/" + subId, "POST meta-data/" + subId, "DELETE lock/" + subId + " +token" }));
        QCOMPARE(plainNames(*s, s->encId), QStringList { "sub" });
        QVERIFY(E2eTest::serverMetadata(s->f.server, s->f.account, node->fileId).isValid());
        QVERIFY(encryptedCopies().isEmpty());
    }

    // A folder without metadata gets its first by POST, without token.
    void uploadIntoFolderWithoutMetadata()
    {
        auto s = encrypted();
        QVERIFY(s);
        s->f.server.e2ee().setMetadata(s->encId, QByteArray());
        const QString name = uploaded(*s, QStringLiteral("enc/a.txt"), "x");
        QVERIFY(!name.isEmpty());
        QCOMPARE(requests(s->f).mid(2, 2), QStringList({ "GET meta-data/" + s->id, "POST meta-data/" + s->id }));
        QCOMPARE(plainNames(*s, s->encId), QStringList { "a.txt" });
    }

    void uploadFaults_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("otherClientLocks");
        QTest::addColumn<QStringList>("tail"); // the requests from the lock on; ID: the folder's id
        QTest::addColumn<bool>("metadataChanged");
        QTest::addColumn<bool>("lockedAfter");

        QTest::newRow("lock held elsewhere") << Fault() << true << QStringList { "POST lock/ID" } << false << true;
        QTest::newRow("metadata 500") << Fault::respond("GET", QStringLiteral("/meta-data/"), 500) << false
                                      << QStringList { "POST lock/ID", "GET meta-data/ID", "DELETE lock/ID +token" } << false << false;
        QTest::newRow("metadata unreadable") << Fault::respond("GET", QStringLiteral("/meta-data/"), 200, "{\"ocs\":{\"data\":{\"meta-data\":\"{}\"}}}") << false
                                             << QStringList { "POST lock/ID", "GET meta-data/ID", "DELETE lock/ID +token" } << false << false;
        QTest::newRow("metadata store 500") << Fault::respond("PUT", QStringLiteral("/meta-data/"), 500) << false
                                            << QStringList { "POST lock/ID", "GET meta-data/ID", "PUT meta-data/ID", "DELETE lock/ID +token" } << false << false;
        QTest::newRow("upload 507") << Fault::davError("PUT", QStringLiteral("^/remote.php/dav/files/alice/enc/"), 507, QStringLiteral("Sabre\\DAV\\Exception\\InsufficientStorage"), QStringLiteral("full"))
                                    << false << QStringList { "POST lock/ID", "GET meta-data/ID", "PUT meta-data/ID", "PUT NAME +token", "DELETE lock/ID +token" } << true << false;
        QTest::newRow("unlock 500") << Fault::respond("DELETE", QStringLiteral("/lock/"), 500) << false
                                    << QStringList { "POST lock/ID", "GET meta-data/ID", "PUT meta-data/ID", "PUT NAME +token", "DELETE lock/ID +token" } << true << true;
    }

    // Every failure leaves the folder's other entries in its metadata, and
    // the lock released unless the unlock itself failed (or another holds it).
    void uploadFaults()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, otherClientLocks);
        QFETCH(QStringList, tail);
        QFETCH(bool, metadataChanged);
        QFETCH(bool, lockedAfter);
        auto s = encrypted();
        QVERIFY(s);
        QVERIFY(!uploaded(*s, QStringLiteral("enc/keep.txt"), "kept").isEmpty());
        const QByteArray metadataBefore = s->f.server.e2ee().metadata(s->encId);
        QByteArray otherToken;
        if (otherClientLocks)
            otherToken = s->f.server.e2ee().lock(s->encId);
        if (fault.status)
            s->f.server.addFault(fault);
        s->f.server.log().clear();

        const Outcome outcome = s->f.run({ upload(s->f, QStringLiteral("enc/new.txt"), "new") });
        QVERIFY(outcome.finished);
        const auto item = outcome.item(QStringLiteral("enc/new.txt"));
        const bool unlockFailedAfterUpload = metadataChanged && lockedAfter;
        QCOMPARE(item->_status == SyncFileItem::Success, unlockFailedAfterUpload);

        QStringList seen = requests(s->f);
        const int lock = seen.indexOf("POST lock/" + s->id);
        QVERIFY(lock > 0);
        seen = seen.mid(lock);
        seen.replaceInStrings(item->_encryptedFileName.isEmpty() ? QStringLiteral("<none>") : item->_encryptedFileName, QStringLiteral("NAME"));
        tail.replaceInStrings(QStringLiteral("ID"), s->id);
        QCOMPARE(seen, tail);

        QCOMPARE(s->f.server.e2ee().metadata(s->encId) != metadataBefore, metadataChanged);
        QVERIFY(plainNames(*s, s->encId).contains(QStringLiteral("keep.txt")));
        QCOMPARE(s->f.server.e2ee().isLocked(s->encId), lockedAfter);
        if (otherClientLocks)
            QCOMPARE(s->f.server.e2ee().lockToken(s->encId), otherToken);
        QVERIFY(encryptedCopies().isEmpty());
    }

    void abortedChangeReleasesLock_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("upload") << true;
        QTest::newRow("delete") << false;
    }

    // A run aborted while the folder is locked (its metadata update held by
    // the server) does not leave the folder locked against other clients.
    void abortedChangeReleasesLock()
    {
        QFETCH(bool, upload);
        auto s = encrypted();
        QVERIFY(s);
        SyncFileItemPtr item;
        if (upload) {
            item = UploadTest::upload(s->f, QStringLiteral("enc/a.txt"), "a");
        } else {
            QVERIFY(!uploaded(*s, QStringLiteral("enc/a.txt"), "a").isEmpty());
            QVERIFY(QFile::remove(s->f.localPath(QStringLiteral("enc/a.txt"))));
            item = removal(*s, QStringLiteral("enc/a.txt"));
        }
        s->f.abortWhenHeld = "PUT";
        const Outcome outcome = s->f.run({ item });
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.success);
        QTRY_VERIFY_WITH_TIMEOUT(!s->f.server.e2ee().isLocked(s->encId), 10000);
        QVERIFY(!s->f.server.requests("DELETE", QStringLiteral("/lock/")).isEmpty());
        QVERIFY(encryptedCopies().isEmpty());
    }

    void download_data()
    {
        QTest::addColumn<QString>("damage"); // "", "content", "entry", "undecryptable", "cut", "fetched"
        QTest::newRow("plain back") << QString();
        QTest::newRow("tampered content") << QStringLiteral("content");
        QTest::newRow("no entry") << QStringLiteral("entry");
        QTest::newRow("entry undecryptable") << QStringLiteral("undecryptable");
        QTest::newRow("answer cut short") << QStringLiteral("cut");
        QTest::newRow("fetched whole by an earlier run") << QStringLiteral("fetched");
    }

    // The body is fetched under its server-side name and decrypted; damaged
    // content or a missing entry leaves no file, not even a partial one, and
    // nothing to resume from. A body an earlier run fetched whole is
    // decrypted too, never put in place as it is.
    void download()
    {
        QFETCH(QString, damage);
        auto s = encrypted();
        QVERIFY(s);
        const QString name = uploaded(*s, QStringLiteral("enc/a.txt"), "secret content");
        QVERIFY(!name.isEmpty());
        const SyncJournalFileRecord rec = s->f.row(QStringLiteral("enc/a.txt"));
        QVERIFY(QFile::remove(s->f.localPath(QStringLiteral("enc/a.txt"))));
        QVERIFY(s->f.journal->deleteFileRecord(QStringLiteral("enc/a.txt")));
        if (damage == QLatin1String("content")) {
            QByteArray content = s->f.server.content(user, name);
            content[3] = char(content[3] ^ 1);
            s->f.server.createFile(user, name, content);
        } else if (damage == QLatin1String("undecryptable")) {
            QJsonObject document = QJsonDocument::fromJson(s->f.server.e2ee().metadata(s->encId)).object();
            QJsonObject files = document.value(QStringLiteral("files")).toObject();
            QJsonObject entry = files.value(name.section(QLatin1Char('/'), -1)).toObject();
            entry.insert(QStringLiteral("encrypted"), QStringLiteral("AAAA|AAAA"));
            files.insert(name.section(QLatin1Char('/'), -1), entry);
            document.insert(QStringLiteral("files"), files);
            s->f.server.e2ee().setMetadata(s->encId, QJsonDocument(document).toJson());
        } else if (damage == QLatin1String("entry")) {
            FolderMetadata metadata = E2eTest::serverMetadata(s->f.server, s->f.account, s->encId);
            metadata.removeAllEncryptedFiles();
            s->f.server.e2ee().setMetadata(s->encId, metadata.encryptedMetadata());
        } else if (damage == QLatin1String("cut")) {
            // Without its checksum only the decryption can tell.
            Fault cut = Fault::truncateBody("GET", QRegularExpression::escape(name) + QLatin1Char('$'), 10);
            cut.droppedHeaders.append("FH-Checksum");
            s->f.server.addFault(cut);
        } else if (damage == QLatin1String("fetched")) {
            const QString tmpName = createDownloadTmpFileName(QStringLiteral("enc/a.txt"));
            QVERIFY(writeFile(s->f.localPath(tmpName), s->f.server.content(user, name)));
            SyncJournalDb::DownloadInfo entry;
            entry._tmpfile = tmpName;
            entry._etag = s->f.serverEtag(name);
            entry._valid = true;
            s->f.journal->setDownloadInfo(QStringLiteral("enc/a.txt"), entry);
        }
        s->f.server.log().clear();

        auto item = s->f.makeItem(QStringLiteral("enc/a.txt"), TREELAY_INSTRUCTION_NEW, ItemTypeFile);
        item->_direction = SyncFileItem::Down;
        item->_encryptedFileName = name;
        item->_etag = s->f.serverEtag(name);
        item->_size = s->f.server.content(user, name).size();
        item->_modtime = rec._modtime;
        const Outcome outcome = s->f.run({ item });
        QVERIFY(outcome.finished);
        const auto done = outcome.item(QStringLiteral("enc/a.txt"));
        const bool whole = damage.isEmpty() || damage == QLatin1String("fetched");
        if (whole) {
            QCOMPARE(done->_status, SyncFileItem::Success);
            QCOMPARE(readFile(s->f.localPath(QStringLiteral("enc/a.txt"))), QByteArray("secret content"));
            QStringList expected { "PROPFIND enc", "GET meta-data/" + s->id };
            if (damage.isEmpty())
                expected.append("GET " + name);
            QCOMPARE(requests(s->f), expected);
        } else {
            QCOMPARE(done->_status, SyncFileItem::NormalError);
            QVERIFY(!done->_errorString.isEmpty());
            QVERIFY(!QFileInfo::exists(s->f.localPath(QStringLiteral("enc/a.txt"))));
            // Without a usable entry the content is not even fetched.
            if (damage != QLatin1String("content") && damage != QLatin1String("cut"))
                QVERIFY(s->f.server.requests("GET", QStringLiteral("^/remote")).isEmpty());
        }
        // No leftovers, decrypted or not, whole or partial.
        const QStringList present = QDir(s->f.localPath(QStringLiteral("enc"))).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(present, whole ? QStringList { "a.txt" } : QStringList());
        QVERIFY(!s->f.journal->getDownloadInfo(QStringLiteral("enc/a.txt"))._valid);
        QVERIFY(!s->f.server.e2ee().isLocked(s->encId));
    }

    void deleteFile_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("otherClientLocks");
        QTest::addColumn<QStringList>("tail");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("lockedAfter");
        QTest::addColumn<bool>("entryRemoved");

        const QStringList all { "POST lock/ID", "GET meta-data/ID", "PUT meta-data/ID", "DELETE NAME +token", "DELETE lock/ID +token" };
        QTest::newRow("all well") << Fault() << false << all << true << false << true;
        QTest::newRow("no metadata") << Fault::respond("GET", QStringLiteral("/meta-data/"), 404) << false
                                     << QStringList { "POST lock/ID", "GET meta-data/ID", "DELETE NAME +token", "DELETE lock/ID +token" } << true << false << false;
        QTest::newRow("lock held elsewhere") << Fault() << true << QStringList { "POST lock/ID" } << false << true << false;
        QTest::newRow("metadata 500") << Fault::respond("GET", QStringLiteral("/meta-data/"), 500) << false
                                      << QStringList { "POST lock/ID", "GET meta-data/ID", "DELETE lock/ID +token" } << false << false << false;
        QTest::newRow("metadata unreadable") << Fault::respond("GET", QStringLiteral("/meta-data/"), 200, "{}") << false
                                             << QStringList { "POST lock/ID", "GET meta-data/ID", "DELETE lock/ID +token" } << false << false << false;
        QTest::newRow("metadata update 500") << Fault::respond("PUT", QStringLiteral("/meta-data/"), 500) << false
                                             << QStringList { "POST lock/ID", "GET meta-data/ID", "PUT meta-data/ID", "DELETE lock/ID +token" } << false << false << false;
        QTest::newRow("delete 423") << Fault::davError("DELETE", QStringLiteral("^/remote.php/dav/"), 423, QStringLiteral("Sabre\\DAV\\Exception\\Locked"), QStringLiteral("locked"))
                                    << false << all << false << false << true;
        QTest::newRow("delete 200") << Fault::respond("DELETE", QStringLiteral("^/remote.php/dav/"), 200) << false << all << false << false << true;
        QTest::newRow("unlock 500") << Fault::respond("DELETE", QStringLiteral("/lock/"), 500) << false << all << true << true << true;
    }

    // One lock over metadata and content; the item's entry goes with it, the
    // folder's other entries stay; the journal record only goes with the file.
    void deleteFile()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, otherClientLocks);
        QFETCH(QStringList, tail);
        QFETCH(bool, deleted);
        QFETCH(bool, lockedAfter);
        QFETCH(bool, entryRemoved);
        auto s = encrypted();
        QVERIFY(s);
        QVERIFY(!uploaded(*s, QStringLiteral("enc/keep.txt"), "kept").isEmpty());
        const QString name = uploaded(*s, QStringLiteral("enc/gone.txt"), "gone");
        QVERIFY(!name.isEmpty());
        QVERIFY(QFile::remove(s->f.localPath(QStringLiteral("enc/gone.txt"))));
        if (otherClientLocks)
            s->f.server.e2ee().lock(s->encId);
        if (fault.status)
            s->f.server.addFault(fault);
        s->f.server.log().clear();

        const Outcome outcome = s->f.run({ removal(*s, QStringLiteral("enc/gone.txt")) });
        QVERIFY(outcome.finished);
        const auto item = outcome.item(QStringLiteral("enc/gone.txt"));
        QCOMPARE(item->_status == SyncFileItem::Success, deleted && !lockedAfter);
        if (item->_status != SyncFileItem::Success)
            QVERIFY(!item->_errorString.isEmpty());

        QStringList seen = requests(s->f);
        seen = seen.mid(seen.indexOf("POST lock/" + s->id));
        seen.replaceInStrings(name, QStringLiteral("NAME"));
        tail.replaceInStrings(QStringLiteral("ID"), s->id);
        QCOMPARE(seen, tail);

        QCOMPARE(!s->f.server.find(user, name), deleted);
        QCOMPARE(!s->f.row(QStringLiteral("enc/gone.txt")).isValid(), deleted);
        QCOMPARE(plainNames(*s, s->encId), entryRemoved ? QStringList { "keep.txt" } : QStringList({ "gone.txt", "keep.txt" }));
        QCOMPARE(s->f.server.e2ee().isLocked(s->encId), lockedAfter);
    }

    // Without children in the journal: no lock, only the flag and the folder.
    void deleteEmptyEncryptedFolder()
    {
        auto s = encrypted();
        QVERIFY(s);
        QVERIFY(QDir(s->f.localPath(QStringLiteral("enc"))).removeRecursively());
        const Outcome outcome = s->f.run({ removal(*s, QStringLiteral("enc"), ItemTypeDirectory) });
        QCOMPARE(outcome.item(QStringLiteral("enc"))->_status, SyncFileItem::Success);
        QCOMPARE(requests(s->f), QStringList({ "DELETE encrypted/" + s->id, "DELETE enc" }));
        QVERIFY(!s->f.server.find(user, QStringLiteral("enc")));
        QVERIFY(!s->f.row(QStringLiteral("enc")).isValid());
    }

    void deleteEncryptedFolder_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("all well") << Fault() << true;
        QTest::newRow("a child's delete 423") << Fault::davError("DELETE", QStringLiteral("^/remote.php/dav/files/alice/enc/[0-9a-f]+$"), 423,
                                                  QStringLiteral("Sabre\\DAV\\Exception\\Locked"), QStringLiteral("locked"))
                                              << false;
        QTest::newRow("flag clearing 500") << Fault::respond("DELETE", QStringLiteral("/encrypted/"), 500) << false;
    }

    // The children under the lock, all at once; then the flag, by the
    // number the folder's id begins with, and the folder without token. A
    // child the journal knows only by its plain name is never deleted by an
    // empty path: it goes with the folder.
    void deleteEncryptedFolder()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, deleted);
        auto s = encrypted();
        QVERIFY(s);
        QStringList names;
        for (const QString &file : { QStringLiteral("enc/1.txt"), QStringLiteral("enc/2.txt"), QStringLiteral("enc/3.txt") })
            names.append(uploaded(*s, file, "x"));
        QVERIFY(!names.contains(QString()));
        SyncJournalFileRecord plain = s->f.row(QStringLiteral("enc/1.txt"));
        plain._path = "enc/plain.txt";
        plain._e2eMangledName.clear();
        QVERIFY(s->f.journal->setFileRecord(plain));
        QVERIFY(QDir(s->f.localPath(QStringLiteral("enc"))).removeRecursively());
        if (fault.status)
            s->f.server.addFault(fault);
        s->f.server.log().clear();

        auto item = removal(*s, QStringLiteral("enc"), ItemTypeDirectory);
        QVERIFY(item->_isEncrypted && item->_encryptedFileName.isEmpty());
        // The id as listings give it: the server's instance after the number.
        item->_fileId = s->f.server.treeContext().idForm(s->encId).toLatin1();
        QVERIFY(item->_fileId.startsWith("000") && item->_fileId.size() > 8);
        const Outcome outcome = s->f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.item(QStringLiteral("enc"))->_status == SyncFileItem::Success, deleted);

        QStringList seen = requests(s->f);
        names.sort();
        QStringList expected { "PROPFIND enc", "POST lock/" + s->id, "GET meta-data/" + s->id, "PUT meta-data/" + s->id };
        QStringList childDeletes = seen.mid(4, 3);
        childDeletes.sort();
        QStringList expectedChildren;
        for (const QString &name : names)
            expectedChildren.append("DELETE " + name + " +token");
        QCOMPARE(childDeletes, expectedChildren);
        QCOMPARE(seen.mid(0, 4), expected);
        QCOMPARE(seen.at(7), "DELETE lock/" + s->id + " +token");
        // Never a DELETE of the sync root.
        QVERIFY(!seen.contains(QStringLiteral("DELETE ")));
        if (QByteArray(QTest::currentDataTag()) == "a child's delete 423") {
            QCOMPARE(seen.size(), 8);
            QVERIFY(s->f.server.find(user, QStringLiteral("enc")));
            QVERIFY(s->f.server.find(user, QStringLiteral("enc"))->encrypted);
            // The refused child keeps its record; the deleted ones lost theirs.
            int records = 0;
            for (const QString &file : { QStringLiteral("enc/1.txt"), QStringLiteral("enc/2.txt"), QStringLiteral("enc/3.txt") })
                records += s->f.row(file).isValid() ? 1 : 0;
            QCOMPARE(records, 1);
        } else {
            QCOMPARE(seen.at(8), "DELETE encrypted/" + s->id);
            if (deleted) {
                QCOMPARE(seen.mid(9), QStringList { "DELETE enc" });
                QVERIFY(!s->f.server.find(user, QStringLiteral("enc")));
                QVERIFY(!s->f.row(QStringLiteral("enc")).isValid());
                QVERIFY(!s->f.row(QStringLiteral("enc/plain.txt")).isValid());
            } else {
                QCOMPARE(seen.size(), 9);
                QVERIFY(s->f.server.find(user, QStringLiteral("enc")));
            }
        }
        QVERIFY(!s->f.server.e2ee().isLocked(s->encId));
    }

private:
    QTemporaryDir _runtimeRoot;
};

QTEST_GUILESS_MAIN(TestPropagateEncrypted)
#include "testpropagateencrypted.moc"
