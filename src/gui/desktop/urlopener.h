#pragma once

#include <QUrl>

#include <functional>

namespace FHC {

/// Hands URLs to the desktop; tests put a recorder in its place.
class UrlOpener
{
public:
    using Opener = std::function<bool(const QUrl &url)>;

    static bool open(const QUrl &url);
    /// An empty opener restores the desktop's.
    static void setOpener(Opener opener);
};

} // namespace FHC
