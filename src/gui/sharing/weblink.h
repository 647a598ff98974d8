#pragma once

#include <QUrl>

namespace FHC {

/// Addresses from the server that may be opened, copied or mailed: absolute http(s) with a host.
inline bool isWebLink(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

} // namespace FHC
