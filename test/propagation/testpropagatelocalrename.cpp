/*
 * Moves files and directories and checks that the things tied to a path follow: the journal row,
 * its checksum, selective sync entries and the pin state. Tests set up entries under the old name,
 * run items from makeRename() and then look under both names. Order counts when items share a run:
 * the directory goes first, is noted in the propagator's _renamedDirs, and later items may name a
 * source that has moved along with it. The pin test attaches a vfs to the folder's own journal.
 */
#include "fixtures/localpropagationfixture.h"
#include "fixtures/suffixmode.h"

#include <QtTest>

using namespace FHC;
using namespace LocalPropagation;

class TestPropagateLocalRename : public QObject
{
    Q_OBJECT

private slots:
    void fileMovesWithItsRecord()
    {
        LocalFolder folder;
        QVERIFY(folder.write("dir/a.txt", "a"));
        folder.know("dir", ItemTypeDirectory);
        folder.know("dir/a.txt", ItemTypeFile, "SHA1:0123");
        auto item = makeRename("dir/a.txt", "dir/b.txt");

        QVERIFY(folder.run({ item }));

        QCOMPARE(item->_status, SyncFileItem::Success);
        QVERIFY(!folder.exists("dir/a.txt"));
        QCOMPARE(folder.read("dir/b.txt"), QByteArray("a"));
        QVERIFY(!folder.knows("dir/a.txt"));
        // The server's move carries no checksum; the content did not change.
        QCOMPARE(folder.record("dir/b.txt")._checksumHeader, QByteArray("SHA1:0123"));
        // The id was derived from the old path when the file was made known, so finding it here
        // shows that the new row still stands for the same file.
        QCOMPARE(folder.record("dir/b.txt")._fileId, QByteArray("id-dir/a.txt"));
    }

    void neverReplacesAnExistingEntry_data()
    {
        QTest::addColumn<bool>("directory");
        // A plain POSIX rename() would succeed in both cases, silently replacing the file or the
        // empty directory, so the refusal has to come from the job.
        QTest::newRow("file onto file") << false;
        QTest::newRow("directory onto empty directory") << true;
    }

    void neverReplacesAnExistingEntry()
    {
        QFETCH(bool, directory);
        LocalFolder folder;
        if (directory) {
            QVERIFY(folder.write("from/inside.txt", "mine"));
            QVERIFY(QDir().mkpath(folder.path("to")));
            folder.know("from", ItemTypeDirectory);
        } else {
            QVERIFY(folder.write("from", "moved"));
            QVERIFY(folder.write("to", "already here"));
            folder.know("from");
        }
        // "to" was never made known, so the journal gives no hint of it and the entry shows on
        // disk alone.
        auto item = makeRename("from", "to", directory ? ItemTypeDirectory : ItemTypeFile);

        QVERIFY(folder.run({ item }));

        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QVERIFY(!item->_errorString.isEmpty());
        // After a refusal the journal must be as before: dropping the old row or adding one for
        // the target would contradict the disk.
        QVERIFY(folder.knows("from"));
        QVERIFY(!folder.knows("to"));
        if (directory) {
            QCOMPARE(folder.read("from/inside.txt"), QByteArray("mine"));
            QVERIFY(QFileInfo(folder.path("to")).isDir());
        } else {
            QCOMPARE(folder.read("from"), QByteArray("moved"));
            QCOMPARE(folder.read("to"), QByteArray("already here"));
        }
    }

    // A directory moves first; what moved inside it is found under its new name.
    void movesInsideADirectoryMovedEarlier()
    {
        LocalFolder folder;
        QVERIFY(folder.write("D/x.txt", "x"));
        QVERIFY(folder.write("D/z.txt", "z"));
        folder.know("D", ItemTypeDirectory);
        folder.know("D/x.txt", ItemTypeFile, "SHA1:x");
        folder.know("D/z.txt", ItemTypeFile, "SHA1:z");
        // "D/" and "D/sub/" lie in the moved directory and must become "E/" and "E/sub/". "Dx/"
        // merely starts alike and "other/D/" has the name further down, so both must stay.
        QVERIFY(folder.journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { "D/", "D/sub/", "Dx/", "other/D/" }));

