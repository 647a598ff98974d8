// The setup wizard without its driver: which page follows which with which
// buttons, the address clean-up and the ways on after a failed secure
// probe, a client certificate made here, credentials typed into the address,
// one finished signal per run, the sizing on an imaginary screen, the
// virtual-files question, and the login pages' own behaviour.

#include "common/vfs/plugin.h"
#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"
#include "creds/webview.h"
#include "fixtures/certificatemaker.h"
#include "fixtures/flow2fixture.h"
#include "fixtures/folderfixture.h"
#include "fixtures/scriptedprompter.h"
#include "fixtures/webviewfixture.h"
#include "folders/folderman.h"
#include "wizard/addcertificatedialog.h"
#include "wizard/farhavenconnectionmethoddialog.h"
#include "wizard/farhavenhttpcredspage.h"
#include "wizard/farhavenoauthcredspage.h"
#include "wizard/farhavensetuppage.h"
#include "wizard/farhavenwizard.h"
#include "wizard/flow2authcredspage.h"
#include "wizard/postfixlineedit.h"
#include "wizard/slideshow.h"
#include "wizard/webviewpage.h"

#include <openssl/pkcs12.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace FHC;
using PromptTest::ScopedPrompter;

namespace {

/// A PKCS#12 file holding a fresh certificate and its key, locked with `password`.
QByteArray makePkcs12(const QString &password, QSslCertificate *certificate)
{
    CertTest::CertificateFields fields;
    fields.subject = { { "CN", "alice" } };
    const CertTest::MadeCertificate made = CertTest::makeCertificate(fields);
    *certificate = made.certificate;
    EVP_PKEY *key = CertTest::detail::readKey(made.keyPem);
    const QByteArray der = made.certificate.toDer();
    const unsigned char *derData = reinterpret_cast<const unsigned char *>(der.constData());
    X509 *x509 = d2i_X509(nullptr, &derData, der.size());
    PKCS12 *bundle = PKCS12_create(password.toUtf8().constData(), "alice", key, x509, nullptr, 0, 0, 0, 0, 0);
    BIO *out = BIO_new(BIO_s_mem());
    i2d_PKCS12_bio(out, bundle);
    const QByteArray data = CertTest::detail::drain(out);
    PKCS12_free(bundle);
    X509_free(x509);
    EVP_PKEY_free(key);
    return data;
}

QList<QAbstractButton *> visibleButtons(QWizard *wizard)
{
    QList<QAbstractButton *> shown;
    for (const auto which : { QWizard::BackButton, QWizard::NextButton, QWizard::FinishButton, QWizard::CustomButton1 }) {
        if (wizard->button(which)->isVisible())
            shown.append(wizard->button(which));
    }
    return shown;
}

/// Locks the address as a build with a preset server does.
class PresetTheme : public Theme
{
public:
    QString overrideServerUrl() const override { return QStringLiteral("https://cloud.preset.example"); }
};

} // namespace

