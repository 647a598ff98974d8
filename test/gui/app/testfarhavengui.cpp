// The GUI controller: tray icon and tooltip over account states and folder
// results, new log files after finished runs, tray clicks, the settings
// window toggle, one share dialog per path with its reshare limit and wholly
// on the screen, the log window toggle, notifications and their fallbacks,
// and the missing-tray box.

#include "app/application.h"
#include "app/farhavengui.h"
#include "common/journal/syncjournalfilerecord.h"
#include "common/remotepermissions.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "fixtures/fakenotifications.h"
#include "fixtures/folderfixture.h"
#include "fixtures/webviewfixture.h"
#include "wizard/farhavensetupwizard.h"
#include "wizard/farhavenwizard.h"

#include <QDBusConnection>
#include <QAbstractButton>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QtTest>

using namespace FolderTest;

namespace {
// QIcon has no comparison of its own, so icons are compared as pixels of one fixed size.
QImage imageOf(const QIcon &icon)
{
    return icon.pixmap(32, 32).toImage();
}

// The tray names the program before each status text.
QString tip(const QString &text)
{
    return Theme::instance()->appNameGUI() + QStringLiteral(": ") + text;
}
}

// Cases call the controller's slots directly and read the effect from the shared tray object, the
// log or the window that opened. The tray, the logger and the notification service name outlive a
// single case, so a case that changes one of them has to put it back.
class TestFarHavenGui : public QObject, public FolderTest::Fixture
{
    Q_OBJECT

    std::unique_ptr<farHavenGui> _gui;

    // Looked up on each call and not stored, because notificationFallbacks() deletes the tray and
    // the next call here makes a new one.
    Systray *tray() { return Systray::instance(); }

    // A connected account whose folders the manager does not start on its own.
    AccountStatePtr connectedAlice()
    {
        auto state = restoreAlice();
        if (!state)
            return state;
        wire(state);
        _folderMan->setSyncEnabled(false);
        // A failed connection becomes a null pointer just like a failed restore, so callers need a
        // single check.
        return connectAndSettle(state) ? state : AccountStatePtr();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(initSuite());
        // Several cases close the last open window, which by default would make the application
        // quit in the middle of the suite.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        QVERIFY(initServer());
        resetFolders();
        makeManager();
        // Made last, once the server and the folder manager stand; cleanup() removes it first,
        // before the folders it watches.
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
        QCOMPARE(tray()->toolTip(), tip(QStringLiteral("Please sign in")));
        QCOMPARE(imageOf(tray()->icon()), imageOf(Theme::instance()->folderOfflineIcon(true)));

        // A plain click without an account starts the setup wizard; other clicks do nothing.
        LogRecorder log;
        // The clicks without effect come first, while the log cannot yet hold the wizard's
        // message, so its absence proves something.
        _gui->slotTrayClicked(QSystemTrayIcon::DoubleClick);
        _gui->slotTrayClicked(QSystemTrayIcon::Context);
        QVERIFY(!log.text().contains(QStringLiteral("starting setup wizard")));
        _gui->slotTrayClicked(QSystemTrayIcon::Trigger);
        QVERIFY(log.text().contains(QStringLiteral("No configured folders yet, starting setup wizard")));
        QVERIFY(log.text().contains(QStringLiteral("Opening the setup wizard")));
        QVERIFY(FarhavenSetupWizard::running());
        // The wizard disappears only once the event loop runs, hence the wait; left open, it would
        // still be running in the next case.
        FarhavenSetupWizard::running()->wizard()->reject();
        QTRY_VERIFY(!FarhavenSetupWizard::running());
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
            // The only folder is paused, which is what makes "all folders paused" true for this
            // row.
            folder->setSyncPaused(true);
        }
        if (situation == QLatin1String("disconnected")) {
            // Set directly on the account state, so the row needs no real loss of the connection.
            state->setState(AccountState::Disconnected);
        }
        _gui->slotComputeOverallSyncStatus();