        auto dirItem = makeRename("D", "E", ItemTypeDirectory);
        // The source is given by its old path, but by its turn the file is at E/x.txt, so on disk
        // it goes from D/x.txt by way of E/x.txt to E/y.txt.
        auto moved = makeRename("D/x.txt", "E/y.txt");
        // Carried along with its directory: only its row moves.
        auto carried = makeRename("E/z.txt", "E/z.txt");
        // Source and target are the same path, which leaves nothing to move on disk. The row is
        // still filed under this older path.
        carried->_originalFile = "D/z.txt";

        // The test holds the propagator itself so that _renamedDirs can be read after the run.
        auto p = folder.makePropagator();
        QVERIFY(folder.run(*p, { dirItem, moved, carried }));

        QCOMPARE(dirItem->_status, SyncFileItem::Success);
        QCOMPARE(moved->_status, SyncFileItem::Success);
        QCOMPARE(carried->_status, SyncFileItem::Success);
        QCOMPARE(p->_renamedDirs, (QMap<QString, QString> { { "D", "E" } }));
        QVERIFY(!folder.exists("D"));
        QCOMPARE(folder.read("E/y.txt"), QByteArray("x"));
        QCOMPARE(folder.read("E/z.txt"), QByteArray("z"));
        // The directory's own row is left to its directory job, which writes it after the children.
        QVERIFY(!folder.rowsAtCompletion.value("E").present);
        QVERIFY(folder.knows("E"));
        QVERIFY(!folder.knows("D"));
        for (const auto &gone : { "D/x.txt", "D/z.txt" })
            QVERIFY2(!folder.knows(gone), gone);
        QCOMPARE(folder.record("E/y.txt")._checksumHeader, QByteArray("SHA1:x"));
        QCOMPARE(folder.record("E/z.txt")._checksumHeader, QByteArray("SHA1:z"));
        bool ok = false;
        QCOMPARE(folder.journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            (QStringList { "E/", "E/sub/", "Dx/", "other/D/" }));
        // Tells a failed read of the list from one that worked.
        QVERIFY(ok);
    }

    void pinStateFollowsTheFile_data()
    {
        QTest::addColumn<bool>("pinned");
        QTest::newRow("pinned") << true;
        QTest::newRow("no pin state") << false;
    }

    void pinStateFollowsTheFile()
    {
        QFETCH(bool, pinned);
        LocalFolder folder;
        auto vfs = startSuffixMode(folder.root, &folder.journal);
        QVERIFY(vfs);
        // Gives the root a definite state, which a file without a pin of its own takes over.
        QVERIFY(vfs->setPinState(QString(), PinState::Unspecified));
        if (pinned)
            QVERIFY(vfs->setPinState("p.txt", PinState::AlwaysLocal));
        folder.options._vfs = vfs;
        QVERIFY(folder.write("p.txt"));
        folder.know("p.txt");

        auto item = makeRename("p.txt", "q.txt");
        QVERIFY(folder.run({ item }));

        QCOMPARE(item->_status, SyncFileItem::Success);
        // Reads what is stored for exactly this path, without resolving it through the parents.
        // Inherited means that the old name has no pin of its own left, so a later file called
        // p.txt would not pick up this one's.
        const auto oldPin = folder.journal.internalPinStates().rawForPath("p.txt");
        QVERIFY(oldPin);
        QCOMPARE(*oldPin, PinState::Inherited);
        const auto newPin = vfs->pinState("q.txt");
        QVERIFY(newPin);
        // pinState() gives the state in effect: AlwaysLocal if the pin moved along, otherwise
        // Unspecified, taken from the root.
        QCOMPARE(*newPin, pinned ? PinState::AlwaysLocal : PinState::Unspecified);
    }
};

QTEST_GUILESS_MAIN(TestPropagateLocalRename)
#include "testpropagatelocalrename.moc"
