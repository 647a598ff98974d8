#pragma once

#include "network/abstractnetworkjob.h"

#include <QJsonObject>

namespace FHC {

/**
 * Fetches "status.php" to learn whether a server answers at the account's
 * URL, and under which base URL when "status.php" is permanently redirected.
 * Copies the connection's TLS details into the account on the way.
 */
class QUAYSTONESYNC_EXPORT CheckServerJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit CheckServerJob(AccountPtr account, QObject *parent = nullptr);
    void start() override;

    static QString version(const QJsonObject &info);
    static QString versionString(const QJsonObject &info);
    static bool installed(const QJsonObject &info);

    /// Bytes of "status.php" read at most.
    static constexpr qint64 maxStatusSize = 4 * 1024;

signals:
    /// A server answered; `url` is the base URL to use from now on.
    void instanceFound(const QUrl &url, const QJsonObject &info);
    void instanceNotFound(QNetworkReply *reply);
    /// The running request to `url` timed out.
    void timeout(const QUrl &url);

private:
    bool finished() override;
    void onTimedOut() override;

private slots:
    virtual void metaDataChangedSlot();
    virtual void encryptedSlot();
    void slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

private:
    void mergeSslConfigurationForSslButton(const QSslConfiguration &config);

    bool _triedSubdirectory = false;
    QUrl _foundServerUrl;
    int _permanentRedirectCount = 0;
};

} // namespace FHC
