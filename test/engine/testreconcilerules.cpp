// What the server's permissions, the exclusion rules, selective sync and
// unusable names make of the decisions, and how moves are told from a new
// item plus a deletion.

#include "fixtures/discoveryfixture.h"
#include "network/davnamespaces.h"

#include <QCryptographicHash>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FHC;
using namespace DiscoveryTest;

Q_DECLARE_METATYPE(std::function<void(DiscoveryPhase &)>)

namespace {
using Configure = std::function<void(DiscoveryPhase &)>;
const QString a = QStringLiteral("a.txt");
constexpr qint64 later = syncedMtime + 100;

QStringList run(const Change &setup, const Change &change, const Configure &configure = {})
{
    Fixture f;
    f.addFile(a, "aaa");
    f.addFile(QStringLiteral("dir/b.txt"), "bbb");
    setup(f);
    f.recordInSync();
    change(f);
    // One directory at a time: which of two directories is seen first matters here.
    const Run result = f.discover([&](DiscoveryPhase &p) {
        p._syncOptions._parallelNetworkJobs = 1;
        if (configure)
            configure(p);
    });
    if (!result.fatalError.isEmpty())
        return { QStringLiteral("fatal: ") + result.fatalError };
    return result.decisions();
}

void setPermissions(Fixture &f, const QString &path, const QString &letters)
{
    QVERIFY(f.server.setPermissions(user, path, letters));
}

void move(Fixture &f, const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(f.localPath(to)).path());
    QVERIFY(QDir().rename(f.localPath(from), f.localPath(to)));
}
}

class TestReconcileRules : public QObject
{
    Q_OBJECT

private slots:
    void permissions_data()
    {
        QTest::addColumn<Change>("setup");
        QTest::addColumn<Change>("change");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("new file where files may not be added")
            << Change([](Fixture &f) { setPermissions(f, "dir", "DNVKR"); }) << Change([](Fixture &f) { f.writeLocal("dir/n.txt", "n", later); })
            << QStringList { "dir/n.txt ERROR Up File \"Not allowed because you don't have permission to add files in that folder\"" };
        QTest::newRow("new folder where folders may not be added")
            << Change([](Fixture &f) { setPermissions(f, "dir", "DNVCR"); }) << Change([](Fixture &f) { f.writeLocal("dir/sub/n.txt", "n", later); })
            << QStringList { "dir/sub ERROR Up Directory \"Not allowed because you don't have permission to add subfolders to that folder\"" };
        QTest::newRow("read-only file edited locally")
            << Change([](Fixture &f) { setPermissions(f, a, "DNVR"); }) << Change([](Fixture &f) { f.writeLocal(a, "local edit", later); })
            << QStringList { "a.txt CONFLICT Down File restoration \"Not allowed to upload this file because it is read-only on the server, restoring\"" };
        QTest::newRow("undeletable file deleted locally")
            << Change([](Fixture &f) { setPermissions(f, a, "WNVR"); }) << Change([](Fixture &f) { QFile::remove(f.localPath(a)); })
            << QStringList { "a.txt NEW Down File restoration \"Not allowed to remove, restoring\"" };
        QTest::newRow("undeletable folder deleted locally")
            << Change([](Fixture &f) { setPermissions(f, "dir", "NVCKR"); }) << Change([](Fixture &f) { QDir(f.localPath("dir")).removeRecursively(); })
            << QStringList { "dir/b.txt REMOVE Up File", "dir NEW Down Directory restoration \"Not allowed to remove, restoring\"" };
        // At the root every change of place is a move and needs V.
        QTest::newRow("rename at the root without V")
            << Change([](Fixture &f) { setPermissions(f, a, "WDNR"); }) << Change([](Fixture &f) { move(f, a, "c.txt"); })
            << QStringList { "a.txt REMOVE Up File", "c.txt NEW Up File" };
        QTest::newRow("rename in a folder without N")
            << Change([](Fixture &f) { setPermissions(f, "dir/b.txt", "WDVR"); }) << Change([](Fixture &f) { move(f, "dir/b.txt", "dir/c.txt"); })
            << QStringList { "dir/b.txt REMOVE Up File", "dir/c.txt NEW Up File" };
        QTest::newRow("rename in a folder without V")
            << Change([](Fixture &f) { setPermissions(f, "dir/b.txt", "WDNR"); }) << Change([](Fixture &f) { move(f, "dir/b.txt", "dir/c.txt"); })
            << QStringList { "dir/b.txt->dir/c.txt RENAME Up File" };
        // The source's removal was decided already: it is undone and left to the next run.
        QTest::newRow("move nowhere allowed, source seen first")
            << Change([](Fixture &f) {
                   f.addFile("src/x", "x");
                   f.addDirectory("tgt");
                   setPermissions(f, "src/x", "WDNR");
                   setPermissions(f, "tgt", "DNVKR");
               })
            << Change([](Fixture &f) { move(f, "src/x", "tgt/x"); })
            << QStringList { "tgt/x ERROR Up File \"Not allowed because you don't have permission to add files in that folder\"" };
        // The source comes later: its removal becomes a restoration.
        QTest::newRow("move nowhere allowed, target seen first")
            << Change([](Fixture &f) {
                   f.addFile("src/x", "x");
                   f.addDirectory("0tgt");
                   setPermissions(f, "src/x", "WDNR");
                   setPermissions(f, "0tgt", "DNVKR");
               })
            << Change([](Fixture &f) { move(f, "src/x", "0tgt/x"); })
            << QStringList { "0tgt/x ERROR Up File \"Not allowed because you don't have permission to add files in that folder\"",
                   "src/x NEW Down File restoration \"Moved to invalid target, restoring\"" };
    }

