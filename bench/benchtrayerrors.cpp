// Error rows of a sync run in the tray: N files whose names are not valid
// UTF-8 finish with an error each, as the propagator hands them on (up to 64
// per pass of the event loop, through the folder and the progress
// dispatcher to the tray user), then the next run's reconcile phase removes
// them all. The tray window is loaded by the tray controller with its real
// activity list, once shown and once hidden. Printed per case: the longest
// stall of the event loop (the longest gap between ticks of a 2 ms timer) and
// the time until the list holds every row, or none, and a shown window has
// drawn it.
// Then the server's rows, in the same window: a list of M notifications
// fetched after a change on the server (first shown, one more added, all
// dismissed), and the pages of M server activities a refresh brings (first
// shown, refreshed with one new on top); the client keeps at most 100 of
// them. Printed per case: the longest stall and the time until the list
// shows the answer.
// Run under the test environment (offscreen, software rendering):
//   ./scripts/test-env.sh build/bin/benchtrayerrors [N ...] [--server M ...]
//   (default N: 30 300 1000; M: 20 100 500)

#include "fixtures/traywindowfixture.h"
#include "folders/folder.h"
#include "propagation/progressdispatcher.h"
#include "propagation/progressinfo.h"
#include "tray/activitylistmodel.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

using namespace FHC;

namespace {

/// How long the event loop went without running a 2 ms timer.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        _tick.setTimerType(Qt::PreciseTimer);
        _tick.setInterval(2);
        connect(&_tick, &QTimer::timeout, this, &StallMeter::note);
    }
    void start()
    {
        _longestNs = 0;
        _clock.start();
        _lastNs = 0;
        _tick.start();
    }
    void note()
    {
        const qint64 now = _clock.nsecsElapsed();
        _longestNs = std::max(_longestNs, now - _lastNs);
        _lastNs = now;
    }
    double stop()
    {
        note();
        _tick.stop();
        return _longestNs / 1e6;
    }

private:
    QTimer _tick;
    QElapsedTimer _clock;
    qint64 _lastNs = 0;
    qint64 _longestNs = 0;
};

/// Runs the event loop until `done`, checked every millisecond; false after `timeoutMs`.
bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start(1);
    loop.exec();
    return done();
}

/// Runs the event loop for `ms`.
void serveFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

SyncFileItemPtr invalidNameItem(int i)
{
    auto item = SyncFileItemPtr::create();
    item->_file = QStringLiteral("odd/bad-\\xFF-%1.txt").arg(i);
    item->_originalFile = item->_file;
    item->_instruction = TREELAY_INSTRUCTION_IGNORE;
    item->_status = SyncFileItem::NormalError;
    item->_errorString = QStringLiteral("Filename encoding is not valid");
    return item;
}

/// A notification of the server's, `secsAgo` old.
QJsonObject serverNotification(int id, int secsAgo)
{
    return {
        { QStringLiteral("notification_id"), id },
        { QStringLiteral("object_type"), QStringLiteral("call") },
        { QStringLiteral("subject"), QStringLiteral("Call %1").arg(id) },
        { QStringLiteral("message"), QStringLiteral("Message %1").arg(id) },
        { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addSecs(-secsAgo).toString(Qt::ISODate) },
        { QStringLiteral("actions"), QJsonArray() },
    };
}

/// `count` notifications with ids from `firstId` down, a minute apart, newest first.
QJsonArray serverNotifications(int count, int firstId)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(serverNotification(firstId - i, 60 * i));
    return list;
}

class Bench : public TrayWindowTest::Fixture
{
public:
    bool setUp()
    {
        if (!startWindowSuite() || !loadWindow())
            return false;
        _folder = addFolder(_alice, QStringLiteral("f"));
        return _folder && showWindow() && settle();
    }
    void tearDown() { stopWindowSuite(); }

    void runCase(int n, bool shown)
    {
        if (shown && !_window->isVisible() && !(showWindow() && settle()))
            return;
        if (!shown && _window->isVisible()) {
            emit Systray::instance()->hideWindow();
            serveFor(100);
        }
        ActivityListModel *model = UserModel::instance()->currentActivityModel();
        const int before = model->rowCount();

        StallMeter meter;
        QElapsedTimer total;
        // Added: the propagator's passes, each finishing up to 64 items.
        int fed = 0;
        std::function<void()> pass = [&] {
            for (int started = 0; started < 64 && fed < n; ++started, ++fed)
                QMetaObject::invokeMethod(_folder, "slotItemCompleted", Qt::DirectConnection, Q_ARG(FHC::SyncFileItemPtr, invalidNameItem(fed)));
            if (fed < n)
                QTimer::singleShot(0, _folder, pass);
        };
        meter.start();
        total.start();
        QTimer::singleShot(0, _folder, pass);
        const bool added = runUntil([&] { return model->rowCount() == before + n; }, 600000) && drawn(shown);
        const double addMs = total.nsecsElapsed() / 1e6;
        serveFor(50);
        const double addStall = meter.stop();

        // Removed: the reconcile phase of the next run finds none of the files.
        ProgressInfo reconcile;
        reconcile._status = ProgressInfo::Reconcile;
        meter.start();
        total.restart();
        QTimer::singleShot(0, _folder, [&] { ProgressDispatcher::instance()->setProgressInfo(_folder->alias(), reconcile); });
        const bool removed = runUntil([&] { return model->rowCount() == before; }, 600000) && drawn(shown);
        const double removeMs = total.nsecsElapsed() / 1e6;
        serveFor(50);
        const double removeStall = meter.stop();

        std::printf("%-7s N=%5d  add: longest stall %8.1f ms, total %9.1f ms%s   remove: longest stall %8.1f ms, total %9.1f ms%s\n",
            shown ? "shown" : "hidden", n, addStall, addMs, added ? "" : " (unfinished)", removeStall, removeMs, removed ? "" : " (unfinished)");
        std::fflush(stdout);
    }

