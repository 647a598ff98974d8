// The core decisions of discovery: what changed on the server, what changed
// locally, and what follows when both did. Each case starts from a synced
// fixture and changes one or both sides.

#include "fixtures/discoveryfixture.h"

#include "common/utility.h"
#include "fixtures/fakefoldermetadatasource.h"

#include <QCryptographicHash>

#include <unistd.h>

using namespace FHC;
using namespace DiscoveryTest;

namespace {
const QString a = QStringLiteral("a.txt");
constexpr qint64 later = syncedMtime + 100;

void serverEdit(Fixture &f, const QString &path, const QByteArray &content = "server edit", qint64 mtime = later)
{
    f.server.createFile(user, path, content, mtime);
}

void removeLocal(Fixture &f, const QString &path)
{
    const QString local = f.localPath(path);
    QVERIFY(QFileInfo(local).isDir() ? QDir(local).removeRecursively() : QFile::remove(local));
}

// The files recorded in sync, then `change`, then a discovery that decides `expected` among the rest.
void verifyDecidedAfter(Fixture &f, const Change &change, const QString &expected)
{
    f.recordInSync();
    change(f);
    const Run run = f.discover();
    QCOMPARE(run.fatalError, QString());
    const QStringList decisions = run.decisions();
    QVERIFY2(decisions.contains(expected), qPrintable(decisions.join(QLatin1String("; "))));
}
}

class TestReconcile : public QObject
{
    Q_OBJECT

    // a.txt and dir/b.txt, synced.
    static void syncedFixture(Fixture &f)
    {
        f.addFile(a, "aaa");
        f.addFile(QStringLiteral("dir/b.txt"), "bbb");
        f.recordInSync();
    }

private slots:
    void decisions_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("unchanged") << Change([](Fixture &) {}) << QStringList();

        // One side changed.
        QTest::newRow("server edit") << Change([](Fixture &f) { serverEdit(f, a); }) << QStringList { "a.txt SYNC Down File" };
        QTest::newRow("local edit") << Change([](Fixture &f) { f.writeLocal(a, "local edit", later); })
                                    << QStringList { "a.txt SYNC Up File" };
        QTest::newRow("new on server") << Change([](Fixture &f) { f.server.createFile(user, "n.txt", "n"); })
                                       << QStringList { "n.txt NEW Down File" };
        QTest::newRow("new locally") << Change([](Fixture &f) { f.writeLocal("n.txt", "n", later); }) << QStringList { "n.txt NEW Up File" };
        QTest::newRow("new directory on server") << Change([](Fixture &f) { f.server.createFile(user, "new/f", "f"); })
                                                 << QStringList { "new/f NEW Down File", "new NEW Down Directory" };
        QTest::newRow("new local directory") << Change([](Fixture &f) { f.writeLocal("new/f", "f", later); })
                                             << QStringList { "new/f NEW Up File", "new NEW Up Directory" };
        QTest::newRow("deleted on server") << Change([](Fixture &f) { f.server.removeItem(user, a); }) << QStringList { "a.txt REMOVE Down File" };
        QTest::newRow("deleted locally") << Change([](Fixture &f) { removeLocal(f, a); }) << QStringList { "a.txt REMOVE Up File" };
        QTest::newRow("directory deleted on server") << Change([](Fixture &f) { f.server.removeItem(user, "dir"); })
                                                     << QStringList { "dir/b.txt REMOVE Down File", "dir REMOVE Down Directory" };
        QTest::newRow("directory deleted locally") << Change([](Fixture &f) { removeLocal(f, "dir"); })
                                                   << QStringList { "dir/b.txt REMOVE Up File", "dir REMOVE Up Directory" };
        QTest::newRow("local file became a directory") << Change([](Fixture &f) {
            removeLocal(f, a);
            QVERIFY(QDir().mkpath(f.localPath(a)));
        }) << QStringList { "a.txt TYPE_CHANGE Up Directory" };
        QTest::newRow("server file became a directory") << Change([](Fixture &f) {
            f.server.removeItem(user, a);
            f.server.createFile(user, "a.txt/inner", "i");
        }) << QStringList { "a.txt/inner NEW Down File", "a.txt TYPE_CHANGE Down Directory" };
        QTest::newRow("new inode, same content") << Change([](Fixture &f) {
            f.writeLocal("tmp", "aaa", syncedMtime);
            QFile::remove(f.localPath(a));
            QVERIFY(QFile::rename(f.localPath("tmp"), f.localPath(a)));
        }) << QStringList { "a.txt UPDATE_METADATA Down File" };
        QTest::newRow("lost time stamp, same size") << Change([](Fixture &f) { f.writeLocal(a, "xyz", 0); })
                                                    << QStringList { "a.txt SYNC Down File" };
        // Other content under a lost time stamp must survive as a conflict copy.
        QTest::newRow("lost time stamp, other size") << Change([](Fixture &f) { f.writeLocal(a, "other content", 0); })
                                                     << QStringList { "a.txt CONFLICT None File" };

