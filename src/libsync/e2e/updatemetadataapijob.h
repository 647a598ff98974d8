#pragma once

#include "network/abstractnetworkjob.h"

namespace FHC {

/**
 * Replaces a locked folder's metadata: PUT "meta-data/<fileId>" with the lock
 * token in the query and, with the metadata, in the form body.
 */
class QUAYSTONESYNC_EXPORT UpdateMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &metadata, const QByteArray &token, QObject *parent = nullptr);

    /// The base's text without the token, which a reply's error text quotes with the URL.
    QString errorString() const override;

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

private:
    bool finished() override;

    QByteArray _fileId;
    QByteArray _metadata;
    QByteArray _token;
};

} // namespace FHC
