/*
 * Runs a login that takes place in the browser and turns its outcome into credentials for the
 * setup driver. Entering the page creates an OAuth object on the wizard's account and starts it.
 * Its answer reaches asyncAuthResult(), which falls back to the password page, shows an error, or
 * stores user and tokens and emits connectToFHUrl; getCredentials() then hands the stored values
 * out. The OAuth object lives from initializePage() to cleanupPage(), and the two link slots check
 * that it exists before using it.
 */
#include "wizard/farhavenoauthcredspage.h"

#include "config/theme.h"
#include "creds/credentialsfactory.h"
#include "creds/httpcredentialsgui.h"
#include "desktop/formbuilder.h"
#include "network/account.h"
#include "wizard/farhavenwizard.h"
#include "wizard/wizardcommon.h"

#include <QClipboard>
#include <QCommandLinkButton>
#include <QGuiApplication>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace FHC {

namespace {
    QString trOAuthForm(const char *text)
    {
        // Form is no QObject and has no tr() of its own, so the context is named here; it has to
        // equal the one the translations are filed under.
        return QCoreApplication::translate("FarhavenOAuthCredsPage", text);
    }
}

struct FarhavenOAuthCredsPage::Form
{
    QLabel *topLabel;
    QLabel *label;
    QLabel *errorLabel;
    QCommandLinkButton *openLinkButton;
    QCommandLinkButton *copyLinkButton;
    QLabel *bottomLabel;

    void setupUi(QWizardPage *page)
    {
        if (page->objectName().isEmpty())
            page->setObjectName(QStringLiteral("FarhavenOAuthCredsPage"));
        page->resize(424, 373);
        page->setWindowTitle(trOAuthForm("Form"));

        auto verticalLayout = makeNamed<QVBoxLayout>("verticalLayout", page);
        topLabel = makeNamed<QLabel>("topLabel", QStringLiteral("TextLabel"), page);
        topLabel->setTextFormat(Qt::RichText);
        topLabel->setAlignment(Qt::AlignCenter);
        topLabel->setWordWrap(true);
        verticalLayout->addWidget(topLabel);
        label = makeNamed<QLabel>("label", trOAuthForm("Please switch to your browser to proceed."), page);
        label->setWordWrap(true);
        verticalLayout->addWidget(label);
        errorLabel = makeNamed<QLabel>("errorLabel", trOAuthForm("An error occurred while connecting. Please try again."), page);
        errorLabel->setTextFormat(Qt::PlainText);
        verticalLayout->addWidget(errorLabel);
        openLinkButton = makeNamed<QCommandLinkButton>("openLinkButton", trOAuthForm("Re-open Browser"), page);
        verticalLayout->addWidget(openLinkButton);
        copyLinkButton = makeNamed<QCommandLinkButton>("copyLinkButton", trOAuthForm("Copy link"), page);
        QFont normalWeight = copyLinkButton->font();
        normalWeight.setWeight(QFont::Normal);
        copyLinkButton->setFont(normalWeight);
        verticalLayout->addWidget(copyLinkButton);
        verticalLayout->addItem(new QSpacerItem(20, 127, QSizePolicy::Minimum, QSizePolicy::Expanding));
        bottomLabel = makeNamed<QLabel>("bottomLabel", QStringLiteral("TextLabel"), page);
        bottomLabel->setTextFormat(Qt::RichText);
        verticalLayout->addWidget(bottomLabel);
    }
};

FarhavenOAuthCredsPage::FarhavenOAuthCredsPage()
    : AbstractCredentialsWizardPage()
    , _ui(std::make_unique<Form>())
{
    _ui->setupUi(this);

    Theme *theme = Theme::instance();
    WizardCommon::setupCustomMediaLabels(_ui->topLabel, _ui->bottomLabel);

    WizardCommon::initErrorLabel(_ui->errorLabel);

    setTitle(WizardCommon::titleTemplate().arg(tr("Connect to %1").arg(theme->appNameGUI())));
    setSubTitle(WizardCommon::subTitleTemplate().arg(tr("Login in your browser")));

    connect(_ui->openLinkButton, &QCommandLinkButton::clicked, this, &FarhavenOAuthCredsPage::slotOpenBrowser);
    connect(_ui->copyLinkButton, &QCommandLinkButton::clicked, this, &FarhavenOAuthCredsPage::slotCopyLinkToClipboard);
}

