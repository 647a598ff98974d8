// Whole runs inside an end-to-end encrypted folder: what the server holds
// (random names, cipher text, metadata naming the files), a second client
// with the same keys that gets the plain files back, and deletes of a file
// and of the encrypted folder itself.

#include "common/journal/syncjournaldb.h"
#include "config/filesystem.h"
#include "e2e/encryptionhelper.h"
#include "fixtures/credsfixture.h"
#include "fixtures/e2efixture.h"
#include "fixtures/enginefixture.h"
#include "fixtures/testfiles.h"

#include <QRegularExpression>
#include <QtTest>

using namespace FHC;
using namespace EngineTest;

namespace {

const QRegularExpression randomName(QStringLiteral("^[0-9a-f]{32}$"));

/// Another client of the same account: a folder and a journal of its own.
struct SecondClient
{
    explicit SecondClient(const AccountPtr &account, const QString &remoteRoot = QStringLiteral("/"))
        : journal(dbDir.filePath(QStringLiteral("journal.db")))
        , engine(account, local.path() + QLatin1Char('/'), remoteRoot, &journal)
    {
        SyncOptions options;
        options._parallelNetworkJobs = 1;
        engine.setSyncOptions(options);
    }

    bool sync()
    {
        QSignalSpy finished(&engine, &SyncEngine::finished);
        QSignalSpy completed(&engine, &SyncEngine::itemCompleted);
        engine.startSync();
        const bool ok = finished.wait(30000) && finished.first().first().toBool();
        lastCompleted = completed.size();
        return ok;
    }
    int lastCompleted = 0;

    QString path(const QString &relative) const { return local.path() + QLatin1Char('/') + relative; }

    QTemporaryDir local;
    QTemporaryDir dbDir;
    SyncJournalDb journal;
    SyncEngine engine;
};

} // namespace

class TestSyncEncrypted : public QObject
{
    Q_OBJECT

    /// An engine over an empty folder "enc" that has just been made encrypted.
    static void encryptedFolder(EngineFixture &f)
    {
        E2eTest::offerEncryption(f.server);
        f.loadServerFacts();
        QVERIFY(E2eTest::createKeys(f.account));
        f.addDirectory(QStringLiteral("enc"));
        f.addFile(QStringLiteral("keep.txt"), "k"); // so that no run deletes everything
        f.recordInSync();
        QCOMPARE(E2eTest::encryptFolder(f.server, f.account, f.journal.get(), user, QStringLiteral("enc")), int(EncryptFolderJob::Success));
        QVERIFY(f.record(QStringLiteral("enc"))._isE2eEncrypted);
        useRealPropagator(f);
    }

    /// The plain names of a folder's entries, by encrypted name, as its metadata on the server holds them.
    static QMap<QString, QString> plainNames(EngineFixture &f, const QString &path)
    {
        QMap<QString, QString> names;
        const TestServer::FileNode *node = f.server.find(user, path);
        if (!node)
            return names;
        for (const EncryptedFile &file : E2eTest::serverMetadata(f.server, f.account, node->fileId).files())
            names.insert(file.encryptedFilename, file.originalFilename);
        return names;
    }

    /// The requests from the first lock on, as "METHOD path" below the API or WebDAV root; "+token" marks an "e2e-token".
    static QStringList changeRequests(EngineFixture &f)
    {
        QStringList out;
        bool locked = false;
        for (const auto &r : f.server.requests()) {
            const QString line = E2eTest::requestLine(r);
            locked = locked || line.startsWith(QLatin1String("POST lock/"));
            if (locked)
                out.append(line);
        }
        return out;
    }

