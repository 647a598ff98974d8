/*
 * Builds the add-account window from its pages and stands between them and the code that runs the
 * setup. What the user does on a page leaves as one of the window's own signals; the answer comes
 * back through setAuthType() or successfulStep(), which move on, or through displayError().
 * setAuthType() has to run before getCredentials() can return anything, because it picks the login
 * page that the later steps rely on. Each page change passes through slotCurrentPageChanged(),
 * which sets the buttons to suit the new page.
 */
#include "wizard/farhavenwizard.h"

#include "app/farhavengui.h"
#include "common/vfs/plugin.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "desktop/guiutility.h"
#include "network/account.h"
#include "prompt/prompter.h"
#include "wizard/abstractcredentialswizardpage.h"
#include "wizard/farhavenadvancedsetuppage.h"
#include "wizard/farhavenhttpcredspage.h"
#include "wizard/farhavenoauthcredspage.h"
#include "wizard/farhavensetuppage.h"
#include "wizard/flow2authcredspage.h"
#include "wizard/webviewpage.h"
#include "wizard/welcomepage.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace FHC {

// QtInfoMsg is the default threshold, so the qCDebug lines below stay silent until a logging rule
// enables debug output for this category.
Q_LOGGING_CATEGORY(lcWizard, "tidewell.gui.wizard", QtInfoMsg)

namespace {
    const char wizardVirtualFileSuffix[] = ".quaystone";
}

