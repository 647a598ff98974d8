// What the file-manager integration and the login prompts show a person, each window as the
// program opens it, saved as a PNG for review. Run by scripts/screenshots.sh
// under Xvfb: quaystone-screenshots <output directory>

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "config/configfile.h"
#include "creds/proxyauthdialog.h"
#include "creds/proxyauthhandler.h"
#include "creds/sslerrordialog.h"
#include "creds/webflowcredentialsdialog.h"
#include "creds/webview.h"
#include "creds/webviewpageurlschemehandler.h"
#include "desktop/urlopener.h"
#include "fixtures/certificatemaker.h"
#include "fixtures/netjobfixture.h"
#include "folders/folderman.h"
#include "prompt/prompter.h"
#include "screenshots/accountshots.h"
#include "screenshots/settingsshots.h"
#include "screenshots/sharingshots.h"
#include "screenshots/shooter.h"
#include "screenshots/shotfolder.h"
#include "screenshots/trayshots.h"
#include "screenshots/userstatusshots.h"
#include "screenshots/wizardshots.h"
#include "server/forwardproxy.h"
#include "socketapi/getorcreatepubliclinkshare.h"
#include "tray/conflictdialog.h"
#include "tray/conflictsolver.h"
#include "tray/invalidfilenamedialog.h"
#include "wizard/addcertificatedialog.h"
#include "wizard/headerbanner.h"
#include "wizard/sslbutton.h"

#include <QAbstractButton>
#include <QLabel>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLinearGradient>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <QPainter>
#include <QScreen>
#include <QSslCipher>
#include <QVBoxLayout>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <utility>

using namespace FHC;

namespace {

// Clicks the button whose text matches exactly; an accelerator mark such as "&No" would count as a
// difference. Without a match the box is rejected, so a modal box is closed in any case and the
// run goes on.
void press(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == text) {
            button->click();
            // Leaves at once, because the click may close the box and make its list of buttons
            // stale.
            return;
        }
    }
    box->reject();
}

// Leaves a file holding the single byte "x", cutting off any earlier content. The result is false
// if the file cannot be opened or the byte is not accepted.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

/// The windows that must fit a laptop's screen, each shot with the whole screen around it.
QStringList shootSmallScreen(const QString &directory)
{
    QStringList failed;
    // The dialog is not handed back, so it is looked up below as the active modal widget.
    AccountManager::instance()->displayMnemonic(
        QStringLiteral("abandon ability able about above absent absorb abstract absurd abuse access accident"));
    QDialog *dialog = nullptr;
    waitFor([&] {
        // A widget has no window handle before its native window exists, and an unexposed window
        // has nothing on the screen yet. Both are checked because the grab below copies what the
        // screen shows.
        dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        return dialog && dialog->windowHandle() && dialog->windowHandle()->isExposed();
    });
    QTest::qWait(300); // the window lays itself out
    // Window 0 stands for the whole screen. Its size is not checked here: the file name takes for
    // granted that the program runs on a 1280x800 display. A picture that cannot be saved counts
    // as a failure, just like a missing dialog.
    if (!dialog || !dialog->screen()->grabWindow(0).save(directory + QStringLiteral("/mnemonic-1280x800.png")))
        failed.append(QStringLiteral("mnemonic-1280x800"));
    if (dialog)
        dialog->accept();
    return failed;
}

} // namespace

