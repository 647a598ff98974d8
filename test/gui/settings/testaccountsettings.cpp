// The account page on a real account, folders and the test server: the
// connection line, quota and banner; signing out and in; removing the
// account; the folder menus and actions; adding a folder through the wizard
// up to a real sync; virtual files; the big-folder notice and the apply bar.

#include "common/utility.h"
#include "common/vfs/plugin.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "desktop/guiutility.h"
#include "fixtures/e2efixture.h"
#include "fixtures/folderfixture.h"
#include "fixtures/rawsqlite.h"
#include "fixtures/scriptedprompter.h"
#include "folders/folder.h"
#include "gui/settings/selectivesynctree.h"
#include "network/account.h"
#include "settings/accountsettings.h"
#include "settings/foldercreationdialog.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusmodel.h"
#include "settings/folderstatusview.h"
#include "settings/folderwizard.h"
#include "settings/folderwizardlocalpath.h"
#include "settings/folderwizardremotepath.h"
#include "settings/folderwizardselectivesync.h"
#include "settings/ignorelisttablewidget.h"
#include "settings/selectivesyncwidget.h"

#include <KMessageWidget>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextDocument>
#include <QTreeWidget>

using namespace FHC;

namespace {
// Turns a label's rich text into what a user reads. Escaped characters come back as themselves,
// while a tag that was not escaped would vanish from the result, so comparing the outcome also
// checks the escaping.
QString plain(const QString &html)
{
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

/// A menu's entries as "text" for enabled and "text (off)" for disabled ones; submenus as "text: [...]".
QStringList entries(QMenu *menu)
{
    // Separators are skipped, so the expected lists hold texts alone. Submenus are read by
    // recursion: an enabled submenu S with entries a and b gives "S: [a, b]".
    QStringList out;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        QString text = action->text();
        if (!action->isEnabled())
            text += QStringLiteral(" (off)");
        if (action->menu())
            text += QStringLiteral(": [") + entries(action->menu()).join(QStringLiteral(", ")) + QLatin1Char(']');
        out << text;
    }
    return out;
}
}

// Drives a real account page against the test server. init() creates alice's directories and
// connects her; a test then adds its folders, builds the page with makePage() and works through
// menus, slots and child widgets. Questions, menus and dialogs are answered by a scripted prompter
// that is set up before the action that asks. Results are read from the model, the journal, the
// folder manager or the server's request list, with QTRY macros where they arrive through the
// event loop.
class TestAccountSettings : public QObject, public FolderTest::Fixture
{
    Q_OBJECT

    AccountStatePtr _state;
    // Built from the raw pointer of _state, so the page must go first. The declaration order
    // ensures that on destruction, and cleanup() does it explicitly.
    std::unique_ptr<AccountSettings> _page;

    template <typename T>
    T *ui(const char *name) const
    {
        // Finds a widget by object name and type. The callers use the result without a null check,
        // so renaming a widget in the page makes these tests crash instead of fail.
        return _page->findChild<T *>(QLatin1String(name));
    }

    AccountSettings *makePage()
    {
        // A page from an earlier call is replaced. The page has to be shown because isVisible() is
        // false for children of a hidden parent, and the fixed size gives the rows a stable
        // geometry for the mouse clicks.
        _page = std::make_unique<AccountSettings>(_state.data());
        _page->resize(700, 600);
        _page->show();
        return _page.get();
    }

    // Looked up anew on each call, since a plain QModelIndex must not be kept across changes to
    // the model. The empty path stands for the folder's own row.
    QModelIndex folderRow(Folder *folder) const { return _page->model()->indexForPath(folder, QString()); }

    /// Expands a folder row and waits for its listing.
    bool listFolder(Folder *folder)
    {
        const QModelIndex row = folderRow(folder);
        // Expanding is what makes the view ask the model for the children.
        _page->folderList()->expand(row);
        // Having a child is not enough, because a row that is not a subfolder can stand there as
        // well; so the kind of the first child is checked too. The folder row is looked up again
        // in each round, as the listing changes the model.
        return QTest::qWaitFor([&] { return _page->model()->rowCount(folderRow(folder)) > 0 && _page->model()->classify(_page->model()->index(0, 0, folderRow(folder))) == FolderStatusModel::SubfolderRow; }, 10000);
    }

    QAction *action(QMenu *menu, const QString &text) { return PromptTest::ScriptedPrompter::findAction(menu, text); }

    /// Runs the folder's sync and waits for its end.
    bool syncOnce(Folder *folder)
    {
        // The spy is connected before the start, so a sync that ends early is not missed. False
        // means that no end was seen within 20 seconds; whether the sync succeeded is for the
        // caller to check.
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        return finished.wait(20000);
    }

