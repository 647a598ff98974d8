#pragma once

#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QString>

class QJsonObject;
class QNetworkReply;
class QUrl;
class QWidget;

namespace FHC {

class AccountState;
class FarhavenWizard;

/**
 * Drives the add-account window: finds the server behind the typed address,
 * learns its login, proves the credentials, prepares the local and remote
 * folders and finally hands the account and its first sync folder to the
 * account and folder managers. One setup runs at a time; syncing stays off
 * while it does.
 */
class FarhavenSetupWizard : public QObject
{
    Q_OBJECT
public:
    /// Starts a setup, or raises the window of the one that runs. `amember` is a SLOT(name(int)) of `obj`, told 1 (accepted) or 0.
    static void runWizard(QObject *obj, const char *amember, QWidget *parent = nullptr);
    /// Raises the running setup's window; false when no setup runs.
    static bool bringWizardToFrontIfVisible();
    /// The setup that runs; null when none does.
    static FarhavenSetupWizard *running();

    ~FarhavenSetupWizard() override;

    FarhavenWizard *wizard() const { return _farhavenWizard; }

signals:
    /// Once per setup: 1 accepted, 0 rejected.
    void farHavenWizardDone(int result);

public slots:
    // Finding the server.
    void slotCheckServer(const QString &urlString);
    void slotSystemProxyLookupDone(const QNetworkProxy &proxy);
    void slotFindServer();
    void slotFindServerBehindRedirect();
    void slotFoundServer(const QUrl &url, const QJsonObject &info);
    void slotNoServerFound(QNetworkReply *reply);
    void slotNoServerFoundTimeout(const QUrl &url);

    // Login and the authenticated connection test.
    void slotDetermineAuthType();
    void slotConnectToFHUrl(const QString &url);
    void slotAuthError();

    // Folders and the end.
    void slotCreateLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);
    void slotRemoteFolderExists(QNetworkReply *reply);
    void slotCreateRemoteFolderFinished(QNetworkReply *reply);
    void slotAssistantFinished(int result);
    void slotSkipFolderConfiguration();

private:
    explicit FarhavenSetupWizard(QObject *parent = nullptr);

    void startWizard();
    static bool checkDowngradeAdvised(QNetworkReply *reply);
    void testFarHavenConnect();
    void createRemoteFolder();
    void finalizeSetup(bool success);
    static bool ensureStartFromScratch(const QString &localFolder);
    AccountState *applyAccountChanges();

    // Every error goes to the window's current page, and to the log.
    void showError(const QString &message, bool retryHTTPOnly);

    void finish(int result);
    static int statusTimeout(const QUrl &url);

    FarhavenWizard *_farhavenWizard = nullptr;
    QString _remoteFolderPath;
    // Whether user info named the user: only then does a 404 of the WebDAV root prove the login.
    bool _userIdFound = false;
    // Corrections of the account URL after redirects of the authenticated test, since the credentials came.
    int _authRedirects = 0;
    bool _finished = false;

    static QPointer<FarhavenSetupWizard> _wizard;
};

} // namespace FHC
