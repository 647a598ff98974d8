// Start-up of the real program in a child process: where its logs go, and
// that a first start with --confdir leaves the data directory in use alone.

#include "config/configfile.h"
#include "fixtures/programfixture.h"

#include <QNetworkProxy>
#include <QtTest>

using ProgramTest::Program;

class TestProgramStartup : public QObject
{
    Q_OBJECT

    // Starts the program, waits until it runs, and ends it with --quit.
    static void runOnce(const Program &program, const QStringList &arguments)
    {
        auto client = program.start(arguments);
        QTRY_VERIFY_WITH_TIMEOUT(program.isListening(), 20000);
        QCOMPARE(program.run({ QStringLiteral("--quit") }).exitCode, 0);
        QVERIFY(client->waitForFinished(20000));
        QCOMPARE(client->exitCode(), 0);
    }

    static int filesIn(const QString &dir) { return QDir(dir).entryList(QDir::Files).size(); }

private slots:
    void loggingFollowsOptions_data()
    {
        QTest::addColumn<bool>("logDirOption");
        QTest::addColumn<bool>("logFileOption");
        QTest::newRow("configuration only") << false << false;
        QTest::newRow("--logdir over the configuration") << true << false;
        QTest::newRow("--logfile makes --logdir moot") << true << true;
    }
    void loggingFollowsOptions()
    {
        QFETCH(bool, logDirOption);
        QFETCH(bool, logFileOption);
        QTemporaryDir root;
        Program program(root.path());
        const QString conf = root.path() + QStringLiteral("/conf");
        const QString configured = root.path() + QStringLiteral("/configured-logs");
        const QString option = root.path() + QStringLiteral("/option-logs");
        const QString file = root.path() + QStringLiteral("/client.log");
        QDir().mkpath(configured);
        QDir().mkpath(option);
        QVERIFY(FHC::ConfigFile::setConfDir(conf));
        FHC::ConfigFile().setLogDir(configured);

        QStringList arguments = { QStringLiteral("--confdir"), conf, QStringLiteral("--background") };
        if (logDirOption)
            arguments << QStringLiteral("--logdir") << option;
        if (logFileOption)
            arguments << QStringLiteral("--logfile") << file;
        runOnce(program, arguments);

        QCOMPARE(filesIn(configured) > 0, !logDirOption && !logFileOption);
        QCOMPARE(filesIn(option) > 0, logDirOption && !logFileOption);
        QCOMPARE(QFileInfo::exists(file), logFileOption);
    }

    // Without an account the first check opens the settings window, which starts the setup wizard.
    void noAccountStartsWizard()
    {
        QTemporaryDir root;
        Program program(root.path());
        const QString log = root.path() + QStringLiteral("/client.log");
        auto client = program.start({ QStringLiteral("--confdir"), root.path() + QStringLiteral("/conf"), QStringLiteral("--background"),
            QStringLiteral("--logfile"), log, QStringLiteral("--logflush") });
        const auto logText = [&log] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("No configured folders yet, starting setup wizard"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("Account setup is not available yet"), 20000);
        QCOMPARE(program.run({ QStringLiteral("--quit") }).exitCode, 0);
        QVERIFY(client->waitForFinished(20000));
        QCOMPARE(client->exitCode(), 0);
    }

    // The proxy of the configuration becomes the application's proxy at start-up.
    void configuredProxyIsApplied()
    {
        QTemporaryDir root;
        Program program(root.path());
        const QString conf = root.path() + QStringLiteral("/conf");
        QVERIFY(FHC::ConfigFile::setConfDir(conf));
        QVERIFY(FHC::ConfigFile().setProxyType(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 3128));
        const QString log = root.path() + QStringLiteral("/client.log");
        auto client = program.start({ QStringLiteral("--confdir"), conf, QStringLiteral("--background"), QStringLiteral("--logfile"), log,
            QStringLiteral("--logflush") });
        const auto logText = [&log] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("Set proxy configuration to HTTP"), 20000);
        QVERIFY(logText().contains("127.0.0.1:3128"));
        QCOMPARE(program.run({ QStringLiteral("--quit") }).exitCode, 0);
        QVERIFY(client->waitForFinished(20000));
    }

    // The old data location of this platform is the data directory in use,
    // where sync logs live: a first start with --confdir must not move it.
    void dataDirectoryNotMovedAsOldConfiguration()
    {
        QTemporaryDir root;
        Program program(root.path());
        const QString data = program.dataHome() + QStringLiteral("/Quaystone");
        QDir().mkpath(data);
        QFile config(data + QStringLiteral("/quaystone.cfg"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[General]\n");
        config.close();
        QFile syncLog(data + QStringLiteral("/sync.log"));
        QVERIFY(syncLog.open(QIODevice::WriteOnly));
        syncLog.close();

        const QString conf = root.path() + QStringLiteral("/conf");
        runOnce(program, { QStringLiteral("--confdir"), conf, QStringLiteral("--background") });

        QVERIFY(!QFileInfo(data).isSymLink());
        QVERIFY(QFileInfo::exists(data + QStringLiteral("/sync.log")));
        QVERIFY(QFileInfo::exists(data + QStringLiteral("/quaystone.cfg")));
        QVERIFY(!QFileInfo::exists(conf + QStringLiteral("/sync.log")));
    }
};

QTEST_GUILESS_MAIN(TestProgramStartup)
#include "testprogramstartup.moc"