// The OAuth and Flow2 pages are created without a parent; setPage() below reparents every page
// into the window, so they are deleted with it and the destructor has nothing to do.
FarhavenWizard::FarhavenWizard(QWidget *parent)
    : QWizard(parent)
    , _welcomePage(new WelcomePage(this))
    , _serverAddressPage(new FarhavenSetupPage(this))
    , _userPasswordPage(new FarhavenHttpCredsPage(this))
    , _oauthPage(new FarhavenOAuthCredsPage)
    , _flow2Page(new Flow2AuthCredsPage)
    , _folderSetupPage(new FarhavenAdvancedSetupPage(this))
    , _webViewPage(new WebViewPage(this))
{
    setObjectName(QStringLiteral("farhavenWizard"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    setPage(WizardCommon::PageWelcome, _welcomePage);
    setPage(WizardCommon::PageServerAddress, _serverAddressPage);
    setPage(WizardCommon::PageUserPassword, _userPasswordPage);
    setPage(WizardCommon::PageOAuthLogin, _oauthPage);
    setPage(WizardCommon::PageFlow2Login, _flow2Page);
    setPage(WizardCommon::PageWebViewLogin, _webViewPage);
    setPage(WizardCommon::PageFolderSetup, _folderSetupPage);

    // Closing the window in any way reports its result through this connection. successfulStep()
    // cuts it once it has reported acceptance itself.
    connect(this, &QDialog::finished, this, &FarhavenWizard::basicSetupFinished);
    connect(this, &QWizard::currentIdChanged, this, &FarhavenWizard::slotCurrentPageChanged);
    connect(_serverAddressPage, &FarhavenSetupPage::determineAuthType, this, &FarhavenWizard::determineAuthType);
    // The list is typed by the base class so that one loop can wire all four login pages; a new
    // login page has to be added here or its connectToFHUrl goes nowhere.
    for (AbstractCredentialsWizardPage *page : std::initializer_list<AbstractCredentialsWizardPage *> { _userPasswordPage, _oauthPage, _flow2Page, _webViewPage })
        connect(page, &AbstractCredentialsWizardPage::connectToFHUrl, this, &FarhavenWizard::connectToFHUrl);
    connect(_folderSetupPage, &FarhavenAdvancedSetupPage::createLocalAndRemoteFolders, this,
        &FarhavenWizard::createLocalAndRemoteFolders);
    // The signal fires for any custom button and its id is dropped here. That works while
    // CustomButton1 is the only one in use; a second one would also skip the folders.
    connect(this, &QWizard::customButtonClicked, this, &FarhavenWizard::skipFolderConfiguration);

    setWindowTitle(tr("Add %1 account").arg(Theme::instance()->appNameGUI()));
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::NoBackButtonOnStartPage);
    setOption(QWizard::NoBackButtonOnLastPage);
    setOption(QWizard::NoCancelButton);
    setButtonText(QWizard::CustomButton1, tr("Skip folders configuration"));
    // The pages' titles are written in the header colour's text colour: on the header colour.
    setPixmap(QWizard::BannerPixmap, Theme::instance()->wizardHeaderBanner());

    // Hiding Next on the welcome page must not move the other buttons.
    QSizePolicy nextPolicy = button(QWizard::NextButton)->sizePolicy();
    nextPolicy.setRetainSizeWhenHidden(true);
    button(QWizard::NextButton)->setSizePolicy(nextPolicy);

    connect(this, &FarhavenWizard::styleChanged, _serverAddressPage, &FarhavenSetupPage::slotStyleChanged);
    connect(this, &FarhavenWizard::styleChanged, _folderSetupPage, &FarhavenAdvancedSetupPage::slotStyleChanged);
    connect(this, &FarhavenWizard::styleChanged, _flow2Page, &Flow2AuthCredsPage::slotStyleChanged);
    connect(this, &FarhavenWizard::styleChanged, _userPasswordPage, &FarhavenHttpCredsPage::slotStyleChanged);
    customizeStyle();
    // Back from the browser: poll at once instead of waiting for the countdown.
    connect(this, &FarhavenWizard::onActivate, _flow2Page, &Flow2AuthCredsPage::slotPollNow);

    // Size first, then position: centerWindow() computes the corner from the current width and
    // height.
    adjustWizardSize();
    centerWindow();
}

FarhavenWizard::~FarhavenWizard() = default;

void FarhavenWizard::setAccount(AccountPtr account)
{
    _account = account;
}

AccountPtr FarhavenWizard::account() const
{
    return _account;
}

// Like the three getters after it, reads straight from the folder page on each call, so the answer
// follows what the user changes there.
QString FarhavenWizard::localFolder() const
{
    return _folderSetupPage->localFolder();
}

QStringList FarhavenWizard::selectiveSyncBlacklist() const
{
    return _folderSetupPage->selectiveSyncBlacklist();
}

bool FarhavenWizard::useVirtualFileSync() const
{
    return _folderSetupPage->useVirtualFileSync();
}

bool FarhavenWizard::isConfirmBigFolderChecked() const
{
    return _folderSetupPage->isConfirmBigFolderChecked();
}

// The text comes from the wizard field, with whitespace trimmed at both ends and inner runs
// reduced to one space. An unset field gives an empty string.
QString FarhavenWizard::fhUrl() const
{
    return field(QStringLiteral("FHUrl")).toString().simplified();
}

void FarhavenWizard::setFHUrl(const QString &url)
{
    _serverAddressPage->setServerUrl(url);
}

bool FarhavenWizard::registration() const
{
    return _registration;
}

void FarhavenWizard::setRegistration(bool registration)
{
    _registration = registration;
}

// Null until setAuthType() has chosen a login page, so callers must check the result.
AbstractCredentials *FarhavenWizard::getCredentials() const
{
    return _credentialsPage ? _credentialsPage->getCredentials() : nullptr;
}

// Shows the message on the page the user is looking at. Pages without a case of their own, such as
// the OAuth and Flow2 logins, show nothing. retryHTTPonly matters on the address page alone.
void FarhavenWizard::displayError(const QString &message, bool retryHTTPonly)
{
    switch (currentId()) {
    case WizardCommon::PageServerAddress:
        _serverAddressPage->setErrorString(message, retryHTTPonly);
        break;
    case WizardCommon::PageUserPassword:
        _userPasswordPage->setErrorString(message);
        break;
    case WizardCommon::PageWebViewLogin:
        // The web view has no place for the message and cannot be retried
        // as it stands: the user starts over from the address.
        back();
        // back() has already switched the page here, and slotCurrentPageChanged() has run. The
        // message is set only if the address page is where it really landed.
        if (currentId() == WizardCommon::PageServerAddress)
            _serverAddressPage->setErrorString(message, false);
        break;
    case WizardCommon::PageFolderSetup:
        _folderSetupPage->setErrorString(message);
        break;
    default:
        break;
    }
}

void FarhavenWizard::setClientCertificate(const QByteArray &bundle, const QByteArray &password,
    const QSslCertificate &certificate, const QSslKey &key, const QList<QSslCertificate> &caCertificates)
{
    _pkcs12Bundle = bundle;
    _pkcs12Password = password;
    _clientCertificate = certificate;
    _clientKey = key;
    _caCertificates = caCertificates;
}

void FarhavenWizard::setAddressCredentials(const QString &user, const QString &password)
{
    _addressUser = user;
    _addressPassword = password;
}

// Once set, this function replaces the lookup of real screens entirely, including the fallback to
// the primary screen in centerWindow(). It does not move the window by itself.
void FarhavenWizard::setScreenGeometry(ScreenGeometry screenGeometry)
{
    _screenGeometry = std::move(screenGeometry);
}

// A null rectangle means that no screen contains the point.
QRect FarhavenWizard::screenGeometryAt(const QPoint &point) const
{
    if (_screenGeometry)
        return _screenGeometry(point);
    const QScreen *screen = QGuiApplication::screenAt(point);
    return screen ? screen->geometry() : QRect();
}

void FarhavenWizard::centerWindow()
{
    QWidget *wizardWindow = window();
    QRect screen = screenGeometryAt(wizardWindow->pos());
    // The window may lie outside every screen; the primary one then serves. With a function set,
    // its null answer is final and the window stays where it is.
    if (screen.isNull() && !_screenGeometry && QGuiApplication::primaryScreen())
        screen = QGuiApplication::primaryScreen()->geometry();
    if (screen.isNull())
        return;
    // For a 1920x1080 screen at the origin, center() is (959, 539), so a 600x600 window gets its
    // corner at (659, 239).
    const QPoint topLeft = screen.center() - QPoint(wizardWindow->width() / 2, wizardWindow->height() / 2);
    wizardWindow->move(topLeft);
}

void FarhavenWizard::bringToTop()
{
    farHavenGui::raiseDialog(this);
}

void FarhavenWizard::setRemoteFolder(const QString &remoteFolder)
{
    _folderSetupPage->setRemoteFolder(remoteFolder);
}

// Stores the login page for the type and moves on to the next page. Types without a case of their
// own fall back to user name and password. The page is stored before next(), so code that runs
// during the page change already finds it.
void FarhavenWizard::setAuthType(DetermineAuthTypeJob::AuthType type)
{
    _serverAddressPage->setAuthType(type);

    switch (type) {
    case DetermineAuthTypeJob::WebViewFlow:
        _credentialsPage = _webViewPage;
        break;
    case DetermineAuthTypeJob::OAuth:
        _credentialsPage = _oauthPage;
        break;
    case DetermineAuthTypeJob::LoginFlowV2:
        _credentialsPage = _flow2Page;
        break;
    default:
        _credentialsPage = _userPasswordPage;
        break;
    }
    next();
}

// Called when the work started from the current page has succeeded: tells that page, raises the
// window, then moves on or, on the last page, reports the setup as accepted.
void FarhavenWizard::successfulStep()
{
    switch (currentId()) {
    case WizardCommon::PageServerAddress:
        qCWarning(lcWizard) << "Should not happen at this stage.";
        break;
    case WizardCommon::PageUserPassword:
    case WizardCommon::PageOAuthLogin:
    case WizardCommon::PageFlow2Login:
    case WizardCommon::PageWebViewLogin:
        // The cast is unchecked. It holds because the constructor registers only
        // AbstractCredentialsWizardPage subclasses under these four ids.
        static_cast<AbstractCredentialsWizardPage *>(currentPage())->setConnected();
        break;
    case WizardCommon::PageFolderSetup:
        _folderSetupPage->directoriesCreated();
        break;
    default:
        break;
    }

    farHavenGui::raiseDialog(this);
    // -1 is Qt's mark for no following page. The window is not closed here; only the signal goes
    // out.
    if (nextId() == -1) {
        // The later close must not report the run a second time.
        disconnect(this, &QDialog::finished, this, &FarhavenWizard::basicSetupFinished);
        emit basicSetupFinished(QDialog::Accepted);
    } else {
        next();
    }
}

void FarhavenWizard::appendToConfigurationLog(const QString &message, LogType /*type*/)
{
    qCDebug(lcWizard) << "Setup-Log: " << message;
}

// Connected to currentIdChanged, so it runs for the first page too, and for moves both forward and
// back.
void FarhavenWizard::slotCurrentPageChanged(int id)
{
    qCDebug(lcWizard) << "Current Wizard page changed to " << id;

    // The welcome page has its own login button as the default and leaves the button layout as it
    // was, hence the early return.
    if (id == WizardCommon::PageWelcome) {
        button(QWizard::NextButton)->setVisible(false);
        _welcomePage->setLoginButtonDefault();
        return;
    }

    QList<QWizard::WizardButton> layout;
    // These logins get no navigation buttons; the window moves on from them through
    // successfulStep().
    if (id == WizardCommon::PageFlow2Login || id == WizardCommon::PageWebViewLogin) {
        layout << QWizard::Stretch;
    } else if (id == WizardCommon::PageFolderSetup) {
        layout << QWizard::Stretch << QWizard::CustomButton1 << QWizard::BackButton << QWizard::FinishButton;
    } else {
        layout << QWizard::Stretch << QWizard::BackButton << QWizard::NextButton;
    }
    setButtonLayout(layout);

    if (id != WizardCommon::PageFlow2Login && id != WizardCommon::PageWebViewLogin) {
        // button() returns a QAbstractButton, while setDefault() exists only on QPushButton, hence
        // the cast.
        if (auto nextButton = qobject_cast<QPushButton *>(button(QWizard::NextButton)))
            nextButton->setDefault(true);
    }

    if (id == WizardCommon::PageFolderSetup
        && (_credentialsPage == _oauthPage || _credentialsPage == _flow2Page)) {
        // The browser login cannot be taken back from here.
        button(QWizard::BackButton)->setEnabled(false);
    } else if (id == WizardCommon::PageServerAddress) {
        // Sent on every arrival at the address page, also when displayError() goes back from the
        // web view, so that requests for the earlier address can be dropped.
        emit clearPendingRequests();
    }
}

void FarhavenWizard::changeEvent(QEvent *event)
{
    // The window's own palette is renewed before styleChanged goes out, so the pages restyle
    // themselves against the new colours.
    if (Utility::isStyleChange(event)) {
        customizeStyle();
        emit styleChanged();
    } else if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        // ActivationChange comes for gaining and for losing focus; isActiveWindow() lets only the
        // gain through. The signal is sent whatever page is showing.
        emit onActivate();
    }
    QWizard::changeEvent(event);
}

