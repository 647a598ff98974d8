/*
 * Tells errors where no server was reached from all other outcomes. A cancelled reply is
 * ambiguous, so markTimedOut() leaves a property on it that isServerUnreachable() reads; the mark
 * has to be set before the abort, which may finish the reply at once.
 */
#include "network/serverunreachable.h"

#include <QNetworkReply>

namespace FHC {

namespace {
    // An aborted reply reads "operation canceled" like one its caller gave up on.
    const char timedOutProperty[] = "quaystoneTimedOut";
}

bool isServerUnreachable(const QNetworkReply &reply)
{
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    case QNetworkReply::OperationCanceledError:
        // Without the mark the property is invalid and converts to false, so a plain cancel does
        // not count.
        return reply.property(timedOutProperty).toBool();
    // Also covers NoError and HTTP errors such as 404, where a server did answer.
    default:
        return false;
    }
}

void markTimedOut(QNetworkReply &reply)
{
    reply.setProperty(timedOutProperty, true);
}

} // namespace FHC
