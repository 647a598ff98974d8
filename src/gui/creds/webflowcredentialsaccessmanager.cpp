/*
 * Adds the account's app password and client certificate to outgoing requests just before they are
 * sent. Each request is copied and its address compared with the account's; only a match gets the
 * secrets, while other hosts are also cut off from the cookies. The credentials are read afresh
 * for each request, so a new login takes effect without a new manager.
 */
#include "creds/webflowcredentialsaccessmanager.h"

#include "creds/webflowcredentials.h"
#include "network/abstractnetworkjob.h"
#include "network/account.h"

#include <QSslConfiguration>

namespace FHC {

WebFlowCredentialsAccessManager::WebFlowCredentialsAccessManager(const WebFlowCredentials *cred, QObject *parent)
    : AccessManager(parent)
    , _cred(cred)
{
}

QNetworkReply *WebFlowCredentialsAccessManager::createRequest(Operation op, const QNetworkRequest &request,
    QIODevice *outgoingData)
{
    QNetworkRequest req(request);

    // Icons, thumbnails and downloads on other hosts get neither the
    // password nor the account's cookies.
    const Account *account = _cred ? _cred->account() : nullptr;
    // True only with live credentials and an account, so the blocks below can use _cred without
    // checking it again.
    const bool ownOrigin = account && isSameOrigin(req.url(), account->url());
    if (_cred && !ownOrigin) {
        req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }

    // A request can opt out of the password through the attribute; the client certificate further
    // down is still added.
    if (ownOrigin && !req.attribute(NoCredentialsAttribute).toBool() && !_cred->_password.isEmpty()) {
        // The password goes along without waiting for a challenge: user and pass are joined as
        // user:pass and sent as dXNlcjpwYXNz.
        const QByteArray userPass = _cred->_user.toUtf8() + ':' + _cred->_password.toUtf8();
        req.setRawHeader("Authorization", "Basic " + userPass.toBase64());
    }

    if (ownOrigin && !_cred->_clientSslKey.isNull() && !_cred->_clientSslCertificate.isNull()) {
        QSslConfiguration sslConfiguration = req.sslConfiguration();
        sslConfiguration.setLocalCertificate(_cred->_clientSslCertificate);
        sslConfiguration.setPrivateKey(_cred->_clientSslKey);
        // Added to what the request trusts already (the account's approvals included).
        QList<QSslCertificate> cas = sslConfiguration.caCertificates();
        // Setting a CA list replaces the one in use. Starting from an empty list would leave only
        // the client's own CAs trusted.
        if (cas.isEmpty())
            cas = QSslConfiguration::systemCaCertificates();
        sslConfiguration.setCaCertificates(cas + _cred->_clientSslCaCertificates);
        req.setSslConfiguration(sslConfiguration);
    }

    return AccessManager::createRequest(op, req, outgoingData);
}

} // namespace FHC
