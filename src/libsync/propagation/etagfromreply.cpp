/*
 * Picks a reply's ETag from two headers, logging a mismatch without failing.
 */
#include "propagation/etagfromreply.h"

#include "network/jobs/lscolxmlparser.h"

#include <QLoggingCategory>
#include <QNetworkReply>

namespace FHC {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)

QByteArray getEtagFromReply(QNetworkReply *reply)
{
    // A missing header gives an empty QByteArray, whose constData() points to an empty string, not
    // null.
    const QByteArray fhEtag = parseEtag(reply->rawHeader("FH-ETag").constData());
    const QByteArray etag = parseEtag(reply->rawHeader("ETag").constData());
    if (!fhEtag.isEmpty() && fhEtag != etag)
        qCDebug(lcPropagator) << "Quite peculiar, we have an etag != FH-Etag [no problem!]" << etag << fhEtag;
    return fhEtag.isEmpty() ? etag : fhEtag;
}

} // namespace FHC