        // Both sides changed.
        QTest::newRow("edited on both sides") << Change([](Fixture &f) {
            serverEdit(f, a);
            f.writeLocal(a, "local edit", later + 1);
        }) << QStringList { "a.txt CONFLICT None File" };
        QTest::newRow("edited alike on both sides") << Change([](Fixture &f) {
            serverEdit(f, a, "same", later);
            f.writeLocal(a, "same", later);
        }) << QStringList { "a.txt UPDATE_METADATA Down File" };
        QTest::newRow("new on both sides") << Change([](Fixture &f) {
            f.server.createFile(user, "n.txt", "server", later);
            f.writeLocal("n.txt", "local!", later + 1);
        }) << QStringList { "n.txt CONFLICT None File" };
        QTest::newRow("new directory on both sides") << Change([](Fixture &f) {
            f.server.createFile(user, "new/s", "s");
            f.writeLocal("new/l", "l", later);
        }) << QStringList { "new/l NEW Up File", "new/s NEW Down File", "new UPDATE_METADATA Down Directory" };
        // The server's directory is looked into, the local one is not.
        QTest::newRow("server directory against local file") << Change([](Fixture &f) {
            f.server.createFile(user, "n/s", "s");
            f.writeLocal("n", "l", later);
        }) << QStringList { "n/s NEW Down File", "n CONFLICT None Directory" };
        QTest::newRow("server file against local directory") << Change([](Fixture &f) {
            f.server.createFile(user, "n", "s");
            f.writeLocal("n/l", "l", later);
        }) << QStringList { "n CONFLICT None File" };
        QTest::newRow("deleted on server, edited locally") << Change([](Fixture &f) {
            f.server.removeItem(user, a);
            f.writeLocal(a, "local edit", later);
        }) << QStringList { "a.txt NEW Up File" };
        QTest::newRow("deleted locally, edited on server") << Change([](Fixture &f) {
            removeLocal(f, a);
            serverEdit(f, a);
        }) << QStringList { "a.txt NEW Down File" };
        QTest::newRow("directory deleted on server, content edited locally") << Change([](Fixture &f) {
            f.server.removeItem(user, "dir");
            f.writeLocal("dir/b.txt", "local edit", later);
        }) << QStringList { "dir/b.txt NEW Up File", "dir NEW Up Directory" };
        QTest::newRow("directory deleted locally, content edited on server") << Change([](Fixture &f) {
            removeLocal(f, "dir");
            serverEdit(f, "dir/b.txt");
        }) << QStringList { "dir/b.txt NEW Down File", "dir NEW Down Directory" };
        // The server holds content this client never saw: the directory stays there.
        QTest::newRow("directory deleted locally, server has ignored files") << Change([](Fixture &f) {
            SyncJournalFileRecord rec = f.record("dir");
            rec._ignoredChildrenRemote = true;
            QVERIFY(f.journal->setFileRecord(rec));
            removeLocal(f, "dir");
        }) << QStringList { "dir/b.txt REMOVE Up File" };
        // Ignored content keeps a directory that is otherwise removed; the directory goes back to the server.
        QTest::newRow("directory deleted on server, ignored file inside") << Change([](Fixture &f) {
            f.server.removeItem(user, "dir");
            f.excludes->addManualExclude(QStringLiteral("*.tmp"));
            f.excludes->reloadExcludeFiles();
            f.writeLocal("dir/x.tmp", "x", later);
        }) << QStringList { "dir/b.txt REMOVE Down File", "dir/x.tmp IGNORE None Skip \"File is listed on the ignore list.\"",
               "dir NEW Up Directory" };
        QTest::newRow("deleted on both sides") << Change([](Fixture &f) {
            removeLocal(f, a);
            f.server.removeItem(user, a);
        }) << QStringList();

