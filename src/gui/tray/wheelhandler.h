#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>

class QWheelEvent;

namespace FHC {

/**
 * Scrolls a flickable (`target`) in steps on mouse wheels and touch pads
 * instead of Qt Quick's inertial flicking: a notch moves the content by the
 * desktop's wheel lines, a touch pad by its own pixels.
 */
class WheelHandler : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(qreal verticalStepSize READ verticalStepSize WRITE setVerticalStepSize NOTIFY verticalStepSizeChanged)

public:
    explicit WheelHandler(QObject *parent = nullptr);

    QQuickItem *target() const { return _target; }
    void setTarget(QQuickItem *target);
    qreal verticalStepSize() const { return _verticalStepSize; }
    void setVerticalStepSize(qreal step);

signals:
    void targetChanged();
    void verticalStepSizeChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    /// True when the wheel moved the content.
    bool scroll(const QWheelEvent *wheel);

    QPointer<QQuickItem> _target;
    qreal _verticalStepSize;
};

} // namespace FHC
