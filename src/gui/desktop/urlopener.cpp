/*
 * Sends each URL to the opener set by setOpener, or to QDesktopServices while none is set,
 * returning its result.
 */
#include "desktop/urlopener.h"

#include <QDesktopServices>

namespace FHC {

namespace {
    UrlOpener::Opener &current()
    {
        static UrlOpener::Opener opener;
        return opener;
    }
}

bool UrlOpener::open(const QUrl &url)
{
    return current() ? current()(url) : QDesktopServices::openUrl(url);
}

void UrlOpener::setOpener(Opener opener)
{
    current() = std::move(opener);
}

} // namespace FHC
