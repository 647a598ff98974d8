// The tray controller: what the window's QML finds, loading the window,
// the paused flag and pausing every account's folders, the tooltip,
// desktop notifications and where the panel goes on the screen. The tray
// is one per process, so the functions run as one story.

#include "config/theme.h"
#include "desktop/trayprobe.h"
#include "fixtures/fakenotifications.h"
#include "fixtures/trayfixture.h"
#include "tray/activitylistmodel.h"
#include "tray/qmltypes.h"
#include "tray/systray.h"
#include "tray/user.h"
#include "tray/userappsmodel.h"
#include "tray/usermodel.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleHints>
#include <QWheelEvent>

using namespace FHC;
using namespace TrayTest;

namespace {
using Edge = Systray::TaskBarPosition;
}

// Runs the tray through one QML engine and two accounts that initTestCase() sets up and all
// functions share. Qt Test runs the functions in the order they are declared, and state carries
// over: create() is first called in noFolderLeavesSyncPaused(), and later functions use the window
// and context it set up. A function that changes the probe, the current user, the timeout or the
// icon source puts it back at its end. The closing functions call the static placement
// calculations with fixed rectangles, so their results don't depend on the real screen.
class TestSystray : public QObject, public TrayTest::Fixture
{
    Q_OBJECT

    std::unique_ptr<QQmlApplicationEngine> _engine;
    // The second account, filled in by connectedAlice(). It gives the pause and user switching
    // functions something besides _alice to reach.
    AccountStatePtr _offline;

    Systray *tray() const { return Systray::instance(); }

    // Builds one object from inline QML in the shared engine. The component is local, but the
    // created object outlives it and belongs to the caller, hence the unique_ptr at each call.
    // Source that doesn't compile or can't be created gives null, with the errors in the log.
    QObject *loadQml(const QByteArray &source)
    {
        QQmlComponent component(_engine.get());
        component.setData(source, QUrl(QStringLiteral("qrc:/test.qml")));
        QObject *object = component.create();
        if (!object)
            qWarning() << component.errors();
        return object;
    }

private slots:
    void initTestCase()
    {
        // A tray that is reported present keeps useNormalWindow() false, which
        // qmlSeesTheProgramsSingletons() reads through QML and positionWindow() needs before it
        // places anything.
        setTrayProbe([] { return true; });
        // The types must be registered before any QML that imports them is compiled.
        registerTrayQmlTypes();
        QVERIFY(initSocketSuite());
        QVERIFY(initServer());
        _alice = connectedAlice(&_offline);
        QVERIFY(_alice && _offline);
        _engine = std::make_unique<QQmlApplicationEngine>();
        tray()->setTrayEngine(_engine.get());
    }
    void cleanupTestCase()
    {
        // The engine goes first, so that its window and bindings are gone before the fixture takes
        // down what they are bound to.
        _engine.reset();
        stopAll();
    }

    void engineGetsProvidersAndImports()
    {
        QVERIFY(_engine->imageProvider(QStringLiteral("avatars")));
        QVERIFY(_engine->imageProvider(QStringLiteral("svgimage-custom-color")));
        QVERIFY(_engine->imageProvider(QStringLiteral("unified-search-result-icon")));
        QVERIFY(_engine->importPathList().contains(QStringLiteral("qrc:/qml/theme")));
        QVERIFY(_engine->networkAccessManagerFactory());
        // The manager is checked by class name through its meta-object. The engine makes it with
        // the factory checked above, so this shows which class the factory builds.
        QVERIFY(_engine->networkAccessManager()->inherits("FHC::AccessManager"));
    }

