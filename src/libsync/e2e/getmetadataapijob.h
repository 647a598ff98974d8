#pragma once

#include "network/abstractnetworkjob.h"

#include <QJsonDocument>

namespace FHC {

/**
 * Fetches an encrypted folder's metadata document: GET "meta-data/<fileId>".
 * A 200 reply goes to jsonReceived (an unparsable body as an empty document);
 * anything else to error.
 */
class QUAYSTONESYNC_EXPORT GetMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void jsonReceived(const QJsonDocument &json, int statusCode);
    void error(const QByteArray &fileId, int httpReturnCode);

private:
    bool finished() override;

    QByteArray _fileId;
};

} // namespace FHC
