#pragma once

#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <memory>

class QAuthenticator;
class QNetworkAccessManager;
class QSettings;

namespace QKeychain {
class Job;
class ReadPasswordJob;
}

namespace FHC {

class ConfigFile;
class ProxyAuthDialog;

/**
 * Answers the proxy authentication requests of every account: from the
 * credentials held for the proxy, then from the keychain (the user name in
 * the configuration), then by asking the user, whose answer is stored.
 *
 * The handler is re-entered while it waits for the keychain or the user:
 * a nested request joins the pending wait instead of starting another.
 */
class ProxyAuthHandler : public QObject
{
    Q_OBJECT
public:
    static ProxyAuthHandler *instance();
    ~ProxyAuthHandler() override;

    /// The question to the user, for tests and screenshots; null without a widget application.
    ProxyAuthDialog *dialog() const;

public slots:
    void handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

private slots:
    void slotSenderDestroyed(QObject *sender);

signals:
    // Internal: ends every wait for the dialog.
    void dialogAnswered();

private:
    ProxyAuthHandler();

    void switchToProxy(const QString &key);
    bool credsWereRefused(QAuthenticator *authenticator, QNetworkAccessManager *sender) const;
    bool getCredsFromKeychain();
    bool getCredsFromDialog();
    void storeCredsInKeychain();
    void startKeychainJob(QKeychain::Job *job);
    void waitForKeychainJob(QKeychain::Job *job);

    QString keychainUsernameKey() const;
    QString keychainPasswordKey() const;

    QString _proxy;
    QString _username;
    QString _password;
    bool _blocked = false;
    int _waitingForDialog = 0;
    int _waitingForKeychain = 0;
    bool _dialogPending = false;
    int _dialogResult = 0;
    QPointer<ProxyAuthDialog> _dialog;
    std::unique_ptr<QSettings> _settings;
    std::unique_ptr<QKeychain::ReadPasswordJob> _readPasswordJob;
    QKeychain::Job *_pendingWrite = nullptr; // while the user's answer is being stored
    std::unique_ptr<ConfigFile> _configFile;
    QSet<QObject *> _gaveCredentialsTo;
};

} // namespace FHC
