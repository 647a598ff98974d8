#pragma once

#include "creds/abstractcredentials.h"

#include <QList>
#include <QSslCertificate>
#include <QSslKey>

class QAuthenticator;

namespace QKeychain {
class Job;
}

namespace FHC {

/**
 * A user name and an app password, as a browser login hands them out. The
 * password lives in the keychain; the account's settings keep the user.
 * Requests to the account's own origin carry them as Basic authentication.
 */
class WebFlowCredentials : public AbstractCredentials
{
    Q_OBJECT
    friend class WebFlowCredentialsAccessManager;

public:
    WebFlowCredentials();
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

    /// The user from the account's settings.
    QString fetchUser();
    /// The password entry; with the account's remote-wipe flag also the certificate entries.
    void deleteKeychainEntries(bool oldKeychainEntries);

private slots:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);
    void slotFinished(QNetworkReply *reply);
    void slotReadPasswordJobDone(QKeychain::Job *job);
    void slotWriteJobDone(QKeychain::Job *job);

private:
    QString passwordKey() const;

    QString _user;
    QString _password;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    QList<QSslCertificate> _clientSslCaCertificates;
    bool _ready = false;
    // Offered to one challenge; set again by the next request that succeeds.
    bool _credentialsValid = false;
};

} // namespace FHC
