// The folder manager's set of folders: which group a folder is saved in,
// loading (and repairing) what the configuration holds, adding, removing and
// wiping, the path questions and the tray's combined status.

#include "accounts/remotewipe.h"
#include "common/vfs/plugin.h"
#include "fixtures/folderfixture.h"
#include "socketapi/socketapi.h"

using namespace FolderTest;

namespace {
// Tests the folder manager together with restored accounts, a test server, the configuration file
// and real directories. A test usually makes a manager, restores one or more accounts for this
// user, and then adds folders or writes folder groups and loads them with setupFolders(). The
// outcome is read from several sides: the manager's map, the settings group that holds the folder,
// the journal and the files left on disk. Tests with a real sync run hold it on the server, so
// that an action can be placed in its middle.
const QString alice = QStringLiteral("alice");
}

// QObject has to be the first base class, as moc requires with multiple inheritance.
class TestFolderMan : public QObject, public FolderTest::Fixture
{
    Q_OBJECT

    /// Alice's accounts with these ids, restored (not connected).
    QList<AccountStatePtr> restoreAccounts(const QStringList &ids)
    {
        // Settings and password entry are both written before restore() is called below, since
        // that reads them. An empty list tells the caller that a step failed; most tests check the
        // size for that reason.
        for (const QString &id : ids) {
            writeWebFlowGroup(id, _server->url(), alice);
            if (!writeTextEntry(passwordKey(_server->url(), alice, id), _appPassword))
                return {};
        }
        if (!AccountManager::instance()->restore())
            return {};
        // The tests take position 0 for account "0" and position 1 for account "1" when they look
        // at the settings.
        return AccountManager::instance()->accounts();
    }

    // Names the settings groups that hold the folder, joined by commas. The result is empty when
    // no group has it, and an entry left behind after a move shows up as "Folders,Multifolders",
    // so comparing with a single name also proves that there is no second copy.
    static QString groupOf(const QString &id, const QString &escapedAlias)
    {
        QStringList found;
        for (const char *group : { "Folders", "Multifolders", "FoldersWithPlaceholders" }) {
            if (folderGroupsIn(id, QLatin1String(group)).contains(escapedAlias))
                found.append(QLatin1String(group));
        }
        return found.join(QLatin1Char(','));
    }

private slots:
    void initTestCase() { QVERIFY(initSuite()); }
    // A failure here keeps the test function itself from running, so the tests can rely on
    // _server.
    void init() { QVERIFY(initServer()); }
    void cleanup() { resetFolders(); }

    // Two accounts sync the same local directory, which decides the group. The first folder goes
    // to "Folders", the second to "Multifolders", and later changes move the second one on.
    void groupFollowsSharedDirectories()
    {
        FolderMan *fm = makeManager();
        const auto states = restoreAccounts({ QStringLiteral("0"), QStringLiteral("1") });
        QCOMPARE(states.size(), 2);
        const QString dir = localDir(QStringLiteral("Shared"));

        Folder *a = fm->addFolder(states.at(0).data(), definition(QStringLiteral("a"), dir));
        Folder *b = fm->addFolder(states.at(1).data(), definition(QStringLiteral("b"), dir, QStringLiteral("/other")));
        QVERIFY(a && b);
        QCOMPARE(groupOf(QStringLiteral("0"), QStringLiteral("a")), QStringLiteral("Folders"));
        QCOMPARE(groupOf(QStringLiteral("1"), QStringLiteral("b")), QStringLiteral("Multifolders"));

        // Once the directory is no longer shared, the next save moves it.
        fm->removeFolder(a);
        // Removing the other folder does not save this one, so the test has to do it before
        // looking at the group.
        b->saveToSettings();
        QCOMPARE(groupOf(QStringLiteral("1"), QStringLiteral("b")), QStringLiteral("Folders"));

        // Virtual files once on: the placeholder group for good.
        if (!isVfsPluginAvailable(Vfs::WithSuffix))
            QSKIP("the suffix plug-in is not built");
        b->setVirtualFilesEnabled(true);
        QCOMPARE(groupOf(QStringLiteral("1"), QStringLiteral("b")), QStringLiteral("FoldersWithPlaceholders"));
        b->setVirtualFilesEnabled(false);
        QCOMPARE(int(b->definition().virtualFilesMode), int(Vfs::Off));
        // The mode is off again, yet the group stays: it depends on whether virtual files were
        // ever on, not on the present mode.
        QCOMPARE(groupOf(QStringLiteral("1"), QStringLiteral("b")), QStringLiteral("FoldersWithPlaceholders"));
    }

