#pragma once

#include <QRect>

class QWidget;

namespace FHC {

/// `frame` moved the least so that it lies wholly in `available`; one larger
/// than that keeps its top-left corner (title bar and close button) in it.
QRect fitInto(const QRect &frame, const QRect &available);

/// Moves a top-level window so that its frame lies wholly on the available
/// area of its screen (the one holding most of it, else the primary one).
void keepOnScreen(QWidget *window);

} // namespace FHC
