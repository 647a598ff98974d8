// The log window's switch stores its key and starts and ends logging to the
// temporary folder, without touching logging that a command-line option set
// up; "Open folder" creates the folder and hands it to the desktop.

#include "config/configfile.h"
#include "config/logger.h"
#include "desktop/urlopener.h"
#include "settings/logbrowser.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace FHC;

// The tests share one process-wide Logger and one configuration directory. cleanup() resets the
// logger and the opener but not the configuration file, so a stored choice carries over; the first
// test needs to run while nothing is stored yet.
class TestLogBrowser : public QObject
{
    Q_OBJECT

    QTemporaryDir _configDir;

    // Reads through a QSettings of its own, so the answer is what was stored and not what a window
    // remembers. A missing key counts as false.
    static bool storedChoice()
    {
        return QSettings(ConfigFile().configFile(), QSettings::IniFormat).value(QStringLiteral("logToTemporaryLogDir")).toBool();
    }

private slots:
    void initTestCase()
    {
        // This has to come before anything else uses ConfigFile, so that the person's real
        // configuration is neither read nor written.
        QVERIFY(ConfigFile::setConfDir(_configDir.path()));
        // Otherwise closing the window in closingKeepsGeometry(), the last one visible, could end
        // the application in the middle of the run.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void cleanup()
    {
        Logger *logger = Logger::instance();
        logger->disableTemporaryFolderLogDir();
        logger->setLogFile(QString());
        // The opener from openFolderCreatesIt() refers to a list local to that test, so it must
        // not stay installed.
        UrlOpener::setOpener({});
    }

    void switchStartsAndEndsTemporaryLogging()
    {
        Logger *logger = Logger::instance();
        QVERIFY(!logger->isLoggingToFile());
        LogBrowser window;
        auto box = window.findChild<QCheckBox *>(QStringLiteral("enableLoggingButton"));
        QVERIFY(!box->isChecked());

        box->setChecked(true);
        QVERIFY(storedChoice());
        QVERIFY(logger->isLoggingToTemporaryFolder());
        QVERIFY(logger->isLoggingToFile());
        QCOMPARE(logger->logDir(), logger->temporaryFolderLogDirPath());
        // A log file exists as soon as the switch is on.
        QVERIFY(!QDir(logger->logDir()).entryList(QDir::Files).isEmpty());

        box->setChecked(false);
        QVERIFY(!storedChoice());
        QVERIFY(!logger->isLoggingToTemporaryFolder());
        QVERIFY(!logger->isLoggingToFile());

        // The stored choice is what the next window shows.
        box->setChecked(true);
        LogBrowser next;
        QVERIFY(next.findChild<QCheckBox *>(QStringLiteral("enableLoggingButton"))->isChecked());
    }

    void loggingFromOptionsLeftAlone()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("chosen.log"));
        Logger *logger = Logger::instance();
        // Stands for a log file chosen by a command-line option, and is set before the window
        // exists, as it would be at startup.
        logger->setLogFile(file);
        QVERIFY(logger->isLoggingToFile());

        LogBrowser window;
        auto box = window.findChild<QCheckBox *>(QStringLiteral("enableLoggingButton"));
        box->setChecked(true);
        QVERIFY(storedChoice());
        // The choice is stored for later, but the running log stays with the chosen file.
        // Switching off below must not end that log either.
        QVERIFY(!logger->isLoggingToTemporaryFolder());
        QCOMPARE(logger->logFile(), file);
        box->setChecked(false);
        QVERIFY(!storedChoice());
        QCOMPARE(logger->logFile(), file);
        QVERIFY(logger->isLoggingToFile());
    }

    void openFolderCreatesIt()
    {
        QList<QUrl> opened;
        // Records the address in place of the desktop and reports success, so nothing really
        // opens.
        UrlOpener::setOpener([&opened](const QUrl &url) {
            opened.append(url);
            return true;
        });
        const QString path = Logger::instance()->temporaryFolderLogDirPath();
        // The folder may be left from earlier logging; with it gone, the click has to create it.
        QDir(path).removeRecursively();
        LogBrowser window;
        window.findChild<QPushButton *>(QStringLiteral("openFolderButton"))->click();
        QCOMPARE(opened, QList<QUrl> { QUrl::fromLocalFile(path) });
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: the owner has full access,
        // group and others have none.
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
    }

    void closingKeepsGeometry()
    {
        // Declared outside the block because the first window must be destroyed before the second
        // one is built, while its size is still needed.
        QSize closedSize;
        {
            LogBrowser window;
            QCOMPARE(window.objectName(), QStringLiteral("LogBrowser"));
            QCOMPARE(window.windowTitle(), QStringLiteral("Log Output"));
            window.resize(700, 333);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // F12 inside the window closes it, as the Close button does.
            const auto actions = window.actions();
            auto f12 = std::find_if(actions.cbegin(), actions.cend(), [](QAction *a) { return a->shortcut() == QKeySequence(Qt::Key_F12); });
            QVERIFY(f12 != actions.cend());
            // Taken from the window instead of assuming 700 by 333, since the window system may
            // grant another size.
            closedSize = window.size();
            (*f12)->trigger();
            QVERIFY(!window.isVisible());
        }
        QVERIFY(QSettings(ConfigFile().configFile(), QSettings::IniFormat).contains(QStringLiteral("LogBrowser/geometry")));
        LogBrowser again;
        QCOMPARE(again.size(), closedSize);
    }
};

QTEST_MAIN(TestLogBrowser)
#include "testlogbrowser.moc"