    // Writes one folder group for each special case, then loads them all in a single
    // setupFolders() call. Folders that are too new or need a missing plug-in must be passed over
    // without harm to their settings, while outdated journal names and places are repaired during
    // loading.
    void loadingSkipsRepairsAndMigrates()
    {
        const QString docs = localDir(QStringLiteral("Docs"));
        const QString old = localDir(QStringLiteral("Old"));
        const QString outside = localDir(QStringLiteral("JournalOutside"));
        const QString placeholders = localDir(QStringLiteral("Placeholders"));
        {
            // The block ends this object's life before the manager moves the file. The marker is
            // how the journal is recognised afterwards.
            SyncJournalDb journal(outside + QStringLiteral("old.db"));
            QVERIFY(journal.open());
            journal.keyValueStoreSet(QStringLiteral("marker"), 7);
        }

        FolderMan *fm = makeManager();
        const auto states = restoreAccounts({ QStringLiteral("0") });
        QCOMPARE(states.size(), 1);
        // "Folders" written by a newer client: skipped as a whole.
        writeFolderGroup(QStringLiteral("0"), QStringLiteral("Folders"), QStringLiteral("newer"), { { "localPath", docs } });
        // This version belongs to the group, not to a folder in it, so it rules out all the
        // folders inside. The "version" key in the entries below concerns one folder each.
        configFile()->setValue(QStringLiteral("Accounts/0/Folders/version"), 2);
        // In "Multifolders": a too-new folder, one without a journal, one with an old journal name,
        // one whose journal lies outside the folder.
        writeFolderGroup(QStringLiteral("0"), QStringLiteral("Multifolders"), QStringLiteral("toonew"),
            { { "localPath", docs }, { "version", 4 } });
        // The remote path lacks its leading slash and has a trailing one; it is expected as
        // "/Docs" after loading.
        writeFolderGroup(QStringLiteral("0"), QStringLiteral("Multifolders"), QStringLiteral("docs"),
            { { "localPath", docs }, { "targetPath", "Docs/" } });
        writeFolderGroup(QStringLiteral("0"), QStringLiteral("Multifolders"), QStringLiteral("old"),
            { { "localPath", old }, { "journalPath", "._sync_0123456789ab.db" } });
        // The local folder is the subdirectory "tree" while its journal sits one level higher, so
        // the journal has to be moved in.
        writeFolderGroup(QStringLiteral("0"), QStringLiteral("Multifolders"), QStringLiteral("moved"),
            { { "localPath", outside + QStringLiteral("tree") }, { "journalPath", outside + QStringLiteral("old.db") } });
        // The directory must be there before setupFolders() runs, since the settings alone do not
        // create it.
        QDir().mkpath(outside + QStringLiteral("tree"));
        // A mode without a plug-in here: not loaded, its settings left alone.
        writeFolderGroup(QStringLiteral("0"), QStringLiteral("FoldersWithPlaceholders"), QStringLiteral("cfapi"),
            { { "localPath", docs }, { "virtualFilesMode", "wincfapi" }, { "version", 3 } });
        // Only the old key is given, so loading yields the suffix mode with an upgrade pending.
        writeFolderGroup(QStringLiteral("0"), QStringLiteral("FoldersWithPlaceholders"), QStringLiteral("ph"),
            { { "localPath", placeholders }, { "usePlaceholders", true } });

        QStringList deleteKeys, ignoreKeys;
        // A group that is too new is reported for deletion as a whole, a single folder that is too
        // new only for ignoring. The "cfapi" folder with version 3 is in neither list: its version
        // is known, just its plug-in is missing.
        FolderMan::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
        QCOMPARE(deleteKeys, QStringList { QStringLiteral("Accounts/0/Folders") });
        QCOMPARE(ignoreKeys, QStringList { QStringLiteral("Accounts/0/Multifolders/toonew") });

        // "docs", "old" and "moved" always load; "ph" is the fourth and needs the suffix plug-in.
        const int expected = isVfsPluginAvailable(Vfs::WithSuffix) ? 4 : 3;
        QCOMPARE(fm->setupFolders(), expected);
        QVERIFY(!fm->folder(QStringLiteral("newer")));
        QVERIFY(!fm->folder(QStringLiteral("toonew")));
        QVERIFY(!fm->folder(QStringLiteral("cfapi")));
        QVERIFY(configFile()->contains(QStringLiteral("Accounts/0/FoldersWithPlaceholders/cfapi/virtualFilesMode")));
        QVERIFY(fm->blockedAliases().contains(QStringLiteral("toonew")));

        Folder *docsFolder = fm->folder(QStringLiteral("docs"));
        QVERIFY(docsFolder);
        QCOMPARE(docsFolder->remotePath(), QStringLiteral("/Docs"));
        // The entry had no journal key, so the default name derived from the account and the
        // definition is filled in.
        QCOMPARE(docsFolder->definition().journalPath, docsFolder->definition().defaultJournalPath(states.first()->account()));

        Folder *oldFolder = fm->folder(QStringLiteral("old"));
        QVERIFY(oldFolder);
        // The old prefix "._sync_" has been replaced by the current one.
        QVERIFY(oldFolder->definition().journalPath.startsWith(QLatin1String(".sync_")));

        // The outside journal moved in under the default name, saved at once, not queued.
        Folder *moved = fm->folder(QStringLiteral("moved"));
        QVERIFY(moved);
        const QString movedJournal = moved->definition().absoluteJournalPath();
        QVERIFY(movedJournal.startsWith(outside + QStringLiteral("tree/.sync_")));
        QVERIFY(!QFile::exists(outside + QStringLiteral("old.db")));
        // The marker survives, so the file was really moved; a new, empty journal would return the
        // default 0.
        QCOMPARE(moved->journal()->keyValueStoreGetInt(QStringLiteral("marker"), 0), 7);
        // The folder was written to "Multifolders", but its directory is not shared, so saving may
        // put it elsewhere. The group is looked up instead of assumed.
        const QString movedGroup = groupOf(QStringLiteral("0"), QStringLiteral("moved"));
        QCOMPARE(configFile()->value(QStringLiteral("Accounts/0/%1/moved/journalPath").arg(movedGroup)).toString(),
            moved->definition().journalPath);
        QVERIFY(!fm->scheduleQueue().contains(moved));

        // The pointer is null without the plug-in; the count checked above already covers a folder
        // that is missing for another reason.
        if (Folder *ph = fm->folder(QStringLiteral("ph"))) {
            QCOMPARE(int(ph->definition().virtualFilesMode), int(Vfs::WithSuffix));
            const auto pin = ph->vfs()->pinState(QString());
            QVERIFY(pin.isValid());
            // Converting an old placeholder folder sets its pin state to online only, so new files
            // do not start to download in full.
            QCOMPARE(int(*pin), int(PinState::OnlineOnly));
            // Marked before anything saved it: it stays in its group.
            ph->saveToSettings();
            QCOMPARE(groupOf(QStringLiteral("0"), QStringLiteral("ph")), QStringLiteral("FoldersWithPlaceholders"));
        }

        // The skipped settings are left alone, and the blocked alias is never reused.
        QVERIFY(configFile()->contains(QStringLiteral("Accounts/0/Multifolders/toonew/localPath")));
        // The requested alias is blocked by the skipped entry. Taking it would overwrite those
        // settings, so a number is appended.
        Folder *added = fm->addFolder(states.first().data(), definition(QStringLiteral("toonew"), localDir(QStringLiteral("New"))));
        QVERIFY(added);
        QCOMPARE(added->alias(), QStringLiteral("toonew1"));
    }

