/*
 * Draws the busy indicator and drives it with a widget timer. Each tick advances the shared angle
 * and requests a repaint, and paintEvent derives the spokes from that angle and the current widget
 * size. A timer id of -1 means stopped, which is also what isAnimated tests.
 */
#include "desktop/qprogressindicator.h"

#include <QPainter>

#include <cmath>

namespace {
// Halves round up, also below zero.
int roundHalfUp(double value)
{
    // For example -2.5 becomes -2, where std::round would give -3.
    return static_cast<int>(std::floor(value + 0.5));
}
}

QProgressIndicator::SpokeGeometry QProgressIndicator::spokeGeometry(int side)
{
    // For side 20 the radii are 9.5 and 3.61, rounded to 10 and 4; that makes the height 6, the
    // width 2 (from 2.1) and the corner radius 1.
    SpokeGeometry g {};
    g.outerRadius = roundHalfUp((side - 1) * 0.5);
    g.innerRadius = roundHalfUp((side - 1) * 0.5 * 0.38);
    g.height = g.outerRadius - g.innerRadius;
    g.width = roundHalfUp(g.height * (side > 32 ? 0.23 : 0.35));
    g.cornerRadius = g.width / 2;
    return g;
}

QProgressIndicator::QProgressIndicator(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

QSize QProgressIndicator::sizeHint() const
{
    return { 20, 20 };
}

int QProgressIndicator::heightForWidth(int w) const
{
    return w;
}

void QProgressIndicator::startAnimation()
{
    _angle = 0;
    // A second start rewinds the angle but must not start another timer, whose id would replace
    // the first.
    if (_timerId == -1)
        _timerId = startTimer(_delay);
}

void QProgressIndicator::stopAnimation()
{
    if (_timerId != -1)
        killTimer(_timerId);
    _timerId = -1;
    update();
}

void QProgressIndicator::setAnimationDelay(int delay)
{
    _delay = delay;
    if (_timerId != -1) {
        // A running timer keeps its old interval, so it is replaced; the angle stays.
        killTimer(_timerId);
        _timerId = startTimer(_delay);
    }
}

void QProgressIndicator::setDisplayedWhenStopped(bool state)
{
    _displayedWhenStopped = state;
    update();
}

void QProgressIndicator::setColor(const QColor &color)
{
    _color = color;
    update();
}

void QProgressIndicator::timerEvent(QTimerEvent *)
{
    _angle = (_angle + 30) % 360;
    update();
}

void QProgressIndicator::paintEvent(QPaintEvent *)
{
    if (!_displayedWhenStopped && !isAnimated())
        return;

    const SpokeGeometry g = spokeGeometry(qMin(width(), height()));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 12; ++i) {
        QColor color = _color;
        // Opacity falls from 1 for the leading spoke to 1/12 for the last, each one 30 degrees
        // further behind.
        color.setAlphaF(1.0f - (static_cast<float>(i) / 12.0f));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.save();
        painter.translate(rect().center());
        painter.rotate(_angle - i * 30.0);
        painter.drawRoundedRect(-roundHalfUp(g.width * 0.5), -g.outerRadius, g.width, g.height, g.cornerRadius,
            g.cornerRadius, Qt::AbsoluteSize);
        painter.restore();
    }
}
