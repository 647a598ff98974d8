// The folder list model: its tree over real folders, row kinds, flags and
// roles, the folder order, status icons and tool tips, paths to rows, and the
// standard model checks through builds, listings, resets and removals.

#include "folderstatusfixture.h"

#include "common/utility.h"
#include "config/theme.h"

#include <QAbstractItemModelTester>
#include <QFileIconProvider>

using namespace FolderStatusTest;

// Each test sets up folders on a test server, points a fresh FolderStatusModel at the shared
// _state and reads the rows back through index, data and flags. Children of a row are there only
// once list() has fetched that level, so a parent is listed before anything below it is looked up.
// Several tests write straight into the entry that infoForIndex returns, or call a folder's slots
// by name, to reach a state without a real sync run. The folders are reset between tests, so no
// test builds on the rows of another.
Q_DECLARE_METATYPE(FHC::FolderStatusModel::RowKind)

class TestFolderStatusModel : public QObject, public FolderStatusTest::Fixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(initSuite()); }
    // QtTest runs this after each test function and after each data row, also when one has failed,
    // so the folders set up by one case are not seen by the next.
    void cleanup() { resetFolders(); }

    void passesTheModelTesterThroughItsLife()
    {
        QVERIFY(setUpFolders({ QStringLiteral("/Docs"), QStringLiteral("/Media") }));
        _server->createDirectory(alice, QStringLiteral("/Docs/Reports/2020"));
        _server->createDirectory(alice, QStringLiteral("/Docs/Letters"));
        _server->createDirectory(alice, QStringLiteral("/Media/Photos"));

        FolderStatusModel model;
        // The tester is attached while the model still has no account, so it watches the switch to
        // an account as well. In QtTest mode a broken model rule fails the test instead of just
        // being logged.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setAccountState(_state.data());
        // Two folder rows plus the add-folder row at the end.
        QCOMPARE(model.rowCount(), 3);

        // The tester fetches what it may; wait for every level to land.
        const QModelIndex docs = rowOf(model, folder(QStringLiteral("Docs")));
        QVERIFY(list(model, docs));
        // Letters was created after Reports but is expected first: the children come in name
        // order, not in order of creation.
        QCOMPARE(childNames(model, docs), (QStringList { QStringLiteral("Letters"), QStringLiteral("Reports") }));
        const QModelIndex reports = model.indexForPath(folder(QStringLiteral("Docs")), QStringLiteral("Reports"));
        QVERIFY(list(model, reports));
        QCOMPARE(childNames(model, reports), QStringList { QStringLiteral("2020") });
        QVERIFY(list(model, rowOf(model, folder(QStringLiteral("Media")))));

        // A fresh listing removes and reinserts the children.
        model.resetAndFetch(docs);
        QVERIFY(list(model, docs));
        QCOMPARE(model.rowCount(docs), 2);

        // A failing listing inserts and then drops the notice row.
        const int fault = _server->addFault([] {
            TestServer::Fault f;
            f.method = "PROPFIND";
            // The pattern is anchored at its end, so it matches /Media and /Media/ but not
            // /Media/Photos. Its start is open, so whatever the server puts before the folder path
            // does not matter.
            f.path = QRegularExpression(QStringLiteral("/Media/?$"));
            f.status = 500;
            // The test takes the fault away itself with removeFault, using the id from addFault.
            f.times = -1;
            return f;
        }());
        model.resetAndFetch(rowOf(model, folder(QStringLiteral("Media"))));
        // The notice arrives through the event loop, so the check is repeated until it holds. The
        // Media row is looked up anew in each round instead of being kept in an index.
        QTRY_COMPARE(model.classify(model.index(0, 0, rowOf(model, folder(QStringLiteral("Media"))))), FolderStatusModel::NoticeRow);
        // The fault has to go before the next fetch, or that listing would fail as well and the
        // closing list() could not succeed.
        _server->removeFault(fault);
        model.resetAndFetch(rowOf(model, folder(QStringLiteral("Media"))));
        QVERIFY(list(model, rowOf(model, folder(QStringLiteral("Media")))));

        // The folder leaves the manager before the rows are rebuilt, so Docs and the add-folder
        // row are what remains: 2.
        _folderMan->removeFolder(folder(QStringLiteral("Media")));
        model.resetFolders();
        QCOMPARE(model.rowCount(), 2);
        model.setAccountState(nullptr);
        QCOMPARE(model.rowCount(), 1);
    }

    // One model is taken from no account through connected to disconnected, because the flags of
    // the add-folder row depend on that state.
    void rowsKindsAndFlags()
    {
        QVERIFY(setUpFolders({ QStringLiteral("/Docs") }));
        _server->createDirectory(alice, QStringLiteral("/Docs/Sub"));
        FolderStatusModel model;

        QCOMPARE(model.rowCount(), 1); // no account: only the add-folder row
        // Without an account row 0 is the add-folder row, and it is disabled.
        QCOMPARE(model.flags(model.index(0)), Qt::NoItemFlags);

        model.setAccountState(_state.data());
        QCOMPARE(model.rowCount(), 2);
        const QModelIndex docs = model.index(0);
        const QModelIndex add = model.index(1);
        QCOMPARE(model.classify(docs), FolderStatusModel::FolderRow);
        QCOMPARE(model.classify(add), FolderStatusModel::AddFolderRow);
        QCOMPARE(model.flags(docs), Qt::ItemIsEnabled);
        QCOMPARE(model.flags(add), Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
        // This is asked before the folder is listed. The row has to claim children while none are
        // loaded, or a view would offer no way to expand it and so to fetch them.
        QVERIFY(model.hasChildren(docs));
        QVERIFY(!model.hasChildren(add));

        QVERIFY(list(model, docs));
        const QModelIndex sub = model.index(0, 0, docs);
        QCOMPARE(model.classify(sub), FolderStatusModel::SubfolderRow);
        // A subfolder can be selected and checked; the folder row above it is merely enabled.
        QCOMPARE(model.flags(sub), Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        QCOMPARE(model.parent(sub), docs);

        // Out of bounds: no index, no entry, no value.
        QVERIFY(!model.index(2).isValid());
        // Sub is the only child and sits at row 0, so row 1 is already past the end.
        QVERIFY(!model.index(1, 0, docs).isValid());
        QVERIFY(!model.index(0, 1).isValid());
        QVERIFY(!model.index(0, 0, add).isValid());
        QVERIFY(!model.data(QModelIndex(), Qt::DisplayRole).isValid());
        // The add-folder row has a valid index but no entry behind it, so callers of infoForIndex
        // must expect null even for a valid index.
        QVERIFY(!model.infoForIndex(add));

        _state->setState(AccountState::Disconnected);
        // The index taken earlier is used again here, so the state change must leave the rows in
        // place and alter nothing but their flags and texts.
        QCOMPARE(model.flags(add), Qt::ItemNeverHasChildren);
        QCOMPARE(add.data(Qt::ToolTipRole).toString(), QStringLiteral("You need to be connected to add a folder"));
    }

    // The parent of a row is found by following stored row numbers. This breaks those numbers on
    // purpose and expects a logged assertion and an invalid index, not a crash.
    void staleRowPathLogsAndReturns()
    {
        QVERIFY(setUpFolders({ QStringLiteral("/Docs") }));
        _server->createDirectory(alice, QStringLiteral("/Docs/Sub/Deeper"));
        FolderStatusModel model;
        model.setAccountState(_state.data());
        const QModelIndex docs = model.index(0);
        QVERIFY(list(model, docs));
        const QModelIndex sub = model.index(0, 0, docs);
        QVERIFY(list(model, sub));
        const QModelIndex deeper = model.index(0, 0, sub);
        // Shows that the lookup works before the path is damaged, so the later failure can come
        // from nothing but the changed numbers.
        QCOMPARE(model.parent(deeper), sub);

        // A row path lists row numbers from the top level down. Sub is the first child of the
        // first folder, so 7 as its last number names a child that does not exist.
        model.infoForIndex(sub)->_rowPath = { 0, 7 };
        // The message must be announced before the call that logs it. QtTest also fails the test
        // if it never comes, so this line checks the log as well as keeping it quiet.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^ASSERT: .*stale row path")));
        QVERIFY(!model.parent(deeper).isValid());
    }

    void rolesByRowKind()
    {
        QVERIFY(setUpFolders({ QStringLiteral("/Docs") }));
        // The name holds the characters that rich text has to escape, and the 2048 bytes inside
        // give the directory a size above zero to display.
        _server->createFile(alice, QStringLiteral("/Docs/A <b>&/f.txt"), QByteArray(2048, 'x'));
        _server->createDirectory(alice, QStringLiteral("/Docs/Empty"));
        FolderStatusModel model;
        model.setAccountState(_state.data());
        Folder *docsFolder = folder(QStringLiteral("Docs"));
        const QModelIndex docs = model.index(0);

        QCOMPARE(docs.data(FolderStatusModel::AliasRole).toString(), QStringLiteral("Docs"));
        QCOMPARE(docs.data(FolderStatusModel::RemotePathRole).toString(), docsFolder->remotePath());
        QCOMPARE(docs.data(FolderStatusModel::RemoteDisplayRole).toString(), docsFolder->shortGuiRemotePathOrAppName());
        QCOMPARE(docs.data(FolderStatusModel::LocalPathRole).toString(), docsFolder->shortGuiLocalPath());
        QCOMPARE(docs.data(FolderStatusModel::SyncModeTextRole).toString(), QStringLiteral("Synchronizing with local folder"));
        QCOMPARE(docs.data(FolderStatusModel::ConnectedRole).toBool(), true);
        QCOMPARE(docs.data(FolderStatusModel::InfoMessagesRole).toStringList(), QStringList());
        QVERIFY(!docs.data(FolderStatusModel::AddFolderButtonRole).isValid());
        // A folder row hands out its texts through the model's own roles, so the standard display
        // and edit roles stay empty.
        QVERIFY(!docs.data(Qt::DisplayRole).isValid());
        QVERIFY(!docs.data(Qt::EditRole).isValid());

        const QModelIndex add = model.index(1);
        QCOMPARE(add.data(FolderStatusModel::AddFolderButtonRole).toBool(), true);
        QCOMPARE(add.data(Qt::ToolTipRole).toString(), QStringLiteral("Click this button to add a folder to synchronize."));
        QVERIFY(!add.data(FolderStatusModel::AliasRole).isValid());

        QVERIFY(list(model, docs));
        // Looked up by path, so the test does not depend on where this name sorts next to Empty.
        const QModelIndex odd = model.indexForPath(docsFolder, QStringLiteral("A <b>&"));
        QVERIFY(odd.isValid());
        const auto *info = model.infoForIndex(odd);
        QVERIFY(info->_sizeBytes > 0);
        // The size is taken from the entry and formatted by the same helper, so the expected text
        // does not hang on the exact figure or its unit.
        const QString text = QStringLiteral("A <b>& (%1)").arg(Utility::octetsToString(info->_sizeBytes));
        QCOMPARE(odd.data(Qt::DisplayRole).toString(), text);
        // The tip is rich text, so the name is escaped there: "A <b>&" turns into "A
        // &lt;b&gt;&amp;". The display text above is plain and keeps the raw characters.
        QCOMPARE(odd.data(Qt::ToolTipRole).toString(), QStringLiteral("<qt>A &lt;b&gt;&amp; (%1)</qt>").arg(Utility::octetsToString(info->_sizeBytes)));
        QCOMPARE(odd.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        // The subfolder's path is appended directly to the folder's path and ends in a slash, so
        // path() itself must end in one.
        QCOMPARE(odd.data(FolderStatusModel::LocalPathRole).toString(), docsFolder->path() + QStringLiteral("A <b>&/"));
        QVERIFY(!odd.data(FolderStatusModel::FileIdRole).toByteArray().isEmpty());
        QVERIFY(!odd.data(Qt::ForegroundRole).isValid());
        QVERIFY(!odd.data(FolderStatusModel::AliasRole).isValid());

        // A negative size means that none is known, and the text is then the bare name. Zero is a
        // real size and is shown, as the next check proves. Values are read from the entry at each
        // call, so writing to it is enough.
        model.infoForIndex(odd)->_sizeBytes = -1;
        QCOMPARE(odd.data(Qt::DisplayRole).toString(), QStringLiteral("A <b>&"));
        model.infoForIndex(odd)->_sizeBytes = 0;
        QCOMPARE(odd.data(Qt::DisplayRole).toString(), QStringLiteral("A <b>& (%1)").arg(Utility::octetsToString(0)));
    }

    void subfolderIcons()
    {
        QVERIFY(setUpFolders({ QStringLiteral("/Docs") }));
        _server->createDirectory(alice, QStringLiteral("/Docs/Sub/Inner"));
        FolderStatusModel model;
        model.setAccountState(_state.data());
        QVERIFY(list(model, model.index(0)));
        const QModelIndex sub = model.index(0, 0, model.index(0));
        QVERIFY(list(model, sub));
        const QModelIndex inner = model.index(0, 0, sub);
        // Gives back the image drawn at 16 pixels. QIcon has no comparison operator, and two icons
        // loaded separately from one source are different objects, so the pixels are compared.
        const auto cacheKeyOf = [](const QModelIndex &index) { return qvariant_cast<QIcon>(index.data(Qt::DecorationRole)).pixmap(16).toImage(); };
        const QImage folderIcon = QFileIconProvider().icon(QFileIconProvider::Folder).pixmap(16).toImage();
        const QImage lockIcon = QIcon(QStringLiteral(":/client/theme/lock-https.svg")).pixmap(16).toImage();
        const QImage brokenIcon = QIcon(QStringLiteral(":/client/theme/lock-broken.svg")).pixmap(16).toImage();

        // Marks just the outer folder. Inner stays unmarked itself and is affected through its
        // parent in the checks that follow.
        model.infoForIndex(sub)->_encrypted = true;
        QCOMPARE(cacheKeyOf(sub), lockIcon);
        // Inside an encrypted folder, an unencrypted one without content keeps the plain folder
        // icon. Once it has a size, here 10 bytes, it shows the broken lock.
        model.infoForIndex(inner)->_sizeBytes = 0;
        QCOMPARE(cacheKeyOf(inner), folderIcon);
        model.infoForIndex(inner)->_sizeBytes = 10;
        QCOMPARE(cacheKeyOf(inner), brokenIcon);
        QVERIFY(model.isAnyAncestorEncrypted(inner));
        // A row does not count as its own ancestor: Sub is encrypted, but nothing above it is.
        QVERIFY(!model.isAnyAncestorEncrypted(sub));
    }

    void sortsByRemoteTextKeepingTheManagersOrderOnTies()
    {
        // Aliases in map order: x1 x2 y z; x1 and x2 both show the app name.
        QVERIFY(initServerWithoutPush());
        // The account and folders are made by hand because the test needs chosen aliases, two of
        // them for the same remote path. The server has to be running before the account connects
        // to it.
        _state = connectedAlice();
        QVERIFY(_state);
        for (const QString &p : { QStringLiteral("/b"), QStringLiteral("/A"), QStringLiteral("/c") })
            _server->createDirectory(alice, p);
        // By remote text these come out as /A, /b, /c, so their aliases read y, z, w. By alias w
        // would be first, which tells the two orders apart.
        QVERIFY(addFolder(_state, QStringLiteral("z"), QStringLiteral("/b")));
        QVERIFY(addFolder(_state, QStringLiteral("y"), QStringLiteral("/A")));
        // x2 is added before x1 but expected after it, so the order on a tie cannot be the order
        // of adding.
        QVERIFY(addFolder(_state, QStringLiteral("x2"), QStringLiteral("/")));
        QVERIFY(addFolder(_state, QStringLiteral("w"), QStringLiteral("/c")));
        QVERIFY(addFolder(_state, QStringLiteral("x1"), QStringLiteral("/")));

        FolderStatusModel model;
        model.setAccountState(_state.data());
        QStringList texts;
        QStringList aliases;
        // The last row is the add-folder row, which has neither a remote text nor an alias, so the
        // loop stops before it.
        for (int i = 0; i < model.rowCount() - 1; ++i) {
            texts.append(model.index(i).data(FolderStatusModel::RemoteDisplayRole).toString());
            aliases.append(model.index(i).data(FolderStatusModel::AliasRole).toString());
        }
        QStringList sortedTexts = texts;
        std::sort(sortedTexts.begin(), sortedTexts.end(), [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        QCOMPARE(texts, sortedTexts);
        QVERIFY(aliases.indexOf(QStringLiteral("y")) < aliases.indexOf(QStringLiteral("z")));
        QVERIFY(aliases.indexOf(QStringLiteral("z")) < aliases.indexOf(QStringLiteral("w")));
        // The two rows with equal text must be neighbours, with x1 directly before x2.
        QCOMPARE(aliases.indexOf(QStringLiteral("x2")), aliases.indexOf(QStringLiteral("x1")) + 1);
        // The stored row paths must match the positions after sorting, because finding a parent
        // relies on them.
        for (int i = 0; i < model.rowCount() - 1; ++i)
            QCOMPARE(model.infoForIndex(model.index(i))->_rowPath, QVector<int> { i });
    }

    void statusIconAndToolTip_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<QString>("icon"); // "offline", "paused" or a status for syncStateIcon
        QTest::addColumn<QString>("tipHeader"); // empty: Theme::statusHeaderText of the status

        // The status is Success, yet the offline icon is expected: a lost connection outranks the
        // result of the last run.
        QTest::newRow("signed out") << int(SyncResult::Success) << false << false << false << "offline" << "Signed out";
        QTest::newRow("paused") << int(SyncResult::Success) << true << true << false << "paused" << "";
        QTest::newRow("undefined shows running") << int(SyncResult::Undefined) << true << false << false << "SyncRunning" << "";
        QTest::newRow("prepare shows running") << int(SyncResult::SyncPrepare) << true << false << false << "SyncRunning" << "";
        QTest::newRow("success") << int(SyncResult::Success) << true << false << false << "Success" << "";
        // This row and the next show that the conflict decides between the two icons: Success with
        // a conflict shows the warning, while Problem without one shows the check.
        QTest::newRow("success with conflict") << int(SyncResult::Success) << true << false << true << "Problem" << "";
        QTest::newRow("problem without conflict") << int(SyncResult::Problem) << true << false << false << "Success" << "";
        QTest::newRow("error") << int(SyncResult::Error) << true << false << false << "Error" << "";
    }

    void statusIconAndToolTip()
    {
        QFETCH(int, status);
        QFETCH(bool, connected);
        QFETCH(bool, paused);
        QFETCH(bool, conflict);
        QFETCH(QString, icon);
        QFETCH(QString, tipHeader);

        QVERIFY(setUpFolders({ QStringLiteral("/Docs") }));
        Folder *f = folder(QStringLiteral("Docs"));
        FolderStatusModel model;
        model.setAccountState(_state.data());
        f->setSyncState(SyncResult::Status(status));
        f->setSyncPaused(paused);
        // The slot is called by name through the meta-object, with one path in the list. That one
        // entry is what ConflictMessagesRole is counted against below.
        if (conflict)
            QVERIFY(QMetaObject::invokeMethod(f, "slotFolderConflicts", Q_ARG(QString, f->alias()), Q_ARG(QStringList, QStringList { QStringLiteral("a (conflicted copy).txt") })));
        if (!connected)
            _state->setState(AccountState::Disconnected);

        const Theme *theme = Theme::instance();
        QIcon expected;
        // Two words stand for special icons. Any other text is taken as the name of a SyncResult
        // status and looked up at run time, so a misspelt name is not caught by the compiler.
        if (icon == QLatin1String("offline"))
            expected = theme->folderOfflineIcon(false);
        else if (icon == QLatin1String("paused"))
            expected = theme->folderDisabledIcon();
        else
            expected = theme->syncStateIcon(SyncResult::Status(QMetaEnum::fromType<SyncResult::Status>().keyToValue(icon.toLatin1())));
        const QModelIndex row = model.index(0);
        QCOMPARE(qvariant_cast<QIcon>(row.data(FolderStatusModel::StatusIconRole)).pixmap(32).toImage(), expected.pixmap(32).toImage());
        QCOMPARE(row.data(FolderStatusModel::ConflictMessagesRole).toStringList().size(), conflict ? 1 : 0);

        // The header follows the folder's real status, not the icon: an undefined status shows the
        // running icon but keeps its own header text.
        const QString header = tipHeader.isEmpty() ? theme->statusHeaderText(f->syncResult().status()) : tipHeader;
        QCOMPARE(row.data(Qt::ToolTipRole).toString(), header + QLatin1Char('\n') + f->path());
    }

    void itemsHeldBackByTheBlacklistShowTheWarning()
    {
        QVERIFY(setUpFolders({ QStringLiteral("/Docs") }));
        Folder *f = folder(QStringLiteral("Docs"));
        FolderStatusModel model;
        model.setAccountState(_state.data());
        // Asks the model again at each call, so the same check serves before and after the second
        // run.
        const auto icon = [&] { return qvariant_cast<QIcon>(model.index(0).data(FolderStatusModel::StatusIconRole)).pixmap(32).toImage(); };
        const Theme *theme = Theme::instance();

        // A folder the server refused, skipped by discovery while its wait runs: it exists only here.
        f->prepareToSync();
        auto held = SyncFileItemPtr::create();
        held->_file = QStringLiteral("Only here");
        held->_type = ItemTypeDirectory;
        // Going up, the item is something that exists locally and has not reached the server.
        held->_direction = SyncFileItem::Up;
        held->_instruction = TREELAY_INSTRUCTION_IGNORE;
        held->_status = SyncFileItem::BlacklistedError;
        // The item is handed over between prepareToSync and the final status, the place where a
        // real run would report it.
        QVERIFY(QMetaObject::invokeMethod(f, "slotItemCompleted", Q_ARG(FHC::SyncFileItemPtr, held)));
        // The same status without such an item shows the check, as the "problem without conflict"
        // row expects, so the warning here comes from the held item.
        f->setSyncState(SyncResult::Problem);
        QCOMPARE(icon(), theme->syncStateIcon(SyncResult::Problem).pixmap(32).toImage());

        // Once a run stores it, the check is back.
        f->prepareToSync();
        // The new run has reported no held item, so the earlier one must no longer count.
        f->setSyncState(SyncResult::Success);
        QCOMPARE(icon(), theme->syncStateIcon(SyncResult::Success).pixmap(32).toImage());
    }

    void indexForPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // display name of the row; "<folder>" or "" for invalid

        QTest::newRow("empty: the folder") << "" << "<folder>";
        QTest::newRow("first level") << "Photos" << "Photos";
        QTest::newRow("trailing slash") << "Photos/" << "Photos";
        QTest::newRow("second level") << "Photos/2020" << "2020";
        QTest::newRow("second level, slash") << "Photos/2020/" << "2020";
        QTest::newRow("unknown") << "Music" << "";
        QTest::newRow("below unknown") << "Music/2020" << "";
        // The test lists the folder and Photos, which makes 2020 a row but leaves its children
        // unknown. Jan exists on the server, yet the lookup works on loaded rows and does not
        // fetch.
        QTest::newRow("unlisted level") << "Photos/2020/Jan" << "";
    }

    void indexForPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QVERIFY(setUpFolders({ QStringLiteral("/Docs") }));
        _server->createDirectory(alice, QStringLiteral("/Docs/Photos/2020/Jan"));
        FolderStatusModel model;
        model.setAccountState(_state.data());
        Folder *f = folder(QStringLiteral("Docs"));
        QVERIFY(list(model, model.index(0)));
        // Photos can be found just because the line above has loaded the first level; the order of
        // these two calls matters.
        QVERIFY(list(model, model.indexForPath(f, QStringLiteral("Photos"))));

        const QModelIndex found = model.indexForPath(f, path);
        // An empty expectation means no row at all, so the folder row itself needs the "<folder>"
        // marker to be told apart from it.
        if (expected.isEmpty())
            QVERIFY(!found.isValid());
        else if (expected == QLatin1String("<folder>"))
            QCOMPARE(found, model.index(0));
        else
            QCOMPARE(model.infoForIndex(found)->_displayName, expected);
        // Without a folder there is no row for any path in the table, not even for the empty one
        // that otherwise means the folder.
        QVERIFY(!model.indexForPath(nullptr, path).isValid());
    }
};

// Supplies main with the application object that drawing icons needs. The include after it brings
// in the meta-object code, as the class is declared in a source file and not in a header.
QTEST_MAIN(TestFolderStatusModel)
#include "testfolderstatusmodel.moc"
