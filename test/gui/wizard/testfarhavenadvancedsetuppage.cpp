// The wizard's folder page against the test server: free space and remote
// size, the keep-or-erase choice, the order of its messages, a folder the
// user picked, selective sync through the settings' dialog, and the spinner
// around the driver's folder creation.

#include "creds/httpcredentialsgui.h"
#include "desktop/qprogressindicator.h"
#include "fixtures/folderfixture.h"
#include "fixtures/scriptedprompter.h"
#include "fixtures/webviewfixture.h"
#include "settings/selectivesyncdialog.h"
#include "settings/selectivesyncwidget.h"
#include "wizard/farhavenadvancedsetuppage.h"
#include "wizard/farhavenwizard.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTreeWidget>

using namespace FHC;
using PromptTest::ScopedPrompter;

class TestFarhavenAdvancedSetupPage : public QObject, public FolderTest::Fixture
{
    Q_OBJECT

    /// A wizard on the folder page for alice, who logged in with her password.
    std::unique_ptr<FarhavenWizard> openFolderPage(const QString &localFolder)
    {
        auto wizard = std::make_unique<FarhavenWizard>();
        AccountPtr account = AccountManager::instance()->createAccount();
        account->setUrl(_server->url());
        account->setCredentials(new HttpCredentialsGui(QStringLiteral("alice"), QStringLiteral("secret"), {}, {}));
        account->setDavUser(QStringLiteral("alice"));
        account->setDavDisplayName(QStringLiteral("Alice A."));
        wizard->setAccount(account);
        wizard->setFHUrl(_server->url().toString());
        wizard->setProperty("localFolder", localFolder);
        wizard->setRemoteFolder(QStringLiteral("/"));
        wizard->setStartId(WizardCommon::PageFolderSetup);
        wizard->restart();
        wizard->show();
        return wizard;
    }

    template <typename T>
    static T *child(QWizard *wizard, const char *name)
    {
        return wizard->page(WizardCommon::PageFolderSetup)->findChild<T *>(QLatin1String(name));
    }

private slots:
    void initTestCase() { QVERIFY(initSuite()); }
    void init()
    {
        QVERIFY(initServerWithoutPush());
        makeManager()->setSyncEnabled(false);
    }

    void freeSpaceRemoteSizeAndResolution()
    {
        _server->seedTree(QStringLiteral("alice"), QStringLiteral("Photos"), 1, 2, 1000, 1600000000);
        _server->listingQuirks().setFolderSize(QStringLiteral("alice"), QString(), 3 * 1024 * 1024);
        // A folder that is not there yet: its space is measured where it will be made.
        const QString missing = localDir(QStringLiteral("base")) + QStringLiteral("not/yet/Sync");
        auto wizard = openFolderPage(missing);
        QCOMPARE(wizard->localFolder(), missing);
        auto freeSpace = child<QLabel>(wizard.get(), "lFreeSpace");
        QVERIFY(freeSpace->text().endsWith(QStringLiteral(" free space")));
        QVERIFY(!freeSpace->text().startsWith(QStringLiteral("-")));
        QTRY_COMPARE(child<QLabel>(wizard.get(), "lSyncEverythingSizeLabel")->text(), QStringLiteral("(3 MB)"));
        QVERIFY(child<QRadioButton>(wizard.get(), "rKeepLocal")->isHidden());
        QVERIFY(wizard->button(QWizard::FinishButton)->isEnabled());

        // A folder with content, picked by the user, offers to keep or erase it.
        ScopedPrompter prompter;
        const QString full = localDir(QStringLiteral("full"));
        QVERIFY(FolderTest::writeFile(full + QStringLiteral("a.txt"), "a"));
        prompter->openPaths = QStringList { full };
        child<QPushButton>(wizard.get(), "pbSelectLocalFolder")->click();
        QTRY_COMPARE(wizard->localFolder(), full);
        QVERIFY(child<QRadioButton>(wizard.get(), "rKeepLocal")->isVisible());
        QVERIFY(child<QRadioButton>(wizard.get(), "rKeepLocal")->isChecked());
        QVERIFY(child<QLabel>(wizard.get(), "syncModeLabel")->text().contains(QStringLiteral("not empty")));
        QCOMPARE(wizard->field(QStringLiteral("FHSyncFromScratch")).toBool(), false);
    }