// Defaulted here and not in the header, because unique_ptr can delete a Form only where the struct
// is complete.
FarhavenOAuthCredsPage::~FarhavenOAuthCredsPage() = default;

// Gives an empty pointer while the page is in no wizard, or in one that is no FarhavenWizard; the
// callers test for that.
AccountPtr FarhavenOAuthCredsPage::account() const
{
    const auto farhavenWizard = qobject_cast<FarhavenWizard *>(wizard());
    return farhavenWizard ? farhavenWizard->account() : AccountPtr();
}

void FarhavenOAuthCredsPage::initializePage()
{
    const AccountPtr theAccount = account();
    if (!theAccount)
        return;
    theAccount->setCredentials(CredentialsFactory::create(QStringLiteral("http")));

    // Replacing the pointer also destroys a former OAuth object. The new one gets a bare account
    // pointer, so the account has to outlive it.
    _oauth = std::make_unique<OAuth>(theAccount.data(), this);
    // Queued: also an answer given inside start() arrives after this call.
    connect(_oauth.get(), &OAuth::result, this, &FarhavenOAuthCredsPage::asyncAuthResult, Qt::QueuedConnection);
    _oauth->start();
}

void FarhavenOAuthCredsPage::cleanupPage()
{
    if (wizard())
        wizard()->show();
    _oauth.reset();
}

bool FarhavenOAuthCredsPage::isComplete() const
{
    // Next stays disabled while the page is shown: the user has nothing to confirm, and the step
    // forward comes from the driver once its test has passed.
    return false;
}

void FarhavenOAuthCredsPage::setConnected()
{
    if (wizard())
        wizard()->show();
}

void FarhavenOAuthCredsPage::asyncAuthResult(OAuth::Result result, const QString &user, const QString &token,
    const QString &refreshToken)
{
    // An answer of a login dropped by going back comes too late.
    if (sender() && sender() != _oauth.get())
        return;

    switch (result) {
    case OAuth::NotSupported: {
        // No browser login here: user and password instead.
        const auto farhavenWizard = qobject_cast<FarhavenWizard *>(wizard());
        if (!farhavenWizard)
            return;
        // Going back makes the wizard clean this page up, which drops the OAuth object. The result
        // came through the event queue, so no call of that object is still running.
        farhavenWizard->back();
        farhavenWizard->setAuthType(DetermineAuthTypeJob::Basic);
        break;
    }
    case OAuth::Error:
        _ui->errorLabel->show();
        if (wizard())
            wizard()->show();
        break;
    case OAuth::LoggedIn: {
        // Stored before the signal goes out: the driver answers it by asking for credentials, and
        // getCredentials() builds them from these three members.
        _accessToken = token;
        _loginUser = user;
        _refreshToken = refreshToken;
        if (const AccountPtr theAccount = account())
            emit connectToFHUrl(theAccount->url().toString());
        break;
    }
    }
}

AbstractCredentials *FarhavenOAuthCredsPage::getCredentials() const
{
    const auto farhavenWizard = qobject_cast<FarhavenWizard *>(wizard());
    // Each call builds a new object and leaves it to the caller; the driver hands it to the
    // account. Without a FarhavenWizard the certificate bundle and its password are empty.
    return new HttpCredentialsGui(_loginUser, _accessToken, _refreshToken,
        farhavenWizard ? farhavenWizard->clientCertificateBundle() : QByteArray(),
        farhavenWizard ? farhavenWizard->clientCertificatePassword() : QByteArray());
}

void FarhavenOAuthCredsPage::slotOpenBrowser()
{
    _ui->errorLabel->hide();
    if (const AccountPtr theAccount = account())
        theAccount->clearCookieJar();
    if (_oauth)
        _oauth->openBrowser();
}

void FarhavenOAuthCredsPage::slotCopyLinkToClipboard()
{
    // Fully encoded, so that a space in the link is copied as %20 and the pasted text stays one
    // unbroken address.
    if (_oauth)
        QGuiApplication::clipboard()->setText(_oauth->authorisationLink().toString(QUrl::FullyEncoded));
}

} // namespace FHC
