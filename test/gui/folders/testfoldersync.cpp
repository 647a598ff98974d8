// End to end in one process: an account restored from the configuration with
// two folders; the folder manager loads them and keeps them in sync on its
// own. A local save reaches the server through the watcher, a server change
// arrives through push, and with push refused through the ETag poll. A server
// that goes away shows as no connection as soon as a request or push finds it gone.
// A burst of saves ends with every file on the server and the folder green.

#include "fixtures/folderfixture.h"
#include "config/configfile.h"
#include "config/filesystem.h"
#include "fixtures/loggedlines.h"
#include "fixtures/rawentries.h"
#include "fixtures/stallwatchdog.h"
#include "engine/syncengine.h"
#include "network/pushnotifications.h"
#include "propagation/progress.h"
#include "propagation/progressdispatcher.h"
#include "server/pushserver.h"

#include <QElapsedTimer>

using namespace FolderTest;

namespace {
const QString alice = QStringLiteral("alice");
}

class TestFolderSync : public QObject, public FolderTest::Fixture
{
    Q_OBJECT

    /// Alice connected, push ready (the server changes nothing by itself),
    /// and a folder on "/Reports" after its first run, green.
    Folder *settledReportsFolder()
    {
        _server->createDirectory(alice, QStringLiteral("/Reports"));
        FolderMan *fm = makeManager();
        const AccountStatePtr state = restoreAlice();
        if (!state)
            return nullptr;
        wire(state);
        if (!connectAndSettle(state))
            return nullptr;
        Folder *folder = fm->addFolder(state.data(), definition(QStringLiteral("reports"), localDir(QStringLiteral("Reports")), QStringLiteral("/Reports")));
        if (!folder)
            return nullptr;
        fm->scheduleFolder(folder);
        const bool ready = QTest::qWaitFor([&] { return fm->pushNotificationsFilesReady(state->account().data()) && settledGreen(folder); }, 20000);
        return ready ? folder : nullptr;
    }

    bool settledGreen(Folder *folder) const
    {
        return !_folderMan->isAnySyncRunning() && _folderMan->scheduleQueue().isEmpty() && folder->syncResult().status() == SyncResult::Success;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(initSuite());
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(100);
    }
    void init() { QVERIFY(initServer()); }
    void cleanup()
    {
        resetFolders();
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(100);
        ConfigFile().setUseUploadLimit(0);
    }

    void restoredFoldersStayInSyncOnTheirOwn()
    {
        _server->createFile(alice, QStringLiteral("/Docs/from-server.txt"), "server data");
        _server->createDirectory(alice, QStringLiteral("/Photos"));
        const QString docs = localDir(QStringLiteral("Docs"));
        const QString photos = localDir(QStringLiteral("Photos"));
        writeFolderGroup(QStringLiteral("0"), QStringLiteral("Folders"), QStringLiteral("docs"),
            { { QStringLiteral("localPath"), docs }, { QStringLiteral("targetPath"), QStringLiteral("Docs") },
                { QStringLiteral("paused"), false }, { QStringLiteral("version"), 2 } });
        writeFolderGroup(QStringLiteral("0"), QStringLiteral("Folders"), QStringLiteral("photos"),
            { { QStringLiteral("localPath"), photos }, { QStringLiteral("targetPath"), QStringLiteral("/Photos") },
                { QStringLiteral("version"), 2 } });

        FolderMan *fm = makeManager();
        const AccountStatePtr state = restoreAlice();
        QVERIFY(state);
        wire(state);
        QCOMPARE(fm->setupFolders(), 2);
        Folder *docsFolder = fm->folder(QStringLiteral("docs"));
        QVERIFY(docsFolder);
        QCOMPARE(docsFolder->remotePath(), QStringLiteral("/Docs"));

        // Connecting queues the folders; the first run downloads.
        QVERIFY(connectAndSettle(state));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(docs + QStringLiteral("from-server.txt")), QByteArray("server data"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!fm->isAnySyncRunning() && fm->scheduleQueue().isEmpty(), 20000);

        // A server change arrives through push, once the account follows it.
        Account *account = state->account().data();
        QTRY_VERIFY_WITH_TIMEOUT(fm->pushNotificationsFilesReady(account), 20000);
        _server->createFile(alice, QStringLiteral("/Docs/pushed.txt"), "pushed");
        _server->notifyFileChange(alice);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(docs + QStringLiteral("pushed.txt")), QByteArray("pushed"), 20000);

