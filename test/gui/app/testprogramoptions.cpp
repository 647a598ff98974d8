// The program's options, in child processes: what they print, their exit
// status, and that help and version leave no configuration behind.

#include "fixtures/programfixture.h"

#include <QtTest>

class TestProgramOptions : public QObject
{
    Q_OBJECT

private slots:
    void options_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");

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
    }
    void options()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);

        QTemporaryDir root;
        ProgramTest::Program program(root.path());
        const auto outcome = program.run(arguments);
        QCOMPARE(outcome.exitCode, exitCode);
        if (!out.isEmpty())
            QVERIFY2(QString::fromUtf8(outcome.out).contains(out), outcome.out.constData());
        if (!err.isEmpty())
            QVERIFY2(QString::fromUtf8(outcome.err).endsWith(err), outcome.err.constData());
        if (exitCode == 0)
            QVERIFY(QString::fromUtf8(outcome.out).endsWith(QStringLiteral("  --background         : launch the application in the background.\n")));
        // Neither help nor an option error creates a configuration directory.
        QVERIFY(QDir(program.configHome()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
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