    // Holds each singleton in a property and compares pointers, so a second instance made for QML
    // would fail even if it had the same contents.
    void qmlSeesTheProgramsSingletons()
    {
        std::unique_ptr<QObject> object(loadQml(R"(
            import QtQuick 2.15
            import io.quaystone.tray 1.0
            import Style 1.0
            QtObject {
                property var users: UserModel
                property var apps: UserAppsModel
                property var theme: Theme
                property var tray: Systray
                property string title: Systray.windowTitle
                property bool normal: Systray.useNormalWindow
                property color blue: Style.twBlue
                property var summary: SyncStatusSummary {}
                property var activities: ActivityListModel {}
                property var fileActivities: FileActivityListModel {}
            })"));
        QVERIFY(object);
        QCOMPARE(object->property("users").value<QObject *>(), UserModel::instance());
        QCOMPARE(object->property("apps").value<QObject *>(), UserAppsModel::instance());
        QCOMPARE(object->property("theme").value<QObject *>(), Theme::instance());
        QCOMPARE(object->property("tray").value<QObject *>(), tray());
        QCOMPARE(object->property("title").toString(), Theme::instance()->appNameGUI());
        QCOMPARE(object->property("normal").toBool(), false);
        QCOMPARE(object->property("blue").value<QColor>(), Theme::instance()->wizardHeaderBackgroundColor());
        // The three models are created by QML itself, so there is no instance to compare with; not
        // null is enough. The name is the failure message.
        for (const char *name : { "summary", "activities", "fileActivities" })
            QVERIFY2(object->property(name).value<QObject *>(), name);
        // The search model comes only from a user.
        std::unique_ptr<QObject> search(loadQml("import io.quaystone.tray 1.0\nUnifiedSearchResultsListModel {}"));
        // Creation has to fail here, so the warning loadQml() logs for it is expected.
        QVERIFY(!search);
        // The engine took none of them over.
        object.reset();
        // Objects that JavaScript owns are deleted through deferred deletion once nothing refers
        // to them. No event loop runs here, so those deletions are delivered by hand; a singleton
        // the engine had claimed would be gone before the rowCount() call.
        _engine->collectGarbage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(UserModel::instance()->rowCount() > 0);
    }

    void wheelScrollsInSteps_data()
    {
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<QPoint>("pixels");
        QTest::addColumn<Qt::ScrollPhase>("phase");
        QTest::addColumn<qreal>("start");
        QTest::addColumn<qreal>("end");
        // One notch is an angle of 120 and scrolls 20 pixels for each line in the system setting.
        // With 3 lines that is 60 pixels. Taking the setting from the style hints keeps the rows
        // valid on desktops set differently.
        const qreal notch = 20.0 * QGuiApplication::styleHints()->wheelScrollLines();
        QTest::newRow("one notch down") << QPoint(0, -120) << QPoint() << Qt::NoScrollPhase << 0.0 << notch;
        QTest::newRow("two notches up") << QPoint(0, 240) << QPoint() << Qt::NoScrollPhase << 500.0 << 500.0 - 2 * notch;
        // The angle decides and the pixel delta is ignored: -40 is a third of 120, so with a 60
        // pixel notch the list goes from 10 to 30, not to 17.
        QTest::newRow("touch pad, a third of a notch") << QPoint(0, -40) << QPoint(0, -7) << Qt::ScrollUpdate << 10.0 << 10.0 + notch / 3;
        QTest::newRow("kept at the top") << QPoint(0, 120) << QPoint() << Qt::NoScrollPhase << 10.0 << 0.0;
        // Ten notches would run far past the end. The last position is the content height less the
        // visible height, 1000 - 100 = 900.
        QTest::newRow("kept at the bottom") << QPoint(0, -1200) << QPoint() << Qt::NoScrollPhase << 850.0 << 900.0;
    }
    void wheelScrollsInSteps()
    {
        QFETCH(QPoint, angle);
        QFETCH(QPoint, pixels);
        QFETCH(Qt::ScrollPhase, phase);
        QFETCH(qreal, start);
        QFETCH(qreal, end);
        std::unique_ptr<QObject> flickable(loadQml(R"(
            import QtQuick 2.15
            import org.kde.kirigami 2.15 as Kirigami
            Flickable {
                id: list
                width: 100; height: 100; contentHeight: 1000
                Kirigami.WheelHandler { target: list }
            })"));
        QVERIFY(flickable);
        flickable->setProperty("contentY", start);
        // The constructor takes the pixel delta before the angle delta, the reverse of the column
        // order.
        QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), pixels, angle, Qt::NoButton, Qt::NoModifier, phase, false);
        // The event is delivered directly and synchronously to the item, so no window has to be
        // shown and contentY can be read straight after.
        QCoreApplication::sendEvent(flickable.get(), &wheel);
        QVERIFY(wheel.isAccepted());
        QCOMPARE(flickable->property("contentY").toReal(), end);
    }

