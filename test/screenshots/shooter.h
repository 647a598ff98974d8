#pragma once

// Waits for a window of the program to appear, grabs it to a PNG and closes it.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPixmap>
#include <QTest>
#include <QWindow>
#include <QTimer>
#include <QWebEngineView>
#include <QWidget>

#include <functional>

/// Runs the event loop until `condition` holds or `msec` have passed; whether it holds.
inline bool waitFor(const std::function<bool()> &condition, int msec = 8000)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition() && waited.elapsed() < msec)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return condition();
}

class Shooter
{
public:
    explicit Shooter(const QString &directory)
        : _directory(directory)
    {
        QDir().mkpath(directory);
    }

    /**
     * Runs `open`, which may wait for the window in a loop of its own, finds
     * the visible top-level window of type T, saves it as `name`, then lets
     * `close` close it. False when no such window came within ten seconds.
     * With `ready`, the shot waits (as long) until it says the window shows
     * what it should, for content drawn later, such as a web page.
     */
    template <typename T>
    bool shoot(const QString &name, const std::function<void()> &open, const std::function<void(T *)> &close,
        const std::function<bool(T *)> &ready = {})
    {
        bool done = false;
        QElapsedTimer waited;
        waited.start();
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            T *window = find<T>();
            if (window && ready && !ready(window) && waited.elapsed() < 10000)
                return;
            const QPixmap picture = window ? window->grab() : QPixmap();
            if (picture.isNull() && waited.elapsed() < 10000)
                return;
            poll.stop();
            if (window) {
                done = picture.save(_directory + QLatin1Char('/') + name);
                close(window);
            }
        });
        // Give the window time to lay itself out before the grab.
        poll.start(300);
        open();
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (!poll.isActive())
                loop.quit();
        });
        check.start(20);
        if (poll.isActive())
            loop.exec();
        return done;
    }

    QString directory() const { return _directory; }

private:
    template <typename T>
    static T *find()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto window = qobject_cast<T *>(widget);
            if (window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed())
                return window;
        }
        return nullptr;
    }

    QString _directory;
};

/// Runs the event loop until `condition` holds or `msec` have passed; whether it holds.
inline bool waitUntil(const std::function<bool()> &condition, int msec = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < msec)
        QTest::qWait(50);
    return condition();
}

/// Whether the web view inside `window` has drawn its page: more than one colour in the view.
inline bool webPageDrawn(QWidget *window)
{
    auto view = window->findChild<QWebEngineView *>();
    const QImage picture = view ? view->grab().toImage() : QImage();
    for (int y = 0; y < picture.height(); y += 4) {
        for (int x = 0; x < picture.width(); x += 4) {
            if (picture.pixel(x, y) != picture.pixel(0, 0))
                return true;
        }
    }
    return false;
}
