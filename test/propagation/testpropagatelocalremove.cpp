/*
 * Removes files and directory trees, outright or by way of the trash, and checks that the journal
 * forgets what went and keeps what stayed. Tests write entries, make them known and pass a remove
 * item to folder.run(). Entries that changed after discovery, turned up during the run or cannot
 * be deleted have to survive, together with the rows of the known directories above them. Failing
 * deletes are staged with directory modes and a scoped drop of privileges, and the modes are put
 * back after the run.
 */
#include "fixtures/localpropagationfixture.h"

#include <QtTest>

#include <sys/stat.h>

using namespace FHC;
using namespace LocalPropagation;

namespace {

// Gives the inode change time in milliseconds, or -1 if lstat() fails. The nanoseconds are cut,
// not rounded: 5 s and 7900000 ns give 5007. A symbolic link is measured itself, not its target.
qint64 changeTimeMs(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return qint64(st.st_ctim.tv_sec) * 1000 + st.st_ctim.tv_nsec / 1000000;
}


} // namespace

class TestPropagateLocalRemove : public QObject
{
    Q_OBJECT

private slots:
    void removeFile_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("changedContent"); // written after discovery; empty: untouched
        QTest::addColumn<qint64>("changedMtime"); // set after discovery; 0: untouched
        QTest::addColumn<int>("status");

