#pragma once

#include "creds/abstractcredentials.h"
#include "network/jobs/determineauthtypejob.h"

#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>

class QAuthenticator;

namespace QKeychain {
class Job;
}

namespace FHC {

class WebFlowCredentialsDialog;

namespace KeychainChunk {
    class ReadJob;
    class WriteJob;
}

/**
 * A user name and an app password, as a browser login hands them out, and
 * optionally a client certificate with its key and extra CA certificates.
 * The secrets live in the keychain; the account's settings keep the user.
 * Requests to the account's own origin carry them.
 */
class WebFlowCredentials : public AbstractCredentials
{
    Q_OBJECT
    friend class WebFlowCredentialsAccessManager;

public:
    WebFlowCredentials();
    ~WebFlowCredentials() override;
    WebFlowCredentials(const QString &user, const QString &password, const QSslCertificate &certificate = QSslCertificate(),
        const QSslKey &key = QSslKey(), const QList<QSslCertificate> &caCertificates = QList<QSslCertificate>());

    void setAccount(Account *account) override;
    QString authType() const override;
    QString user() const override;
    QString password() const override;
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override;
    void fetchFromKeychain() override;
    void askFromUser() override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;

    QSslCertificate clientCertificate() const { return _clientSslCertificate; }
    QSslKey clientKey() const { return _clientSslKey; }
    QList<QSslCertificate> clientCaCertificates() const { return _clientSslCaCertificates; }

    /// The user from the account's settings.
    QString fetchUser();
    /// The password entry; with the account's remote-wipe flag also the certificate entries.
    void deleteKeychainEntries(bool oldKeychainEntries);
    /// The client certificate, key and every CA slot: the account is going away.
    void deleteCertificateEntries(bool oldKeychainEntries = false);

    /// The most CA certificates kept in the keychain.
    static constexpr int maxClientCaCertificates = 10;

public slots:
    /// A login in the re-login dialog; only the account's own user is taken (letter case aside).
    void slotAskFromUserCredentialsProvided(const QString &user, const QString &pass, const QString &host);
    void slotAskFromUserCancelled();

private slots:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);
    void slotFinished(QNetworkReply *reply);

    void slotWriteClientCertPEMJobDone(FHC::KeychainChunk::WriteJob *writeJob);
    void slotWriteClientKeyPEMJobDone(FHC::KeychainChunk::WriteJob *writeJob);
    void slotWriteClientCaCertsPEMJobDone(FHC::KeychainChunk::WriteJob *writeJob);
    void slotWriteJobDone(QKeychain::Job *job);
    void slotReadClientCertPEMJobDone(FHC::KeychainChunk::ReadJob *readJob);
    void slotReadClientKeyPEMJobDone(FHC::KeychainChunk::ReadJob *readJob);
    void slotReadClientCaCertsPEMJobDone(FHC::KeychainChunk::ReadJob *readJob);
    void slotReadPasswordJobDone(QKeychain::Job *incomingJob);

private:
    void openAskDialog(DetermineAuthTypeJob::AuthType type);
    QUrl loginFlowUrl() const;
    QString passwordKey(bool oldForm = false) const;
    void fetchFromKeychainHelper();
    void writeSingleClientCaCertPEM();
    void readSingleClientCaCertPEM();
    void startWriteJob(const QString &key, const QByteArray &data, void (WebFlowCredentials::*done)(KeychainChunk::WriteJob *));
    void startReadJob(const QString &key, void (WebFlowCredentials::*done)(KeychainChunk::ReadJob *));
    void startPasswordWriteJob();
    void startPasswordReadJob();

    QList<QSslCertificate> _clientSslCaCertificatesWriteQueue;
    QString _user;
    QString _password;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    QList<QSslCertificate> _clientSslCaCertificates;
    bool _ready = false;
    // Offered to one challenge; set again by the next request that succeeds.
    bool _credentialsValid = false;
    // Reading the entries an older version wrote, without the account id.
    bool _keychainMigration = false;
    // While a re-login runs.
    QPointer<WebFlowCredentialsDialog> _askDialog;
};

} // namespace FHC