        const auto theme = Theme::instance();
        if (situation == QLatin1String("nofolder")) {
            QCOMPARE(tray()->toolTip(), tip(QStringLiteral("There are no sync folders configured.")));
            // An account without folders shows the problem icon although it is connected.
            QCOMPARE(imageOf(tray()->icon()), imageOf(theme->syncStateIcon(SyncResult::Problem, true)));
        } else if (situation == QLatin1String("paused")) {
            QCOMPARE(tray()->toolTip(), tip(QStringLiteral("Account synchronization is disabled")));
            QCOMPARE(imageOf(tray()->icon()), imageOf(theme->syncStateIcon(SyncResult::Paused, true)));
        } else {
            // The account's name follows this prefix and is left open; the state's text is checked
            // separately on the next line.
            QVERIFY(tray()->toolTip().startsWith(tip(QStringLiteral("Disconnected from accounts:\n\nAccount "))));
            QVERIFY(tray()->toolTip().contains(AccountState::stateString(AccountState::Disconnected)));
            QCOMPARE(imageOf(tray()->icon()), imageOf(theme->folderOfflineIcon(true)));
        }
    }

    void trayFollowsFolderResults_data()
    {
        QTest::addColumn<QStringList>("aliases");
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QList<bool>>("conflicts");
        QTest::addColumn<QList<bool>>("heldBack"); // the error blacklist held an item back
        QTest::addColumn<int>("icon");
        QTest::addColumn<QStringList>("texts"); // per folder, in alias order
        using S = SyncResult;
        // A single folder's problem counts as success: only its conflicts and what is held back warn.
        QTest::newRow("one folder, problem") << QStringList { "docs" } << QList<int> { S::Problem } << QList<bool> { false }
                                             << QList<bool> { false } << int(S::Success) << QStringList { "Last Sync was successful." };
        QTest::newRow("one folder, problem with conflicts")
            << QStringList { "docs" } << QList<int> { S::Problem } << QList<bool> { true } << QList<bool> { false } << int(S::Problem)
            << QStringList { "Sync finished with unresolved conflicts." };
        // Icon and text differ on purpose: the held-back item turns the icon to a problem, while
        // the folder's line still reports success.
        QTest::newRow("one folder, an item held back")
            << QStringList { "docs" } << QList<int> { S::Problem } << QList<bool> { false } << QList<bool> { true } << int(S::Problem)
            << QStringList { "Last Sync was successful." };
        QTest::newRow("two folders, one holding an item back")
            << QStringList { "a", "b" } << QList<int> { S::Success, S::Problem } << QList<bool> { false, false } << QList<bool> { false, true }
            << int(S::Problem) << QStringList { "Last Sync was successful.", "Last Sync was successful." };
        // Statuses follow the given order c, a, b, but texts follow the sorted one. So c is the
        // success, a the error and b the problem, and the first text, the empty one, belongs to a.
        // The single error decides the icon for all three.
        QTest::newRow("three folders, one error")
            << QStringList { "c", "a", "b" } << QList<int> { S::Success, S::Error, S::Problem } << QList<bool> { false, false, false }
            << QList<bool> { false, false, false } << int(S::Error) << QStringList { "", "Last Sync was successful.", "Last Sync was successful." };
    }
    void trayFollowsFolderResults()
    {
        QFETCH(QStringList, aliases);
        QFETCH(QList<int>, statuses);
        QFETCH(QList<bool>, conflicts);
        QFETCH(QList<bool>, heldBack);
        QFETCH(int, icon);
        QFETCH(QStringList, texts);
        auto state = connectedAlice();
        QVERIFY(state);
        // QMap iterates in key order, which gives the alias order that `texts` is written in,
        // whatever order the folders were added in.
        QMap<QString, Folder *> byAlias;
        for (int i = 0; i < aliases.size(); ++i) {
            auto folder = _folderMan->addFolder(state.data(), definition(aliases.at(i), localDir(aliases.at(i))));
            QVERIFY(folder);
            // The result is set by hand, without a real run, so a row can combine states freely.
            folder->setSyncState(SyncResult::Status(statuses.at(i)));
            if (conflicts.at(i)) {
                // Called by name as a direct call, so the slot has finished when this returns. The
                // name is resolved only at run time, and the check fails if it no longer matches.
                QVERIFY(QMetaObject::invokeMethod(folder, "slotFolderConflicts", Qt::DirectConnection, Q_ARG(QString, aliases.at(i)),
                    Q_ARG(QStringList, QStringList { QStringLiteral("a (conflicted copy 2026-12-15 021500).txt") })));
            }
            if (heldBack.at(i)) {
                auto item = SyncFileItemPtr::create();
                item->_file = QStringLiteral("refused.txt");
                item->_instruction = TREELAY_INSTRUCTION_IGNORE;
                item->_direction = SyncFileItem::Up;
                // This status is what marks the item as held back by the error blacklist; the
                // folder learns of it as if a run had just completed the item.
                item->_status = SyncFileItem::BlacklistedError;
                QVERIFY(QMetaObject::invokeMethod(folder, "slotItemCompleted", Qt::DirectConnection, Q_ARG(FHC::SyncFileItemPtr, item)));
            }
            byAlias.insert(aliases.at(i), folder);
        }
        _gui->slotComputeOverallSyncStatus();

        const auto theme = Theme::instance();
        const QImage expected = imageOf(theme->syncStateIcon(SyncResult::Status(icon), true));
        QCOMPARE(imageOf(tray()->icon()), expected);
        // The states told apart must look apart, or the comparison above proves nothing.
        for (auto other : { SyncResult::Success, SyncResult::Problem, SyncResult::Error }) {
            if (other != icon)
                QVERIFY(imageOf(theme->syncStateIcon(other, true)) != expected);
        }

        QStringList lines;
        int i = 0;
        for (auto folder : qAsConst(byAlias))
            lines.append(QStringLiteral("Folder %1: %2").arg(folder->shortGuiLocalPath(), texts.at(i++)));
        // The program's name stands once in front of the first line and is not repeated for each
        // folder.
        QCOMPARE(tray()->toolTip(), tip(lines.join(QLatin1Char('\n'))));
    }

    void finishedRunStartsNextLogFile_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("nextFile");
        using S = SyncResult;
        // These first four states end a run and start a new file. A setup error, although an
        // error, does not, and neither do the states before, during or between runs.
        QTest::newRow("success") << int(S::Success) << true;
        QTest::newRow("problem") << int(S::Problem) << true;
        QTest::newRow("abort requested") << int(S::SyncAbortRequested) << true;
        QTest::newRow("error") << int(S::Error) << true;
        QTest::newRow("setup error") << int(S::SetupError) << false;
        QTest::newRow("running") << int(S::SyncRunning) << false;
        QTest::newRow("preparing") << int(S::SyncPrepare) << false;
        QTest::newRow("not yet started") << int(S::NotYetStarted) << false;
        QTest::newRow("paused") << int(S::Paused) << false;
    }
    void finishedRunStartsNextLogFile()
    {
        QFETCH(int, status);
        QFETCH(bool, nextFile);
        auto state = restoreAlice();
        QVERIFY(state);
        _folderMan->setSyncEnabled(false);
        auto folder = _folderMan->addFolder(state.data(), definition(QStringLiteral("docs"), localDir(QStringLiteral("docs"))));
        QVERIFY(folder);
        folder->setSyncState(SyncResult::Status(status));

        QTemporaryDir logDir;
        auto logger = Logger::instance();
        logger->setLogDir(logDir.path());
        // Read after the directory is set, so the comparison further down sees only what the state
        // change did.
        const QString before = logger->logFile();
        LogRecorder log;
        _gui->slotSyncStateChange(folder);
        const QString after = logger->logFile();
        // The logger is shared by the whole process. It is reset before the first check because a
        // failing check leaves the function at once, and the logger would then keep pointing into
        // a temporary directory that is gone.
        logger->setLogFile(QString());
        logger->setLogDir(QString());

        QVERIFY(log.text().contains(QStringLiteral("Sync state changed for folder ")));
        QVERIFY(log.text().contains(folder->remoteUrl().toString()));
        QVERIFY(log.text().contains(folder->syncResult().statusString()));
        QCOMPARE(after != before, nextFile);
        // Zero files in the other rows also shows that setting the directory creates none by
        // itself.
        QCOMPARE(QDir(logDir.path()).entryList(QDir::Files).size(), nextFile ? 1 : 0);
        if (nextFile)
            QCOMPARE(QFileInfo(after).absolutePath(), QFileInfo(logDir.path()).absoluteFilePath());
    }

    void settingsWindowToggles()
    {
        QVERIFY(restoreAlice());
        _gui->slotOpenSettingsDialog();
        QPointer<SettingsDialog> settings = _gui->settingsDialog();
        QVERIFY(settings);
        // The slot acts on whether the window is active, and activation arrives later from the
        // window system, so the next request has to wait for it.
        QTRY_COMPARE(QApplication::activeWindow(), settings.data());

        // Active: the request closes it, and closing deletes it.
        _gui->slotOpenSettingsDialog();
        // QPointer turns null when the object is destroyed, so this waits for the deletion and not
        // just for the window to hide.
        QTRY_VERIFY(!settings);

        // Behind another window: the request brings the same window back to the front.
        _gui->slotOpenSettingsDialog();
        settings = _gui->settingsDialog();
        QVERIFY(settings);
        // A second window of this program takes the focus, leaving the settings window open but
        // inactive.
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &other);
        _gui->slotOpenSettingsDialog();
        // The same pointer shows that no second window was made.
        QCOMPARE(_gui->settingsDialog(), settings.data());
        QTRY_COMPARE(QApplication::activeWindow(), settings.data());
        QVERIFY(settings->isVisible());
        delete settings;
    }

    void notificationFallbacks()
    {
        // No notification service answers: the icon shows the message itself.
        Systray::setNotificationService(QStringLiteral("io.quaystone.test.Absent"));
        {
            // This recorder ends with the block. The second part checks that the same message is
            // absent and needs a recorder that starts empty.
            LogRecorder log;
            _gui->slotShowTrayMessage(QStringLiteral("Title"), QStringLiteral("first message"));
            QTRY_VERIFY(log.text().contains(QStringLiteral("No notification service:")));
            QVERIFY(!log.text().contains(QStringLiteral("Tray not ready")));
        }
        // The service name is a static setting and would otherwise stay on the absent service for
        // the cases that follow.
        Systray::setNotificationService(QStringLiteral("org.freedesktop.Notifications"));

        // Without a tray nothing is shown; the message goes to the log, and the
        // controller's other tray work is skipped rather than crashing.
        delete tray();
        // The controller's accessor reports the missing tray as null, while the test's own tray()
        // would create a new one and spoil the situation.
        QVERIFY(!_gui->tray());
        LogRecorder log;
        _gui->slotShowOptionalTrayMessage(QStringLiteral("Title"), QStringLiteral("second message"));
        QVERIFY(log.text().contains(QStringLiteral("Tray not ready: ")));
        QVERIFY(log.text().contains(QStringLiteral("second message")));
        QVERIFY(!log.text().contains(QStringLiteral("No notification service:")));
        // The calls from here to the last check have no result to compare; the case passes this
        // part by coming back from each of them.
        _gui->slotComputeOverallSyncStatus();
        _gui->slotTrayClicked(QSystemTrayIcon::Trigger);
        _gui->slotOpenMainDialog();
        _gui->hideAndShowTray();
        QVERIFY(tray()); // the next request makes a new one
    }

    void shareDialogReshareLimit_data()
    {
        QTest::addColumn<bool>("record");
        QTest::addColumn<QString>("permissions"); // the server's letters; empty: unknown
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QByteArray>("numericFileId");
        QTest::newRow("no record") << false << QString() << 19 << QByteArray();
        // The stored file id is "00012345oc1abcdef"; the dialog must report only its leading
        // digits, zeros included.
        QTest::newRow("reshare allowed") << true << "RDNVW" << 19 << QByteArray("00012345");
        // The same letters without "R": the limit drops from 19 to 0, so nothing may be shared on.
        QTest::newRow("reshare missing") << true << "DNVW" << 0 << QByteArray("00012345");
        // Unknown permissions do not restrict: the limit stays 19, as without a record, but the
        // file id is known.
        QTest::newRow("permissions unknown") << true << QString() << 19 << QByteArray("00012345");
    }
    void shareDialogReshareLimit()
    {
        QFETCH(bool, record);
        QFETCH(QString, permissions);
        QFETCH(int, maximum);
        QFETCH(QByteArray, numericFileId);
        auto state = restoreAlice();
        QVERIFY(state);
        // The server's default of 19 is where the expected maximum in the rows comes from.
        state->account()->setCapabilities({ { QStringLiteral("files_sharing"), QVariantMap { { QStringLiteral("default_permissions"), 19 } } } });
        _folderMan->setSyncEnabled(false);
        const QString docs = localDir(QStringLiteral("docs"));
        auto folder = _folderMan->addFolder(state.data(), definition(QStringLiteral("docs"), docs));
        QVERIFY(folder);
        const QString file = docs + QStringLiteral("sub/a.txt");
        QVERIFY(writeFile(file, "a"));
        if (record) {
            SyncJournalFileRecord rec;
            // Relative to the folder's root and without a leading slash, unlike the path handed to
            // the slot below.
            rec._path = "sub/a.txt";
            rec._type = ItemTypeFile;
            rec._modtime = 1;
            rec._etag = "e1";
            rec._fileId = "00012345oc1abcdef";
            // With no letters the field keeps its default value, which is how the "unknown" row
            // comes about.
            if (!permissions.isEmpty())
                rec._remotePerm = RemotePermissions::fromServerString(permissions);
            QVERIFY(folder->journal()->setFileRecord(rec));
        }

        _gui->slotShowShareDialog(QStringLiteral("/sub/a.txt"), file, ShareDialogStartPage::UsersAndGroups);
        // Dialogs are looked up by local path, the second argument of the call above.
        QPointer<ShareDialog> dialog = _gui->shareDialog(file);
        QVERIFY(dialog);
        QCOMPARE(dialog->maxSharingPermissions(), maximum);
        QCOMPARE(dialog->numericFileId(), numericFileId);
        delete dialog;
    }

    // The box must not hold start-up in a loop of its own: it is open when the call returns.
    void missingTrayWarning()
    {
        warnSystray();
        QPointer<QMessageBox> box;
        // The call returns no pointer to the box, so it is searched for among the visible
        // top-level windows.
        for (auto widget : QApplication::topLevelWidgets()) {
            if (auto candidate = qobject_cast<QMessageBox *>(widget); candidate && candidate->isVisible())
                box = candidate;
        }
        QVERIFY(box);
        QVERIFY(!box->parentWidget());
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box->windowTitle(), QStringLiteral("System Tray not available"));
        QCOMPARE(box->textFormat(), Qt::RichText);
        QCOMPARE(box->text(),
            QStringLiteral("%1 requires on a working system tray. If you are running XFCE, please follow "
                           "<a href=\"https://docs.xfce.org/xfce/xfce4-panel/systray\">these instructions</a>. "
                           "Otherwise, please install a system tray application such as \"trayer\" and try again.")
                .arg(Theme::instance()->appNameGUI()));
        // Clicking the button must also delete the box, since the test holds only a QPointer and
        // waits for it to turn null.
        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!box);
    }

    // Alice's folder "docs" with one file: the file's path, empty when it could not be made.
    QString aliceFileInDocs(AccountStatePtr *state)
    {
        *state = restoreAlice();
        const QString docs = localDir(QStringLiteral("docs"));
        // The state is tested first, so a failed restore is never dereferenced. The folder gets a
        // raw pointer, while the caller keeps the shared one through the argument.
        if (!*state || !_folderMan->addFolder(state->data(), definition(QStringLiteral("docs"), docs)))
            return QString();
        const QString file = docs + QStringLiteral("a.txt");
        return writeFile(file, "a") ? file : QString();
    }

    void oneShareDialogPerPath()
    {
        AccountStatePtr state;
        const QString file = aliceFileInDocs(&state);
        QVERIFY(!file.isEmpty());

        _gui->slotShowShareDialog(QStringLiteral("/a.txt"), file, ShareDialogStartPage::UsersAndGroups);
        QPointer<ShareDialog> first = _gui->shareDialog(file);
        QVERIFY(first);
        // Asks for another start page on purpose: the path alone decides, so the open dialog is
        // used again.
        _gui->slotShowShareDialog(QStringLiteral("/a.txt"), file, ShareDialogStartPage::PublicLinks);
        QCOMPARE(_gui->shareDialog(file), first.data());
        QCOMPARE(_gui->shareDialogCount(), 1);

        // A path outside every folder opens nothing.
        _gui->slotShowShareDialog(QStringLiteral("/x"), QStringLiteral("/nowhere/x"), ShareDialogStartPage::UsersAndGroups);
        QCOMPARE(_gui->shareDialogCount(), 1);

        first->close();
        // The dialog is deleted after close() returns, through the event loop; only then must the
        // count fall to 0 and the path be free for a new dialog.
        QTRY_VERIFY(!first);
        QCOMPARE(_gui->shareDialogCount(), 0);
        _gui->slotShowShareDialog(QStringLiteral("/a.txt"), file, ShareDialogStartPage::UsersAndGroups);
        QVERIFY(_gui->shareDialog(file));
        delete _gui->shareDialog(file);
    }

    // A geometry saved on a larger screen or another desktop: the dialog opens
    // wholly on the available area of this one, title bar and all.
    void shareDialogOpensOnScreen_data()
    {
        QTest::addColumn<QPoint>("fromCorner"); // the saved place, from the available area's bottom-right corner
        // The offset places the top-left corner, so only 100 pixels remain to the right and a
        // wider dialog reaches past the edge.
        QTest::newRow("past the right edge") << QPoint(-100, -400);
        QTest::newRow("past the bottom edge") << QPoint(-500, -60);
        QTest::newRow("past both") << QPoint(-20, -20);
        // How far left this lands depends on the screen: on an area 800 pixels wide starting at 0,
        // the right edge is 799 and the dialog starts at 799 - 1000 = -201.
        QTest::newRow("left of the screen") << QPoint(-1000, -400);
    }
    void shareDialogOpensOnScreen()
    {
        QFETCH(QPoint, fromCorner);
        AccountStatePtr state;
        const QString file = aliceFileInDocs(&state);
        QVERIFY(!file.isEmpty());
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();

        _gui->slotShowShareDialog(QStringLiteral("/a.txt"), file, ShareDialogStartPage::UsersAndGroups);
        QPointer<ShareDialog> first = _gui->shareDialog(file);
        QVERIFY(first);
        first->move(available.bottomRight() + fromCorner);
        first->reject(); // keeps its geometry for the next one
        // The first dialog has to be gone, or the next request would bring back the same window
        // and no saved geometry would be read.
        QTRY_VERIFY(!first);

        _gui->slotShowShareDialog(QStringLiteral("/a.txt"), file, ShareDialogStartPage::UsersAndGroups);
        QPointer<ShareDialog> again = _gui->shareDialog(file);
        QVERIFY(again && again->isVisible());
        // The frame includes the title bar and borders, which geometry() leaves out; a title bar
        // above the screen would otherwise go unnoticed.
        const QRect frame = again->frameGeometry();
        QVERIFY2(available.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
        delete again;
        // The saved geometry would carry over to the next row and to later cases that open a share
        // dialog. The temporary object writes the removal out when it is destroyed.
        QSettings(ConfigFile().configFile(), QSettings::IniFormat).remove(QStringLiteral("SharingDialog"));
    }

    void logWindowToggles()
    {
        _gui->slotToggleLogBrowser();
        QPointer<LogBrowser> log = _gui->logBrowser();
        QVERIFY(log && log->isVisible());
        _gui->slotToggleLogBrowser();
        // Unlike the settings window, this one is only hidden: the pointer stays valid, and the
        // third request must show the same object again.
        QVERIFY(log && !log->isVisible());
        _gui->slotToggleLogBrowser();
        QCOMPARE(_gui->logBrowser(), log.data());
        QVERIFY(log->isVisible());
        delete log;
    }

    void unsupportedServerNotified()
    {
        FakeNotifications service(QStringLiteral("io.quaystone.test.Notifications"));
        QVERIFY(service.isRegistered());

        auto state = restoreAlice();
        QVERIFY(state);
        state->account()->setServerVersion(QStringLiteral("10.0.0"));
        // Confirms that this version really counts as unsupported, so a missing message cannot be
        // blamed on the set-up.
        QVERIFY(state->account()->serverVersionUnsupported());
        _gui->slotTrayMessageIfServerUnsupported(state->account().data());
        // The message travels over D-Bus and arrives through the event loop, so the count needs a
        // wait.
        QTRY_COMPARE(service.received.size(), 1);
        // The fake service records title and text as one string joined by "|", so a single prefix
        // covers the whole title and the start of the text.
        QVERIFY(service.received.first().startsWith(QStringLiteral("Unsupported Server Version|The server on account ")));
        QVERIFY(service.received.first().contains(QStringLiteral("runs an unsupported version 10.0.0")));

        // A supported server brings no message.
        state->account()->setServerVersion(QStringLiteral("99.0.0"));
        _gui->slotTrayMessageIfServerUnsupported(state->account().data());
        QTest::qWait(0);
        QCOMPARE(service.received.size(), 1);
    }
};

WEBVIEW_TEST_MAIN(TestFarHavenGui)
#include "testfarhavengui.moc"
