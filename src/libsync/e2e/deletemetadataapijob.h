#pragma once

#include "network/abstractnetworkjob.h"

namespace FHC {

/**
 * Removes a folder's metadata: DELETE "meta-data/<fileId>", without a token.
 */
class QUAYSTONESYNC_EXPORT DeleteMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    DeleteMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpErrorCode);

private:
    bool finished() override;

    QByteArray _fileId;
};

} // namespace FHC
