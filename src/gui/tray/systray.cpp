/*
 * Runs the tray icon and feeds the QML window behind it: the program's singletons are registered
 * for QML, the engine gets its image providers and network factory, and the window is loaded from
 * the resources. The calls have an order: instance() builds the tray, setTrayEngine() prepares an
 * engine, and create() loads the window into it, or skips the load when there is no engine.
 * Signals about users then refresh the activity model and the app list. Placement is a chain of
 * static functions on rectangles and points: edge, reference point, then a position kept inside
 * the screen. Notifications go over D-Bus, with the icon's balloon as fallback.
 */
#include "tray/systray.h"

#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "desktop/trayprobe.h"
#include "folders/folderman.h"
#include "tray/activitylistmodel.h"
#include "tray/imageprovider.h"
#include "tray/svgimageprovider.h"
#include "tray/unifiedsearchresultimageprovider.h"
#include "tray/userappsmodel.h"
#include "tray/usermodel.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QVariantMap>

#include <algorithm>

namespace FHC {

Q_LOGGING_CATEGORY(lcSystray, "tidewell.gui.systray", QtInfoMsg)

namespace {
    // The static is built on first use and returned by reference, so that the setter can write
    // through it.
    QString &notificationService()
    {
        static QString service = QStringLiteral("org.freedesktop.Notifications");
        return service;
    }

    int &notificationTimeout()
    {
        static int msec = 5000;
        return msec;
    }

    // Milliseconds asked for the fallback balloon. The time the D-Bus service has to answer is a
    // separate value, notificationTimeout().
    constexpr int balloonMs = 10000;

    // The engine must not take the program's singletons as its own.
    template <typename T>
    QObject *existing(T *object)
    {
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
        return object;
    }

    constexpr int edgeMargin = 4;
    // Shared by the whole process rather than held by one tray, so a tray made after the first was
    // deleted still uses the override.
    std::function<QRect()> iconGeometryOverride;
    const char windowFile[] = "qrc:/qml/src/gui/tray/Window.qml";
}

Systray *Systray::instance()
{
    // Whoever deleted the tray gets a new one on the next request, never a dangling pointer.
    static QPointer<Systray> tray;
    if (!tray)
        tray = new Systray;
    return tray;
}

// instance() stores the pointer only after this constructor has returned. Nothing run from here
// may call instance(): the nested call would still see null and build another tray.
Systray::Systray()
{
    registerQmlTypes();
    connect(UserModel::instance(), &UserModel::newUserSelected, this, &Systray::slotNewUserSelected);
    connect(UserModel::instance(), &UserModel::addAccount, this, &Systray::openAccountWizard);
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &Systray::showWindow);
}

void Systray::registerQmlTypes()
{
    // A second tray (after the first was deleted) must not register twice.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    const char *uri = qmlModuleUri();
    qmlRegisterSingletonType<UserModel>(uri, 1, 0, "UserModel", [](QQmlEngine *, QJSEngine *) { return existing(UserModel::instance()); });
    qmlRegisterSingletonType<UserAppsModel>(uri, 1, 0, "UserAppsModel",
        [](QQmlEngine *, QJSEngine *) { return existing(UserAppsModel::instance()); });
    qmlRegisterSingletonType<Theme>(uri, 1, 0, "Theme", [](QQmlEngine *, QJSEngine *) { return existing(Theme::instance()); });
    // Registering only stores the callback. It runs when an engine first needs the singleton, so
    // doing this during construction does not call Systray::instance() too early.
    qmlRegisterSingletonType<Systray>(uri, 1, 0, "Systray", [](QQmlEngine *, QJSEngine *) { return existing(Systray::instance()); });
}

// Call this before create(), with an engine that is not null. _trayEngine turns null by itself
// when the engine is deleted, which is why later uses test it first.
void Systray::setTrayEngine(QQmlApplicationEngine *engine)
{
    _trayEngine = engine;
    // The engine keeps the address of this member without owning it, so the tray has to live as
    // long as the engine may ask for network managers.
    engine->setNetworkAccessManagerFactory(&_accessManagerFactory);
    engine->addImportPath(QStringLiteral("qrc:/qml/theme"));
    // addImageProvider() hands the ownership of each provider to the engine.
    engine->addImageProvider(QStringLiteral("avatars"), new ImageProvider);
    engine->addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
    engine->addImageProvider(QStringLiteral("unified-search-result-icon"), new UnifiedSearchResultImageProvider);
}

