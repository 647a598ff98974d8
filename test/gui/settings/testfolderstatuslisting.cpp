// Subfolders in the folder list against the loopback server: what a listing
// asks for, the fetching row, errors, check states from the journal's lists,
// undecided folders, and applying the check boxes back into the lists.

#include "folderstatusfixture.h"

#include "fixtures/e2efixture.h"

using namespace FolderStatusTest;

namespace {
// A failed read comes back as one odd entry instead of an empty list, so it cannot pass in a
// comparison that expects nothing.
QStringList listOf(Folder *folder, SyncJournalDb::SelectiveSyncListType type)
{
    bool ok = false;
    QStringList list = folder->journal()->getSelectiveSyncList(type, &ok);
    return ok ? list : QStringList { QStringLiteral("<unreadable>") };
}

// QVERIFY returns from this helper alone: a failed write marks the test as failed, but the test
// goes on.
void setList(Folder *folder, SyncJournalDb::SelectiveSyncListType type, const QStringList &list)
{
    QVERIFY(folder->journal()->setSelectiveSyncList(type, list));
}

// The result of the lookup is not checked, so a path without a record yields the ETag of a fresh
// record. Tests that compare ETags therefore create the record first with setRecord().
QByteArray etagOf(Folder *folder, const QString &path)
{
    SyncJournalFileRecord record;
    folder->journal()->getFileRecord(path, &record);
    return record._etag;
}
}

// The tests share one course: setUpDocs() creates the directories and connects the model, the
// journal's lists are filled, list() brings in the rows, and then rows or lists are compared. The
// journal comes before the listing because the check states are derived from it. _docs belongs to
// the running test and is replaced by the next setUpDocs().
class TestFolderStatusListing : public QObject, public FolderStatusTest::Fixture
{
    Q_OBJECT

    Folder *_docs = nullptr;

    /// Folder "Docs" on /Docs holding `dirs`, and a model over it.
    bool setUpDocs(FolderStatusModel &model, const QStringList &dirs)
    {
        // The folder is configured first, then its directories are created on the server, and the
        // model gets its account last, so it starts with the folder in place. A nested entry such
        // as "Photos/Old" provides its parent too. A false result has to stop the test, since
        // _docs is not updated then.
        if (!setUpFolders({ QStringLiteral("/Docs") }))
            return false;
        for (const QString &d : dirs)
            _server->createDirectory(alice, QStringLiteral("/Docs/") + d);
        _docs = folder(QStringLiteral("Docs"));
        model.setAccountState(_state.data());
        return true;
    }

    // Searches from the newest request back to `from`, the number of requests counted before the
    // listing began, so earlier traffic cannot match. Without a match the result is empty and the
    // caller's first contains() check fails.
    QString lastPropfindBody(int from) const
    {
        const auto all = _server->requests();
        for (int i = all.size() - 1; i >= from; --i) {
            // The listing, not the folder's own ETag polls.
            if (all.at(i).method == "PROPFIND" && all.at(i).header("Depth") == "1")
                return QString::fromUtf8(all.at(i).body);
        }
        return QString();
    }

private slots:
    void initTestCase() { QVERIFY(initSuite()); }
    void cleanup() { resetFolders(); }

    void asksForEncryptionOnlyWhenOffered_data()
    {
        QTest::addColumn<bool>("offered");
        QTest::newRow("without encryption") << false;
        QTest::newRow("with encryption") << true;
    }

