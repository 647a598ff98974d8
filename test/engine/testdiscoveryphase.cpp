// The shared state of a discovery run: selective-sync lists, renamed paths,
// cancelled deletions, the new-folder size check and the order of top-level jobs.

#include "common/vfs/plugin.h"
#include "engine/journalreadahead.h"
#include "fixtures/discoveryfixture.h"

#include "network/davnamespaces.h"

#include <QProcess>

using namespace FHC;
using namespace DiscoveryTest;

// Calls DiscoveryPhase directly, mostly by filling its members and then asking one method, so that
// no discovery has to run. A slot whose name ends in _data fills a table, and Qt Test runs the
// slot of the same name once per row. The size checks that need a server and the order test build
// a Fixture with a test server, an account and a local folder. The check for a second top-level
// job has to see a process die, so main() doubles as the entry point of a child that the test
// starts from its own executable.
class TestDiscoveryPhase : public QObject
{
    Q_OBJECT

private slots:
    void blackList_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("inList");

        // B/C/ stands before A/, so the rows that use this list also show that the caller need not
        // sort it.
        const QStringList two = { QStringLiteral("B/C/"), QStringLiteral("A/") };
        // The path has no leading slash and so does not begin with "/": the root entry has to be
        // handled as a case of its own.
        QTest::newRow("root excludes all") << QStringList { "/" } << "any/path" << true;
        QTest::newRow("empty list") << QStringList() << "A" << false;
        QTest::newRow("entry itself") << two << "A" << true;
        QTest::newRow("below entry") << two << "A/x" << true;
        // "AB" begins with the letter of the entry A/ but not with its slash. The trailing slash
        // in the entries is what keeps the two names apart.
        QTest::newRow("name prefix only") << two << "AB" << false;
        // Excluding B/C/ must leave B itself in the sync, or the other children of B would be lost
        // with it.
        QTest::newRow("parent of entry") << two << "B" << false;
        QTest::newRow("deep entry") << two << "B/C/d" << true;
        QTest::newRow("case differs") << two << "a/x" << false;
        // The nearest entry must not hide the one that contains it.
        QTest::newRow("nested, sibling of inner") << QStringList { "A/", "A/B/" } << "A/C" << true;
        QTest::newRow("nested, below inner") << QStringList { "A/", "A/B/" } << "A/B/x" << true;
        // X/Y/W/f sorts between X/Y/ and X/Y/Z/, so here the entry just before the path is the one
        // that contains it. In the row with A/C the entry just before is A/B/, and the search has
        // to go on to A/.
        QTest::newRow("nested deeper, sibling") << QStringList { "X/", "X/Y/", "X/Y/Z/" } << "X/Y/W/f" << true;
        // C sorts after both entries and lies below neither, so a search that steps back through
        // the list must end with "no".
        QTest::newRow("nested, outside") << QStringList { "A/", "A/B/" } << "C" << false;
    }

    void blackList()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, path);
        QFETCH(bool, inList);
        DiscoveryPhase phase;
        phase.setSelectiveSyncBlackList(list);
        QCOMPARE(phase.isInSelectiveSyncBlackList(path), inList);
    }

    void forbiddenDelete_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("forbidden");

        // The entries are directories with a trailing slash, while the path asked for has none. A
        // lookup therefore has to match "a" with "a/" as well as "a/b/c" with "a/".
        QTest::newRow("none") << QStringList() << "a" << false;
        QTest::newRow("the source itself") << QStringList { "a/" } << "a" << true;
        QTest::newRow("below the source") << QStringList { "a/" } << "a/b/c" << true;
        QTest::newRow("name prefix only") << QStringList { "a/" } << "ab" << false;
        // The protection reaches downwards from an entry and not up: a/b/ does not forbid the
        // deletion of a.
        QTest::newRow("parent of the source") << QStringList { "a/b/" } << "a" << false;
        // A nested source sorts between the outer one and the path.
        QTest::newRow("nested, sibling of inner") << QStringList { "a/", "a/b/" } << "a/c" << true;
        QTest::newRow("nested, inner") << QStringList { "a/", "a/b/" } << "a/b/x" << true;
    }

    void forbiddenDelete()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, path);
        QFETCH(bool, forbidden);
        DiscoveryPhase phase;
        for (const QString &entry : entries)
            phase._forbiddenDeletes.insert(entry, true);
        QCOMPARE(phase.isForbiddenDelete(path), forbidden);
    }

    void adjustRenamedPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("adjusted");
        // Both A and A/B are parents of this path. The longer one is applied alone: Y/f, and not
        // X/B/f from the outer rename.
        QTest::newRow("longest parent wins") << "A/B/f" << "Y/f";
        QTest::newRow("outer rename") << "A/C/f" << "X/C/f";
        // A is a key of the map, yet it comes back unchanged, because a path's own rename is not
        // applied, just those of its parents.
        QTest::newRow("path itself never") << "A" << "A";
        // The entry A/B to Y is the path's own rename and is skipped; the parent's rename A to X
        // still applies and gives X/B.
        QTest::newRow("renamed dir itself") << "A/B" << "X/B";
        QTest::newRow("unrelated") << "B/f" << "B/f";
        QTest::newRow("name prefix is not a parent") << "AB/f" << "AB/f";
    }

    void adjustRenamedPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, adjusted);
        // The keys are paths from before any rename: the inner directory is listed as A/B,
        // although its parent has become X.
        const QMap<QString, QString> renames = { { "A", "X" }, { "A/B", "Y" } };
        QCOMPARE(FHC::adjustRenamedPath(renames, path), adjusted);

        DiscoveryPhase phase;
        phase._remoteRenames = renames;
        // The direction picks the map. Down reads _remoteRenames, which is filled here; Up leaves
        // the path as it is, since nothing was recorded for that direction.
        QCOMPARE(phase.adjustRenamedPath(path, SyncFileItem::Down), adjusted);
        QCOMPARE(phase.adjustRenamedPath(path, SyncFileItem::Up), path);
    }

    void findAndCancelDeletedJob_data()
    {
        // The enums travel as ints, a type Qt Test can store and print by itself, and are cast
        // back in the test.
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("restoration");
        QTest::addColumn<int>("instructionAfter");
        QTest::addColumn<bool>("fatal");

        // A cancelled item is turned into NONE and not taken out of the results, since others may
        // still hold the shared pointer.
        QTest::newRow("removal") << int(TREELAY_INSTRUCTION_REMOVE) << int(ItemTypeFile) << false << int(TREELAY_INSTRUCTION_NONE) << false;
        QTest::newRow("re-created placeholder") << int(TREELAY_INSTRUCTION_NEW) << int(ItemTypeVirtualFile) << false
                                                << int(TREELAY_INSTRUCTION_NONE) << false;
        QTest::newRow("restoration") << int(TREELAY_INSTRUCTION_NEW) << int(ItemTypeFile) << true << int(TREELAY_INSTRUCTION_NONE) << false;
        QTest::newRow("placeholder in error stays") << int(TREELAY_INSTRUCTION_IGNORE) << int(ItemTypeVirtualFile) << false
                                                    << int(TREELAY_INSTRUCTION_IGNORE) << false;
        // SYNC is not an instruction expected among deleted items. The item is still cancelled and
        // its ETag returned, but fatalError is raised as well.
        QTest::newRow("broken invariant") << int(TREELAY_INSTRUCTION_SYNC) << int(ItemTypeFile) << false << int(TREELAY_INSTRUCTION_NONE) << true;
    }

    void findAndCancelDeletedJob()
    {
        QFETCH(int, instruction);
        QFETCH(int, type);
        QFETCH(bool, restoration);
        QFETCH(int, instructionAfter);
        QFETCH(bool, fatal);

        DiscoveryPhase phase;
        QSignalSpy fatalSpy(&phase, &DiscoveryPhase::fatalError);
        auto item = SyncFileItemPtr::create();
        item->_instruction = SyncInstructions(instruction);
        item->_type = ItemType(type);
        item->_isRestoration = restoration;
        item->_etag = "old";
        phase._deletedItems.insert(QStringLiteral("a/b"), item);

        // An unknown path answers false with an empty ETag and must leave the entry for a/b in
        // place, which the next line then finds.
        QCOMPARE(phase.findAndCancelDeletedJob(QStringLiteral("a/c")), qMakePair(false, QByteArray()));
        QCOMPARE(phase.findAndCancelDeletedJob(QStringLiteral("a/b")), qMakePair(true, QByteArray("old")));
        QCOMPARE(int(item->_instruction), instructionAfter);
        // The entry is gone after a hit in each of the rows, also where the item keeps its IGNORE
        // instruction.
        QVERIFY(phase._deletedItems.isEmpty());
        QCOMPARE(fatalSpy.count(), fatal ? 1 : 0);
    }

    void cancelQueuedDeletedDirectory()
    {
        DiscoveryPhase phase;
        ProcessDirectoryJob root(&phase, PinState::AlwaysLocal, 0, nullptr);
        auto dirItem = SyncFileItemPtr::create();
        dirItem->_etag = "diretag";
        // A QPointer turns null when its object is destroyed, which lets the test see the deletion
        // without touching a dangling pointer.
        QPointer<ProcessDirectoryJob> queued = new ProcessDirectoryJob({}, dirItem, ProcessDirectoryJob::NormalQuery,
            ProcessDirectoryJob::NormalQuery, 0, &root);
        // The phase becomes the owner of the queued job, in place of the job it was created under.
        queued->setParent(&phase);
        phase._queuedDeletedDirectories.insert(QStringLiteral("D"), queued);

        QCOMPARE(phase.findAndCancelDeletedJob(QStringLiteral("D")), qMakePair(true, QByteArray("diretag")));
        // No event loop runs between the call and this check, so a mere deleteLater() would leave
        // the pointer set. The job has to be deleted within the call.
        QVERIFY(queued.isNull());
        QVERIFY(phase._queuedDeletedDirectories.isEmpty());
    }

    // Local listings still on the pool when the discovery ends read no journal rows any more:
    // the journal may be gone with the run.
    void journalLentOnlyWhileTheDiscoveryLives()
    {
        QTemporaryDir dbDir;
        SyncJournalDb journal(dbDir.filePath(QStringLiteral("journal.db")));
        SyncJournalFileRecord record;
        record._path = "a";
        QVERIFY(journal.setFileRecord(record));
        // Declared outside the inner block, so this reference keeps the read-ahead object alive
        // after the phase is destroyed, as a listing on a pool thread would.
        std::shared_ptr<JournalReadAhead> readAhead;
        {
            DiscoveryPhase phase;
            phase._journal = &journal;
            readAhead = phase.journalReadAhead();
            QCOMPARE(readAhead->read(QByteArray()).records.size(), 1);
        }
        // The journal itself is still open here. The refusal therefore comes from the end of the
        // phase and not from a closed database.
        QVERIFY(!readAhead->read(QByteArray()).ok);
    }

    void newFolderSizeCheck_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("reportSize");
        QTest::addColumn<bool>("heldBack");
        QTest::addColumn<int>("requests");

        // The folder holds 10 bytes.
        QTest::newRow("exactly the limit") << qint64(10) << true << true << 1;
        // The limit is inclusive: 10 bytes reach a limit of 10 and are held back, but stay below
        // 11.
        QTest::newRow("one byte below") << qint64(11) << true << false << 1;
        // A negative limit switches the check off, so the answer comes without a PROPFIND.
        QTest::newRow("no limit") << qint64(-1) << true << false << 0;
        QTest::newRow("size not reported") << qint64(1) << false << false << 1;
        // A size that is not reported acts like 0: it reaches a limit of 0 but not the limit of 1
        // in the row above.
        QTest::newRow("size not reported, limit 0") << qint64(0) << false << true << 1;
    }

    void newFolderSizeCheck()
    {
        QFETCH(qint64, limit);
        QFETCH(bool, reportSize);
        QFETCH(bool, heldBack);
        QFETCH(int, requests);

        Fixture f;
        f.server.createFile(user, QStringLiteral("New/f"), QByteArray(10, 'x'));
        if (!reportSize) {
            f.server.listingQuirks().setProperty(user, QStringLiteral("/New"), QString::fromLatin1(fhNamespaceUri), QStringLiteral("size"),
                { TestServer::ListingQuirks::PropertyMode::Omit, {} });
        }
        DiscoveryPhase phase;
        phase._account = f.account;
        phase._remoteFolder = QStringLiteral("/");
        phase._syncOptions._newBigFolderSizeLimit = limit;
        QSignalSpy bigFolder(&phase, &DiscoveryPhase::newBigFolder);

        QList<bool> answers;
        // The callback appends to a list instead of setting a flag, so a second answer to the same
        // question would show up in the count.
        const auto ask = [&] { phase.checkSelectiveSyncNewFolder(QStringLiteral("New"), RemotePermissions(), [&](bool b) { answers.append(b); }); };
        ask();
        // The answer may depend on a network reply, so the macro runs the event loop until it
        // arrives or the time is up.
        QTRY_COMPARE(answers.size(), 1);
        QCOMPARE(answers.first(), heldBack);
        QCOMPARE(bigFolder.count(), heldBack ? 1 : 0);
        if (heldBack)
            QCOMPARE(bigFolder.first(), QVariantList({ QStringLiteral("New"), false }));

        // A synced folder joined the white list: asking again costs no request.
        ask();
        QTRY_COMPARE(answers.size(), 2);
        QCOMPARE(answers.last(), heldBack);
        // Being held back is not remembered, so the second question costs another PROPFIND. At a
        // limit of 10 that makes 2 requests, at a limit of 11 it stays at 1, and without a limit
        // at 0.
        QCOMPARE(f.server.requests("PROPFIND", QStringLiteral("/New$")).size(), heldBack ? 2 * requests : requests);
    }

    void newFolderWithoutSizeQuery_data()
    {
        QTest::addColumn<bool>("confirmExternal");
        QTest::addColumn<bool>("vfs");
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<QStringList>("whiteList");
        QTest::addColumn<bool>("heldBack");
        QTest::addColumn<QString>("bigFolder");

        QTest::newRow("external storage") << true << false << "M" << QStringList() << true << "Ext external";
        QTest::newRow("external storage, confirmed") << true << false << "M" << QStringList { "Ext/" } << false << "";
        // Virtual files download no content up front, so they lift the question about external
        // storage as well as the size check.
        QTest::newRow("external storage, virtual files") << true << true << "M" << QStringList() << false << "";
        QTest::newRow("virtual files") << false << true << "" << QStringList() << false << "";
        // The path asked about is Ext, matched by the entry Ext/. The entry A/ before it does not
        // fit and must not end the search.
        QTest::newRow("below a white-listed folder") << false << false << "" << QStringList { "A/", "Ext/" } << false << "";
    }

    // Each case is answered at once, without asking the server.
    void newFolderWithoutSizeQuery()
    {
        QFETCH(bool, confirmExternal);
        QFETCH(bool, vfs);
        QFETCH(QString, permissions);
        QFETCH(QStringList, whiteList);
        QFETCH(bool, heldBack);
        QFETCH(QString, bigFolder);

        DiscoveryPhase phase;
        phase._syncOptions._newBigFolderSizeLimit = 1; // anything would be too big
        phase._syncOptions._confirmExternalStorage = confirmExternal;
        // release() hands the plugin from the returned smart pointer over to _vfs, which owns it
        // from here on.
        if (vfs)
            phase._syncOptions._vfs.reset(createVfsFromPlugin(Vfs::WithSuffix).release());
        phase.setSelectiveSyncWhiteList(whiteList);
        QSignalSpy bigFolders(&phase, &DiscoveryPhase::newBigFolder);

        QList<bool> answers;
        phase.checkSelectiveSyncNewFolder(QStringLiteral("Ext"), RemotePermissions::fromServerString(permissions),
            [&](bool b) { answers.append(b); });
        // A plain QCOMPARE, without running the event loop: the callback must have been called
        // before checkSelectiveSyncNewFolder() returned. The phase has no account here, so a
        // request could not be sent either.
        QCOMPARE(answers, QList<bool>({ heldBack }));
        // The signals are flattened to one string, such as "Ext external" for external storage. No
        // signal gives an empty string, which is what the other rows expect.
        QStringList reported;
        for (const auto &args : bigFolders)
            reported.append(args.at(0).toString() + (args.at(1).toBool() ? QStringLiteral(" external") : QString()));
        QCOMPARE(reported.join(QLatin1Char(',')), bigFolder);
    }

    void failedSizeQuerySyncs()
    {
        Fixture f;
        f.server.createDirectory(user, QStringLiteral("New"));
        f.server.addFault(NetJobTest::always(TestServer::Fault::respond("PROPFIND", QStringLiteral("/New$"), 500)));
        DiscoveryPhase phase;
        phase._account = f.account;
        phase._remoteFolder = QStringLiteral("/");
        // With a limit of 0 even a folder without a reported size is held back, as
        // newFolderSizeCheck shows. The answer false can thus come from nothing but the failed
        // request.
        phase._syncOptions._newBigFolderSizeLimit = 0;
        QList<bool> answers;
        phase.checkSelectiveSyncNewFolder(QStringLiteral("New"), RemotePermissions(), [&](bool b) { answers.append(b); });
        QTRY_COMPARE(answers, QList<bool>({ false }));
    }

    // Starting a second top-level job while one runs is a programming error: the program ends.
    void startJobWhileRunning()
    {
        // The failed check ends the whole process, so it has to happen in a child or it would take
        // the test run with it.
        QProcess child;
        // The message may go to standard error; merging the channels lets readAll() return it
        // together with the rest.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--start-twice-child") });
        QVERIFY(child.waitForFinished(30000));
        const QByteArray output = child.readAll();
        // Depending on the platform, an aborted process counts as crashed or just as ended with a
        // code other than 0. Both are accepted.
        QVERIFY2(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0, output.constData());
        // The text of the condition proves that the child died at this check and not for some
        // other reason.
        QVERIFY2(output.contains("ENFORCE: \"!_currentRootJob\""), output.constData());
    }

    // Deleted directories run after the main tree, in path order, each after its content.
    void orderOfItems()
    {
        Fixture f;
        f.addFile(QStringLiteral("a.txt"), "a");
        f.addFile(QStringLiteral("B.txt"), "b");
        f.addFile(QStringLiteral("sub/x"), "x");
        f.addFile(QStringLiteral("zdel/y"), "y");
        f.addFile(QStringLiteral("del/z"), "z");
        f.addFile(QStringLiteral("sub-a"), "s");
        // The state with all six files is recorded as synced first, so the directories removed
        // below count as local deletions, to be carried up to the server.
        f.recordInSync();
        QVERIFY(QDir(f.localPath(QStringLiteral("zdel"))).removeRecursively());
        QVERIFY(QDir(f.localPath(QStringLiteral("del"))).removeRecursively());

        // Up to six network jobs may run at once. The order compared below must not depend on
        // which listing arrives first.
        const Run run = f.discover([](DiscoveryPhase &phase) { phase._syncOptions._parallelNetworkJobs = 6; });
        QVERIFY(run.finished);
        QCOMPARE(run.all(), QStringList({
                                "B.txt NONE None File",
                                "a.txt NONE None File",
                                "sub-a NONE None File",
                                "sub/x NONE None File",
                                "sub NONE None Directory",
                                "del/z REMOVE Up File",
                                "del REMOVE Up Directory",
                                "zdel/y REMOVE Up File",
                                "zdel REMOVE Up Directory",
                            }));
    }
};

