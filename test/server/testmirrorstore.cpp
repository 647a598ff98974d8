// The on-disk tree of the test server (--root): how a file is replaced, and
// what the loader takes for content when it starts on an existing root.

#include "fixtures/testfiles.h"
#include "server/filesizelimit.h"
#include "server/testclient.h"
#include "server/testserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <sys/stat.h>

using namespace FHC::TestServer;

namespace {

// Done to carol's tree on disk while the server is stopped.
using DiskChange = std::function<bool(const QDir &carol)>;
// Done to the store of ETags while the server is stopped: what it holds then.
using StoreChange = std::function<QByteArray(const QByteArray &written)>;

bool setMtime(const QString &path, const QDateTime &mtime)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(mtime, QFileDevice::FileModificationTime);
}

// Every node of the user's tree: path -> (ETag, file id).
std::map<QString, std::pair<QByteArray, quint64>> identities(Server &server, const QString &user)
{
    std::map<QString, std::pair<QByteArray, quint64>> found;
    FileTree *tree = server.tree(user);
    std::vector<FileNode *> pending { tree->root() };
    while (!pending.empty()) {
        FileNode *node = pending.back();
        pending.pop_back();
        found[tree->pathOf(node)] = { node->etag, node->fileId };
        for (const auto &child : node->children)
            pending.push_back(child.second.get());
    }
    return found;
}

} // namespace

Q_DECLARE_METATYPE(DiskChange)
Q_DECLARE_METATYPE(StoreChange)

class TestServerMirrorStore : public QObject
{
    Q_OBJECT

