/*
 * Turns the configured proxy settings into the proxy for the whole application, and finds the
 * system proxy for a URL in the background. The first path runs synchronously from the
 * configuration file to QNetworkProxy::setApplicationProxy(). The second hands a runnable to the
 * global thread pool, which reports back to the caller's object through a signal.
 */
#include "network/clientproxy.h"

#include "config/configfile.h"

#include <QLoggingCategory>
#include <QNetworkProxyFactory>
#include <QThreadPool>

Q_LOGGING_CATEGORY(lcClientProxy, "tidewell.sync.clientproxy", QtInfoMsg)

namespace FHC {

ClientProxy::ClientProxy(QObject *parent)
    : QObject(parent)
{
}

bool ClientProxy::isUsingSystemDefault()
{
    ConfigFile cfg;
    if (cfg.exists())
        return cfg.proxyType() == QNetworkProxy::DefaultProxy;
    return true;
}

const char *ClientProxy::proxyTypeToCStr(QNetworkProxy::ProxyType type)
{
    switch (type) {
    case QNetworkProxy::NoProxy:
        return "NoProxy";
    case QNetworkProxy::DefaultProxy:
        return "DefaultProxy";
    case QNetworkProxy::Socks5Proxy:
        return "Socks5Proxy";
    case QNetworkProxy::HttpProxy:
        return "HttpProxy";
    case QNetworkProxy::HttpCachingProxy:
        return "HttpCachingProxy";
    case QNetworkProxy::FtpCachingProxy:
        return "FtpCachingProxy";
    }
    // Reached only for a value outside the enumeration, such as one cast from an integer.
    return "NoProxy";
}

QString ClientProxy::printQNetworkProxy(const QNetworkProxy &proxy)
{
    // User and password are left out, so the log lines that use this text do not reveal them.
    return QStringLiteral("%1://%2:%3")
        .arg(QString::fromLatin1(proxyTypeToCStr(proxy.type())), proxy.hostName())
        .arg(proxy.port());
}

void ClientProxy::setupQtProxyFromConfig()
{
    ConfigFile cfg;
    // Without a configuration file this type stays in force, in line with isUsingSystemDefault().
    int proxyType = QNetworkProxy::DefaultProxy;
    QNetworkProxy proxy;

    if (cfg.exists()) {
        proxyType = cfg.proxyType();
        const QString host = cfg.proxyHostName();
        if (!host.isEmpty()) {
            proxy.setHostName(host);
            proxy.setPort(static_cast<quint16>(cfg.proxyPort()));
            if (cfg.proxyNeedsAuth()) {
                proxy.setUser(cfg.proxyUser());
                proxy.setPassword(cfg.proxyPassword());
            }
        }
    }

    switch (proxyType) {
    case QNetworkProxy::NoProxy:
        qCInfo(lcClientProxy) << "Set proxy configuration to use NO proxy";
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        break;
    case QNetworkProxy::DefaultProxy: {
        qCInfo(lcClientProxy) << "Set proxy configuration to use the preferred system proxy for http tcp connections";
        QNetworkProxyQuery query;
        query.setProtocolTag(QStringLiteral("http"));
        query.setQueryType(QNetworkProxyQuery::TcpSocket);
        // Must run before the system configuration is switched off, because the answer comes from
        // the proxy settings in force at this moment. The first result is then fixed as the
        // application proxy and is not looked up again until this method runs again.
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(query);
        const QNetworkProxy systemProxy = proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(systemProxy);
        break;
    }
    case QNetworkProxy::Socks5Proxy:
        proxy.setType(QNetworkProxy::Socks5Proxy);
        qCInfo(lcClientProxy) << "Set proxy configuration to SOCKS5" << printQNetworkProxy(proxy);
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(proxy);
        break;
    case QNetworkProxy::HttpProxy:
        proxy.setType(QNetworkProxy::HttpProxy);
        qCInfo(lcClientProxy) << "Set proxy configuration to HTTP" << printQNetworkProxy(proxy);
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(proxy);
        break;
    // Other types, the two caching ones included, leave the current application proxy as it was.
    default:
        break;
    }
}

void ClientProxy::lookupSystemProxyAsync(const QUrl &url, QObject *dst, const char *slot)
{
    auto runnable = new SystemProxyRunnable(url);
    // Connected before the start, since the lookup could otherwise finish unheard. The pool
    // deletes the runnable after run(), so it must not be touched once started.
    QObject::connect(runnable, SIGNAL(systemProxyLookedUp(QNetworkProxy)), dst, slot);
    QThreadPool::globalInstance()->start(runnable, 0);
}

SystemProxyRunnable::SystemProxyRunnable(const QUrl &url)
    : _url(url)
{
}

void SystemProxyRunnable::run()
{
    // The signal leaves a pool thread, so a receiver living in another thread gets it queued, and
    // Qt can only queue argument types it knows by name.
    qRegisterMetaType<QNetworkProxy>("QNetworkProxy");
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(_url));
    // An empty result is reported as NoProxy, so the receiver gets an answer either way.
    if (proxies.isEmpty())
        emit systemProxyLookedUp(QNetworkProxy(QNetworkProxy::NoProxy));
    else
        emit systemProxyLookedUp(proxies.first());
}

} // namespace FHC
