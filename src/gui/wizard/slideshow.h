/*
 * Declares a widget that keeps its slides in two parallel lists and takes its state from three
 * things: the current index, the advance timer and the transition, which exists only while slides
 * are changing.
 */
#pragma once

#include <QBasicTimer>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QVector>
#include <QWidget>

class QPainter;
class QVariantAnimation;

namespace FHC {

/// Pictures with captions, one at a time, changed with a sideways cross-fade on demand or on a timer.
class SlideShow : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int interval READ interval WRITE setInterval)
    Q_PROPERTY(int currentSlide READ currentSlide WRITE setCurrentSlide NOTIFY currentSlideChanged)
public:
    explicit SlideShow(QWidget *parent = nullptr);

    void addSlide(const QPixmap &pixmap, const QString &label);

    bool isActive() const;

    int interval() const;
    void setInterval(int interval);

    int currentSlide() const;
    // Slides count from 0. Setting the current index again does nothing and emits no signal.
    void setCurrentSlide(int index);

    QSize sizeHint() const override;

signals:
    void clicked();
    void currentSlideChanged(int index);

public slots:
    /// A positive interval replaces the current one.
    void startShow(int interval = 0);
    void stopShow();
    void nextSlide();
    void prevSlide();
    void reset();

protected:
    void timerEvent(QTimerEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void drawSlide(QPainter *painter, int index);

    // The direction in which the running transition moves the slides.
    bool _backwards = false;
    int _intervalMs = 3500;
    int _index = 0;
    QPoint _pressPos;
    // Active exactly while the show is running; isActive reads it.
    QBasicTimer _advanceTimer;
    QStringList _captions;
    QVector<QPixmap> _images;
    // Null when no slide change is running; it clears itself when the animation is deleted.
    QPointer<QVariantAnimation> _transition;
};

} // namespace FHC
