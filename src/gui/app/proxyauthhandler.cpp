/*
 * Logs the host and port of a proxy that asks for a login and leaves the authenticator untouched;
 * one function-local static object serves every caller of instance().
 */
#include "app/proxyauthhandler.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcProxy, "tidewell.gui.credentials.proxy", QtInfoMsg)

namespace FHC {

ProxyAuthHandler *ProxyAuthHandler::instance()
{
    static ProxyAuthHandler handler;
    return &handler;
}

void ProxyAuthHandler::handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    Q_UNUSED(authenticator)
    qCWarning(lcProxy) << "Proxy" << proxy.hostName() << proxy.port()
                       << "asks for a login; there is no way to ask the user yet, so none is given";
}

} // namespace FHC
