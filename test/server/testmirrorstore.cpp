// The on-disk tree of the test server (--root): how a file is replaced, and
// what the loader takes for content when it starts on an existing root.

#include "fixtures/testfiles.h"
#include "server/filesizelimit.h"
#include "server/testclient.h"
#include "server/testserver.h"

#include <QtTest>

#include <memory>

#include <sys/stat.h>

using namespace FHC::TestServer;

class TestServerMirrorStore : public QObject
{
    Q_OBJECT

    static bool writeFile(const QString &path, const QByteArray &content)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
    }
    static dev_t deviceOf(const QString &path)
    {
        struct stat info;
        return stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : 0;
    }

private slots:
    // Whatever way the new content fails to arrive, the old file stays whole
    // and nothing is left beside it.
    void replacingAFile_data()
    {
        QTest::addColumn<QString>("source"); // "data", "missing" or "other file system"
        QTest::addColumn<bool>("diskFull");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("content file gone") << QStringLiteral("missing") << false << false;
        QTest::newRow("across file systems") << QStringLiteral("other file system") << false << true;
        QTest::newRow("across file systems, disk full") << QStringLiteral("other file system") << true << false;
        QTest::newRow("from memory, disk full") << QStringLiteral("data") << true << false;
    }
    void replacingAFile()
    {
        QFETCH(QString, source);
        QFETCH(bool, diskFull);
        QFETCH(bool, replaced);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        TreeContext context;
        context.mirrorRoot = root.path();
        FileTree tree(QStringLiteral("alice"), &context);
        QVERIFY(tree.writeFile(QStringLiteral("/f.txt"), FileContent::fromData("old"), -1));
        const QString onDisk = root.filePath(QStringLiteral("alice/f.txt"));
        const QByteArray fresh(128 * 1024, 'n');

        FileContent content;
        std::unique_ptr<QTemporaryDir> elsewhere;
        if (source == QLatin1String("data")) {
            content = FileContent::fromData(fresh);
        } else if (source == QLatin1String("missing")) {
            content.filePath = root.filePath(QStringLiteral("gone"));
        } else {
            // rename(2) cannot cross file systems: the content must be copied.
            elsewhere = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/quaystone-XXXXXX"));
            if (!elsewhere->isValid() || deviceOf(elsewhere->path()) == deviceOf(root.path()))
                QSKIP("no second file system at /dev/shm");
            content.filePath = elsewhere->filePath(QStringLiteral("upload"));
            QVERIFY(writeFile(content.filePath, fresh));
        }

        FileTree::Error error = FileTree::Error::None;
        FileNode *node = nullptr;
        {
            std::unique_ptr<FileSizeLimit> full;
            if (diskFull) {
                full = std::make_unique<FileSizeLimit>(100 * 1024);
                QVERIFY(full->isActive());
            }
            node = tree.writeFile(QStringLiteral("/f.txt"), std::move(content), -1, &error);
        }

        QCOMPARE(bool(node), replaced);
        QCOMPARE(error, replaced ? FileTree::Error::None : FileTree::Error::Storage);
        QCOMPARE(readFile(onDisk), replaced ? fresh : QByteArray("old"));
        QCOMPARE(tree.find(QStringLiteral("/f.txt"))->size, qint64(replaced ? fresh.size() : 3));
        QCOMPARE(QDir(root.filePath(QStringLiteral("alice"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList { QStringLiteral("f.txt") });
        if (elsewhere && replaced)
            QVERIFY(QDir(elsewhere->path()).isEmpty());
    }

    // A write cut short by a crash leaves its temporary file; on the next
    // start it is neither listed nor served, and goes.
    void leftoverTemporaryFilesAreNotContent()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("carol/Sub"))));
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("carol/Named.~write")))); // a user's folder, not ours
        QVERIFY(writeFile(root.filePath(QStringLiteral("carol/a.txt")), "whole"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("carol/a.txt.~write")), "half"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("carol/Sub/b.bin.~write")), "half"));

        Server server;
        Server::Options options;
        options.mirrorRoot = root.path();
        server.addUser(QStringLiteral("carol"), QStringLiteral("pw"));
        QVERIFY(server.start(options));
        TestClient client;
        client.setBasic(QStringLiteral("carol"), QStringLiteral("pw"));
        const QUrl files = server.davUrl(QStringLiteral("carol"));

        auto listed = [&client](const QUrl &folder) {
            QStringList hrefs;
            const TestReply listing = client.send("PROPFIND", folder, QByteArray(), { { "Depth", "1" } });
            for (const auto &entry : parseMultistatus(listing.body))
                hrefs.append(entry.first);
            return hrefs;
        };
        const QString base = files.path();
        QCOMPARE(listed(files), (QStringList { base, base + QStringLiteral("Named.~write/"), base + QStringLiteral("Sub/"), base + QStringLiteral("a.txt") }));
        QCOMPARE(listed(files.resolved(QUrl(QStringLiteral("Sub/")))), QStringList { base + QStringLiteral("Sub/") });
        QCOMPARE(client.send("GET", files.resolved(QUrl(QStringLiteral("a.txt.~write")))).status, 404);
        QCOMPARE(client.send("GET", files.resolved(QUrl(QStringLiteral("a.txt")))).body, QByteArray("whole"));
        QVERIFY(!QFile::exists(root.filePath(QStringLiteral("carol/a.txt.~write"))));
        QVERIFY(!QFile::exists(root.filePath(QStringLiteral("carol/Sub/b.bin.~write"))));
    }
};

QTEST_GUILESS_MAIN(TestServerMirrorStore)
#include "testmirrorstore.moc"