    void noFolderLeavesSyncPaused()
    {
        // create() takes the flag from the folders; none, or all paused, keep it set.
        Folder *paused = addFolder(_alice, QStringLiteral("paused"));
        // Paused before create(), because create() is what reads the folders' state into the flag.
        paused->setSyncPaused(true);
        // Both spies must be in place before create(), which emits the two signals while it runs.
        QSignalSpy hidden(tray(), &Systray::hideWindow);
        QSignalSpy activated(tray(), &QSystemTrayIcon::activated);
        tray()->create();
        QCOMPARE(hidden.size(), 1);
        QCOMPARE(activated.size(), 1);
        QCOMPARE(activated.first().at(0).toInt(), int(QSystemTrayIcon::Unknown));
        QVERIFY(tray()->syncIsPaused());
        // create() also publishes the current user's model to the root context, where the window's
        // QML looks it up by this name.
        QCOMPARE(_engine->rootContext()->contextProperty(QStringLiteral("activityModel")).value<QObject *>(),
            static_cast<QObject *>(UserModel::instance()->currentActivityModel()));

        // The window is there, hidden.
        QCOMPARE(_engine->rootObjects().size(), 1);
        auto window = qobject_cast<QQuickWindow *>(_engine->rootObjects().first());
        QVERIFY(window);
        QVERIFY(!window->isVisible());
        QVERIFY(!tray()->isOpen());
    }

    // Calls create() again, now with unpaused folders, so the flag starts out clear. Each
    // pauseResumeSync() then flips the flag and carries the new value to the folders of both
    // accounts, the one in _offline included.
    void pauseAndResumeReachEveryAccount()
    {
        Folder *own = addFolder(_alice, QStringLiteral("own"));
        Folder *other = addFolder(_offline, QStringLiteral("other"));
        QVERIFY(!own->syncPaused() && !other->syncPaused());
        tray()->create();
        QVERIFY(!tray()->syncIsPaused());

        tray()->pauseResumeSync();
        QVERIFY(tray()->syncIsPaused());
        // Walks the whole folder map, not just own and other, so any other folder in it must
        // follow too.
        for (Folder *folder : _folderMan->map())
            QVERIFY2(folder->syncPaused(), qPrintable(folder->alias()));
        QCOMPARE(own->syncResult().status(), SyncResult::Paused);

        tray()->pauseResumeSync();
        QVERIFY(!tray()->syncIsPaused());
        for (Folder *folder : _folderMan->map())
            QVERIFY2(!folder->syncPaused(), qPrintable(folder->alias()));
    }

    // The context property has to follow the current user, otherwise the window would go on
    // showing the previous user's activities.
    void newUserRepointsActivityModel()
    {
        UserModel *users = UserModel::instance();
        const int other = users->findUserIdForAccount(_offline.data());
        users->switchCurrentUser(other);
        QCOMPARE(_engine->rootContext()->contextProperty(QStringLiteral("activityModel")).value<QObject *>(),
            static_cast<QObject *>(users->user(other)->getActivityModel()));
        // Makes _alice the current user again for the functions that follow.
        users->switchCurrentUser(users->findUserIdForAccount(_alice.data()));
    }

    void tooltipNamesTheProgram()
    {
        tray()->setToolTip(QStringLiteral("Syncing"));
        QCOMPARE(tray()->toolTip(), Theme::instance()->appNameGUI() + QStringLiteral(": Syncing"));
    }

    void messagesGoToTheNotificationService()
    {
        FakeNotifications service(QStringLiteral("io.quaystone.test.TrayNotifications"));
        QVERIFY(service.isRegistered());
        // The markup in the text shows that the body reaches the service unchanged, neither
        // escaped nor stripped.
        tray()->showMessage(QStringLiteral("Title"), QStringLiteral("<b>text</b>"));
        // The call arrives over D-Bus while events are processed, so the check has to wait for it.
        QTRY_COMPARE(service.received, QStringList { QStringLiteral("Title|<b>text</b>") });
    }

