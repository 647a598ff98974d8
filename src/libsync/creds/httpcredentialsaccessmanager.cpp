#include "creds/httpcredentialsaccessmanager.h"

#include "network/abstractnetworkjob.h"
#include "network/account.h"
#include "creds/httpcredentials.h"

#include <QNetworkReply>
#include <QSslConfiguration>

namespace FHC {

HttpCredentialsAccessManager::HttpCredentialsAccessManager(const HttpCredentials *cred, QObject *parent)
    : AccessManager(parent)
    , _cred(cred)
{
}

QNetworkReply *HttpCredentialsAccessManager::createRequest(Operation op, const QNetworkRequest &request,
    QIODevice *outgoingData)
{
    QNetworkRequest req(request);

    // The account's secrets go to the account's own origin only; an icon,
    // thumbnail or download host the server names gets none of them.
    const Account *account = _cred ? _cred->account() : nullptr;
    const bool ownOrigin = account && isSameOrigin(req.url(), account->url());
    if (_cred && !ownOrigin) {
        req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }

    if (!req.attribute(NoCredentialsAttribute).toBool()) {
        if (ownOrigin && !_cred->_password.isEmpty()) {
            if (_cred->isUsingOAuth()) {
                req.setRawHeader("Authorization", "Bearer " + _cred->_password.toUtf8());
            } else {
                const QByteArray userPass = _cred->_user.toUtf8() + ':' + _cred->_password.toUtf8();
                req.setRawHeader("Authorization", "Basic " + userPass.toBase64());
            }
        } else if (!req.url().password(QUrl::FullyDecoded).isEmpty()) {
            // Credentials the URL brings along are meant for that URL.
            req.setRawHeader("Authorization", "Basic " + req.url().userInfo().toUtf8().toBase64());
        }
    }

    if (ownOrigin && !_cred->_clientSslKey.isNull() && !_cred->_clientSslCertificate.isNull()) {
        QSslConfiguration sslConfiguration = req.sslConfiguration();
        sslConfiguration.setLocalCertificate(_cred->_clientSslCertificate);
        sslConfiguration.setPrivateKey(_cred->_clientSslKey);
        req.setSslConfiguration(sslConfiguration);
    }

    QNetworkReply *reply = AccessManager::createRequest(op, req, outgoingData);

    // Sent while the token is renewed: the job waits for the new token.
    if (_cred && _cred->_isRenewingOAuthToken)
        reply->setProperty("farhaven-need-retry", true);

    return reply;
}

} // namespace FHC