// Sets up one test server, one account and one folder manager, takes its own shots with them, then
// passes them to the shoot functions of the other groups. Exit code 0 means every shot was taken,
// 1 that at least one is missing, and 2 that the arguments were wrong. A failed shot does not stop
// the run.
int main(int argc, char *argv[])
{
    WebViewPageUrlSchemeHandler::registerScheme(); // before the application starts the web engine
    // Qt reads this attribute when the application object is built, so it has to be set before
    // that; the web engine needs the shared contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Three arguments with anything but this option in last place leave the flag false. As argc is
    // then 3 and not 2, the usage text is printed and the program returns 2.
    const bool smallScreen = argc == 3 && qstrcmp(argv[2], "--small-screen") == 0;
    if (argc != 2 && !smallScreen) {
        std::fprintf(stderr, "usage: %s <output directory> [--small-screen]\n", argv[0]);
        return 2;
    }
    Shooter shooter(QString::fromLocal8Bit(argv[1]));
    // This mode takes only the shots that depend on the size of the screen and ends before any
    // server or temporary directory is made.
    if (smallScreen) {
        const QStringList failed = shootSmallScreen(shooter.directory());
        if (!failed.isEmpty())
            std::fprintf(stderr, "no window for: %s\n", qPrintable(failed.join(QStringLiteral(", "))));
        return failed.isEmpty() ? 0 : 1;
    }
    // Declared ahead of the server and the folder manager, and so destroyed after them: the
    // directory is removed only when nothing declared below can still be working in it.
    QTemporaryDir dir;
    QStringList failed;

    // The confirmation before deleting an item whose name holds markup: shown as written.
    const QString marked = dir.path() + QStringLiteral("/<b>Quarterly <i>draft & <u>notes.txt");
    // The name uses opening tags only, because the slash of a closing tag would be read as a path
    // separator. The file is created so that there is something to ask about.
    touch(marked);
    if (!shooter.shoot<QMessageBox>(QStringLiteral("delete-confirmation.png"), [&] {
            // The solver lives on this callable's stack, so the question has to be answered before
            // the callable returns. The second callable does that by pressing No.
            ConflictSolver solver;
            solver.setLocalVersionFilename(marked);
            solver.exec(ConflictSolver::KeepRemoteVersion);
        }, [](QMessageBox *box) { press(box, QStringLiteral("No")); }))
        failed.append(QStringLiteral("delete-confirmation"));

    // The conflict dialog, both versions side by side, the newer date in bold.
    const QString base = dir.path() + QStringLiteral("/report.txt");
    const QString copy = dir.path() + QStringLiteral("/report (conflicted copy alice 2024-01-02 030405).txt");
    touch(base);
    touch(copy);
    QFile older(base);
    // Dating the base file two days back makes the conflicted copy the newer one. A file must be
    // open for its time to be set, and ReadWrite keeps the byte already written where WriteOnly
    // would truncate it.
    if (older.open(QIODevice::ReadWrite))
        older.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime);
    older.close();
    // This dialog is a local variable, so it is not given WA_DeleteOnClose as the heap-made
    // dialogs below are; rejecting it merely hides it.
    ConflictDialog conflictDialog;
    if (!shooter.shoot<ConflictDialog>(QStringLiteral("conflict-dialog.png"), [&] {
            conflictDialog.setBaseFilename(QStringLiteral("report.txt"));
            conflictDialog.setLocalVersionFilename(copy);
            conflictDialog.setRemoteVersionFilename(base);
            // Children are found by object name and type. Despite its name this one is a check
            // box, and asking for another type would return null. The same goes for the other
            // findChild() calls here: a renamed widget shows up only at run time.
            conflictDialog.findChild<QCheckBox *>(QStringLiteral("localVersionRadio"))->setChecked(true);
            conflictDialog.show();
        }, [](ConflictDialog *dialog) { dialog->reject(); }))
        failed.append(QStringLiteral("conflict-dialog"));

    // Copying a public link when the server fails: its message, markup and all, as plain text.
    TestServer::Server server;
    // The server must be running before an account is made for it, since the account needs its
    // address.
    server.start();
    server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
    TestServer::Fault fault;
    // The pattern is tied to the end of the path: a request to "…/shares" gets the error, while
    // "…/shares/1" does not match.
    fault.path = QRegularExpression(QStringLiteral("/shares$"));
    fault.status = 400;
    fault.contentType = "application/json";
    fault.body = R"({"ocs":{"meta":{"status":"failure","statuscode":400,"message":"<b>Sharing</b> is disabled for <i>this</i> folder"},"data":[]}})";
    server.addFault(fault);
    const AccountPtr account = NetJobTest::makeAccount(server);
    if (!shooter.shoot<QMessageBox>(QStringLiteral("sharing-error.png"), [&] {
            auto job = new GetOrCreatePublicLinkShare(account, QStringLiteral("/Docs/report.txt"), nullptr);
            job->run();
        }, [](QMessageBox *box) { box->accept(); }))
        failed.append(QStringLiteral("sharing-error"));

    // Renaming a file this system refuses, with a typed name it refuses too.
    server.createFile(QStringLiteral("alice"), QStringLiteral("/Docs/Q3: plan?.txt"), "x");
    // No remote polls while the shots run: a poll re-queues a failed folder
    // behind a running one, and the account page would no longer show the failure.
    ConfigFile().setRemotePollInterval(std::chrono::hours(1));
    // Used beyond this shot: the account page and tray functions at the end receive the same
    // manager, with the folders added so far.
    FolderMan folderMan;
    AccountStatePtr accountState(new AccountState(account));
    accountState->setState(AccountState::Connected);
    const FolderDefinition docs = shotFolder(QStringLiteral("docs"), dir.path() + QStringLiteral("/Docs"), QStringLiteral("/Docs"));
    Folder *folder = folderMan.addFolder(accountState.data(), docs);
    // The null check comes first, so the callable can use the folder's path. A folder that could
    // not be added is reported as a failed shot.
    if (!folder || !shooter.shoot<InvalidFilenameDialog>(QStringLiteral("invalid-filename.png"), [&] {
            auto dialog = new InvalidFilenameDialog(account, folder, folder->path() + QStringLiteral("Q3: plan?.txt"));
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"))->setText(QStringLiteral("Q3 <plan>?.txt"));
            dialog->show();
        }, [](InvalidFilenameDialog *dialog) { dialog->reject(); }))
        failed.append(QStringLiteral("invalid-filename"));

    // Where to move an item that cannot be uploaded where it is.
    if (!shooter.shoot<QFileDialog>(QStringLiteral("move-item.png"), [&] {
            // The title is looked up under the context FHC::SocketApi, so it uses the translation
            // made for that class. The empty callback drops the answer, as nothing is to be moved.
            Prompter::instance()->askSaveFile({ QCoreApplication::translate("FHC::SocketApi", "Select new location …"), base }, &app, [](const QString &) { });
        }, [](QFileDialog *dialog) { dialog->reject(); }))
        failed.append(QStringLiteral("move-item"));

    // Logging in again through the browser: the flow-v2 panel counting down to its next poll.
    UrlOpener::setOpener([](const QUrl &) { return true; }); // no real browser under Xvfb
    if (!shooter.shoot<WebFlowCredentialsDialog>(QStringLiteral("relogin-flow2.png"), [&] {
            // The flag selects the kind of login: true gives the panel that polls while a browser
            // is used, and false, in the next shot, gives the embedded web view.
            auto dialog = new WebFlowCredentialsDialog(account.data(), true);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setInfo(QStringLiteral("You have been logged out of %1 as user %2. Please login again.")
                                .arg(account->displayName(), QStringLiteral("alice")));
            dialog->show();
            auto status = dialog->findChild<QLabel *>(QStringLiteral("statusLabel"));
            QElapsedTimer waited;
            waited.start();
            // The countdown is recognised by its opening bracket in the status text. Events are
            // handled in slices of up to 50 ms for at most five seconds; after that the shot is
            // taken with whatever the label says.
            while (!status->text().contains(QStringLiteral("(")) && waited.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }, [](WebFlowCredentialsDialog *dialog) { dialog->close(); }))
        failed.append(QStringLiteral("relogin-flow2"));

    // Logging in again inside the embedded web view: the server's login form.
    if (!shooter.shoot<WebFlowCredentialsDialog>(QStringLiteral("relogin-webview.png"), [&] {
            auto dialog = new WebFlowCredentialsDialog(account.data(), false);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setInfo(QStringLiteral("You have been logged out of %1 as user %2. Please login again.")
                                .arg(account->displayName(), QStringLiteral("alice")));
            dialog->setUrl(QUrl(server.url().toString() + QStringLiteral("/index.php/login/flow")));
            dialog->resize(800, 700);
            dialog->show();
        }, [](WebFlowCredentialsDialog *dialog) { dialog->close(); },
            [](WebFlowCredentialsDialog *dialog) { return webPageDrawn(dialog); }))
        failed.append(QStringLiteral("relogin-webview"));

    // A web-view login handed over by a page of another server than the one logged in to: refused, with the reason.
    TestServer::Server elsewhere;
    // Started before its pages are set up, because the address it is given becomes part of them.
    elsewhere.start();
    const QByteArray pageType = "text/html; charset=utf-8";
    // Builds a page whose script goes to the target as soon as it is loaded, so that no click is
    // needed.
    const auto scriptPage = [](const QString &target) {
        return QStringLiteral("<html><body><script>location.href = '%1';</script></body></html>").arg(target).toUtf8();
    };
    // The page hands over a login that names the second server as its own, while the web view
    // below is opened on the first one. That mismatch is what the refusal is about.
    elsewhere.serveDirectDownload(QStringLiteral("/done.html"),
        scriptPage(QStringLiteral("tw://login/server:%1&user:alice&password:app-pw").arg(elsewhere.url().toString())), QString(), pageType);
    WebView refusedLogin;
    refusedLogin.resize(800, 600);
    QWebEnginePage *refusedPage = refusedLogin.findChild<QWebEngineView *>()->page();
    // Once the login form is shown, as a link the person follows would.
    bool leftLoginPage = false;
    // loadFinished comes for each page. The first time, exchange() returns false and the view is
    // sent on to /done.html; when that page has loaded it returns true and nothing happens.
    // Without the flag, /done.html would be requested again after each load.
    QObject::connect(refusedPage, &QWebEnginePage::loadFinished, refusedPage, [&, refusedPage] {
        if (!std::exchange(leftLoginPage, true))
            refusedPage->runJavaScript(QStringLiteral("location.href = '%1/done.html';").arg(elsewhere.url().toString()));
    });
    if (!shooter.shoot<QMessageBox>(QStringLiteral("webview-login-refused.png"), [&] {
            refusedLogin.show();
            refusedLogin.setUrl(QUrl(server.url().toString() + QStringLiteral("/index.php/login/flow")));
        }, [](QMessageBox *box) { box->accept(); }))
        failed.append(QStringLiteral("webview-login-refused"));
    // The second callable only closes the message box. The web view behind it is a local variable
    // of main and would stay on the screen during the next shots.
    refusedLogin.hide();

    // The client-certificate dialog after an import failed: the values stay, the error in red.
    if (!shooter.shoot<AddCertificateDialog>(QStringLiteral("client-certificate.png"), [&] {
            // Made on the heap with WA_DeleteOnClose, so rejecting the dialog also frees it. The
            // pointer must not be used once the shot is over.
            auto dialog = new AddCertificateDialog;
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->findChild<QLineEdit *>(QStringLiteral("lineEditCertificatePath"))->setText(QStringLiteral("/home/alice/alice.p12"));
            dialog->findChild<QLineEdit *>(QStringLiteral("lineEditPWDCertificate"))->setText(QStringLiteral("wrong"));
            dialog->showErrorMessage(QCoreApplication::translate("FHC::FarhavenSetupPage", "Could not load certificate. Maybe wrong password?"));
            dialog->show();
        }, [](AddCertificateDialog *dialog) { dialog->reject(); }))
        failed.append(QStringLiteral("client-certificate"));
    // The TLS question for a batch naming two unknown certificates.
    CertTest::CertificateFields rootFields;
    rootFields.subject = { { "CN", "Harbour Private Root" }, { "O", "Harbour & Sons" }, { "C", "NL" } };
    // Marks the certificate as an authority, as it is to sign the one made next.
    rootFields.ca = true;
    const CertTest::MadeCertificate privateRoot = CertTest::makeCertificate(rootFields);
    CertTest::CertificateFields leafFields;
    leafFields.subject = { { "CN", "files.harbour.example" }, { "O", "Harbour & Sons" }, { "OU", "Storage" } };
    leafFields.altNames = QStringLiteral("DNS:files.harbour.example,DNS:harbour.example,IP:127.0.0.1");
    // Only a pointer to the root is kept, so the root must exist until the leaf has been made.
    leafFields.issuer = &privateRoot;
    leafFields.serial = 4711;
    const CertTest::MadeCertificate leaf = CertTest::makeCertificate(leafFields);
    const AccountPtr tlsAccount = Account::create();
    tlsAccount->setUrl(QUrl(QStringLiteral("https://files.harbour.example/cloud")));
    if (!shooter.shoot<SslErrorDialog>(QStringLiteral("tls-dialog.png"), [&] {
            auto dialog = new SslErrorDialog(tlsAccount);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            // Three errors for two certificates: the leaf is named twice and the root once, so one
            // entry has more than one problem to show. The leaf is approved for this account only
            // further down, so here neither is known yet.
            dialog->checkFailingCertsKnown({ QSslError(QSslError::UnableToGetLocalIssuerCertificate, leaf.certificate),
                QSslError(QSslError::HostNameMismatch, leaf.certificate),
                QSslError(QSslError::SelfSignedCertificateInChain, privateRoot.certificate) });
            dialog->show();
        }, [](SslErrorDialog *dialog) { dialog->reject(); }))
        failed.append(QStringLiteral("tls-dialog"));

    // The lock button's menu of a connected https account, and one certificate's details.
    AccountStatePtr tlsState(new AccountState(tlsAccount));
    {
        // Connected without asking the made-up host for its apps: the harness reaches loopback only.
        const QSignalBlocker quiet(tlsState.data());
        // Signals are blocked only up to the end of this scope; later changes of the state are
        // announced as usual.
        tlsState->setState(AccountState::Connected);
    }
    // No connection is made to this host, so what a TLS handshake would have left in the account
    // is filled in by hand. The chain runs from the leaf to its issuer, the order in which a
    // server presents it, and only the leaf is approved.
    tlsAccount->_peerCertificateChain = { leaf.certificate, privateRoot.certificate };
    tlsAccount->_sessionCipher = QSslCipher(QStringLiteral("TLS_AES_256_GCM_SHA384"));
    tlsAccount->setApprovedCerts({ leaf.certificate });
    tlsAccount->setServerVersion(QStringLiteral("28.0.4.1"));
    QWidget lockWindow;
    lockWindow.setWindowTitle(QStringLiteral("Account"));
    auto lockLayout = new QHBoxLayout(&lockWindow);
    auto sslButton = new SslButton(&lockWindow);
    lockLayout->addWidget(sslButton);
    lockLayout->addWidget(new QLabel(QStringLiteral("Connected to files.harbour.example as alice"), &lockWindow));
    // Called once the chain, cipher, approval and version are in place, so that the button finds
    // them when it takes over the account.
    sslButton->updateAccountState(tlsState.data());
    lockWindow.move(40, 40);
    lockWindow.show();
    if (!shooter.shoot<QMenu>(QStringLiteral("tls-button-menu.png"), [&] { sslButton->showMenu(); },
            [](QMenu *menu) { menu->close(); }))
        failed.append(QStringLiteral("tls-button-menu"));
    if (!shooter.shoot<QMenu>(QStringLiteral("tls-certificate-details.png"), [&] {
            // Sends the signal by hand so that the menu fills itself without being opened. The
            // details are then taken from the last action, so this shot depends on a certificate's
            // submenu standing at the end of the menu.
            sslButton->menu()->aboutToShow();
            QMenu *details = sslButton->menu()->actions().last()->menu();
            details->popup(QPoint(60, 60));
        }, [](QMenu *menu) { menu->close(); }))
        failed.append(QStringLiteral("tls-certificate-details"));
    lockWindow.hide();

    // The proxy question, raised by a request through a proxy that wants a login.
    TestServer::ForwardProxy proxy;
    proxy.addUser(QStringLiteral("walker"), QStringLiteral("through-the-gate"));
    // The proxy has to listen before its host name and port are read for the account below.
    proxy.listenOnLoopback();
    // A separate account for the same server, because the proxy is set on the account's own
    // network manager. The account used by the other shots goes on connecting directly.
    const AccountPtr proxied = NetJobTest::makeAccount(server);
    // This connection is what leads from the proxy's demand for a login to the dialog; the handler
    // is a singleton that creates the dialog itself.
    QObject::connect(proxied.data(), &Account::proxyAuthenticationRequired, ProxyAuthHandler::instance(),
        &ProxyAuthHandler::handleProxyAuthenticationRequired);
    proxied->sharedNetworkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, proxy.hostName(), proxy.serverPort()));
    if (!shooter.shoot<ProxyAuthDialog>(QStringLiteral("proxy-dialog.png"), [&] {
            QNetworkReply *reply = proxied->sendRawRequest("GET", QUrl(server.url().toString() + QStringLiteral("/status.php")));
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
            // The dialog belongs to the handler and appears only once the proxy has answered, so
            // the user name is filled in 200 ms after the request. If there is no dialog by then,
            // the field stays as it is.
            QTimer::singleShot(200, [] {
                if (ProxyAuthDialog *dialog = ProxyAuthHandler::instance()->dialog())
                    dialog->findChild<QLineEdit *>(QStringLiteral("usernameEdit"))->setText(QStringLiteral("walker"));
            });
        }, [](ProxyAuthDialog *dialog) { dialog->reject(); }))
        failed.append(QStringLiteral("proxy-dialog"));

    // The header banner atop a wizard-style dialog: title, logo, and a banner picture.
    QDialog bannerDialog;
    bannerDialog.setWindowTitle(QStringLiteral("Add account"));
    auto bannerLayout = new QVBoxLayout(&bannerDialog);
    // Without margins the banner reaches the edges of the dialog. The stretch factor of 1 on the
    // label gives it the spare height, which keeps the banner at the top.
    bannerLayout->setContentsMargins(0, 0, 0, 0);
    auto banner = new HeaderBanner(&bannerDialog);
    bannerLayout->addWidget(banner);
    bannerLayout->addWidget(new QLabel(QStringLiteral("   The pages of the dialog go here."), &bannerDialog), 1);
    QPixmap picture(600, 64);
    {
        // A new pixmap has undefined content, so the gradient is painted over its whole area. The
        // inner scope ends the painter before the picture is handed on.
        QPainter painter(&picture);
        QLinearGradient gradient(0, 0, 600, 0);
        gradient.setColorAt(0, QColor(0x0b, 0x4f, 0x6c));
        gradient.setColorAt(1, QColor(0x20, 0xbf, 0x55));
        painter.fillRect(picture.rect(), gradient);
    }
    const QPixmap logo = QPixmap(QStringLiteral(":/client/theme/colored/wizard_logo.png")).scaledToHeight(48, Qt::SmoothTransformation);
    // Qt::RichText makes the <i> in the title take effect and not appear as written. The logo,
    // scaled to a height of 48, fits within the 64 pixels of the picture.
    banner->setup(QStringLiteral("Connect to your <i>Quaystone</i> account"), logo, picture, Qt::RichText,
        QStringLiteral("color: white; font-size: 16px;"));
    bannerDialog.resize(600, 200);
    if (!shooter.shoot<QDialog>(QStringLiteral("banner.png"), [&] { bannerDialog.show(); },
            [](QDialog *dialog) { dialog->hide(); }))
        failed.append(QStringLiteral("banner"));

    // The order matters: the account page resets the bandwidth limits the settings shots leave
    // behind, and the tray shots receive the folder manager with the folders the account page
    // added. All groups add to the same list of failures.
    failed += shootSettings(shooter, server, account);
    failed += shootAccountPage(shooter, server, accountState.data(), folderMan, dir.path());
    failed += shootWizard(shooter, server);
    failed += shootSharing(shooter);
    failed += shootTray(shooter, server, folderMan, dir.path());
    failed += shootUserStatus(shooter);

    // The missing shots are named on stderr and the exit code is 1, so the calling script can tell
    // an incomplete set of pictures from a complete one.
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "no window for: %s\n", qPrintable(failed.join(QStringLiteral(", "))));
        return 1;
    }
    return 0;
}