    // Imports folders from the older layout with one settings file per folder. Two of the three
    // files are accepted, and the selective sync list moves from the file into the journal.
    void oldPerFolderFilesAreImported()
    {
        FolderMan *fm = makeManager();
        const auto states = restoreAccounts({ QStringLiteral("0") });
        QCOMPARE(states.size(), 1);
        // The account stays restored in memory; only its stored settings go, so the manager finds
        // no folder groups there and turns to the old files.
        configFile()->remove(QStringLiteral("Accounts")); // a configuration from before accounts
        const QString local = localDir(QStringLiteral("Legacy"));
        const QString folders = ConfigFile().configPath() + QStringLiteral("folders/");
        QDir().mkpath(folders);
        {
            // File and group both carry the escaped alias. The block matters: leaving it destroys
            // the QSettings object, which writes the file before the import reads it.
            QSettings file(folders + QStringLiteral("a__SLASH__b"), QSettings::IniFormat);
            file.beginGroup(QStringLiteral("a__SLASH__b"));
            file.setValue(QStringLiteral("localPath"), local);
            file.setValue(QStringLiteral("backend"), QStringLiteral("farhaven"));
            file.setValue(QStringLiteral("targetPath"), QStringLiteral("/Legacy/"));
            file.setValue(QStringLiteral("blackList"), QStringList { QStringLiteral("skip/") });
        }
        {
            QSettings file(folders + QStringLiteral("other"), QSettings::IniFormat);
            // The group name differs from the file name on purpose: the alias is taken from the
            // group.
            file.beginGroup(QStringLiteral("renamed"));
            file.setValue(QStringLiteral("localPath"), localDir(QStringLiteral("Renamed")));
            file.setValue(QStringLiteral("backend"), QStringLiteral("farhaven"));
        }
        {
            QSettings file(folders + QStringLiteral("wrongbackend"), QSettings::IniFormat);
            file.beginGroup(QStringLiteral("wrongbackend"));
            file.setValue(QStringLiteral("localPath"), local);
            file.setValue(QStringLiteral("backend"), QStringLiteral("owncloud"));
        }

        // Three files, but the one with another backend is left out, so 2.
        QCOMPARE(fm->setupFolders(), 2);
        Folder *ab = fm->folder(QStringLiteral("a/b"));
        QVERIFY(ab);
        QCOMPARE(ab->remotePath(), QStringLiteral("/Legacy"));
        bool ok = false;
        QCOMPARE(ab->journal()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList { QStringLiteral("skip/") });
        QVERIFY(ok);
        // The list has been taken out of the old file after its transfer, so a later import cannot
        // bring back an outdated one.
        QVERIFY(!QSettings(folders + QStringLiteral("a__SLASH__b"), QSettings::IniFormat).contains(QStringLiteral("a__SLASH__b/blackList")));
        QVERIFY(fm->folder(QStringLiteral("renamed")));
        // Its journal has a name of its own from the start: the black list lives there.
        const QString journalName = ab->definition().journalPath;
        // Selective sync is stored in the journal, so the journal name must be settled and saved
        // during the import. With a name chosen anew at the next start the list would be lost.
        QVERIFY(journalName.startsWith(QLatin1String(".sync_")));
        QCOMPARE(configFile()->value(QStringLiteral("Accounts/0/Folders/a__SLASH__b/journalPath")).toString(), journalName);
        // The account's own settings were removed above, so the import must have saved the account
        // as well as the folder.
        QVERIFY(configFile()->contains(QStringLiteral("Accounts/0/url")));
        // This time the folders come from the account's settings; the count stays 2, so nothing is
        // imported twice.
        QCOMPARE(fm->setupFolders(), 2);
        // The folder is looked up again instead of trusting the pointer from before the second
        // load.
        ab = fm->folder(QStringLiteral("a/b"));
        QCOMPARE(ab->definition().journalPath, journalName);
        QCOMPARE(ab->journal()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList { QStringLiteral("skip/") });
    }