    /// The children of a server folder.
    static QStringList serverChildren(EngineFixture &f, const QString &path)
    {
        QStringList names;
        const TestServer::FileNode *node = f.server.find(user, path);
        if (node) {
            for (const auto &child : node->children)
                names.append(child.first);
        }
        names.sort();
        return names;
    }

private slots:
    void uploadDownloadAndDelete()
    {
        // All of it logged at debug level: no secret may show.
        CredsTest::LogRecorder log(QStringLiteral("*.debug=true"));
        QStringList secrets;
        EngineFixture f;
        encryptedFolder(f);
        secrets << f.account->e2e()->mnemonic();
        const QList<QByteArray> pemLines = f.account->e2e()->privateKey().split('\n');
        secrets << QString::fromLatin1(pemLines.value(pemLines.size() / 2));
        f.writeLocal(QStringLiteral("enc/a.txt"), "alpha content", syncedMtime);
        f.writeLocal(QStringLiteral("enc/sub/b.txt"), "beta content", syncedMtime);

        const Outcome upload = f.runSync();
        QVERIFY2(upload.success, qPrintable(upload.errors.join(QLatin1String("; "))));

        // The server holds random names only; the metadata gives the plain ones.
        const QStringList top = serverChildren(f, QStringLiteral("enc"));
        QCOMPARE(top.size(), 2);
        for (const QString &name : top)
            QVERIFY2(randomName.match(name).hasMatch(), qPrintable(name));
        const QMap<QString, QString> topNames = plainNames(f, QStringLiteral("enc"));
        QCOMPARE(QStringList(topNames.keys()), top);
        const QString aName = topNames.key(QStringLiteral("a.txt"));
        const QString subName = topNames.key(QStringLiteral("sub"));
        QVERIFY(!aName.isEmpty() && !subName.isEmpty());
        for (const EncryptedFile &file : E2eTest::serverMetadata(f.server, f.account, f.server.find(user, QStringLiteral("enc"))->fileId).files()) {
            if (file.originalFilename == QLatin1String("sub")) {
                QCOMPARE(file.mimetype, QByteArray("httpd/unix-directory"));
                QVERIFY(file.authenticationTag.isEmpty());
            }
        }
        const QString subPath = QStringLiteral("enc/") + subName;
        const QStringList inner = serverChildren(f, subPath);
        QCOMPARE(inner.size(), 1);
        QCOMPARE(plainNames(f, subPath).value(inner.first()), QStringLiteral("b.txt"));
        for (const QString &folder : { QStringLiteral("enc"), subPath }) {
            for (const EncryptedFile &file : E2eTest::serverMetadata(f.server, f.account, f.server.find(user, folder)->fileId).files()) {
                if (!file.encryptionKey.isEmpty())
                    secrets << QString::fromLatin1(file.encryptionKey.toBase64()) << QString::fromLatin1(file.encryptionKey.toHex());
            }
        }

        // Cipher text, never the plain content.
        const QByteArray stored = f.server.content(user, QStringLiteral("enc/") + aName);
        QCOMPARE(stored.size(), int(sizeof("alpha content") - 1 + 16));
        QVERIFY(!stored.contains("alpha"));
        QVERIFY(!f.server.content(user, subPath + QLatin1Char('/') + inner.first()).contains("beta"));
        QVERIFY(!f.server.e2ee().isLocked(f.server.find(user, QStringLiteral("enc"))->fileId));

        // The journal knows the server-side names.
        QCOMPARE(f.record(QStringLiteral("enc/a.txt"))._e2eMangledName, (QStringLiteral("enc/") + aName).toUtf8());
        QVERIFY(f.record(QStringLiteral("enc/a.txt"))._isE2eEncrypted);

        // A second client with the same keys gets the plain files.
        {
            SecondClient second(f.account);
            QVERIFY(second.sync());
            QCOMPARE(readFile(second.path(QStringLiteral("enc/a.txt"))), QByteArray("alpha content"));
            QCOMPARE(readFile(second.path(QStringLiteral("enc/sub/b.txt"))), QByteArray("beta content"));
            QVERIFY(!QFileInfo::exists(second.path(QStringLiteral("enc/") + aName)));
            // Settled: the next runs find nothing to do.
            QVERIFY(second.sync());
            QVERIFY(second.sync());
            QCOMPARE(second.lastCompleted, 0);
        }
        const Outcome settled = f.runSync();
        QVERIFY(settled.success);
        const Outcome idle = f.runSync();
        QCOMPARE(idle.completed.size(), 0);

        // Metadata that cannot be had during discovery: nothing in the folder is taken as gone or new.
        {
            const int fault = f.server.addFault(NetJobTest::always(TestServer::Fault::respond("GET", QStringLiteral("/meta-data/"), 500)));
            const Outcome blind = f.runSync();
            f.server.removeFault(fault);
            QVERIFY(QFileInfo::exists(f.localPath(QStringLiteral("enc/a.txt"))));
            QVERIFY(QFileInfo::exists(f.localPath(QStringLiteral("enc/sub/b.txt"))));
            QCOMPARE(serverChildren(f, QStringLiteral("enc")), top);
            QVERIFY(f.record(QStringLiteral("enc/a.txt")).isValid());
            for (const auto &item : blind.completed)
                QVERIFY2(!item->_file.startsWith(QLatin1String("enc/")) || item->_instruction == TREELAY_INSTRUCTION_IGNORE, qPrintable(item->_file));
        }

        // An edit keeps the file's server-side name.
        f.writeLocal(QStringLiteral("enc/a.txt"), "alpha edited", syncedMtime + 10);
        const Outcome edit = f.runSync();
        QVERIFY2(edit.success, qPrintable(edit.errors.join(QLatin1String("; "))));
        QCOMPARE(serverChildren(f, QStringLiteral("enc")), top);
        QCOMPARE(f.server.content(user, QStringLiteral("enc/") + aName).size(), int(sizeof("alpha edited") - 1 + 16));

        // A rename is a new file under a new random name, and the old one's removal.
        QVERIFY(QFile::rename(f.localPath(QStringLiteral("enc/sub/b.txt")), f.localPath(QStringLiteral("enc/sub/c.txt"))));
        const Outcome rename = f.runSync();
        QVERIFY2(rename.success, qPrintable(rename.errors.join(QLatin1String("; "))));
        QCOMPARE(QStringList(plainNames(f, subPath).values()), QStringList { QStringLiteral("c.txt") });
        const QStringList renamed = serverChildren(f, subPath);
        QCOMPARE(renamed.size(), 1);
        QVERIFY(renamed.first() != inner.first());

        // Deleting the file takes its entry out of the metadata.
        QVERIFY(QFile::remove(f.localPath(QStringLiteral("enc/a.txt"))));
        f.server.log().clear();
        const Outcome removeFile = f.runSync();
        QVERIFY2(removeFile.success, qPrintable(removeFile.errors.join(QLatin1String("; "))));
        const QString encId = QString::number(f.server.find(user, QStringLiteral("enc"))->fileId);
        QCOMPARE(changeRequests(f), QStringList({ "POST lock/" + encId, "GET meta-data/" + encId, "PUT meta-data/" + encId,
                                        "DELETE enc/" + aName + " +token", "DELETE lock/" + encId + " +token" }));
        QCOMPARE(serverChildren(f, QStringLiteral("enc")), QStringList { subName });
        QCOMPARE(QStringList(plainNames(f, QStringLiteral("enc")).values()), QStringList { QStringLiteral("sub") });
        QVERIFY(!f.record(QStringLiteral("enc/a.txt")).isValid());

        // Deleting the encrypted folder: its children under the lock, then the folder.
        QVERIFY(QDir(f.localPath(QStringLiteral("enc"))).removeRecursively());
        f.server.log().clear();
        const Outcome removeFolder = f.runSync();
        QVERIFY2(removeFolder.success, qPrintable(removeFolder.errors.join(QLatin1String("; "))));
        QVERIFY(!f.server.find(user, QStringLiteral("enc")));
        QCOMPARE(changeRequests(f), QStringList({ "POST lock/" + encId, "GET meta-data/" + encId, "PUT meta-data/" + encId,
                                        "DELETE " + subPath + " +token", "DELETE lock/" + encId + " +token", "DELETE encrypted/" + encId,
                                        "DELETE enc" }));
        QVERIFY(!f.record(QStringLiteral("enc")).isValid());
        QVERIFY(!f.record(QStringLiteral("enc/sub")).isValid());

        for (const auto &r : f.server.requests())
            secrets << QString::fromLatin1(r.headers.value("e2e-token"));
        for (const auto &r : f.server.requests("PUT", QStringLiteral("/meta-data/")))
            secrets << QString::fromLatin1(r.query.queryItemValue(QStringLiteral("e2e-token")).toLatin1());
        secrets.removeAll(QString());
        QVERIFY(secrets.size() >= 6);
        const QStringList lines = log.text().split(QLatin1Char('\n'));
        QVERIFY(!lines.filter(QStringLiteral("Calling Unlock")).isEmpty()); // debug lines were on
        for (const QString &secret : qAsConst(secrets))
            QVERIFY2(lines.filter(secret).isEmpty(), qPrintable(lines.filter(secret).join(QLatin1Char('\n'))));
    }

