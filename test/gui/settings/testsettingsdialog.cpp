// The settings window: its title and names, the toolbar following the
// accounts, icon texts, geometry, shortcuts, restyling on a palette change,
// and the issues list opening the tray on the account's user.

#include "accounts/accountmanager.h"
#include "app/farhavengui.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "fixtures/netjobfixture.h"
#include "settings/accountsettings.h"
#include "settings/generalsettings.h"
#include "settings/networksettings.h"
#include "settings/settingsdialog.h"
#include "tray/systray.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QAction>
#include <QApplication>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

using namespace FHC;

// Opens the settings window on a controller made anew for each test and checks it from outside,
// through its toolbar actions, current page and window shortcuts. Accounts go through the global
// AccountManager, whose additions and removals must change the toolbar and the page of an open
// window. The order of toolbar actions matters, since tests pick buttons by index: accounts come
// first, then a separator, General and Network. Configuration goes to a temporary directory, and
// cleanup() clears the accounts, the controller and the palette between tests.
class TestSettingsDialog : public QObject
{
    Q_OBJECT

    QTemporaryDir _configDir;
    // Dialogs get this as a raw pointer. They live on the stack of the tests, so they are gone
    // before cleanup() resets it.
    std::unique_ptr<farHavenGui> _gui;

    /// An added account checks its connection: loopback addresses with nothing
    /// listening keep that from looking a name up or leaving the machine.
    static AccountState *addAccount(const QString &url, const QString &user = QStringLiteral("al"))
    {
        AccountPtr account = Account::create();
        // Address and credentials are set before the account is added, because an open window
        // builds the button and page from them right away.
        account->setUrl(QUrl(url));
        account->setCredentials(new NetJobTest::TestCredentials(user, QStringLiteral("pw")));
        return AccountManager::instance()->addAccount(account);
    }

    // Gives the toolbar as a list of texts, with "|" for an action without text, so one comparison
    // covers the separator's position as well as the names and their order.
    static QStringList toolbarTexts(const SettingsDialog &dialog)
    {
        QStringList out;
        for (QAction *action : dialog.toolBar()->actions())
            out.append(action->text().isEmpty() ? QStringLiteral("|") : action->text());
        return out;
    }

    // Searches the actions attached to the window itself, not those of the toolbar, and gives null
    // when none has these keys.
    static QAction *shortcut(const QWidget &widget, const QKeySequence &keys)
    {
        for (QAction *action : widget.actions()) {
            if (action->shortcut() == keys)
                return action;
        }
        return nullptr;
    }

