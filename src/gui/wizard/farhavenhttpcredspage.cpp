/*
 * Collects a user name and password in the setup wizard and holds the wizard on this page until a
 * connection test has accepted them. Next triggers validatePage, which emits connectToFHUrl and
 * refuses to move on. The answer comes back later through setConnected or setErrorString, and both
 * stop the spinner. After setConnected, another validatePage call lets the wizard pass and resets
 * the flag. getCredentials builds the credentials object from whatever the fields hold at that
 * moment.
 */
#include "wizard/farhavenhttpcredspage.h"

#include "config/theme.h"
#include "creds/httpcredentialsgui.h"
#include "desktop/formbuilder.h"
#include "desktop/qprogressindicator.h"
#include "network/account.h"
#include "wizard/farhavenwizard.h"
#include "wizard/wizardcommon.h"

#include <QApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>

namespace FHC {

namespace {
    // Form is a plain struct without its own tr(), so the lookup names the page's translation
    // context explicitly.
    QString trHttpForm(const char *text)
    {
        return QCoreApplication::translate("FarhavenHttpCredsPage", text);
    }
}

struct FarhavenHttpCredsPage::Form
{
    QLabel *topLabel;
    QLabel *tokenLabel;
    QLabel *usernameLabel;
    QLineEdit *leUsername;
    QLabel *passwordLabel;
    QLineEdit *lePassword;
    QLabel *errorLabel;
    QHBoxLayout *resultLayout;
    QLabel *bottomLabel;

