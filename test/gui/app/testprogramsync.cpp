// The real program, started headless against the test server with a written
// configuration: it connects, keeps two folders in sync both ways (through
// push, or through the poll when the server has none), and leaves no secret
// in its log.

#include "fixtures/folderfixture.h"
#include "fixtures/programfixture.h"

#include <QtTest>

using namespace FolderTest;
using namespace std::chrono_literals;

// Runs once per row in two processes: this one prepares the server, an account with its password
// entry, and two folder groups, then launches the program on the same configuration directory.
// After the launch the test meets the program only through local files, the server, the log and
// exit codes, so both sync checks retry with a timeout. Folder a carries the upload and folder b
// the download. stopProgram comes before the journals, the settings and the log are read, so they
// are checked as the ended program left them.
class TestProgramSync : public QObject, public FolderTest::Fixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(initSuite()); }

    void syncsBothWays_data()
    {
        QTest::addColumn<bool>("push");
        QTest::newRow("push") << true;
        QTest::newRow("poll") << false;
    }
    void syncsBothWays()
    {
        QFETCH(bool, push);
        TestServer::Server::Options options;
        options.push = push;
        // The server has to be up first: its URL goes into the account group and into the
        // password's key.
        QVERIFY(initServer(options));
        resetFolders();
        _server->createDirectory(QStringLiteral("alice"), QStringLiteral("/A"));
        _server->createDirectory(QStringLiteral("alice"), QStringLiteral("/B"));

        writeWebFlowGroup(QStringLiteral("0"), _server->url(), QStringLiteral("alice"));
        // Keyed by the same URL, user and account id "0" as the group above; with another key the
        // entry would not belong to this account.
        QVERIFY(writeTextEntry(passwordKey(_server->url(), QStringLiteral("alice"), QStringLiteral("0")), _appPassword));
        const QString a = localDir(QStringLiteral("a"));
        const QString b = localDir(QStringLiteral("b"));
        writeFolderGroup(QStringLiteral("0"), QStringLiteral("Folders"), QStringLiteral("a"),
            { { "localPath", a }, { "targetPath", "/A" }, { "version", 2 } });
        writeFolderGroup(QStringLiteral("0"), QStringLiteral("Folders"), QStringLiteral("b"),
            { { "localPath", b }, { "targetPath", "/B" }, { "version", 2 } });
        // Must be written before the launch. At 5 s, the row without push gets several polls
        // within the 30 s limit below.
        ConfigFile().setRemotePollInterval(5s);

        QTemporaryDir root;
        ProgramTest::Program program(root.path());
        const QString log = root.path() + QStringLiteral("/client.log");
        auto client = program.start({ QStringLiteral("--confdir"), ConfigFile().configPath(), QStringLiteral("--background"),
            QStringLiteral("--logfile"), log });
        QCOMPARE(client->state(), QProcess::Running);

        // A local save reaches the server.
        QVERIFY(writeFile(a + QStringLiteral("saved.txt"), "saved locally"));
        QTRY_COMPARE_WITH_TIMEOUT(_server->content(QStringLiteral("alice"), QStringLiteral("/A/saved.txt")), QByteArray("saved locally"), 30000);

        // A change on the server arrives.
        _server->createFile(QStringLiteral("alice"), QStringLiteral("/B/remote.txt"), "from the server");
        QTRY_COMPARE_WITH_TIMEOUT(readFile(b + QStringLiteral("remote.txt")), QByteArray("from the server"), 30000);

        stopProgram(client.get(), program);

        // Journals and folder settings are still there.
        QVERIFY(!QDir(a).entryList({ QStringLiteral(".sync_*.db") }, QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(!QDir(b).entryList({ QStringLiteral(".sync_*.db") }, QDir::Files | QDir::Hidden).isEmpty());
        QCOMPARE(folderGroupsIn(QStringLiteral("0"), QStringLiteral("Folders")).size(), 2);

        const QByteArray logText = readFile(log);
        // Shows that the log was really written; without it, an empty log would pass the password
        // check below.
        QVERIFY(logText.contains("Arguments:"));
        QVERIFY2(!logText.contains(_appPassword.toUtf8()), "the app password reached the log");
    }

private:
    // A second start carries the quit request, so the first exit code is that of the messenger,
    // not of the client. The client's own end is checked separately, and its exit status too,
    // because a crash would also count as finished.
    void stopProgram(QProcess *client, const ProgramTest::Program &program)
    {
        QCOMPARE(program.run({ QStringLiteral("--quit") }).exitCode, 0);
        QVERIFY(client->waitForFinished(20000));
        QCOMPARE(client->exitStatus(), QProcess::NormalExit);
        QCOMPARE(client->exitCode(), 0);
    }
};

QTEST_MAIN(TestProgramSync)
#include "testprogramsync.moc"
