#pragma once

#include "network/abstractnetworkjob.h"

namespace FHC {

/**
 * Stores the first metadata document of a folder: POST "meta-data/<fileId>"
 * with the form field "metaData".
 */
class QUAYSTONESYNC_EXPORT StoreMetaDataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &metadata, QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

private:
    bool finished() override;

    QByteArray _fileId;
    QByteArray _metadata;
};

} // namespace FHC