    void removalKeepsLocalFiles()
    {
        FolderMan *fm = makeManager();
        const auto states = restoreAccounts({ QStringLiteral("0") });
        const QString dir = localDir(QStringLiteral("Keep"));
        QVERIFY(writeFile(dir + QStringLiteral("mine.txt"), "mine"));
        // No alias is given, so the manager picks a number, starting with "1".
        Folder *f = fm->addFolder(states.first().data(), definition(QString(), dir));
        QVERIFY(f);
        QCOMPARE(f->alias(), QStringLiteral("1"));
        // The path is taken while the folder still exists, as it cannot be asked for after the
        // removal.
        const QString journal = f->journal()->databaseFilePath();
        QVERIFY(QFile::exists(journal));
        // The spy starts after the folder was added, so it counts the signal from the removal
        // alone.
        QSignalSpy listChanged(fm, &FolderMan::folderListChanged);

        fm->removeFolder(f);
        QVERIFY(fm->map().isEmpty());
        QCOMPARE(listChanged.count(), 1);
        // An empty result means that no group holds the folder any more.
        QCOMPARE(groupOf(QStringLiteral("0"), QStringLiteral("1")), QString());
        QVERIFY(!QFile::exists(journal));
        QCOMPARE(readFile(dir + QStringLiteral("mine.txt")), QByteArray("mine"));
    }

    // One account's server reports a version that is too old. Its folder must be paused, while the
    // folder of the other account goes on.
    void unsupportedServerPausesTheAccountsFolders()
    {
        FolderMan *fm = makeManager();
        const auto states = restoreAccounts({ QStringLiteral("0"), QStringLiteral("1") });
        QCOMPARE(states.size(), 2);
        wire(states.at(0));
        Folder *a = fm->addFolder(states.at(0).data(), definition(QStringLiteral("a"), localDir(QStringLiteral("a"))));
        Folder *b = fm->addFolder(states.at(1).data(), definition(QStringLiteral("b"), localDir(QStringLiteral("b"))));
        states.at(0)->account()->setServerVersion(QStringLiteral("30.0.0"));
        // First a supported version, to show that it is the version and not just any change that
        // pauses the folder.
        QVERIFY(!a->syncPaused());
        states.at(0)->account()->setServerVersion(QStringLiteral("1.0.0"));
        QVERIFY(states.at(0)->account()->serverVersionUnsupported());
        QVERIFY(a->syncPaused());
        QVERIFY(!b->syncPaused());
        // A supported version again does not resume.
        states.at(0)->account()->setServerVersion(QStringLiteral("30.0.0"));
        QVERIFY(a->syncPaused());
    }

