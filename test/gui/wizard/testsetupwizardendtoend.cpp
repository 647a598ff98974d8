// A first start end to end, one run per login: the address typed, the login
// done as a user does it (typed into the page, or in the browser that
// headless chromium plays), the folder chosen and "Connect" pressed. Each run
// ends with the account in the configuration file, its secret in the real
// keychain, and a file seeded on the server synced down.

#include "config/theme.h"
#include "common/vfs/plugin.h"
#include "config/configfile.h"
#include "creds/flow2auth.h"
#include "creds/httpcredentials.h"
#include "fixtures/setupwizardfixture.h"
#include "fixtures/openedurls.h"
#include "fixtures/webdriverfixture.h"
#include "fixtures/webviewfixture.h"
#include "settings/selectivesyncdialog.h"
#include "gui/settings/selectivesynctree.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QProcess>
#include <QWebEngineView>

using namespace FolderTest;
using PromptTest::ScopedPrompter;

namespace {

const QString alice = QStringLiteral("alice");

} // namespace

class TestSetupWizardEndToEnd : public QObject, public SetupWizardTest::Fixture
{
    Q_OBJECT

    OpenedUrls _opened;
    std::unique_ptr<WebDriverFixture> _browser;

    bool startSeededServer()
    {
        Flow2Auth::setTickInterval(10);
        if (!initServerWithoutPush())
            return false;
        _server->createFile(alice, QStringLiteral("/Welcome.txt"), "hello from the server");
        _opened.urls.clear();
        _opened.opens = true;
        return true;
    }

    // The wizard of a new run, on the address page with the server's address typed and confirmed.
    FarhavenWizard *typeAddress()
    {
        FarhavenSetupWizard *driver = startDriver(this);
        if (!driver)
            return nullptr;
        FarhavenWizard *wizard = driver->wizard();
        if (!waitForPage(wizard, WizardCommon::PageServerAddress))
            return nullptr;
        wizard->findChild<QLineEdit *>(QStringLiteral("leUrl"))->setText(_server->url().toString());
        wizard->next();
        return wizard;
    }

    // On the folder page: the folder chosen through the prompter, "Connect" pressed; the run ends accepted.
    bool chooseFolderAndConnect(FarhavenWizard *wizard, const QString &local, ScopedPrompter &prompter)
    {
        if (!waitForPage(wizard, WizardCommon::PageFolderSetup, 30000))
            return false;
        prompter->openPaths = QStringList { local };
        wizard->findChild<QAbstractButton *>(QStringLiteral("pbSelectLocalFolder"))->click();
        QDeadlineTimer chosen(5000);
        while (!chosen.hasExpired() && wizard->localFolder() != local)
            QTest::qWait(20);
        return wizard->localFolder() == local && pressConnect(wizard);
    }

    // "Connect" on the folder page; the run ends accepted.
    bool pressConnect(FarhavenWizard *wizard)
    {
        wizard->button(QWizard::FinishButton)->click();
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && FarhavenSetupWizard::running())
            QTest::qWait(20);
        return !FarhavenSetupWizard::running() && _done == QList<int> { 1 };
    }

    // The user in the browser: the one link the client opened, the login form, the grant.
    bool logInInTheBrowser()
    {
        if (!QTest::qWaitFor([this] { return !_opened.urls.isEmpty(); }, 20000) || _opened.urls.size() != 1)
            return false;
        return _browser->navigate(_opened.urls.first()) && _browser->fill(QStringLiteral("#user"), alice)
            && _browser->fill(QStringLiteral("#password"), QStringLiteral("secret")) && _browser->click(QStringLiteral("#login-submit"))
            && _browser->click(QStringLiteral("#grant"));
    }

    // The saved account connects and its folder brings the seeded file down.
    // An empty secret: the refresh token of the account's OAuth credentials.
    void verifySavedAndSynced(const QString &local, QByteArray secret)
    {
        const auto accounts = AccountManager::instance()->accounts();
        QCOMPARE(accounts.size(), 1);
        const AccountStatePtr state = accounts.first();
        const QString id = state->account()->id();
        QCOMPARE(configFile()->value(QStringLiteral("Accounts/%1/url").arg(id)).toString(), _server->url().toString());
        QCOMPARE(configFile()->value(QStringLiteral("Accounts/%1/dav_user").arg(id)).toString(), alice);
        if (secret.isEmpty()) {
            auto oauth = qobject_cast<HttpCredentials *>(state->account()->credentials());
            QVERIFY(oauth && !oauth->refreshToken().isEmpty());
            secret = oauth->refreshToken().toUtf8();
        }
        QVERIFY(waitForEntry(passwordKey(_server->url(), alice, id), QKeychain::NoError, secret));

        QCOMPARE(_folderMan->map().size(), 1);
        wire(state);
        QVERIFY(connectAndSettle(state));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(local + QStringLiteral("/Welcome.txt")), QByteArray("hello from the server"), 60000);
    }

