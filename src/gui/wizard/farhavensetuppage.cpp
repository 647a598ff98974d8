/*
 * Takes the server address, tidies it, and holds the wizard on this page until the server's login
 * method is known. Edits pass through slotUrlChanged() and slotUrlEditFinished(); Next calls
 * validatePage(), which moves a user and password out of the address, emits determineAuthType and
 * returns false. The answer comes later, either as setAuthType(), after which validatePage()
 * returns true and nextId() picks the login page, or as setErrorString(), which may offer plain
 * HTTP or a client certificate. Two flags carry the state: _typeDetermined is dropped on every
 * text change, and _probing keeps Next disabled.
 */
#include "wizard/farhavensetuppage.h"

#include "config/theme.h"
#include "desktop/formbuilder.h"
#include "desktop/qprogressindicator.h"
#include "network/account.h"
#include "prompt/prompter.h"
#include "wizard/addcertificatedialog.h"
#include "wizard/farhavenconnectionmethoddialog.h"
#include "wizard/farhavenwizard.h"
#include "wizard/postfixlineedit.h"
#include "wizard/wizardcommon.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QUrl>

namespace FHC {

// Only points at widgets that their Qt parents own, so it deletes nothing itself. The pointers
// hold no value until setupUi() has run.
struct FarhavenSetupPage::Form
{
    QLabel *topLabel;
    QLabel *logoLabel;
    QWidget *login;
    QLabel *serverAddressLabel;
    PostfixLineEdit *leUrl;
    QLabel *serverAddressDescriptionLabel;
    QLabel *errorLabel;
    QHBoxLayout *progressLayout;
    QLabel *bottomLabel;

    void setupUi(QWizardPage *page)
    {
        if (page->objectName().isEmpty())
            page->setObjectName(QStringLiteral("FarhavenSetupPage"));
        page->setWindowTitle(QCoreApplication::translate("FarhavenSetupPage", "Form"));
        page->resize(556, 489);
        page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        page->setAutoFillBackground(false);

        auto verticalLayout2 = makeNamed<QVBoxLayout>("verticalLayout_2", page);
        topLabel = makeNamed<QLabel>("topLabel", QStringLiteral("TextLabel"), page);
        verticalLayout2->addWidget(topLabel);
        verticalLayout2->addItem(new QSpacerItem(20, 80, QSizePolicy::Minimum, QSizePolicy::Expanding));

        auto horizontalLayout4 = makeNamed<QHBoxLayout>("horizontalLayout_4");
        horizontalLayout4->setContentsMargins(-1, 0, -1, -1);
        horizontalLayout4->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        logoLabel = makeNamed<QLabel>("logoLabel", QCoreApplication::translate("FarhavenSetupPage", "Logo"), page);
        horizontalLayout4->addWidget(logoLabel);
        horizontalLayout4->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        verticalLayout2->addLayout(horizontalLayout4);
        verticalLayout2->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));