    // A client whose folder syncs a server folder below the root: the same
    // encrypted folder, reached by longer server paths.
    void belowTheRemoteRoot()
    {
        EngineFixture f;
        E2eTest::offerEncryption(f.server);
        f.loadServerFacts();
        QVERIFY(E2eTest::createKeys(f.account));
        f.addDirectory(QStringLiteral("Photos/enc"));
        f.addFile(QStringLiteral("Photos/keep.txt"), "k");
        f.addFile(QStringLiteral("keep.txt"), "k");
        f.recordInSync();
        f.recordInSync(QStringLiteral("Photos"));
        QCOMPARE(E2eTest::encryptFolder(f.server, f.account, f.journal.get(), user, QStringLiteral("Photos/enc")), int(EncryptFolderJob::Success));
        useRealPropagator(f);

        SecondClient photos(f.account, QStringLiteral("/Photos/"));
        photos.engine.setSyncOptions(SyncOptions()); // jobs in parallel, as configured by default
        QVERIFY(photos.sync());
        QVERIFY(QFileInfo(photos.path(QStringLiteral("enc"))).isDir());
        for (const QString &name : { QStringLiteral("x.txt"), QStringLiteral("y.txt"), QStringLiteral("z.txt") }) {
            QFile file(photos.path(QStringLiteral("enc/") + name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(name == QLatin1String("x.txt") ? "from below" : "more");
            file.close();
            QVERIFY(FileSystem::setModTime(file.fileName(), syncedMtime));
        }
        // One change at a time under the folder's lock: none is refused.
        QVERIFY(photos.sync());
        const QStringList names = serverChildren(f, QStringLiteral("Photos/enc"));
        QCOMPARE(names.size(), 3);
        QVERIFY(randomName.match(names.first()).hasMatch());
        QStringList plain = plainNames(f, QStringLiteral("Photos/enc")).values();
        plain.sort();
        QCOMPARE(plain, QStringList({ "x.txt", "y.txt", "z.txt" }));

        // The client of the root gets it in plain form.
        const Outcome down = f.runSync();
        QVERIFY2(down.success, qPrintable(down.errors.join(QLatin1String("; "))));
        QCOMPARE(readFile(f.localPath(QStringLiteral("Photos/enc/x.txt"))), QByteArray("from below"));

        // And the delete from below takes it away there.
        QVERIFY(QFile::remove(photos.path(QStringLiteral("enc/x.txt"))));
        QVERIFY(QFile::remove(photos.path(QStringLiteral("enc/y.txt"))));
        QVERIFY(photos.sync());
        QCOMPARE(serverChildren(f, QStringLiteral("Photos/enc")).size(), 1);
        QCOMPARE(QStringList(plainNames(f, QStringLiteral("Photos/enc")).values()), QStringList { QStringLiteral("z.txt") });
        QVERIFY(!f.server.e2ee().isLocked(f.server.find(user, QStringLiteral("Photos/enc"))->fileId));
    }
};

QTEST_GUILESS_MAIN(TestSyncEncrypted)
#include "testsyncencrypted.moc"