    void unloadingCutsTheFolderOff()
    {
        FolderMan *fm = makeManager();
        const auto states = restoreAccounts({ QStringLiteral("0") });
        QVERIFY(connectAndSettle(states.first()));
        // Without this, the connected account could start a run for the new folder and disturb the
        // queue check at the end.
        fm->setSyncEnabled(false);
        Folder *f = fm->addFolder(states.first().data(), definition(QStringLiteral("f"), localDir(QStringLiteral("F"))));
        QVERIFY(fm->socketApi()->isRegistered(QStringLiteral("f")));
        // Paused before unloading, so that resuming afterwards is a real change of state and not a
        // call without effect.
        f->setSyncPaused(true);
        fm->unloadFolder(f);
        QVERIFY(!fm->socketApi()->isRegistered(QStringLiteral("f")));
        // An unloaded folder no longer reaches the socket API or the queue.
        f->setSyncPaused(false);
        QVERIFY(!fm->socketApi()->isRegistered(QStringLiteral("f")));
        QVERIFY(fm->scheduleQueue().isEmpty());
        // unloadFolder() takes the folder out of the manager without deleting it, so the caller
        // has to.
        delete f;
    }

    // Covers the two cases in which a wipe must hold back: a directory that contains another
    // account's folder, and a directory that both accounts sync.
    void wipeTouchesOnlyItsAccountsFiles()
    {
        FolderMan *fm = makeManager();
        const auto states = restoreAccounts({ QStringLiteral("0"), QStringLiteral("1") });
        QCOMPARE(states.size(), 2);
        AccountState *wiped = states.at(0).data();
        AccountState *kept = states.at(1).data();

        const QString own = localDir(QStringLiteral("Own"));
        const QString outer = localDir(QStringLiteral("Outer"));
        // Lies inside the directory of the account to be wiped but is synced by the other account.
        const QString inner = localDir(QStringLiteral("Outer/Inner"));
        const QString shared = localDir(QStringLiteral("Shared"));
        QVERIFY(writeFile(own + QStringLiteral("a.txt"), "a"));
        QVERIFY(writeFile(outer + QStringLiteral("o.txt"), "o"));
        QVERIFY(writeFile(inner + QStringLiteral("i.txt"), "i"));
        QVERIFY(writeFile(shared + QStringLiteral("s.txt"), "s"));

        fm->addFolder(wiped, definition(QStringLiteral("own"), own));
        fm->addFolder(wiped, definition(QStringLiteral("outer"), outer, QStringLiteral("/outer")));
        fm->addFolder(wiped, definition(QStringLiteral("shared"), shared, QStringLiteral("/s")));
        fm->addFolder(kept, definition(QStringLiteral("inner"), inner));
        fm->addFolder(kept, definition(QStringLiteral("sharedToo"), shared, QStringLiteral("/t")));
        // Three folders of the wiped account and two of the kept one. Checking the number here
        // makes sure that no addFolder() call failed unnoticed.
        QCOMPARE(fm->map().size(), 5);

        QSignalSpy done(fm, &FolderMan::wipeDone);
        fm->slotWipeFolderForAccount(wiped);
        // The report has already arrived when the call returns, so there is no need to wait.
        QCOMPARE(done.count(), 1);
        // Not everything could go: the report says so.
        QCOMPARE(done.first().at(1).toBool(), false);
        QCOMPARE(fm->map().keys(), (QStringList { QStringLiteral("inner"), QStringLiteral("sharedToo") }));
        QVERIFY(!QFileInfo::exists(own));
        // Here only the file is checked: the directory itself must stay, because the other
        // account's folder is inside it.
        QVERIFY(!QFileInfo::exists(outer + QStringLiteral("o.txt")));
        QCOMPARE(readFile(inner + QStringLiteral("i.txt")), QByteArray("i"));
        // The shared directory is still in use by the other account, so nothing in it is deleted.
        QCOMPARE(readFile(shared + QStringLiteral("s.txt")), QByteArray("s"));

        // Only the other account's folders left: its wipe removes them all.
        done.clear();
        // With the first account's folders gone, nobody else needs these directories any longer,
        // so the same shared directory that survived above is now removed.
        fm->slotWipeFolderForAccount(kept);
        QCOMPARE(done.first().at(1).toBool(), true);
        QVERIFY(!QFileInfo::exists(inner));
        QVERIFY(!QFileInfo::exists(shared));

        // No folder at all: nothing was wiped.
        done.clear();
        fm->slotWipeFolderForAccount(wiped);
        // False covers both a partial wipe and one that had nothing to do.
        QCOMPARE(done.first().at(1).toBool(), false);
    }

