#pragma once

#include "network/abstractnetworkjob.h"

namespace FHC {

/// A request the caller builds itself; the caller reads the reply from finishedSignal.
class QUAYSTONESYNC_EXPORT SimpleNetworkJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit SimpleNetworkJob(AccountPtr account, QObject *parent = nullptr);

    /// Sends the request and starts the job.
    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
        QIODevice *requestBody = nullptr);

signals:
    void finishedSignal(QNetworkReply *reply);

private slots:
    bool finished() override;
};

} // namespace FHC
