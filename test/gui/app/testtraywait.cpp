// Start-up waiting for a tray that comes up after the programs of the session:
// on xfce it tests up to 30 times, a second apart, and then tells the user in
// a box that does not hold start-up; elsewhere it waits once. The probe and
// the sleeps go through their seams, so nothing here waits.

#include "app/application.h"
#include "app/traywait.h"
#include "desktop/trayprobe.h"
#include "fixtures/sessionenvironment.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QMutex>
#include <QtTest>

using namespace FHC;

namespace {
// Calls waitForTray directly on one Application shared by the rows, with the tray and the clock
// both faked. The sleep seam appends each requested wait to the test's list, and the probe decides
// from the length of that list whether the tray is there. Each row sets the desktop variables,
// empties the list and the captured log, makes the call, and then checks sleeps, log lines and
// warning box. main has to install both seams and set the app pointer before the tests run.
QMutex logMutex;
QStringList logLines;

// Qt may call a message handler from any thread, hence the lock shared with takeLog.
void recordMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&logMutex);
    logLines.append(message);
}

// Empties the store as it reads, so each call returns only what was logged since the one before.
QString takeLog()
{
    QMutexLocker lock(&logMutex);
    const QString text = logLines.join(QLatin1Char('\n'));
    logLines.clear();
    return text;
}

// Searches the top-level windows because waitForTray hands back no pointer to its box. Null means
// that no visible box has this title.
QMessageBox *trayWarning()
{
    for (auto widget : QApplication::topLevelWidgets()) {
        auto box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible() && box->windowTitle() == QLatin1String("System Tray not available"))
            return box;
    }
    return nullptr;
}
}

class TestTrayWait : public QObject
{
    Q_OBJECT
public:
    Application *app = nullptr;
    QVector<int> sleeps;
    int availableAfter = -1; // sleeps until the tray shows up; negative: never

private slots:
    // After qExec has put in its own handler.
    void initTestCase() { qInstallMessageHandler(&recordMessage); }

    void waitsForTray_data()
    {
        QTest::addColumn<QString>("platformTheme");
        QTest::addColumn<QString>("currentDesktop");
        QTest::addColumn<QString>("session");
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("sleepCount");
        QTest::addColumn<bool>("warned");
        QTest::addColumn<bool>("retried");
        QTest::newRow("tray there") << "" << "XFCE" << "" << 0 << 0 << false << false;
        // No sleep although the tray never comes: this theme skips the wait altogether.
        QTest::newRow("appmenu theme") << "appmenu-qt5" << "XFCE" << "" << -1 << 0 << false << false;
        QTest::newRow("xfce, never") << "" << "XFCE" << "" << -1 << 30 << true << false;
        // With no current desktop set, the session name decides. The probe says no at 0 to 4
        // recorded sleeps and yes at 5.
        QTest::newRow("xfce session, tray on the fifth test") << "" << "" << "xfce" << 5 << 5 << false << true;
        // The boundary: the test after the thirtieth sleep still counts, so there is no warning.
        QTest::newRow("xfce, tray on the last test") << "" << "XFCE" << "" << 30 << 30 << false << true;
        QTest::newRow("other desktop, tray after the wait") << "" << "KDE" << "" << 1 << 1 << false << true;
        // The current desktop wins over the session name, so this is not treated as xfce.
        QTest::newRow("other desktop, never") << "" << "KDE" << "xfce" << -1 << 1 << false << false;
    }
    void waitsForTray()
    {
        QFETCH(QString, platformTheme);
        QFETCH(QString, currentDesktop);
        QFETCH(QString, session);
        QFETCH(int, after);
        QFETCH(int, sleepCount);
        QFETCH(bool, warned);
        QFETCH(bool, retried);
        // All three are set in each row, even to empty, so neither the real session nor the
        // previous row shows through.
        qputenv("QT_QPA_PLATFORMTHEME", platformTheme.toUtf8());
        qputenv("XDG_CURRENT_DESKTOP", currentDesktop.toUtf8());
        qputenv("DESKTOP_SESSION", session.toUtf8());
        sleeps.clear();
        availableAfter = after;
        takeLog();

        waitForTray(*app);

        const QString log = takeLog();
        // Checks number and length at once: a count of 5 expects five entries of 1000 ms.
        QCOMPARE(sleeps, QVector<int>(sleepCount, 1000));
        QCOMPARE(log.contains(QStringLiteral("System tray unavailable (xfce)")), warned);
        QCOMPARE(log.contains(QStringLiteral("Trying tray icon")), retried);
        // The guarded pointer turns null when the box is deleted, so the wait below shows that a
        // click on Ok disposes of it.
        QPointer<QMessageBox> box = trayWarning();
        QCOMPARE(bool(box), warned);
        if (box) {
            box->button(QMessageBox::Ok)->click();
            QTRY_VERIFY(!box);
        }
    }
};

int main(int argc, char **argv)
{
    Q_UNUSED(argc);
    QTemporaryDir root;
    ProgramTest::usePrivateRuntimeDirectory(root.path());

    TestTrayWait test;
    Application::setStartupSleep([&test](int msec) { test.sleeps.append(msec); });
    // Counts sleeps instead of time: 0 is true at once, 5 becomes true after the fifth sleep, and
    // a negative value never does.
    setTrayProbe([&test] { return test.availableAfter >= 0 && test.sleeps.size() >= test.availableAfter; });

    ProgramTest::BackgroundArguments arguments(root.path() + QStringLiteral("/conf"));
    Application app(arguments.count, arguments.values);
    test.app = &app;
    // Passes a count of 1, so the test library sees the program name and no command-line options.
    return QTest::qExec(&test, 1, argv);
}

#include "testtraywait.moc"
