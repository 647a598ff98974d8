// The application object on a configuration file it cannot read: after the
// second failed restore (the wait between them through the sleep seam) it
// asks through the prompter with the configuration's path, builds nothing
// more, and quits in order: the event loop ends by itself.

#include "app/application.h"
#include "config/configfile.h"
#include "fixtures/sessionenvironment.h"
#include "fixtures/scriptedprompter.h"

#include <QtTest>

using namespace FHC;

class TestUnreadableConfig : public QObject
{
    Q_OBJECT
public:
    PromptTest::ScriptedPrompter *prompter = nullptr;
    QList<int> sleeps;
    bool quitRequested = false;
    bool timedOut = false;

private slots:
    void asksAndQuits()
    {
        QCOMPARE(sleeps, QList<int> { 5000 });
        QCOMPARE(prompter->askedChoices.size(), 1);
        const auto &question = prompter->askedChoices.first();
        QCOMPARE(question.title, QStringLiteral("Error accessing the configuration file"));
        QVERIFY(question.text.contains(QStringLiteral("There was an error while accessing the configuration file at ") + ConfigFile().configFile()));
        QCOMPARE(question.buttons, QStringList { QStringLiteral("Quit Quaystone") });
        QVERIFY(quitRequested);
        QVERIFY(!timedOut);
        auto app = static_cast<Application *>(qApp);
        QVERIFY(!app->gui());
    }
};

int main(int argc, char **argv)
{
    Q_UNUSED(argc);
    QTemporaryDir root;
    ProgramTest::usePrivateRuntimeDirectory(root.path());
    // A directory where the configuration file should be: no one can read it as a file.
    const QString conf = root.path() + QStringLiteral("/conf");
    QDir().mkpath(conf + QStringLiteral("/quaystone.cfg"));

    TestUnreadableConfig test;
    test.prompter = new PromptTest::ScriptedPrompter;
    test.prompter->choices = { 0 };
    Prompter::setInstance(test.prompter);
    Application::setStartupSleep([&test](int msec) { test.sleeps.append(msec); });

    ProgramTest::BackgroundArguments arguments(conf);
    Application app(arguments.count, arguments.values);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&test] { test.quitRequested = true; });
    // The answer quits the event loop; a start-up that does not quit is cut short here.
    QTimer::singleShot(20000, [&test] {
        test.timedOut = true;
        QCoreApplication::exit(99);
    });
    app.exec();
    return QTest::qExec(&test, 1, argv);
}

#include "testunreadableconfig.moc"
