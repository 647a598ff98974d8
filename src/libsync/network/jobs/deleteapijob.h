#pragma once

#include "network/abstractnetworkjob.h"

namespace FHC {

/// An OCS DELETE that reports only the HTTP status.
class QUAYSTONESYNC_EXPORT DeleteApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit DeleteApiJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    void start() override;

signals:
    void result(int httpCode);

private slots:
    bool finished() override;
};

} // namespace FHC