        // With push refused, the poll finds the next change. A dropped
        // connection shows when the ping goes unanswered.
        account->pushNotifications()->setPingInterval(300);
        _server->push()->refuseUser(alice, true);
        QTRY_VERIFY_WITH_TIMEOUT(!fm->pushNotificationsFilesReady(account), 20000);
        _server->createFile(alice, QStringLiteral("/Photos/polled.jpg"), "polled");
        QTRY_COMPARE_WITH_TIMEOUT(readFile(photos + QStringLiteral("polled.jpg")), QByteArray("polled"), 20000);

        // A local save reaches the server through the watcher.
        QVERIFY(docsFolder->watcher());
        QVERIFY(writeFile(photos + QStringLiteral("saved.jpg"), "local picture"));
        QTRY_COMPARE_WITH_TIMEOUT(_server->content(alice, QStringLiteral("/Photos/saved.jpg")), QByteArray("local picture"), 20000);
    }

    void lostServerShowsAtOnce_data()
    {
        QTest::addColumn<bool>("push");
        QTest::newRow("the folder's requests are refused") << false;
        QTest::newRow("push drops") << true;
    }
    void lostServerShowsAtOnce()
    {
        QFETCH(bool, push);
        TestServer::Server::Options options;
        options.push = push;
        QVERIFY(initServer(options));
        FolderMan *fm = makeManager();
        const AccountStatePtr state = restoreAlice();
        QVERIFY(state);
        wire(state);
        QVERIFY(connectAndSettle(state));
        Account *account = state->account().data();
        if (push) {
            QTRY_VERIFY_WITH_TIMEOUT(fm->pushNotificationsFilesReady(account), 20000);
        } else {
            QVERIFY(fm->addFolder(state.data(), definition(QStringLiteral("docs"), localDir(QStringLiteral("docs")))));
            QTRY_VERIFY_WITH_TIMEOUT(!fm->isAnySyncRunning() && fm->scheduleQueue().isEmpty(), 20000);
        }
        // A poll succeeded just now, and no periodic check runs here: only the failure itself can tell.
        state->tagLastSuccessfullETagRequest(QDateTime::currentDateTimeUtc());
        QCOMPARE(state->state(), AccountState::Connected);

        _server.reset(); // from now on every connection is refused
        if (!push)
            fm->scheduleFolder(fm->folder(QStringLiteral("docs")));
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::NetworkError, 10000);
        QVERIFY(!state->connectionErrors().isEmpty());
    }

    // One save a second, each seen by a run while younger than the upload
    // age: held back, then sent by the runs that follow, however many came
    // before. The folder ends green within seconds of the last save.
    void burstOfSavesEndsGreen()
    {
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(2000); // the program's own
        Folder *folder = settledReportsFolder();
        QVERIFY(folder && folder->watcher());
        const QString reports = folder->path();

        // Each run reports on itself: green unless one of its own files was left.
        bool runLeftAFile = false;
        QStringList wrongRuns;
        QObject watching; // ends the connections with this test
        connect(folder, &Folder::syncStarted, &watching, [&] { runLeftAFile = false; });
        connect(ProgressDispatcher::instance(), &ProgressDispatcher::itemCompleted, &watching, [&](const QString &alias, const SyncFileItemPtr &item) {
            if (alias == folder->alias() && Progress::isWarningKind(item->_status))
                runLeftAFile = true;
        });
        connect(folder, &Folder::syncFinished, &watching, [&](const SyncResult &result) {
            if (result.status() != (runLeftAFile ? SyncResult::Problem : SyncResult::Success))
                wrongRuns.append(result.statusString() + QLatin1Char(' ') + result.errorString());
        });

        const int files = 10;
        const auto name = [](int i) { return QStringLiteral("burst-%1.txt").arg(i); };
        const auto content = [](int i) { return QByteArray("r ") + QByteArray::number(i) + '\n'; };
        int saved = 0;
        bool allWritten = true;
        QTimer saver;
        saver.setInterval(1000);
        connect(&saver, &QTimer::timeout, this, [&] {
            ++saved;
            allWritten = writeFile(reports + name(saved), content(saved)) && allWritten;
            if (saved == files)
                saver.stop();
        });
        saver.start();
        QTRY_COMPARE_WITH_TIMEOUT(saved, files, 2 * files * 1000);
        QVERIFY(allWritten);

        const auto allOnServer = [&] {
            for (int i = 1; i <= files; ++i) {
                if (_server->content(alice, QStringLiteral("/Reports/") + name(i)) != content(i))
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(allOnServer(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(settledGreen(folder), 10000);
        QVERIFY2(wrongRuns.isEmpty(), qPrintable(wrongRuns.join(QLatin1Char('\n'))));
    }

    // New small files go up in one bulk request under an upload limit as the
    // network settings set it, and the run ends green. At a fixed rate the
    // request takes as long as the limit asks: two grants of the manager's
    // one-second tick for 1.2 seconds' worth, not one, and not one per file.
    void uploadLimitLetsSmallFilesGoUp_data()
    {
        QTest::addColumn<int>("useLimit");
        QTest::newRow("limit to 200 KB/s") << 1;
        QTest::newRow("limit automatically") << -1;
    }
    void uploadLimitLetsSmallFilesGoUp()
    {
        QFETCH(int, useLimit);
        const TestWatch::StallWatchdog watchdog(QTest::currentDataTag(), std::chrono::milliseconds(60000));
        Folder *folder = settledReportsFolder();
        QVERIFY(folder && folder->watcher());
        const int limitKBytes = 200;
        ConfigFile cfg;
        cfg.setUseUploadLimit(useLimit);
        cfg.setUploadLimit(limitKBytes);

        const int files = 8;
        const qint64 fileSize = limitKBytes * 1000 * 12 / 10 / files;
        const auto name = [](int i) { return QStringLiteral("limited-%1.bin").arg(i); };
        const auto content = [fileSize](int i) { return QByteArray(int(fileSize), char('a' + i)); };
        QElapsedTimer sinceStart;
        QObject watching; // ends the connection with this test
        connect(folder, &Folder::syncStarted, &watching, [&] {
            if (!sinceStart.isValid())
                sinceStart.start();
        });
        for (int i = 0; i < files; ++i)
            QVERIFY(writeFile(folder->path() + name(i), content(i)));

        const auto allOnServer = [&] {
            for (int i = 0; i < files; ++i) {
                if (_server->content(alice, QStringLiteral("/Reports/") + name(i)) != content(i))
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(allOnServer(), 30000);
        const qint64 ms = sinceStart.elapsed();
        qInfo().noquote() << QStringLiteral("%1 bytes up in %2 ms").arg(files * fileSize).arg(ms);
        QTRY_VERIFY_WITH_TIMEOUT(settledGreen(folder), 10000);
        QVERIFY(!_server->requests("POST", QStringLiteral("^/remote\\.php/dav/bulk$")).isEmpty());
        QVERIFY(_server->requests("PUT", QStringLiteral("limited-")).isEmpty());
        if (useLimit > 0)
            QVERIFY2(ms >= 1000 && ms <= 5000, qPrintable(QStringLiteral("%1 ms").arg(ms)));
    }

    // A file whose time lies a little ahead is held back by run after run,
    // more than the follow-ups a folder allows itself in a row. Nothing else
    // starts a run (push, no change on the server), yet it goes up once it is
    // old enough.
    void youngFileGoesUpAfterManyFollowUps()
    {
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(2000); // the program's own
        Folder *folder = settledReportsFolder();
        QVERIFY(folder);
        folder->setSelfScheduleInterval(200);
        int mostFollowUps = 0;
        QObject watching; // ends the connection with this test
        connect(folder, &Folder::syncFinished, &watching, [&] { mostFollowUps = std::max(mostFollowUps, folder->followUpSyncsInRow()); });

        const QString path = folder->path() + QStringLiteral("ahead.txt");
        QVERIFY(writeFile(path, "ahead"));
        QVERIFY(FileSystem::setModTime(path, QDateTime::currentSecsSinceEpoch() + 4));
        folder->slotWatchedPathChanged(path, Folder::ChangeReason::Other);
        QTRY_COMPARE_WITH_TIMEOUT(_server->content(alice, QStringLiteral("/Reports/ahead.txt")), QByteArray("ahead"), 15000);
        QVERIFY2(mostFollowUps > 3, qPrintable(QString::number(mostFollowUps)));
    }

    // A synced folder unticked, as the settings window applies it, while it
    // holds an editor backup: the synced files go from the disk and stay on
    // the server, the backup stays in its folder, and the run reports no
    // error; what the tray reads is then true.
    void untickedFolderKeepsItsBackup()
    {
        QStringList synced;
        for (int i = 1; i <= 5; ++i) {
            synced.append(QStringLiteral("Unticked/s%1.txt").arg(i));
            _server->createFile(alice, QStringLiteral("/Reports/") + synced.last(), "synced " + QByteArray::number(i));
        }
        _server->createFile(alice, QStringLiteral("/Reports/keep.txt"), "kept");
        Folder *folder = settledReportsFolder();
        QVERIFY(folder);
        const QString local = folder->path();
        for (const QString &path : qAsConst(synced))
            QVERIFY(QFile::exists(local + path));
        const QString backup = local + QStringLiteral("Unticked/x.txt~");
        QVERIFY(writeFile(backup, "backup"));
        QVERIFY(folder->isFileExcludedAbsolute(backup));

        int runsStarted = 0;
        QStringList failedItems;
        QObject watching; // ends the connections with this test
        connect(folder, &Folder::syncStarted, &watching, [&] { ++runsStarted; });
        connect(ProgressDispatcher::instance(), &ProgressDispatcher::itemCompleted, &watching, [&](const QString &alias, const SyncFileItemPtr &item) {
            const bool failed = item->_status == SyncFileItem::SoftError || item->_status == SyncFileItem::NormalError
                || item->_status == SyncFileItem::FatalError || item->_status == SyncFileItem::DetailError;
            if (alias == folder->alias() && failed)
                failedItems.append(item->_file + QStringLiteral(": ") + item->_errorString);
        });

        // What applying the settings window's selection does for an unticked folder.
        if (folder->isBusy())
            folder->slotTerminateSync();
        QVERIFY(folder->journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("Unticked/") }));
        folder->journal()->schedulePathForRemoteDiscovery(QByteArrayLiteral("Unticked/"));
        folder->schedulePathForLocalDiscovery(QStringLiteral("Unticked/"));
        _folderMan->scheduleFolder(folder);
        QTRY_VERIFY_WITH_TIMEOUT(runsStarted > 0 && !_folderMan->isAnySyncRunning() && _folderMan->scheduleQueue().isEmpty(), 20000);

        for (const QString &path : qAsConst(synced)) {
            QVERIFY2(!QFile::exists(local + path), qPrintable(path));
            QVERIFY2(_server->find(alice, QStringLiteral("/Reports/") + path), qPrintable(path));
        }
        QCOMPARE(readFile(backup), QByteArray("backup"));
        QCOMPARE(readFile(local + QStringLiteral("keep.txt")), QByteArray("kept"));
        QVERIFY2(failedItems.isEmpty(), qPrintable(failedItems.join(QLatin1Char('\n'))));
        const SyncResult result = folder->syncResult();
        QVERIFY2(result.errorStrings().isEmpty(), qPrintable(result.errorStrings().join(QLatin1Char('\n'))));
        SyncResult::Status trayStatus = SyncResult::Undefined;
        bool unsettled = true;
        FolderMan::trayOverallStatus({ folder }, &trayStatus, &unsettled);
        QCOMPARE(trayStatus, SyncResult::Success);
        QVERIFY(!unsettled);
    }

    // A folder deleted here beside a file whose name cannot be synced: the
    // run that sees the deletion takes it to the server, and the odd file
    // stays where it is, unsynced.
    void folderDeletedBesideOddNameGoesFromServer()
    {
        _server->createFile(alice, QStringLiteral("/Reports/Gone/a.txt"), "a");
        _server->createFile(alice, QStringLiteral("/Reports/Gone/b.txt"), "b");
        _server->createFile(alice, QStringLiteral("/Reports/Other/keep.txt"), "k");
        Folder *folder = settledReportsFolder();
        QVERIFY(folder && folder->watcher());
        QCOMPARE(readFile(folder->path() + QStringLiteral("Gone/a.txt")), QByteArray("a"));

        QSignalSpy finished(folder, &Folder::syncFinished);
        const QByteArray oddName = QFile::encodeName(folder->path()) + "Other/bad\xff.txt";
        QVERIFY(writeRawFile(oddName, "odd"));
        QVERIFY(QDir(folder->path() + QStringLiteral("Gone")).removeRecursively());

        QVERIFY(finished.wait(60000));
        QVERIFY(!_server->find(alice, QStringLiteral("/Reports/Gone")));
        QVERIFY(::access(oddName.constData(), F_OK) == 0);
        QCOMPARE(_server->content(alice, QStringLiteral("/Reports/Other/keep.txt")), QByteArray("k"));
    }

    // A folder's run over many new files logs a few lines for each at the
    // program's default level: not the watcher seeing the run's own writes,
    // nor each statement and request behind a file.
    void runLogsFewLinesPerFile()
    {
        const int files = 30;
        QStringList names;
        for (int i = 0; i < files; ++i) {
            names.append(QStringLiteral("f%1.txt").arg(i));
            _server->createFile(alice, QStringLiteral("/Docs/") + names.last(), "server data");
        }
        const QString docs = localDir(QStringLiteral("Docs"));
        writeFolderGroup(QStringLiteral("0"), QStringLiteral("Folders"), QStringLiteral("docs"),
            { { QStringLiteral("localPath"), docs }, { QStringLiteral("targetPath"), QStringLiteral("/Docs") },
                { QStringLiteral("version"), 2 } });
        FolderMan *fm = makeManager();
        const AccountStatePtr state = restoreAlice();
        QVERIFY(state);
        wire(state);
        QCOMPARE(fm->setupFolders(), 1);

        LoggedLines logged;
        QVERIFY(connectAndSettle(state));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(docs + names.last()), QByteArray("server data"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!fm->isAnySyncRunning() && fm->scheduleQueue().isEmpty(), 20000);
        const QStringList lines = logged.lines();
        for (const QString &name : qAsConst(names)) {
            const QStringList named = lines.filter(name);
            QVERIFY2(!named.isEmpty() && named.size() <= 4, qPrintable(named.join(QLatin1Char('\n'))));
        }
        QVERIFY2(lines.size() <= 5 * files + 200, qPrintable(LoggedLines::countsByCategory(lines)));
    }
};

QTEST_GUILESS_MAIN(TestFolderSync)
#include "testfoldersync.moc"
