#pragma once

#include <QNetworkProxy>
#include <QObject>

class QAuthenticator;

namespace FHC {

/**
 * Answers proxy authentication requests of every account. There is no
 * proxy password window yet: requests get no credentials.
 */
class ProxyAuthHandler : public QObject
{
    Q_OBJECT
public:
    static ProxyAuthHandler *instance();

public slots:
    void handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

private:
    ProxyAuthHandler() = default;
};

} // namespace FHC
