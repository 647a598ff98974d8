#pragma once

#include "desktop/qprogressindicator.h"

#include <QColor>
#include <QPalette>

namespace FHC {

/// Turns the indicator while busy; starting it again does not restart the turn.
inline void setBusy(QProgressIndicator *indicator, bool busy)
{
    if (!busy)
        indicator->stopAnimation();
    else if (!indicator->isAnimated())
        indicator->startAnimation();
}

/// The red of the sharing widgets' error labels, greyed when disabled.
inline QPalette errorLabelPalette(QPalette palette)
{
    palette.setColor(QPalette::Active, QPalette::WindowText, QColor(255, 0, 0));
    palette.setColor(QPalette::Inactive, QPalette::WindowText, QColor(255, 0, 0));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(123, 121, 134));
    return palette;
}

} // namespace FHC