    void permissions()
    {
        QFETCH(Change, setup);
        QFETCH(Change, change);
        QFETCH(QStringList, expected);
        const QStringList actual = run(setup, change);
        QCOMPARE(actual.join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
    }

    void undoneRemovalIsLeftToNextRun()
    {
        Fixture f;
        f.addFile(QStringLiteral("src/x"), "x");
        f.addDirectory(QStringLiteral("tgt"));
        setPermissions(f, QStringLiteral("src/x"), QStringLiteral("WDNR"));
        setPermissions(f, QStringLiteral("tgt"), QStringLiteral("DNVKR"));
        f.recordInSync();
        move(f, QStringLiteral("src/x"), QStringLiteral("tgt/x"));
        bool anotherSyncNeeded = false;
        const Run result = f.discover([&](DiscoveryPhase &p) {
            p._syncOptions._parallelNetworkJobs = 1;
            QObject::connect(&p, &DiscoveryPhase::finished, [&] { anotherSyncNeeded = p._anotherSyncNeeded; });
        });
        QVERIFY(result.finished);
        QVERIFY(anotherSyncNeeded);
        // Neither deleted on the server nor kept as synced: the next run lists the source and restores it.
        QVERIFY(!f.record(QStringLiteral("src/x")).isValid());
        for (const auto &item : result.items)
            QVERIFY(item->_instruction != TREELAY_INSTRUCTION_REMOVE);
    }

    void exclusion_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<Configure>("configure");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("silent");

        const Configure none;
        QTest::newRow("ignore list") << Change([](Fixture &f) {
            f.excludes->addManualExclude(QStringLiteral("*.tmp"));
            f.excludes->reloadExcludeFiles();
            f.writeLocal("x.tmp", "x", later);
        }) << none << QStringList { "x.tmp IGNORE None Skip \"File is listed on the ignore list.\"" } << QStringList();
        QTest::newRow("symbolic link") << Change([](Fixture &f) { QVERIFY(QFile::link(f.localPath(a), f.localPath("link"))); }) << none
                                       << QStringList { "link IGNORE None Skip \"Symbolic links are not supported in syncing.\"" } << QStringList();
        QTest::newRow("symbolic link on the ignore list") << Change([](Fixture &f) {
            f.excludes->addManualExclude(QStringLiteral("link"));
            f.excludes->reloadExcludeFiles();
            QVERIFY(QFile::link(f.localPath(a), f.localPath("link")));
        }) << none << QStringList { "link IGNORE None Skip \"Symbolic links are not supported in syncing.\"" } << QStringList();
        QTest::newRow("silently excluded") << Change([](Fixture &f) { f.writeLocal("desktop.ini", "x", later); }) << none << QStringList()
                                           << QStringList { "desktop.ini" };
        QTest::newRow("hidden, ignored") << Change([](Fixture &f) { f.writeLocal(".hidden", "x", later); })
                                         << Configure([](DiscoveryPhase &p) { p._ignoreHiddenFiles = true; })
                                         << QStringList { ".hidden IGNORE None Skip \"File/Folder is ignored because it's hidden.\"" } << QStringList();
        QTest::newRow("hidden, synced") << Change([](Fixture &f) { f.writeLocal(".hidden", "x", later); }) << none
                                        << QStringList { ".hidden NEW Up File" } << QStringList();
        QTest::newRow("blacklisted by the server") << Change([](Fixture &f) { f.writeLocal("bad.txt", "x", later); })
                                                   << Configure([](DiscoveryPhase &p) { p._serverBlacklistedFiles = QStringList { "bad.txt" }; })
                                                   << QStringList { "bad.txt IGNORE None Skip \"The filename is blacklisted on the server.\"" }
                                                   << QStringList();
        const Configure colon([](DiscoveryPhase &p) { p._invalidFilenameRegex = QRegularExpression(QStringLiteral("[:#]|\\.$")); });
        QTest::newRow("server pattern, named character")
            << Change([](Fixture &f) { f.writeLocal("a:b", "x", later); }) << colon
            << QStringList { "a:b IGNORE None Skip FileNameInvalid \"File names containing the character \":\" are not supported on this file system.\"" }
            << QStringList();
        QTest::newRow("server pattern, trailing period")
            << Change([](Fixture &f) { f.writeLocal("x.", "x", later); }) << colon
            << QStringList { "x. IGNORE None Skip FileNameInvalid \"File names ending with a period are not supported on this file system.\"" }
            << QStringList();
        QTest::newRow("server pattern, other character")
            << Change([](Fixture &f) { f.writeLocal("a#b", "x", later); }) << colon
            << QStringList { "a#b IGNORE None Skip FileNameInvalid \"File name contains at least one invalid character\"" } << QStringList();
        QTest::newRow("trailing space next to a server file") << Change([](Fixture &f) {
            f.server.createFile(user, "t.txt", "t");
            f.writeLocal("t.txt ", "x", later);
        }) << none << QStringList { "t.txt NEW Down File", "t.txt  ERROR None File NormalError \"File contains trailing spaces and could not be renamed, because a file with the same name already exists on the server.\"" }
           << QStringList();
        QTest::newRow("trailing space next to a local file") << Change([](Fixture &f) {
            f.writeLocal("t.txt", "t", later);
            f.writeLocal("t.txt ", "x", later);
        }) << none << QStringList { "t.txt NEW Up File", "t.txt  ERROR None File NormalError \"File contains trailing spaces and could not be renamed, because a file with the same name already exists locally.\"" }
           << QStringList();
        QTest::newRow("trailing space, free name") << Change([](Fixture &f) { f.writeLocal("t.txt ", "x", later); }) << none
                                                   << QStringList { "t.txt ->t.txt NEW Up File" } << QStringList();
    }

