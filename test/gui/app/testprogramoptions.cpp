// The program's options, in child processes: what they print, their exit
// status, that help, version and bad values leave no configuration behind,
// and what works without a display.

#include "fixtures/programfixture.h"

#include <QtTest>

namespace {
// "{root}" in an argument stands for the test's temporary directory.
QStringList inRoot(QStringList arguments, const QString &root)
{
    arguments.replaceInStrings(QStringLiteral("{root}"), root);
    return arguments;
}
}

class TestProgramOptions : public QObject
{
    Q_OBJECT

    static void addColumns()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode"); // -3: crashed, such as an abort
        QTest::addColumn<QString>("out"); // a part of standard output
        QTest::addColumn<QString>("err"); // the end of standard error
    }

    // Runs the row's arguments and checks what they print, their exit status,
    // and that they created no configuration directory.
    static void runRow(bool withDisplay)
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);

        QTemporaryDir root;
        ProgramTest::Program program(root.path());
        const auto outcome = program.run(inRoot(arguments, root.path()), withDisplay ? program.environment() : program.environmentWithoutDisplay());
        QVERIFY2(outcome.exitCode == exitCode, outcome.err.constData());
        QVERIFY2(QString::fromUtf8(outcome.out).contains(out), outcome.out.constData());
        QVERIFY2(QString::fromUtf8(outcome.err).endsWith(err), outcome.err.constData());
        if (out.startsWith(QStringLiteral("File synchronisation")))
            QVERIFY(QString::fromUtf8(outcome.out).endsWith(QStringLiteral("  --background         : launch the application in the background.\n")));
        QVERIFY(QDir(program.configHome()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        QVERIFY(!QFileInfo::exists(root.path() + QStringLiteral("/new")));
    }

private slots:
    // Neither help, version nor an option error creates a configuration directory.
    void options_data()
    {
        addColumns();

        const QString help = QStringLiteral("File synchronisation desktop utility.\n\nOptions:\n  --help, -h           : show this help screen.\n");
        const QString hint = QStringLiteral("\nTry 'Quaystone --help' for more information\n");
        QTest::newRow("help") << QStringList { "--help" } << 0 << help << QString();
        QTest::newRow("help stops parsing") << QStringList { "-h", "--bogus" } << 0 << help << QString();
        QTest::newRow("unknown before help") << QStringList { "--bogus", "-h" } << 1 << QString() << "Unrecognized option '--bogus'" + hint;
        QTest::newRow("logfile last") << QStringList { "--logfile" } << 1 << QString() << "Log file not specified" + hint;
        QTest::newRow("logfile then option") << QStringList { "--logfile", "--logdebug" } << 1 << QString() << "Log file not specified" + hint;
        QTest::newRow("logdir") << QStringList { "--logdir" } << 1 << QString() << "Log dir not specified" + hint;
        QTest::newRow("logexpire") << QStringList { "--logexpire" } << 1 << QString() << "Log expiration not specified" + hint;
        QTest::newRow("confdir") << QStringList { "--confdir" } << 1 << QString() << "Path for confdir not specified" + hint;
        QTest::newRow("confdir refused") << QStringList { "--confdir", "/proc/no/such/dir" } << 1 << QString() << "Invalid path passed to --confdir" + hint;
        QTest::newRow("other case") << QStringList { "--LOGDEBUG" } << 1 << QString() << "Unrecognized option '--LOGDEBUG'" + hint;
        QTest::newRow("attached value") << QStringList { "--logfile=x" } << 1 << QString() << "Unrecognized option '--logfile=x'" + hint;
        QTest::newRow("suffix in capitals") << QStringList { "a.QUAYSTONE" } << 1 << QString() << "Unrecognized option 'a.QUAYSTONE'" + hint;

        // Values the options cannot use; a file stands where a directory belongs.
        const QString file = QStringLiteral(QUAYSTONE_PROGRAM);
        const QString hours = "Invalid number of hours passed to --logexpire" + hint;
        QTest::newRow("logexpire not a number") << QStringList { "--logexpire", "abc" } << 1 << QString() << hours;
        QTest::newRow("logexpire negative") << QStringList { "--logexpire", "-5" } << 1 << QString() << hours;
        QTest::newRow("logexpire too large") << QStringList { "--logexpire", "99999999999" } << 1 << QString() << hours;
        QTest::newRow("logexpire empty") << QStringList { "--logexpire", "" } << 1 << QString() << hours;
        QTest::newRow("logfile empty") << QStringList { "--logfile", "" } << 1 << QString() << "Log file not specified" + hint;
        QTest::newRow("logdir empty") << QStringList { "--logdir", "" } << 1 << QString() << "Log dir not specified" + hint;
        QTest::newRow("logdir a file") << QStringList { "--logdir", file } << 1 << QString() << "Invalid path passed to --logdir" + hint;
        QTest::newRow("confdir empty") << QStringList { "--confdir", "" } << 1 << QString() << "Invalid path passed to --confdir" + hint;
        QTest::newRow("confdir a file") << QStringList { "--confdir", file } << 1 << QString() << "Invalid path passed to --confdir" + hint;

        // All options are checked before --confdir makes its directory, which
        // only a start that goes on to use it does.
        const QStringList newDir = { "--confdir", "{root}/new/a/b" };
        QTest::newRow("bad value after confdir") << newDir + QStringList { "--logexpire", "abc" } << 1 << QString() << hours;
        QTest::newRow("unknown option after confdir") << newDir + QStringList { "--bogus" } << 1 << QString() << "Unrecognized option '--bogus'" + hint;
        QTest::newRow("help after confdir") << newDir + QStringList { "-h" } << 0 << help << QString();
        QTest::newRow("version with confdir") << QStringList { "--version" } + newDir << 0 << "Quaystone" << QString();
    }
    void options() { runRow(true); }

    // Without any display (a terminal, a service): what needs no window works,
    // and a start of the client says what is missing instead of aborting.
    // A refused start has made nothing either.
    void withoutDisplay_data()
    {
        addColumns();

        const QString refusal = QStringLiteral("Start it in a desktop session, or without a display with QT_QPA_PLATFORM=offscreen and --background.\n");
        QTest::newRow("help") << QStringList { "--help" } << 0 << "Options:\n" << QString();
        QTest::newRow("version") << QStringList { "--version" } << 0 << "Quaystone" << QString();
        QTest::newRow("quit, nothing running") << QStringList { "--quit" } << 0 << QString() << QString();
        QTest::newRow("option error") << QStringList { "--logexpire", "abc" } << 1 << QString()
                                      << "Invalid number of hours passed to --logexpire\nTry 'Quaystone --help' for more information\n";
        QTest::newRow("start") << QStringList() << 1 << QString() << refusal;
        QTest::newRow("start in the background") << QStringList { "--confdir", "{root}/new", "--background" } << 1 << QString() << refusal;
    }
    void withoutDisplay() { runRow(false); }

    // A second start from a terminal without a display still reaches the running instance.
    void forwardedWithoutDisplay()
    {
        QTemporaryDir root;
        ProgramTest::Program program(root.path());
        auto client = program.start({ QStringLiteral("--confdir"), root.path() + QStringLiteral("/conf"), QStringLiteral("--background") });
        QTRY_VERIFY_WITH_TIMEOUT(program.isListening(), 20000);
        const auto outcome = program.run({ QStringLiteral("--quit") }, program.environmentWithoutDisplay());
        QVERIFY2(outcome.exitCode == 0, outcome.err.constData());
        QVERIFY(client->waitForFinished(20000));
        QCOMPARE(client->exitStatus(), QProcess::NormalExit);
        QCOMPARE(client->exitCode(), 0);
    }

    void version()
    {
        QTemporaryDir root;
        ProgramTest::Program program(root.path());
        const auto outcome = program.run({ QStringLiteral("-v") });
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY(outcome.out.contains("Quaystone"));
        QVERIFY(QDir(program.configHome()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    // A first start with --quit starts and quits at once; a trailing
    // virtual-file path is taken as one, not as an unknown option.
    void quitWithVirtualFile()
    {
        QTemporaryDir root;
        ProgramTest::Program program(root.path());
        const auto outcome = program.run({ QStringLiteral("--confdir"), root.path() + QStringLiteral("/conf"), QStringLiteral("--background"),
            QStringLiteral("--quit"), root.path() + QStringLiteral("/f.txt.quaystone") });
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY2(!outcome.err.contains("Unrecognized"), outcome.err.constData());
    }
};

QTEST_GUILESS_MAIN(TestProgramOptions)
#include "testprogramoptions.moc"
