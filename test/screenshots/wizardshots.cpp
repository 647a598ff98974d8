// The setup wizard as a person goes through it: each page opened the way the
// setup driver leads there, with the driver's answers given by hand.

#include "screenshots/wizardshots.h"

#include "accounts/accountmanager.h"
#include "creds/httpcredentialsgui.h"
#include "network/account.h"
#include "prompt/prompter.h"
#include "screenshots/shooter.h"
#include "server/listingquirks.h"
#include "server/testserver.h"
#include "wizard/farhavenconnectionmethoddialog.h"
#include "wizard/farhavenwizard.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

using namespace FHC;

namespace {


/// A wizard as the driver opens it, on `address`, at `startPage`.
FarhavenWizard *openWizard(const QString &address, int startPage, const QString &localFolder)
{
    // The wizard is handed its address, account and folders before restart(), so they are in place
    // when QWizard initialises the start page.
    auto wizard = new FarhavenWizard;
    // Nobody keeps the pointer for long: closing the window frees the wizard, so callers must not
    // touch it after close().
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->setAccount(AccountManager::instance()->createAccount());
    wizard->setFHUrl(address);
    wizard->setProperty("localFolder", localFolder);
    wizard->setRemoteFolder(QStringLiteral("/"));
    // Has to precede restart(), which goes back to whatever start id is set at that moment.
    wizard->setStartId(startPage);
    wizard->restart();
    wizard->show();
    return wizard;
}

/// Through the address page to the login page of `type`, as the driver's probe ends.
void toLoginPage(FarhavenWizard *wizard, DetermineAuthTypeJob::AuthType type)
{
    // Expects the wizard to stand on the address page: next() leaves it as the button would, then
    // the login type is supplied by hand in place of the driver's probe.
    wizard->next();
    wizard->setAuthType(type);
}

/// Answers the folder question with a folder chosen here, as a person would in the file dialog.
class FolderPicker : public Prompter
{
public:
    explicit FolderPicker(const QString &folder)
        : _folder(folder)
    {
    }
    void askText(const TextRequest &, QObject *context, TextAnswer answer) override
    {
        // The zero timer delivers the answer from the event loop, after askText() has returned,
        // and drops it if `context` is destroyed first. Text questions get false and an empty
        // string.
        QTimer::singleShot(0, context, [answer] { answer(false, QString()); });
    }
    void askOpenFile(const OpenFileRequest &, QObject *context, OpenFileAnswer answer) override
    {
        // The folder is copied into the lambda, so the answer does not depend on this picker still
        // existing when the timer fires.
        QTimer::singleShot(0, context, [answer, folder = _folder] { answer(folder); });
    }

private:
    QString _folder;
};


} // namespace

