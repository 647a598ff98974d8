#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace FHC {

/**
 * The text percent-encoded as exactly one URL path segment, so that a "/",
 * "?", "#" or "%" in it stays inside that segment. Empty for "", "." and "..",
 * which cannot be one: dot segments are resolved even when encoded.
 */
inline QByteArray encodedUrlPathSegment(const QString &text)
{
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String(".."))
        return QByteArray();
    return QUrl::toPercentEncoding(text);
}

} // namespace FHC