        login = makeNamed<QWidget>("login", page);
        login->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
        login->setMinimumHeight(80);
        auto horizontalLayout2 = makeNamed<QHBoxLayout>("horizontalLayout_2", login);
        auto serverBox = makeNamed<QHBoxLayout>("serverBox");
        serverBox->setSpacing(0);
        auto verticalLayout = makeNamed<QVBoxLayout>("verticalLayout");
        verticalLayout->setSpacing(6);
        verticalLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));

        auto horizontalLayout = makeNamed<QHBoxLayout>("horizontalLayout");
        horizontalLayout->setContentsMargins(-1, 0, -1, -1);
        horizontalLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        serverAddressLabel = makeNamed<QLabel>(
            "serverAddressLabel", QCoreApplication::translate("FarhavenSetupPage", "Server address"), login);
        QFont labelFont = serverAddressLabel->font();
        labelFont.setPointSize(12);
        labelFont.setBold(true);
        serverAddressLabel->setFont(labelFont);
        horizontalLayout->addWidget(serverAddressLabel);
        horizontalLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        verticalLayout->addLayout(horizontalLayout);

        auto horizontalLayout5 = makeNamed<QHBoxLayout>("horizontalLayout_5");
        horizontalLayout5->setContentsMargins(-1, 0, -1, -1);
        horizontalLayout5->addItem(new QSpacerItem(80, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        auto verticalLayout5 = makeNamed<QVBoxLayout>("verticalLayout_5");
        verticalLayout5->setContentsMargins(-1, 8, 0, -1);
        leUrl = makeNamed<PostfixLineEdit>("leUrl", login);
        leUrl->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        leUrl->setMinimumWidth(200);
        leUrl->setPlaceholderText(QStringLiteral("https://try.tidewell.example"));
        serverAddressDescriptionLabel = makeNamed<QLabel>("serverAddressDescriptionLabel", login);
        serverAddressDescriptionLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        serverAddressDescriptionLabel->setAlignment(Qt::AlignCenter);
        serverAddressDescriptionLabel->setWordWrap(true);
        verticalLayout5->addWidget(leUrl);
        verticalLayout5->addWidget(serverAddressDescriptionLabel);
        horizontalLayout5->addLayout(verticalLayout5);
        horizontalLayout5->addItem(new QSpacerItem(80, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        verticalLayout->addLayout(horizontalLayout5);

        errorLabel = makeNamed<QLabel>("errorLabel", QCoreApplication::translate("FarhavenSetupPage", "Error Label"), login);
        errorLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
        // The text is read as HTML, so server names and error texts have to be escaped before they
        // reach setErrorString(); a link in the message opens in the browser.
        errorLabel->setTextFormat(Qt::RichText);
        errorLabel->setOpenExternalLinks(true);
        verticalLayout->addWidget(errorLabel);
        progressLayout = makeNamed<QHBoxLayout>("progressLayout");
        verticalLayout->addLayout(progressLayout);
        verticalLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));
        serverBox->addLayout(verticalLayout);
        horizontalLayout2->addLayout(serverBox);
        verticalLayout2->addWidget(login);

        verticalLayout2->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));
        bottomLabel = makeNamed<QLabel>("bottomLabel", QStringLiteral("TextLabel"), page);
        verticalLayout2->addWidget(bottomLabel);
        auto horizontalLayout3 = makeNamed<QHBoxLayout>("horizontalLayout_3");
        horizontalLayout3->setContentsMargins(-1, -1, -1, 0);
        verticalLayout2->addLayout(horizontalLayout3);
    }
};

// The parent is used only to find the FarhavenWizard and is not passed on to QWizardPage, so
// wizard() is still null while the constructor runs. _wizard stays null with another kind of
// parent, which is why its uses are guarded.
FarhavenSetupPage::FarhavenSetupPage(QWidget *parent)
    : QWizardPage()
    , _ui(std::make_unique<Form>())
    , _spinner(new QProgressIndicator(this))
    , _wizard(qobject_cast<FarhavenWizard *>(parent))
{
    _ui->setupUi(this);
    setupServerAddressDescriptionLabel();

    Theme *theme = Theme::instance();
    if (!theme->overrideServerUrl().isEmpty()) {
        // A preset address is the only one this build connects to.
        if (theme->forceOverrideServerUrl())
            _ui->leUrl->setEnabled(false);
    } else {
        _ui->leUrl->setPostfix(theme->wizardUrlPostfix());
        _ui->leUrl->setPlaceholderText(theme->wizardUrlHint());
    }

    // The star makes the field mandatory, so the wizard looks at isComplete() again when the text
    // changes. The driver later writes the tested address back through this same field.
    registerField(QStringLiteral("FHUrl*"), _ui->leUrl);

    QSizePolicy spinnerPolicy = _spinner->sizePolicy();
    // The hidden spinner keeps its place, so the page does not jump when a probe starts or ends.
    spinnerPolicy.setRetainSizeWhenHidden(true);
    _spinner->setSizePolicy(spinnerPolicy);
    _ui->progressLayout->addWidget(_spinner);
    stopSpinner();

    setupCustomization();

    slotUrlChanged(QString());
    connect(_ui->leUrl, &QLineEdit::textChanged, this, &FarhavenSetupPage::slotUrlChanged);
    connect(_ui->leUrl, &QLineEdit::editingFinished, this, &FarhavenSetupPage::slotUrlEditFinished);
    // Credentials taken out of an earlier address do not belong to a new one.
    connect(_ui->leUrl, &QLineEdit::textEdited, this, [this] {
        // textEdited comes from the user's typing and not from setText(), so filling the edit by
        // program leaves the stored credentials alone.
        if (_wizard)
            _wizard->setAddressCredentials(QString(), QString());
    });

    _addCertificateDialog = new AddCertificateDialog(this);
}