class TestFarhavenWizard : public QObject, public Flow2Test::Fixture
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    QTemporaryDir _home;

    /// A wizard as the driver opens it: a fresh account on the server, the address page first.
    std::unique_ptr<FarhavenWizard> openWizard(const QString &address = QString())
    {
        auto wizard = std::make_unique<FarhavenWizard>();
        AccountPtr account = AccountManager::instance()->createAccount();
        wizard->setAccount(account);
        wizard->setFHUrl(address.isEmpty() ? _server->url().toString() : address);
        wizard->setProperty("localFolder", _home.path() + QStringLiteral("/Quaystone"));
        wizard->setRemoteFolder(QStringLiteral("/"));
        wizard->setStartId(WizardCommon::PageServerAddress);
        wizard->restart();
        wizard->show();
        return wizard;
    }

    static FarhavenSetupPage *addressPage(FarhavenWizard *wizard)
    {
        return qobject_cast<FarhavenSetupPage *>(wizard->page(WizardCommon::PageServerAddress));
    }
    static PostfixLineEdit *addressEdit(FarhavenWizard *wizard)
    {
        return wizard->findChild<PostfixLineEdit *>(QStringLiteral("leUrl"));
    }
    static QLabel *addressError(FarhavenWizard *wizard)
    {
        return wizard->page(WizardCommon::PageServerAddress)->findChild<QLabel *>(QStringLiteral("errorLabel"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(initFlowSuite());
        QVERIFY(_home.isValid());
        _folderMan = std::make_unique<FolderMan>();
        _folderMan->setSyncEnabled(false);
    }
    void init() { QVERIFY(initFlowServer()); }

    void pageOrderAndButtons_data()
    {
        QTest::addColumn<int>("authType");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("loginButtons"); // Back and Next on the login page
        QTest::addColumn<bool>("backFromFolders");
        QTest::newRow("none") << int(DetermineAuthTypeJob::NoAuthType) << int(WizardCommon::PageUserPassword) << true << true;
        QTest::newRow("basic") << int(DetermineAuthTypeJob::Basic) << int(WizardCommon::PageUserPassword) << true << true;
        QTest::newRow("oauth") << int(DetermineAuthTypeJob::OAuth) << int(WizardCommon::PageOAuthLogin) << true << false;
        QTest::newRow("flow v2") << int(DetermineAuthTypeJob::LoginFlowV2) << int(WizardCommon::PageFlow2Login) << false << false;
        QTest::newRow("web view") << int(DetermineAuthTypeJob::WebViewFlow) << int(WizardCommon::PageWebViewLogin) << false << true;
    }

    void pageOrderAndButtons()
    {
        QFETCH(int, authType);
        QFETCH(int, page);
        QFETCH(bool, loginButtons);
        QFETCH(bool, backFromFolders);

        auto wizard = openWizard();
        wizard->account()->setUrl(_server->url());
        // The address page starts the run: nowhere to go back to.
        QCOMPARE(visibleButtons(wizard.get()), QList<QAbstractButton *> { wizard->button(QWizard::NextButton) });
        QSignalSpy probes(wizard.get(), &FarhavenWizard::determineAuthType);
        wizard->next();
        QCOMPARE(probes.count(), 1);
        QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled()); // while probing

        wizard->setAuthType(DetermineAuthTypeJob::AuthType(authType));
        QCOMPARE(wizard->currentId(), page);
        const QList<QAbstractButton *> loginShown = visibleButtons(wizard.get());
        if (loginButtons)
            QCOMPARE(loginShown, (QList<QAbstractButton *> { wizard->button(QWizard::BackButton), wizard->button(QWizard::NextButton) }));
        else
            QVERIFY(loginShown.isEmpty());

        std::unique_ptr<AbstractCredentials> credentials(wizard->getCredentials());
        QVERIFY(credentials);

        if (page == WizardCommon::PageUserPassword) {
            // The test of the credentials passes: the page accepts on the wizard's move.
            wizard->setField(QStringLiteral("FHUser"), QStringLiteral("alice"));
            wizard->setField(QStringLiteral("FHPasswd"), QStringLiteral("secret"));
            QSignalSpy tests(wizard.get(), &FarhavenWizard::connectToFHUrl);
            wizard->next();
            QCOMPARE(tests.count(), 1);
            QCOMPARE(wizard->currentId(), page);
        }
        wizard->successfulStep();
        QCOMPARE(wizard->currentId(), int(WizardCommon::PageFolderSetup));
        // The last page shows no Back button; after a browser login it is not even usable.
        QCOMPARE(visibleButtons(wizard.get()),
            (QList<QAbstractButton *> { wizard->button(QWizard::FinishButton), wizard->button(QWizard::CustomButton1) }));
        QCOMPARE(wizard->button(QWizard::BackButton)->isEnabled(), backFromFolders);
        QCOMPARE(wizard->button(QWizard::FinishButton)->text(), QStringLiteral("Connect"));

        QSignalSpy skipped(wizard.get(), &FarhavenWizard::skipFolderConfiguration);
        wizard->button(QWizard::CustomButton1)->click();
        QCOMPARE(skipped.count(), 1);
    }

    void welcomePage()
    {
        auto wizard = openWizard();
        wizard->setStartId(WizardCommon::PageWelcome);
        wizard->restart();
        QVERIFY(wizard->button(QWizard::NextButton)->isHidden());
        wizard->findChild<QPushButton *>(QStringLiteral("loginButton"))->click();
        QCOMPARE(wizard->currentId(), int(WizardCommon::PageServerAddress));
        QVERIFY(!wizard->registration());

        wizard->back();
        wizard->findChild<QPushButton *>(QStringLiteral("createAccountButton"))->click();
        QCOMPARE(wizard->currentId(), int(WizardCommon::PageWebViewLogin));
        QVERIFY(wizard->registration());
        // The provider's registration page, not a server's login.
        auto webPage = wizard->findChild<WebView *>()->findChild<QWebEngineView *>()->page();
        QTRY_VERIFY(webPage->requestedUrl().path() == QStringLiteral("/register"));
    }

    void emptySlideShowStaysPut()
    {
        SlideShow show;
        QSignalSpy changed(&show, &SlideShow::currentSlideChanged);
        show.nextSlide();
        show.prevSlide();
        QCOMPARE(show.currentSlide(), 0);
        QCOMPARE(changed.count(), 0);

        show.addSlide(QPixmap(10, 10), QStringLiteral("one"));
        show.addSlide(QPixmap(10, 10), QStringLiteral("two"));
        show.prevSlide();
        QCOMPARE(show.currentSlide(), 1);
        show.nextSlide();
        QCOMPARE(show.currentSlide(), 0);
    }

    void addressCleanup_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("edited"); // after editing finished
        QTest::newRow("index.php") << QStringLiteral("https://cloud.example/index.php") << QStringLiteral("https://cloud.example/");
        QTest::newRow("webdav path") << QStringLiteral("https://cloud.example/remote.php/dav/files/alice/")
                                     << QStringLiteral("https://cloud.example");
        QTest::newRow("webdav path without slash") << QStringLiteral("https://cloud.example/remote.php/dav/files/alice")
                                                   << QStringLiteral("https://cloud.example");
        QTest::newRow("bare host") << QStringLiteral("cloud.example") << QStringLiteral("https://cloud.example");
        QTest::newRow("scheme kept") << QStringLiteral("http://cloud.example") << QStringLiteral("http://cloud.example");
        QTest::newRow("empty") << QString() << QString();
    }

    void addressCleanup()
    {
        QFETCH(QString, typed);
        QFETCH(QString, edited);
        auto wizard = openWizard();
        wizard->account()->setDavUser(QStringLiteral("alice"));
        addressEdit(wizard.get())->clear();
        addressEdit(wizard.get())->setText(typed); // pasted at once
        emit addressEdit(wizard.get())->editingFinished();
        QCOMPARE(addressEdit(wizard.get())->text(), edited);
    }

    void addressWithoutHostIsRefused()
    {
        auto wizard = openWizard(QStringLiteral("cloud.example:8080"));
        QSignalSpy probes(wizard.get(), &FarhavenWizard::determineAuthType);
        wizard->next();
        QCOMPARE(probes.count(), 0);
        QVERIFY(addressError(wizard.get())->isVisible());
        QCOMPARE(addressError(wizard.get())->text(), QStringLiteral("Server address does not seem to be valid"));
    }

    void credentialsInAddress()
    {
        CredsTest::LogRecorder log;
        auto wizard = openWizard(QStringLiteral("https://alice:s%3Acret@cloud.example/"));
        QSignalSpy probes(wizard.get(), &FarhavenWizard::determineAuthType);
        wizard->next();
        QCOMPARE(probes.count(), 1);
        QCOMPARE(probes.at(0).at(0).toString(), QStringLiteral("https://cloud.example/"));
        QCOMPARE(wizard->fhUrl(), QStringLiteral("https://cloud.example/"));

        wizard->setAuthType(DetermineAuthTypeJob::Basic);
        QCOMPARE(wizard->field(QStringLiteral("FHUser")).toString(), QStringLiteral("alice"));
        QCOMPARE(wizard->field(QStringLiteral("FHPasswd")).toString(), QStringLiteral("s:cret"));
        QVERIFY(!log.text().contains(QStringLiteral("s:cret")) && !log.text().contains(QStringLiteral("s%3Acret")));
    }

    void connectionMethodChoices_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<int>("probes");
        QTest::addColumn<int>("certificateQuestions");
        QTest::newRow("retry without TLS") << int(FarhavenConnectionMethodDialog::NoTLS) << 1 << 0;
        QTest::newRow("client certificate") << int(FarhavenConnectionMethodDialog::ClientSideTLS) << 0 << 1;
        QTest::newRow("another address") << int(FarhavenConnectionMethodDialog::Back) << 0 << 0;
        QTest::newRow("closed") << int(FarhavenConnectionMethodDialog::Dismissed) << 0 << 0;
    }

    void connectionMethodChoices()
    {
        QFETCH(int, choice);
        QFETCH(int, probes);
        QFETCH(int, certificateQuestions);
        ScopedPrompter prompter;
        const QString address = QStringLiteral("https://cloud.example:8443/a?b=1&c=2");
        auto wizard = openWizard(address);
        wizard->next();

        QString shownAddress;
        prompter->dialogs.append([&](QDialog *dialog) {
            shownAddress = dialog->findChild<QLabel *>(QStringLiteral("label"))->text();
            // Settled before the question: banner up, no spinner, Next usable.
            if (!addressError(wizard.get())->isVisible() || !wizard->button(QWizard::NextButton)->isEnabled())
                return -1;
            return choice;
        });
        QSignalSpy probeSpy(wizard.get(), &FarhavenWizard::determineAuthType);
        wizard->displayError(QStringLiteral("TLS handshake failed"), true);
        QTRY_COMPARE(prompter->askedDialogs.size(), 1 + certificateQuestions);
        QTRY_COMPARE(probeSpy.count(), probes);
        QTRY_VERIFY(!shownAddress.isEmpty());
        QVERIFY(shownAddress.contains(QStringLiteral("<em>https://cloud.example:8443/a?b=1&amp;c=2</em>")));
        if (choice == FarhavenConnectionMethodDialog::NoTLS) {
            QCOMPARE(probeSpy.at(0).at(0).toString(), QStringLiteral("http://cloud.example:8443/a?b=1&c=2"));
            QVERIFY(!addressError(wizard.get())->isVisible());
        } else {
            QCOMPARE(addressEdit(wizard.get())->text(), address);
            QVERIFY(addressError(wizard.get())->isVisible());
        }
        QTest::qWait(50); // a second probe would have started by now
        QCOMPARE(probeSpy.count(), probes);
    }

    void clientCertificate_data()
    {
        QTest::addColumn<QString>("typedPassword");
        QTest::addColumn<bool>("imported");
        QTest::newRow("good password") << QStringLiteral("p\u00e4ss") << true;
        QTest::newRow("wrong password") << QStringLiteral("wrong") << false;
    }

    void clientCertificate()
    {
        QFETCH(QString, typedPassword);
        QFETCH(bool, imported);
        QSslCertificate certificate;
        const QByteArray bundle = makePkcs12(QStringLiteral("p\u00e4ss"), &certificate);
        QVERIFY(!bundle.isEmpty());
        QTemporaryDir dir;
        const QString bundlePath = dir.filePath(QStringLiteral("alice.p12"));
        QVERIFY(FolderTest::writeFile(bundlePath, bundle));

        ScopedPrompter prompter;
        auto wizard = openWizard(QStringLiteral("https://cloud.example"));
        wizard->next();
        prompter->dialogs.append([](QDialog *) { return int(FarhavenConnectionMethodDialog::ClientSideTLS); });
        QString errorShown;
        prompter->dialogs.append([&](QDialog *dialog) {
            dialog->findChild<QLineEdit *>(QStringLiteral("lineEditCertificatePath"))->setText(bundlePath);
            dialog->findChild<QLineEdit *>(QStringLiteral("lineEditPWDCertificate"))->setText(typedPassword);
            return int(QDialog::Accepted);
        });
        prompter->dialogs.append([&](QDialog *dialog) {
            errorShown = dialog->findChild<QLabel *>(QStringLiteral("labelErrorCertif"))->text()
                + dialog->findChild<QLabel *>(QStringLiteral("labelErrorMessage"))->text();
            return int(QDialog::Rejected);
        });
        QSignalSpy probes(wizard.get(), &FarhavenWizard::determineAuthType);
        wizard->displayError(QStringLiteral("TLS handshake failed"), true);

        if (imported) {
            QTRY_COMPARE(probes.count(), 1);
            QCOMPARE(wizard->clientCertificate(), certificate);
            QVERIFY(!wizard->clientKey().isNull());
            QCOMPARE(wizard->clientCertificateBundle(), bundle);
            QCOMPARE(wizard->clientCertificatePassword(), QStringLiteral("p\u00e4ss").toUtf8());
            QCOMPARE(prompter->askedDialogs.size(), 2);
        } else {
            QTRY_COMPARE(prompter->askedDialogs.size(), 3);
            // The third dialog is recorded when asked; its answer fills the error text.
            QTRY_VERIFY(errorShown.contains(QStringLiteral("Could not load certificate. Maybe wrong password?")));
            QVERIFY(wizard->clientCertificate().isNull());
            QVERIFY(wizard->clientCertificateBundle().isEmpty());
            QCOMPARE(probes.count(), 0);
        }
    }

    void presetAddressIsLockedAndErrorsShow()
    {
        PresetTheme theme;
        Theme::setInstanceForTests(&theme);
        auto guard = qScopeGuard([] { Theme::setInstanceForTests(nullptr); });

        auto wizard = std::make_unique<FarhavenWizard>();
        wizard->setAccount(AccountManager::instance()->createAccount());
        wizard->setFHUrl(theme.overrideServerUrl());
        QSignalSpy probes(wizard.get(), &FarhavenWizard::determineAuthType);
        wizard->setStartId(WizardCommon::PageServerAddress);
        wizard->restart();
        wizard->show();
        QCOMPARE(probes.count(), 1); // at once, with the preset address
        QVERIFY(!addressEdit(wizard.get())->isEnabled());

        wizard->displayError(QStringLiteral("Host not found"), false);
        QVERIFY(addressPage(wizard.get())->isVisible());
        QVERIFY(addressError(wizard.get())->isVisible());
    }

    void oneFinishedSignalPerRun()
    {
        {
            auto wizard = openWizard();
            QSignalSpy finished(wizard.get(), &FarhavenWizard::basicSetupFinished);
            wizard->close();
            QCOMPARE(finished.count(), 1);
            QCOMPARE(finished.at(0).at(0).toInt(), 0);
        }
        {
            auto wizard = openWizard();
            wizard->next();
            wizard->setAuthType(DetermineAuthTypeJob::WebViewFlow);
            wizard->successfulStep();
            QCOMPARE(wizard->currentId(), int(WizardCommon::PageFolderSetup));
            QSignalSpy finished(wizard.get(), &FarhavenWizard::basicSetupFinished);
            wizard->successfulStep();
            wizard->done(QDialog::Accepted);
            QCOMPARE(finished.count(), 1);
            QCOMPARE(finished.at(0).at(0).toInt(), 1);
        }
    }

    void sizingOnAnImaginaryScreen()
    {
        auto wizard = openWizard();
        QCOMPARE(wizard->width(), wizard->height());

        const QRect screen(0, 0, 1440, 900);
        wizard->setScreenGeometry([screen](const QPoint &point) { return screen.contains(point) ? screen : QRect(); });
        wizard->resize(700, 560);
        wizard->move(10, 10);
        wizard->centerWindow();
        QCOMPARE(wizard->window()->pos(), screen.center() - QPoint(350, 280));

        // The web page needs room: twice does not fit the height, one and a half does.
        wizard->next();
        wizard->setAuthType(DetermineAuthTypeJob::WebViewFlow);
        QCOMPARE(wizard->size(), QSize(1050, 840));
        QCOMPARE(wizard->window()->pos(), screen.center() - QPoint(525, 420));
        wizard->back();
        QCOMPARE(wizard->size(), QSize(700, 560));

        // No screen under the window: the size stays.
        wizard->setScreenGeometry([](const QPoint &) { return QRect(); });
        wizard->next();
        wizard->setAuthType(DetermineAuthTypeJob::WebViewFlow);
        QCOMPARE(wizard->size(), QSize(700, 560));
    }

    void webViewFailureReturnsToAddress()
    {
        auto wizard = openWizard();
        wizard->next();
        wizard->setAuthType(DetermineAuthTypeJob::WebViewFlow);
        QSignalSpy tests(wizard.get(), &FarhavenWizard::connectToFHUrl);
        auto webView = wizard->findChild<WebView *>();
        emit webView->urlCatched(QStringLiteral("alice"), QStringLiteral("app-password"), _server->url().toString());
        QCOMPARE(tests.count(), 1);
        QCOMPARE(wizard->account()->url(), _server->url());
        std::unique_ptr<AbstractCredentials> credentials(wizard->getCredentials());
        QCOMPARE(credentials->user(), QStringLiteral("alice"));
        QCOMPARE(credentials->password(), QStringLiteral("app-password"));

        wizard->displayError(QStringLiteral("Access forbidden by server."), false);
        QCOMPARE(wizard->currentId(), int(WizardCommon::PageServerAddress));
        QVERIFY(addressError(wizard.get())->isVisible());
        QCOMPARE(addressError(wizard.get())->text(), QStringLiteral("Access forbidden by server."));
        QVERIFY(wizard->button(QWizard::NextButton)->isEnabled());
    }

    void userPasswordPage()
    {
        auto wizard = openWizard();
        wizard->next();
        wizard->setAuthType(DetermineAuthTypeJob::Basic);
        auto page = qobject_cast<FarhavenHttpCredsPage *>(wizard->currentPage());
        QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled()); // both fields mandatory
        wizard->setField(QStringLiteral("FHUser"), QStringLiteral("alice"));
        wizard->setField(QStringLiteral("FHPasswd"), QStringLiteral("wrong"));
        QSignalSpy tests(wizard.get(), &FarhavenWizard::connectToFHUrl);
        wizard->next();
        QCOMPARE(tests.count(), 1);
        QCOMPARE(tests.at(0).at(0).toString(), wizard->fhUrl());

        auto error = page->findChild<QLabel *>(QStringLiteral("errorLabel"));
        wizard->displayError(QStringLiteral("Access forbidden by server."), false);
        QVERIFY(error->isVisible());
        QCOMPARE(wizard->currentId(), int(WizardCommon::PageUserPassword));

        // Back and forward again: empty fields, and a new test is needed.
        wizard->back();
        wizard->next();
        wizard->setAuthType(DetermineAuthTypeJob::Basic);
        QVERIFY(wizard->field(QStringLiteral("FHUser")).toString().isEmpty());
    }

    void oauthPage()
    {
        auto wizard = openWizard();
        wizard->account()->setUrl(_server->url());
        wizard->next();
        wizard->setAuthType(DetermineAuthTypeJob::OAuth);
        QCOMPARE(wizard->currentId(), int(WizardCommon::PageOAuthLogin));
        QTRY_COMPARE(_opened.urls.size(), 1);
        QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());
        auto page = qobject_cast<FarhavenOAuthCredsPage *>(wizard->currentPage());

        auto error = page->findChild<QLabel *>(QStringLiteral("errorLabel"));
        page->asyncAuthResult(OAuth::Error, QString(), QString(), QString());
        QVERIFY(error->isVisible());
        page->findChild<QAbstractButton *>(QStringLiteral("openLinkButton"))->click();
        QVERIFY(!error->isVisible()); // hidden before the browser opens again
        QCOMPARE(_opened.urls.size(), 2);

        QSignalSpy tests(wizard.get(), &FarhavenWizard::connectToFHUrl);
        page->asyncAuthResult(OAuth::LoggedIn, QStringLiteral("alice"), QStringLiteral("token"), QStringLiteral("refresh"));
        QCOMPARE(tests.count(), 1);
        std::unique_ptr<AbstractCredentials> credentials(wizard->getCredentials());
        QCOMPARE(credentials->user(), QStringLiteral("alice"));
        QCOMPARE(credentials->password(), QStringLiteral("token"));
    }

    void oauthWithoutBrowserFallsBack()
    {
        _opened.opens = false;
        auto wizard = openWizard();
        wizard->account()->setUrl(_server->url());
        wizard->next();
        wizard->setAuthType(DetermineAuthTypeJob::OAuth);
        QTRY_COMPARE(wizard->currentId(), int(WizardCommon::PageUserPassword));
        QVERIFY(qobject_cast<HttpCredentials *>(wizard->account()->credentials()));
    }

    void flow2Page()
    {
        auto wizard = openWizard();
        wizard->account()->setUrl(_server->url());
        wizard->next();
        wizard->setAuthType(DetermineAuthTypeJob::LoginFlowV2);
        QCOMPARE(wizard->currentId(), int(WizardCommon::PageFlow2Login));
        QTRY_COMPARE(_opened.urls.size(), 1);
        auto status = wizard->currentPage()->findChild<QLabel *>(QStringLiteral("statusLabel"));
        QTRY_VERIFY(status->text().startsWith(QStringLiteral("Waiting for authorization")));

        auto page = qobject_cast<Flow2AuthCredsPage *>(wizard->currentPage());
        QSignalSpy tests(wizard.get(), &FarhavenWizard::connectToFHUrl);
        page->slotFlow2AuthResult(Flow2Auth::LoggedIn, QString(), QStringLiteral("alice"), QStringLiteral("app-password"));
        QCOMPARE(tests.count(), 1);
        QCOMPARE(tests.at(0).at(0).toString(), wizard->account()->url().toString());
        std::unique_ptr<AbstractCredentials> credentials(wizard->getCredentials());
        QVERIFY(qobject_cast<WebFlowCredentials *>(credentials.get()));
        QCOMPARE(credentials->password(), QStringLiteral("app-password"));

        // Going back forgets the login.
        wizard->back();
        credentials.reset(wizard->getCredentials());
        QVERIFY(credentials->user().isEmpty());
    }

    void virtualFilesQuestion_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("enable") << 0 << true;
        QTest::newRow("stay safe") << 1 << false;
        QTest::newRow("closed") << -1 << false;
    }

    void virtualFilesQuestion()
    {
        QFETCH(int, button);
        QFETCH(bool, enabled);
        ScopedPrompter prompter;
        prompter->choices = { button };
        QWidget receiver;
        QList<bool> answers;
        FarhavenWizard::askExperimentalVirtualFilesFeature(&receiver, [&answers](bool enable) { answers.append(enable); });
        QVERIFY(answers.isEmpty()); // never inside the call
        QTRY_COMPARE(answers.size(), 1);
        if (bestAvailableVfsMode() == Vfs::Off) {
            QVERIFY(prompter->askedChoices.isEmpty());
            QCOMPARE(answers.at(0), false);
            return;
        }
        QCOMPARE(prompter->askedChoices.size(), 1);
        QVERIFY(prompter->askedChoices.at(0).text.contains(QStringLiteral("\".quaystone\"")));
        QCOMPARE(answers.at(0), enabled);
    }
};

WEBVIEW_TEST_MAIN(TestFarhavenWizard)
#include "testfarhavenwizard.moc"
