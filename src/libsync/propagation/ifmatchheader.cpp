/*
 * Turns a bare ETag into a quoted If-Match header, or an empty map.
 */
#include "propagation/ifmatchheader.h"

namespace FHC {

QMap<QByteArray, QByteArray> ifMatchHeader(const QByteArray &etag)
{
    if (etag.isEmpty() || etag == "empty_etag")
        return {};
    return { { QByteArrayLiteral("If-Match"), '"' + etag + '"' } };
}

} // namespace FHC
