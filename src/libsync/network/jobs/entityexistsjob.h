#pragma once

#include "network/abstractnetworkjob.h"

namespace FHC {

/// Asks with a HEAD request whether a path below the account URL exists; the receiver reads the reply.
class QUAYSTONESYNC_EXPORT EntityExistsJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit EntityExistsJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    void start() override;

signals:
    void exists(QNetworkReply *reply);

private:
    bool finished() override;
};

} // namespace FHC
