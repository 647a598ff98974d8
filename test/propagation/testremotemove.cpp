// PropagateRemoteMove and its MoveJob against the loopback server and a real journal.

#include "fixtures/remotejobfixture.h"
#include "common/pinstate.h"
#include "propagation/movejob.h"
#include "propagation/selectivesyncadjust.h"

#include <QtTest>

using namespace RemoteJobTest;

// Runs rename items through propagation, then checks what the server received and holds and what
// the journal, pin states and selective-sync lists say. The usual path is to fill a new Fixture
// with server files, journal rows and local files, build items with makeItem(), pass them to run()
// and read the Outcome. Two tests go below that level and drive MoveJob and adjustSelectiveSync()
// directly. No state passes from one test to the next, since the objects are local to the
// functions. A function ending in _data supplies rows to the test of the same name, which Qt Test
// runs once per row.
class TestRemoteMove : public QObject
{
    Q_OBJECT

private slots:
    // One MOVE that never replaces; the row moves with the old checksum and size, the pin state follows.
    void testFileMoved_data()
    {
        // Column names and types must match the QFETCH calls in testFileMoved(), which look them
        // up by name at run time.
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("destinationHeader");
        QTest::addColumn<int>("pin"); // -1: none stored

        QTest::newRow("renamed in place, pinned") << "dir/b.txt" << QByteArray("/remote.php/dav/files/alice/dir/b.txt") << int(PinState::AlwaysLocal);
        // The header must carry percent-encoded UTF-8: the space becomes %20 and the two bytes c3
        // a4 become %C3%A4, while the slashes stay as they are. In the literal, the space after
        // \xa4 also ends the hex escape; a b directly behind it would be read as another hex
        // digit.
        QTest::newRow("to another folder, spaces and umlauts") << QString::fromUtf8("new dir/\xc3\xa4 b.txt")
                                                               << QByteArray("/remote.php/dav/files/alice/new%20dir/%C3%A4%20b.txt") << -1;
        // Differs from the first row only in the pin state: a stored Inherited must leave the
        // target with no pin state of its own.
        QTest::newRow("pin state inherited") << "dir/b.txt" << QByteArray("/remote.php/dav/files/alice/dir/b.txt") << int(PinState::Inherited);
    }
    void testFileMoved()
    {
        QFETCH(QString, target);
        QFETCH(QByteArray, destinationHeader);
        QFETCH(int, pin);

        Fixture f;
        f.server.createFile(user, QStringLiteral("dir/a.txt"), "aaa");
        // Needed by the row that moves into another folder: the server answers 409 to a MOVE whose
        // destination folder does not exist.
        f.server.createDirectory(user, QStringLiteral("new dir"));
        f.record(QStringLiteral("dir/a.txt"), ItemTypeFile, "SHA1:abc", 3);
        if (pin >= 0)
            f.vfs->setPinState(QStringLiteral("dir/a.txt"), PinState(pin));
        // The local file already has its new name, because the rename happened on disk first and
        // is only being passed on to the server.
        f.writeLocal(target);
        auto item = f.makeItem(QStringLiteral("dir/a.txt"), TREELAY_INSTRUCTION_RENAME, ItemTypeFile, target);
        item->_size = 3;

        const Outcome outcome = f.run({ item });
        // Checked first, since QVERIFY leaves the function on failure and the item results below
        // mean little for a run that never ended.
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.item(QStringLiteral("dir/a.txt"))->_status, SyncFileItem::Success);
        // 201 says the destination was newly created; 204 would mean that something there was
        // replaced.
        QCOMPARE(int(outcome.item(QStringLiteral("dir/a.txt"))->_httpErrorCode), 201);