        // Moves.
        QTest::newRow("local rename") << Change([](Fixture &f) { QVERIFY(QFile::rename(f.localPath(a), f.localPath("c.txt"))); })
                                      << QStringList { "a.txt->c.txt RENAME Up File" };
        QTest::newRow("local rename, target sorts first") << Change([](Fixture &f) {
            QVERIFY(QFile::rename(f.localPath(a), f.localPath("0.txt")));
        }) << QStringList { "a.txt->0.txt RENAME Up File" };
        QTest::newRow("local rename of an edited file") << Change([](Fixture &f) {
            QVERIFY(QFile::rename(f.localPath(a), f.localPath("c.txt")));
            f.writeLocal("c.txt", "edited", later);
        }) << QStringList { "a.txt REMOVE Up File", "c.txt NEW Up File" };
        QTest::newRow("local directory rename") << Change([](Fixture &f) {
            QVERIFY(QDir().rename(f.localPath("dir"), f.localPath("dir2")));
        }) << QStringList { "dir2/b.txt->dir2/b.txt RENAME Up File", "dir->dir2 RENAME Up Directory" };
        // The held-back deletion of the old directory is claimed by the rename before it runs.
        QTest::newRow("local directory rename, target sorts first") << Change([](Fixture &f) {
            QVERIFY(QDir().rename(f.localPath("dir"), f.localPath("0dir")));
        }) << QStringList { "0dir/b.txt->0dir/b.txt RENAME Up File", "dir->0dir RENAME Up Directory" };
        QTest::newRow("server rename") << Change([](Fixture &f) { QVERIFY(f.server.moveItem(user, a, "c.txt")); })
                                       << QStringList { "a.txt->c.txt RENAME Down File" };
        QTest::newRow("server rename, target sorts first") << Change([](Fixture &f) { QVERIFY(f.server.moveItem(user, a, "0.txt")); })
                                                           << QStringList { "a.txt->0.txt RENAME Down File" };
        QTest::newRow("server rename of a locally edited file") << Change([](Fixture &f) {
            QVERIFY(f.server.moveItem(user, a, "c.txt"));
            f.writeLocal(a, "local edit", later);
        }) << QStringList { "a.txt NEW Up File", "c.txt NEW Down File" };
        QTest::newRow("server directory rename") << Change([](Fixture &f) { QVERIFY(f.server.moveItem(user, "dir", "dir2")); })
                                                 << QStringList { "dir2/b.txt->dir2/b.txt RENAME Down File", "dir->dir2 RENAME Down Directory" };
        // The target comes first, so only the server can confirm that the old name is gone.
        // Any answer but 404 leaves it unconfirmed: a fresh download, never a move of the local file.
        QTest::newRow("server rename, old name still answers") << Change([](Fixture &f) {
            QVERIFY(f.server.moveItem(user, a, "0.txt"));
            serverEdit(f, a, "another file");
        }) << QStringList { "a.txt SYNC Down File", "0.txt NEW Down File" };
        QTest::newRow("server rename, old name's check fails") << Change([](Fixture &f) {
            QVERIFY(f.server.moveItem(user, a, "0.txt"));
            f.server.addFault(NetJobTest::always(TestServer::Fault::errorString("PROPFIND", QStringLiteral("/a\\.txt$"), 500, QStringLiteral("nope"))));
        }) << QStringList { "a.txt REMOVE Down File", "0.txt NEW Down File" };
        QTest::newRow("server rename, old name forbidden") << Change([](Fixture &f) {
            QVERIFY(f.server.moveItem(user, a, "0.txt"));
            f.server.addFault(NetJobTest::always(TestServer::Fault::errorString("PROPFIND", QStringLiteral("/a\\.txt$"), 403, QStringLiteral("nope"))));
        }) << QStringList { "a.txt REMOVE Down File", "0.txt NEW Down File" };
        QTest::newRow("server directory rename, target sorts first") << Change([](Fixture &f) {
            QVERIFY(f.server.moveItem(user, "dir", "0dir"));
        }) << QStringList { "0dir/b.txt->0dir/b.txt RENAME Down File", "dir->0dir RENAME Down Directory" };
        // The directory is made anew; its file, confirmed on its own, still moves into it.
        QTest::newRow("server directory rename, old name's check fails") << Change([](Fixture &f) {
            QVERIFY(f.server.moveItem(user, "dir", "0dir"));
            f.server.addFault(NetJobTest::always(TestServer::Fault::errorString("PROPFIND", QStringLiteral("/dir$"), 500, QStringLiteral("nope"))));
        }) << QStringList { "dir/b.txt->0dir/b.txt RENAME Down File", "0dir NEW Down Directory", "dir REMOVE Down Directory" };
    }

    void decisions()
    {
        QFETCH(Change, change);
        QFETCH(QStringList, expected);
        Fixture f;
        syncedFixture(f);
        change(f);
        const Run run = f.discover();
        QCOMPARE(run.fatalError, QString());
        QCOMPARE(run.decisions(), expected);
    }

    // A folder replaced by a file on one side while the other side changed
    // something two levels below it: the change must hold the replacement off,
    // though the removed subfolder is only looked into after the main tree.
    void folderBecameFileOverDeeperChange_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("expectedTop");

        QTest::newRow("locally a file, edited on the server") << Change([](Fixture &f) {
            serverEdit(f, "top/sub/c.txt");
            removeLocal(f, "top");
            f.writeLocal("top", "now a file", later);
        }) << QStringLiteral("top CONFLICT Down Directory");
        QTest::newRow("a file on the server, new locally") << Change([](Fixture &f) {
            QVERIFY(f.server.removeItem(user, "top"));
            f.server.createFile(user, "top", "now a file", later);
            f.writeLocal("top/sub/new.txt", "new", later);
        }) << QStringLiteral("top CONFLICT Down File");
    }
    void folderBecameFileOverDeeperChange()
    {
        QFETCH(Change, change);
        QFETCH(QString, expectedTop);
        Fixture f;
        f.addFile(QStringLiteral("top/sub/c.txt"), "ccc");
        verifyDecidedAfter(f, change, expectedTop);
    }

    // One side moved a folder into another folder that the other side
    // deleted. The old place's removal is looked into first (names sort with
    // capitals first), so it is decided, files and all, before the move shows
    // up: taking the folder as a move then would delete the files on one side
    // and move the emptied folder over them. A file's own removal can still be
    // called off, so the server's move of a file is still taken.
    void moveIntoFolderDeletedOnTheOtherSide_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("expected");

        QTest::newRow("server move, deleted locally") << Change([](Fixture &f) {
            QVERIFY(f.server.moveItem(user, "Beta", "alpha/Beta"));
            removeLocal(f, "alpha");
        }) << QStringLiteral("Beta/f.txt->alpha/Beta/f.txt RENAME Down File");
        QTest::newRow("local move, deleted on the server") << Change([](Fixture &f) {
            QVERIFY(QDir().rename(f.localPath("Beta"), f.localPath("alpha/Beta")));
            QVERIFY(f.server.removeItem(user, "alpha"));
        }) << QStringLiteral("alpha/Beta/f.txt NEW Up File");
    }
    void moveIntoFolderDeletedOnTheOtherSide()
    {
        QFETCH(Change, change);
        QFETCH(QString, expected);
        Fixture f;
        f.addFile(QStringLiteral("Beta/f.txt"), "fff");
        f.addFile(QStringLiteral("alpha/x.txt"), "xxx");
        verifyDecidedAfter(f, change, expected);
    }

    // A folder moved out locally of a folder that became a local file while
    // the server changed something else in it: the old place is looked into
    // and its removal decided at once, files and all, so the move cannot be
    // taken any more and the folder is uploaded whole at its new place.
    // Taken as a move, the files went on the server first and the journal
    // rows the move wrote had the next run delete them locally.
    void localMoveOutOfFolderThatBecameAFile()
    {
        Fixture f;
        f.addFile(QStringLiteral("Beta/sub/f.txt"), "fff");
        f.addFile(QStringLiteral("Beta/y.txt"), "yyy");
        f.addFile(QStringLiteral("alpha/x.txt"), "xxx");
        verifyDecidedAfter(f, Change([](Fixture &f) {
            serverEdit(f, "Beta/y.txt");
            QVERIFY(QDir().rename(f.localPath("Beta/sub"), f.localPath("alpha/sub")));
            removeLocal(f, "Beta");
            f.writeLocal("Beta", "now a file", later);
        }), QStringLiteral("alpha/sub/f.txt NEW Up File"));
    }

    // A folder moved locally while the server replaced it by a file: the
    // file at the old place is not the folder, so the move is not taken (it
    // would have moved the server's new file to the folder's new place).
    void localFolderMoveWhileServerMadeItAFile()
    {
        Fixture f;
        f.addFile(QStringLiteral("x/f.txt"), "fff");
        f.recordInSync();
        QVERIFY(QDir().mkpath(f.localPath("n")));
        QVERIFY(QDir().rename(f.localPath("x"), f.localPath("n/x")));
        QVERIFY(f.server.removeItem(user, "x"));
        f.server.createFile(user, "x", "now a file", later);
        const Run run = f.discover();
        QCOMPARE(run.fatalError, QString());
        const QStringList decisions = run.decisions();
        const QString all = decisions.join(QLatin1String("; "));
        QVERIFY2(decisions.contains(QStringLiteral("n/x NEW Up Directory")), qPrintable(all));
        QVERIFY2(decisions.contains(QStringLiteral("n/x/f.txt NEW Up File")), qPrintable(all));
        QVERIFY2(decisions.contains(QStringLiteral("x TYPE_CHANGE Down File")), qPrintable(all));
    }

    // A second name for the same inode that differs only by case is a rename
    // where names compare without case; elsewhere the old name still exists.
    void caseOnlyRename()
    {
        Fixture f;
        syncedFixture(f);
        QVERIFY(::link(QFile::encodeName(f.localPath(a)).constData(), QFile::encodeName(f.localPath("A.txt")).constData()) == 0);
        const Run run = f.discover();
        const QStringList expected = Utility::fsCasePreserving() ? QStringList { "a.txt->A.txt RENAME Up File" }
                                                                 : QStringList { "A.txt NEW Up File" };
        QCOMPARE(run.decisions(), expected);
    }

    // An upload whose answer was lost: the server has the uploaded content.
    void lostUploadAnswer_data()
    {
        QTest::addColumn<bool>("changedSince");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unchanged since") << false << "n.txt NONE Up File";
        QTest::newRow("changed since") << true << "n.txt SYNC Up File";
    }

    void lostUploadAnswer()
    {
        QFETCH(bool, changedSince);
        QFETCH(QString, expected);
        Fixture f;
        syncedFixture(f);
        f.server.createFile(user, QStringLiteral("n.txt"), "uploaded", later);
        QVERIFY(f.server.setChecksums(user, QStringLiteral("n.txt"), "SHA1:0123"));
        f.writeLocal(QStringLiteral("n.txt"), "uploaded!", later + 1);
        SyncJournalDb::UploadInfo upload;
        upload._valid = true;
        upload._contentChecksum = "SHA1:0123";
        upload._modtime = later + 1;
        upload._size = changedSince ? 3 : 9;
        f.journal->setUploadInfo(QStringLiteral("n.txt"), upload);

        const Run run = f.discover();
        QStringList described = run.all();
        QVERIFY(described.contains(expected));
        // What goes up again is the local file: the server's checksum names the bytes it kept.
        for (const auto &item : run.items) {
            if (item->_file == QLatin1String("n.txt") && item->_instruction == TREELAY_INSTRUCTION_SYNC) {
                QCOMPARE(item->_checksumHeader, QByteArray());
                QCOMPARE(item->_size, qint64(9));
            }
        }
        // The journal learns the server's side of the upload.
        const SyncJournalFileRecord rec = f.record(QStringLiteral("n.txt"));
        QVERIFY(rec.isValid());
        QCOMPARE(rec._checksumHeader, QByteArray("SHA1:0123"));
        QCOMPARE(rec._etag, f.server.find(user, QStringLiteral("n.txt"))->etag);
    }

    // Only for mail files is an edit with the journal's checksum taken as no edit.
    void unchangedChecksum_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("mail file") << "m.eml" << "m.eml UPDATE_METADATA Up File";
        QTest::newRow("other file") << "m.txt" << "m.txt SYNC Up File";
    }

    void unchangedChecksum()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        Fixture f;
        f.addFile(name, "mail");
        const QByteArray sha1 = QCryptographicHash::hash("mail", QCryptographicHash::Sha1).toHex();
        QVERIFY(f.server.setChecksums(user, name, "SHA1:" + sha1));
        f.recordInSync();
        f.writeLocal(name, "mail", later);
        QCOMPARE(f.discover().decisions(), QStringList { expected });
    }

    // A folder new on the server and too big waits for the user; a smaller one is synced.
    void newBigFolder()
    {
        Fixture f;
        syncedFixture(f);
        f.server.createFile(user, QStringLiteral("big/f"), QByteArray(100, 'x'));
        f.server.createFile(user, QStringLiteral("small/f"), QByteArray(10, 'x'));
        const Run run = f.discover([](DiscoveryPhase &phase) { phase._syncOptions._newBigFolderSizeLimit = 50; });
        QCOMPARE(run.decisions(), QStringList({ "small/f NEW Down File", "small NEW Down Directory" }));
        QCOMPARE(run.bigFolders, QStringList { "big" });
    }

    // Entries of an encrypted folder are named by their plain names and keep their server names apart.
    void encryptedFolder()
    {
        Fixture f;
        f.account->setCapabilities({ { QStringLiteral("end-to-end-encryption"),
            QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("api-version"), QStringLiteral("1.1") } } } });
        f.server.createFile(user, QStringLiteral("E/enc1"), QByteArray(20, 'x'));
        QVERIFY(f.server.setEncrypted(user, QStringLiteral("E"), true));
        FakeFolderMetadataSource source;
        source._plainNames[QByteArray::number(f.server.find(user, QStringLiteral("E"))->fileId)].insert(QStringLiteral("enc1"),
            QStringLiteral("plain.txt"));

        const Run run = f.discover([&](DiscoveryPhase &phase) { phase._folderMetadataSource = &source; });
        QCOMPARE(run.decisions(), QStringList({ "E/plain.txt NEW Down File", "E NEW Down Directory" }));
        const SyncFileItemPtr file = run.items.first();
        QVERIFY(file->_isEncrypted);
        QCOMPARE(file->_encryptedFileName, QStringLiteral("E/enc1"));
        QCOMPARE(file->_size, 20);
    }

    // Gone on both sides: the row goes, silently, also when the name is
    // excluded by now; everything else keeps its row.
    void staleRowIsDropped_data()
    {
        QTest::addColumn<QString>("exclude");
        QTest::newRow("synced name") << QString();
        QTest::newRow("name excluded since") << QStringLiteral("*.txt");
    }
    void staleRowIsDropped()
    {
        QFETCH(QString, exclude);
        Fixture f;
        syncedFixture(f);
        removeLocal(f, a);
        f.server.removeItem(user, a);
        if (!exclude.isEmpty()) {
            f.excludes->addManualExclude(exclude);
            f.excludes->reloadExcludeFiles();
        }
        QVERIFY(f.discover().finished);
        QVERIFY(!f.record(a).isValid());
        QVERIFY(f.record(QStringLiteral("dir/b.txt")).isValid());
    }

    // Nothing but the journal stands for an unchanged directory.
    void unchangedDirectoryIsNotListed()
    {
        Fixture f;
        syncedFixture(f);
        f.server.log().clear();
        const Run run = f.discover();
        QVERIFY(run.finished);
        QCOMPARE(f.server.requests("PROPFIND", QStringLiteral("/dir$")).size(), 0);
        QCOMPARE(f.server.requests("PROPFIND").size(), 1);
    }

    // A local folder not asked for in a partial discovery is taken from the journal.
    void partialLocalDiscovery()
    {
        Fixture f;
        syncedFixture(f);
        removeLocal(f, QStringLiteral("dir/b.txt"));
        serverEdit(f, QStringLiteral("dir/b.txt"));
        const Run run = f.discover([](DiscoveryPhase &phase) { phase._shouldDiscoverLocally = [](const QString &path) { return path.isEmpty(); }; });
        // Not listed on disk: the missing file is not a local deletion.
        QCOMPARE(run.decisions(), QStringList({ "dir/b.txt SYNC Down File", "dir UPDATE_METADATA Down Directory" }));
    }

    void serverListingFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("fatal");
        // The skipped directory gives its listing slots back: the sibling after it is still listed.
        const QStringList skipped = { "dir IGNORE Down Directory", "dir2/c.txt SYNC Down File", "dir2 UPDATE_METADATA Down Directory" };
        QTest::newRow("404 skips the directory") << 404 << skipped << false;
        QTest::newRow("403 skips the directory") << 403 << skipped << false;
        QTest::newRow("400 ends the run") << 400 << QStringList() << true;
        // Status 0: the connection closes without an answer, which is no listing at all.
        QTest::newRow("no answer ends the run") << 0 << QStringList() << true;
        QTest::newRow("500 skips the directory") << 500 << skipped << false;
    }

    void serverListingFailure()
    {
        QFETCH(int, status);
        QFETCH(QStringList, expected);
        QFETCH(bool, fatal);
        Fixture f;
        f.addFile(QStringLiteral("dir2/c.txt"), "ccc");
        syncedFixture(f);
        serverEdit(f, QStringLiteral("dir/b.txt"));
        serverEdit(f, QStringLiteral("dir2/c.txt"));
        f.server.addFault(NetJobTest::always(status ? TestServer::Fault::errorString("PROPFIND", QStringLiteral("/dir$"), status, QStringLiteral("nope"))
                                                    : TestServer::Fault::closeConnection("PROPFIND", QStringLiteral("/dir$"))));
        const Run run = f.discover();
        QCOMPARE(!run.fatalError.isEmpty(), fatal);
        if (fatal) {
            QVERIFY2(run.fatalError.startsWith(QStringLiteral("Server replied with an error while reading directory \"dir\" : ")),
                qPrintable(run.fatalError));
            return;
        }
        QStringList decisions = run.decisions();
        for (QString &d : decisions)
            d = d.section(QLatin1Char(' '), 0, 3); // the error text is the server's
        QCOMPARE(decisions, expected);
        const auto dirItem = std::find_if(run.items.cbegin(), run.items.cend(), [](const SyncFileItemPtr &item) { return item->_file == QLatin1String("dir"); });
        QVERIFY(dirItem != run.items.cend());
        QVERIFY(!(*dirItem)->_errorString.isEmpty());
    }

    void rootListingFailureIsFatal()
    {
        Fixture f;
        syncedFixture(f);
        f.server.addFault(NetJobTest::always(TestServer::Fault::respond("PROPFIND", QStringLiteral("/files/alice/?$"), 404)));
        const Run run = f.discover();
        QVERIFY(!run.finished);
        QVERIFY(!run.fatalError.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestReconcile)
#include "testreconcile.moc"
