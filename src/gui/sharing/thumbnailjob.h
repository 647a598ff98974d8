#pragma once

#include "network/abstractnetworkjob.h"

#include <QByteArray>

namespace FHC {

/**
 * The server's 150 × 150 preview of a file. The result is the HTTP status
 * (0 without an answer) and the body as it came; only 200 means an image.
 */
class ThumbnailJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    ThumbnailJob(const QString &path, AccountPtr account, QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void jobFinished(int statusCode, const QByteArray &reply);

private slots:
    bool finished() override;
};

} // namespace FHC
