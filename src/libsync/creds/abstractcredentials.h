#pragma once

#include "quaystonesyncexport.h"

#include <QObject>
#include <QSslKey>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace FHC {

class AbstractNetworkJob;
class Account;

/**
 * Base of every kind of credentials. The account owns one credentials object
 * and deletes it through the virtual destructor.
 */
class QUAYSTONESYNC_EXPORT AbstractCredentials : public QObject
{
    Q_OBJECT
public:
    AbstractCredentials();

    /** Binds the credentials to their account; allowed once. */
    virtual void setAccount(Account *account);

    virtual QString authType() const = 0;
    virtual QString user() const = 0;
    /** The secret sent to the server (password, app password or token). */
    virtual QString password() const = 0;
    /** A new access manager with its own cookie jar, owned by the caller. */
    virtual QNetworkAccessManager *createQNAM() const = 0;
    virtual bool ready() const = 0;
    /** Sets fetchStarted() and emits fetched() once the outcome is known. */
    virtual void fetchFromKeychain() = 0;
    virtual void askFromUser() = 0;
    /** False when the reply shows the server no longer accepts these credentials. */
    virtual bool stillValid(QNetworkReply *reply) = 0;
    virtual void persist() = 0;
    virtual void invalidateToken() = 0;
    virtual void forgetSensitiveData() = 0;
    /** True when the credentials took care of re-sending the failed job. */
    virtual bool retryIfNeeded(AbstractNetworkJob *job);

    Account *account() const { return _account; }
    bool wasFetched() const { return _wasFetched; }

    /**
     * "<user>:<url ending in '/'>" plus ":<accountId>" when an id is given.
     * Empty (with a warning) when the url or the user is empty.
     */
    static QString keychainKey(const QString &url, const QString &user, const QString &accountId);

signals:
    void fetched();
    void asked();

protected:
    /// A PEM private key without pass phrase, tried as RSA, DSA and EC; null when none fits.
    static QSslKey privateKeyFromPem(const QByteArray &pem);

    Account *_account = nullptr;
    bool _wasFetched = false;
};

} // namespace FHC