    void asksForEncryptionOnlyWhenOffered()
    {
        QFETCH(bool, offered);
        FolderStatusModel model;
        QVERIFY(setUpDocs(model, { QStringLiteral("Secret"), QStringLiteral("Mounted") }));
        // The directory is encrypted on the server in both rows. In the row without the
        // capability, a false flag on the model's entry therefore comes from not asking, not from
        // the server having nothing to tell.
        QVERIFY(_server->setEncrypted(alice, QStringLiteral("/Docs/Secret"), true));
        // These permissions are what makes Mounted count as external storage further down, while
        // Secret keeps its own and must not.
        QVERIFY(_server->setPermissions(alice, QStringLiteral("/Docs/Mounted"), QStringLiteral("RDNVCKM")));
        if (offered)
            _state->account()->setCapabilities(E2eTest::capabilities());

        // Taken directly before the listing, so that lastPropfindBody() sees just what follows.
        const int from = _server->requests().size();
        QVERIFY(list(model, model.index(0)));
        const QString body = lastPropfindBody(from);
        QVERIFY(body.contains(QLatin1String("resourcetype")));
        for (const char *name : { "size", "permissions", "fileid" })
            QVERIFY2(body.contains(QLatin1String(name)), name);
        // Compares in both directions: the property has to be requested when offered and left out
        // when not.
        QCOMPARE(body.contains(QLatin1String("is-encrypted")), offered);

        const auto *secret = model.infoForIndex(model.indexForPath(_docs, QStringLiteral("Secret")));
        const auto *mounted = model.infoForIndex(model.indexForPath(_docs, QStringLiteral("Mounted")));
        QVERIFY(secret && mounted);
        QCOMPARE(secret->_encrypted, offered);
        QVERIFY(mounted->_externalStorage);
        QVERIFY(!secret->_externalStorage);
        // Relative paths of subfolders end in a slash, the same form the journal's lists use.
        QCOMPARE(secret->_relativePath, QStringLiteral("Secret/"));
        // The path holds row numbers from the top: folder row 0, then child row 1. Secret was
        // created first but comes second, since the rows are sorted by name.
        QCOMPARE(secret->_rowPath, (QVector<int> { 0, 1 }));
    }

    void fetchingRowOnlyPastTheDelay()
    {
        FolderStatusModel model;
        QVERIFY(setUpDocs(model, { QStringLiteral("A"), QStringLiteral("B") }));
        // "Quick" leaves room for a loaded machine: under a second.
        model.setFetchingRowDelay(1000, 150);
        const QModelIndex docs = model.index(0);

        // A quick listing: its rows land, and the check after it adds nothing.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QVERIFY(list(model, docs));
        QTimer barrier;
        barrier.setSingleShot(true);
        QSignalSpy passed(&barrier, &QTimer::timeout);
        barrier.start(150); // fires after the model's check, started earlier with the same delay
        QVERIFY(passed.wait());
        // Both subfolders arrive in a single insertion, so a fetching row, even one already
        // removed again, would show up as a second.
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(model.rowCount(docs), 2);

        // A held listing shows the row until its answer arrives.
        model.setFetchingRowDelay(100, 150);
        // The pattern is anchored at both ends with an optional slash, so it holds requests for
        // Docs itself and none for directories below it.
        const int gate = _server->addGate("PROPFIND", QStringLiteral("^/remote\\.php/dav/files/alice/Docs/?$"));
        model.resetAndFetch(docs);
        // The reset empties the level at once, and the fetching row is not there yet: it has to
        // wait for the delay.
        QCOMPARE(model.rowCount(docs), 0);
        QTRY_COMPARE(model.rowCount(docs), 1);
        QCOMPARE(model.classify(model.index(0, 0, docs)), FolderStatusModel::NoticeRow);
        QCOMPARE(model.index(0, 0, docs).data().toString(), QStringLiteral("Fetching folder list from server …"));
        // While the fetching row is up, the view must not be able to start a second listing by
        // expanding the folder again.
        QVERIFY(!model.canFetchMore(docs));
        _server->releaseGate(gate);
        QTRY_VERIFY(model.infoForIndex(docs)->_listed);
        // Exactly the two names are left, so the fetching row was removed when the answer came.
        QCOMPARE(childNames(model, docs), (QStringList { QStringLiteral("A"), QStringLiteral("B") }));
    }

    void aReplacedListingIsIgnored()
    {
        FolderStatusModel model;
        QVERIFY(setUpDocs(model, { QStringLiteral("A") }));
        const QModelIndex docs = model.index(0);
        // The gate keeps the first listing unanswered, which guarantees that it is still running
        // when it is replaced.
        const int gate = _server->addGate("PROPFIND", QStringLiteral("^/remote\\.php/dav/files/alice/Docs/?$"));
        model.fetchMore(docs);
        // The pointer is guarded because the model may delete the job when it replaces it. The
        // delivery by hand below is then skipped.
        QPointer<LsColJob> first = model.infoForIndex(docs)->_fetchingJob;
        QVERIFY(first);
        model.resetAndFetch(docs);
        // If the old job is already gone, its pointer is null, and the check still demands that a
        // new job exists.
        QVERIFY(model.infoForIndex(docs)->_fetchingJob != first);

        // Even a dropped job that still delivers does not merge.
        if (first)
            emit first->directoryListingSubfolders({ QStringLiteral("/x/"), QStringLiteral("/x/Ghost/") });
        // A merged delivery would have added a Ghost row below /x/. The real listing is still held
        // at the gate, so the level has to be empty here.
        QCOMPARE(model.rowCount(docs), 0);
        _server->releaseGate(gate);
        QTRY_VERIFY(model.infoForIndex(docs)->_listed);
        QCOMPARE(childNames(model, docs), QStringList { QStringLiteral("A") });
    }