void Systray::create()
{
    if (_trayEngine) {
        // Set before load(), so that the window's first bindings can already find activityModel.
        // Without accounts it stays unset until slotNewUserSelected() runs.
        if (!AccountManager::instance()->accounts().isEmpty())
            _trayEngine->rootContext()->setContextProperty(QStringLiteral("activityModel"), UserModel::instance()->currentActivityModel());
        _trayEngine->load(QUrl(QString::fromLatin1(windowFile)));
    }
    // Emitted after the load, because handlers declared in the window's QML exist only from then
    // on.
    emit hideWindow();
    emit activated(QSystemTrayIcon::Unknown);

    // _syncIsPaused starts out true, and one folder that is not paused is enough to clear it. With
    // all folders paused, or with no folder, it keeps its value.
    for (Folder *folder : FolderMan::instance()->map()) {
        if (!folder->syncPaused()) {
            _syncIsPaused = false;
            break;
        }
    }
}

// Setting the property again replaces the previous user's model, and QML re-evaluates what is
// bound to it. The app list is rebuilt even without an engine.
void Systray::slotNewUserSelected()
{
    if (_trayEngine)
        _trayEngine->rootContext()->setContextProperty(QStringLiteral("activityModel"), UserModel::instance()->currentActivityModel());
    UserAppsModel::instance()->buildAppList();
}

void Systray::setNotificationService(const QString &service)
{
    notificationService() = service;
}

void Systray::setNotificationTimeout(int msec)
{
    notificationTimeout() = msec;
}

void Systray::showMessage(const QString &title, const QString &message, MessageIcon icon)
{
    auto bus = QDBusConnection::sessionBus();
    // A missing bus is known at once, so the balloon is shown directly and no call is made.
    if (!bus.isConnected()) {
        QSystemTrayIcon::showMessage(title, message, icon, balloonMs);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(notificationService(), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The argument types make up the D-Bus signature of Notify, hence the casts to fixed-width
    // integers. The 0 replaces no earlier notification, and the -1 leaves the display time to the
    // service.
    call << Theme::instance()->appNameGUI() << quint32(0) << QStringLiteral("quaystone") << title << message << QStringList()
         << QVariantMap() << qint32(-1);
    // Never waited for on this thread: a service that hangs must not freeze the windows and the socket API.
    auto watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, notificationTimeout()), this);
    // With the tray as context, the lambda is dropped if the tray goes away before the reply. The
    // texts are captured by value, since showMessage() has long returned by then.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, title, message, icon](QDBusPendingCallWatcher *finished) {
        // Not a plain delete, as the watcher is still emitting finished() at this point.
        finished->deleteLater();
        if (!finished->isError())
            return;
        qCInfo(lcSystray) << "No notification service:" << finished->error().message();
        QSystemTrayIcon::showMessage(title, message, icon, balloonMs);
    });
}

void Systray::setToolTip(const QString &tip)
{
    // The base class is named because a bare setToolTip() would call this method again without
    // end. The two-argument arg() fills both places in one pass, so a "%1" inside the tip stays as
    // it is.
    QSystemTrayIcon::setToolTip(tr("%1: %2").arg(Theme::instance()->appNameGUI(), tip));
}

QString Systray::windowTitle() const
{
    return Theme::instance()->appNameGUI();
}

bool Systray::useNormalWindow() const
{
    if (!trayAvailable())
        return true;
    return ConfigFile().showMainDialogAsNormalWindow();
}

void Systray::pauseResumeSync()
{
    const bool wasPaused = _syncIsPaused;
    // One switch for all folders, flipped without looking at them. If create() found a folder
    // running, the flag is false and the first call pauses; the next call resumes, including
    // folders that had been paused singly before.
    _syncIsPaused = !_syncIsPaused;
    if (wasPaused)
        slotUnpauseAllFolders();
    else
        slotPauseAllFolders();
}