        QTest::newRow("unchanged") << true << QByteArray() << qint64(0) << int(SyncFileItem::Success);
        QTest::newRow("already gone") << false << QByteArray() << qint64(0) << int(SyncFileItem::Success);
        QTest::newRow("grew since discovery") << true << QByteArray("content and more") << qint64(0) << int(SyncFileItem::SoftError);
        QTest::newRow("same size, other time") << true << QByteArray("CONTENT") << qint64(1600000000) << int(SyncFileItem::SoftError);
    }

    void removeFile()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, changedContent);
        QFETCH(qint64, changedMtime);
        QFETCH(int, status);

        LocalFolder folder;
        QVERIFY(folder.write("dir/a.txt"));
        folder.know("dir", ItemTypeDirectory);
        folder.know("dir/a.txt");
        auto item = makeItem("dir/a.txt", ItemTypeFile, TREELAY_INSTRUCTION_REMOVE);
        // The changes below must follow discovery, so that the job meets a file that differs from
        // the discovered one.
        folder.discover(item);
        if (!present)
            QVERIFY(QFile::remove(folder.path("dir/a.txt")));
        if (!changedContent.isEmpty())
            QVERIFY(writeFile(folder.path("dir/a.txt"), changedContent));
        // Comes after the write, because writing would set the time to the present again.
        if (changedMtime)
            QVERIFY(FileSystem::setModTime(folder.path("dir/a.txt"), changedMtime));

        QVERIFY(folder.run({ item }));

        QCOMPARE(int(item->_status), status);
        // A file that is already gone counts as removed: the status is Success and its row must go
        // too. With SoftError the file and its row stay, and a resync is asked for.
        const bool removed = status == SyncFileItem::Success;
        QCOMPARE(folder.exists("dir/a.txt"), !removed && present);
        QCOMPARE(folder.knows("dir/a.txt"), !removed);
        QVERIFY(folder.knows("dir"));
        QCOMPARE(folder.resyncNeeded, !removed);
        if (!removed) {
            QCOMPARE(item->_errorString, QStringLiteral("File has changed since discovery"));
            QCOMPARE(folder.read("dir/a.txt"), changedContent);
        }
    }

    void removeDirectoryTree()
    {
        LocalFolder folder;
        // The hidden file matters because a directory listing can leave it out, and then d would
        // not be empty when its own turn came.
        for (const auto &file : { "d/a.txt", "d/.hidden", "d/sub/b.txt", "d/sub/deeper/c.txt" })
            QVERIFY(folder.write(file));
        QVERIFY(QDir().mkpath(folder.path("d/empty")));
        for (const auto &dir : { "d", "d/sub", "d/sub/deeper", "d/empty" })
            folder.know(dir, ItemTypeDirectory);
        for (const auto &file : { "d/a.txt", "d/.hidden", "d/sub/b.txt", "d/sub/deeper/c.txt" })
            folder.know(file);
        // In byte order "d.txt" falls between "d" and "d/a.txt", as the dot comes just before the
        // slash, so a match on the bare prefix "d" would take this row as well.
        QVERIFY(folder.write("d.txt"));
        folder.know("d.txt");

        auto item = makeItem("d", ItemTypeDirectory, TREELAY_INSTRUCTION_REMOVE);
        QVERIFY(folder.run({ item }));

        QCOMPARE(item->_status, SyncFileItem::Success);
        QVERIFY(!folder.exists("d"));
        for (const auto &path : { "d", "d/a.txt", "d/.hidden", "d/sub", "d/sub/b.txt", "d/sub/deeper", "d/sub/deeper/c.txt", "d/empty" })
            QVERIFY2(!folder.knows(path), path);
        // A neighbour whose name starts alike is not below the directory.
        QVERIFY(folder.exists("d.txt"));
        QVERIFY(folder.knows("d.txt"));
    }

    void removeToTrash_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<bool>("trashUsable");

        QTest::newRow("file") << "dir/a.txt" << false << true;
        QTest::newRow("directory") << "dir" << true << true;
        QTest::newRow("trash unusable") << "dir/a.txt" << false << false;
    }

    void removeToTrash()
    {
        QFETCH(QString, path);
        QFETCH(bool, isDirectory);
        QFETCH(bool, trashUsable);

        LocalFolder folder;
        const QByteArray previousDataHome = qgetenv("XDG_DATA_HOME");
        const QString dataHome = folder.tmp.filePath("data");
        QVERIFY(QDir().mkpath(dataHome));
        // The trash is looked up below XDG_DATA_HOME, so this keeps the test out of the real trash
        // of whoever runs it. The variable holds for the whole process and is put back after the
        // run.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));

        QVERIFY(folder.write("dir/a.txt", "precious"));
        folder.know("dir", ItemTypeDirectory);
        folder.know("dir/a.txt");
        folder.options._moveToTrash = true;
        auto item = makeItem(path, isDirectory ? ItemTypeDirectory : ItemTypeFile, TREELAY_INSTRUCTION_REMOVE);
        folder.discover(item);
        // Kept for later instead of being verified on the spot: a failing QVERIFY returns at once
        // and would skip restoring the directory mode and the environment.
        bool ended = false;
        if (trashUsable) {
            ended = folder.run({ item });
        } else {
            // The file cannot leave its directory, so the trash move fails.
            QVERIFY(folder.openToUnprivilegedUser({ dataHome }));
            // Moving or unlinking an entry needs write permission on its directory, which 0555
            // takes away. The mode of the file itself plays no part.
            QVERIFY(setMode(folder.path("dir"), 0555));
            {
                // The block ends the guard's life right after the run, so the setMode() below has
                // the former rights again.
                UnprivilegedFileAccess unprivileged;
                ended = folder.run({ item });
            }
            QVERIFY(setMode(folder.path("dir"), 0755));
        }
        qputenv("XDG_DATA_HOME", previousDataHome);
        QVERIFY(ended);

        // The trash keeps an entry under its last name alone: "dir/a.txt" is expected as "a.txt",
        // and "dir" as "dir".
        const QString leaf = QFileInfo(path).fileName();
        if (trashUsable) {
            QCOMPARE(item->_status, SyncFileItem::Success);
            QVERIFY(!folder.exists(path));
            QVERIFY(QFileInfo(dataHome + "/Trash/files/" + leaf).exists());
            QVERIFY(!folder.knows(path));
            // Adds something for the directory row only, where the child's row must go along with
            // its parent's. For the file row the second half is true anyway.
            QVERIFY(!folder.knows("dir/a.txt") || !isDirectory);
        } else {
            QCOMPARE(item->_status, SyncFileItem::NormalError);
            QVERIFY(!item->_errorString.isEmpty());
            // A failed move to the trash must not turn into a permanent delete, so the content has
            // to be intact.
            QCOMPARE(folder.read(path), QByteArray("precious"));
            QVERIFY(folder.knows(path));
        }
    }

    // One entry cannot go: the journal forgets exactly the others.
    void partialFailureKeepsTheUnremovedRows()
    {
        LocalFolder folder;
        // Siblings whose names extend a removed directory's name must not hide behind it.
        QStringList files { "d/a.txt", "d/sub/b.txt", "d/locked/x.txt" };
        // "d/sub0.txt" to "d/sub7.txt" begin with "d/sub" but lie outside "d/sub/", so the rows
        // have to be told apart by the slash.
        for (int i = 0; i < 8; ++i)
            files.append(QStringLiteral("d/sub%1.txt").arg(i));
        for (const auto &file : files)
            QVERIFY(folder.write(file));
        for (const auto &dir : { "d", "d/sub", "d/locked" })
            folder.know(dir, ItemTypeDirectory);
        for (const auto &file : files)
            folder.know(file);

        // The unprivileged run needs to delete inside these two directories, which leaves d/locked
        // as the one place where it fails.
        QVERIFY(folder.openToUnprivilegedUser({ folder.path("d"), folder.path("d/sub") }));
        QVERIFY(setMode(folder.path("d/locked"), 0555));

        auto item = makeItem("d", ItemTypeDirectory, TREELAY_INSTRUCTION_REMOVE);
        // The failed delete is expected, so its warning is muted for this run. The rules are reset
        // before the result is verified, because a failing check would leave the method first.
        QLoggingCategory::setFilterRules(QStringLiteral("tidewell.sync.filesystem.warning=false"));
        bool ended = false;
        {
            UnprivilegedFileAccess unprivileged;
            ended = folder.run({ item });
        }
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(ended);

        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QVERIFY2(item->_errorString.contains(QDir::toNativeSeparators(folder.path("d/locked/x.txt"))), qPrintable(item->_errorString));
        // A directory that is not empty cannot be deleted, so x.txt holds both d/locked and d in
        // place, and their rows must remain with them.
        for (const auto &kept : { "d", "d/locked", "d/locked/x.txt" }) {
            QVERIFY2(folder.exists(kept), kept);
            QVERIFY2(folder.knows(kept), kept);
        }
        for (const auto &file : files) {
            if (file.startsWith("d/locked"))
                continue;
            QVERIFY2(!folder.exists(file), qPrintable(file));
            QVERIFY2(!folder.knows(file), qPrintable(file));
        }
        // d/sub could be emptied and removed, so its row goes even though the item as a whole
        // failed.
        QVERIFY(!folder.knows("d/sub"));
        // With the write bit back, the directory can be emptied when the folder is cleaned up.
        QVERIFY(setMode(folder.path("d/locked"), 0755));
    }

    // What appears or changes in a removed directory while the run goes on is the user's.
    void entriesNewerThanTheRunSurvive()
    {
        LocalFolder folder;
        for (const auto &file : { "d/old.txt", "d/olddir/f.txt", "d/edited/e.txt" })
            QVERIFY(folder.write(file));
        for (const auto &dir : { "d", "d/olddir", "d/edited" })
            folder.know(dir, ItemTypeDirectory);
        for (const auto &file : { "d/old.txt", "d/olddir/f.txt", "d/edited/e.txt" })
            folder.know(file);

        auto item = makeItem("d", ItemTypeDirectory, TREELAY_INSTRUCTION_REMOVE);
        // The callback puts the edits inside the run: a new file, a new directory with a file, a
        // new file in a known directory, and an edit of a known file. A failing QVERIFY in it
        // leaves just the lambda, so the test is marked as failed but carries on.
        QVERIFY(folder.run({ item }, [&] {
            QVERIFY(folder.write("d/new.txt", "draft"));
            QVERIFY(folder.write("d/newdir/inner.txt", "draft"));
            QVERIFY(folder.write("d/olddir/fresh.txt", "draft"));
            QVERIFY(folder.write("d/edited/e.txt", "draft"));
        }));

        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QVERIFY(folder.resyncNeeded);
        // This is a substring match, so "d/newdir" is also satisfied by a longer path below it.
        for (const auto &named : { "d/new.txt", "d/newdir", "d/olddir/fresh.txt", "d/edited/e.txt" })
            QVERIFY2(item->_errorString.contains(QDir::toNativeSeparators(folder.path(named))), qPrintable(item->_errorString));
        for (const auto &kept : { "d/new.txt", "d/newdir/inner.txt", "d/olddir/fresh.txt", "d/edited/e.txt" })
            QCOMPARE(folder.read(kept), QByteArray("draft"));
        // Survivors do not stop the removal of their old neighbours: f.txt goes although fresh.txt
        // beside it stays.
        for (const auto &gone : { "d/old.txt", "d/olddir/f.txt" }) {
            QVERIFY2(!folder.exists(gone), gone);
            QVERIFY2(!folder.knows(gone), gone);
        }
        for (const auto &known : { "d", "d/olddir", "d/edited", "d/edited/e.txt" })
            QVERIFY2(folder.knows(known), known);
    }

    // An entry without a journal row is no reason to keep the directory if it is older than the
    // run. Here stale.txt is on disk but is never made known.
    void unknownEntriesOlderThanTheRunAreRemoved()
    {
        LocalFolder folder;
        QVERIFY(folder.write("d/stale.txt"));
        folder.know("d", ItemTypeDirectory);
        // Older than the run by more than a coarse file time can hide.
        const qint64 changed = changeTimeMs(folder.path("d/stale.txt"));
        // With a change time of 10000 ms the wait ends once the clock has passed 12100. The last
        // argument is the limit for waiting, in milliseconds, and leaves ample room for that.
        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentMSecsSinceEpoch() > changed + 2100, 10000);

        auto item = makeItem("d", ItemTypeDirectory, TREELAY_INSTRUCTION_REMOVE);
        QVERIFY(folder.run({ item }));

        QCOMPARE(item->_status, SyncFileItem::Success);
        QVERIFY(!folder.exists("d"));
        QVERIFY(!folder.knows("d"));
    }
};

QTEST_GUILESS_MAIN(TestPropagateLocalRemove)
#include "testpropagatelocalremove.moc"