    void listingErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("errorRow");
        // 404 counts as a successful listing without entries, unlike the other two codes.
        QTest::newRow("not found: an empty folder") << 404 << false;
        QTest::newRow("server error: an error row") << 500 << true;
        QTest::newRow("forbidden: an error row") << 403 << true;
    }

    void listingErrors()
    {
        QFETCH(int, status);
        QFETCH(bool, errorRow);
        FolderStatusModel model;
        // Sub really has a child, so an empty result below can come from the faked status alone.
        QVERIFY(setUpDocs(model, { QStringLiteral("Sub/Inner") }));
        const QModelIndex docs = model.index(0);
        // The parent is listed before the fault is in place, because the row for Sub has to exist
        // first.
        QVERIFY(list(model, docs));
        const QModelIndex sub = model.index(0, 0, docs);

        TestServer::Fault fault;
        fault.method = "PROPFIND";
        fault.path = QRegularExpression(QStringLiteral("/Docs/Sub/?$"));
        fault.status = status;
        fault.times = -1;
        // The id is kept so that the fault can be lifted before the retry at the end.
        const int id = _server->addFault(fault);
        QVERIFY(list(model, sub));

        if (!errorRow) {
            QCOMPARE(model.rowCount(sub), 0);
            // An empty level also loses its expand arrow and is not asked for again.
            QVERIFY(!model.hasChildren(sub));
            QVERIFY(!model.canFetchMore(sub));
            return;
        }
        QCOMPARE(model.rowCount(sub), 1);
        const QModelIndex notice = model.index(0, 0, sub);
        QCOMPARE(model.classify(notice), FolderStatusModel::NoticeRow);
        const QStringList lines = notice.data().toString().split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), QStringLiteral("Error while loading the list of folders from the server."));
        QVERIFY(!lines.value(1).isEmpty());
        // The first line is a fixed text, the second the error stored with the parent entry, so
        // what went wrong stays visible in the row.
        QCOMPARE(lines.value(1), model.infoForIndex(sub)->_listingError);
        // An exact comparison: the notice can be neither selected nor checked, and so cannot get
        // into the selective sync lists by a click.
        QCOMPARE(model.flags(notice), Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
        QVERIFY(!model.canFetchMore(sub)); // not retried by expanding

        _server->removeFault(id);
        // An explicit reset is the way to retry after an error, and it replaces the error row by
        // the real children.
        model.resetAndFetch(sub);
        QTRY_VERIFY(model.infoForIndex(sub)->_listed);
        QCOMPARE(childNames(model, sub), QStringList { QStringLiteral("Inner") });
    }

    void nothingIsListedWhileDisconnected()
    {
        FolderStatusModel model;
        QVERIFY(setUpDocs(model, { QStringLiteral("A") }));
        // The level has not been listed yet, so the connection state is what prevents the fetch.
        _state->setState(AccountState::Disconnected);
        QVERIFY(!model.canFetchMore(model.index(0)));
    }

    void checkStatesFromTheBlackList_data()
    {
        QTest::addColumn<QStringList>("blackList");
        QTest::addColumn<QStringList>("states"); // Photos, Music

        QTest::newRow("Photos excluded") << QStringList { "Photos/" } << QStringList { "U", "C" };
        // An exclusion further down makes Photos partially checked without listing it, and Music
        // is not affected.
        QTest::newRow("below Photos excluded") << QStringList { "Photos/Old/" } << QStringList { "P", "C" };
        QTest::newRow("everything excluded") << QStringList { "/" } << QStringList { "U", "U" };
        QTest::newRow("nothing excluded") << QStringList() << QStringList { "C", "C" };
    }

    void checkStatesFromTheBlackList()
    {
        QFETCH(QStringList, blackList);
        QFETCH(QStringList, states);
        FolderStatusModel model;
        QVERIFY(setUpDocs(model, { QStringLiteral("Photos/Old"), QStringLiteral("Music") }));
        // The list is written before the listing, since rows take their check state from it as
        // they arrive.
        setList(_docs, SyncJournalDb::SelectiveSyncBlackList, blackList);
        QVERIFY(list(model, model.index(0)));

        const auto letter = [&](const QString &name) {
            // A missing row would read as "U", because an invalid variant converts to 0 and that
            // is Qt::Unchecked.
            const int s = model.indexForPath(_docs, name).data(Qt::CheckStateRole).toInt();
            return QString(s == Qt::Checked ? "C" : s == Qt::Unchecked ? "U" : "P");
        };
        QCOMPARE((QStringList { letter(QStringLiteral("Photos")), letter(QStringLiteral("Music")) }), states);

        // A level below an unchecked or checked parent takes the parent's state.
        const QModelIndex photos = model.indexForPath(_docs, QStringLiteral("Photos"));
        QVERIFY(list(model, photos));
        const QString old = letter(QStringLiteral("Photos/Old"));
        // A partial parent leaves the decision to the list, and there "Photos/Old/" is excluded,
        // hence "U". For "U" or "C" on Photos the child repeats the same letter.
        QCOMPARE(old, states.first() == QLatin1String("P") ? QStringLiteral("U") : states.first());
    }

    void undecidedFoldersArePrunedAndSuggested()
    {
        FolderStatusModel model;
        QVERIFY(setUpDocs(model, { QStringLiteral("Big"), QStringLiteral("Docs/Huge") }));
        // Gone/ does not exist on the server and is dropped from the journal by the listing.
        // Docs/Huge/ stays although its own level was not listed, because its parent Docs was
        // found.
        setList(_docs, SyncJournalDb::SelectiveSyncPendingList,
            { QStringLiteral("Big/"), QStringLiteral("Docs/Huge/"), QStringLiteral("Gone/") });
        QSignalSpy expand(&model, &FolderStatusModel::suggestExpand);
        QSignalSpy dirty(&model, &FolderStatusModel::dirtyChanged);

        QVERIFY(list(model, model.index(0)));
        const QModelIndex big = model.indexForPath(_docs, QStringLiteral("Big"));
        // This is the subfolder Docs inside the folder of the same name; paths are relative to the
        // synced folder.
        const QModelIndex docsSub = model.indexForPath(_docs, QStringLiteral("Docs"));
        // Red marks the undecided folder itself. Docs just contains one, so it keeps its normal
        // colour and is suggested for expansion instead.
        QCOMPARE(big.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        QVERIFY(!docsSub.data(Qt::ForegroundRole).isValid());
        QCOMPARE(expand.count(), 1);
        QCOMPARE(expand.first().first().toModelIndex(), docsSub);
        QCOMPARE(listOf(_docs, SyncJournalDb::SelectiveSyncPendingList), (QStringList { QStringLiteral("Big/"), QStringLiteral("Docs/Huge/") }));
        QCOMPARE(dirty.count(), 1);
        // The dirty signal announces the undecided folders, but no check box was changed, so there
        // is nothing to apply.
        QVERIFY(!model.hasPendingChanges());
    }

    void checkChangesTravelUpAndDown()
    {
        FolderStatusModel model;
        QVERIFY(setUpDocs(model, { QStringLiteral("A/Inner"), QStringLiteral("B") }));
        const QModelIndex root = model.index(0);
        QVERIFY(list(model, root));
        const QModelIndex a = model.indexForPath(_docs, QStringLiteral("A"));
        QVERIFY(list(model, a));
        // Starts from a fully checked tree, so that the states below follow from the changes to A
        // alone.
        QVERIFY(model.setData(root, Qt::Checked, Qt::CheckStateRole));
        QVERIFY(model.hasPendingChanges());

        QVERIFY(model.setData(a, Qt::Unchecked, Qt::CheckStateRole));
        // B is still checked while A is not, which leaves the root partial. Inner takes over the
        // state of A.
        QCOMPARE(model.infoForIndex(root)->_checkState, Qt::PartiallyChecked);
        QCOMPARE(model.infoForIndex(model.index(0, 0, a))->_checkState, Qt::Unchecked);
        // An unchecked level is written as one entry that covers everything below it, so A/Inner/
        // does not appear.
        QCOMPARE(model.createBlackList(*model.infoForIndex(root), {}), QStringList { QStringLiteral("A/") });

        QVERIFY(model.setData(a, Qt::Checked, Qt::CheckStateRole));
        // With A checked again no child differs any more, and the root returns from partial to
        // checked by itself.
        QCOMPARE(model.infoForIndex(root)->_checkState, Qt::Checked);
        QCOMPARE(model.infoForIndex(model.index(0, 0, a))->_checkState, Qt::Checked);
        QCOMPARE(model.createBlackList(*model.infoForIndex(root), {}), QStringList());

        // A never-listed partial level keeps the old entries below it.
        QVERIFY(model.setData(model.indexForPath(_docs, QStringLiteral("B")), Qt::PartiallyChecked, Qt::CheckStateRole));
        // The three old entries test both outcomes: A is checked, so A/x/ goes; B is partial
        // without child rows that could tell which parts were excluded, so B/y/ and B/z/ are
        // carried over.
        const QStringList old { QStringLiteral("A/x/"), QStringLiteral("B/y/"), QStringLiteral("B/z/") };
        QCOMPARE(model.createBlackList(*model.infoForIndex(root), old), (QStringList { QStringLiteral("B/y/"), QStringLiteral("B/z/") }));
    }

    void applyWritesTheListsAndSchedulesDiscovery()
    {
        FolderStatusModel model;
        QVERIFY(setUpDocs(model, { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("New") }));
        // A and B get records so that there is a stored ETag to invalidate when their state
        // changes.
        setRecord(_docs, QStringLiteral("A"), ItemTypeDirectory);
        setRecord(_docs, QStringLiteral("B"), ItemTypeDirectory);
        setList(_docs, SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("A/") });
        setList(_docs, SyncJournalDb::SelectiveSyncPendingList, { QStringLiteral("New/") });
        QVERIFY(list(model, model.index(0)));
        // Confirms that A starts out excluded, which makes checking it below a real change.
        QCOMPARE(model.indexForPath(_docs, QStringLiteral("A")).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));

        QVERIFY(model.setData(model.indexForPath(_docs, QStringLiteral("A")), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(model.setData(model.indexForPath(_docs, QStringLiteral("B")), Qt::Unchecked, Qt::CheckStateRole));
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.slotApplySelectiveSync();

        // A was checked and leaves the list, B was unchecked and enters it.
        QCOMPARE(listOf(_docs, SyncJournalDb::SelectiveSyncBlackList), QStringList { QStringLiteral("B/") });
        QStringList white = listOf(_docs, SyncJournalDb::SelectiveSyncAllowList);
        // Sorted so that the comparison does not depend on the order in which entries were added.
        white.sort();
        // A is here because it left the black list, New because applying settles an undecided
        // folder that is checked. The pending list ends up empty for the same reason.
        QCOMPARE(white, (QStringList { QStringLiteral("A/"), QStringLiteral("New/") }));
        QCOMPARE(listOf(_docs, SyncJournalDb::SelectiveSyncPendingList), QStringList());
        // Both directions count as a change: the newly included A and the newly excluded B. The
        // marker no longer matches the server's ETag, so the next sync has to look into the
        // directory again.
        QCOMPARE(etagOf(_docs, QStringLiteral("A")), QByteArray("_invalid_"));
        QCOMPARE(etagOf(_docs, QStringLiteral("B")), QByteArray("_invalid_"));
        // Local discovery needs the changed paths as well, or the sync could skip them on the
        // local side.
        QVERIFY(_docs->pendingLocalDiscoveryPaths().count(QStringLiteral("A/")));
        QVERIFY(_docs->pendingLocalDiscoveryPaths().count(QStringLiteral("B/")));
        QVERIFY(_folderMan->scheduleQueue().contains(_docs));
        // Applying resets the model, so indexes and entry pointers obtained before it must not be
        // used afterwards.
        QCOMPARE(reset.count(), 1);
        QVERIFY(!model.hasPendingChanges());
    }

    void applyWithoutChangesSchedulesNothing()
    {
        FolderStatusModel model;
        QVERIFY(setUpDocs(model, { QStringLiteral("A") }));
        setRecord(_docs, QStringLiteral("A"), ItemTypeDirectory);
        // A is excluded before and after, and what triggers work is the difference between the old
        // and the new list, not the entries themselves.
        setList(_docs, SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("A/") });
        QVERIFY(list(model, model.index(0)));
        model.slotApplySelectiveSync();
        QCOMPARE(listOf(_docs, SyncJournalDb::SelectiveSyncBlackList), QStringList { QStringLiteral("A/") });
        // (The queue is no witness: the folder's own polls may queue it.)
        QVERIFY(etagOf(_docs, QStringLiteral("A")) != "_invalid_");
        QVERIFY(!_docs->pendingLocalDiscoveryPaths().count(QStringLiteral("A/")));
    }

    void syncAllAndSyncNonePendingBigFolders_data()
    {
        QTest::addColumn<bool>("all");
        QTest::newRow("sync all") << true;
        QTest::newRow("sync none") << false;
    }

    void syncAllAndSyncNonePendingBigFolders()
    {
        QFETCH(bool, all);
        FolderStatusModel model;
        QVERIFY(setUpDocs(model, { QStringLiteral("Big"), QStringLiteral("Small") }));
        setRecord(_docs, QStringLiteral("Big"), ItemTypeDirectory);
        // Small/ is excluded as well but not undecided, which shows that syncing all touches the
        // pending entries and not the whole black list.
        setList(_docs, SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("Big/"), QStringLiteral("Small/") });
        // An earlier decision that has to survive both answers.
        setList(_docs, SyncJournalDb::SelectiveSyncAllowList, { QStringLiteral("Old/") });
        setList(_docs, SyncJournalDb::SelectiveSyncPendingList, { QStringLiteral("Big/") });
        QVERIFY(list(model, model.index(0)));
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        if (all)
            model.slotSyncAllPendingBigFolders();
        else
            model.slotSyncNoPendingBigFolders();

        // Either answer settles the question, so the pending list is emptied in both rows. Nothing
        // is polled: the lists have to be written when the slot returns.
        QCOMPARE(listOf(_docs, SyncJournalDb::SelectiveSyncPendingList), QStringList());
        QCOMPARE(reset.count(), 1);
        if (all) {
            // Big/ moves from the black list to the end of the allow list, while Small/ and Old/
            // stay where they were.
            QCOMPARE(listOf(_docs, SyncJournalDb::SelectiveSyncBlackList), QStringList { QStringLiteral("Small/") });
            QCOMPARE(listOf(_docs, SyncJournalDb::SelectiveSyncAllowList), (QStringList { QStringLiteral("Old/"), QStringLiteral("Big/") }));
            QCOMPARE(etagOf(_docs, QStringLiteral("Big")), QByteArray("_invalid_"));
            QVERIFY(_docs->pendingLocalDiscoveryPaths().count(QStringLiteral("Big/")));
            QVERIFY(_folderMan->scheduleQueue().contains(_docs));
        } else {
            // Declining keeps Big/ excluded as it already was. The set of synced directories does
            // not change, so its ETag is left alone.
            QCOMPARE(listOf(_docs, SyncJournalDb::SelectiveSyncBlackList), (QStringList { QStringLiteral("Big/"), QStringLiteral("Small/") }));
            QCOMPARE(listOf(_docs, SyncJournalDb::SelectiveSyncAllowList), QStringList { QStringLiteral("Old/") });
            QVERIFY(etagOf(_docs, QStringLiteral("Big")) != "_invalid_");
        }
    }

    void aNewBigFolderRelistsAndSuggestsTheFolder()
    {
        FolderStatusModel model;
        QVERIFY(setUpDocs(model, { QStringLiteral("A") }));
        QSignalSpy expand(&model, &FolderStatusModel::suggestExpand);
        QSignalSpy dirty(&model, &FolderStatusModel::dirtyChanged);
        // Emitted by hand in place of a sync run. The counts are compared right after it, so the
        // model has to react before the emit returns.
        emit _docs->newBigFolderDiscovered(QStringLiteral("A/"));
        QCOMPARE(expand.count(), 1);
        // The suggestion names the row of the synced folder, not that of A, which has no row
        // before the listing.
        QCOMPARE(expand.first().first().toModelIndex(), model.index(0));
        QCOMPARE(dirty.count(), 1);
        // No test code asked for a listing here, so it can only have been started by the signal.
        // The answer comes from the server later and is therefore waited for.
        QTRY_VERIFY(model.infoForIndex(model.index(0))->_listed);
    }
};

QTEST_MAIN(TestFolderStatusListing)
#include "testfolderstatuslisting.moc"
