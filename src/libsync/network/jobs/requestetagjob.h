#pragma once

#include "network/abstractnetworkjob.h"
#include "network/httperror.h"

#include <QDateTime>

namespace FHC {

/**
 * Reads the ETag of one path below the WebDAV root. A reply that carries no
 * usable ETag is an error, never an empty ETag.
 */
class QUAYSTONESYNC_EXPORT RequestEtagJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit RequestEtagJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    void start() override;

    static QByteArray requestBody();

signals:
    void etagRetrieved(const QByteArray &etag, const QDateTime &time);
    void finishedWithResult(const FHC::HttpResult<QByteArray> &etag);

private:
    bool finished() override;
};

} // namespace FHC

