// End to end in one process: an account restored from the configuration with
// two folders; the folder manager loads them and keeps them in sync on its
// own. A local save reaches the server through the watcher, a server change
// arrives through push, and with push refused through the ETag poll. A server
// that goes away shows as no connection as soon as a request or push finds it gone.

#include "fixtures/folderfixture.h"
#include "fixtures/loggedlines.h"
#include "engine/syncengine.h"
#include "network/pushnotifications.h"
#include "server/pushserver.h"

using namespace FolderTest;

namespace {
const QString alice = QStringLiteral("alice");
}

class TestFolderSync : public QObject, public FolderTest::Fixture
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(initSuite());
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(100);
    }
    void init() { QVERIFY(initServer()); }
    void cleanup() { resetFolders(); }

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
