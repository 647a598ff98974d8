// The add-folder wizard against the test server: the local proposal and its
// warnings, the remote tree (typed paths, new folders, encrypted folders,
// overlaps) and the selective-sync page's answers.

#include "common/vfs/plugin.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "fixtures/folderfixture.h"
#include "fixtures/scriptedprompter.h"
#include "folders/folder.h"
#include "network/jobs/lscoljob.h"
#include "gui/settings/selectivesynctree.h"
#include "settings/folderwizard.h"
#include "settings/folderwizardlocalpath.h"
#include "settings/folderwizardremotepath.h"
#include "settings/folderwizardselectivesync.h"
#include "settings/selectivesyncwidget.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

using namespace FHC;

// Drives a real wizard object against a server that init() rebuilds before every test, so each one
// starts from the same remote directories and a freshly connected account. Tests of the later
// pages get their wizard from wizardOnRemotePage() and steer it with type(). Results are read from
// three places: the page's widgets, the requests the server recorded, and the properties the pages
// set on the wizard. Listings and folder creation finish asynchronously, so what depends on the
// server is awaited with QTRY_ macros, while plain checks right after an action pin down the state
// before the reply.
class TestFolderWizard : public QObject, public FolderTest::Fixture
{
    Q_OBJECT

    AccountStatePtr _state;

    // Looks at direct children only and compares the visible text of column 0. The result is null
    // while the parent is not listed yet, so a nested lookup needs its parent loaded first.
    static QTreeWidgetItem *item(QTreeWidgetItem *parent, const QString &name)
    {
        for (int i = 0; i < parent->childCount(); ++i) {
            if (parent->child(i)->text(0) == name)
                return parent->child(i);
        }
        return nullptr;
    }

    // Keeps the order of the tree, so comparing the result checks the sorting as well as the
    // names.
    static QStringList childNames(QTreeWidgetItem *parent)
    {
        QStringList names;
        for (int i = 0; i < parent->childCount(); ++i)
            names << parent->child(i)->text(0);
        return names;
    }

    // Reads the path stored with the item, not its label. The root is stored as "/", while items
    // below it have no leading slash, as in "Docs/Deep". An empty string means that nothing is
    // selected.
    static QString currentPath(FolderWizardRemotePath *page)
    {
        QTreeWidgetItem *current = page->folderTree()->currentItem();
        return current ? current->data(0, Qt::UserRole).toString() : QString();
    }

    /// The wizard on its remote page, the account's root listed.
    std::unique_ptr<FolderWizard> wizardOnRemotePage()
    {
        auto wizard = std::make_unique<FolderWizard>(_state->account());
        // A QWizard that was never shown has no current page, and next() would have nothing to
        // leave. restart() enters the start page without showing a window.
        wizard->restart();
        // The local page has to be complete before next() moves on. The directory need not exist
        // yet, as localWarnings() shows.
        wizard->localFolderPage()->localFolderLineEdit()->setText(_localRoot.path() + QStringLiteral("/new"));
        wizard->next();
        // Failure is reported as null because QVERIFY returns without a value and cannot be used
        // in a function that returns one. Callers must check the result before using it.
        if (wizard->currentId() != FolderWizard::PageRemoteFolder)
            return nullptr;
        wizard->remoteFolderPage()->setListingDelay(20);
        QTreeWidget *tree = wizard->remoteFolderPage()->folderTree();
        // A root item alone is not enough: its children show that the first listing has arrived.
        // Tests rely on this when they select "/Docs" without waiting.
        if (!QTest::qWaitFor([tree] { return tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() > 0; }, 10000))
            return nullptr;
        return wizard;
    }

    /// The user puts `text` into the path field (as a paste: one edit).
    static void type(FolderWizardRemotePath *page, const QString &text)
    {
        // setText() does not emit textEdited, which QLineEdit keeps for edits by the user, so the
        // signal is emitted by hand.
        page->folderEntry()->setText(text);
        emit page->folderEntry()->textEdited(text);
    }

private slots:
    void initTestCase() { QVERIFY(initSuite()); }

