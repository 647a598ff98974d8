#include "desktop/windowplacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace FHC {

namespace {
    /// The screen that shows the most of `frame`; the primary one when none shows any.
    QScreen *screenFor(const QRect &frame)
    {
        QScreen *best = QGuiApplication::primaryScreen();
        int shown = 0;
        for (QScreen *screen : QGuiApplication::screens()) {
            const QRect part = screen->geometry().intersected(frame);
            const int area = part.isEmpty() ? 0 : part.width() * part.height();
            if (area > shown) {
                shown = area;
                best = screen;
            }
        }
        return best;
    }
}

QRect fitInto(const QRect &frame, const QRect &available)
{
    QRect fitted = frame;
    // Right and bottom first, so that a frame too large for the area ends at its top-left corner.
    if (fitted.right() > available.right())
        fitted.moveRight(available.right());
    if (fitted.bottom() > available.bottom())
        fitted.moveBottom(available.bottom());
    if (fitted.left() < available.left())
        fitted.moveLeft(available.left());
    if (fitted.top() < available.top())
        fitted.moveTop(available.top());
    return fitted;
}

void keepOnScreen(QWidget *window)
{
    if (!window || !window->isWindow())
        return;
    const QRect frame = window->frameGeometry();
    QScreen *screen = screenFor(frame);
    if (!screen)
        return;
    const QRect fitted = fitInto(frame, screen->availableGeometry());
    // A top-level widget's position is its frame's.
    if (fitted.topLeft() != frame.topLeft())
        window->move(fitted.topLeft());
}

} // namespace FHC