    static QString bookmarks()
    {
        // The bookmark list of the GTK file dialogs. A missing file reads as empty, so a test
        // looking for an entry fails in its own comparison.
        QFile file(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/gtk-3.0/bookmarks"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private slots:
    void initTestCase()
    {
        // The tests compare formatted numbers such as "33.3", which would have a decimal comma
        // under some system locales.
        QLocale::setDefault(QLocale::c());
        QVERIFY(initSuite());
    }

    void init()
    {
        QVERIFY(initServerWithoutPush());
        // Deep and Flat are the two subfolders the tests list, exclude and encrypt; Music serves
        // as a second folder to show that an action hits the right one.
        for (const char *dir : { "/Docs/Deep", "/Docs/Flat", "/Music" })
            _server->createDirectory(QStringLiteral("alice"), QLatin1String(dir));
        _state = connectedAlice();
        QVERIFY(_state);
        // Some tests switch this on in the configuration, and it changes the folder menu, so it is
        // put back before each test.
        ConfigFile().setValue(QStringLiteral("showExperimentalOptions"), false);
    }

    void cleanup()
    {
        // The page goes before the account state and the folders it displays.
        _page.reset();
        _state.reset();
        resetFolders();
    }

    void connectionLabel_data()
    {
        // The state travels as an int and is cast back in the test. Besides the two placeholders
        // named below, %3 stands for the application's name.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("text"); // %1: the server address, %2: the user
        QTest::addColumn<bool>("errorStyle");
        QTest::newRow("connected") << int(AccountState::Connected) << QString() << QStringLiteral("Connected to %1 as %2.") << false;
        // The warning is a second line of the label, and this is the one row that expects the
        // error style.
        QTest::newRow("unsupported version") << int(AccountState::Connected) << QStringLiteral("12.0.0")
                                             << QStringLiteral("Connected to %1 as %2.\nThe server version 12.0.0 is unsupported! Proceed at your own risk.") << true;
        QTest::newRow("unavailable") << int(AccountState::ServiceUnavailable) << QString() << QStringLiteral("Server %1 is temporarily unavailable.") << false;
        QTest::newRow("maintenance") << int(AccountState::MaintenanceMode) << QString() << QStringLiteral("Server %1 is currently in maintenance mode.") << false;
        QTest::newRow("signed out") << int(AccountState::SignedOut) << QString() << QStringLiteral("Signed out from %1 as %2.") << false;
        QTest::newRow("asking") << int(AccountState::AskingCredentials) << QString() << QStringLiteral("Connecting to %1 as %2 …") << false;
        QTest::newRow("network error") << int(AccountState::NetworkError) << QString() << QStringLiteral("No connection to %3 at %1.") << false;
        QTest::newRow("configuration error") << int(AccountState::ConfigurationError) << QString() << QStringLiteral("Server configuration error: %3 at %1.") << false;
        QTest::newRow("disconnected") << int(AccountState::Disconnected) << QString() << QStringLiteral("No %3 connection configured.") << false;
    }

    void connectionLabel()
    {
        QFETCH(int, state);
        QFETCH(QString, version);
        QFETCH(QString, text);
        QFETCH(bool, errorStyle);
        makePage();
        // The version must be in place before the state changes, so that the label is built with
        // it.
        if (!version.isEmpty())
            _state->account()->setServerVersion(version);
        _state->setState(AccountState::State(state));
        // The slot is called directly, so the check does not depend on when the state's signal is
        // delivered.
        _page->slotAccountStateChanged();
        auto label = ui<QLabel>("connectLabel");
        const QString server = _server->url().toString();
        // The label shows the display name when the server has supplied one and the login name
        // otherwise.
        const QString user = _state->account()->davDisplayName().isEmpty() ? QStringLiteral("alice") : _state->account()->davDisplayName();
        QStringList lines;
        // Each line is converted by itself because HTML treats a newline as a space, which would
        // join the version warning to the line above.
        for (const QString &line : label->text().split(QLatin1Char('\n')))
            lines << plain(line);
        // Works on a copy, since `text` is searched for "%1" again below. replace() copes with
        // texts that lack a placeholder, where arg() would fill the wrong one.
        const QString wanted = QString(text).replace(QStringLiteral("%1"), server).replace(QStringLiteral("%2"), user).replace(QStringLiteral("%3"), Theme::instance()->appNameGUI());
        QCOMPARE(lines.join(QLatin1Char('\n')), wanted);
        // This colour occurs in the label's style sheet when the error style is on.
        QCOMPARE(label->styleSheet().contains(QStringLiteral("#bb4d4d")), errorStyle);
        if (text.contains(QStringLiteral("%1")))
            QVERIFY(label->text().contains(QStringLiteral("href=\"%1\"").arg(server)));
        // Folder rows can be opened while connected and in no other state of this table; an
        // unsupported server version does not prevent it.
        QCOMPARE(_page->folderList()->itemsExpandable(), state == AccountState::Connected);
    }

    void connectionLabelHidesUserInfoAndEscapes()
    {
        QUrl url = _server->url();
        url.setUserName(QStringLiteral("alice"));
        url.setPassword(QStringLiteral("hunter2"));
        // The account's address now carries a user name and password, and the display name looks
        // like markup: two things that must not reach the label as they are.
        _state->account()->setUrl(url);
        _state->account()->setDavDisplayName(QStringLiteral("<b>Al & Co</b>"));
        // Records from before the page is built, so messages logged during its construction are
        // covered too.
        CredsTest::LogRecorder log;
        makePage();
        const QString text = ui<QLabel>("connectLabel")->text();
        QVERIFY(!text.contains(QStringLiteral("hunter2")));
        QVERIFY(!text.contains(QStringLiteral("alice@")));
        QVERIFY(!log.text().contains(QStringLiteral("hunter2")));
        // The link leads to the address without the user name and password.
        QVERIFY(text.contains(QStringLiteral("href=\"%1\"").arg(_server->url().toString())));
        // Had the display name been inserted without escaping, its tags would be missing from the
        // plain text.
        QCOMPARE(plain(text), QStringLiteral("Connected to %1 as <b>Al & Co</b>.").arg(_server->url().toString()));
    }

    void quota_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<bool>("bar");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("toolTip");
        // %1 is the used amount, %2 the total and %3 the percentage, so the percentage is passed
        // last although it is read second.
        const QString tip = QStringLiteral("%1 (%3%) of %2 in use. Some folders, including network mounted or shared folders, might have different limits.");
        const auto size = [](qint64 bytes) { return Utility::octetsToString(bytes); };
        const qint64 mib = 1024 * 1024;
        // 1 of 3 MiB is 33.33 %: the bar takes whole percents and shows 33, the tool tip keeps one
        // decimal, 33.3.
        QTest::newRow("a third") << 3 * mib << mib << true << 33 << QStringLiteral("%1 of %2 in use").arg(size(mib), size(3 * mib))
                                 << tip.arg(size(mib), size(3 * mib), QStringLiteral("33.3"));
        // 5 of 1000 bytes is 0.5 %, which the bar rounds up to 1 while the tool tip still says
        // 0.5.
        QTest::newRow("half rounds up") << qint64(1000) << qint64(5) << true << 1 << QStringLiteral("%1 of %2 in use").arg(size(5), size(1000))
                                        << tip.arg(size(5), size(1000), QStringLiteral("0.5"));
        // 2 MiB of 1 MiB is 200 %. The bar stops at its end, 100, and the tool tip gives the real
        // figure.
        QTest::newRow("over quota") << mib << 2 * mib << true << 100 << QStringLiteral("%1 of %2 in use").arg(size(2 * mib), size(mib))
                                    << tip.arg(size(2 * mib), size(mib), QStringLiteral("200"));
        // With a total of 0 or -1 the used amount is not shown either, although 5000 is passed.
        // With -2 and -3 it is shown, but without a total. The value column holds -1 where no bar
        // is expected.
        QTest::newRow("no information") << qint64(0) << qint64(5000) << false << -1 << QStringLiteral("Currently there is no storage usage information available.") << QString();
        QTest::newRow("not computed") << qint64(-1) << qint64(5000) << false << -1 << QStringLiteral("Currently there is no storage usage information available.") << QString();
        QTest::newRow("unknown") << qint64(-2) << 5 * mib << false << -1 << QStringLiteral("%1 in use").arg(size(5 * mib)) << QString();
        QTest::newRow("unlimited") << qint64(-3) << 5 * mib << false << -1 << QStringLiteral("%1 in use").arg(size(5 * mib)) << QString();
    }

    void quota()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, used);
        QFETCH(bool, bar);
        QFETCH(int, value);
        QFETCH(QString, label);
        QFETCH(QString, toolTip);
        makePage();
        // Feeds the figures straight to the page, without a server reply.
        _page->slotUpdateQuota(total, used);
        auto progress = ui<QProgressBar>("quotaProgressBar");
        QCOMPARE(progress->isVisible(), bar);
        // A hidden bar keeps whatever value it had, so its value and tool tip are compared just
        // when it shows.
        if (bar)
            QCOMPARE(progress->value(), value);
        QCOMPARE(ui<QLabel>("quotaInfoLabel")->text(), label);
        QCOMPARE(ui<QLabel>("quotaInfoLabel")->toolTip(), toolTip);
        if (bar)
            QCOMPARE(progress->toolTip(), toolTip);
    }

    void quotaFromTheServer()
    {
        UserInfo::Intervals fast;
        // Shorter intervals bring the first reply quickly. They are shared by the whole process,
        // so they are set before the page exists and put back at the end.
        fast.fetch = 100;
        fast.retry = 100;
        UserInfo::setIntervals(fast);
        _server->setQuota(QStringLiteral("alice"), 4000000);
        makePage();
        // The used amount depends on what the server stores, so the text is compared from the
        // total onwards.
        QTRY_VERIFY(ui<QLabel>("quotaInfoLabel")->text().endsWith(QStringLiteral(" of %1 in use").arg(Utility::octetsToString(4000000))));
        UserInfo::setIntervals(UserInfo::Intervals());
    }

    void bannerFollowsTheCapability()
    {
        makePage();
        auto banner = ui<KMessageWidget>("encryptionMessage");
        // Without the capability the banner exists with its text and first action but stays
        // hidden.
        QVERIFY(banner->isHidden());
        QCOMPARE(banner->text(), QStringLiteral("This account supports end-to-end encryption"));
        QCOMPARE(banner->actions().size(), 1);
        QCOMPARE(banner->actions().first()->text(), QStringLiteral("Display mnemonic"));

        _state->account()->setCapabilities(SelectiveSyncTest::e2eCapabilities());
        // The page looks at the capability when the account state changes, so the slot is called
        // after setting it.
        _page->slotAccountStateChanged();
        QVERIFY(banner->isVisible());

        // A new mnemonic adds an action each time; triggering it hides the banner.
        emit _state->account()->e2e()->mnemonicGenerated(QStringLiteral("words"));
        emit _state->account()->e2e()->mnemonicGenerated(QStringLiteral("words"));
        QStringList texts;
        for (QAction *a : banner->actions())
            texts << a->text();
        QCOMPARE(texts, (QStringList { QStringLiteral("Display mnemonic"), QStringLiteral("Enable encryption"), QStringLiteral("Enable encryption") }));
        QSignalSpy requested(_page.get(), &AccountSettings::requestMnemonic);
        // The last action belongs to the second mnemonic. One trigger must give one request,
        // although the signal came twice.
        banner->actions().last()->trigger();
        QCOMPARE(requested.count(), 1);
        QVERIFY(banner->isHidden());
    }

    void enabledEncryptionBannerStaysHiddenAfterReconnecting()
    {
        PromptTest::ScopedPrompter prompter; // answers the mnemonic window
        // The server has to offer encryption before the keys can be created.
        E2eTest::offerEncryption(*_server);
        makePage();
        auto banner = ui<KMessageWidget>("encryptionMessage");
        // The first key set-up makes the keys and a mnemonic: the banner offers to enable encryption.
        QVERIFY(E2eTest::createKeys(_state->account()));
        QVERIFY(banner->isVisible());
        QCOMPARE(banner->actions().last()->text(), QStringLiteral("Enable encryption"));
        // Here the whole chain is observed: the banner's action reaches the account's encryption
        // object and asks it to show the mnemonic.
        QSignalSpy shown(_state->account()->e2e(), &ClientSideEncryption::showMnemonic);
        banner->actions().last()->trigger();
        QCOMPARE(shown.count(), 1);
        QVERIFY(banner->isHidden());

        // Reconnecting loads the keys from the keychain; the banner stays hidden.
        QSignalSpy generated(_state->account()->e2e(), &ClientSideEncryption::mnemonicGenerated);
        // Goes through the state change twice, so that neither the first nor a repeated
        // reconnection brings the banner back.
        for (int i = 0; i < 2; ++i) {
            // Leaving the connected state first forces a real new connection, which sets up
            // encryption again.
            _state->setState(AccountState::Disconnected);
            QVERIFY(connectAndSettle(_state));
            QCOMPARE(_state->account()->e2e()->initializationOutcome(), ClientSideEncryption::Outcome::Loaded);
            QVERIFY(banner->isHidden());
        }
        // Keys that were loaded come with no new mnemonic; a count above zero would mean that a
        // second key pair had been made.
        QCOMPARE(generated.count(), 0);
    }

    void signOutAndInAgain()
    {
        makePage();
        // The slot is called by name through the meta-object system. The same slot signs out here
        // and in again further down, depending on the current state.
        QVERIFY(QMetaObject::invokeMethod(_page.get(), "slotToggleSignInState"));
        QCOMPARE(_state->state(), AccountState::SignedOut);
        QVERIFY(plain(ui<QLabel>("connectLabel")->text()).startsWith(QStringLiteral("Signed out from")));
        // Signing out forgets the app password in the real keychain.
        const QString key = FolderTest::passwordKey(_server->url(), QStringLiteral("alice"), QStringLiteral("0"));
        // The keychain job runs asynchronously, so the entry is read repeatedly until it is
        // reported as missing.
        QTRY_COMPARE(CredsTest::readEntry(key).error, QKeychain::EntryNotFound);
        QVERIFY(QMetaObject::invokeMethod(_page.get(), "slotToggleSignInState"));
        // The forgotten password is not used again: a new login is asked for.
        QVERIFY(connectAndSettle(_state, AccountState::AskingCredentials));
        QVERIFY(plain(ui<QLabel>("connectLabel")->text()).startsWith(QStringLiteral("Connecting to")));
    }

    void removeAccountThroughThePrompt()
    {
        PromptTest::ScopedPrompter prompter;
        makePage();
        // Answers are indexes into the button list: 0 is "Remove connection", 1 is "Cancel".
        prompter->choices = { 1 };
        QVERIFY(QMetaObject::invokeMethod(_page.get(), "slotDeleteAccount"));
        QTRY_COMPARE(prompter->askedChoices.size(), 1);
        QCOMPARE(prompter->askedChoices.first().title, QStringLiteral("Confirm Account Removal"));
        QCOMPARE(prompter->askedChoices.first().buttons, (QStringList { QStringLiteral("Remove connection"), QStringLiteral("Cancel") }));
        // Lets pending events run, so that a removal wrongly started by "Cancel" would show in the
        // next check.
        QTest::qWait(0);
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);

        prompter->choices = { 0 };
        QVERIFY(QMetaObject::invokeMethod(_page.get(), "slotDeleteAccount"));
        QTRY_VERIFY(AccountManager::instance()->accounts().isEmpty());
        // The account must leave the stored configuration as well, or it would be back at the next
        // start.
        QVERIFY(!FolderTest::configFile()->contains(QStringLiteral("Accounts/0/url")));
    }

    void folderMenu_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("expected");
        const QString open = QStringLiteral("Open folder"), ignored = QStringLiteral("Edit Ignored Files"),
                      create = QStringLiteral("Create new folder"), choose = QStringLiteral("Choose what to sync"),
                      force = QStringLiteral("Force sync now"), pause = QStringLiteral("Pause sync"),
                      remove = QStringLiteral("Remove folder sync connection");
        QTest::newRow("idle") << QStringLiteral("idle") << QStringList { open, ignored, create, choose, force, pause, remove };
        // A paused folder offers to resume and has no entry for forcing a sync.
        QTest::newRow("paused") << QStringLiteral("paused") << QStringList { open, ignored, create, choose, QStringLiteral("Resume sync"), remove };
        QTest::newRow("local folder gone") << QStringLiteral("missing")
                                           << QStringList { open, ignored, create + QStringLiteral(" (off)"), choose, force, pause, remove };
        // Entries that need the server are switched off but stay in the menu.
        QTest::newRow("disconnected") << QStringLiteral("disconnected")
                                      << QStringList { open, ignored, create, choose + QStringLiteral(" (off)"), force + QStringLiteral(" (off)"), pause, remove };
        QTest::newRow("experimental options") << QStringLiteral("experimental")
                                              << QStringList { open, ignored, create, choose, force, pause, remove,
                                                     QStringLiteral("Enable virtual file support (experimental) …") };
        // With virtual files on there is no choice of what to sync; the availability submenu comes
        // in addition.
        QTest::newRow("virtual files") << QStringLiteral("vfs")
                                       << QStringList { open, ignored, create, force, pause, remove,
                                              QStringLiteral("Availability: [%1, %2]").arg(Utility::vfsPinActionText(), Utility::vfsFreeSpaceActionText()),
                                              QStringLiteral("Disable virtual file support …") };
    }

    void folderMenu()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, expected);
        const bool vfs = setup == QLatin1String("vfs");
        if ((vfs || setup == QLatin1String("experimental")) && bestAvailableVfsMode() != Vfs::WithSuffix)
            QSKIP("the suffix plug-in is not built");
        // Has to be stored before the menu is created, as the entry for switching virtual files on
        // depends on it.
        if (setup == QLatin1String("experimental"))
            ConfigFile().setValue(QStringLiteral("showExperimentalOptions"), true);
        Folder *folder = addFolder(_state, QStringLiteral("docs"), QStringLiteral("/Docs"), vfs ? Vfs::WithSuffix : Vfs::Off);
        QVERIFY(folder);
        if (setup == QLatin1String("paused"))
            folder->setSyncPaused(true);
        // The directory goes after the folder was added, so the folder is known but has nothing on
        // disk.
        if (setup == QLatin1String("missing"))
            QVERIFY(QDir(folder->path()).removeRecursively());
        makePage();
        if (setup == QLatin1String("disconnected")) {
            // The connection is lost after the page was built, and the model is told to refresh
            // the row instead of waiting for it to notice.
            _state->setState(AccountState::NetworkError);
            _page->model()->slotUpdateFolderState(folder);
        }
        // A page with one folder shows it expanded; "Choose what to sync" is for collapsed rows.
        _page->folderList()->collapse(folderRow(folder));
        QMenu *menu = _page->createFolderMenu(folderRow(folder));
        QVERIFY(menu);
        QCOMPARE(entries(menu), expected);
        // The caller owns the returned menu.
        delete menu;
        // Only folder rows have this menu.
        QVERIFY(!_page->createFolderMenu(_page->model()->index(1, 0)));
    }

    void clicksAreHitTestedWhereTheyHappen()
    {
        Folder *docs = addFolder(_state, QStringLiteral("docs"), QStringLiteral("/Docs"));
        makePage();
        FolderStatusView *view = _page->folderList();
        // The rectangle is in viewport coordinates, and for that reason the clicks go to the
        // viewport and not to the view.
        const QRect row = view->visualRect(folderRow(docs));

        // The options button opens the folder's menu.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, FolderStatusDelegate::optionsButtonRect(row, _page->layoutDirection()).center());
        QMenu *menu = nullptr;
        // The menu is opened through the event loop, so it is looked for until it exists and is
        // visible.
        QTRY_VERIFY((menu = view->findChild<QMenu *>()) && menu->isVisible());
        QCOMPARE(entries(menu).first(), QStringLiteral("Open folder"));
        // An open popup would take the next click for itself.
        menu->close();

        // Elsewhere on the row: toggles it while connected.
        const bool expanded = view->isExpanded(folderRow(docs));
        // A third of the width and five pixels down lies on the row but away from the options
        // button.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row.topLeft() + QPoint(row.width() / 3, 5));
        QTRY_COMPARE(view->isExpanded(folderRow(docs)), !expanded);
    }

    void entriesActOnTheRowTheMenuWasBuiltFor()
    {
        Folder *docs = addFolder(_state, QStringLiteral("docs"), QStringLiteral("/Docs"));
        Folder *music = addFolder(_state, QStringLiteral("music"), QStringLiteral("/Music"));
        makePage();
        QMenu *menu = _page->createFolderMenu(folderRow(docs));
        // The selection moves to the other folder after the menu was built. An entry that asked
        // for the current row when triggered would act on music.
        _page->folderList()->setCurrentIndex(folderRow(music));
        QSignalSpy opened(_page.get(), &AccountSettings::openFolderAlias);
        action(menu, QStringLiteral("Open folder"))->trigger();
        QCOMPARE(opened.takeFirst().at(0).toString(), QStringLiteral("docs"));
        action(menu, QStringLiteral("Pause sync"))->trigger();
        // Checked on both folders: the right one is paused and the selected one is not.
        QVERIFY(docs->syncPaused());
        QVERIFY(!music->syncPaused());
        delete menu;
    }

    void schedulingActions()
    {
        Folder *docs = addFolder(_state, QStringLiteral("docs"), QStringLiteral("/Docs"));
        Folder *music = addFolder(_state, QStringLiteral("music"), QStringLiteral("/Music"));
        // A directory record with a known etag, which tells the two shortcuts apart.
        setRecord(docs, QStringLiteral("Deep"), ItemTypeDirectory);
        makePage();
        _page->folderList()->setCurrentIndex(folderRow(docs));
        // Finds the page's action by its key sequence. The cast in the last return gives both
        // returns the same type, which the lambda's deduced return type requires.
        auto shortcut = [this](const QKeySequence &keys) {
            for (QAction *a : _page->actions()) {
                if (a->shortcut() == keys)
                    return a;
            }
            return static_cast<QAction *>(nullptr);
        };
        // F6 queues the selected folder and leaves the stored etags as they are.
        shortcut(QKeySequence(Qt::Key_F6))->trigger();
        QVERIFY(_folderMan->scheduleQueue().contains(docs));
        SyncJournalFileRecord record;
        QVERIFY(docs->journal()->getFileRecord(QStringLiteral("Deep"), &record));
        QCOMPARE(record._etag, QByteArray("etag"));
        // With Ctrl the record's etag is replaced by one that cannot match the server's, so the
        // directory counts as changed in the next sync.
        shortcut(QKeySequence(Qt::CTRL | Qt::Key_F6))->trigger();
        QVERIFY(docs->journal()->getFileRecord(QStringLiteral("Deep"), &record));
        QCOMPARE(record._etag, QByteArray("_invalid_"));

        // Force sync puts the folder first.
        _folderMan->scheduleFolder(music);
        QMenu *menu = _page->createFolderMenu(folderRow(music));
        action(menu, QStringLiteral("Force sync now"))->trigger();
        // docs was queued earlier, so music can be first just by being moved ahead of it.
        QCOMPARE(_folderMan->scheduleQueue().first(), music);
        delete menu;
    }

    void pauseABusyFolderAsksFirst()
    {
        PromptTest::ScopedPrompter prompter;
        // The question stays open until the test itself calls the stored answer, which leaves time
        // to change the selection in between.
        prompter->holdChoices = true;
        Folder *docs = addFolder(_state, QStringLiteral("docs"), QStringLiteral("/Docs"));
        Folder *music = addFolder(_state, QStringLiteral("music"), QStringLiteral("/Music"));
        makePage();
        // A sync held at its first listing.
        const int gate = _server->addGate("PROPFIND", QStringLiteral(".*/Docs.*"));
        // The gate holds back the reply to the folder's listing, so the sync stays busy as long as
        // the test needs.
        docs->startSync();
        QTRY_VERIFY(docs->isBusy());

        QMenu *menu = _page->createFolderMenu(folderRow(docs));
        action(menu, QStringLiteral("Pause sync"))->trigger();
        QTRY_COMPARE(prompter->askedChoices.size(), 1);
        QCOMPARE(prompter->askedChoices.first().title, QStringLiteral("Sync Running"));
        // Asking alone must not pause anything.
        QVERIFY(!docs->syncPaused());
        // The user looks at another folder before answering: the answer is about docs.
        _page->folderList()->setCurrentIndex(folderRow(music));
        prompter->held.takeFirst()(0);
        QVERIFY(docs->syncPaused());
        QVERIFY(!music->syncPaused());
        // The gate is still closed here, so the sync was stopped by the answer and did not simply
        // reach its end.
        QTRY_VERIFY(!docs->isSyncRunning());
        // Lets the held request go, so nothing remains blocked on the server.
        _server->releaseGate(gate);
        delete menu;

        // Resuming asks nothing.
        menu = _page->createFolderMenu(folderRow(docs));
        action(menu, QStringLiteral("Resume sync"))->trigger();
        QVERIFY(!docs->syncPaused());
        // Still the one question from before.
        QCOMPARE(prompter->askedChoices.size(), 1);
        delete menu;
    }

    void removeFolderKeepsItsFiles()
    {
        PromptTest::ScopedPrompter prompter;
        Folder *docs = addFolder(_state, QStringLiteral("docs"), QStringLiteral("/Docs"));
        const QString path = docs->path();
        QVERIFY(FolderTest::writeFile(path + QStringLiteral("keep.txt"), "kept"));
        // Adds the folder to the file manager's bookmarks, as the page does for folders made in
        // the wizard.
        Utility::setupFavLink(path);
        // The folder's path ends in "/", and that last character is cut off for the comparison, so
        // it does not matter whether the bookmark has it.
        QVERIFY(bookmarks().contains(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).chopped(1)));
        makePage();
        QSignalSpy changed(_page.get(), &AccountSettings::folderChanged);

        QMenu *menu = _page->createFolderMenu(folderRow(docs));
        prompter->choices = { 1 };
        action(menu, QStringLiteral("Remove folder sync connection"))->trigger();
        QTRY_COMPARE(prompter->askedChoices.size(), 1);
        // Gives a wrong removal the chance to happen before the folder is looked up.
        QTest::qWait(0);
        QVERIFY(_folderMan->folder(QStringLiteral("docs")));
        prompter->choices = { 0 };
        // The menu survives the cancelled attempt, so the same entry is used a second time.
        action(menu, QStringLiteral("Remove folder sync connection"))->trigger();
        QTRY_VERIFY(!_folderMan->folder(QStringLiteral("docs")));
        // One signal for two attempts: the cancelled one reported no change.
        QCOMPARE(changed.count(), 1);
        // Removing the connection ends the syncing but leaves the user's files on disk.
        QCOMPARE(FolderTest::readFile(path + QStringLiteral("keep.txt")), QByteArray("kept"));
        QCOMPARE(_page->model()->rowCount(), 1); // the add-folder row
        delete menu;
    }

    void perFolderIgnoreFile()
    {
        PromptTest::ScopedPrompter prompter;
        Folder *docs = addFolder(_state, QStringLiteral("docs"), QStringLiteral("/Docs"));
        const QString ignoreFile = docs->path() + QStringLiteral(".sync-exclude.lst");
        makePage();
        // Cancelled: nothing written.
        QMenu *menu = _page->createFolderMenu(folderRow(docs));
        // The function stands in for the user: it edits the open dialog and returns the result
        // with which the dialog ends.
        prompter->dialogs = { [](QDialog *dialog) {
            dialog->findChild<IgnoreListTableWidget *>()->addPattern(QStringLiteral("*.tmp"), true, false);
            return int(QDialog::Rejected);
        } };
        action(menu, QStringLiteral("Edit Ignored Files"))->trigger();
        // The recorded pointer becomes null once the dialog has been destroyed, so this waits for
        // both the opening and the clean-up.
        QTRY_VERIFY(!prompter->askedDialogs.isEmpty() && !prompter->askedDialogs.last());
        QVERIFY(!QFile::exists(ignoreFile));

        prompter->dialogs = { [](QDialog *dialog) {
            dialog->findChild<IgnoreListTableWidget *>()->addPattern(QStringLiteral("*.bak"), true, false);
            return int(QDialog::Accepted);
        } };
        action(menu, QStringLiteral("Edit Ignored Files"))->trigger();
        QTRY_COMPARE(prompter->askedDialogs.size(), 2);
        // Deleted once closed.
        QTRY_VERIFY(!prompter->askedDialogs.last());
        // The pattern from the accepted dialog is written to the ignore file inside the folder
        // itself.
        QVERIFY(FolderTest::readFile(ignoreFile).contains("*.bak"));
        delete menu;
    }

    void createSubfolder()
    {
        Folder *docs = addFolder(_state, QStringLiteral("docs"), QStringLiteral("/Docs"));
        makePage();
        QMenu *menu = _page->createFolderMenu(folderRow(docs));
        action(menu, QStringLiteral("Create new folder"))->trigger();
        auto dialog = _page->findChild<FolderCreationDialog *>();
        QVERIFY(dialog);
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("newFolderNameEdit"))->text(), QStringLiteral("New folder"));
        // Becomes null when the dialog is deleted, which shows that closing it really frees it.
        QPointer<FolderCreationDialog> guard(dialog);
        // Accepted with the suggested name, which is enough to create the directory.
        dialog->accept();
        QVERIFY(QDir(docs->path() + QStringLiteral("New folder")).exists());
        // Deletion on close is deferred to the event loop, hence the retry.
        QTRY_VERIFY(!guard);
        delete menu;
    }

    void subfolderMenu()
    {
        PromptTest::ScopedPrompter prompter;
        Folder *docs = addFolder(_state, QStringLiteral("docs"), QStringLiteral("/Docs"));
        // Deep now exists on disk and on the server, Flat just on the server. The difference
        // decides which entries are enabled.
        QVERIFY(QDir(docs->path()).mkdir(QStringLiteral("Deep")));
        makePage();
        QVERIFY(listFolder(docs));
        const QModelIndex deep = _page->model()->indexForPath(docs, QStringLiteral("Deep"));
        const QModelIndex flat = _page->model()->indexForPath(docs, QStringLiteral("Flat"));
        QVERIFY(deep.isValid() && flat.isValid());
        std::unique_ptr<QMenu> menu(_page->createSubfolderMenu(deep));
        QCOMPARE(entries(menu.get()), (QStringList { QStringLiteral("Open folder"), QStringLiteral("Edit Ignored Files"), QStringLiteral("Create new folder") }));
        // The smart pointer frees the previous menu on each reset.
        menu.reset(_page->createSubfolderMenu(flat)); // not on disk yet
        QCOMPARE(entries(menu.get()),
            (QStringList { QStringLiteral("Open folder (off)"), QStringLiteral("Edit Ignored Files"), QStringLiteral("Create new folder (off)") }));

        _state->account()->setCapabilities(SelectiveSyncTest::e2eCapabilities());
        // The entries are fixed when a menu is built, so a new one is needed to see the changed
        // capabilities.
        menu.reset(_page->createSubfolderMenu(deep));
        QVERIFY(entries(menu.get()).contains(QStringLiteral("Encrypt")));

        // Through the prompter: the chosen entry acts on the row the menu was built for.
        _page->folderList()->setCurrentIndex(flat);
        // The prompter picks this entry from the menu that the slot opens.
        prompter->menuChoices = QStringList { QStringLiteral("Create new folder") };
        QVERIFY(QMetaObject::invokeMethod(_page.get(), "slotSubfolderContextMenuRequested", Q_ARG(QModelIndex, deep), Q_ARG(QPoint, QPoint())));
        QTRY_VERIFY(_page->findChild<FolderCreationDialog *>());
        _page->findChild<FolderCreationDialog *>()->accept();
        // The directory appears below Deep, the row passed to the slot, although Flat is the
        // selected one.
        QVERIFY(QDir(docs->path() + QStringLiteral("Deep/New folder")).exists());
    }

    void wizardAddsAFolderThatSyncs()
    {
        makePage();
        // Syncing is on beforehand, so the next checks can show that the open wizard turns it off
        // and its end turns it on again.
        _folderMan->setSyncEnabled(true);
        // Neither of the two levels exists yet; the wizard has to create both.
        const QString local = _localRoot.path() + QStringLiteral("/added/deeper");
        QVERIFY(FolderTest::writeFile(_localRoot.path() + QStringLiteral("/seed/hello.txt"), "hello"));
        QVERIFY(QMetaObject::invokeMethod(_page.get(), "slotAddFolder"));
        QVERIFY(!_folderMan->isSyncEnabled());
        auto wizard = _page->findChild<FolderWizard *>();
        QVERIFY(wizard);
        // Tells later that the wizard has been deleted.
        QPointer<FolderWizard> guard(wizard);
        wizard->localFolderPage()->localFolderLineEdit()->setText(local);
        wizard->next();
        FolderWizardRemotePath *remote = wizard->remoteFolderPage();
        // Shortens the pause between typing a path and listing it.
        remote->setListingDelay(10);
        QTRY_VERIFY(remote->folderTree()->topLevelItem(0));
        remote->folderEntry()->setText(QStringLiteral("/Docs"));
        // setText() does not emit textEdited, which Qt keeps for changes by the user, so the
        // signal is sent by hand to make the page react as to typing.
        emit remote->folderEntry()->textEdited(QStringLiteral("/Docs"));
        // The page has taken up the typed path once the tree has a current item. Going on earlier
        // could leave the wizard without the chosen folder.
        QTRY_VERIFY(remote->folderTree()->currentItem());
        wizard->next();
        SelectiveSyncWidget *widget = wizard->selectiveSyncPage()->selectiveSyncWidget();
        QVERIFY(SelectiveSyncTest::waitForListing(*widget));
        // Unchecking Deep is what later puts "Deep/" on the folder's black list.
        SelectiveSyncTest::child(widget->tree()->topLevelItem(0), QStringLiteral("Deep"))->setCheckState(0, Qt::Unchecked);
        QSignalSpy changed(_page.get(), &AccountSettings::folderChanged);
        wizard->button(QWizard::FinishButton)->click();
        QTRY_COMPARE(changed.count(), 1);
        QTRY_VERIFY(!guard);
        QVERIFY(_folderMan->isSyncEnabled());

        QCOMPARE(_folderMan->map().size(), 1);
        Folder *folder = _folderMan->map().first();
        QCOMPARE(folder->remotePath(), QStringLiteral("/Docs"));
        // The stored path gains a trailing slash that the user did not type.
        QCOMPARE(folder->path(), local + QLatin1Char('/'));
        QVERIFY(QDir(local).exists());
        // The directory created by the wizard is closed to group and others.
        QCOMPARE(QFile(local).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        bool ok = false;
        // The unchecked folder is on the black list with a trailing slash. "/" on the allow list
        // covers everything, so no big-folder question arises for the rest.
        QCOMPARE(folder->journal()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList { QStringLiteral("Deep/") });
        QCOMPARE(folder->journal()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, &ok), QStringList { QStringLiteral("/") });
        QVERIFY(bookmarks().contains(QUrl::fromLocalFile(local).toString(QUrl::FullyEncoded)));
        QVERIFY(folder->journal()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).size() == 1);

        // Its files reach the server; the left-out folder does not come down.
        QVERIFY(FolderTest::writeFile(local + QStringLiteral("/hello.txt"), "hello"));
        QTRY_VERIFY_WITH_TIMEOUT(_server->content(QStringLiteral("alice"), QStringLiteral("/Docs/hello.txt")) == "hello", 30000);
        // Flat arriving first matters for the next line: it proves that the download took place,
        // so the missing Deep is an exclusion and not a sync that has yet to run.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(local + QStringLiteral("/Flat")).exists(), 30000);
        QVERIFY(!QDir(local + QStringLiteral("/Deep")).exists());
    }

    void syncingComesBackOnEveryWayOut_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("cancelled") << QStringLiteral("cancel");
        QTest::newRow("directory refused") << QStringLiteral("refused");
        QTest::newRow("folder not added") << QStringLiteral("not added");
        QTest::newRow("wizard gone") << QStringLiteral("destroyed");
    }

    void syncingComesBackOnEveryWayOut()
    {
        // The four ways end the wizard differently, and after each one syncing must be on again
        // and no folder may have been added.
        QFETCH(QString, way);
        PromptTest::ScopedPrompter prompter;
        makePage();
        // Switched on first, because the check at the end would otherwise say nothing about the
        // wizard.
        _folderMan->setSyncEnabled(true);
        QVERIFY(QMetaObject::invokeMethod(_page.get(), "slotAddFolder"));
        auto wizard = _page->findChild<FolderWizard *>();
        QVERIFY(wizard);
        QVERIFY(!_folderMan->isSyncEnabled());
        if (way == QLatin1String("cancel")) {
            wizard->reject();
        } else if (way == QLatin1String("destroyed")) {
            // Deleted without being accepted or rejected, so the page cannot rely on the dialog's
            // result to turn syncing on again.
            delete wizard;
        } else if (way == QLatin1String("refused")) {
            const QString file = _localRoot.path() + QStringLiteral("/plain");
            QVERIFY(FolderTest::writeFile(file, "x"));
            // Below a plain file nothing can be made.
            wizard->localFolderPage()->localFolderLineEdit()->setText(file + QStringLiteral("/sub"));
            // The pages are skipped, so the property they would have set is filled in directly.
            wizard->setProperty("targetPath", QStringLiteral("/Docs"));
            wizard->accept();
        } else {
            // An old journal that cannot be removed (a directory in its place):
            // the user aborts, and the manager adds no folder.
            FolderDefinition definition;
            // The definition is prepared only to learn where the journal will be, so its paths
            // must be built the same way as for a real folder.
            definition.localPath = FolderDefinition::prepareLocalPath(_localRoot.path() + QStringLiteral("/stuck"));
            definition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("/Docs"));
            definition.journalPath = definition.defaultJournalPath(_state->account());
            // Writing a file below the journal's path turns that path into a non-empty directory,
            // which cannot be removed like a file.
            QVERIFY(FolderTest::writeFile(definition.absoluteJournalPath() + QStringLiteral("/keep"), "x"));
            // The second button aborts when the manager reports the journal it cannot reset.
            prompter->choices = { 1 };
            wizard->localFolderPage()->localFolderLineEdit()->setText(_localRoot.path() + QStringLiteral("/stuck"));
            wizard->setProperty("targetPath", QStringLiteral("/Docs"));
            // From the event loop, as a click would: called outside of one, the
            // manager's wait for the answer (a loop of its own) would delete the
            // wizard while it is still emitting its signals.
            QMetaObject::invokeMethod(wizard, "accept", Qt::QueuedConnection);
        }
        // In the queued case nothing has happened yet at this point, so the result is waited for.
        QTRY_VERIFY(_folderMan->isSyncEnabled());
        QVERIFY(_folderMan->map().isEmpty());
        if (way == QLatin1String("refused")) {
            QTRY_COMPARE(prompter->askedChoices.size(), 1);
            QCOMPARE(prompter->askedChoices.first().title, QStringLiteral("Folder creation failed"));
        }
        if (way == QLatin1String("not added")) {
            QCOMPARE(prompter->askedChoices.size(), 1);
            QCOMPARE(prompter->askedChoices.first().title, QStringLiteral("Could not reset folder state"));
            const std::unique_ptr<QSettings> settings(_state->settings());
            // The first letter is left out of the search, so both "Folders/" and "folders/" would
            // be found. A folder that was not added must leave no settings behind.
            QVERIFY2(settings->allKeys().filter(QStringLiteral("olders/")).isEmpty(), qPrintable(settings->allKeys().join(QLatin1Char(' '))));
        }
    }

    void switchVirtualFilesOnAndOff()
    {
        if (bestAvailableVfsMode() != Vfs::WithSuffix)
            QSKIP("the suffix plug-in is not built");
        ConfigFile().setValue(QStringLiteral("showExperimentalOptions"), true);
        PromptTest::ScopedPrompter prompter;
        Folder *docs = addFolder(_state, QStringLiteral("docs"), QStringLiteral("/Docs"));
        // Both subfolders are excluded beforehand, to show what happens to exclusions when virtual
        // files come on.
        QVERIFY(docs->journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("Deep/"), QStringLiteral("Flat/") }));
        makePage();

        // Declined: nothing changes.
        std::unique_ptr<QMenu> menu(_page->createFolderMenu(folderRow(docs)));
        prompter->choices = { 1 };
        action(menu.get(), QStringLiteral("Enable virtual file support (experimental) …"))->trigger();
        QTRY_COMPARE(prompter->askedChoices.size(), 1);
        // Lets pending events run, so that a switch made despite the refusal would be noticed.
        QTest::qWait(0);
        QVERIFY(!docs->virtualFilesEnabled());

        prompter->choices = { 0 };
        action(menu.get(), QStringLiteral("Enable virtual file support (experimental) …"))->trigger();
        QTRY_VERIFY(docs->virtualFilesEnabled());
        bool ok = false;
        // The black list is emptied, and each former entry is pinned as online-only instead: Deep
        // and Flat will appear as placeholders without their contents being fetched.
        QCOMPARE(docs->journal()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList());
        QCOMPARE(*docs->vfs()->pinState(QStringLiteral("Deep")), PinState::OnlineOnly);
        QCOMPARE(*docs->vfs()->pinState(QStringLiteral("Flat")), PinState::OnlineOnly);
        // The folder is queued so that the change is carried out on disk.
        QVERIFY(_folderMan->scheduleQueue().contains(docs));

        // Availability of the folder and of a subfolder.
        menu.reset(_page->createFolderMenu(folderRow(docs)));
        action(menu.get(), Utility::vfsPinActionText())->trigger();
        // The empty path is the folder's root.
        QCOMPARE(*docs->vfs()->pinState(QString()), PinState::AlwaysLocal);
        // The types are written with their namespace because invokeMethod() compares them as text
        // with the slot's signature.
        QVERIFY(QMetaObject::invokeMethod(_page.get(), "slotSetSubFolderAvailability", Q_ARG(FHC::Folder *, docs),
            Q_ARG(QString, QStringLiteral("Flat")), Q_ARG(FHC::PinState, PinState::AlwaysLocal)));
        QCOMPARE(*docs->vfs()->pinState(QStringLiteral("Flat")), PinState::AlwaysLocal);
        // The subfolder is also noted for the next local discovery; without that a sync could pass
        // over it, as no file in it has changed.
        QVERIFY(docs->pendingLocalDiscoveryPaths().count(QStringLiteral("Flat")));

        // Off: everything local again, nothing excluded.
        prompter->choices = { 0 };
        // Uses the menu built while virtual files were on, which is the one that has this entry.
        action(menu.get(), QStringLiteral("Disable virtual file support …"))->trigger();
        QTRY_VERIFY(!docs->virtualFilesEnabled());
        QCOMPARE(*docs->vfs()->pinState(QString()), PinState::AlwaysLocal);
        // Switching off does not bring the old exclusions back.
        QCOMPARE(docs->journal()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList());
    }

    void virtualFilesStayOffWhenTheBlackListCannotBeRead()
    {
        if (bestAvailableVfsMode() != Vfs::WithSuffix)
            QSKIP("the suffix plug-in is not built");
        ConfigFile().setValue(QStringLiteral("showExperimentalOptions"), true);
        PromptTest::ScopedPrompter prompter;
        Folder *docs = addFolder(_state, QStringLiteral("docs"), QStringLiteral("/Docs"));
        // There is an entry that would be lost if the failed read were taken for an empty list.
        QVERIFY(docs->journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("Deep/") }));
        // The journal's list table is not what it reads any more.
        docs->journal()->close();
        {
            // The journal is closed first, so that a separate connection can swap the table for
            // one without the expected columns. Reading the list then fails, although the database
            // itself opens.
            RawSqlite db(docs->journal()->databaseFilePath());
            QVERIFY(db.exec("DROP TABLE selectivesync; CREATE TABLE selectivesync(other TEXT);"));
        }
        // Starts as true, so the false below must come from the failed read.
        bool ok = true;
        docs->journal()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        QVERIFY(!ok);
        makePage();
        std::unique_ptr<QMenu> menu(_page->createFolderMenu(folderRow(docs)));
        // The first answer confirms the switch, the second closes the message about its failure.
        prompter->choices = { 0, 0 };
        action(menu.get(), QStringLiteral("Enable virtual file support (experimental) …"))->trigger();
        QTRY_COMPARE(prompter->askedChoices.size(), 2);
        QCOMPARE(prompter->askedChoices.last().title, QStringLiteral("Virtual files not enabled"));
        // With the exclusions unknown the page keeps the old mode instead of exposing folders the
        // user had left out.
        QVERIFY(!docs->virtualFilesEnabled());
    }

    void encryptSubfolder_data()
    {
        QTest::addColumn<QByteArray>("method"); // the refused request; empty: none
        QTest::addColumn<QString>("path");
        // An empty method means that no fault is installed.
        QTest::newRow("accepted") << QByteArray() << QString();
        QTest::newRow("flag refused") << QByteArray("PUT") << QStringLiteral(".*/encrypted/\\d+$");
        QTest::newRow("lock refused") << QByteArray("POST") << QStringLiteral(".*/lock/\\d+$");
        QTest::newRow("metadata refused") << QByteArray("POST") << QStringLiteral(".*/meta-data/\\d+$");
        // The same path as for the refused lock; just the method tells taking the lock from
        // releasing it.
        QTest::newRow("unlock refused") << QByteArray("DELETE") << QStringLiteral(".*/lock/\\d+$");
    }

    void encryptSubfolder()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        PromptTest::ScopedPrompter prompter;
        E2eTest::offerEncryption(*_server);
        // Keys come before the folder's first sync, and the sync before the menu, because a folder
        // that was not synced is refused.
        QVERIFY(E2eTest::createKeys(_state->account()));
        Folder *docs = addFolder(_state, QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(syncOnce(docs));
        QCOMPARE(docs->syncResult().status(), SyncResult::Success);
        makePage();
        QVERIFY(listFolder(docs));
        const QModelIndex flat = _page->model()->indexForPath(docs, QStringLiteral("Flat"));
        QVERIFY(flat.isValid());
        // The encryption requests address a folder by its file id and not by its path.
        const QString id = QString::number(_server->find(QStringLiteral("alice"), QStringLiteral("/Docs/Flat"))->fileId);
        if (!method.isEmpty())
            _server->addFault(TestServer::Fault::respond(method, path, 403));

        // Marks the place in the request list, so the set-up traffic above is left out.
        const int before = _server->requests().size();
        prompter->menuChoices = QStringList { QStringLiteral("Encrypt") };
        QVERIFY(QMetaObject::invokeMethod(_page.get(), "slotSubfolderContextMenuRequested", Q_ARG(QModelIndex, flat), Q_ARG(QPoint, QPoint())));
        // A complete run sets the flag, takes the lock, stores the metadata and releases the lock
        // with the token it was given.
        QStringList expected { QStringLiteral("PUT encrypted/") + id, QStringLiteral("POST lock/") + id,
            QStringLiteral("POST meta-data/") + id, QStringLiteral("DELETE lock/") + id + QStringLiteral(" +token") };
        // A refused flag ends the run after one request and a refused lock after two. A refusal of
        // the metadata keeps all four, since the lock already held has to be released.
        if (method == "PUT")
            expected = expected.mid(0, 1);
        else if (method == "POST" && path.contains(QLatin1String("lock")))
            expected = expected.mid(0, 2);
        const QRegularExpression e2eLine(QStringLiteral("^(PUT encrypted|POST lock|POST meta-data|DELETE lock)/"));
        QStringList lines;
        QStringList e2e;
        // The end: every encryption request the case expects, then the row's parent listed again after
        // the last of them. Docs may be listed meanwhile for other reasons.
        const auto relisted = [&] {
            // Started afresh on each call, because the condition is evaluated repeatedly while
            // requests keep coming in.
            lines.clear();
            for (const auto &r : _server->requests().mid(before))
                lines << E2eTest::requestLine(r);
            e2e = lines.filter(e2eLine);
            if (e2e.size() < expected.size())
                return false;
            // lastIndexOf() gives -1 when nothing matches; the lower bound of 0 keeps the start
            // position valid.
            const int last = std::max(lines.lastIndexOf(QRegularExpression(QStringLiteral("^(PUT encrypted|POST lock|POST meta-data|DELETE lock)/.*"))), 0);
            return lines.mid(last).filter(QRegularExpression(QStringLiteral("^PROPFIND (Docs/?)?$"))).size() > 0;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(relisted(), qPrintable(lines.join(QStringLiteral(" | "))), 20000);
        // Compares just the beginning, so that further encryption requests behind the expected
        // ones do not fail the case.
        QVERIFY2(e2e.mid(0, expected.size()) == expected, qPrintable(lines.join(QStringLiteral(" | "))));
        if (method.isEmpty()) {
            QCOMPARE(prompter->askedChoices.size(), 0);
        } else {
            // Whichever request was refused, the user is told about it once.
            QTRY_COMPARE(prompter->askedChoices.size(), 1);
            QCOMPARE(prompter->askedChoices.first().title, QStringLiteral("Warning"));
            QVERIFY(!prompter->askedChoices.first().text.isEmpty());
        }
    }

    void encryptFromTheMenuRunsOnce()
    {
        // The real menu and message boxes: one choice of "Encrypt", one encryption, no warning.
        E2eTest::offerEncryption(*_server);
        QVERIFY(E2eTest::createKeys(_state->account()));
        Folder *docs = addFolder(_state, QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(syncOnce(docs));
        makePage();
        QVERIFY(listFolder(docs));
        const QModelIndex flat = _page->model()->indexForPath(docs, QStringLiteral("Flat"));
        QVERIFY(flat.isValid());
        const QString id = QString::number(_server->find(QStringLiteral("alice"), QStringLiteral("/Docs/Flat"))->fileId);
        // Requests from here on belong to the one choice made below.
        const int before = _server->requests().size();

        QVERIFY(QMetaObject::invokeMethod(_page.get(), "slotSubfolderContextMenuRequested", Q_ARG(QModelIndex, flat), Q_ARG(QPoint, QPoint())));
        QMenu *menu = nullptr;
        // No scripted prompter exists in this test, so the menu is a real popup and has to be
        // picked up from the application.
        QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
        menu->setActiveAction(action(menu, QStringLiteral("Encrypt")));
        // Return on the active entry chooses it the way a keyboard user would.
        QTest::keyClick(menu, Qt::Key_Return);
        // The job is a child of the page while it works, so finding one shows that it started, and
        // finding none afterwards shows that it ended.
        QVERIFY(!_page->findChildren<EncryptFolderJob *>().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(_page->findChildren<EncryptFolderJob *>().isEmpty(), 20000);

        QStringList lines;
        for (const auto &r : _server->requests().mid(before))
            lines << E2eTest::requestLine(r);
        // The comparison is exact, so a second run would show as repeated requests. "PUT
        // meta-data" is in the filter although it is not expected: an update in place of the first
        // upload would be caught.
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^(PUT encrypted|POST lock|POST meta-data|PUT meta-data|DELETE lock)/"))),
            (QStringList { QStringLiteral("PUT encrypted/") + id, QStringLiteral("POST lock/") + id, QStringLiteral("POST meta-data/") + id,
                QStringLiteral("DELETE lock/") + id + QStringLiteral(" +token") }));
        QStringList warnings;
        // Warnings would be message boxes of their own, so the top-level windows are searched for
        // visible ones.
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto box = qobject_cast<QMessageBox *>(window); box && box->isVisible())
                warnings << box->text();
        }
        QCOMPARE(warnings, QStringList());
        // The row, listed again, shows the folder encrypted.
        const auto flatInfo = [&] { return _page->model()->infoForIndex(_page->model()->indexForPath(docs, QStringLiteral("Flat"))); };
        // The row may be absent for a moment while its parent is listed again, so the pointer is
        // tested before the flag.
        QTRY_VERIFY(flatInfo() && flatInfo()->_encrypted);
    }

    void encryptionNeedsASyncedEmptyFolder()
    {
        PromptTest::ScopedPrompter prompter;
        Folder *docs = addFolder(_state, QStringLiteral("docs"), QStringLiteral("/Docs"));
        // The capability alone is enough for the "Encrypt" entry; no keys are made, because the
        // refusal comes before they would be needed.
        _state->account()->setCapabilities(SelectiveSyncTest::e2eCapabilities());
        makePage();
        // The rows come from the server's listing, so Deep can be chosen in the page although no
        // sync has run.
        QVERIFY(listFolder(docs));
        const QModelIndex deep = _page->model()->indexForPath(docs, QStringLiteral("Deep"));
        const int before = _server->requests().size();
        // Never synced: refused.
        prompter->menuChoices = QStringList { QStringLiteral("Encrypt") };
        QVERIFY(QMetaObject::invokeMethod(_page.get(), "slotSubfolderContextMenuRequested", Q_ARG(QModelIndex, deep), Q_ARG(QPoint, QPoint())));
        QTRY_COMPARE(prompter->askedChoices.size(), 1);
        QCOMPARE(prompter->askedChoices.first().text, QStringLiteral("Please wait for the folder to sync before trying to encrypt it."));
        // The refusal is decided locally: nothing was sent to the encryption interface.
        QVERIFY(requestsSince(before).filter(QStringLiteral("end_to_end_encryption")).isEmpty());
    }

    void noticesAndApplyBar()
    {
        // A name with "<" and "&" shows whether the notice escapes what it inserts.
        _server->createDirectory(QStringLiteral("alice"), QStringLiteral("/Docs/a<b&c"));
        Folder *docs = addFolder(_state, QStringLiteral("docs"), QStringLiteral("/Docs"));
        // Entries on the pending list are folders waiting for the user's decision, and they are
        // what the notice names. The trailing slash is not shown.
        QVERIFY(docs->journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList,
            { QStringLiteral("Deep/"), QStringLiteral("a<b&c/") }));
        makePage();
        auto notice = ui<QLabel>("selectiveSyncNotification");
        QTRY_VERIFY(ui<QWidget>("bigFolderUi")->isVisible());
        QCOMPARE(plain(notice->text()), QStringLiteral("There are folders that were not synchronized because they are too big or external storages: Deep, a<b&c"));

        // Listed rows become links that reveal their row.
        QVERIFY(listFolder(docs));
        // The notice is rebuilt by hand here, now that the rows it can link to are loaded.
        QVERIFY(QMetaObject::invokeMethod(_page.get(), "refreshSelectiveSyncStatus"));
        QVERIFY(notice->text().contains(QStringLiteral("<a href=\"Deep?folder=docs\">Deep</a>")));
        // The name is escaped twice over, in the link target and in the visible text. The target
        // has the form path?folder=alias.
        QVERIFY2(notice->text().contains(QStringLiteral("<a href=\"a&lt;b&amp;c?folder=docs\">a&lt;b&amp;c</a>")), qPrintable(notice->text()));
        // Collapsed first, so that the expansion seen below is the link's work.
        _page->folderList()->collapse(folderRow(docs));
        // The signal carries the target as the label would pass it on after a click.
        emit notice->linkActivated(QStringLiteral("Deep?folder=docs"));
        QVERIFY(_page->folderList()->isExpanded(folderRow(docs)));
        QCOMPARE(_page->folderList()->currentIndex(), _page->model()->indexForPath(docs, QStringLiteral("Deep")));

        // Unchecking shows the apply bar with its warning; Apply writes the list.
        auto bar = ui<QWidget>("selectiveSyncStatus");
        QVERIFY(bar->isHidden());
        const QModelIndex flat = _page->model()->indexForPath(docs, QStringLiteral("Flat"));
        // Unchecking in the model is the same call the view makes for a click on the check box.
        QVERIFY(_page->model()->setData(flat, Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(bar->isVisible());
        QVERIFY(ui<QLabel>("selectiveSyncLabel")->isVisible());
        QVERIFY(ui<QPushButton>("selectiveSyncApply")->isEnabled());
        ui<QPushButton>("selectiveSyncApply")->click();
        // The bar goes away at once, while the journal is checked with a retry because the list
        // may be written later.
        QVERIFY(bar->isHidden());
        bool ok = false;
        QTRY_VERIFY(docs->journal()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).contains(QStringLiteral("Flat/")));
    }
};

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestAccountSettings)
#include "testaccountsettings.moc"
