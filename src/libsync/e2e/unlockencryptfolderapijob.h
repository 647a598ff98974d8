#pragma once

#include "network/abstractnetworkjob.h"

namespace FHC {

/**
 * Releases a folder lock: DELETE "lock/<fileId>" with the token as "e2e-token" header.
 */
class QUAYSTONESYNC_EXPORT UnlockEncryptFolderApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token, QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

private:
    bool finished() override;

    QByteArray _fileId;
    QByteArray _token;
};

} // namespace FHC
