#pragma once

#include "network/abstractnetworkjob.h"

#include <QVariantMap>

namespace FHC {

/**
 * Reads chosen properties of one path below the WebDAV root. The result is
 * keyed by local name; a property the server does not know arrives empty.
 */
class QUAYSTONESYNC_EXPORT PropfindJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit PropfindJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    void start() override;

    /// Names as for LsColJob: "getetag", or "<namespace URI>:<local name>".
    void setProperties(QList<QByteArray> properties);
    QList<QByteArray> properties() const;

    static QByteArray propfindBody(const QList<QByteArray> &properties);

signals:
    void result(const QVariantMap &values);
    void finishedWithError(QNetworkReply *reply = nullptr);

private:
    bool finished() override;

    QList<QByteArray> _requestedProperties;
};

} // namespace FHC
