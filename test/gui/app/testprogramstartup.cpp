// Start-up of the real program in a child process: where its logs go, that
// a first start with --confdir leaves the data directory in use alone, and
// that root, and a start without OpenGL, reach the setup wizard.

#include "config/configfile.h"
#include "fixtures/programfixture.h"
#include "fixtures/testfiles.h"

#include <QNetworkProxy>
#include <QtTest>

#include <unistd.h>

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
    // The configured log folder holds a rotated log ten hours old: the expiry
    // in force decides whether the start removes it.
    void loggingFollowsOptions_data()
    {
        QTest::addColumn<bool>("logDirOption");
        QTest::addColumn<bool>("logFileOption");
        QTest::addColumn<QString>("expireOption"); // empty: not given
        QTest::addColumn<int>("configuredExpire");
        QTest::addColumn<bool>("oldLogKept");
        QTest::newRow("configuration only") << false << false << QString() << 24 << true;
        QTest::newRow("--logdir over the configuration") << true << false << QString() << 5 << true;
        QTest::newRow("--logfile makes --logdir moot") << true << true << QString() << 5 << true;
        QTest::newRow("--logexpire over the configuration") << false << false << "5" << 24 << false;
        QTest::newRow("--logexpire 0 leaves the configured expiry") << false << false << "0" << 5 << false;
    }
    void loggingFollowsOptions()
    {
        QFETCH(bool, logDirOption);
        QFETCH(bool, logFileOption);
        QFETCH(QString, expireOption);
        QFETCH(int, configuredExpire);
        QFETCH(bool, oldLogKept);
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
        FHC::ConfigFile().setLogExpire(configuredExpire);
        QFile oldLog(configured + QStringLiteral("/20200101_0000_farhaven.log.0.gz"));
        QVERIFY(oldLog.open(QIODevice::WriteOnly));
        QVERIFY(oldLog.setFileTime(QDateTime::currentDateTime().addSecs(-10 * 3600), QFileDevice::FileModificationTime));
        oldLog.close();

        QStringList arguments = { QStringLiteral("--confdir"), conf, QStringLiteral("--background") };
        if (logDirOption)
            arguments << QStringLiteral("--logdir") << option;
        if (logFileOption)
            arguments << QStringLiteral("--logfile") << file;
        if (!expireOption.isNull())
            arguments << QStringLiteral("--logexpire") << expireOption;
        runOnce(program, arguments);

        QCOMPARE(filesIn(configured) - (oldLog.exists() ? 1 : 0) > 0, !logDirOption && !logFileOption);
        QCOMPARE(filesIn(option) > 0, logDirOption && !logFileOption);
        QCOMPARE(QFileInfo::exists(file), logFileOption);
        QCOMPARE(oldLog.exists(), oldLogKept);
    }

    // Without an account the first check opens the settings window, which starts the setup wizard.
    // A first start has no configuration file to back up, which is no failure.
    // The wizard's web view is drawn by Qt Quick, which ends the process when it
    // gets no OpenGL context, as offscreen without a display: unless a backend
    // is chosen, the program draws in software then.
    void noAccountStartsWizard_data()
    {
        QTest::addColumn<QString>("quickBackend"); // empty: not set
        QTest::addColumn<bool>("inSoftware");
        QTest::newRow("Qt Quick backend chosen") << "software" << false;
        QTest::newRow("no backend chosen, no OpenGL") << QString() << true;
    }
    void noAccountStartsWizard()
    {
        QFETCH(QString, quickBackend);
        QFETCH(bool, inSoftware);
        QTemporaryDir root;
        Program program(root.path());
        auto env = program.environment();
        for (const char *name : { "QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "DISPLAY", "WAYLAND_DISPLAY" })
            env.remove(QString::fromLatin1(name));
        if (!quickBackend.isEmpty())
            env.insert(QStringLiteral("QT_QUICK_BACKEND"), quickBackend);
        const QString log = root.path() + QStringLiteral("/client.log");
        auto client = program.start({ QStringLiteral("--confdir"), root.path() + QStringLiteral("/conf"), QStringLiteral("--background"),
                                        QStringLiteral("--logfile"), log, QStringLiteral("--logflush") },
            env);
        QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains("No configured folders yet, starting setup wizard"), 20000);
        // The wizard's window is shown in the same turn of the event loop as this line; --quit comes after it.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains("Opening the setup wizard"), 20000);
        const QByteArray started = readFile(log);
        QVERIFY(!started.contains("Failed to back up the configuration file"));
        QCOMPARE(program.run({ QStringLiteral("--quit") }).exitCode, 0);
        QVERIFY(client->waitForFinished(20000));
        QVERIFY2(client->exitStatus() == QProcess::NormalExit, client->readAllStandardError().right(2000).constData());
        QCOMPARE(client->exitCode(), 0);
        QCOMPARE(started.contains("Qt Quick draws in software"), inSoftware);
        // The forwarded --quit sets logging up again: the log keeps what it held.
        const QByteArray ended = readFile(log);
        QVERIFY(ended.startsWith(started));
        QVERIFY(ended.mid(started.size()).contains("Arguments:"));
    }

    // The web engine ends a root process that starts it with its sandbox on;
    // the wizard builds its web view on every first start. As root the client
    // turns the sandbox off, says so once, and leaves a choice already made alone.
    void rootReachesWizard_data()
    {
        QTest::addColumn<bool>("disableSandboxSet");
        QTest::addColumn<QString>("chromiumFlags");
        QTest::addColumn<bool>("warned");
        QTest::newRow("sandbox left to the program") << false << "--disable-gpu" << true;
        QTest::newRow("QTWEBENGINE_DISABLE_SANDBOX set") << true << "--disable-gpu" << false;
        QTest::newRow("--no-sandbox among the flags") << false << "--disable-gpu --no-sandbox" << false;
    }
    void rootReachesWizard()
    {
        if (getuid() != 0)
            QSKIP("the web engine refuses its sandbox to root only");
        QFETCH(bool, disableSandboxSet);
        QFETCH(QString, chromiumFlags);
        QFETCH(bool, warned);
        QTemporaryDir root;
        Program program(root.path());
        auto env = program.environment();
        env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
        if (disableSandboxSet)
            env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        // Its own processes, as a person's start has them: one process skips the check.
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), chromiumFlags);
        const QString log = root.path() + QStringLiteral("/client.log");
        auto client = program.start({ QStringLiteral("--confdir"), root.path() + QStringLiteral("/conf"), QStringLiteral("--background"),
                                        QStringLiteral("--logfile"), log, QStringLiteral("--logflush") },
            env);
        // The engine starts with the page's web view, in the same turn of the event loop as this line.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains("Time for a webview!") || client->state() == QProcess::NotRunning, 30000);
        program.run({ QStringLiteral("--quit") });
        client->waitForFinished(20000);
        QCOMPARE(client->state(), QProcess::NotRunning);
        const QByteArray err = client->readAllStandardError();
        QVERIFY2(client->exitStatus() == QProcess::NormalExit && client->exitCode() == 0, err.constData());
        QCOMPARE(err.count("without its sandbox"), warned ? 1 : 0);
        QVERIFY(!err.contains("Running as root without --no-sandbox"));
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
        QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains("Set proxy configuration to HTTP"), 20000);
        QVERIFY(readFile(log).contains("127.0.0.1:3128"));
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