        const auto moves = f.requests("MOVE");
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves[0].path, QStringLiteral("/remote.php/dav/files/alice/dir/a.txt"));
        QCOMPARE(moves[0].headers.value("Destination"), destinationHeader);
        // With F the server must refuse with 412 when the destination exists, instead of replacing
        // it.
        QCOMPARE(moves[0].headers.value("Overwrite"), QByteArray("F"));
        QCOMPARE(f.server.content(user, target), QByteArray("aaa"));

        QVERIFY(!f.row(QStringLiteral("dir/a.txt")).isValid());
        QCOMPARE(f.row(target)._checksumHeader, QByteArray("SHA1:abc"));
        QCOMPARE(f.row(target)._fileSize, 3);
        // The old path falls back to Inherited in all the rows, so a file created there later does
        // not pick up the pin state of the moved one.
        QCOMPARE(*f.vfs->pinState(QStringLiteral("dir/a.txt")), PinState::Inherited);
        // The else branch covers two rows, the one with nothing stored and the one with Inherited;
        // in both the target ends without a pin state.
        if (pin == int(PinState::AlwaysLocal))
            QCOMPARE(*f.vfs->pinState(target), PinState::AlwaysLocal);
        else
            QVERIFY(!f.vfs->pinState(target));
    }

    // One MOVE for the directory; the items below send nothing and only move
    // their rows; checksums, pin states and the selective-sync list follow.
    void testDirectoryWithChildren()
    {
        Fixture f;
        f.server.createFile(user, QStringLiteral("old/x.txt"), "xxx");
        f.server.createFile(user, QStringLiteral("old/sub/y.txt"), "yyy");
        f.record(QStringLiteral("old"), ItemTypeDirectory);
        f.record(QStringLiteral("old/sub"), ItemTypeDirectory);
        f.record(QStringLiteral("old/x.txt"), ItemTypeFile, "SHA1:x", 3);
        f.record(QStringLiteral("old/sub/y.txt"), ItemTypeFile, "SHA1:y", 3);
        f.vfs->setPinState(QStringLiteral("old/x.txt"), PinState::OnlineOnly);
        // The first two entries lie in the moved folder and must be rewritten; "older/" shares
        // only the letters "old" and must survive unchanged.
        QVERIFY(f.journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
            { QStringLiteral("old/"), QStringLiteral("old/sub/"), QStringLiteral("older/") }));
        f.writeLocal(QStringLiteral("new/x.txt"));
        f.writeLocal(QStringLiteral("new/sub/y.txt"));

        SyncFileItemVector items;
        // The folder comes ahead of its contents, and old/sub ahead of old/sub/y.txt. make_tuple
        // turns the string literals into plain pointers, so the four tuples have one type and can
        // form a single initializer list.
        for (const auto &[from, to, type] : { std::make_tuple("old", "new", ItemTypeDirectory), std::make_tuple("old/sub", "new/sub", ItemTypeDirectory),
                 std::make_tuple("old/sub/y.txt", "new/sub/y.txt", ItemTypeFile), std::make_tuple("old/x.txt", "new/x.txt", ItemTypeFile) }) {
            auto item = f.makeItem(QString::fromLatin1(from), TREELAY_INSTRUCTION_RENAME, type, QString::fromLatin1(to));
            item->_size = type == ItemTypeFile ? 3 : 0;
            items.append(item);
        }

        const Outcome outcome = f.run(items);
        QVERIFY(outcome.finished);
        // Four items are reported as completed although only one request goes out, so the three
        // below the folder must finish without a reply of their own.
        QCOMPARE(outcome.completed.size(), 4);
        for (const auto &item : outcome.completed)
            QVERIFY2(item->_status == SyncFileItem::Success, qPrintable(item->_file + QLatin1Char(' ') + item->_errorString));

        const auto moves = f.requests("MOVE");
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves[0].path, QStringLiteral("/remote.php/dav/files/alice/old"));
        // Nobody asked the server to move this file by itself; it arrived with its folder.
        QCOMPARE(f.server.content(user, QStringLiteral("new/sub/y.txt")), QByteArray("yyy"));

        for (const QString &old : { QStringLiteral("old"), QStringLiteral("old/sub"), QStringLiteral("old/x.txt"), QStringLiteral("old/sub/y.txt") })
            QVERIFY2(!f.row(old).isValid(), qPrintable(old));
        QVERIFY(f.row(QStringLiteral("new")).isDirectory());
        QVERIFY(f.row(QStringLiteral("new/sub")).isDirectory());
        QCOMPARE(f.row(QStringLiteral("new/x.txt"))._checksumHeader, QByteArray("SHA1:x"));
        QCOMPARE(f.row(QStringLiteral("new/sub/y.txt"))._checksumHeader, QByteArray("SHA1:y"));
        // The pin state was set on old/x.txt, a child, so it has to be carried over by that
        // child's own item.
        QCOMPARE(*f.vfs->pinState(QStringLiteral("new/x.txt")), PinState::OnlineOnly);

        bool ok = false;
        QStringList blackList = f.journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        // Sorted so that the comparison does not depend on the order in which the journal returns
        // the entries.
        blackList.sort();
        // The extra parentheses are required: the preprocessor would otherwise split the macro's
        // arguments at the commas inside the braces.
        QCOMPARE(blackList, (QStringList { QStringLiteral("new/"), QStringLiteral("new/sub/"), QStringLiteral("older/") }));
        QVERIFY(ok);
    }

    // A failed MOVE leaves the journal and the pin states untouched.
    void testFailures_data()
    {
        // Fault travels through the test data as a QVariant, so Qt has to know it as a metatype.
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("removeSource");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error"); // empty: the job's own error text
        QTest::addColumn<bool>("resync");

        // A regular expression with an escaped dot, anchored at the end, so it fits request paths
        // ending in a.txt, the source of the move.
        const QString file = QStringLiteral("a\\.txt$");
        // A success code in HTTP terms, but the item must still fail: with Overwrite set to F
        // nothing can have been replaced, so only 201 is accepted.
        QTest::newRow("204") << Fault::respond("MOVE", file, 204) << false << int(SyncFileItem::NormalError)
                             << "Wrong HTTP code returned by server. Expected 201, but received \"204 No Content\"." << false;
        // No fault is injected here. The source is deleted on the server instead, and the 404 is
        // the server's own reply.
        QTest::newRow("404") << Fault() << true << int(SyncFileItem::NormalError) << QString() << false;
        // Something sits at the destination that discovery did not know of, so the error is soft
        // and another sync is requested to look again.
        QTest::newRow("412") << Fault::respond("MOVE", file, 412) << false << int(SyncFileItem::SoftError) << QString() << true;
        // A lock gets its own status, FileLocked, and asks for another sync, unlike the plain
        // errors in the neighbouring rows.
        QTest::newRow("423") << Fault::davError("MOVE", file, 423, QStringLiteral("Sabre\\DAV\\Exception\\Locked"), QStringLiteral("locked"))
                             << false << int(SyncFileItem::FileLocked) << QString() << true;
        // The two 503 rows differ only in the last argument, yet the item must end the same way in
        // both, with a normal error and no resync.
        QTest::newRow("503 with marker") << Fault::maintenance("MOVE", file, true) << false << int(SyncFileItem::NormalError) << QString() << false;
        QTest::newRow("503 without marker") << Fault::maintenance("MOVE", file, false) << false << int(SyncFileItem::NormalError) << QString() << false;
        QTest::newRow("connection closed") << always(Fault::closeConnection("MOVE", file)) << false << int(SyncFileItem::NormalError) << QString() << false;
    }
    void testFailures()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, removeSource);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(bool, resync);

        Fixture f;
        f.server.createFile(user, QStringLiteral("a.txt"), "aaa");
        f.record(QStringLiteral("a.txt"), ItemTypeFile, "SHA1:abc", 3);
        f.vfs->setPinState(QStringLiteral("a.txt"), PinState::AlwaysLocal);
        f.writeLocal(QStringLiteral("b.txt"));
        auto item = f.makeItem(QStringLiteral("a.txt"), TREELAY_INSTRUCTION_RENAME, ItemTypeFile, QStringLiteral("b.txt"));
        // Deleted after the row was recorded, so the journal still lists a file the server no
        // longer has.
        if (removeSource)
            QVERIFY(f.server.removeItem(user, QStringLiteral("a.txt")));
        f.server.addFault(fault);

        const Outcome outcome = f.run({ item });
        // The item is looked up by its old path, a.txt, as in the other tests, even though its
        // target is b.txt.
        verifyFailure(outcome, QStringLiteral("a.txt"), status, error, resync);
        // The old row must survive with its checksum and no row may appear for b.txt, or the next
        // sync would take the rename as done.
        QCOMPARE(f.row(QStringLiteral("a.txt"))._checksumHeader, QByteArray("SHA1:abc"));
        QVERIFY(!f.row(QStringLiteral("b.txt")).isValid());
        QCOMPARE(*f.vfs->pinState(QStringLiteral("a.txt")), PinState::AlwaysLocal);
    }

    // A file or folder created at the destination on the server since
    // discovery is not replaced: the MOVE fails, and another sync sees both.
    void testDestinationCreatedSinceDiscovery_data()
    {
        QTest::addColumn<bool>("directory");
        QTest::newRow("file") << false;
        QTest::newRow("directory") << true;
    }
    void testDestinationCreatedSinceDiscovery()
    {
        QFETCH(bool, directory);
        const ItemType type = directory ? ItemTypeDirectory : ItemTypeFile;
        Fixture f;
        if (type == ItemTypeFile)
            f.server.createFile(user, QStringLiteral("a"), "mine");
        else
            f.server.createDirectory(user, QStringLiteral("a"));
        f.record(QStringLiteral("a"), type);
        auto item = f.makeItem(QStringLiteral("a"), TREELAY_INSTRUCTION_RENAME, type, QStringLiteral("b"));
        // Created after the item was built, which stands for a change the server saw after
        // discovery. In the directory case the nested file brings folder b into being as well.
        f.server.createFile(user, type == ItemTypeFile ? QStringLiteral("b") : QStringLiteral("b/theirs.txt"), "theirs");

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.item(QStringLiteral("a"))->_status, SyncFileItem::SoftError);
        // The 412 is the server's real answer to Overwrite: F, not an injected fault; the "412"
        // row of testFailures_data() covers the injected one.
        QCOMPARE(int(outcome.item(QStringLiteral("a"))->_httpErrorCode), 412);
        QVERIFY(outcome.resyncNeeded);
        QVERIFY(f.server.find(user, QStringLiteral("a")));
        // Proves that the other side's content was left alone; the source is still in place too,
        // so neither file is lost.
        QCOMPARE(f.server.content(user, type == ItemTypeFile ? QStringLiteral("b") : QStringLiteral("b/theirs.txt")), QByteArray("theirs"));
        QVERIFY(f.row(QStringLiteral("a")).isValid());
    }

    // A destination folder the server lost while the journal still lists it
    // (409): its rows and those above are marked for listing in the next run.
    void testDestinationFolderGoneOnServer()
    {
        Fixture f;
        f.server.createFile(user, QStringLiteral("a.txt"), "mine");
        f.server.createDirectory(user, QStringLiteral("p/q"));
        f.record(QStringLiteral("a.txt"), ItemTypeFile);
        f.record(QStringLiteral("p"), ItemTypeDirectory);
        f.record(QStringLiteral("p/q"), ItemTypeDirectory);
        // Removing p takes p/q with it, while both journal rows stay behind and still claim that
        // the folders exist.
        QVERIFY(f.server.removeItem(user, QStringLiteral("p")));
        auto item = f.makeItem(QStringLiteral("a.txt"), TREELAY_INSTRUCTION_RENAME, ItemTypeFile, QStringLiteral("p/q/b.txt"));

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(int(outcome.item(QStringLiteral("a.txt"))->_httpErrorCode), 409);
        QVERIFY(f.server.find(user, QStringLiteral("a.txt")));
        // Both levels need the mark: p/q can only be found missing if the next run also looks into
        // p instead of relying on its stored etag.
        QCOMPARE(f.row(QStringLiteral("p/q"))._etag, QByteArray("_invalid_"));
        QCOMPARE(f.row(QStringLiteral("p"))._etag, QByteArray("_invalid_"));
    }

    // Suffix mode: the server never sees the suffix, and a suffix the user
    // dropped while renaming is put back.
    void testVirtualFileSuffix()
    {
        Fixture f;
        f.server.createFile(user, QStringLiteral("a"), "aaa");
        // The local file is named b, without the suffix, while the item's target is b.quaystone;
        // this is the dropped suffix that the job has to restore.
        f.writeLocal(QStringLiteral("b"), " ");
        auto item = f.makeItem(QStringLiteral("a.quaystone"), TREELAY_INSTRUCTION_RENAME, ItemTypeVirtualFile, QStringLiteral("b.quaystone"));

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.item(QStringLiteral("a.quaystone"))->_status, SyncFileItem::Success);
        // value(0) yields an empty request when none was sent, so a missing MOVE shows up as a
        // failed comparison rather than an out-of-range access.
        QCOMPARE(f.requests("MOVE").value(0).path, QStringLiteral("/remote.php/dav/files/alice/a"));
        QCOMPARE(f.requests("MOVE").value(0).headers.value("Destination"), QByteArray("/remote.php/dav/files/alice/b"));
        QVERIFY(QFileInfo::exists(f.localPath(QStringLiteral("b.quaystone"))));
        QVERIFY(!QFileInfo::exists(f.localPath(QStringLiteral("b"))));
        QCOMPARE(f.row(QStringLiteral("b.quaystone"))._type, ItemTypeVirtualFile);
    }

    // An encrypted item carried by its parent takes the parent's encrypted
    // path; a parent row that cannot be read fails it with a text.
    void testCarriedEncryptedItem()
    {
        Fixture f;
        f.recordEncryptedFolder(QStringLiteral("q"), "MANGLED");
        // Source and target are equal because the parent's move has already put the item in place;
        // only its encrypted path is still out of date.
        auto item = f.makeItem(QStringLiteral("q/x"), TREELAY_INSTRUCTION_RENAME, ItemTypeFile, QStringLiteral("q/x"));
        item->_encryptedFileName = QStringLiteral("OLDPARENT/leaf");

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.item(QStringLiteral("q/x"))->_status, SyncFileItem::Success);
        QVERIFY(f.requests("MOVE").isEmpty());
        // The last segment is kept and the part before it is replaced by the parent's mangled
        // name: OLDPARENT/leaf becomes MANGLED/leaf.
        QCOMPARE(f.row(QStringLiteral("q/x"))._e2eMangledName, QByteArray("MANGLED/leaf"));
    }
    void testParentRowUnreadable()
    {
        Fixture f;
        auto item = f.makeItem(QStringLiteral("x"), TREELAY_INSTRUCTION_RENAME, ItemTypeFile, QStringLiteral("x"));
        item->_encryptedFileName = QStringLiteral("OLDPARENT/leaf");
        // Broken only after the item is built, so the failure is met inside run(), where the
        // parent's row is needed to rebuild the encrypted path.
        f.breakJournal();

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.item(QStringLiteral("x"))->_status, SyncFileItem::NormalError);
        QCOMPARE(outcome.item(QStringLiteral("x"))->_errorString, QStringLiteral("Could not read the parent folder's entry from the sync journal."));
    }

    // The assembly MOVE of a chunked upload keeps its own headers: the job adds none.
    void testMoveJobSendsCallersHeaders()
    {
        Fixture f;
        f.server.createFile(user, QStringLiteral("a"), "aaa");
        f.server.createFile(user, QStringLiteral("b"), "bbb");
        // The source is given as a full URL but the destination as a bare path, which goes into
        // the Destination header.
        auto *job = new MoveJob(f.account, QUrl(f.server.davUrl(user).toString() + QStringLiteral("a")), QStringLiteral("/remote.php/dav/files/alice/b"),
            { { "Overwrite", "T" }, { "X-Assembly", "1" } });
        // The spy is attached before start(), so the signal cannot be missed.
        QSignalSpy finished(job, &MoveJob::finishedSignal);
        job->start();
        QVERIFY(NetJobTest::waitFor(finished));

        const auto move = f.requests("MOVE").value(0);
        QCOMPARE(move.path, QStringLiteral("/remote.php/dav/files/alice/a"));
        // T is the opposite of the F that a propagated rename sends, so a value added by the job
        // itself would show up here.
        QCOMPARE(move.headers.value("Overwrite"), QByteArray("T"));
        QCOMPARE(move.headers.value("X-Assembly"), QByteArray("1"));
        // 204 because b existed and was replaced, as T allows; the same code counts as an error
        // for a propagated rename.
        QCOMPARE(move.status, 204);
        QCOMPARE(f.server.content(user, QStringLiteral("b")), QByteArray("aaa"));
    }

    // The black list follows a moved folder; names that merely share its prefix stay.
    void testAdjustSelectiveSync()
    {
        // Declared before the journal, so it is destroyed after it: the database is closed before
        // its directory is deleted.
        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral("j.db")));
        // Covers both near misses: "a/older/" merely begins with the same letters, and "b/a/old/"
        // contains the old path but does not start with it.
        QVERIFY(journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
            { QStringLiteral("a/old/"), QStringLiteral("a/old/sub/"), QStringLiteral("a/older/"), QStringLiteral("b/a/old/") }));
        QVERIFY(journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, { QStringLiteral("a/old/keep/") }));

        // The paths are passed without a trailing slash although the list entries end in one;
        // "a/old/sub/" must come out as "c/new/sub/".
        QVERIFY(adjustSelectiveSync(&journal, QStringLiteral("a/old"), QStringLiteral("c/new")));
        bool ok = false;
        QStringList blackList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        blackList.sort();
        QCOMPARE(blackList, (QStringList { QStringLiteral("a/older/"), QStringLiteral("b/a/old/"), QStringLiteral("c/new/"), QStringLiteral("c/new/sub/") }));
        // Only the black list is rewritten. The allow list keeps its entry even though that lies
        // inside the moved folder.
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, &ok), QStringList { QStringLiteral("a/old/keep/") });
    }

    // An abort cuts the request off: the item ends softly and the journal stays as it was.
    void testAbortWhileInFlight()
    {
        Fixture f;
        f.server.createFile(user, QStringLiteral("a.txt"), "aaa");
        f.record(QStringLiteral("a.txt"), ItemTypeFile);
        f.writeLocal(QStringLiteral("b.txt"));
        auto item = f.makeItem(QStringLiteral("a.txt"), TREELAY_INSTRUCTION_RENAME, ItemTypeFile, QStringLiteral("b.txt"));
        // Has to be set before run(), which aborts the propagation once a MOVE is in flight.
        f.abortWhenHeld = "MOVE";

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        // An aborted run still reports that it finished, so success has to be checked separately.
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.item(QStringLiteral("a.txt"))->_status, SyncFileItem::SoftError);
        QVERIFY(f.row(QStringLiteral("a.txt")).isValid());
        QVERIFY(!f.row(QStringLiteral("b.txt")).isValid());
    }
};

// Provides main() with a QCoreApplication, which gives the network code an event loop without
// needing a display. The moc include has to follow the class, since the generated code needs its
// full definition.
QTEST_GUILESS_MAIN(TestRemoteMove)
#include "testremotemove.moc"