    void init()
    {
        QVERIFY(initServerWithoutPush());
        // "SecretNot" begins with the name of its sibling "Secret", so code that matched encrypted
        // paths by bare prefix would wrongly catch it too.
        for (const char *dir : { "/Docs/Deep/Deeper", "/Music", "/Secret/inner", "/SecretNot/child" })
            _server->createDirectory(QStringLiteral("alice"), QLatin1String(dir));
        _state = connectedAlice();
        QVERIFY(_state);
        // The setting outlives a single ConfigFile object. selectiveSyncPageOffersVirtualFiles()
        // turns it on, so it is put back before every test.
        ConfigFile().setValue(QStringLiteral("showExperimentalOptions"), false);
    }

    void cleanup()
    {
        _state.reset();
        resetFolders();
    }

    void pages()
    {
        FolderWizard wizard(_state->account());
        // The page list below holds for a theme that allows several sync folders, so that
        // condition is checked first.
        QCOMPARE(Theme::instance()->singleSyncFolder(), false);
        // The outer parentheses are needed: the preprocessor would otherwise split the braced list
        // at its commas into extra macro arguments.
        QCOMPARE(wizard.pageIds(), (QList<int> { FolderWizard::PageLocalFolder, FolderWizard::PageRemoteFolder, FolderWizard::PageSelectiveSync }));
        QCOMPARE(wizard.windowTitle(), QStringLiteral("Add Folder Sync Connection"));
        QCOMPARE(wizard.buttonText(QWizard::FinishButton), QStringLiteral("Add Sync Connection"));
        // Comparing the whole set also proves that no other wizard option is switched on.
        QCOMPARE(wizard.options(), QWizard::WizardOptions(QWizard::CancelButtonOnLeft));
    }

    void localProposalSkipsATakenPath()
    {
        const QString base = QDir::homePath() + QLatin1Char('/') + Theme::instance()->appName();
        {
            // The inner scope destroys this wizard before the path is taken, so the second
            // proposal is worked out from scratch by a new one.
            FolderWizard wizard(_state->account());
            QCOMPARE(wizard.localFolderPage()->localFolderLineEdit()->text(), base);
        }
        // The proposal is now another sync folder of this server.
        QVERIFY(QDir().mkpath(base));
        QVERIFY(_folderMan->addFolder(_state.data(), definition(QStringLiteral("home"), base)));
        FolderWizard wizard(_state->account());
        // The number is appended without a separator, so a taken "/home/u/App" leads to the
        // proposal "/home/u/App2".
        QCOMPARE(wizard.localFolderPage()->localFolderLineEdit()->text(), base + QStringLiteral("2"));
        // The directory was made in the home path, so the test removes it itself.
        QDir(base).removeRecursively();
    }

