#pragma once

#include <QString>

namespace FHC {

/// The folder part of a relative path with '/' separators; empty for a name in the root.
inline QString parentPath(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

} // namespace FHC