public slots:
    void wizardDone(int result) { _done.append(result); }

private slots:
    void initTestCase()
    {
        QVERIFY(initSuite());
    }
    void init()
    {
        makeManager();
        _done.clear();
    }
    void cleanup()
    {
        QVERIFY(endRunningSetup());
        _server.reset();
        resetFolders();
    }
    void cleanupTestCase() { _browser.reset(); }

    // A server that asks for user and password, and the user typing them in.
    FarhavenWizard *logInWithPassword()
    {
        TestServer::HttpHeaders headers;
        headers.set("WWW-Authenticate", "Basic realm=\"Quaystone\"");
        TestServer::Fault basic = TestServer::Fault::respond("GET", QStringLiteral("^/$"), 401, QByteArray(), headers);
        basic.times = -1;
        _server->addFault(basic);
        FarhavenWizard *wizard = typeAddress();
        if (!wizard || !waitForPage(wizard, WizardCommon::PageUserPassword))
            return nullptr;
        wizard->findChild<QLineEdit *>(QStringLiteral("leUsername"))->setText(alice);
        wizard->findChild<QLineEdit *>(QStringLiteral("lePassword"))->setText(QStringLiteral("secret"));
        wizard->next();
        return wizard;
    }

    void userAndPasswordTypedIntoThePage()
    {
        QVERIFY(startSeededServer());
        ScopedPrompter prompter;
        FarhavenWizard *wizard = logInWithPassword();
        QVERIFY(wizard);

        const QString local = localDir(QStringLiteral("Typed"));
        QVERIFY(chooseFolderAndConnect(wizard, QDir::cleanPath(local), prompter));
        verifySavedAndSynced(local, "secret");
    }

    // The folder page's selective-sync dialog lists the server's folders; what the user leaves out reaches the new folder's journal.
    void selectiveSyncChoiceReachesTheJournal()
    {
        QVERIFY(startSeededServer());
        _server->createDirectory(alice, QStringLiteral("/Docs"));
        _server->createDirectory(alice, QStringLiteral("/Photos"));
        ScopedPrompter prompter;
        QStringList listed;
        prompter->dialogs = { [&listed](QDialog *dialog) {
            auto selective = qobject_cast<SelectiveSyncDialog *>(dialog);
            if (!selective || !SelectiveSyncTest::waitForListing(*selective->widget()))
                return int(QDialog::Rejected);
            listed = SelectiveSyncTest::childStates(*selective->widget());
            SelectiveSyncTest::child(selective->widget()->tree()->topLevelItem(0), QStringLiteral("Photos"))->setCheckState(0, Qt::Unchecked);
            return int(QDialog::Accepted);
        } };

        FarhavenWizard *wizard = logInWithPassword();
        QVERIFY(wizard);
        QVERIFY(waitForPage(wizard, WizardCommon::PageFolderSetup, 30000));
        wizard->findChild<QAbstractButton *>(QStringLiteral("rSelectiveSync"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(wizard->selectiveSyncBlacklist(), QStringList { QStringLiteral("Photos/") }, 20000);
        QCOMPARE(listed, (QStringList { QStringLiteral("Docs:C"), QStringLiteral("Photos:C") }));

        const QString local = localDir(QStringLiteral("Selective"));
        QVERIFY(chooseFolderAndConnect(wizard, QDir::cleanPath(local), prompter));
        QCOMPARE(_folderMan->map().size(), 1);
        bool ok = false;
        QCOMPARE(_folderMan->map().first()->journal()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList { QStringLiteral("Photos/") });
        QVERIFY(ok);
    }

    // Virtual files, offered with the experimental options: the folder gets them and its root stays online only.
    void virtualFilesPinTheRootOnline()
    {
        if (!isVfsPluginAvailable(Vfs::WithSuffix))
            QSKIP("the suffix plug-in is not built");
        QVERIFY(startSeededServer());
        ConfigFile().setValue(QStringLiteral("showExperimentalOptions"), true);
        ScopedPrompter prompter;
        prompter->choices = { 0 }; // "Enable experimental placeholder mode"

        FarhavenWizard *wizard = logInWithPassword();
        QVERIFY(wizard);
        QVERIFY(waitForPage(wizard, WizardCommon::PageFolderSetup, 30000));
        const QString local = QDir::cleanPath(localDir(QStringLiteral("Virtual")));
        prompter->openPaths = QStringList { local };
        wizard->findChild<QAbstractButton *>(QStringLiteral("pbSelectLocalFolder"))->click();
        QTRY_COMPARE(wizard->localFolder(), local);
        wizard->findChild<QAbstractButton *>(QStringLiteral("rVirtualFileSync"))->click();
        QTRY_VERIFY(wizard->useVirtualFileSync());
        QVERIFY(chooseFolderAndConnect(wizard, local, prompter));
        ConfigFile().setValue(QStringLiteral("showExperimentalOptions"), false);

        QCOMPARE(_folderMan->map().size(), 1);
        Folder *folder = _folderMan->map().first();
        QCOMPARE(int(folder->definition().virtualFilesMode), int(Vfs::WithSuffix));
        QCOMPARE(folder->vfs()->pinState(QString()).get(), PinState::OnlineOnly);
    }

    // "Erase local folder and start a clean sync": the old content is moved aside once the
    // busy folder is free; the user is asked through the prompter meanwhile.
    void startFromScratchMovesTheOldFolderAside()
    {
        QVERIFY(startSeededServer());
        const QString local = QDir::cleanPath(localDir(QStringLiteral("Old")));
        QVERIFY(writeFile(local + QStringLiteral("/mine.txt"), "kept aside"));
        ScopedPrompter prompter;
        prompter->holdChoices = true;

        FarhavenWizard *wizard = logInWithPassword();
        QVERIFY(wizard);
        QVERIFY(waitForPage(wizard, WizardCommon::PageFolderSetup, 30000));
        prompter->openPaths = QStringList { local };
        wizard->findChild<QAbstractButton *>(QStringLiteral("pbSelectLocalFolder"))->click();
        QTRY_COMPARE(wizard->localFolder(), local);
        QTRY_VERIFY(wizard->findChild<QAbstractButton *>(QStringLiteral("cbSyncFromScratch"))->isVisible());
        wizard->findChild<QAbstractButton *>(QStringLiteral("cbSyncFromScratch"))->click();

        // The question comes while the setup waits for it: the user frees the folder and retries.
        QTimer answer;
        answer.setInterval(20);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (prompter->held.isEmpty())
                return;
            answer.stop();
            QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("-i"), local });
            prompter->held.takeFirst()(0); // Retry
        });
        answer.start();
        QVERIFY(wizard->button(QWizard::FinishButton)->isEnabled());
        // Busy from now on: the folder cannot be renamed until the flag goes.
        if (QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("+i"), local }) != 0)
            QSKIP("cannot make the folder immutable here");
        const bool connected = pressConnect(wizard);
        QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("-i"), local });
        QVERIFY(connected);

        QCOMPARE(prompter->askedChoices.size(), 1);
        QCOMPARE(prompter->askedChoices.first().title, QStringLiteral("Folder rename failed"));
        QCOMPARE(_folderMan->map().size(), 1);
        QVERIFY(!QFile::exists(local + QStringLiteral("/mine.txt")));
        const QStringList aside = QDir(QFileInfo(local).path()).entryList({ QStringLiteral("Old*") }, QDir::Dirs).filter(QRegularExpression(QStringLiteral("^Old.+")));
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(QFileInfo(local).path() + QLatin1Char('/') + aside.first() + QStringLiteral("/mine.txt")), QByteArray("kept aside"));
    }

    void loginFlowV2InTheBrowser()
    {
        if (!_browser)
            QUAYSTONE_START_BROWSER(_browser);
        QVERIFY(startSeededServer());
        ScopedPrompter prompter;

        FarhavenWizard *wizard = typeAddress();
        QVERIFY(wizard);
        QVERIFY(waitForPage(wizard, WizardCommon::PageFlow2Login));

        QVERIFY2(logInInTheBrowser(), qPrintable(_browser->errorString()));
        QVERIFY2(_browser->waitForElement(QStringLiteral("#connected")), qPrintable(_browser->errorString()));

        const QString local = localDir(QStringLiteral("Flow2"));
        QVERIFY(chooseFolderAndConnect(wizard, QDir::cleanPath(local), prompter));
        const QStringList issued = _server->authenticator().appPasswords(alice);
        QVERIFY(!issued.isEmpty());
        verifySavedAndSynced(local, issued.last().toUtf8());
    }

    void oauthInTheBrowser()
    {
        if (!_browser)
            QUAYSTONE_START_BROWSER(_browser);
        QVERIFY(startSeededServer());
        // A server that logs in with OAuth: one from before login flow v2, asking for bearer tokens.
        _server->mergeStatus({ { QStringLiteral("version"), QStringLiteral("11.0.0.0") }, { QStringLiteral("versionstring"), QStringLiteral("11.0.0") } });
        _server->setChallenge("Bearer realm=\"Quaystone\"");
        _server->setOAuthClient(Theme::instance()->oauthClientId(), Theme::instance()->oauthClientSecret());
        ScopedPrompter prompter;

        FarhavenWizard *wizard = typeAddress();
        QVERIFY(wizard);
        QVERIFY(waitForPage(wizard, WizardCommon::PageOAuthLogin));
        QVERIFY2(logInInTheBrowser(), qPrintable(_browser->errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(_browser->bodyText().contains(QStringLiteral("Login Successful")), 20000);

        const QString local = localDir(QStringLiteral("OAuth"));
        QVERIFY(chooseFolderAndConnect(wizard, QDir::cleanPath(local), prompter));
        verifySavedAndSynced(local, QByteArray());
    }

    void webViewFilledInside()
    {
        QVERIFY(startSeededServer());
        // A server that logs in through the embedded web view.
        _server->mergeCapabilities({ { QStringLiteral("widereach"), QJsonObject { { QStringLiteral("desktoplogin"), 1 } } } });
        ScopedPrompter prompter;

        FarhavenWizard *wizard = typeAddress();
        QVERIFY(wizard);
        QVERIFY(waitForPage(wizard, WizardCommon::PageWebViewLogin));
        auto view = wizard->currentPage()->findChild<QWebEngineView *>();
        QVERIFY(view);
        QVERIFY(WebViewTest::logInAndGrant(view->page(), alice, QStringLiteral("secret")));

        const QString local = localDir(QStringLiteral("WebView"));
        QVERIFY(chooseFolderAndConnect(wizard, QDir::cleanPath(local), prompter));
        const QStringList issued = _server->authenticator().appPasswords(alice);
        QVERIFY(!issued.isEmpty());
        verifySavedAndSynced(local, issued.last().toUtf8());
    }
};

WEBVIEW_TEST_MAIN(TestSetupWizardEndToEnd)
#include "testsetupwizardendtoend.moc"