FarhavenSetupPage::~FarhavenSetupPage() = default;

void FarhavenSetupPage::setupServerAddressDescriptionLabel()
{
    //: %1 will be replaced with the application name
    _ui->serverAddressDescriptionLabel->setText(
        tr("The link to your %1 web interface when you open it in the browser.").arg(Theme::instance()->appNameGUI()));
}

void FarhavenSetupPage::setupCustomization()
{
    WizardCommon::setupCustomMediaLabels(_ui->topLabel, _ui->bottomLabel);

    // The address is typed on white whatever the window's colours.
    QPalette urlPalette = _ui->leUrl->palette();
    // A palette keeps its colours per group. Disabled is needed too, since a forced preset address
    // turns the edit off.
    for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        urlPalette.setColor(group, QPalette::Text, Qt::black);
        urlPalette.setColor(group, QPalette::Base, Qt::white);
    }
    _ui->leUrl->setPalette(urlPalette);
}

void FarhavenSetupPage::customizeStyle()
{
    _ui->logoLabel->setPixmap(Theme::instance()->wizardApplicationLogo());
    _spinner->setColor(Theme::isDarkColor(palette().color(QPalette::Window)) ? Qt::white : Qt::black);
    WizardCommon::customizeHintLabel(_ui->serverAddressDescriptionLabel);
}

void FarhavenSetupPage::slotStyleChanged()
{
    customizeStyle();
}

void FarhavenSetupPage::initializePage()
{
    customizeStyle();
    WizardCommon::initErrorLabel(_ui->errorLabel);

    _typeDetermined = false;
    _probing = false;

    if (wizard()) {
        if (auto nextButton = qobject_cast<QPushButton *>(wizard()->button(QWizard::NextButton)))
            nextButton->setDefault(true);
    }
    _ui->leUrl->setFocus(Qt::OtherFocusReason);

    Theme *theme = Theme::instance();
    if (!theme->overrideServerUrl().isEmpty()) {
        if (theme->forceOverrideServerUrl()) {
            // A commit page cannot be returned to with Back. The wizard shows its Commit button
            // there, which is why that button gets the text of Next.
            setCommitPage(true);
            setButtonText(QWizard::CommitButton, tr("&Next >"));
            // Starts the probe without a click. The false it returns while waiting does not
            // matter, as setAuthType() or setErrorString() brings the outcome.
            validatePage();
            setVisible(false);
        } else if (wizard()) {
            // The preset address can still be changed, but focus moves from the edit to Next so
            // that Enter accepts it.
            wizard()->button(QWizard::NextButton)->setFocus(Qt::OtherFocusReason);
        }
    }
}

// Follows the type last given to setAuthType(). Before that it is Basic, so the password page is
// the answer then, as it is for NoAuthType.
int FarhavenSetupPage::nextId() const
{
    switch (_detectedAuthType) {
    case DetermineAuthTypeJob::WebViewFlow:
        return WizardCommon::PageWebViewLogin;
    case DetermineAuthTypeJob::OAuth:
        return WizardCommon::PageOAuthLogin;
    case DetermineAuthTypeJob::LoginFlowV2:
        return WizardCommon::PageFlow2Login;
    case DetermineAuthTypeJob::NoAuthType:
    case DetermineAuthTypeJob::Basic:
        break;
    }
    return WizardCommon::PageUserPassword;
}

void FarhavenSetupPage::setServerUrl(const QString &url)
{
    if (_wizard)
        _wizard->setRegistration(false);
    // A changed text runs slotUrlChanged(), so an address set here is tidied like a typed one and
    // loses the known login type.
    if (url.isEmpty())
        _ui->leUrl->clear();
    else
        _ui->leUrl->setText(url);
}