    void localWarnings()
    {
        Folder *folder = addFolder(_state, QStringLiteral("synced"));
        QVERIFY(folder);
        FolderWizard wizard(_state->account());
        wizard.restart();
        FolderWizardLocalPath *page = wizard.localFolderPage();

        // Inside a sync folder, with markup in the name: shown as typed.
        page->localFolderLineEdit()->setText(folder->path() + QStringLiteral("<b>bold</b>"));
        QVERIFY(!page->isComplete());
        QVERIFY(!page->warnLabel()->isHidden());
        QVERIFY(page->warnLabel()->text().startsWith(QStringLiteral("<b>Warning:</b> ")));
        // The label's text is HTML. Unless the typed path is escaped, "<b>bold</b>" would turn
        // into formatting and the user would see a different name.
        QVERIFY(page->warnLabel()->text().contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;")));
        // A single warning is written inline; the list markup starts with the second one, see
        // formatWarnings().
        QVERIFY(!page->warnLabel()->text().contains(QStringLiteral("<ul>")));

        // A path whose parents do not exist yet is fine below a writable directory.
        page->localFolderLineEdit()->setText(_localRoot.path() + QStringLiteral("/not/yet/there"));
        QVERIFY(page->isComplete());
        QVERIFY(page->warnLabel()->isHidden());
    }

    void formatWarnings()
    {
        FolderWizardLocalPath page(_state->account());
        // No warnings must give an empty string, without the "Warning:" prefix.
        QCOMPARE(page.formatWarnings({}), QString());
        QCOMPARE(page.formatWarnings({ QStringLiteral("one") }), QStringLiteral("<b>Warning:</b> one"));
        QCOMPARE(page.formatWarnings({ QStringLiteral("a"), QStringLiteral("b") }), QStringLiteral("<b>Warning:</b> <ul><li>a</li><li>b</li></ul>"));
    }

    void remoteTreeAndTypedPath()
    {
        auto wizard = wizardOnRemotePage();
        QVERIFY(wizard);
        FolderWizardRemotePath *page = wizard->remoteFolderPage();
        QTreeWidgetItem *root = page->folderTree()->topLevelItem(0);
        QCOMPARE(root->text(0), Theme::instance()->appNameGUI());
        QCOMPARE(root->data(0, Qt::UserRole).toString(), QStringLiteral("/"));
        QCOMPARE(childNames(root), (QStringList { QStringLiteral("Docs"), QStringLiteral("Music"), QStringLiteral("Secret"), QStringLiteral("SecretNot") }));
        // Listing the tree selects nothing by itself, so the user cannot go on without choosing a
        // folder.
        QVERIFY(!page->isComplete());

        // "/" and a known path select at once, without a request.
        const int before = _server->requests().size();
        type(page, QStringLiteral("/"));
        QCOMPARE(currentPath(page), QStringLiteral("/"));
        // A missing leading slash and a surplus trailing one are both tolerated: "Docs/" finds the
        // item stored as "Docs".
        type(page, QStringLiteral("Docs/"));
        QCOMPARE(currentPath(page), QStringLiteral("Docs"));
        QVERIFY(page->isComplete());
        // The wizard property carries the leading slash that the tree's stored path lacks.
        QCOMPARE(wizard->property("targetPath").toString(), QStringLiteral("/Docs"));
        QCOMPARE(requestsSince(before).filter(QStringLiteral("PROPFIND")).size(), 0);
        // A doubled slash is not reduced to a single one. The path matches nothing, and the
        // earlier selection of "Docs" has to go with it.
        type(page, QStringLiteral("//Docs"));
        QVERIFY(!page->folderTree()->currentItem());

        // A path not in the tree yet: looked up after the pause, then selected.
        type(page, QStringLiteral("/Docs/Deep"));
        // While the lookup is pending the old selection must already be gone and the page
        // incomplete, otherwise next() could carry on with a folder other than the one typed.
        QVERIFY(!page->folderTree()->currentItem());
        QVERIFY(!page->isComplete());
        QTRY_COMPARE(currentPath(page), QStringLiteral("Docs/Deep"));
        // The lookup also inserts the found folder below its parent, although "Docs" was never
        // expanded.
        QVERIFY(item(item(root, QStringLiteral("Docs")), QStringLiteral("Deep")));

        // A path that does not exist: no message, nothing selected.
        type(page, QStringLiteral("/Nowhere"));
        // The order of the two waits matters. Before the request goes out there is no job either,
        // so waiting only for the jobs to vanish could succeed too early.
        QTRY_VERIFY(!_server->requests("PROPFIND", QStringLiteral(".*/Nowhere.*")).isEmpty());
        QTRY_VERIFY(page->findChildren<LsColJob *>().isEmpty()); // the 404 has been handled
        QVERIFY(page->warnFrame()->isHidden());
        QVERIFY(!page->folderTree()->currentItem());
    }

    // The new folder is made, then listed and selected: its name must
    // survive the MKCOL path and the listing's hrefs unchanged.
    void createRemoteFolder_data()
    {
        // Each name breaks if a path is left unencoded or is decoded twice. An unencoded "#" or
        // "?" would end the URL's path, and "a%41%" decoded once too often would become "aA%".
        QTest::addColumn<QString>("name");
        QTest::newRow("markup, hash, question mark") << QStringLiteral("New #1 &?");
        QTest::newRow("percent") << QStringLiteral("50% off");
        QTest::newRow("percent before hex digits") << QStringLiteral("a%41%");
        QTest::newRow("space and non-ASCII") << QStringLiteral("Gr\u00fc\u00dfe \u65e5\u672c");
    }
    void createRemoteFolder()
    {
        QFETCH(QString, name);
        PromptTest::ScopedPrompter prompter;
        auto wizard = wizardOnRemotePage();
        QVERIFY(wizard);
        FolderWizardRemotePath *page = wizard->remoteFolderPage();
        type(page, QStringLiteral("/Docs"));
        // A scripted answer is an accepted flag with the entered text. It has to be in place
        // before the click that asks for the name.
        prompter->answers = { { true, name } };
        page->addFolderButton()->click();
        // One wait covers the whole chain, since the selection moves only after the folder was
        // created and then listed. For the percent row the path ends up as "Docs/50% off".
        QTRY_COMPARE(currentPath(page), QStringLiteral("Docs/") + name);
        QCOMPARE(prompter->asked.first().title, QStringLiteral("Create Remote Folder"));
        QCOMPARE(prompter->asked.first().label, QStringLiteral("Enter the name of the new folder to be created below \"Docs\":"));
        // Asks the server's own store, so a name that was altered on the way out and altered back
        // in the listing would not pass.
        QVERIFY(_server->find(QStringLiteral("alice"), QStringLiteral("/Docs/") + name));
        QCOMPARE(page->warnLabel()->text(), QStringLiteral("Folder was successfully created on %1.").arg(Theme::instance()->appNameGUI()));
        QVERIFY(page->isComplete());
        QCOMPARE(wizard->property("targetPath").toString(), QStringLiteral("/Docs/") + name);

        // Expanding it lists it again, children and all.
        QVERIFY(_server->createDirectory(QStringLiteral("alice"), QStringLiteral("/Docs/") + name + QStringLiteral("/child")));
        QTreeWidgetItem *created = page->folderTree()->currentItem();
        // The child was made directly on the server, so only a new listing of the created folder
        // can bring it into the tree.
        created->setExpanded(true);
        QTRY_COMPARE(childNames(created), QStringList { QStringLiteral("child") });
        // The listing caused by expanding must not wipe the message about the created folder.
        QVERIFY(page->warnLabel()->text().startsWith(QStringLiteral("Folder was successfully created")));

        // Below the root.
        type(page, QStringLiteral("/"));
        // With the root selected, the stored path of the new folder is "Top", without a leading
        // slash.
        prompter->answers = { { true, QStringLiteral("Top") } };
        page->addFolderButton()->click();
        QTRY_COMPARE(currentPath(page), QStringLiteral("Top"));
        QVERIFY(_server->find(QStringLiteral("alice"), QStringLiteral("/Top")));
    }

    // None of these is a usable single path component. "a/b" would name a folder inside another
    // one, and "../Music" would leave the selected folder.
    void refusedFolderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dot dot") << QStringLiteral("..");
        QTest::newRow("slash") << QStringLiteral("a/b");
        QTest::newRow("climbing") << QStringLiteral("../Music");
    }