    void validityErrorComesBeforeFreeSpace()
    {
        // More than any disk holds, and a path that is a file.
        _server->listingQuirks().setFolderSize(QStringLiteral("alice"), QString(), Q_INT64_C(1) << 60);
        const QString notAFolder = localDir(QStringLiteral("plain")) + QStringLiteral("file");
        QVERIFY(FolderTest::writeFile(notAFolder, "x"));

        ScopedPrompter prompter;
        auto wizard = openFolderPage(localDir(QStringLiteral("base")) + QStringLiteral("Sync"));
        auto error = child<QLabel>(wizard.get(), "errorLabel");
        QTRY_VERIFY(!child<QLabel>(wizard.get(), "lSyncEverythingSizeLabel")->text().isEmpty());
        QCOMPARE(error->text(), QStringLiteral("There isn't enough free space in the local folder!"));
        QVERIFY(wizard->button(QWizard::FinishButton)->isEnabled()); // the note does not block

        prompter->openPaths = QStringList { notAFolder };
        child<QPushButton>(wizard.get(), "pbSelectLocalFolder")->click();
        QTRY_COMPARE(wizard->localFolder(), notAFolder);
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), QStringLiteral("The selected path is not a folder!"));
        QVERIFY(!wizard->button(QWizard::FinishButton)->isEnabled());

        // Choosing everything again keeps the folder's own problem in front.
        child<QRadioButton>(wizard.get(), "rSyncEverything")->click();
        QCOMPARE(error->text(), QStringLiteral("The selected path is not a folder!"));
    }

    void pickedFolderIsKept()
    {
        ScopedPrompter prompter;
        const QString proposed = localDir(QStringLiteral("proposed")).chopped(1);
        auto wizard = openFolderPage(proposed);
        QCOMPARE(wizard->localFolder(), proposed + QStringLiteral("2")); // it exists already
        QCOMPARE(prompter->askedOpenFiles.size(), 0);

        const QString picked = localDir(QStringLiteral("picked"));
        prompter->openPaths = QStringList { picked };
        child<QPushButton>(wizard.get(), "pbSelectLocalFolder")->click();
        QTRY_COMPARE(wizard->localFolder(), picked);
        QVERIFY(prompter->askedOpenFiles.at(0).directoriesOnly);

        // Entering the page again proposes nothing new for it.
        wizard->page(WizardCommon::PageFolderSetup)->initializePage();
        QCOMPARE(wizard->localFolder(), picked);
        QCOMPARE(child<QPushButton>(wizard.get(), "pbSelectLocalFolder")->text(), QDir::toNativeSeparators(picked));
    }

    void creationErrorStopsSpinner()
    {
        auto wizard = openFolderPage(localDir(QStringLiteral("base")) + QStringLiteral("Sync"));
        auto spinner = wizard->page(WizardCommon::PageFolderSetup)->findChild<QProgressIndicator *>();
        QSignalSpy create(wizard.get(), &FarhavenWizard::createLocalAndRemoteFolders);
        wizard->button(QWizard::FinishButton)->click();
        QCOMPARE(create.count(), 1);
        QCOMPARE(create.at(0).at(1).toString(), QStringLiteral("/"));
        QVERIFY(spinner->isAnimated());
        QVERIFY(!wizard->button(QWizard::FinishButton)->isEnabled());

        wizard->displayError(QStringLiteral("Could not create local folder <b>x</b>"), false);
        QVERIFY(!spinner->isAnimated());
        QVERIFY(!spinner->isVisible());
        QVERIFY(child<QLabel>(wizard.get(), "errorLabel")->isVisible());
        QVERIFY(wizard->button(QWizard::FinishButton)->isEnabled());

        // Connect again, and this time the driver succeeds.
        QSignalSpy finished(wizard.get(), &FarhavenWizard::basicSetupFinished);
        wizard->button(QWizard::FinishButton)->click();
        QCOMPARE(create.count(), 2);
        wizard->successfulStep();
        QCOMPARE(finished.count(), 1);
        QVERIFY(!spinner->isAnimated());
    }

    // The remote size answers only after "Connect": the button stays off and
    // the folders are asked for once.
    void lateSizeKeepsConnectOff()
    {
        _server->listingQuirks().setFolderSize(QStringLiteral("alice"), QString(), 3 * 1024 * 1024);
        const int gate = _server->addGate("PROPFIND", QString());
        auto wizard = openFolderPage(localDir(QStringLiteral("base")) + QStringLiteral("Sync"));
        QTRY_COMPARE(_server->heldRequests(gate), 1);
        auto spinner = wizard->page(WizardCommon::PageFolderSetup)->findChild<QProgressIndicator *>();
        QSignalSpy create(wizard.get(), &FarhavenWizard::createLocalAndRemoteFolders);
        wizard->button(QWizard::FinishButton)->click();
        QCOMPARE(create.count(), 1);

        _server->releaseGate(gate);
        QTRY_COMPARE(child<QLabel>(wizard.get(), "lSyncEverythingSizeLabel")->text(), QStringLiteral("(3 MB)"));
        QVERIFY(!wizard->button(QWizard::FinishButton)->isEnabled());
        QVERIFY(spinner->isAnimated());
        // Enter reaches the page even so.
        QVERIFY(!wizard->validateCurrentPage());
        QCOMPARE(create.count(), 1);
    }

    void remoteFolderNameIsEscaped()
    {
        auto wizard = openFolderPage(localDir(QStringLiteral("base")) + QStringLiteral("Sync"));
        wizard->setRemoteFolder(QStringLiteral("/<b>Team</b> & Co"));
        wizard->page(WizardCommon::PageFolderSetup)->initializePage();
        const QString status = child<QLabel>(wizard.get(), "syncModeLabel")->text();
        QVERIFY(status.contains(QStringLiteral("&lt;b&gt;Team&lt;/b&gt; &amp; Co")));
        QCOMPARE(child<QRadioButton>(wizard.get(), "rSyncEverything")->text(), QStringLiteral("Sync the folder \"/<b>Team</b> & Co\""));
    }

    void selectiveSync()
    {
        _server->seedTree(QStringLiteral("alice"), QStringLiteral("Photos"), 1, 1, 100, 1600000000);
        _server->seedTree(QStringLiteral("alice"), QStringLiteral("Work"), 1, 1, 100, 1600000000);
        ScopedPrompter prompter;
        auto wizard = openFolderPage(localDir(QStringLiteral("base")) + QStringLiteral("Sync"));
        QStringList listed;
        prompter->dialogs.append([&listed](QDialog *dialog) {
            auto tree = dialog->findChild<QTreeWidget *>();
            if (!QTest::qWaitFor([tree] { return tree->topLevelItemCount() == 1 && tree->topLevelItem(0)->childCount() >= 2; }))
                return int(QDialog::Rejected);
            QTreeWidgetItem *root = tree->topLevelItem(0);
            for (int i = 0; i < root->childCount(); ++i) {
                listed.append(root->child(i)->text(0));
                if (root->child(i)->text(0) == QLatin1String("Photos"))
                    root->child(i)->setCheckState(0, Qt::Unchecked);
            }
            return int(QDialog::Accepted);
        });
        child<QPushButton>(wizard.get(), "bSelectiveSync")->click();
        QTRY_COMPARE(wizard->selectiveSyncBlacklist(), QStringList { QStringLiteral("Photos/") });
        QVERIFY(listed.contains(QStringLiteral("Work")));
        QVERIFY(child<QRadioButton>(wizard.get(), "rSelectiveSync")->isChecked());
        QVERIFY(!wizard->isConfirmBigFolderChecked());

        // Back to everything: the list empties.
        child<QRadioButton>(wizard.get(), "rSyncEverything")->click();
        QVERIFY(wizard->selectiveSyncBlacklist().isEmpty());
        QVERIFY(!child<QRadioButton>(wizard.get(), "rSelectiveSync")->isChecked());
    }
};

WEBVIEW_TEST_MAIN(TestFarhavenAdvancedSetupPage)
#include "testfarhavenadvancedsetuppage.moc"
