#pragma once

#include "network/abstractnetworkjob.h"

namespace FHC {

/**
 * Locks an encrypted folder for a change: POST "lock/<fileId>". Success carries
 * the token the server handed out; a 200 reply without one is an error.
 */
class QUAYSTONESYNC_EXPORT LockEncryptFolderApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    LockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId, const QByteArray &token);
    void error(const QByteArray &fileId, int httpdErrorCode);

private:
    bool finished() override;

    QByteArray _fileId;
};

} // namespace FHC