void FarhavenWizard::customizeStyle()
{
    // The pages lie on the window's own colour.
    QPalette wizardPalette = palette();
    // Read once and used for all three groups, so the background does not change when the window
    // loses focus or is disabled.
    const QColor windowColor = wizardPalette.color(QPalette::Window);
    for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        wizardPalette.setBrush(group, QPalette::Base, QBrush(windowColor));
        wizardPalette.setBrush(group, QPalette::Mid, QBrush(windowColor));
    }
    setPalette(wizardPalette);
}

// Makes the window a square that fits the largest page. With pages of 480x360 and 520x610 the
// longest side is 610, so the window becomes 610x610.
void FarhavenWizard::adjustWizardSize()
{
    const int side = calculateLongestSideOfWizardPages(calculateWizardPageSizes());
    resize(QSize(side, side));
}

QList<QSize> FarhavenWizard::calculateWizardPageSizes() const
{
    QList<QSize> sizes;
    for (const int id : pageIds()) {
        QWizardPage *wizardPage = page(id);
        wizardPage->adjustSize();
        sizes.append(wizardPage->sizeHint());
    }
    return sizes;
}

// Starts from 0, so an empty list or the invalid hint (-1, -1) gives 0 and never a negative side.
int FarhavenWizard::calculateLongestSideOfWizardPages(const QList<QSize> &pageSizes)
{
    int longest = 0;
    for (const QSize &size : pageSizes)
        longest = std::max({ longest, size.width(), size.height() });
    return longest;
}