    void exclusion()
    {
        QFETCH(Change, change);
        QFETCH(Configure, configure);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, silent);
        Fixture f;
        f.addFile(a, "aaa");
        f.recordInSync();
        change(f);
        const Run result = f.discover(configure);
        QCOMPARE(result.decisions(), expected);
        QCOMPARE(result.silentlyExcluded, silent);
    }

    void selectiveSync_data()
    {
        QTest::addColumn<QStringList>("blackList");
        QTest::addColumn<Change>("change");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("unchanged content goes") << QStringList { "dir/" } << Change([](Fixture &) {})
                                                << QStringList { "dir/b.txt REMOVE Down File", "dir REMOVE Down Directory" };
        QTest::newRow("changed content stays") << QStringList { "dir/" } << Change([](Fixture &f) { f.writeLocal("dir/b.txt", "edit", later); })
                                               << QStringList { "dir/b.txt IGNORE None File FileIgnored \"Ignored because of the \"choose what to sync\" blacklist\"" };
        QTest::newRow("server changes are not fetched") << QStringList { "dir/" } << Change([](Fixture &f) {
            f.writeLocal("dir/b.txt", "edit", later);
            f.server.createFile(user, "dir/new.txt", "n");
        }) << QStringList { "dir/b.txt IGNORE None File FileIgnored \"Ignored because of the \"choose what to sync\" blacklist\"" };
        // The nested entry must not hide the folder that contains it.
        QTest::newRow("nested entries") << QStringList { "dir/", "dir/a/" } << Change([](Fixture &) {})
                                        << QStringList { "dir/b.txt REMOVE Down File", "dir REMOVE Down Directory" };
    }

    void selectiveSync()
    {
        QFETCH(QStringList, blackList);
        QFETCH(Change, change);
        QFETCH(QStringList, expected);
        Fixture f;
        f.addFile(QStringLiteral("dir/b.txt"), "bbb");
        f.recordInSync();
        change(f);
        const Run result = f.discover([&](DiscoveryPhase &p) { p.setSelectiveSyncBlackList(blackList); });
        QCOMPARE(result.decisions(), expected);
        for (const auto &item : result.items)
            QVERIFY(item->_isSelectiveSync);
    }

    // A synced file whose status cannot be read (here: its full path is too
    // long for lstat, while its directory still opens) is neither deleted nor uploaded.
    void unreadableLocalEntry()
    {
        Fixture f;
        f.addDirectory(QStringLiteral("d"));
        f.recordInSync();
        const SyncJournalFileRecord top = f.record(QStringLiteral("d"));

        QString dir = QStringLiteral("d");
        QStringList created;
        const QString name(250, QLatin1Char('f'));
        // The temporary directory cannot remove what is deeper than its paths reach.
        const auto cleanup = qScopeGuard([&] {
            const int fd = ::open(QFile::encodeName(f.localPath(dir)).constData(), O_RDONLY | O_DIRECTORY);
            if (fd >= 0) {
                ::unlinkat(fd, name.toUtf8().constData(), 0);
                ::close(fd);
            }
            for (auto it = created.crbegin(); it != created.crend(); ++it)
                QDir().rmdir(f.localPath(*it));
        });
        while (f.localPath(dir).toUtf8().size() < 3800) {
            dir += QLatin1Char('/') + QString(200, QLatin1Char('x'));
            QVERIFY(QDir().mkdir(f.localPath(dir)));
            created.append(dir);
            SyncJournalFileRecord rec = top;
            rec._path = dir.toUtf8();
            QVERIFY(FileSystem::getInode(f.localPath(dir), &rec._inode));
            QVERIFY(f.journal->setFileRecord(rec));
        }
        const int dirFd = ::open(QFile::encodeName(f.localPath(dir)).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(dirFd >= 0);
        const int fd = ::openat(dirFd, name.toUtf8().constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
        ::close(dirFd);
        SyncJournalFileRecord rec = top;
        rec._path = (dir + QLatin1Char('/') + name).toUtf8();
        rec._type = ItemTypeFile;
        rec._fileSize = 5;
        QVERIFY(f.journal->setFileRecord(rec));

        const Run run = f.discover();
        QCOMPARE(run.fatalError, QString());
        QCOMPARE(run.decisions().size(), 1);
        const SyncFileItemPtr item = run.items.first();
        QCOMPARE(item->_file, dir + QLatin1Char('/') + name);
        QCOMPARE(item->_instruction, TREELAY_INSTRUCTION_IGNORE);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QVERIFY2(item->_errorString.startsWith(QStringLiteral("The file could not be read: ")), qPrintable(item->_errorString));
        QCOMPARE(f.record(dir + QLatin1Char('/') + name), rec);
    }

    void unusableEntries_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QStringList>("expected");

        // Two server entries claim a.txt: neither stands for it, and the local file is left alone.
        QTest::newRow("duplicate server name") << Change([](Fixture &f) {
            f.server.listingQuirks().addExtraEntry(user, "/", { "a.txt", true, "/a.txt" });
            f.writeLocal(a, "local edit", later);
        }) << QStringList { "a.txt ERROR None File NormalError \"The server reported more than one item with this name\"",
               "a.txt ERROR None File NormalError \"The server reported more than one item with this name\"" };
        // Its folder holds content the client cannot see: it is not deleted on the server.
        QTest::newRow("unsafe server name in a locally deleted folder") << Change([](Fixture &f) {
            f.server.listingQuirks().addExtraEntry(user, "/dir", { "x%2Fy", true, "/a.txt" });
            f.server.removeItem(user, "dir/b.txt");
            QVERIFY(QDir(f.localPath("dir")).removeRecursively());
        }) << QStringList { "dir/x/y ERROR None File NormalError \"The server reported an invalid file name\"" };
        // Without them the item cannot be recorded: an error, and its row stays as it was.
        QTest::newRow("server sends no permissions or file id") << Change([](Fixture &f) {
            for (const char *property : { "permissions", "id" }) {
                f.server.listingQuirks().setProperty(user, QStringLiteral("/a.txt"), QString::fromLatin1(fhNamespaceUri),
                    QString::fromLatin1(property), { TestServer::ListingQuirks::PropertyMode::Omit, {} });
            }
            f.writeLocal(a, "local edit", later);
        }) << QStringList { "a.txt ERROR None File \"Server reported no permission, file id\"" };
        // Exists, but is nothing the client syncs: neither a deletion nor an upload.
        QTest::newRow("local file became a pipe") << Change([](Fixture &f) {
            QFile::remove(f.localPath(a));
            QCOMPARE(::mkfifo(QFile::encodeName(f.localPath(a)).constData(), 0600), 0);
        }) << QStringList { "a.txt IGNORE None Skip NormalError \"The file type is not supported in syncing.\"" };
    }

    void unusableEntries()
    {
        QFETCH(Change, change);
        QFETCH(QStringList, expected);
        Fixture f;
        f.addFile(a, "aaa");
        f.addFile(QStringLiteral("dir/b.txt"), "bbb");
        f.recordInSync();
        const SyncJournalFileRecord before = f.record(a);
        change(f);
        const Run result = f.discover();
        QCOMPARE(result.decisions(), expected);
        QCOMPARE(f.record(a), before);
        QVERIFY(f.record(QStringLiteral("dir")).isValid());
    }
};

QTEST_GUILESS_MAIN(TestReconcileRules)
#include "testreconcilerules.moc"