    void removalDuringARunWaitsForItsEnd_data()
    {
        QTest::addColumn<bool>("wipe");
        QTest::newRow("remove") << false;
        QTest::newRow("wipe") << true;
    }
    // Removes or wipes a folder in the middle of its own sync run. The folder leaves the map at
    // once, but the object must outlive the run that still uses it, and the queue must then carry
    // on.
    void removalDuringARunWaitsForItsEnd()
    {
        QFETCH(bool, wipe);
        FolderMan *fm = makeManager();
        const auto states = restoreAccounts({ QStringLiteral("0"), QStringLiteral("1") });
        QCOMPARE(states.size(), 2);
        QVERIFY(connectAndSettle(states.at(0)) && connectAndSettle(states.at(1)));
        _server->createDirectory(alice, QStringLiteral("/busy"));
        _server->createDirectory(alice, QStringLiteral("/next"));
        // Its arrival in the local folder at the end is the proof that the second folder was
        // synced.
        _server->createFile(alice, QStringLiteral("/next/n.txt"), "n");
        Folder *busy = fm->addFolder(states.at(0).data(), definition(QStringLiteral("busy"), localDir(QStringLiteral("busy")), QStringLiteral("/busy")));
        Folder *next = fm->addFolder(states.at(1).data(), definition(QStringLiteral("next"), localDir(QStringLiteral("next")), QStringLiteral("/next")));
        // The gate holds the directory listing of the first folder, with or without a trailing
        // slash, so the run stays in progress until released.
        const int gate = _server->addGate("PROPFIND", QStringLiteral("^/remote\\.php/dav/files/alice/busy/?$"));
        fm->scheduleFolder(busy);
        // Once the request is held, the run is known to be under way; acting earlier would test a
        // folder that has not started.
        QTRY_COMPARE_WITH_TIMEOUT(_server->heldRequests(gate), 1, 10000);
        QCOMPARE(fm->currentSyncFolder(), busy);
        // Becomes null when the folder is deleted, so the test can watch its end without touching
        // a dead object.
        const QPointer<Folder> guard = busy;

        // Queued while the first folder is still running, so it has to wait its turn.
        fm->scheduleFolder(next);
        if (wipe)
            fm->slotWipeFolderForAccount(states.at(0).data());
        else
            fm->removeFolder(busy);
        QVERIFY(!fm->map().contains(QStringLiteral("busy")));
        QVERIFY(guard); // alive until its run reports the end
        _server->releaseGate(gate);
        // The run can end now that its request is answered, and deletion follows on its own.
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 20000);
        // The queue goes on with the other folder.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(next->path() + QStringLiteral("n.txt")), QByteArray("n"), 20000);
    }

    // Follows a wipe from the server's order to the report back. The client learns of it through a
    // connection attempt, removes the folder and its files, and then tells the server.
    void orderedWipeRemovesTheFoldersAndReports()
    {
        FolderMan *fm = makeManager();
        const auto states = restoreAccounts({ QStringLiteral("0") });
        AccountStatePtr state = states.value(0);
        QVERIFY(state && connectAndSettle(state));
        // The app password has to be in the key chain under the account's own key before the wipe
        // is ordered for it.
        QVERIFY(waitForEntry(keyOf(state->account(), alice + QStringLiteral("_app-password")), QKeychain::NoError, _appPassword.toUtf8()));
        const QString dir = localDir(QStringLiteral("Wiped"));
        QVERIFY(writeFile(dir + QStringLiteral("secret.txt"), "x"));
        // No sync run should touch the directory, so that only the wipe can account for the
        // missing file.
        fm->setSyncEnabled(false);
        QVERIFY(fm->addFolder(state.data(), definition(QStringLiteral("w"), dir)));
        // Set up before the order, so the signal cannot be missed.
        QSignalSpy done(fm, &FolderMan::wipeDone);

        _server->orderWipe(alice, _appPassword);
        state->freshConnectionAttempt();
        state.reset();
        QVERIFY(done.wait(20000));
        QCOMPARE(done.first().at(1).toBool(), true);
        QVERIFY(!QFileInfo::exists(dir));
        QVERIFY(fm->map().isEmpty());
        // The report travels to the server separately and may come later than wipeDone, hence the
        // repeated check.
        QTRY_COMPARE_WITH_TIMEOUT(_server->wipeReports(), QStringList { alice }, 20000);
    }

    // Checks both directions of lookup: from a local path to its folder, and from a remote path to
    // local files. The names "Docs" and "Documents" and the paths "Sync" and "Sync2" are chosen
    // because plain text comparison would mix them up.
    void pathLookups()
    {
        FolderMan *fm = makeManager();
        const auto states = restoreAccounts({ QStringLiteral("0") });
        const QString sync = localDir(QStringLiteral("Sync"));
        const QString docs = localDir(QStringLiteral("Documents"));
        fm->setSyncEnabled(false);
        Folder *root = fm->addFolder(states.first().data(), definition(QStringLiteral("root"), sync));
        Folder *documents = fm->addFolder(states.first().data(), definition(QStringLiteral("documents"), docs, QStringLiteral("/Documents")));
        QVERIFY(root && documents);
        QVERIFY(writeFile(sync + QStringLiteral("Docs/a.txt"), "a"));
        QVERIFY(writeFile(docs + QStringLiteral("b.txt"), "b"));

        QCOMPARE(fm->folderForPath(sync + QStringLiteral("Docs/a.txt")), root);
        // The folder's own directory counts as inside, even without its trailing slash.
        QCOMPARE(fm->folderForPath(QDir::cleanPath(sync)), root);
        // The path starts with the same text but lies next to the folder, so no folder may claim
        // it.
        QCOMPARE(fm->folderForPath(QDir::cleanPath(sync) + QStringLiteral("2/file")), nullptr);
        // Case matters on this file system.
        QCOMPARE(fm->folderForPath(QDir::cleanPath(sync).toLower() + QStringLiteral("/Docs")), nullptr);

        // A remote path without a leading slash is accepted, too.
        QCOMPARE(fm->findFileInLocalFolders(QStringLiteral("Docs/a.txt"), states.first()->account()),
            QStringList { sync + QStringLiteral("Docs/a.txt") });
        // "/Documents" is no prefix match for "/Docs", nor the other way round.
        const QStringList found = fm->findFileInLocalFolders(QStringLiteral("/Documents/b.txt"), AccountPtr());
        QCOMPARE(found, QStringList { docs + QStringLiteral("b.txt") });
        // b.txt exists only in the "Documents" directory, and the root folder has no Docs/b.txt,
        // so nothing matches.
        QVERIFY(fm->findFileInLocalFolders(QStringLiteral("/Docs/b.txt"), AccountPtr()).isEmpty());
    }

    // An empty message means that the path is accepted. The directory "Base/Existing" is already
    // synced, so its parent, its children and the directory itself can be tried.
    void pathChecksForNewFolders()
    {
        FolderMan *fm = makeManager();
        const auto states = restoreAccounts({ QStringLiteral("0") });
        const QString base = localDir(QStringLiteral("Base"));
        const QString existing = localDir(QStringLiteral("Base/Existing"));
        QVERIFY(writeFile(base + QStringLiteral("file"), "f"));
        fm->setSyncEnabled(false);
        QVERIFY(fm->addFolder(states.first().data(), definition(QStringLiteral("e"), existing)));
        QUrl accountUrl = states.first()->account()->url();
        // The check compares the user as well as the server, so the name has to be part of the
        // URL.
        accountUrl.setUserName(alice);

        const QString parentOf = tr("The local folder %1 already contains a folder used in a folder sync connection. Please pick another one!");
        const QString inside = tr("The local folder %1 is already contained in a folder used in a folder sync connection. Please pick another one!");
        QCOMPARE(fm->checkPathValidityForNewFolder(QString()), QStringLiteral("No valid folder selected!"));
        // Neither directory exists yet, so the nearest existing parent is what counts.
        QCOMPARE(fm->checkPathValidityForNewFolder(base + QStringLiteral("new/deeper")), QString());
        // Here the nearest existing part is a regular file, in which no folder can be created.
        QCOMPARE(fm->checkPathValidityForNewFolder(base + QStringLiteral("file/below")), QStringLiteral("The selected path is not a folder!"));
        QCOMPARE(fm->checkPathValidityForNewFolder(base), parentOf.arg(base));
        QCOMPARE(fm->checkPathValidityForNewFolder(existing + QStringLiteral("sub")), inside.arg(existing + QStringLiteral("sub")));
        // The same directory may be used again as long as it is not for the same account: no URL
        // or another server passes, and the account's own URL is refused below.
        QCOMPARE(fm->checkPathValidityForNewFolder(existing), QString());
        QCOMPARE(fm->checkPathValidityForNewFolder(existing, QUrl(QStringLiteral("http://elsewhere.example"))), QString());
        QCOMPARE(fm->checkPathValidityForNewFolder(existing, accountUrl),
            QStringLiteral("There is already a sync from the server to this local folder. Please pick another local folder!"));

        localDir(QStringLiteral("Base/Sync"));
        localDir(QStringLiteral("Base/Sync2"));
        // "Sync" and "Sync2" are taken, so the number goes on to 3.
        QCOMPARE(fm->findGoodPathForNewSyncFolder(base + QStringLiteral("Sync"), accountUrl), base + QStringLiteral("Sync3"));

        // The trailing slash is dropped before the suffix is added. The first backup has no
        // number; the next one, below, gets 2.
        QCOMPARE(fm->getBackupName(base + QStringLiteral("Sync/")), base + QStringLiteral("Sync (backup)"));
        localDir(QStringLiteral("Base/Sync (backup)"));
        QCOMPARE(fm->getBackupName(base + QStringLiteral("Sync")), base + QStringLiteral("Sync (backup 2)"));
        // The root has no name that a suffix could be added to, so the answer is empty.
        QCOMPARE(fm->getBackupName(QStringLiteral("/")), QString());

        // Starting from scratch moves a non-empty directory aside and leaves an empty one.
        QVERIFY(writeFile(base + QStringLiteral("Sync2/keep.txt"), "k"));
        QVERIFY(fm->startFromScratch(base + QStringLiteral("Sync2/")));
        QVERIFY(QDir(base + QStringLiteral("Sync2")).isEmpty());
        // The old content is kept under the backup name, not deleted.
        QCOMPARE(readFile(base + QStringLiteral("Sync2 (backup)/keep.txt")), QByteArray("k"));
        // Nothing exists at this path, so there is nothing to move aside and the directory is just
        // created.
        QVERIFY(fm->startFromScratch(base + QStringLiteral("Fresh/")));
        QVERIFY(QFileInfo(base + QStringLiteral("Fresh")).isDir());
    }

    void trayOverallStatus_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QList<bool>>("paused");
        QTest::addColumn<int>("expected");
        using S = SyncResult;
        QTest::newRow("none") << QList<int> {} << QList<bool> {} << int(S::Undefined);
        // A single folder is not simply passed through: undefined is shown as an error.
        QTest::newRow("one undefined") << QList<int> { S::Undefined } << QList<bool> { false } << int(S::Error);
        // Problems such as conflicts still count as a finished sync; the separate conflict flag is
        // there to report them.
        QTest::newRow("one problem") << QList<int> { S::Problem } << QList<bool> { false } << int(S::Success);
        QTest::newRow("one paused running") << QList<int> { S::SyncRunning } << QList<bool> { true } << int(S::Paused);
        QTest::newRow("error beats running") << QList<int> { S::Error, S::SyncRunning } << QList<bool> { false, false } << int(S::Error);
        QTest::newRow("all paused") << QList<int> { S::Success, S::Error } << QList<bool> { true, true } << int(S::Paused);
        // The paused folder is left out as long as another one is active. The remaining one is
        // only waiting, so the whole is undefined.
        QTest::newRow("paused and waiting") << QList<int> { S::Success, S::NotYetStarted } << QList<bool> { true, false } << int(S::Undefined);
        QTest::newRow("success and preparing") << QList<int> { S::Success, S::SyncPrepare } << QList<bool> { false, false } << int(S::SyncRunning);
        QTest::newRow("setup error") << QList<int> { S::Success, S::SetupError } << QList<bool> { false, false } << int(S::Error);
    }
    void trayOverallStatus()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(QList<bool>, paused);
        QFETCH(int, expected);
        FolderMan *fm = makeManager();
        const auto states = restoreAccounts({ QStringLiteral("0") });
        // Without runs, the statuses set by hand below stay as they are.
        fm->setSyncEnabled(false);
        QList<Folder *> folders;
        // The index serves as alias and directory name, so the folders never collide.
        for (int i = 0; i < statuses.size(); ++i) {
            Folder *f = fm->addFolder(states.first().data(), definition(QString::number(i), localDir(QString::number(i))));
            f->setSyncPaused(paused.at(i));
            f->setSyncState(SyncResult::Status(statuses.at(i)));
            folders.append(f);
        }
        SyncResult::Status status = SyncResult::Success;
        // Starts as true, so the check at the end proves that the function writes the flag itself.
        bool conflicts = true;
        FolderMan::trayOverallStatus(folders, &status, &conflicts);
        QCOMPARE(int(status), expected);
        QVERIFY(!conflicts);
    }

    void trayTooltip_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("conflicts");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("text");
        using S = SyncResult;
        QTest::newRow("undefined") << int(S::Undefined) << false << false << "Undefined State.";
        QTest::newRow("waiting") << int(S::NotYetStarted) << false << false << "Waiting to start syncing.";
        QTest::newRow("prepare") << int(S::SyncPrepare) << false << false << "Preparing for sync.";
        QTest::newRow("running") << int(S::SyncRunning) << false << false << "Sync is running.";
        QTest::newRow("abort") << int(S::SyncAbortRequested) << false << false << "User Abort.";
        QTest::newRow("success") << int(S::Success) << false << false << "Last Sync was successful.";
        QTest::newRow("problem conflicts") << int(S::Problem) << true << false << "Sync finished with unresolved conflicts.";
        // An error has no text of its own here, so the paused variant below consists of the suffix
        // alone, with its leading space.
        QTest::newRow("error") << int(S::Error) << false << false << "";
        QTest::newRow("error paused") << int(S::Error) << false << true << " (Sync is paused)";
        QTest::newRow("setup") << int(S::SetupError) << false << false << "Setup Error.";
        // The suffix depends on the flag only, so it is added even when the status already says
        // the same.
        QTest::newRow("paused paused") << int(S::Paused) << false << true << "Sync is paused. (Sync is paused)";
    }
    void trayTooltip()
    {
        QFETCH(int, status);
        QFETCH(bool, conflicts);
        QFETCH(bool, paused);
        QFETCH(QString, text);
        QCOMPARE(FolderMan::trayTooltipStatusString(SyncResult::Status(status), conflicts, paused), text);
    }
};

QTEST_GUILESS_MAIN(TestFolderMan)
#include "testfolderman.moc"