// Answers through the callback, true meaning that virtual files are to be used. The answer may
// come before this call returns (WindowsCfApi) or after it (Off), so callers must be ready for
// both. Only the suffix and XAttr modes ask the user.
void FarhavenWizard::askExperimentalVirtualFilesFeature(QWidget *receiver, const std::function<void(bool)> &callback)
{
    switch (bestAvailableVfsMode()) {
    case Vfs::WindowsCfApi:
        callback(true);
        return;
    case Vfs::Off:
        // Nothing to switch on; answered later, as a question would be.
        QTimer::singleShot(0, receiver, [callback] { callback(false); });
        return;
    case Vfs::WithSuffix:
    case Vfs::XAttr:
        break;
    }

    Prompter::ChoiceRequest request;
    request.title = tr("Enable experimental feature?");
    request.text = tr("When the \"virtual files\" mode is enabled no files will be downloaded initially. "
                      "Instead, a tiny \"%1\" file will be created for each file that exists on the server. "
                      "The contents can be downloaded by running these files or by using their context menu."
                      "\n\n"
                      "The virtual files mode is mutually exclusive with selective sync. "
                      "Currently unselected folders will be translated to online-only folders "
                      "and your selective sync settings will be reset."
                      "\n\n"
                      "Switching to this mode will abort any currently running synchronization."
                      "\n\n"
                      "This is a new, experimental mode. If you decide to use it, please report any "
                      "issues that come up.")
                       .arg(QLatin1String(wizardVirtualFileSuffix));
    // The order matters: enableButton below is the index of the enabling entry in this list, and
    // any other answer counts as no.
    request.buttons = QStringList { tr("Enable experimental placeholder mode"), tr("Stay safe") };
    request.warning = true;
    constexpr int enableButton = 0;
    Prompter::instance()->askChoice(request, receiver, [callback](int button) { callback(button == enableButton); });
}

} // namespace FHC
