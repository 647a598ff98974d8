#pragma once

#include "creds/abstractcredentials.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QVariant>

class QAuthenticator;

namespace QKeychain {
class Job;
class ReadPasswordJob;
}

namespace FHC {

/**
 * A user name with a password (or app password), or OAuth2 tokens: the access
 * token is used like a password and renewed with the refresh token. Either
 * kind may add a TLS client certificate. Everything secret lives in the
 * keychain; the account's settings keep only the user name and the kind.
 *
 * Asking the user is left to subclasses in the client program.
 */
class QUAYSTONESYNC_EXPORT HttpCredentials : public AbstractCredentials
{
    Q_OBJECT
    friend class HttpCredentialsAccessManager;

public:
    HttpCredentials();
    /// Ready at once; the PKCS#12 bundle (may be empty) gives the client certificate.
    HttpCredentials(const QString &user, const QString &password, const QByteArray &clientCertBundle = QByteArray(),
        const QByteArray &clientCertPassword = QByteArray());

    void setAccount(Account *account) override;
    QString authType() const override;
    QString user() const override;
    QString password() const override;
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override;
    void fetchFromKeychain() override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    bool retryIfNeeded(AbstractNetworkJob *job) override;

    /// The user name from the account's settings.
    QString fetchUser();

    /// Whether the credentials hold OAuth2 tokens (the refresh token is not null).
    bool isUsingOAuth() const { return !_refreshToken.isNull(); }
    QString refreshToken() const { return _refreshToken; }
    /// For the OAuth2 login: the access token goes in as the password.
    void setRefreshToken(const QString &token) { _refreshToken = token; }
    bool isRefreshingToken() const { return _isRenewingOAuthToken; }
    QString previousPassword() const { return _previousPassword; }
    QString keychainErrorString() const { return _fetchErrorString; }
    QSslCertificate clientCertificate() const { return _clientSslCertificate; }
    QSslKey clientKey() const { return _clientSslKey; }

    /**
     * Renews the OAuth2 access token. True when a renewal is under way (one
     * already running counts; fetched() follows when it ends), false without
     * a refresh token.
     */
    bool refreshAccessToken();

    /// On this platform a keychain read is never retried later.
    bool keychainUnavailableRetryLater(QKeychain::ReadPasswordJob *job);

public slots:
    void invalidateToken() override;
    void forgetSensitiveData() override;

protected slots:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);

    void slotReadClientCertPasswordJobDone(QKeychain::Job *job);
    void slotReadClientCertPEMJobDone(QKeychain::Job *job);
    void slotReadClientKeyPEMJobDone(QKeychain::Job *job);
    void slotReadPasswordFromKeychain();
    void slotReadJobDone(QKeychain::Job *job);

    void slotWriteClientCertPEMJobDone(QKeychain::Job *job);
    void slotWriteClientKeyPEMJobDone(QKeychain::Job *job);
    void slotWritePasswordToKeychain();
    void slotWriteJobDone(QKeychain::Job *job);

protected:
    void fetchFromKeychainHelper();
    /// Removes the entries written under keys without the account id.
    void deleteOldKeychainEntries();
    bool unpackClientCertBundle();

    QString _user;
    QString _password; // the access token for OAuth2
    QString _refreshToken; // null: not OAuth2
    QString _previousPassword;
    QString _fetchErrorString;
    bool _ready = false;
    bool _isRenewingOAuthToken = false;
    QByteArray _clientCertBundle;
    QByteArray _clientCertPassword;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    bool _keychainMigration = false;
    QList<QPointer<AbstractNetworkJob>> _retryQueue;

private:
    void slotRefreshFinished(QNetworkReply *reply);
    QString keychainKeyFor(const QString &userPart, bool legacy = false) const;
    void startReadJob(const QString &key, void (HttpCredentials::*done)(QKeychain::Job *));
    void startWriteJob(const QString &key, const QVariant &data, void (HttpCredentials::*done)(QKeychain::Job *));
    void startDeleteJob(const QString &key);
    /// A client certificate bundle that sits in the settings moves to the keychain.
    bool hasBundleSetting() const;
    void dropBundleSetting();
    void resendQueuedJobs();
    void dropOAuthTokens();

    // A renewal failed for reasons other than the tokens: challenges start no
    // further one until a renewal succeeds.
    bool _refreshFailedTransiently = false;
};

} // namespace FHC
