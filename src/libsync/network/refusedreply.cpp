/*
 * Builds a reply that fails without any network traffic, filled in by the constructor and finished
 * from the event loop.
 */
#include "network/refusedreply.h"

namespace FHC {

RefusedReply::RefusedReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request, NetworkError error, const QString &errorText,
    QObject *parent)
    : QNetworkReply(parent)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(op);
    open(QIODevice::ReadOnly);
    setError(error, errorText);
    // Queued, because the caller can connect to the signals only after the constructor has
    // returned.
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            emit errorOccurred(error);
            setFinished(true);
            emit finished();
        },
        Qt::QueuedConnection);
}

} // namespace FHC