void FarhavenSetupPage::setAuthType(DetermineAuthTypeJob::AuthType type)
{
    // _probing is left as it is: after a probe Next stays disabled until validatePage() runs
    // again, finds the type known and clears the flag.
    _typeDetermined = true;
    _detectedAuthType = type;
    stopSpinner();
}

QString FarhavenSetupPage::url() const
{
    return _ui->leUrl->fullText().simplified();
}

void FarhavenSetupPage::slotUrlChanged(const QString &text)
{
    if (wizard()) {
        if (auto nextButton = qobject_cast<QPushButton *>(wizard()->button(QWizard::NextButton)))
            nextButton->setDefault(true);
    }
    // A login type belongs to the address it was probed for, so a changed text makes
    // validatePage() probe again.
    _typeDetermined = false;

    // What the browser showed may end in a path that is not the server's address.
    QString newUrl = text;
    // A copied host/index.php becomes host/ here.
    const QString indexPhp = QStringLiteral("index.php");
    if (text.endsWith(indexPhp))
        newUrl.chop(indexPhp.length());
    if (_wizard && _wizard->account()) {
        QString webDavPath = _wizard->account()->davPath();
        if (text.endsWith(webDavPath))
            newUrl.chop(webDavPath.length());
        // The path is matched with and without its final slash. With a path of /dav/, host/dav/ is
        // cut by the test above and host/dav by this one, and both leave host.
        if (webDavPath.endsWith(QLatin1Char('/'))) {
            webDavPath.chop(1);
            if (text.endsWith(webDavPath))
                newUrl.chop(webDavPath.length());
        }
    }
    // setText() calls this slot again through textChanged; the comparison ends that once a pass
    // has nothing left to cut.
    if (newUrl != text)
        _ui->leUrl->setText(newUrl);
}

void FarhavenSetupPage::slotUrlEditFinished()
{
    const QString url = _ui->leUrl->fullText();
    if (!url.isEmpty() && QUrl(url).isRelative())
        _ui->leUrl->setFullText(QStringLiteral("https://") + url);
}

void FarhavenSetupPage::takeCredentialsOutOfAddress()
{
    QUrl address(url());
    // Without user info the method stops here and credentials stored earlier stay, so a second
    // probe of the cleaned address does not wipe them.
    if (address.userName().isEmpty() && address.password().isEmpty())
        return;
    // Kept for the login page only: the address goes to the server, the logs and the configuration.
    if (_wizard)
        _wizard->setAddressCredentials(address.userName(QUrl::FullyDecoded), address.password(QUrl::FullyDecoded));
    // For ann:pw@host the wizard has received ann and pw by now, with escapes such as %40 turned
    // into @, and the edit goes on with host alone.
    address.setUserInfo(QString());
    _ui->leUrl->setFullText(address.toString());
}

bool FarhavenSetupPage::validatePage()
{
    // Second pass: the probe has answered for the present text, so the wizard may leave the page.
    if (_typeDetermined) {
        stopSpinner();
        _probing = false;
        emit completeChanged();
        return true;
    }

    // editingFinished may not have come yet, for instance when this class calls validatePage()
    // itself, so a missing scheme is added here.
    slotUrlEditFinished();
    const QUrl address(url());
    if (address.isValid() && !address.host().isEmpty()) {
        takeCredentialsOutOfAddress();
        // Has to precede the two steps below, because setErrorString() itself clears _probing and
        // stops the spinner.
        setErrorString(QString(), false);
        _probing = true;
        startSpinner();
        emit completeChanged();
        // url() is read again, because the check above used the address as it was before user and
        // password were taken out.
        emit determineAuthType(url());
        return false;
    }

    setErrorString(tr("Server address does not seem to be valid"), false);
    return false;
}

bool FarhavenSetupPage::isComplete() const
{
    return !_ui->leUrl->text().isEmpty() && !_probing;
}