    // A service that never answers: the program goes on serving its events at
    // once, and the icon's own balloon stands in once the answer is overdue.
    void hungNotificationServiceFreezesNothing()
    {
        FakeNotifications service(QStringLiteral("io.quaystone.test.HungNotifications"), FakeNotifications::Replies::Never);
        QVERIFY(service.isRegistered());
        // Short enough, in milliseconds, for the answer to become overdue well within the time
        // QTRY_VERIFY waits.
        Systray::setNotificationTimeout(200);
        CredsTest::LogRecorder log;
        QElapsedTimer roundTrip;
        roundTrip.start();
        tray()->showMessage(QStringLiteral("Sync error"), QStringLiteral("text"));
        QEventLoop loop;
        // A zero timer fires on the loop's first turn, so exec() returns as soon as events are
        // served again. The elapsed time therefore covers showMessage() plus one turn of the loop.
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
        const qint64 elapsed = roundTrip.elapsed();
        // The limit lies below the 200 ms timeout: a showMessage() that waited for the answer
        // would take at least 200 ms and fail here.
        QVERIFY2(elapsed < 100, QByteArray::number(elapsed));
        QTRY_COMPARE(service.received, QStringList { QStringLiteral("Sync error|text") });
        // This log line marks the fallback, which comes only after the timeout has passed.
        QTRY_VERIFY(log.text().contains(QStringLiteral("No notification service:")));
        Systray::setNotificationTimeout(5000);
    }

    void addingAnAccountOpensTheWindow()
    {
        QSignalSpy shown(tray(), &Systray::showWindow);
        AccountPtr account = AccountManager::instance()->createAccount();
        // The URL is set before the account is added, so whoever hears of the new account finds it
        // complete.
        account->setUrl(_server->url());
        AccountManager::instance()->addAccount(account);
        // Checked without running an event loop: the signal must come from within addAccount(),
        // and only once.
        QCOMPARE(shown.size(), 1);
    }

    void normalWindowWithoutTray()
    {
        // useNormalWindow() follows the probe at once, both here and when it is switched back
        // below, so the answer can't be one remembered from start-up.
        setTrayProbe([] { return false; });
        QVERIFY(tray()->useNormalWindow());
        // No placement then: the window keeps where it is.
        QQuickWindow window;
        window.setPosition(123, 45);
        tray()->positionWindow(&window);
        QCOMPARE(window.position(), QPoint(123, 45));
        // Placement works only with a tray, so windowOpensAboveBottomIcon() depends on the probe
        // being put back.
        setTrayProbe([] { return true; });
        QVERIFY(!tray()->useNormalWindow());
    }

    // The program's placement takes the icon's place from the tray host: a
    // bottom panel's icon opens the window just above it.
    void windowOpensAboveBottomIcon()
    {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Leaves 8 pixels to the right of the icon and 4 below it, as in a panel along the bottom.
        // The icon is nearer to the bottom than to the right, which makes the bottom its edge.
        const QRect icon(screen.right() - 31, screen.bottom() - 27, 24, 24);
        Systray::setIconGeometrySource([icon] { return icon; });
        QQuickWindow window;
        window.resize(300, 400);
        tray()->positionWindow(&window);
        // Cleared before the checks, since a failing check returns from the function at once and
        // would leave the made-up icon in place.
        Systray::setIconGeometrySource({});
        const QRect placed(window.position(), window.size());
        QVERIFY2(screen.contains(placed), qPrintable(QStringLiteral("%1,%2").arg(placed.x()).arg(placed.y())));
        QVERIFY(placed.bottom() < icon.top());
        // With no strip reserved the gap is 6: four free pixels and the usual one from each of
        // QRect's inclusive edges, as in icon top 868 and window bottom 862.
        QVERIFY(icon.top() - placed.bottom() < 10);
    }