    // Lays the page out in a three-column grid: the top and bottom labels span all columns, while
    // the form sits in the middle one between two fixed 48-pixel spacers. The expanding spacer in
    // row 4 takes up spare height and pushes the spinner row and the bottom label down.
    void setupUi(QWizardPage *page)
    {
        if (page->objectName().isEmpty())
            page->setObjectName(QStringLiteral("FarhavenHttpCredsPage"));
        page->resize(350, 248);
        page->setWindowTitle(trHttpForm("Form"));

        auto gridLayout = makeNamed<QGridLayout>("gridLayout", page);
        topLabel = richLabel("topLabel", page);
        topLabel->setAlignment(Qt::AlignCenter);
        topLabel->setWordWrap(true);
        gridLayout->addWidget(topLabel, 0, 0, 1, 3);
        tokenLabel = richLabel("tokenLabel", page);
        tokenLabel->setWordWrap(true);
        tokenLabel->setOpenExternalLinks(true);
        gridLayout->addWidget(tokenLabel, 1, 1);

        gridLayout->addItem(new QSpacerItem(48, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 3, 0);
        auto formLayout = makeNamed<QFormLayout>("formLayout");
        usernameLabel = makeNamed<QLabel>("usernameLabel", trHttpForm("&Username"), page);
        leUsername = makeNamed<QLineEdit>("leUsername", page);
        usernameLabel->setBuddy(leUsername);
        formLayout->addRow(usernameLabel, leUsername);
        passwordLabel = makeNamed<QLabel>("passwordLabel", trHttpForm("&Password"), page);
        lePassword = makeNamed<QLineEdit>("lePassword", page);
        lePassword->setEchoMode(QLineEdit::Password);
        passwordLabel->setBuddy(lePassword);
        formLayout->addRow(passwordLabel, lePassword);
        errorLabel = richLabel("errorLabel", page);
        errorLabel->setText(trHttpForm("Error Label"));
        errorLabel->setOpenExternalLinks(true);
        formLayout->addRow(errorLabel);
        gridLayout->addLayout(formLayout, 3, 1);
        gridLayout->addItem(new QSpacerItem(48, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 3, 2);

        gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 1);
        resultLayout = makeNamed<QHBoxLayout>("resultLayout");
        gridLayout->addLayout(resultLayout, 5, 1);
        bottomLabel = richLabel("bottomLabel", page);
        gridLayout->addWidget(bottomLabel, 6, 0, 1, 3);
    }

private:
    static QLabel *richLabel(const char *objectName, QWidget *parent)
    {
        auto label = makeNamed<QLabel>(objectName, QStringLiteral("TextLabel"), parent);
        label->setTextFormat(Qt::RichText);
        return label;
    }
};

// The cast leaves _wizard null when the parent is not a FarhavenWizard, which is why later uses
// check it first.
FarhavenHttpCredsPage::FarhavenHttpCredsPage(QWidget *parent)
    : AbstractCredentialsWizardPage()
    , _ui(std::make_unique<Form>())
    , _progressIndicator(new QProgressIndicator(this))
    , _wizard(qobject_cast<FarhavenWizard *>(parent))
{
    _ui->setupUi(this);

    // The asterisk makes a field mandatory and is not part of its name. QWizardPage compares the
    // current value with the one at registration, so both fields must be registered while still
    // empty; text filled in earlier would count as unchanged.
    registerField(QStringLiteral("FHUser*"), _ui->leUsername);
    registerField(QStringLiteral("FHPasswd*"), _ui->lePassword);

    Theme *theme = Theme::instance();
    // Type 1 labels the field as an email and type 2 uses the theme's own text. Any other value
    // keeps the "&Username" label set by the form.
    switch (theme->userIDType()) {
    case 1:
        _ui->usernameLabel->setText(tr("&Email"));
        break;
    case 2:
        _ui->usernameLabel->setText(theme->customUserID());
        break;
    default:
        break;
    }
    _ui->leUsername->setPlaceholderText(theme->userIDHint());

    setTitle(WizardCommon::titleTemplate().arg(tr("Connect to %1").arg(theme->appNameGUI())));
    setSubTitle(WizardCommon::subTitleTemplate().arg(tr("Enter user credentials")));

    _ui->resultLayout->addWidget(_progressIndicator);
    stopSpinner();
    setupCustomization();
}

FarhavenHttpCredsPage::~FarhavenHttpCredsPage() = default;

void FarhavenHttpCredsPage::setupCustomization()
{
    WizardCommon::setupCustomMediaLabels(_ui->topLabel, _ui->bottomLabel);
}

// Fills the fields from one of two sources. An account that already has HTTP credentials supplies
// just the user name, so the password must be typed again; otherwise the name and password taken
// from the typed address are used. Empty values leave a field as it is.
void FarhavenHttpCredsPage::initializePage()
{
    WizardCommon::initErrorLabel(_ui->errorLabel);

    const AccountPtr account = _wizard ? _wizard->account() : AccountPtr();
    // A null account also ends up in the else branch. An existing HttpCredentials with an empty
    // user does not fall back to the address.
    if (const auto httpCredentials = account ? qobject_cast<HttpCredentials *>(account->credentials()) : nullptr) {
        const QString user = httpCredentials->fetchUser();
        if (!user.isEmpty())
            _ui->leUsername->setText(user);
    } else if (_wizard) {
        // What the user typed into the address; the address itself no longer holds it.
        if (!_wizard->addressUser().isEmpty())
            _ui->leUsername->setText(_wizard->addressUser());
        if (!_wizard->addressPassword().isEmpty())
            _ui->lePassword->setText(_wizard->addressPassword());
    }

    const QString appPasswordText = account ? HttpCredentialsGui::requestAppPasswordText(account.data()) : QString();
    _ui->tokenLabel->setText(appPasswordText);
    _ui->tokenLabel->setVisible(!appPasswordText.isEmpty());
    _ui->leUsername->setFocus();
}

// QWizard calls this when the user goes back, so the typed password does not stay in the field.
// The next initializePage fills in what it can again.
void FarhavenHttpCredsPage::cleanupPage()
{
    _ui->leUsername->clear();
    _ui->lePassword->clear();
}

// Works in two passes. The first starts the test and returns false, since the result is not known
// yet; a call after setConnected finds the flag set and returns true. With either field empty it
// returns false without starting a test.
bool FarhavenHttpCredsPage::validatePage()
{
    if (_ui->leUsername->text().isEmpty() || _ui->lePassword->text().isEmpty())
        return false;

    if (!_credentialsAccepted) {
        _ui->errorLabel->setVisible(false);
        // Must come before the signal: a directly connected slot may answer before emit returns,
        // and starting the spinner after that would leave it running.
        startSpinner();
        // The typed credentials, not cookies of an earlier login, are to be tested.
        if (_wizard && _wizard->account())
            _wizard->account()->clearCookieJar();
        emit completeChanged();
        // The address comes from a wizard field that this page does not register. simplified()
        // strips outer whitespace, so " host " is sent as "host".
        emit connectToFHUrl(field(QStringLiteral("FHUrl")).toString().simplified());
        return false;
    }

    // Another visit needs another test.
    _credentialsAccepted = false;
    emit completeChanged();
    stopSpinner();
    return true;
}

// Only records the success; the wizard moves on when validatePage runs again.
void FarhavenHttpCredsPage::setConnected()
{
    _credentialsAccepted = true;
    stopSpinner();
}

// Ends a running test in either case: an empty text hides the label, any other text is shown in
// it.
void FarhavenHttpCredsPage::setErrorString(const QString &error)
{
    if (error.isEmpty()) {
        _ui->errorLabel->setVisible(false);
    } else {
        _ui->errorLabel->setVisible(true);
        _ui->errorLabel->setText(error);
    }
    emit completeChanged();
    stopSpinner();
}

// Each call creates a new object and the page keeps no pointer to it. Call it before cleanupPage,
// which empties the fields it reads. Without a wizard the certificate bundle and its password are
// empty.
AbstractCredentials *FarhavenHttpCredsPage::getCredentials() const
{
    return new HttpCredentialsGui(_ui->leUsername->text(), _ui->lePassword->text(),
        _wizard ? _wizard->clientCertificateBundle() : QByteArray(),
        _wizard ? _wizard->clientCertificatePassword() : QByteArray());
}

// Takes the text color from the application palette, so the spinner stays visible after a switch
// between light and dark.
void FarhavenHttpCredsPage::slotStyleChanged()
{
    _progressIndicator->setColor(QApplication::palette().color(QPalette::Text));
}

void FarhavenHttpCredsPage::startSpinner()
{
    WizardCommon::setSpinnerRunning(_ui->resultLayout, _progressIndicator, true);
}

void FarhavenHttpCredsPage::stopSpinner()
{
    WizardCommon::setSpinnerRunning(_ui->resultLayout, _progressIndicator, false);
}

} // namespace FHC
