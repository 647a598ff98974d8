#pragma once

#include "network/jobs/determineauthtypejob.h"
#include "wizard/wizardcommon.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QRect>
#include <QSharedPointer>
#include <QSize>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QWizard>

#include <functional>

namespace FHC {

Q_DECLARE_LOGGING_CATEGORY(lcWizard)

class Account;
using AccountPtr = QSharedPointer<Account>;
class AbstractCredentials;
class AbstractCredentialsWizardPage;
class WelcomePage;
class FarhavenSetupPage;
class FarhavenHttpCredsPage;
class FarhavenOAuthCredsPage;
class Flow2AuthCredsPage;
class WebViewPage;
class FarhavenAdvancedSetupPage;

/**
 * The window in which a user adds an account: server address, login, first
 * sync folder. It holds no protocol logic: the setup driver listens to its
 * signals, does the server work and reports back through setAuthType,
 * successfulStep and displayError.
 */
class FarhavenWizard : public QWizard
{
    Q_OBJECT
public:
    enum LogType {
        LogPlain,
        LogParagraph,
    };

    /// The geometry of the screen that contains a point; a null rect when none does.
    using ScreenGeometry = std::function<QRect(const QPoint &point)>;

    explicit FarhavenWizard(QWidget *parent = nullptr);
    ~FarhavenWizard() override;

    /// Public for the setup driver, which closes the wizard with its result.
    using QWizard::done;

    void setAccount(AccountPtr account);
    AccountPtr account() const;

    // The folder setup page's answers.
    QString localFolder() const;
    QStringList selectiveSyncBlacklist() const;
    bool useVirtualFileSync() const;
    bool isConfirmBigFolderChecked() const;

    /// The server address as typed (without the edit's fixed postfix), whitespace simplified.
    QString fhUrl() const;
    /// Puts the address into the server-address page; clears the registration flag.
    void setFHUrl(const QString &url);

    /// The user asked on the welcome page to create an account with a provider.
    bool registration() const;
    void setRegistration(bool registration);

    /// A new credentials object from the chosen credentials page (the caller owns it); null before setAuthType.
    AbstractCredentials *getCredentials() const;

    /// Shows the error on the current page; see the pages for where it lands.
    void displayError(const QString &message, bool retryHTTPonly);

    /// Moves the window so that it is centred on its screen.
    void centerWindow();
    /// Shows, raises and activates the window.
    void bringToTop();

    // The client certificate imported on the server-address page; empty until one imports.
    QByteArray clientCertificateBundle() const { return _pkcs12Bundle; }
    QByteArray clientCertificatePassword() const { return _pkcs12Password; }
    QSslKey clientKey() const { return _clientKey; }
    QSslCertificate clientCertificate() const { return _clientCertificate; }
    QList<QSslCertificate> caCertificates() const { return _caCertificates; }
    /// Keeps a bundle that imported without error, with the parts it held.
    void setClientCertificate(const QByteArray &bundle, const QByteArray &password, const QSslCertificate &certificate,
        const QSslKey &key, const QList<QSslCertificate> &caCertificates);

    /// A user and password typed into the server address: kept for the login page, never part of the address.
    void setAddressCredentials(const QString &user, const QString &password);
    QString addressUser() const { return _addressUser; }
    QString addressPassword() const { return _addressPassword; }

    /// Replaces how screens are found (tests lay out imaginary screens); null restores the real screens.
    void setScreenGeometry(ScreenGeometry screenGeometry);
    /// The geometry of the screen that contains `point`; a null rect when none does.
    QRect screenGeometryAt(const QPoint &point) const;

    /**
     * Asks before the experimental virtual-files mode is switched on and calls
     * `callback` once with the answer, after this call returned, unless
     * `receiver` is gone by then. Modes without a question answer at once.
     */
    static void askExperimentalVirtualFilesFeature(QWidget *receiver, const std::function<void(bool enable)> &callback);

signals:
    void clearPendingRequests();
    void determineAuthType(const QString &url);
    void connectToFHUrl(const QString &url);
    void createLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);
    /// Once per run: 0 when the window was closed, 1 when the last step succeeded.
    void basicSetupFinished(int result);
    void skipFolderConfiguration();
    void styleChanged();
    void onActivate();

public slots:
    void setRemoteFolder(const QString &remoteFolder);
    void setAuthType(FHC::DetermineAuthTypeJob::AuthType type);
    void successfulStep();
    void appendToConfigurationLog(const QString &message, FHC::FarhavenWizard::LogType type = LogParagraph);
    void slotCurrentPageChanged(int id);

protected:
    void changeEvent(QEvent *event) override;
    void customizeStyle();
    void adjustWizardSize();
    QList<QSize> calculateWizardPageSizes() const;
    static int calculateLongestSideOfWizardPages(const QList<QSize> &pageSizes);

private:
    QByteArray _pkcs12Bundle;
    QByteArray _pkcs12Password;
    QSslKey _clientKey;
    QSslCertificate _clientCertificate;
    QList<QSslCertificate> _caCertificates;

    AccountPtr _account;
    WelcomePage *_welcomePage;
    FarhavenSetupPage *_serverAddressPage;
    FarhavenHttpCredsPage *_userPasswordPage;
    FarhavenOAuthCredsPage *_oauthPage;
    Flow2AuthCredsPage *_flow2Page;
    FarhavenAdvancedSetupPage *_folderSetupPage;
    WebViewPage *_webViewPage;
    AbstractCredentialsWizardPage *_credentialsPage = nullptr;
    bool _registration = false;
    QString _addressUser;
    QString _addressPassword;
    ScreenGeometry _screenGeometry;
};

} // namespace FHC
