/*
 * Shows one captioned picture at a time and moves between them with an animated cross-fade. Every
 * change of slide goes through setCurrentSlide, whether it comes from the timer, from nextSlide
 * and prevSlide or from a caller. It starts the animation, whose value changes only trigger
 * repaints; paintEvent works out the positions from the animation's time. While no animation
 * exists the current slide is drawn at rest, and only then does a mouse click count.
 */
#include "wizard/slideshow.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QVariantAnimation>

#include <algorithm>

namespace FHC {

namespace {
    constexpr int spacing = 6;
    constexpr int slideDistance = 400;
    constexpr int slideDurationMs = 1000;
}

SlideShow::SlideShow(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
}

void SlideShow::addSlide(const QPixmap &pixmap, const QString &label)
{
    // Caption and picture are added together, so the same index finds both; the number of captions
    // serves as the number of slides.
    _captions += label;
    _images += pixmap;
    updateGeometry();
}

bool SlideShow::isActive() const
{
    return _advanceTimer.isActive();
}

int SlideShow::interval() const
{
    return _intervalMs;
}

void SlideShow::setInterval(int interval)
{
    if (interval == _intervalMs)
        return;
    _intervalMs = interval;
    // Restarting makes the new interval count from now instead of after the pending tick.
    if (_advanceTimer.isActive())
        _advanceTimer.start(_intervalMs, this);
}

int SlideShow::currentSlide() const
{
    return _index;
}

void SlideShow::setCurrentSlide(int index)
{
    if (index == _index)
        return;

    // The start value must be taken while _index still holds the old slide. The animation deletes
    // itself when it stops, which clears the pointer, so the next change creates a new one.
    if (!_transition) {
        _transition = new QVariantAnimation(this);
        _transition->setDuration(slideDurationMs);
        _transition->setEasingCurve(QEasingCurve::OutCubic);
        _transition->setStartValue(static_cast<double>(_index));
        connect(_transition.data(), &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    }
    // A running transition only gets a new target.
    _transition->setEndValue(static_cast<double>(index));
    _transition->start(QAbstractAnimation::DeleteWhenStopped);

    // Compared before _index is overwritten. nextSlide and prevSlide correct the direction
    // afterwards for the step across the ends.
    _backwards = index < _index;
    _index = index;

    // A slide chosen by hand gets a full interval before the show moves on.
    if (_advanceTimer.isActive())
        _advanceTimer.start(_intervalMs, this);
    update();
    emit currentSlideChanged(index);
}

QSize SlideShow::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    int captionWidth = 0;
    for (const QString &caption : _captions)
        captionWidth = std::max(captionWidth, fm.horizontalAdvance(caption));
    const int captionHeight = fm.height();
    int pictureWidth = -1;
    int pictureHeight = -1;
    for (const QPixmap &picture : _images) {
        pictureWidth = std::max(pictureWidth, picture.width());
        pictureHeight = std::max(pictureHeight, picture.height());
    }
    // Captions up to 120 wide, a largest picture of 200 by 100 and a font height of 16 give 200 by
    // 122.
    return { std::max(captionWidth, pictureWidth), pictureHeight + captionHeight + spacing };
}

void SlideShow::startShow(int interval)
{
    if (interval > 0)
        _intervalMs = interval;
    _advanceTimer.start(_intervalMs, this);
}

void SlideShow::stopShow()
{
    _advanceTimer.stop();
}

void SlideShow::nextSlide()
{
    // Nothing to move to in an empty show.
    if (_captions.isEmpty())
        return;
    setCurrentSlide((_index + 1) % _captions.count());
    // Wrapping from the last slide to 0 looks like a step back to setCurrentSlide, so the
    // direction is set again here. The repaint comes later, from the event loop, and sees this
    // value.
    _backwards = false;
}

void SlideShow::prevSlide()
{
    if (_captions.isEmpty())
        return;
    setCurrentSlide(_index > 0 ? _index - 1 : _captions.count() - 1);
    _backwards = true;
}

void SlideShow::reset()
{
    stopShow();
    _captions.clear();
    _images.clear();
    updateGeometry();
    update();
}

void SlideShow::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == _advanceTimer.timerId())
        nextSlide();
}

void SlideShow::mousePressEvent(QMouseEvent *event)
{
    _pressPos = event->pos();
}

void SlideShow::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that moved as far as a drag is not a click, nor is a release during a transition.
    if (!_transition && (event->pos() - _pressPos).manhattanLength() < QApplication::startDragDistance())
        emit clicked();
}

void SlideShow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);

    if (!_transition) {
        drawSlide(&painter, _index);
        return;
    }

    const int from = _transition->startValue().toInt();
    const int to = _transition->endValue().toInt();
    // The curve is applied to the elapsed share of the time. After 500 of 1000 ms OutCubic gives
    // 0.875: going forwards, the old slide has opacity 0.125 and is shifted by -350, the new one
    // has 0.875 and is shifted by 50.
    const qreal progress = _transition->easingCurve().valueForProgress(
        static_cast<qreal>(_transition->currentTime()) / _transition->duration());

    painter.save();
    painter.setOpacity(1 - progress);
    painter.translate(progress * (_backwards ? slideDistance : -slideDistance), 0);
    drawSlide(&painter, from);
    // Undoes the old slide's shift, which would otherwise add to that of the new slide.
    painter.restore();

    painter.setOpacity(progress);
    painter.translate((1 - progress) * (_backwards ? -slideDistance : slideDistance), 0);
    drawSlide(&painter, to);
}

void SlideShow::drawSlide(QPainter *painter, int index)
{
    // An index outside the list, as in an empty show, draws an empty caption and picture instead
    // of reading past the end.
    const bool inRange = index >= 0 && index < _captions.count();
    const QString caption = inRange ? _captions.at(index) : QString();
    const QRect captionRect = style()->itemTextRect(fontMetrics(), rect(), Qt::AlignBottom | Qt::AlignHCenter, true, caption);
    style()->drawItemText(painter, captionRect, Qt::AlignCenter, palette(), true, caption, QPalette::WindowText);

    const QPixmap picture = inRange ? _images.at(index) : QPixmap();
    // The caption sits at the bottom; the picture is centred in what is left above it, less the
    // spacing.
    const QRect pictureArea(0, 0, width(), captionRect.top() - spacing);
    const QRect pictureRect = style()->itemPixmapRect(pictureArea, Qt::AlignCenter, picture);
    style()->drawItemPixmap(painter, pictureRect, Qt::AlignCenter, picture);
}

} // namespace FHC
