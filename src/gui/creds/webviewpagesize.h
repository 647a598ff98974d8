#pragma once

#include <QSize>

#include <optional>

namespace FHC {
namespace WebViewPageSize {

    /**
     * The size the wizard takes while it shows a login web page, which needs
     * more room than the other pages: twice its size, else one and a half
     * times, whichever fits strictly inside the screen; none when neither does.
     */
    std::optional<QSize> enlarged(const QSize &wizardSize, const QSize &screenSize);

} // namespace WebViewPageSize
} // namespace FHC