    void refusedFolderNames()
    {
        QFETCH(QString, name);
        PromptTest::ScopedPrompter prompter;
        auto wizard = wizardOnRemotePage();
        QVERIFY(wizard);
        FolderWizardRemotePath *page = wizard->remoteFolderPage();
        type(page, QStringLiteral("/Docs"));
        // Taken after the path was typed, so only requests caused by the button are counted.
        const int before = _server->requests().size();
        prompter->answers = { { true, name } };
        page->addFolderButton()->click();
        QTRY_VERIFY(!page->warnFrame()->isHidden());
        // The expected text comes from the page's own function, so an empty reason would match an
        // empty label. The next check rules that out.
        QCOMPARE(page->warnLabel()->text(), FolderWizardRemotePath::invalidFolderNameReason(name));
        QVERIFY(!page->warnLabel()->text().isEmpty());
        // The name has to be refused locally, before a request is sent.
        QVERIFY(requestsSince(before).filter(QStringLiteral("MKCOL")).isEmpty());
    }

    void serverErrors_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        const QString app = Theme::instance()->appNameGUI();
        // Only 401 has a text of its own here. 405, the usual WebDAV answer when the folder
        // already exists, shares the general message with 500.
        QTest::newRow("mkcol 405") << QByteArray("MKCOL") << 405 << QStringLiteral("Failed to create the folder on %1. Please check manually.").arg(app);
        QTest::newRow("mkcol 401") << QByteArray("MKCOL") << 401 << QStringLiteral("Authentication failed accessing %1").arg(app);
        QTest::newRow("mkcol 500") << QByteArray("MKCOL") << 500 << QStringLiteral("Failed to create the folder on %1. Please check manually.").arg(app);
        // The text stops where the error detail begins, which is why the test compares only the
        // start of the label.
        QTest::newRow("listing 500") << QByteArray("PROPFIND") << 500 << QStringLiteral("Failed to list a folder. Error: ");
    }

    void serverErrors()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(QString, text);
        PromptTest::ScopedPrompter prompter;
        auto wizard = wizardOnRemotePage();
        QVERIFY(wizard);
        FolderWizardRemotePath *page = wizard->remoteFolderPage();
        type(page, QStringLiteral("/Docs"));
        TestServer::Fault fault;
        fault.method = method;
        fault.status = status;
        // The fault is added only after the root was listed. Added earlier, the PROPFIND row would
        // already fail inside wizardOnRemotePage().
        _server->addFault(fault);
        if (method == "MKCOL") {
            prompter->answers = { { true, QStringLiteral("X") } };
            page->addFolderButton()->click();
        } else {
            // "Music" has not been listed so far, so expanding it sends the PROPFIND that meets
            // the fault.
            item(page->folderTree()->topLevelItem(0), QStringLiteral("Music"))->setExpanded(true);
        }
        QTRY_VERIFY(!page->warnFrame()->isHidden());
        QVERIFY2(page->warnLabel()->text().startsWith(text), qPrintable(page->warnLabel()->text()));
        QVERIFY(!_server->find(QStringLiteral("alice"), QStringLiteral("/Docs/X")));
    }

    void encryptedFolders()
    {
        QVERIFY(_server->setEncrypted(QStringLiteral("alice"), QStringLiteral("/Secret"), true));
        // The capability has to be set before the wizard lists the root. Without it the client
        // does not ask for the encryption state, as noEncryptionWithoutTheCapability() shows.
        _state->account()->setCapabilities(SelectiveSyncTest::e2eCapabilities());
        auto wizard = wizardOnRemotePage();
        QVERIFY(wizard);
        FolderWizardRemotePath *page = wizard->remoteFolderPage();
        QTreeWidgetItem *root = page->folderTree()->topLevelItem(0);
        QTreeWidgetItem *secret = item(root, QStringLiteral("Secret"));
        QTreeWidgetItem *sibling = item(root, QStringLiteral("SecretNot"));
        QVERIFY(secret && sibling);
        secret->setExpanded(true);
        sibling->setExpanded(true);
        QTRY_COMPARE(childNames(sibling), QStringList { QStringLiteral("child") });
        // The pattern allows at most a slash after "Secret", so the request for "SecretNot" cannot
        // satisfy it.
        QTRY_VERIFY(_server->requests("PROPFIND", QStringLiteral(".*/Secret/?$")).size() >= 1);
        // "/Secret/inner" exists on the server but must not be offered, while the sibling next to
        // it shows its child as usual.
        QCOMPARE(secret->childCount(), 0);
        page->folderTree()->setCurrentItem(secret);
        // No folder may be created inside an encrypted one. Selecting the sibling enables the
        // button again, so the state follows the selection.
        QVERIFY(!page->addFolderButton()->isEnabled());
        page->folderTree()->setCurrentItem(sibling);
        QVERIFY(page->addFolderButton()->isEnabled());

        // After a refresh nothing counts as encrypted until it is listed again.
        page->refreshButton()->click();
        QTRY_VERIFY(page->folderTree()->topLevelItem(0));
    }

    void noEncryptionWithoutTheCapability()
    {
        // The server marks the folder as encrypted, but the account does not announce the
        // capability. The folder must then behave like any other: it shows "inner" and accepts new
        // folders.
        QVERIFY(_server->setEncrypted(QStringLiteral("alice"), QStringLiteral("/Secret"), true));
        auto wizard = wizardOnRemotePage();
        QVERIFY(wizard);
        FolderWizardRemotePath *page = wizard->remoteFolderPage();
        QTreeWidgetItem *secret = item(page->folderTree()->topLevelItem(0), QStringLiteral("Secret"));
        secret->setExpanded(true);
        QTRY_COMPARE(childNames(secret), QStringList { QStringLiteral("inner") });
        page->folderTree()->setCurrentItem(secret);
        QVERIFY(page->addFolderButton()->isEnabled());
        // Goes through every recorded listing, including those made while connecting, since a
        // single one that asked for the property would be wrong.
        for (const auto &request : _server->requests("PROPFIND", QStringLiteral(".*")))
            QVERIFY(!request.body.contains("is-encrypted"));
    }

    void overlapWarnings_data()
    {
        // An empty warning stands for a row without overlap. In the texts the folder already
        // synced is written with a trailing slash, as "/Docs/", and the typed one without.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("warning");
        QTest::newRow("root above a synced folder") << QStringLiteral("/")
                                                    << QStringLiteral("<b>Warning:</b> You are already syncing <i>/Docs/</i>, which is a subfolder of <i>/</i>.");
        QTest::newRow("the synced folder") << QStringLiteral("/Docs") << QStringLiteral("<b>Warning:</b> This folder is already being synced.");
        QTest::newRow("below it") << QStringLiteral("/Docs/Deep")
                                  << QStringLiteral("<b>Warning:</b> You are already syncing <i>/Docs/</i>, which is a parent folder of <i>/Docs/Deep</i>.");
        QTest::newRow("a sibling") << QStringLiteral("/Music") << QString();
    }

    void overlapWarnings()
    {
        QFETCH(QString, typed);
        QFETCH(QString, warning);
        QVERIFY(addFolder(_state, QStringLiteral("docs"), QStringLiteral("/Docs")));
        auto wizard = wizardOnRemotePage();
        QVERIFY(wizard);
        FolderWizardRemotePath *page = wizard->remoteFolderPage();
        type(page, typed);
        // "/Docs/Deep" is not in the tree at first and gets selected only after a lookup. The
        // other rows are selected at once.
        QTRY_VERIFY(page->folderTree()->currentItem());
        // An overlap only warns; the page stays complete and the user may go on.
        QVERIFY(page->isComplete());
        QCOMPARE(page->warnFrame()->isHidden(), warning.isEmpty());
        if (!warning.isEmpty())
            QCOMPARE(page->warnLabel()->text(), warning);
    }

    void selectiveSyncPageHandsBackTheBlackList()
    {
        auto wizard = wizardOnRemotePage();
        QVERIFY(wizard);
        type(wizard->remoteFolderPage(), QStringLiteral("/Docs"));
        wizard->next();
        QCOMPARE(wizard->currentId(), int(FolderWizard::PageSelectiveSync));
        FolderWizardSelectiveSync *page = wizard->selectiveSyncPage();
        QVERIFY(!page->virtualFilesCheckBox()); // experimental options are off
        SelectiveSyncWidget *widget = page->selectiveSyncWidget();
        // "Deep" has no item before the listing arrives, so it could not be unchecked any earlier.
        QVERIFY(SelectiveSyncTest::waitForListing(*widget));
        QTreeWidgetItem *root = widget->tree()->topLevelItem(0);
        QCOMPARE(root->text(0), QStringLiteral("Docs"));
        SelectiveSyncTest::child(root, QStringLiteral("Deep"))->setCheckState(0, Qt::Unchecked);
        // validatePage() is what stores the answers as wizard properties. Calling it directly
        // avoids finishing the whole wizard.
        QVERIFY(page->validatePage());
        // Entries are relative to the chosen remote folder and end in a slash: "Deep/", not
        // "Docs/Deep/".
        QCOMPARE(wizard->property("selectiveSyncBlackList").toStringList(), QStringList { QStringLiteral("Deep/") });
        QCOMPARE(wizard->property("useVirtualFiles").toBool(), false);
    }

    void selectiveSyncPageOffersVirtualFiles()
    {
        if (bestAvailableVfsMode() != Vfs::WithSuffix)
            QSKIP("the suffix plug-in is not built");
        // Overrides the value from init(), and has to do so before the wizard is made, because the
        // check box exists only when experimental options are on.
        ConfigFile().setValue(QStringLiteral("showExperimentalOptions"), true);
        PromptTest::ScopedPrompter prompter;
        auto wizard = wizardOnRemotePage();
        QVERIFY(wizard);
        type(wizard->remoteFolderPage(), QStringLiteral("/"));
        wizard->next();
        FolderWizardSelectiveSync *page = wizard->selectiveSyncPage();
        QCheckBox *box = page->virtualFilesCheckBox();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Use virtual files instead of downloading content immediately (experimental)"));
        QVERIFY(!box->isChecked());
        // The whole account: its root is named after the application.
        QVERIFY(SelectiveSyncTest::waitForListing(*page->selectiveSyncWidget()));
        QCOMPARE(page->selectiveSyncWidget()->tree()->topLevelItem(0)->text(0), Theme::instance()->appName());

        // Refused: unchecked again, the tree usable.
        prompter->choices = { 1 };
        // The question is answered asynchronously, so its effect on the box is awaited. Choice 1
        // declines and choice 0 accepts.
        box->click();
        QTRY_COMPARE(prompter->askedChoices.size(), 1);
        QCOMPARE(prompter->askedChoices.first().title, QStringLiteral("Enable experimental feature?"));
        QTRY_VERIFY(!box->isChecked());
        QVERIFY(page->selectiveSyncWidget()->isEnabled());

        // Accepted: virtual files, no black list.
        prompter->choices = { 0 };
        box->click();
        // The prompter keeps counting, so the second question brings the total to 2.
        QTRY_COMPARE(prompter->askedChoices.size(), 2);
        QVERIFY(box->isChecked());
        QVERIFY(!page->selectiveSyncWidget()->isEnabled());
        QVERIFY(page->validatePage());
        QCOMPARE(wizard->property("useVirtualFiles").toBool(), true);
        // An unset property is not the same as an empty list: with virtual files the page must not
        // hand over a black list at all.
        QVERIFY(!wizard->property("selectiveSyncBlackList").isValid());
    }
};

// Widgets need a QApplication, which this macro creates. The moc output is included below because
// the class with Q_OBJECT is declared in this source file.
QTEST_MAIN(TestFolderWizard)
#include "testfolderwizard.moc"