    static QAction *checkedAction(const SettingsDialog &dialog)
    {
        for (QAction *action : dialog.toolBar()->actions()) {
            if (action->isChecked())
                return action;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        // Must come before the first controller or dialog, so that stored geometry lands in the
        // temporary directory and not in the user's own configuration.
        QVERIFY(ConfigFile::setConfDir(_configDir.path()));
        // Several tests hide or close their only window, which would otherwise make Qt quit the
        // application in the middle of the run.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init() { _gui = std::make_unique<farHavenGui>(nullptr); }

    void cleanup()
    {
        // The accounts are shut down while the controller still exists, and only then is it
        // destroyed.
        AccountManager::instance()->shutdown();
        _gui.reset();
        // Undoes the palette set in paletteRestyles(). It stands here because cleanup() also runs
        // after a test has failed halfway.
        QApplication::setPalette(QApplication::style()->standardPalette());
    }

    void issuesListOpensTheTrayOnTheUser()
    {
        // The tray made its users with the controller, and keeps those of earlier functions.
        UserModel *users = UserModel::instance();
        // Users are left over from earlier tests, so the test counts from here and expects two
        // more, not exactly two.
        const int before = users->rowCount();
        AccountState *first = addAccount(QStringLiteral("https://127.0.0.2/"));
        AccountState *second = addAccount(QStringLiteral("https://127.0.0.3/"));
        QCOMPARE(users->rowCount(), before + 2);
        // Makes the first user current, so that showing the issues of the second has to switch.
        // The spies are created after this, so they do not count this switch.
        users->switchCurrentUser(users->findUserIdForAccount(first));
        QSignalSpy selected(users, &UserModel::newUserSelected);
        QSignalSpy shown(Systray::instance(), &Systray::showWindow);

        SettingsDialog dialog(_gui.get());
        dialog.showIssuesList(second);
        QCOMPARE(users->currentUser()->accountState().data(), second);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(shown.size(), 1);
    }

    void withoutAccounts()
    {
        SettingsDialog dialog(_gui.get());
        QCOMPARE(dialog.objectName(), QStringLiteral("Settings"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("%1 Settings").arg(Theme::instance()->appNameGUI()));
        QVERIFY(dialog.findChild<QWidget *>(QStringLiteral("stack")));
        QCOMPARE(toolbarTexts(dialog), (QStringList { QStringLiteral("|"), QStringLiteral("General"), QStringLiteral("Network") }));
        QVERIFY(dialog.toolBar()->findChild<QToolButton *>(QStringLiteral("settingsdialog_toolbutton_General")));
        QVERIFY(dialog.toolBar()->findChild<QToolButton *>(QStringLiteral("settingsdialog_toolbutton_Network")));
        QTest::qWait(1); // the first page is chosen on the next turn of the loop
        QTRY_VERIFY(qobject_cast<GeneralSettings *>(dialog.currentPage()));
        // General is shown here, yet no toolbar button is checked.
        QVERIFY(!checkedAction(dialog));
        dialog.toolBar()->actions().at(2)->trigger();
        QVERIFY(qobject_cast<NetworkSettings *>(dialog.currentPage()));
    }

    void toolbarFollowsAccounts()
    {
        // Added before the window exists, so its button comes from the accounts found at
        // construction. The second one is added to an open window and tests the update.
        AccountState *first = addAccount(QStringLiteral("https://127.0.0.2/"));
        SettingsDialog dialog(_gui.get());
        dialog.show();
        QCOMPARE(toolbarTexts(dialog), (QStringList { QStringLiteral("al@127.0.0.2"), QStringLiteral("|"), QStringLiteral("General"), QStringLiteral("Network") }));
        QTRY_COMPARE(checkedAction(dialog), dialog.toolBar()->actions().first());

        // The newest account stands leftmost and is shown at once.
        AccountState *second = addAccount(QStringLiteral("http://127.0.0.2:8443/"), QStringLiteral("bo"));
        // The port stands in the address because 8443 was given explicitly; the first account has
        // none, so only its host appears. The scheme is left out for both.
        QCOMPARE(toolbarTexts(dialog).mid(0, 2), (QStringList { QStringLiteral("bo@127.0.0.2:8443"), QStringLiteral("al@127.0.0.2") }));
        auto page = qobject_cast<AccountSettings *>(dialog.currentPage());
        QVERIFY(page);
        QCOMPARE(page->accountsState(), second);
        QCOMPARE(page->objectName(), QStringLiteral("accountSettings_bo@127.0.0.2:8443"));
        // Under the icon the name is split at the @ into two lines, user above host, while the
        // tooltip keeps it in one piece.
        QCOMPARE(dialog.toolBar()->actions().at(0)->iconText(), QStringLiteral("bo\n127.0.0.2:8443"));
        QCOMPARE(dialog.toolBar()->actions().at(1)->iconText(), QStringLiteral("al\n127.0.0.2"));
        QCOMPARE(dialog.toolBar()->actions().at(0)->toolTip(), QStringLiteral("bo@127.0.0.2:8443"));
        QVERIFY(dialog.toolBar()->findChild<QToolButton *>(QStringLiteral("settingsdialog_toolbutton_bo@127.0.0.2:8443")));

        // Removing the shown account shows the first button left.
        AccountManager::instance()->deleteAccount(second);
        QCOMPARE(toolbarTexts(dialog).first(), QStringLiteral("al@127.0.0.2"));
        QCOMPARE(qobject_cast<AccountSettings *>(dialog.currentPage())->accountsState(), first);
        QVERIFY(dialog.isVisible());
        // With the last account gone the window hides itself, whereas removing the second one left
        // it open.
        AccountManager::instance()->deleteAccount(first);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(toolbarTexts(dialog), (QStringList { QStringLiteral("|"), QStringLiteral("General"), QStringLiteral("Network") }));
    }

    void geometryAndShortcuts()
    {
        // Kept outside the block, whose end destroys the first dialog before the second one is
        // built.
        QSize closedSize;
        {
            SettingsDialog dialog(_gui.get());
            dialog.resize(900, 700);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QAction *log = shortcut(dialog, QKeySequence(Qt::Key_F12));
            QVERIFY(log);
            log->trigger();
            // The browser may not exist before the first use, so the pointer is tested before its
            // visibility.
            QVERIFY(_gui->logBrowser() && _gui->logBrowser()->isVisible());
            // Ctrl+L hides the log window that F12 opened, so both keys act on the same one.
            shortcut(dialog, QKeySequence(Qt::CTRL + Qt::Key_L))->trigger();
            QVERIFY(!_gui->logBrowser()->isVisible());
            // Ctrl+W accepts, and every way of closing stores the geometry.
            closedSize = dialog.size();
            // The size was read from the window just before closing, not taken as 900 by 700,
            // because the window system may have changed it.
            shortcut(dialog, QKeySequence(QStringLiteral("Ctrl+W")))->trigger();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(!dialog.isVisible());
        }
        QVERIFY(QSettings(ConfigFile().configFile(), QSettings::IniFormat).contains(QStringLiteral("Settings/geometry")));
        SettingsDialog again(_gui.get());
        // The second dialog is neither resized nor shown, so this size has to come from the stored
        // geometry.
        QCOMPARE(again.size(), closedSize);
    }

    void paletteRestyles()
    {
        addAccount(QStringLiteral("https://127.0.0.2/"));
        SettingsDialog dialog(_gui.get());
        QSignalSpy styled(&dialog, &SettingsDialog::styleChanged);
        // With one account the indexes are 0 for its button, 1 for the separator and 2 for
        // General. The cache key changes when the icon is replaced, which is how the test notices
        // a new one.
        const qint64 lightIcon = dialog.toolBar()->actions().at(2)->icon().cacheKey();

        QPalette dark;
        dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
        // An unusual colour, chosen to be found again in the toolbar's style sheet as #123456.
        dark.setColor(QPalette::Base, QColor(0x12, 0x34, 0x56));
        dark.setColor(QPalette::Text, Qt::white);
        dark.setColor(QPalette::WindowText, Qt::white);
        QApplication::setPalette(dark);
        // Waits through the event loop, since the window may restyle itself only after the palette
        // change has been delivered.
        QTRY_VERIFY(!styled.isEmpty());
        QVERIFY(dialog.toolBar()->styleSheet().contains(QStringLiteral("background: #123456")));
        QVERIFY(dialog.toolBar()->actions().at(2)->icon().cacheKey() != lightIcon);
    }
};

QTEST_MAIN(TestSettingsDialog)
#include "testsettingsdialog.moc"