namespace {
// Starts a top-level job that is still waiting for its listings, then another one.
int startTwiceChild(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SyncJournalDb journal(dir.filePath(QStringLiteral("journal.db")));
    DiscoveryPhase phase;
    phase._journal = &journal;
    ProcessDirectoryJob root(&phase, PinState::AlwaysLocal, 0, nullptr);
    // ParentNotChanged is passed for both the local and the server side. The jobs are not freed,
    // since the process ends in the second startJob().
    const auto unchanged = [&] {
        return new ProcessDirectoryJob({}, SyncFileItemPtr::create(), ProcessDirectoryJob::ParentNotChanged,
            ProcessDirectoryJob::ParentNotChanged, 0, &root);
    };
    // Nothing runs the event loop between the two calls, so the first job cannot finish and is
    // still the current one when the second arrives.
    phase.startJob(unchanged());
    phase.startJob(unchanged());
    return 0; // not reached
}
}

int main(int argc, char *argv[])
{
    // This has to come before qExec(), which would reject the flag as an unknown option. The child
    // also creates its own QCoreApplication, and a process may have just one.
    if (argc == 2 && qstrcmp(argv[1], "--start-twice-child") == 0)
        return startTwiceChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestDiscoveryPhase test;
    return QTest::qExec(&test, argc, argv);
}
#include "testdiscoveryphase.moc"
