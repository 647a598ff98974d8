#include "wizard/farhavenwizard.h"

#include "app/farhavengui.h"
#include "creds/abstractcredentials.h"
#include "network/account.h"

#include <QGuiApplication>
#include <QScreen>

namespace FHC {

Q_LOGGING_CATEGORY(lcWizard, "tidewell.gui.wizard", QtInfoMsg)

// Interim: the pages follow.
FarhavenWizard::FarhavenWizard(QWidget *parent)
    : QWizard(parent)
    , _welcomePage(nullptr)
    , _serverAddressPage(nullptr)
    , _userPasswordPage(nullptr)
    , _oauthPage(nullptr)
    , _flow2Page(nullptr)
    , _folderSetupPage(nullptr)
    , _webViewPage(nullptr)
{
    setObjectName(QStringLiteral("farhavenWizard"));
    connect(this, &QDialog::finished, this, &FarhavenWizard::basicSetupFinished);
}

FarhavenWizard::~FarhavenWizard() = default;

void FarhavenWizard::setAccount(AccountPtr account) { _account = account; }
AccountPtr FarhavenWizard::account() const { return _account; }
QString FarhavenWizard::localFolder() const { return property("localFolder").toString(); }
QStringList FarhavenWizard::selectiveSyncBlacklist() const { return {}; }
bool FarhavenWizard::useVirtualFileSync() const { return false; }
bool FarhavenWizard::isConfirmBigFolderChecked() const { return false; }
QString FarhavenWizard::fhUrl() const { return field(QStringLiteral("FHUrl")).toString().simplified(); }
void FarhavenWizard::setFHUrl(const QString &) { _registration = false; }
bool FarhavenWizard::registration() const { return _registration; }
void FarhavenWizard::setRegistration(bool registration) { _registration = registration; }
AbstractCredentials *FarhavenWizard::getCredentials() const { return nullptr; }
void FarhavenWizard::displayError(const QString &, bool) { }
void FarhavenWizard::centerWindow() { }
void FarhavenWizard::bringToTop() { farHavenGui::raiseDialog(this); }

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

void FarhavenWizard::setScreenGeometry(ScreenGeometry screenGeometry) { _screenGeometry = std::move(screenGeometry); }

QRect FarhavenWizard::screenGeometryAt(const QPoint &point) const
{
    if (_screenGeometry)
        return _screenGeometry(point);
    const QScreen *screen = QGuiApplication::screenAt(point);
    return screen ? screen->geometry() : QRect();
}

void FarhavenWizard::askExperimentalVirtualFilesFeature(QWidget *, const std::function<void(bool)> &) { }
void FarhavenWizard::setRemoteFolder(const QString &) { }
void FarhavenWizard::setAuthType(DetermineAuthTypeJob::AuthType) { }
void FarhavenWizard::successfulStep() { }
void FarhavenWizard::appendToConfigurationLog(const QString &message, LogType)
{
    qCDebug(lcWizard) << "Setup-Log: " << message;
}
void FarhavenWizard::slotCurrentPageChanged(int) { }
void FarhavenWizard::changeEvent(QEvent *event) { QWizard::changeEvent(event); }
void FarhavenWizard::customizeStyle() { }
void FarhavenWizard::adjustWizardSize() { }
QList<QSize> FarhavenWizard::calculateWizardPageSizes() const { return {}; }
int FarhavenWizard::calculateLongestSideOfWizardPages(const QList<QSize> &) { return 0; }

} // namespace FHC
