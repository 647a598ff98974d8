#pragma once

#include "quaystonesyncexport.h"

#include <QNetworkProxy>
#include <QObject>
#include <QRunnable>
#include <QUrl>

namespace FHC {

/**
 * Applies the proxy settings of the configuration file as the application
 * proxy, and looks up the system proxy for a URL off the main thread.
 */
class QUAYSTONESYNC_EXPORT ClientProxy : public QObject
{
    Q_OBJECT
public:
    explicit ClientProxy(QObject *parent = nullptr);

    /** True without a configuration file or with the system proxy (type 0) configured. */
    static bool isUsingSystemDefault();
    static const char *proxyTypeToCStr(QNetworkProxy::ProxyType type);
    /** "<type name>://<host>:<port>" */
    static QString printQNetworkProxy(const QNetworkProxy &proxy);
    /**
     * Looks up the system proxy for `url` on the global thread pool and calls
     * `slot` (a normalised SLOT() signature taking a QNetworkProxy) of `dst`.
     */
    static void lookupSystemProxyAsync(const QUrl &url, QObject *dst, const char *slot);

public slots:
    void setupQtProxyFromConfig();
};

/** The background look-up of the system proxy for one URL; deleted by the pool. */
class QUAYSTONESYNC_EXPORT SystemProxyRunnable : public QObject, public QRunnable
{
    Q_OBJECT
public:
    explicit SystemProxyRunnable(const QUrl &url);
    void run() override;

signals:
    void systemProxyLookedUp(const QNetworkProxy &proxy);

private:
    QUrl _url;
};

} // namespace FHC
