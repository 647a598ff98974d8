#pragma once

#include "quaystonesyncexport.h"

#include <QNetworkReply>

namespace FHC {

/**
 * A reply for a request that is never sent: it finishes at the next turn of
 * the event loop with the given error, as a failed request would.
 */
class QUAYSTONESYNC_EXPORT RefusedReply : public QNetworkReply
{
    Q_OBJECT
public:
    RefusedReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request, NetworkError error, const QString &errorText,
        QObject *parent = nullptr);

    void abort() override { }
    qint64 bytesAvailable() const override { return 0; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

} // namespace FHC