void Systray::setPauseOnAllFoldersHelper(bool pause)
{
    // Raw pointers, to compare with folder->accountState(). A folder whose account the manager
    // does not list is left untouched.
    QList<AccountState *> accounts;
    for (const AccountStatePtr &state : AccountManager::instance()->accounts())
        accounts.append(state.data());
    for (Folder *folder : FolderMan::instance()->map()) {
        if (!accounts.contains(folder->accountState()))
            continue;
        // Pausing sets the flag first and then terminates the run; resuming only clears the flag.
        folder->setSyncPaused(pause);
        if (pause)
            folder->slotTerminateSync();
    }
}

void Systray::forceWindowInit(QQuickWindow *window) const
{
    // Shown once so that the native window exists before the first real show.
    window->show();
    window->hide();
}

QScreen *Systray::currentScreen() const
{
    // The icon's screen where the tray host says where the icon is, else the cursor's.
    const QRect icon = iconGeometry();
    const QPoint probe = icon.isEmpty() ? QCursor::pos() : icon.center();
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->geometry().contains(probe))
            return screen;
    }
    // Reached when the point lies on no screen, for example in the gap beside a smaller monitor.
    // It can be null when there is no screen at all, which positionWindow() checks.
    return QGuiApplication::primaryScreen();
}

QRect Systray::iconGeometry() const
{
    return iconGeometryOverride ? iconGeometryOverride() : geometry();
}

void Systray::setIconGeometrySource(std::function<QRect()> source)
{
    iconGeometryOverride = std::move(source);
}

void Systray::positionWindow(QQuickWindow *window) const
{
    if (useNormalWindow())
        return;
    QScreen *screen = currentScreen();
    if (!screen)
        return;
    window->setScreen(screen);
    const QRect icon = iconGeometry();
    qCDebug(lcSystray) << "screenRect:" << screen->geometry() << "availableRect:" << screen->availableGeometry()
                       << "trayIconGeometry:" << icon;
    // Everything here is in virtual desktop coordinates: a screen to the right of one 1920 pixels
    // wide may start at x 1920. The functions below therefore compare with left() and top(), not
    // with 0.
    window->setPosition(
        computeWindowPosition(screen->geometry(), screen->availableGeometry(), icon, QCursor::pos(), window->geometry().size()));
}

// Returns the first side where the available area falls short, tried in the order top, bottom,
// left, right. For a screen 1080 high with 1040 available from the same top, the bottoms are 1079
// and 1039, so the edge is Bottom. Panels at both top and left give Top.
Systray::TaskBarPosition Systray::taskbarEdge(const QRect &screenRect, const QRect &availableRect)
{
    if (availableRect.top() > screenRect.top())
        return TaskBarPosition::Top;
    if (availableRect.bottom() < screenRect.bottom())
        return TaskBarPosition::Bottom;
    if (availableRect.left() > screenRect.left())
        return TaskBarPosition::Left;
    if (availableRect.right() < screenRect.right())
        return TaskBarPosition::Right;
    return TaskBarPosition::Top;
}

Systray::TaskBarPosition Systray::iconEdge(const QRect &screenRect, const QRect &availableRect, const QRect &iconGeometry)
{
    if (iconGeometry.isEmpty())
        return taskbarEdge(screenRect, availableRect);
    // A panel that reserves its strip holds the icon outside the available area.
    const QPoint centre = iconGeometry.center();
    // With the available area ending at y 1039, a 20 pixel icon at y 1050 has its centre at 1059
    // and gives Bottom.
    if (centre.y() > availableRect.bottom())
        return TaskBarPosition::Bottom;
    if (centre.y() < availableRect.top())
        return TaskBarPosition::Top;
    if (centre.x() < availableRect.left())
        return TaskBarPosition::Left;
    if (centre.x() > availableRect.right())
        return TaskBarPosition::Right;
    // One that reserves nothing: the screen edge nearest to the icon; in a corner, the bottom or top,
    // as panels along them are the common ones.
    const int toTop = iconGeometry.top() - screenRect.top();
    const int toBottom = screenRect.bottom() - iconGeometry.bottom();
    const int toLeft = iconGeometry.left() - screenRect.left();
    const int toRight = screenRect.right() - iconGeometry.right();
    if (std::min(toTop, toBottom) <= std::min(toLeft, toRight))
        return toBottom < toTop ? TaskBarPosition::Bottom : TaskBarPosition::Top;
    return toRight < toLeft ? TaskBarPosition::Right : TaskBarPosition::Left;
}