    static bool writeFile(const QString &path, const QByteArray &content)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
    }
    // carol's files that a restart's tests start from: a.txt, Docs/b.txt.
    static bool writeCarolsFiles(const QDir &carol)
    {
        return QDir().mkpath(carol.filePath(QStringLiteral("Docs"))) && writeFile(carol.filePath(QStringLiteral("a.txt")), "a")
            && writeFile(carol.filePath(QStringLiteral("Docs/b.txt")), "bbb");
    }
    static dev_t deviceOf(const QString &path)
    {
        struct stat info;
        return stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : 0;
    }
    static bool startOn(const QString &root, Server *server)
    {
        Server::Options options;
        options.mirrorRoot = root;
        server->addUser(QStringLiteral("carol"), QStringLiteral("pw"));
        return server->start(options);
    }
    // The hrefs of a depth-1 listing, decoded.
    static QStringList listed(TestClient &client, const QUrl &folder)
    {
        QStringList hrefs;
        const TestReply listing = client.send("PROPFIND", folder, QByteArray(), { { "Depth", "1" } });
        for (const auto &entry : parseMultistatus(listing.body))
            hrefs.append(QUrl::fromPercentEncoding(entry.first.toUtf8()));
        hrefs.sort();
        return hrefs;
    }
    static bool writeDirectoryIsEmpty(const QString &root)
    {
        return QDir(root + QStringLiteral("/.quaystone-spool/write")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // carol's entry for the path in the store gets the value, which may depend on her other entries.
    static StoreChange setInEntry(const QString &path, const QString &key, std::function<QJsonValue(const QHash<QString, QJsonObject> &entries)> value)
    {
        return [=](const QByteArray &written) {
            QJsonObject users = QJsonDocument::fromJson(written).object();
            QJsonArray entries = users.value(QStringLiteral("carol")).toArray();
            QHash<QString, QJsonObject> byPath;
            for (const QJsonValue &entry : entries)
                byPath.insert(entry.toObject().value(QStringLiteral("path")).toString(), entry.toObject());
            for (int i = 0; i < entries.size(); ++i) {
                QJsonObject entry = entries.at(i).toObject();
                if (entry.value(QStringLiteral("path")).toString() == path) {
                    entry.insert(key, value(byPath));
                    entries.replace(i, entry);
                }
            }
            users.insert(QStringLiteral("carol"), entries);
            return QJsonDocument(users).toJson();
        };
    }
    static QJsonValue idOf(const QHash<QString, QJsonObject> &entries, const QString &path)
    {
        return entries.value(path).value(QStringLiteral("id"));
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
        QVERIFY(writeDirectoryIsEmpty(root.path()));
        if (elsewhere && replaced)
            QVERIFY(QDir(elsewhere->path()).isEmpty());
    }

    // Every name the file system takes can be stored: the new content is
    // written under a name of the server's own, not the target's plus a
    // suffix, whether it comes in memory or as a spooled file.
    void longNamesAreStored_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        const QString twoByte = QString::fromUtf8("\xc3\xa9");
        const QString fourByte = QString::fromUtf8("\xf0\x9f\x8c\x8a");
        for (int bytes = 250; bytes <= 255; ++bytes)
            QTest::addRow("%d bytes", bytes) << QString(bytes - 4, QLatin1Char('n')) + QStringLiteral(".txt") << 100;
        QTest::newRow("255 bytes, two-byte characters") << QStringLiteral("a") + twoByte.repeated(127) << 100;
        QTest::newRow("254 bytes, four-byte characters") << QStringLiteral("ab") + fourByte.repeated(63) << 100;
        QTest::newRow("255 bytes, spooled") << QString(251, QLatin1Char('n')) + QStringLiteral(".bin") << 2 * 1024 * 1024;
    }
    void longNamesAreStored()
    {
        QFETCH(QString, name);
        QFETCH(int, size);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        Server server;
        QVERIFY(startOn(root.path(), &server));
        TestClient client;
        client.setBasic(QStringLiteral("carol"), QStringLiteral("pw"));
        const QUrl folder = server.davUrl(QStringLiteral("carol"));
        const QUrl file = folder.resolved(QUrl(QString::fromLatin1(QUrl::toPercentEncoding(name))));

        for (const char fill : { 'a', 'b' }) { // created, then replaced
            const QByteArray content(size, fill);
            QCOMPARE(client.send("PUT", file, content).status, fill == 'a' ? 201 : 204);
            const TestReply got = client.send("GET", file);
            QCOMPARE(got.status, 200);
            QVERIFY(got.body == content);
            QCOMPARE(listed(client, folder), (QStringList { folder.path(), folder.path() + name }));
            QCOMPARE(QDir(root.filePath(QStringLiteral("carol"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList { name });
            QVERIFY(writeDirectoryIsEmpty(root.path()));
        }
    }

    // A user's file or folder named like a temporary file of the old scheme
    // is content like any other: listed, served, never written over by a
    // write of its neighbour, and still there after a restart. What a write
    // cut short by a crash left in the server's own directory goes at start.
    void userFilesNamedLikeTemporariesAreOrdinary()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("carol/Named.~write"))));
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral(".quaystone-spool/write"))));
        QVERIFY(writeFile(root.filePath(QStringLiteral("carol/a.txt")), "whole"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("carol/a.txt.~write")), "mine"));
        QVERIFY(writeFile(root.filePath(QStringLiteral(".quaystone-spool/write/00c0ffee00c0ffee")), "half"));
        TestClient client;
        client.setBasic(QStringLiteral("carol"), QStringLiteral("pw"));

        for (int start = 0; start < 2; ++start) {
            Server server;
            QVERIFY(startOn(root.path(), &server));
            const QUrl files = server.davUrl(QStringLiteral("carol"));
            const QString base = files.path();
            QCOMPARE(listed(client, files), (QStringList { base, base + QStringLiteral("Named.~write/"), base + QStringLiteral("a.txt"), base + QStringLiteral("a.txt.~write") }));
            QVERIFY(writeDirectoryIsEmpty(root.path()));
            QCOMPARE(client.send("PUT", files.resolved(QUrl(QStringLiteral("a.txt"))), "replaced").status, 204);
            QCOMPARE(client.send("GET", files.resolved(QUrl(QStringLiteral("a.txt")))).body, QByteArray("replaced"));
            QCOMPARE(client.send("GET", files.resolved(QUrl(QStringLiteral("a.txt.~write")))).body, QByteArray("mine"));
        }
    }

    // Started again on the same root, the server gives what did not change
    // while it was stopped the ETag and file id it had; a change on disk
    // meanwhile gives the file and every folder above it a new ETag, as a
    // change through the server would.
    void aRestartKeepsTheEtagsOfWhatDidNotChange_data()
    {
        QTest::addColumn<DiskChange>("meanwhile");
        QTest::addColumn<QStringList>("changed");
        const QStringList docsAndAbove { QStringLiteral("/"), QStringLiteral("/Docs") };
        QTest::newRow("nothing") << DiskChange([](const QDir &) { return true; }) << QStringList();
        QTest::newRow("a file rewritten, same size") << DiskChange([](const QDir &carol) {
            const QString b = carol.filePath(QStringLiteral("Docs/b.txt"));
            return writeFile(b, "BBB") && setMtime(b, QDateTime::currentDateTime().addSecs(-50));
        }) << docsAndAbove + QStringList { QStringLiteral("/Docs/b.txt") };
        QTest::newRow("a file grown, same mtime") << DiskChange([](const QDir &carol) {
            const QString b = carol.filePath(QStringLiteral("Docs/b.txt"));
            const QDateTime mtime = QFileInfo(b).lastModified();
            return writeFile(b, "bbbb") && setMtime(b, mtime);
        }) << docsAndAbove + QStringList { QStringLiteral("/Docs/b.txt") };
        QTest::newRow("a file added") << DiskChange([](const QDir &carol) {
            return writeFile(carol.filePath(QStringLiteral("Docs/new.txt")), "new");
        }) << docsAndAbove;
        QTest::newRow("a file removed") << DiskChange([](const QDir &carol) {
            return QFile::remove(carol.filePath(QStringLiteral("Docs/c.txt")));
        }) << docsAndAbove;
    }
    void aRestartKeepsTheEtagsOfWhatDidNotChange()
    {
        QFETCH(DiskChange, meanwhile);
        QFETCH(QStringList, changed);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QDir carol(root.filePath(QStringLiteral("carol")));
        QVERIFY(writeCarolsFiles(carol));
        QVERIFY(writeFile(carol.filePath(QStringLiteral("Docs/c.txt")), "c"));

        std::map<QString, std::pair<QByteArray, quint64>> before;
        {
            Server server;
            QVERIFY(startOn(root.path(), &server));
            // Some of it written through the server, with and without an mtime of the client's.
            TestClient client;
            client.setBasic(QStringLiteral("carol"), QStringLiteral("pw"));
            const QUrl files = server.davUrl(QStringLiteral("carol"));
            QCOMPARE(client.send("MKCOL", files.resolved(QUrl(QStringLiteral("Made")))).status, 201);
            QCOMPARE(client.send("PUT", files.resolved(QUrl(QStringLiteral("Made/e.txt"))), "e").status, 201);
            QCOMPARE(client.send("PUT", files.resolved(QUrl(QStringLiteral("Docs/up.txt"))), "up", { { "X-FH-Mtime", "1700000000" } }).status, 201);
            before = identities(server, QStringLiteral("carol"));
        }
        QVERIFY(meanwhile(carol));

        // Added after the start this time, as through the control endpoint.
        Server server;
        Server::Options options;
        options.mirrorRoot = root.path();
        QVERIFY(server.start(options));
        server.addUser(QStringLiteral("carol"), QStringLiteral("pw"));
        const auto after = identities(server, QStringLiteral("carol"));
        QStringList differ;
        std::set<quint64> ids;
        for (const auto &node : after) {
            const auto earlier = before.find(node.first);
            if (earlier == before.end())
                continue;
            QVERIFY2(node.second.second == earlier->second.second, qPrintable(node.first));
            ids.insert(node.second.second);
            if (node.second.first != earlier->second.first)
                differ.append(node.first);
        }
        QCOMPARE(differ, changed);
        // What came meanwhile has an id of its own.
        for (const auto &node : after)
            QVERIFY2(before.count(node.first) || !ids.count(node.second.second), qPrintable(node.first));
        QCOMPARE(before.size(), size_t(8));
    }

    // A store that cannot be read, or an entry not as the server writes it,
    // is not taken: the server starts all the same, each reported in one
    // line, and what it does not take gets a new ETag and a unique id. An
    // ETag from the store never carries bytes into a header or a listing.
    void aStoreNotAsWrittenIsNotTaken_data()
    {
        QTest::addColumn<StoreChange>("change");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QStringList>("kept"); // ETag and id as before
        const auto replaced = [](const QByteArray &content) { return StoreChange([content](const QByteArray &) { return content; }); };
        const QString aTxt = QStringLiteral("not taken .*\"/a\\.txt\"");
        const QStringList docs { QStringLiteral("/Docs"), QStringLiteral("/Docs/b.txt") };
        QTest::newRow("unfinished JSON") << replaced("{") << QStringLiteral("is no JSON") << QStringList();
        QTest::newRow("empty") << replaced("") << QStringLiteral("is no JSON") << QStringList();
        QTest::newRow("a list") << replaced("[]") << QStringLiteral("is not a store of ETags") << QStringList();
        QTest::newRow("ETag with header lines") << setInEntry(QStringLiteral("/a.txt"), QStringLiteral("etag"), [](const auto &) {
            return QJsonValue(QStringLiteral("x\"\r\nX-Injected: yes\r\n<x>"));
        }) << aTxt << docs;
        QTest::newRow("id of another entry") << setInEntry(QStringLiteral("/Docs/b.txt"), QStringLiteral("id"), [](const auto &entries) {
            return idOf(entries, QStringLiteral("/"));
        }) << QStringLiteral("not taken .*\"/Docs/b\\.txt\"") << QStringList { QStringLiteral("/a.txt") };
        QTest::newRow("ETag of another entry") << setInEntry(QStringLiteral("/Docs/b.txt"), QStringLiteral("etag"), [](const auto &entries) {
            return entries.value(QStringLiteral("/a.txt")).value(QStringLiteral("etag"));
        }) << QStringLiteral("not taken .*\"/Docs/b\\.txt\"") << QStringList { QStringLiteral("/a.txt") };
        QTest::newRow("id -1") << setInEntry(QStringLiteral("/a.txt"), QStringLiteral("id"), [](const auto &) {
            return QJsonValue(-1);
        }) << aTxt << docs;
        // Past what a JSON number holds exactly, and so what the store can give back.
        QTest::newRow("id past 2^53") << setInEntry(QStringLiteral("/a.txt"), QStringLiteral("id"), [](const auto &) {
            return QJsonValue(9007199254740994.0);
        }) << aTxt << docs;
        QTest::newRow("id not whole") << setInEntry(QStringLiteral("/a.txt"), QStringLiteral("id"), [](const auto &entries) {
            return QJsonValue(idOf(entries, QStringLiteral("/")).toDouble() + 0.5);
        }) << aTxt << docs;
        QTest::newRow("mtime not whole") << setInEntry(QStringLiteral("/a.txt"), QStringLiteral("mtime"), [](const auto &entries) {
            return QJsonValue(entries.value(QStringLiteral("/a.txt")).value(QStringLiteral("mtime")).toDouble() + 0.5);
        }) << aTxt << docs;
    }
    void aStoreNotAsWrittenIsNotTaken()
    {
        QFETCH(StoreChange, change);
        QFETCH(QString, warning);
        QFETCH(QStringList, kept);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QDir carol(root.filePath(QStringLiteral("carol")));
        QVERIFY(writeCarolsFiles(carol));
        std::map<QString, std::pair<QByteArray, quint64>> before;
        {
            Server server;
            QVERIFY(startOn(root.path(), &server));
            before = identities(server, QStringLiteral("carol"));
        }
        const QString storePath = root.filePath(QStringLiteral(".quaystone-etags"));
        QVERIFY(writeFile(storePath, change(readFile(storePath))));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        Server server;
        QVERIFY(startOn(root.path(), &server));
        QVERIFY(!QFile::exists(storePath));
        TestClient client;
        client.setBasic(QStringLiteral("carol"), QStringLiteral("pw"));
        const QUrl files = server.davUrl(QStringLiteral("carol"));
        QCOMPARE(client.send("PUT", files.resolved(QUrl(QStringLiteral("new.txt"))), "new").status, 201);

        const auto after = identities(server, QStringLiteral("carol"));
        std::set<quint64> ids;
        std::set<QByteArray> etags;
        for (const auto &[path, identity] : after) {
            // Unique, and kept exactly by the next store.
            QVERIFY2(identity.second > 0 && identity.second < (quint64(1) << 53) && ids.insert(identity.second).second, qPrintable(path));
            QVERIFY2(etags.insert(identity.first).second, qPrintable(path));
            const auto earlier = before.find(path);
            if (kept.contains(path))
                QVERIFY2(identity == earlier->second, qPrintable(path));
            else if (earlier != before.end())
                QVERIFY2(identity.first != earlier->second.first, qPrintable(path));
        }

        const QByteArray etag = '"' + after.at(QStringLiteral("/a.txt")).first + '"';
        const TestReply got = client.send("GET", files.resolved(QUrl(QStringLiteral("a.txt"))));
        QCOMPARE(got.status, 200);
        QCOMPARE(got.header("ETag"), etag);
        QVERIFY(got.header("X-Injected").isNull());
        QString xmlError;
        const auto listing = parseMultistatus(client.send("PROPFIND", files, QByteArray(), { { "Depth", "1" } }).body, &xmlError);
        QCOMPARE(xmlError, QString());
        QCOMPARE(listing.size(), size_t(4));
        QCOMPARE(listing.at(files.path() + QStringLiteral("a.txt")).at(QStringLiteral("getetag")).toLatin1(), etag);
    }
};

QTEST_GUILESS_MAIN(TestServerMirrorStore)
#include "testmirrorstore.moc"
