// The socket API in the program: a killed instance's socket is replaced by
// the next running instance and left alone by a start that only hands its
// arguments over; and the application object passes the activity command
// on to the tray. The program and the application object run in child
// processes with a user session of their own.

#include "app/application.h"
#include "fixtures/programfixture.h"
#include "fixtures/socketapifixture.h"
#include "tray/systray.h"

#include <QSignalSpy>
#include <QtTest>

#include <cstdio>

using ProgramTest::Program;
using SocketApiTest::Client;

namespace {

const char probeOption[] = "--activity-probe";

// The application object as the program builds it; reports what the tray was asked to show.
int probe(const QString &confdir)
{
    ProgramTest::BackgroundArguments arguments(confdir);
    FHC::Application::setStartupSleep([](int) {});
    FHC::Application app(arguments.count, arguments.values);
    QSignalSpy shown(FHC::Systray::instance(), &FHC::Systray::showFileActivityDialog);
    Client client;
    if (!client.isConnected())
        return 2;
    client.ask(QStringLiteral("ACTIVITY:/elsewhere/a.txt"));
    for (const auto &call : shown)
        std::printf("shown=%s|%s\n", qPrintable(call.at(0).toString()), qPrintable(call.at(1).toString()));
    return 0;
}

} // namespace

class TestSocketApiProgram : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<Program> _program;

    QString socketApiPath() const { return QFileInfo(_program->socketPath()).path() + QStringLiteral("/socketapi"); }

    std::unique_ptr<QProcess> startInstance(const QString &log)
    {
        return _program->start({ QStringLiteral("--confdir"), _root->path() + QStringLiteral("/conf"), QStringLiteral("--background"),
            QStringLiteral("--logfile"), log, QStringLiteral("--logflush") });
    }

    bool answers()
    {
        Client client(socketApiPath());
        return client.isConnected() && client.ask(QByteArray()) == QStringList();
    }

private slots:
    void init()
    {
        _root = std::make_unique<QTemporaryDir>();
        _program = std::make_unique<Program>(_root->path());
    }

    void killedInstancesSocketIsReplaced()
    {
        auto first = startInstance(_root->path() + QStringLiteral("/first.log"));
        QTRY_VERIFY_WITH_TIMEOUT(answers(), 20000);
        first->kill(); // SIGKILL: the socket stays behind
        QVERIFY(first->waitForFinished(10000));
        QVERIFY(QFileInfo::exists(socketApiPath()));
        QVERIFY(!answers());

        auto second = startInstance(_root->path() + QStringLiteral("/second.log"));
        QTRY_VERIFY_WITH_TIMEOUT(answers(), 20000);
        // A start that hands its arguments over touches no socket.
        QCOMPARE(_program->run({ QStringLiteral("--background") }).exitCode, 0);
        QVERIFY(answers());

        QCOMPARE(_program->run({ QStringLiteral("--quit") }).exitCode, 0);
        QVERIFY(second->waitForFinished(20000));
    }

    void activityReachesTheTray()
    {
        QProcess child;
        child.setProcessEnvironment(_program->environment());
        child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(probeOption), _root->path() + QStringLiteral("/conf") });
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), QStringLiteral("shown=|/elsewhere/a.txt"));
    }
};

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], probeOption) == 0)
        return probe(QString::fromUtf8(argv[2]));
    QCoreApplication app(argc, argv);
    TestSocketApiProgram test;
    return QTest::qExec(&test, argc, argv);
}

#include "testsocketapiprogram.moc"