QPoint Systray::computeWindowReferencePoint(const QRect &screenRect, const QRect &availableRect, const QRect &iconGeometry,
    const QPoint &cursor)
{
    // Status-notifier hosts do not say where the icon is; the click was under the cursor.
    const bool iconKnown = !iconGeometry.isEmpty();
    const QPoint anchor = iconKnown ? iconGeometry.center() : cursor;
    const TaskBarPosition edge = iconEdge(screenRect, availableRect, iconGeometry);
    // The room beside the icon: the available area less the icon's side, for a panel that reserves nothing.
    QRect room = availableRect;
    if (iconKnown) {
        switch (edge) {
        case TaskBarPosition::Bottom:
            // min() takes the tighter limit of panel and icon. Over a reserved strip the available
            // area already ends above the icon and stays; otherwise an icon at y 1058 moves the
            // bottom up to 1057.
            room.setBottom(std::min(room.bottom(), iconGeometry.top() - 1));
            break;
        case TaskBarPosition::Left:
            room.setLeft(std::max(room.left(), iconGeometry.right() + 1));
            break;
        case TaskBarPosition::Right:
            room.setRight(std::min(room.right(), iconGeometry.left() - 1));
            break;
        case TaskBarPosition::Top:
            room.setTop(std::max(room.top(), iconGeometry.bottom() + 1));
            break;
        }
    }
    switch (edge) {
    case TaskBarPosition::Bottom:
        // Only the coordinate across the edge comes from the room, here 1057 - 4 = 1053. The one
        // along the edge is the anchor's, so a window centred on it may still stick out sideways
        // until computeWindowPosition() shifts it.
        return { anchor.x(), room.bottom() - edgeMargin };
    case TaskBarPosition::Left:
        return { room.left() + edgeMargin, anchor.y() };
    case TaskBarPosition::Right:
        return { room.right() - edgeMargin, anchor.y() };
    case TaskBarPosition::Top:
        break;
    }
    return { anchor.x(), room.top() + edgeMargin };
}

QPoint Systray::computeWindowPosition(const QRect &screenRect, const QRect &availableRect, const QRect &iconGeometry,
    const QPoint &cursor, const QSize &size)
{
    // computeWindowReferencePoint() derives the edge again from the same arguments, so both steps
    // agree on it.
    const TaskBarPosition edge = iconEdge(screenRect, availableRect, iconGeometry);
    return computeWindowPosition(screenRect, computeWindowReferencePoint(screenRect, availableRect, iconGeometry, cursor), size, edge);
}

// The reference is the middle of the window side that faces the edge: the window hangs below it
// for Top, stands above it for Bottom, and extends to the right for Left and to the left for
// Right.
QPoint Systray::computeWindowPosition(const QRect &screenRect, const QPoint &reference, const QSize &size, TaskBarPosition edge)
{
    const int width = size.width();
    const int height = size.height();
    int left = reference.x() - width / 2;
    int top = reference.y();
    switch (edge) {
    case TaskBarPosition::Bottom:
        top = reference.y() - height;
        break;
    case TaskBarPosition::Left:
        left = reference.x();
        top = reference.y() - height / 2;
        break;
    case TaskBarPosition::Right:
        left = reference.x() - width;
        top = reference.y() - height / 2;
        break;
    case TaskBarPosition::Top:
        break;
    }

    // The reference rectangle's right and bottom lie one pixel beyond the window.
    int dx = 0;
    // Example: a 400 by 600 window at Bottom with reference (1809, 1035) starts at (1609, 435).
    // Its right end, 2009, passes 1919, so dx is 1919 - 2009 - 4 = -94 and the window opens at x
    // 1515; y already fits.
    if (left < screenRect.left())
        dx = screenRect.left() - left + edgeMargin;
    else if (left + width > screenRect.right())
        dx = screenRect.right() - (left + width) - edgeMargin;
    int dy = 0;
    if (top < screenRect.top())
        dy = screenRect.top() - top + edgeMargin;
    else if (top + height > screenRect.bottom())
        dy = screenRect.bottom() - (top + height) - edgeMargin;

    qCDebug(lcSystray) << "taskbarScreenEdge:" << edge << "screenRect:" << screenRect << "windowRect (reference)"
                       << QRect(left, top, width, height) << "windowRect (adjusted)" << QRect(left + dx, top + dy, width, height);
    return { left + dx, top + dy };
}

} // namespace FHC