// Every shot passes the shooter a file name, a function that opens the window and one that closes
// it. A failed shot adds its name without ".png" to the list and the next one is still tried, so
// an empty list means that all succeeded.
QStringList shootWizard(Shooter &shooter, TestServer::Server &server)
{
    QStringList failed;
    // Removed with its contents when this function returns, so the folders below it last for the
    // whole series of shots.
    QTemporaryDir home;
    // Just a path: the folder is not created here, unlike fullFolder further down.
    const QString freshFolder = home.path() + QStringLiteral("/Quaystone");
    const QString address = server.url().toString();
    const auto closeWizard = [](FarhavenWizard *wizard) { wizard->close(); };

    if (!shooter.shoot<FarhavenWizard>(QStringLiteral("wizard-welcome.png"),
            [&] { openWizard(address, WizardCommon::PageWelcome, freshFolder); }, closeWizard))
        failed.append(QStringLiteral("wizard-welcome"));

    // An empty address, so that the page is shown before anything has been entered.
    if (!shooter.shoot<FarhavenWizard>(QStringLiteral("wizard-address.png"),
            [&] { openWizard(QString(), WizardCommon::PageServerAddress, freshFolder); }, closeWizard))
        failed.append(QStringLiteral("wizard-address"));

    if (!shooter.shoot<FarhavenWizard>(QStringLiteral("wizard-address-error.png"), [&] {
            auto wizard = openWizard(QStringLiteral("https://cloud.harbour.example"), WizardCommon::PageServerAddress, freshFolder);
            wizard->next();
            // The message is written out here instead of coming from a real lookup, which keeps
            // the picture the same on any network. It follows next(), as a driver's report would.
            wizard->displayError(QStringLiteral("Failed to connect to Quaystone at https://cloud.harbour.example:<br/>"
                                                "Host cloud.harbour.example not found"),
                false);
        }, closeWizard))
        failed.append(QStringLiteral("wizard-address-error"));

    if (!shooter.shoot<FarhavenConnectionMethodDialog>(QStringLiteral("wizard-connection-method.png"), [&] {
            auto dialog = new FarhavenConnectionMethodDialog;
            // reject() below ends the dialog through QDialog::done(), which deletes it because of
            // this attribute.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            // The "&" has a meaning of its own in rich text and in Qt button texts, so the address
            // shows how the dialog copes with one.
            dialog->setUrl(QUrl(QStringLiteral("https://cloud.harbour.example/?team=a&b")));
            dialog->show();
        }, [](FarhavenConnectionMethodDialog *dialog) { dialog->reject(); }))
        failed.append(QStringLiteral("wizard-connection-method"));

    if (!shooter.shoot<FarhavenWizard>(QStringLiteral("wizard-user-password.png"), [&] {
            auto wizard = openWizard(address, WizardCommon::PageServerAddress, freshFolder);
            toLoginPage(wizard, DetermineAuthTypeJob::Basic);
            // Filled in after the login page is reached, so that entering the page cannot replace
            // it. The password stays unset for this shot.
            wizard->setField(QStringLiteral("FHUser"), QStringLiteral("alice"));
        }, closeWizard))
        failed.append(QStringLiteral("wizard-user-password"));

    if (!shooter.shoot<FarhavenWizard>(QStringLiteral("wizard-oauth.png"), [&] {
            auto wizard = openWizard(address, WizardCommon::PageServerAddress, freshFolder);
            // Set before toLoginPage(), so the account already points at the test server when the
            // login page comes up.
            wizard->account()->setUrl(server.url());
            toLoginPage(wizard, DetermineAuthTypeJob::OAuth);
        }, closeWizard))
        failed.append(QStringLiteral("wizard-oauth"));

    if (!shooter.shoot<FarhavenWizard>(QStringLiteral("wizard-flow2.png"), [&] {
            auto wizard = openWizard(address, WizardCommon::PageServerAddress, freshFolder);
            wizard->account()->setUrl(server.url());
            toLoginPage(wizard, DetermineAuthTypeJob::LoginFlowV2);
            auto status = wizard->currentPage()->findChild<QLabel *>(QStringLiteral("statusLabel"));
            // The status text changes while the event loop runs, so the shot waits until it
            // contains a "(". If the label is not found, the null check keeps the condition false
            // instead of dereferencing it.
            waitFor([status] { return status && status->text().contains(QStringLiteral("(")); });
        }, closeWizard))
        failed.append(QStringLiteral("wizard-flow2"));

    // The extra last argument is a condition on the drawn page: web content loads and paints after
    // the window itself is shown.
    if (!shooter.shoot<FarhavenWizard>(QStringLiteral("wizard-webview.png"), [&] {
            auto wizard = openWizard(address, WizardCommon::PageServerAddress, freshFolder);
            toLoginPage(wizard, DetermineAuthTypeJob::WebViewFlow);
        }, closeWizard, [](FarhavenWizard *wizard) { return webPageDrawn(wizard); }))
        failed.append(QStringLiteral("wizard-webview"));

    // The folder page for alice: a folder with content, the server's size known.
    server.listingQuirks().setFolderSize(QStringLiteral("alice"), QString(), Q_INT64_C(3) * 1024 * 1024 * 1024 / 2);
    // This folder must exist and hold a file before the wizard is pointed at it, since the shot is
    // about a folder that is not empty.
    const QString fullFolder = home.path() + QStringLiteral("/Documents");
    QDir().mkpath(fullFolder);
    QFile note(fullFolder + QStringLiteral("/notes.txt"));
    if (note.open(QIODevice::WriteOnly))
        note.write("notes");
    // Closing flushes the buffered text, so the file has its content on disk before the wizard
    // looks at the folder.
    note.close();
    // Takes a wizard through address and login to the folder page. The account gets its URL,
    // credentials and user names by hand before the login page, because no driver is there to fill
    // them in.
    const auto openFolderPage = [&](const QString &localFolder) {
        auto wizard = openWizard(address, WizardCommon::PageServerAddress, localFolder);
        wizard->account()->setUrl(server.url());
        wizard->account()->setCredentials(new HttpCredentialsGui(QStringLiteral("alice"), QStringLiteral("pw"), {}, {}));
        wizard->account()->setDavUser(QStringLiteral("alice"));
        wizard->account()->setDavDisplayName(QStringLiteral("Alice Harbour"));
        toLoginPage(wizard, DetermineAuthTypeJob::Basic);
        wizard->setField(QStringLiteral("FHUser"), QStringLiteral("alice"));
        wizard->setField(QStringLiteral("FHPasswd"), QStringLiteral("pw"));
        // next() leaves the login page with its fields filled, and successfulStep() then reports
        // the result that the driver would have found. The order matters: the report answers the
        // step that next() began.
        wizard->next(); // the driver tests the login ...
        wizard->successfulStep(); // ... and it passes
        auto size = wizard->currentPage()->findChild<QLabel *>(QStringLiteral("lSyncEverythingSizeLabel"));
        // The size arrives later than the page, so wait for the label to fill. For alice the
        // server was told 3 * 1024 * 1024 * 1024 / 2 = 1610612736 bytes, which is 1.5 GiB.
        waitFor([size] { return size && !size->text().isEmpty(); });
        return wizard;
    };

    // The user picks a folder that holds files already: keep them or start clean.
    if (!shooter.shoot<FarhavenWizard>(QStringLiteral("wizard-folders.png"), [&] {
            auto wizard = openFolderPage(freshFolder);
            // Installed before the click, which asks its question at once through the current
            // prompter.
            Prompter::setInstance(new FolderPicker(fullFolder));
            wizard->currentPage()->findChild<QPushButton *>(QStringLiteral("pbSelectLocalFolder"))->click();
            // The picker answers from a timer, so click() returns before the folder has changed.
            // Waiting here lets the answer arrive before the prompter is reset.
            waitFor([wizard, &fullFolder] { return wizard->localFolder() == fullFolder; });
            Prompter::setInstance(nullptr);
        }, closeWizard))
        failed.append(QStringLiteral("wizard-folders"));

    if (!shooter.shoot<FarhavenWizard>(QStringLiteral("wizard-folders-failed.png"), [&] {
            auto wizard = openFolderPage(freshFolder);
            wizard->next(); // "Connect"
            // The path is escaped because the wizard's messages can hold markup, as the "<br/>" in
            // the address error shows.
            wizard->displayError(QStringLiteral("Could not create local folder %1").arg(freshFolder.toHtmlEscaped()), false);
        }, closeWizard))
        failed.append(QStringLiteral("wizard-folders-failed"));

    return failed;
}