void FarhavenSetupPage::setErrorString(const QString &error, bool retryHTTPonly)
{
    if (error.isEmpty()) {
        _ui->errorLabel->setVisible(false);
    } else {
        _ui->errorLabel->setText(error);
        _ui->errorLabel->setVisible(true);
        // A preset address probes with the page hidden; its error must be seen.
        if (isHidden() && wizard() && wizard()->currentPage() == this)
            setVisible(true);
    }
    // With or without an error this ends the probing state, so Next is available again if the
    // address is not empty.
    _probing = false;
    emit completeChanged();
    stopSpinner();

    // Only once the page has settled: a retry then starts exactly one probe.
    if (!error.isEmpty() && retryHTTPonly) {
        const QUrl failedUrl(_ui->leUrl->fullText());
        if (failedUrl.scheme() == QLatin1String("https"))
            askConnectionMethod(failedUrl);
    }
}

void FarhavenSetupPage::askConnectionMethod(const QUrl &failedUrl)
{
    auto dialog = new FarhavenConnectionMethodDialog(this);
    dialog->setUrl(failedUrl);
    Prompter::instance()->askDialog(dialog, this, [this, dialog, failedUrl](int choice) {
        // Whatever the choice, this dialog is used once and then released. failedUrl was copied,
        // so the answer can be compared with the address as it is by then.
        dialog->deleteLater();
        switch (choice) {
        case FarhavenConnectionMethodDialog::NoTLS: {
            // The address may have been changed meanwhile, or a probe started.
            if (_probing || QUrl(_ui->leUrl->fullText()) != failedUrl || !wizard() || wizard()->currentPage() != this)
                return;
            // The scheme alone changes: https on host:8443 becomes http on host:8443, with port
            // and path kept.
            QUrl plainUrl = failedUrl;
            plainUrl.setScheme(QStringLiteral("http"));
            _ui->leUrl->setFullText(plainUrl.toString());
            // next() runs validatePage(), which probes the changed address and returns false, so
            // the wizard stays on this page for now.
            wizard()->next();
            break;
        }
        case FarhavenConnectionMethodDialog::ClientSideTLS:
            askClientCertificate();
            break;
        default:
            break;
        }
    });
}

void FarhavenSetupPage::askClientCertificate()
{
    Prompter::instance()->askDialog(_addCertificateDialog, this, [this](int result) {
        if (result == QDialog::Accepted)
            slotCertificateAccepted();
    });
}

void FarhavenSetupPage::slotCertificateAccepted()
{
    QFile certificateFile(_addCertificateDialog->getCertificatePath());
    QByteArray bundle;
    // A file that cannot be opened leaves the bundle empty, which ends in the same message as a
    // wrong password.
    if (certificateFile.open(QIODevice::ReadOnly))
        bundle = certificateFile.readAll();
    const QByteArray password = _addCertificateDialog->getCertificatePasswd().toUtf8();

    // importPkcs12() reads from a device, while the raw bytes are still needed for
    // setClientCertificate().
    QBuffer bundleBuffer(&bundle);
    bundleBuffer.open(QIODevice::ReadOnly);
    QSslKey key;
    QSslCertificate certificate;
    QList<QSslCertificate> caCertificates;
    if (!bundle.isEmpty() && QSslCertificate::importPkcs12(&bundleBuffer, &key, &certificate, &caCertificates, password)) {
        if (_wizard)
            _wizard->setClientCertificate(bundle, password, certificate, key, caCertificates);
        _addCertificateDialog->reinit();
        // While no login type is known this starts a new probe, and slotCheckServer() then puts
        // the certificate into the TLS settings.
        validatePage();
        return;
    }
    _addCertificateDialog->showErrorMessage(tr("Could not load certificate. Maybe wrong password?"));
    // Asks again with the same dialog, and so on until a bundle loads or the user cancels.
    askClientCertificate();
}

void FarhavenSetupPage::startSpinner()
{
    WizardCommon::setSpinnerRunning(_ui->progressLayout, _spinner, true);
}

void FarhavenSetupPage::stopSpinner()
{
    WizardCommon::setSpinnerRunning(_ui->progressLayout, _spinner, false);
}

} // namespace FHC
