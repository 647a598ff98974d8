#pragma once

#include <QColor>
#include <QWidget>

/**
 * A busy indicator: twelve spokes turning by 30 degrees at each tick, the
 * leading one opaque and the others fading out behind it.
 */
class QProgressIndicator : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int delay READ animationDelay WRITE setAnimationDelay)
    Q_PROPERTY(bool displayedWhenStopped READ isDisplayedWhenStopped WRITE setDisplayedWhenStopped)
    Q_PROPERTY(QColor color READ color WRITE setColor)
public:
    /// The sizes of one spoke, in pixels, for a widget whose smaller side is `side`.
    struct SpokeGeometry
    {
        int outerRadius;
        int innerRadius;
        int height; // outer minus inner radius: the spoke's length
        int width;
        int cornerRadius;
    };
    static SpokeGeometry spokeGeometry(int side);

    explicit QProgressIndicator(QWidget *parent = nullptr);

    int animationDelay() const { return _delay; }
    bool isAnimated() const { return _timerId != -1; }
    bool isDisplayedWhenStopped() const { return _displayedWhenStopped; }
    const QColor &color() const { return _color; }
    /// The rotation of the leading spoke, in degrees.
    int angle() const { return _angle; }

    QSize sizeHint() const override;
    int heightForWidth(int w) const override;

public slots:
    void startAnimation();
    void stopAnimation();
    void setAnimationDelay(int delay);
    void setDisplayedWhenStopped(bool state);
    void setColor(const QColor &color);

protected:
    void timerEvent(QTimerEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int _angle = 0;
    int _timerId = -1;
    int _delay = 40;
    bool _displayedWhenStopped = false;
    QColor _color = Qt::black;
};
