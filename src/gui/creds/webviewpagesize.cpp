/*
 * Tries two enlargements of a window size, the larger one first, against the screen.
 */
#include "creds/webviewpagesize.h"

namespace FHC {

std::optional<QSize> WebViewPageSize::enlarged(const QSize &wizardSize, const QSize &screenSize)
{
    const auto fits = [&screenSize](const QSize &size) { return size.width() < screenSize.width() && size.height() < screenSize.height(); };
    const QSize twice = wizardSize * 2;
    if (fits(twice))
        return twice;
    // For 600x500 on a 1366x768 screen, 1200x1000 is too big and 900x750 fits.
    const QSize oneAndAHalf(static_cast<int>(wizardSize.width() * 1.5), static_cast<int>(wizardSize.height() * 1.5));
    if (fits(oneAndAHalf))
        return oneAndAHalf;
    return std::nullopt;
}

} // namespace FHC
