/*
 * Filters the wheel events of one target item and sets its contentY directly, so that the content
 * moves in fixed steps. setTarget moves the event filter from item to item, eventFilter picks out
 * the wheel events, and scroll works out the new position within the content's limits. The target
 * is reached through its property names, so it needs those of a Flickable.
 */
#include "tray/wheelhandler.h"

#include <QGuiApplication>
#include <QStyleHints>
#include <QWheelEvent>

#include <algorithm>

namespace FHC {

namespace {
    constexpr qreal pixelsPerLine = 20;
    constexpr qreal degreesPerNotch = 120; // in angle-delta units: eighths of a degree
}

// The desktop's line count is read once, here. With 3 lines a notch moves 3 * 20 = 60 pixels until
// setVerticalStepSize changes it.
WheelHandler::WheelHandler(QObject *parent)
    : QObject(parent)
    , _verticalStepSize(pixelsPerLine * QGuiApplication::styleHints()->wheelScrollLines())
{
}

void WheelHandler::setTarget(QQuickItem *target)
{
    if (_target == target)
        return;
    // The old item must lose the filter, or its wheel events would still pass through this
    // handler.
    if (_target)
        _target->removeEventFilter(this);
    _target = target;
    if (_target)
        _target->installEventFilter(this);
    emit targetChanged();
}

void WheelHandler::setVerticalStepSize(qreal step)
{
    if (qFuzzyCompare(_verticalStepSize, step))
        return;
    _verticalStepSize = step;
    emit verticalStepSizeChanged();
}

bool WheelHandler::eventFilter(QObject *watched, QEvent *event)
{
    // A null target matches no watched object, so scroll can use _target without a check.
    if (watched != _target || event->type() != QEvent::Wheel)
        return false;
    // Consumed even at either end, so that the flickable does not overshoot on its own.
    scroll(static_cast<QWheelEvent *>(event));
    event->accept();
    return true;
}

bool WheelHandler::scroll(const QWheelEvent *wheel)
{
    const qreal contentHeight = _target->property("contentHeight").toReal();
    const qreal height = _target->height();
    const qreal originY = _target->property("originY").toReal();
    const qreal topMargin = _target->property("topMargin").toReal();
    const qreal bottomMargin = _target->property("bottomMargin").toReal();
    const qreal minY = originY - topMargin;
    // Content shorter than the view would put the lower limit above the upper one, which
    // std::clamp does not allow; max makes both minY, and nothing scrolls.
    const qreal maxY = std::max(minY, originY + contentHeight + bottomMargin - height);

    qreal delta = 0;
    // Exact pixels are preferred when the device reports them; otherwise one notch of 120 gives
    // 120 / 120 * 60 = 60 pixels.
    if (!wheel->pixelDelta().isNull())
        delta = wheel->pixelDelta().y();
    else
        delta = wheel->angleDelta().y() / degreesPerNotch * _verticalStepSize;

    const qreal current = _target->property("contentY").toReal();
    // A positive delta moves towards the top: from 100 a notch of 60 leads to 40, and the next one
    // stops at minY.
    const qreal next = std::clamp(current - delta, minY, maxY);
    // qFuzzyCompare is unreliable when a value is 0, which contentY often is, hence the shift by
    // 1.
    if (qFuzzyCompare(current + 1, next + 1))
        return false;
    _target->setProperty("contentY", next);
    return true;
}

} // namespace FHC