    /// Notifications fetched after the server's list changed, as a push event or a poll fetches them.
    void runNotifications(int m, bool shown)
    {
        if (!showOrHide(shown))
            return;
        User *user = UserModel::instance()->currentUser();
        const QString alice = QStringLiteral("alice");
        const auto fetch = [&](const char *what, const QJsonArray &list) {
            _server->notifications().setNotifications(alice, list);
            StallMeter meter;
            QElapsedTimer total;
            meter.start();
            total.start();
            user->slotRefreshNotifications();
            const bool done = runUntil([&] { return !user->isFetchingNotifications(); }, 600000) && drawn(shown);
            const double ms = total.nsecsElapsed() / 1e6;
            serveFor(50);
            std::printf("%-7s M=%5d  notifications, %-10s longest stall %8.1f ms, total %9.1f ms%s\n", shown ? "shown" : "hidden", m, what,
                meter.stop(), ms, done ? "" : " (unfinished)");
            std::fflush(stdout);
        };
        fetch("first:", serverNotifications(m, 100000));
        fetch("one more:", serverNotifications(m + 1, 100001));
        fetch("none:", QJsonArray());
    }

    /// The pages of a refresh of server activities, as showing the window or a push event starts it.
    void runActivities(int m, bool shown)
    {
        if (!showOrHide(shown))
            return;
        ActivityListModel *model = UserModel::instance()->currentActivityModel();
        const auto refresh = [&](const char *what, int firstId) {
            QJsonArray list;
            for (int i = 0; i < m; ++i) {
                QJsonObject a { { QStringLiteral("activity_id"), firstId - i }, { QStringLiteral("type"), QStringLiteral("file_changed") },
                    { QStringLiteral("object_type"), QStringLiteral("files") }, { QStringLiteral("subject"), QStringLiteral("Activity %1").arg(firstId - i) },
                    { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addSecs(-60 * i).toString(Qt::ISODate) } };
                list.append(a);
            }
            _server->activities().setActivities(QStringLiteral("alice"), list);
            StallMeter meter;
            QElapsedTimer total;
            meter.start();
            total.start();
            model->slotRefreshActivity();
            // The view asks for the next page when it nears the list's end; here every page is asked for.
            const bool done = runUntil(
                                  [&] {
                                      if (!model->currentlyFetching() && model->canFetchMore(QModelIndex()))
                                          model->fetchMore(QModelIndex());
                                      return model->doneFetching() && !model->currentlyFetching();
                                  },
                                  600000)
                && drawn(shown);
            const double ms = total.nsecsElapsed() / 1e6;
            serveFor(50);
            std::printf("%-7s M=%5d  activities,    %-10s longest stall %8.1f ms, total %9.1f ms%s\n", shown ? "shown" : "hidden", m, what,
                meter.stop(), ms, done ? "" : " (unfinished)");
            std::fflush(stdout);
        };
        refresh("first:", 100000);
        refresh("one more:", 100001);
    }

private:
    bool showOrHide(bool shown)
    {
        if (shown && !_window->isVisible())
            return showWindow() && settle();
        if (!shown && _window->isVisible()) {
            emit Systray::instance()->hideWindow();
            serveFor(100);
        }
        return true;
    }

    /// A shown window's next frame; nothing for a hidden one.
    bool drawn(bool shown)
    {
        if (!shown)
            return true;
        bool swapped = false;
        const auto connection = QObject::connect(_window, &QQuickWindow::frameSwapped, [&swapped] { swapped = true; });
        _window->update();
        const bool done = runUntil([&swapped] { return swapped; }, 5000);
        QObject::disconnect(connection);
        return done;
    }

    /// Showing the window fetches activities and notifications: their answers first.
    bool settle()
    {
        User *user = UserModel::instance()->currentUser();
        ActivityListModel *model = UserModel::instance()->currentActivityModel();
        const bool idle = runUntil([&] { return !model->currentlyFetching() && !user->isFetchingNotifications(); }, 20000);
        serveFor(200);
        return idle;
    }

    Folder *_folder = nullptr;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // One warning per error row: the program writes them to its log file; here they would flood the terminal.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QList<int> sizes;
    QList<int> serverSizes;
    bool server = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--server"))
            server = true;
        else
            (server ? serverSizes : sizes).append(arg.toInt());
    }
    if (sizes.isEmpty())
        sizes = { 30, 300, 1000 };
    if (serverSizes.isEmpty())
        serverSizes = { 20, 100, 500 };

    Bench bench;
    if (!bench.setUp()) {
        std::fprintf(stderr, "could not set up the tray window over the test server\n");
        return 1;
    }
    for (const bool shown : { true, false }) {
        for (const int n : qAsConst(sizes))
            bench.runCase(n, shown);
    }
    for (const bool shown : { true, false }) {
        for (const int m : qAsConst(serverSizes)) {
            bench.runNotifications(m, shown);
            bench.runActivities(m, shown);
        }
    }
    bench.tearDown();
    return 0;
}
