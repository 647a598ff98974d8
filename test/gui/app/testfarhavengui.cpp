// The GUI controller: tray icon and tooltip over account states and folder
// results, tray clicks, one share dialog per path, the log window toggle,
// and notifications reaching a notification service on the session bus.

#include "app/farhavengui.h"
#include "config/theme.h"
#include "fixtures/folderfixture.h"

#include <QDBusConnection>
#include <QtTest>

using namespace FolderTest;

// Stands in for the desktop's notification service.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList received;
public slots:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body, const QStringList &,
        const QVariantMap &, int)
    {
        received.append(summary + QLatin1Char('|') + body);
        return uint(received.size());
    }
};

namespace {
QImage imageOf(const QIcon &icon)
{
    return icon.pixmap(32, 32).toImage();
}
}

class TestFarHavenGui : public QObject, public FolderTest::Fixture
{
    Q_OBJECT

    std::unique_ptr<farHavenGui> _gui;

    Systray *tray() { return Systray::instance(); }

private slots:
    void initTestCase()
    {
        QVERIFY(initSuite());
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        QVERIFY(initServer());
        resetFolders();
        makeManager();
        _gui = std::make_unique<farHavenGui>(nullptr);
    }

    void cleanup()
    {
        _gui.reset();
        resetFolders();
    }

    void noAccount()
    {
        _gui->slotComputeOverallSyncStatus();
        QCOMPARE(tray()->toolTip(), QStringLiteral("Please sign in"));
        QCOMPARE(imageOf(tray()->icon()), imageOf(Theme::instance()->folderOfflineIcon(true)));

        // A plain click without an account starts the setup wizard; other clicks do nothing.
        LogRecorder log;
        _gui->slotTrayClicked(QSystemTrayIcon::DoubleClick);
        _gui->slotTrayClicked(QSystemTrayIcon::Context);
        QVERIFY(!log.text().contains(QStringLiteral("starting setup wizard")));
        _gui->slotTrayClicked(QSystemTrayIcon::Trigger);
        QVERIFY(log.text().contains(QStringLiteral("No configured folders yet, starting setup wizard")));
        QVERIFY(log.text().contains(QStringLiteral("Account setup is not available yet")));
    }

    void trayFollowsAccountsAndFolders_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("connected, no folder") << "nofolder";
        QTest::newRow("connected, all folders paused") << "paused";
        QTest::newRow("disconnected with errors") << "disconnected";
    }
    void trayFollowsAccountsAndFolders()
    {
        QFETCH(QString, situation);
        auto state = restoreAlice();
        QVERIFY(state);
        wire(state);
        QVERIFY(connectAndSettle(state));
        if (situation == QLatin1String("paused")) {
            auto folder = _folderMan->addFolder(state.data(), definition(QStringLiteral("docs"), localDir(QStringLiteral("docs"))));
            QVERIFY(folder);
            folder->setSyncPaused(true);
        }
        if (situation == QLatin1String("disconnected")) {
            state->setState(AccountState::Disconnected);
        }
        _gui->slotComputeOverallSyncStatus();

        const auto theme = Theme::instance();
        if (situation == QLatin1String("nofolder")) {
            QCOMPARE(tray()->toolTip(), QStringLiteral("There are no sync folders configured."));
            QCOMPARE(imageOf(tray()->icon()), imageOf(theme->syncStateIcon(SyncResult::Problem, true)));
        } else if (situation == QLatin1String("paused")) {
            QCOMPARE(tray()->toolTip(), QStringLiteral("Account synchronization is disabled"));
            QCOMPARE(imageOf(tray()->icon()), imageOf(theme->syncStateIcon(SyncResult::Paused, true)));
        } else {
            QVERIFY(tray()->toolTip().startsWith(QStringLiteral("Disconnected from accounts:\n\nAccount ")));
            QVERIFY(tray()->toolTip().contains(AccountState::stateString(AccountState::Disconnected)));
            QCOMPARE(imageOf(tray()->icon()), imageOf(theme->folderOfflineIcon(true)));
        }
    }

    void oneShareDialogPerPath()
    {
        auto state = restoreAlice();
        QVERIFY(state);
        const QString docs = localDir(QStringLiteral("docs"));
        QVERIFY(_folderMan->addFolder(state.data(), definition(QStringLiteral("docs"), docs)));
        const QString file = docs + QStringLiteral("a.txt");
        QVERIFY(writeFile(file, "a"));

        _gui->slotShowShareDialog(QStringLiteral("/a.txt"), file, ShareDialogStartPage::UsersAndGroups);
        QPointer<ShareDialog> first = _gui->shareDialog(file);
        QVERIFY(first);
        _gui->slotShowShareDialog(QStringLiteral("/a.txt"), file, ShareDialogStartPage::PublicLinks);
        QCOMPARE(_gui->shareDialog(file), first.data());
        QCOMPARE(_gui->shareDialogCount(), 1);

        // A path outside every folder opens nothing.
        _gui->slotShowShareDialog(QStringLiteral("/x"), QStringLiteral("/nowhere/x"), ShareDialogStartPage::UsersAndGroups);
        QCOMPARE(_gui->shareDialogCount(), 1);

        first->close();
        QTRY_VERIFY(!first);
        QCOMPARE(_gui->shareDialogCount(), 0);
        _gui->slotShowShareDialog(QStringLiteral("/a.txt"), file, ShareDialogStartPage::UsersAndGroups);
        QVERIFY(_gui->shareDialog(file));
        delete _gui->shareDialog(file);
    }

    void logWindowToggles()
    {
        _gui->slotToggleLogBrowser();
        QPointer<LogBrowser> log = _gui->logBrowser();
        QVERIFY(log && log->isVisible());
        _gui->slotToggleLogBrowser();
        QVERIFY(log && !log->isVisible());
        _gui->slotToggleLogBrowser();
        QCOMPARE(_gui->logBrowser(), log.data());
        QVERIFY(log->isVisible());
        delete log;
    }

    void unsupportedServerNotified()
    {
        FakeNotifications service;
        auto bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        const QString name = QStringLiteral("io.quaystone.test.Notifications");
        QVERIFY(bus.registerService(name));
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service, QDBusConnection::ExportAllSlots));
        Systray::setNotificationService(name);

        auto state = restoreAlice();
        QVERIFY(state);
        state->account()->setServerVersion(QStringLiteral("10.0.0"));
        QVERIFY(state->account()->serverVersionUnsupported());
        _gui->slotTrayMessageIfServerUnsupported(state->account().data());
        QTRY_COMPARE(service.received.size(), 1);
        QVERIFY(service.received.first().startsWith(QStringLiteral("Unsupported Server Version|The server on account ")));
        QVERIFY(service.received.first().contains(QStringLiteral("runs an unsupported version 10.0.0")));

        // A supported server brings no message.
        state->account()->setServerVersion(QStringLiteral("99.0.0"));
        _gui->slotTrayMessageIfServerUnsupported(state->account().data());
        QTest::qWait(0);
        QCOMPARE(service.received.size(), 1);

        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        bus.unregisterService(name);
        Systray::setNotificationService(QStringLiteral("org.freedesktop.Notifications"));
    }
};

QTEST_MAIN(TestFarHavenGui)
#include "testfarhavengui.moc"
