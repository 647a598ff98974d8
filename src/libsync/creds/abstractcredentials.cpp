/*
 * Holds what the kinds of credentials share: the one-time binding to an account, the format of
 * keychain keys and the loading of a PEM private key.
 */
#include "creds/abstractcredentials.h"

#include "common/asserts.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCredentials, "tidewell.sync.credentials", QtInfoMsg)

namespace FHC {

AbstractCredentials::AbstractCredentials() = default;

void AbstractCredentials::setAccount(Account *account)
{
    FHC_ENFORCE_X(!_account, "should only setAccount once");
    _account = account;
}

bool AbstractCredentials::retryIfNeeded(AbstractNetworkJob *)
{
    return false;
}

QString AbstractCredentials::keychainKey(const QString &url, const QString &user, const QString &accountId)
{
    QString u(url);
    if (u.isEmpty()) {
        qCWarning(lcCredentials) << "Empty url in keyChain, error!";
        return QString();
    }
    if (user.isEmpty()) {
        qCWarning(lcCredentials) << "Error: User is empty!";
        return QString();
    }

    if (!u.endsWith(QLatin1Char('/')))
        u.append(QLatin1Char('/'));

    QString key = user + QLatin1Char(':') + u;
    if (!accountId.isEmpty())
        key += QLatin1Char(':') + accountId;
    return key;
}

QSslKey AbstractCredentials::privateKeyFromPem(const QByteArray &pem)
{
    // QSslKey must be told the algorithm and stays null on a wrong one, so the first non-null key
    // fits.
    for (const QSsl::KeyAlgorithm algorithm : { QSsl::Rsa, QSsl::Dsa, QSsl::Ec }) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return key;
    }
    return QSslKey();
}

} // namespace FHC