    // The reference point lies 4 pixels inside the available area at the panel's edge, level with
    // the icon's centre. QRect's right() and bottom() are inclusive, so an area 860 high ends at
    // 859 and gives 855, while one starting at 22 gives 26.
    void referencePoint_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<int>("edge");
        QTest::addColumn<QPoint>("reference");
        const QPoint cursor(700, 300);
        QTest::newRow("panel at the top") << QRect(0, 22, 1440, 878) << QRect(1420, 0, 20, 22) << int(Edge::Top) << QPoint(1429, 26);
        QTest::newRow("panel at the bottom") << QRect(0, 0, 1440, 860) << QRect(100, 860, 20, 40) << int(Edge::Bottom) << QPoint(109, 855);
        QTest::newRow("panel on the left") << QRect(48, 0, 1392, 900) << QRect(0, 400, 48, 48) << int(Edge::Left) << QPoint(52, 423);
        QTest::newRow("panel on the right") << QRect(0, 0, 1392, 900) << QRect(1392, 10, 48, 48) << int(Edge::Right) << QPoint(1387, 33);
        // Nothing is reserved, so the area's own edge would give 4 and put the window over the
        // icon. The icon's height of 22 plus the margin gives 26 instead.
        QTest::newRow("no panel reserved: below the icon") << QRect(0, 0, 1440, 900) << QRect(1420, 0, 20, 22) << int(Edge::Top)
                                                           << QPoint(1429, 26);
        // Only the coordinate along the panel comes from the cursor; the other still comes from
        // the panel's edge.
        QTest::newRow("empty icon geometry: the cursor") << QRect(0, 22, 1440, 878) << QRect() << int(Edge::Top) << QPoint(cursor.x(), 26);
    }
    void referencePoint()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, icon);
        QFETCH(int, edge);
        QFETCH(QPoint, reference);
        const QRect screen(0, 0, 1440, 900);
        QCOMPARE(int(Systray::taskbarEdge(screen, available)), edge);
        // The point must equal the cursor in referencePoint_data(), which the row with the empty
        // icon expects.
        QCOMPARE(Systray::computeWindowReferencePoint(screen, available, icon, QPoint(700, 300)), reference);
    }

    // The window is centred on the reference point along the panel, starts from it on the other
    // axis, and is then kept 4 pixels inside the screen.
    void windowPosition_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QPoint>("reference");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("edge");
        QTest::addColumn<QPoint>("position");
        const QRect screen(0, 0, 1440, 900);
        QTest::newRow("centred under the icon") << screen << QPoint(700, 26) << QSize(400, 510) << int(Edge::Top) << QPoint(500, 26);
        // Centring would give 1430 - 200 = 1230. The largest allowed x is 1439 - 4 - 400 = 1035.
        QTest::newRow("past the right edge") << screen << QPoint(1430, 26) << QSize(400, 510) << int(Edge::Top) << QPoint(1035, 26);
        QTest::newRow("past the left edge") << screen << QPoint(10, 26) << QSize(400, 510) << int(Edge::Top) << QPoint(4, 26);
        // When both margins can't be kept the left one wins: the right limit would be 299 - 4 -
        // 400 = -105, yet the result is 4.
        QTest::newRow("wider than the screen") << QRect(0, 0, 300, 900) << QPoint(150, 26) << QSize(400, 510) << int(Edge::Top) << QPoint(4, 26);
        // Vertically it is the other way round. The bottom margin wins, 499 - 4 - 510 = -15, and
        // the top of the window goes off the screen.
        QTest::newRow("too tall below the panel") << QRect(0, 0, 1440, 500) << QPoint(700, 26) << QSize(400, 510) << int(Edge::Top)
                                                  << QPoint(500, -15);
        // The limits count from the screen's own origin: 1440 + 1920 - 1 - 4 - 400 = 2955.
        QTest::newRow("second screen") << QRect(1440, 0, 1920, 1080) << QPoint(3350, 26) << QSize(400, 510) << int(Edge::Top)
                                       << QPoint(2955, 26);
        // With the panel below, the reference is the window's lower end: 855 - 510 = 345.
        QTest::newRow("panel at the bottom") << screen << QPoint(700, 855) << QSize(400, 510) << int(Edge::Bottom) << QPoint(500, 345);
        QTest::newRow("panel at the bottom, at the corner") << screen << QPoint(1430, 855) << QSize(400, 510) << int(Edge::Bottom)
                                                            << QPoint(1035, 345);
        QTest::newRow("panel on the left") << screen << QPoint(52, 423) << QSize(400, 510) << int(Edge::Left) << QPoint(52, 168);
        QTest::newRow("panel on the left, at the top") << screen << QPoint(52, 30) << QSize(400, 510) << int(Edge::Left) << QPoint(52, 4);
        QTest::newRow("panel on the right") << screen << QPoint(1387, 423) << QSize(400, 510) << int(Edge::Right) << QPoint(987, 168);
        // Centring gives 880 - 255 = 625, held to 899 - 4 - 510 = 385. The x is 1387 - 400 = 987.
        QTest::newRow("panel on the right, at the bottom") << screen << QPoint(1387, 880) << QSize(400, 510) << int(Edge::Right)
                                                           << QPoint(987, 385);
    }
    void windowPosition()
    {
        QFETCH(QRect, screen);
        QFETCH(QPoint, reference);
        QFETCH(QSize, size);
        QFETCH(int, edge);
        QFETCH(QPoint, position);
        QCOMPARE(Systray::computeWindowPosition(screen, reference, size, Edge(edge)), position);
    }

    // Where the tray host says where the icon is, the window opens beside it, on
    // the icon's edge, wholly within the available area; where it does not, at
    // the panel's edge under the cursor. Unless a row says otherwise, the panel
    // reserves no strip: the available area is the whole screen.
    void windowBesideIcon_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<int>("edge");
        QTest::addColumn<QPoint>("position");
        const QRect whole(0, 0, 1440, 900);
        // The window ends above the icon, not at the screen's edge: 868 - 5 - 510 = 353, where 5
        // is the margin of 4 plus one for the inclusive edge.
        QTest::newRow("bottom right") << whole << QRect(1400, 868, 24, 24) << int(Edge::Bottom) << QPoint(1035, 353);
        QTest::newRow("bottom left") << whole << QRect(8, 868, 24, 24) << int(Edge::Bottom) << QPoint(4, 353);
        // The icon touches the right and the bottom edge alike; the bottom wins such a tie.
        QTest::newRow("bottom corner") << whole << QRect(1416, 876, 24, 24) << int(Edge::Bottom) << QPoint(1035, 361);
        // The reserved strip reaches higher than the icon, so the area sets the limit: 859 - 4 -
        // 510 = 345 instead of 353.
        QTest::newRow("bottom, the panel's strip reserved") << QRect(0, 0, 1440, 860) << QRect(1400, 868, 24, 24) << int(Edge::Bottom)
                                                            << QPoint(1035, 345);
        QTest::newRow("top right") << whole << QRect(1400, 4, 24, 24) << int(Edge::Top) << QPoint(1035, 32);
        QTest::newRow("left") << whole << QRect(4, 400, 24, 24) << int(Edge::Left) << QPoint(32, 156);
        QTest::newRow("right") << whole << QRect(1412, 400, 24, 24) << int(Edge::Right) << QPoint(1007, 156);
        // The icon is 12 pixels from the right and 16 from the bottom, so the right edge is
        // chosen. Centring on it would give 871 - 255 = 616, held to 385.
        QTest::newRow("right, the panel's strip reserved") << QRect(0, 0, 1392, 900) << QRect(1404, 860, 24, 24) << int(Edge::Right)
                                                           << QPoint(987, 385);
        // With neither an icon nor a strip the edge falls back to the top, even though the cursor
        // passed in is at y 880, near the bottom.
        QTest::newRow("no icon geometry: the top, at the cursor") << whole << QRect() << int(Edge::Top) << QPoint(500, 4);
        QTest::newRow("no icon geometry: the panel's edge") << QRect(0, 0, 1440, 860) << QRect() << int(Edge::Bottom) << QPoint(500, 345);
    }
    void windowBesideIcon()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, icon);
        QFETCH(int, edge);
        QFETCH(QPoint, position);
        const QRect screen(0, 0, 1440, 900);
        const QSize size(400, 510);
        QCOMPARE(int(Systray::iconEdge(screen, available, icon)), edge);
        const QPoint placed = Systray::computeWindowPosition(screen, available, icon, QPoint(700, 880), size);
        QCOMPARE(placed, position);
        QVERIFY(available.contains(QRect(placed, size)));
        // An empty rectangle intersects nothing, so this check has weight only in the rows that
        // give an icon.
        QVERIFY(!QRect(placed, size).intersects(icon));
    }
};

// The class has Q_OBJECT but is defined in a .cpp file, so its moc output has to be included after
// it.
QTEST_MAIN(TestSystray)
#include "testsystray.moc"
