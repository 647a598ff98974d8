// The tray window, loaded by the tray controller as the program loads it.

#include "screenshots/trayshots.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "accounts/connectionvalidator.h"
#include "app/farhavengui.h"
#include "common/journal/syncjournaldb.h"
#include "common/journal/syncjournalfilerecord.h"
#include "config/theme.h"
#include "desktop/trayprobe.h"
#include "fixtures/accountfixture.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "propagation/progressdispatcher.h"
#include "propagation/progressinfo.h"
#include "screenshots/shooter.h"
#include "screenshots/shotfolder.h"
#include "server/testserver.h"
#include "tray/activitylistmodel.h"
#include "tray/qmltypes.h"
#include "tray/systray.h"
#include "tray/unifiedsearchresultslistmodel.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QCursor>
#include <QDateTime>
#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>

using namespace FHC;

namespace {

// Drives the program's own tray window through a fixed series of scenes and saves a picture of
// each. The test server is filled first, then an account is restored and connected to it, and only
// then does the tray load its window, so what the window shows has come through the program's
// usual models. The scenes share one account and one photo folder, and each starts from what the
// one before left behind; that is why menus are closed, search terms cleared and staged errors
// removed between them. Two shots take in the whole screen with a mock panel, the others grab a
// single window.
const QString alice = QStringLiteral("alice");


/// Saves what the window shows once `ready` says it is complete (or after the wait).
bool shootWindow(Shooter &shooter, const QString &name, QQuickWindow *window, const std::function<bool()> &ready = {})
{
    // A scene that never gets ready is only warned about: the picture is still taken, and the
    // result tells just whether it could be saved. A null window skips the wait, as the condition
    // would dereference it.
    if (!window || !waitFor([&] { return window->isExposed() && (!ready || ready()); }))
        qWarning("%s: not ready, shot as it stands", qPrintable(name));
    // The condition is never true, so this waits out its whole limit.
    waitFor([] { return false; }, 400); // the scene settles, images arrive
    const QImage picture = window ? window->grabWindow() : QImage();
    // The image format follows from the file name's suffix, so callers pass the name with ".png".
    // With a null window the picture is null and the shot counts as failed.
    return !picture.isNull() && picture.save(shooter.directory() + QLatin1Char('/') + name);
}


/// Whether the tooltip attached to `item` is open.
bool toolTipOpen(QQuickItem *item)
{
    // The attached object is a plain QObject child of the item, not a visual one, and its class is
    // private to Qt Quick Controls, hence the test by class name and the access by property.
    for (QObject *child : item->children()) {
        if (child->inherits("QQuickToolTipAttached")) {
            auto tip = child->property("toolTip").value<QObject *>();
            return tip && tip->property("opened").toBool();
        }
    }
    // An item without an attached tooltip object counts as closed, so this can be polled from the
    // start.
    return false;
}

/// The first item of the window, depth first, that `wanted` accepts.
QQuickItem *findItem(QQuickWindow *window, const std::function<bool(QQuickItem *)> &wanted)
{
    // The walk calls itself, which needs a named std::function rather than an auto lambda. A
    // parent is tested before its children, so an outer match wins over one nested in it.
    const std::function<QQuickItem *(QQuickItem *)> walk = [&](QQuickItem *item) -> QQuickItem * {
        if (wanted(item))
            return item;
        // Visual children, not QObject children: in QML the two trees can differ, and rows made by
        // a view hang in the visual one.
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = walk(child))
                return found;
        }
        return nullptr;
    };
    return walk(window->contentItem());
}

// Null when nothing bears the name. If several items share it, the first in depth-first order is
// returned.
QQuickItem *named(QQuickWindow *window, const QString &name)
{
    return findItem(window, [&](QQuickItem *item) { return item->objectName() == name; });
}

/// The activity row whose title reads `title`.
QQuickItem *rowTitled(QQuickWindow *window, const QString &title)
{
    return findItem(window, [&](QQuickItem *item) {
        // Rows waiting to be reused are hidden and show an old entry.
        if (item->objectName() != QLatin1String("activityItem") || !item->isVisible())
            return false;
        // The whole text must match, markup characters included, so callers pass the title exactly
        // as the row's text property holds it.
        const auto titles = item->findChildren<QQuickItem *>(QStringLiteral("activityTitle"));
        return std::any_of(titles.cbegin(), titles.cend(), [&](QQuickItem *t) { return t->property("text").toString() == title; });
    });
}

// One entry of the activity feed, dated back from now: 0.2 hours gives -720 seconds, twelve
// minutes ago. Relative times keep the ages shown in the pictures the same from run to run.
QJsonObject activity(int id, const QString &subject, const QString &object, double hoursAgo, const QString &objectId = QString())
{
    QJsonObject a {
        { QStringLiteral("activity_id"), id },
        { QStringLiteral("type"), QStringLiteral("file_changed") },
        { QStringLiteral("object_type"), QStringLiteral("files") },
        { QStringLiteral("subject"), subject },
        { QStringLiteral("message"), QString() },
        { QStringLiteral("object_name"), object },
        { QStringLiteral("link"), QStringLiteral("https://cloud.example/apps/files/?id=%1").arg(id) },
        { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addSecs(qint64(-hoursAgo * 3600)).toString(Qt::ISODate) },
    };
    // Without an id the key is left out altogether rather than sent empty. The entries that carry
    // one are tied to a file by it, as the file activity dialog needs.
    if (!objectId.isEmpty())
        a.insert(QStringLiteral("object_id"), objectId);
    return a;
}

// Every notification is dated ten minutes back. The message may be empty, and the actions keep the
// order given here.
QJsonObject notification(int id, const QString &objectType, const QString &subject, const QString &message, const QJsonArray &actions)
{
    return {
        { QStringLiteral("notification_id"), id },
        { QStringLiteral("object_type"), objectType },
        { QStringLiteral("subject"), subject },
        { QStringLiteral("message"), message },
        { QStringLiteral("link"), QStringLiteral("https://cloud.example/apps/talk") },
        { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addSecs(-600).toString(Qt::ISODate) },
        { QStringLiteral("actions"), actions },
    };
}

// The type is an HTTP method for actions such as accepting or declining, or "WEB" for the reply
// action. The link is the same placeholder for all of them.
QJsonObject action(const QString &label, const QString &type, bool primary)
{
    return { { QStringLiteral("label"), label }, { QStringLiteral("link"), QStringLiteral("https://cloud.example/act") },
        { QStringLiteral("type"), type }, { QStringLiteral("primary"), primary } };
}

QJsonObject hit(const QString &title, const QString &subline)
{
    return { { QStringLiteral("title"), title }, { QStringLiteral("subline"), subline },
        { QStringLiteral("resourceUrl"), QStringLiteral("https://cloud.example/x") } };
}

// A function of its own because the list is needed twice: when the server is filled, and again
// after the scene that empties the providers.
QJsonArray searchProviders()
{
    return { QJsonObject { { QStringLiteral("id"), QStringLiteral("files") }, { QStringLiteral("name"), QStringLiteral("Files") }, { QStringLiteral("order"), 1 } },
        QJsonObject { { QStringLiteral("id"), QStringLiteral("mail") }, { QStringLiteral("name"), QStringLiteral("Mail") }, { QStringLiteral("order"), 2 } } };
}

// Has to run before the account connects, so that the first connection already meets these
// capabilities, activities and notifications.
void seedServer(TestServer::Server &server)
{
    server.mergeCapabilities(QJsonObject {
        { QStringLiteral("activity"), QJsonObject { { QStringLiteral("apiv2"), QJsonArray { QStringLiteral("filters") } } } },
        { QStringLiteral("notifications"), QJsonObject { { QStringLiteral("ocs-endpoints"), QJsonArray { QStringLiteral("list") } } } },
        { QStringLiteral("user_status"), QJsonObject { { QStringLiteral("enabled"), true }, { QStringLiteral("supports_emoji"), true } } },
    });
    server.userStatus().mergeStatus(alice, { { QStringLiteral("status"), QStringLiteral("online") }, { QStringLiteral("icon"), QStringLiteral("🌴") },
        { QStringLiteral("message"), QStringLiteral("Back on Monday") } });
    const QString base = server.url().toString();
    server.setNavigationApps({
        QJsonObject { { QStringLiteral("id"), QStringLiteral("files") }, { QStringLiteral("name"), QStringLiteral("Files") },
            { QStringLiteral("href"), base + QStringLiteral("/apps/files") }, { QStringLiteral("icon"), QString() }, { QStringLiteral("order"), 1 } },
        QJsonObject { { QStringLiteral("id"), QStringLiteral("hollin") }, { QStringLiteral("name"), QStringLiteral("Chat") },
            { QStringLiteral("href"), base + QStringLiteral("/apps/hollin") }, { QStringLiteral("icon"), QString() }, { QStringLiteral("order"), 2 } },
    });
    // Ids fall as the entries get older, from 41 at twelve minutes to 36 at ninety hours. There
    // are six because the first shot waits for six rows, and the last three share one object id
    // because the file activity shot waits for three.
    server.activities().setActivities(alice, {
        activity(41, QStringLiteral("You changed budget.ods"), QStringLiteral("/Docs/budget.ods"), 0.2),
        activity(40, QStringLiteral("Bob shared <b>Holiday</b> with you"), QStringLiteral("/Holiday"), 5),
        activity(39, QStringLiteral("You created notes.md"), QStringLiteral("/Docs/notes.md"), 30),
        activity(38, QStringLiteral("Bob commented on IMG_1.jpg"), QStringLiteral("/Photos/IMG_1.jpg"), 50, QStringLiteral("4711ocinstance")),
        activity(37, QStringLiteral("You changed IMG_1.jpg"), QStringLiteral("/Photos/IMG_1.jpg"), 70, QStringLiteral("4711ocinstance")),
        activity(36, QStringLiteral("You created IMG_1.jpg"), QStringLiteral("/Photos/IMG_1.jpg"), 90, QStringLiteral("4711ocinstance")),
    });
    // The titles double as keys: the more-actions scene finds Carol's row by its exact subject, so
    // a change here must be made there too.
    server.notifications().setNotifications(alice, {
        notification(3, QStringLiteral("chat"), QStringLiteral("Bob mentioned you in “Planning”"), QStringLiteral("Can you check the figures?"),
            { action(QStringLiteral("View"), QStringLiteral("GET"), true), action(QStringLiteral("Reply"), QStringLiteral("WEB"), false) }),
        notification(2, QStringLiteral("remote_share"), QStringLiteral("Carol wants to share “Invoices”"), QString(),
            { action(QStringLiteral("Accept"), QStringLiteral("POST"), true), action(QStringLiteral("Decline"), QStringLiteral("DELETE"), false),
                action(QStringLiteral("Later"), QStringLiteral("POST"), false) }),
    });
    auto &search = server.search();
    search.setProviders(alice, searchProviders());
    search.setEntries(alice, QStringLiteral("files"), { hit(QStringLiteral("budget 2024.ods"), QStringLiteral("in Docs")),
        hit(QStringLiteral("budget <draft>.ods"), QStringLiteral("in Docs/Old")) });
    QJsonArray mails;
    // Six mails against a page size of five: the first page leaves one over, which is what gives
    // the results something more to load.
    for (int i = 1; i <= 6; ++i)
        mails.append(hit(QStringLiteral("Re: budget, round %1").arg(i), QStringLiteral("From Bob, %1 days ago").arg(i)));
    search.setEntries(alice, QStringLiteral("mail"), mails);
    search.setPageSize(QStringLiteral("mail"), 5);
}

// Five files of 4 MB each, two of them done: the window is told of 2 of 5 files and 8 of 20 MB. No
// file is really sent.
ProgressInfo someProgress()
{
    ProgressInfo progress;
    progress._status = ProgressInfo::Propagation;
    SyncFileItem item;
    item._instruction = TREELAY_INSTRUCTION_NEW;
    item._direction = SyncFileItem::Up;
    item._type = ItemTypeFile;
    item._size = 4 * 1000 * 1000;
    for (int n = 1; n <= 5; ++n) {
        item._file = QStringLiteral("IMG_%1.jpg").arg(n);
        progress.adjustTotalsForFile(item);
    }
    // These names must be among those counted in the loop above, or the finished files would not
    // belong to the totals.
    for (int n = 1; n <= 2; ++n) {
        item._file = QStringLiteral("IMG_%1.jpg").arg(n);
        progress.setProgressComplete(item);
    }
    return progress;
}

/**
 * A panel along the bottom that reserves no strip of the screen, as many
 * Linux desktops have, the icon at its right end, where the tray host says
 * it is: the window opens just above the icon. The whole screen is shot.
 */
bool shootBesideBottomIcon(Shooter &shooter, Systray *tray, QQuickWindow *window, const QString &name, const QIcon &trayIcon)
{
    // The full geometry, not the available one, since the mock panel lies at the very edge of the
    // screen.
    const QRect screen = window->screen()->geometry();
    // Bypassing the window manager keeps it from moving or decorating the panel, so the geometry
    // set below is the one that holds.
    QWidget panel(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint);
    // QRect::bottom() is top + height - 1, hence 31 for a panel 32 high: on a screen 1080 high
    // bottom() is 1079, the panel starts at 1048 and ends flush at 1080.
    panel.setGeometry(screen.left(), screen.bottom() - 31, screen.width(), 32);
    panel.setStyleSheet(QStringLiteral("background: #30343a"));
    auto icon = new QLabel(&panel);
    icon->setPixmap(trayIcon.pixmap(24, 24));
    // 24 pixels in a panel of 32 leave 4 above and below; starting 40 from the right end leaves 16
    // beside the icon.
    icon->setGeometry(panel.width() - 40, 4, 24, 24);
    panel.show();
    // In screen coordinates, as the label's own position counts from the panel's corner. On a 1920
    // by 1080 screen that is (0, 1048) + (1880, 4) = (1880, 1052).
    const QRect iconRect(panel.geometry().topLeft() + icon->pos(), icon->size());
    // Set before the window is shown, because the place it opens at depends on it. The rectangle
    // is captured by value, so the source does not lean on the panel.
    Systray::setIconGeometrySource([iconRect] { return iconRect; });
    emit tray->showWindow();
    // windowHandle() is null until the panel has a native window, so it is tested before it is
    // asked.
    const bool shown = waitFor([&] { return window->isExposed() && panel.windowHandle() && panel.windowHandle()->isExposed(); });
    waitFor([] { return false; }, 600); // the scene settles, images arrive
    // Grabbing window 0 of the screen takes in the panel and all else on it, which a grab of the
    // tray window alone would not. Unlike in shootWindow(), nothing is saved if the windows did
    // not appear.
    const bool saved = shown && window->screen()->grabWindow(0).save(shooter.directory() + QLatin1Char('/') + name);
    // The source is set on the class, not on this tray object, and would outlast the call: later
    // scenes would open the window at an icon that is gone.
    Systray::setIconGeometrySource({});
    emit tray->hideWindow();
    return saved;
}

/// The account menu open, with the actions of the account at `row` open in it.
bool shootSignedOutActions(Shooter &shooter, QQuickWindow *window, int row)
{
    // A popup menu is a QObject but no visual item, so it is found through the object tree and not
    // with named().
    QObject *menu = window->findChild<QObject *>(QStringLiteral("accountMenu"));
    if (!menu)
        return false;
    // Invoking the signal runs the button's QML handler without a mouse event, so neither the
    // pointer nor the focus matters.
    QMetaObject::invokeMethod(named(window, QStringLiteral("currentAccountButton")), "clicked");
    waitFor([&] { return menu->property("opened").toBool(); });
    QQuickItem *line = nullptr;
    // The line stays null if the menu has no entry at this row, and the lookups below then end in
    // false. The caller passes the account's user id as the row.
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, line), Q_ARG(int, row));
    QObject *actions = line ? line->findChild<QObject *>(QStringLiteral("accountActionsMenu")) : nullptr;
    const auto buttons = line ? line->findChildren<QQuickItem *>(QStringLiteral("accountActionsButton")) : QList<QQuickItem *>();
    if (!actions || buttons.isEmpty())
        return false;
    // The menu opens where the mouse points, as on a click.
    QQuickItem *button = buttons.first();
    // From the button's own coordinates to the window's scene and on to the screen, since the
    // cursor is placed in screen coordinates.
    QCursor::setPos(window->mapToGlobal(button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint()));
    QMetaObject::invokeMethod(button, "clicked");
    const bool shot = shootWindow(shooter, QStringLiteral("tray-account-signed-out.png"), window,
        [&] { return actions->property("opened").toBool(); });
    QMetaObject::invokeMethod(actions, "close");
    QMetaObject::invokeMethod(menu, "close");
    return shot;
}

} // namespace

// Trouble in setting up the account or the window ends the run at once with a single entry that
// names the reason. After that a failed scene only adds its name, without ".png", and the next
// scene goes on, so one missing picture does not cost the rest.
QStringList shootTray(Shooter &shooter, TestServer::Server &server, FolderMan &folderMan, const QString &localRoot)
{
    QStringList failed;
    seedServer(server);
    // Set for the class as a whole before any term is entered, so each search starts almost at
    // once.
    UnifiedSearchResultsListModel::setSearchStartDelay(std::chrono::milliseconds(10));
    // The types must be known before tray->create() loads the QML that uses them.
    registerTrayQmlTypes();
    bool trayAvailable = true;
    // Captured by reference: clearing the variable further down is enough to make the tray look
    // absent, with no second probe to install.
    setTrayProbe([&trayAvailable] { return trayAvailable; });

    // Alice's account as the program restores it, her app password in the keychain, connected for real.
    const QString id = QStringLiteral("42");
    // The settings group and the password entry must carry the same server, user and id, and both
    // must be there before restore() reads them. If the password cannot be written, restoring is
    // not tried.
    AccountTest::writeWebFlowGroup(id, server.url(), alice);
    if (!CredsTest::writeTextEntry(AccountTest::passwordKey(server.url(), alice, id), server.createAppPassword(alice))
        || !AccountManager::instance()->restore())
        return { QStringLiteral("tray-window (no account)") };
    AccountState *state = nullptr;
    // Found by its id, as the manager may hold accounts of other scenes as well.
    for (const AccountStatePtr &restored : AccountManager::instance()->accounts()) {
        if (restored->account()->id() == id)
            state = restored.data();
    }
    if (!state)
        return { QStringLiteral("tray-window (no account)") };
    state->checkConnectivity();
    // Both conditions count: the last status may be good while another check is still running.
    // Without a connection the scenes are shot all the same, after a warning.
    if (!waitFor([state] { return state->lastConnectionStatus() == ConnectionValidator::Connected && !state->isConnectionCheckRunning(); }, 20000))
        qWarning("the tray's account did not connect");
    state->fetchNavigationApps();

    const FolderDefinition photos = shotFolder(QStringLiteral("tray-photos"), localRoot + QStringLiteral("/TrayPhotos"), QStringLiteral("/Photos"));
    Folder *folder = folderMan.addFolder(state, photos);

    UserModel *users = UserModel::instance();
    // The window shows the model's current user, so the switch comes before the user object is
    // fetched and before the window loads.
    users->switchCurrentUser(users->findUserIdForAccount(state));
    User *user = users->currentUser();
    if (folder && user)
        user->slotAddError(folder->alias(), QStringLiteral("Server replied “507 Insufficient Storage” to “PUT IMG_9.jpg”"),
            ErrorCategory::InsufficientServerSpace);

    // The GUI controller sets the tray icon, as in the program; the window is the harness's own.
    farHavenGui gui(nullptr);
    // The engine owns the windows loaded into it; the pointers taken from rootObjects() below are
    // good only as long as it lives.
    QQmlApplicationEngine engine;
    Systray *tray = Systray::instance();
    // The engine must be handed over before create(), which loads the window into it.
    tray->setTrayEngine(&engine);
    tray->create();
    // last() must not be called on an empty list, hence the test for a window that failed to load.
    auto window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().last());
    if (!window || !user || !folder)
        return { QStringLiteral("tray-window (not loaded)") };
    window->setPosition(40, 40);

    // The panel: activities, notifications with actions, the sync error, a sync in progress.
    emit tray->showWindow();
    // Placed a second time because showing the window may have moved it to the tray icon.
    window->setPosition(40, 40);
    // A staged state: no run stands behind it, so no run will end it either. The signals are
    // emitted by hand to make the window take it up. It lasts until a real run of this folder
    // replaces it, which the refused-folder scene waits for.
    folder->setSyncState(SyncResult::SyncRunning);
    emit folderMan.folderSyncStateChange(folder);
    emit folder->progressInfo(someProgress());
    ActivityListModel *activities = user->getActivityModel();
    // Six rows are the six activities the server was given; the notifications and the error come
    // on top.
    if (!shootWindow(shooter, QStringLiteral("tray-window.png"), window, [&] { return activities->rowCount() >= 6; }))
        failed.append(QStringLiteral("tray-window"));

    // The folder's sync error, the mouse on it: its message on the second line and in the tooltip.
    QQuickItem *errorRow = rowTitled(window, folder->shortGuiLocalPath());
    if (errorRow)
        QTest::mouseMove(window, errorRow->mapToScene(QPointF(errorRow->width() / 3, errorRow->height() / 2)).toPoint());
    if (!errorRow || !shootWindow(shooter, QStringLiteral("tray-folder-error.png"), window, [&] { return toolTipOpen(errorRow); }))
        failed.append(QStringLiteral("tray-folder-error"));
    // Off the row again, or its tooltip would still be open in the next pictures.
    QTest::mouseMove(window, QPoint(1, 1));

    // A notification's more-actions menu, made as it first opens.
    QQuickItem *invitation = rowTitled(window, QStringLiteral("Carol wants to share “Invoices”"));
    QQuickItem *more = invitation ? invitation->findChild<QQuickItem *>(QStringLiteral("moreActionsButton")) : nullptr;
    if (more)
        QMetaObject::invokeMethod(more, "clicked");
    // Looked up only after the click, as there is no menu to find before it.
    QObject *moreMenu = more ? more->findChild<QObject *>(QStringLiteral("moreActionsMenu")) : nullptr;
    if (!moreMenu || !shootWindow(shooter, QStringLiteral("tray-more-actions.png"), window, [&] { return moreMenu->property("opened").toBool(); }))
        failed.append(QStringLiteral("tray-more-actions"));
    if (moreMenu)
        QMetaObject::invokeMethod(moreMenu, "close");

    // A run's errors arriving at the top in passes, each shown by rows that
    // left the view, and a folder that could not start three times: one row.
    ActivityList arrived;
    // Three passes of forty make 120 errors. The names are padded to two digits: pass 1, file 7 is
    // "Scans/scan-1-07.pdf".
    for (int pass = 1; pass <= 3; ++pass) {
        for (int n = 1; n <= 40; ++n) {
            auto item = SyncFileItemPtr::create();
            item->_file = item->_originalFile = QStringLiteral("Scans/scan-%1-%2.pdf").arg(pass).arg(n, 2, 10, QLatin1Char('0'));
            item->_instruction = TREELAY_INSTRUCTION_NEW;
            item->_status = SyncFileItem::NormalError;
            item->_errorString = QStringLiteral("The file is locked by another program");
            // Sent through the dispatcher, the way a running sync reports its items, and not put
            // into the model directly.
            emit ProgressDispatcher::instance()->itemCompleted(folder->alias(), item);
        }
        // Row 0 is the newest. Waiting for this pass to reach it makes the next one arrive in a
        // list that already shows rows, instead of all 120 coming as one.
        waitFor([&] { return activities->rowCount() > 0 && activities->activityAt(0)._message.startsWith(QStringLiteral("Scans/scan-%1-").arg(pass)); });
        waitFor([] { return false; }, 100);
    }
    // The same error three times must end as one row. The shot waits for a count of exactly one,
    // so neither none nor three will do.
    for (int attempt = 0; attempt < 3; ++attempt)
        emit ProgressDispatcher::instance()->syncError(folder->alias(), QStringLiteral("Unable to find local sync folder."), ErrorCategory::GeneralError);
    const auto unfound = [&] {
        const ActivityList errors = activities->errorActivities();
        return std::count_if(errors.cbegin(), errors.cend(), [](const Activity &a) { return a._subject == QLatin1String("Unable to find local sync folder."); });
    };
    if (!shootWindow(shooter, QStringLiteral("tray-rows-arrived.png"), window, [&] { return unfound() == 1; }))
        failed.append(QStringLiteral("tray-rows-arrived"));
    // Collected first and removed in one call afterwards, so the list is not changed while it is
    // read. The "507" error matches neither test and stays for the later scenes.
    for (const Activity &error : activities->errorActivities()) {
        if (error._message.startsWith(QLatin1String("Scans/")) || error._subject == QLatin1String("Unable to find local sync folder."))
            arrived.append(error);
    }
    activities->removeActivitiesFromActivityList(arrived);

    // The activity list one wheel notch down: it moves by the desktop's wheel lines, not by a flick.
    QQuickItem *list = named(window, QStringLiteral("activityListView"));
    if (list) {
        const QPointF centre = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
        // An angle of 120 is one notch of an ordinary wheel, and negative means down. The empty
        // pixel delta and the missing scroll phase mark it as a wheel and not a touchpad.
        QWheelEvent notch(centre, window->mapToGlobal(centre.toPoint()), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window, &notch);
    }
    if (!list || !shootWindow(shooter, QStringLiteral("tray-window-scrolled.png"), window, [&] { return list->property("contentY").toReal() > 0; }))
        failed.append(QStringLiteral("tray-window-scrolled"));
    // Back to the top, where the following scenes expect the list.
    if (list)
        list->setProperty("contentY", 0);

    // The account menu, open.
    QObject *menu = window->findChild<QObject *>(QStringLiteral("accountMenu"));
    QMetaObject::invokeMethod(named(window, QStringLiteral("currentAccountButton")), "clicked");
    if (!shootWindow(shooter, QStringLiteral("tray-account-menu.png"), window, [&] { return menu->property("opened").toBool(); }))
        failed.append(QStringLiteral("tray-account-menu"));
    QMetaObject::invokeMethod(menu, "close");
    // A closing menu stays visible until its transition ends; without this wait it could show in
    // the next picture.
    waitFor([&] { return !menu->property("visible").toBool(); });

    // A server without search providers, as the try-it server: the search ends at once, nothing found.
    UnifiedSearchResultsListModel *search = user->getUnifiedSearchResultsListModel();
    // Looked up once and used again for the search that finds nothing.
    QQuickItem *nothing = named(window, QStringLiteral("searchNothingFound"));
    server.search().setProviders(alice, {});
    search->setSearchTerm(QStringLiteral("budget"));
    if (!shootWindow(shooter, QStringLiteral("tray-search-no-providers.png"), window,
            [&] { return !search->isSearchInProgress() && nothing && nothing->isVisible(); }))
        failed.append(QStringLiteral("tray-search-no-providers"));
    // The term is cleared before the providers come back, so that no search is left over from the
    // server without them.
    search->setSearchTerm(QString());
    server.search().setProviders(alice, searchProviders());

    // Search with results from two providers, one of them with more to load.
    search->setSearchTerm(QStringLiteral("budget"));
    // Two files and the first five of six mails make seven hits; the eighth row is the one that
    // offers more.
    if (!shootWindow(shooter, QStringLiteral("tray-search-results.png"), window,
            [&] { return !search->isSearchInProgress() && search->rowCount() >= 8; }))
        failed.append(QStringLiteral("tray-search-results"));

    // A search that finds nothing.
    search->setSearchTerm(QStringLiteral("quarterly <report>"));
    // No seeded title contains this term, and its angle brackets show in the picture whether it is
    // displayed as plain text.
    if (!shootWindow(shooter, QStringLiteral("tray-search-empty.png"), window, [&] { return nothing && nothing->isVisible(); }))
        failed.append(QStringLiteral("tray-search-empty"));
    search->setSearchTerm(QString());

    // The file activity dialog of a file of the folder, known to its journal.
    QFile image(folder->path() + QStringLiteral("IMG_1.jpg"));
    if (image.open(QIODevice::WriteOnly))
        image.write("jpeg");
    image.close();
    // The file id equals the object id of the three IMG_1.jpg activities; that match is what links
    // the local file to them. The path is relative to the folder. The record must be in the
    // journal before the dialog is asked for.
    SyncJournalFileRecord record;
    record._path = "IMG_1.jpg";
    record._type = ItemTypeFile;
    record._etag = "etag";
    record._fileId = "4711ocinstance";
    record._modtime = 1;
    folder->journal()->setFileRecord(record);
    emit tray->showFileActivityDialog(QStringLiteral("Photos/IMG_1.jpg"), folder->path() + QStringLiteral("IMG_1.jpg"));
    // The dialog sits in a loader inside the tray window and is not one of the engine's root
    // windows. If it did not load, the null dialog makes the shot fail.
    QObject *loader = window->findChild<QObject *>(QStringLiteral("fileActivityDialogLoader"));
    auto dialog = qobject_cast<QQuickWindow *>(loader ? loader->property("item").value<QObject *>() : nullptr);
    auto fileActivities = dialog ? dialog->property("model").value<QAbstractItemModel *>() : nullptr;
    if (!shootWindow(shooter, QStringLiteral("tray-file-activity.png"), dialog, [&] { return fileActivities && fileActivities->rowCount() >= 3; }))
        failed.append(QStringLiteral("tray-file-activity"));
    if (dialog)
        dialog->close();

    // A new folder the server refused for want of space a second and a third
    // time, held back by the error blacklist: the header, the folder's rows
    // saying what waits and until when, and the tray icon, in the whole screen.
    // With room again it goes up: all synced.
    // The panel's staged run, and the runs the file above brought, end first:
    // the header speaks for every folder. The icon speaks for every folder of
    // every account: the account page's folders, of an account the tray does
    // not show, are paused meanwhile.
    const auto othersSettled = [&] {
        // Nothing running, nothing queued, and the photo folder's staged state gone: the manager
        // knows nothing of that state, so its own two answers would not be enough.
        return !folderMan.isAnySyncRunning() && folderMan.scheduleQueue().isEmpty()
            && folder->syncResult().status() != SyncResult::SyncRunning;
    };
    if (!waitFor(othersSettled, 30000))
        qWarning("the other folders are still syncing");
    QList<Folder *> paused;
    // Folders that were paused already are left out of the list, so that the loop at the end
    // resumes only those paused here.
    for (Folder *other : folderMan.map()) {
        if (other->accountState() != state && !other->syncPaused()) {
            other->setSyncPaused(true);
            paused.append(other);
        }
    }
    // The remote directory has to exist before a folder that syncs with it is added.
    server.createDirectory(alice, QStringLiteral("/Work"));
    Folder *work = folderMan.addFolder(state, shotFolder(QStringLiteral("tray-work"), localRoot + QStringLiteral("/TrayWork"), QStringLiteral("/Work")));
    // This returns after two refusals, so the first scene of the loop needs no further run and the
    // second adds just one. The fault's id is kept to lift the refusal later.
    const int refusal = work ? refuseShotFolder(work, server, alice) : -1;
    for (const char *scene : { "tray-refused-second", "tray-refused-third" }) {
        if (work && qstrcmp(scene, "tray-refused-third") == 0)
            refuseShotFolderAgain(work);
        // The other folders must be settled too, as a sync of theirs would change the icon that is
        // about to be shot.
        if (!work || !waitFor([&] { return work->syncResult().status() == SyncResult::Error && othersSettled(); }))
            qWarning("%s: the refused folder is in state %d", scene, work ? int(work->syncResult().status()) : -1);
        // The tray's icon is read anew for each scene, as it reflects the sync state at that
        // moment.
        if (!shootBesideBottomIcon(shooter, tray, window, QLatin1String(scene) + QStringLiteral(".png"), tray->icon()))
            failed.append(QLatin1String(scene));
    }
    if (work)
        recoverShotFolder(work, server, refusal);
    // Shown again, since the shots with the mock panel leave the window hidden.
    emit tray->showWindow();
    if (!work || !shootWindow(shooter, QStringLiteral("tray-recovered.png"), window,
            [&] { return work->syncResult().status() == SyncResult::Success && othersSettled(); }))
        failed.append(QStringLiteral("tray-recovered"));
    for (Folder *other : qAsConst(paused))
        other->setSyncPaused(false);

    // Hidden first, so that the shot opens it afresh and it takes its place by the mock icon.
    emit tray->hideWindow();
    if (!shootBesideBottomIcon(shooter, tray, window, QStringLiteral("tray-window-bottom-icon.png"), Theme::instance()->applicationIcon()))
        failed.append(QStringLiteral("tray-window-bottom-icon"));

    // Without a system tray: an ordinary, square window.
    trayAvailable = false;
    // With the probe now answering no, a second window is loaded into the same engine and becomes
    // the last root object. If none was added, last() is still the old window, and the comparison
    // with it fails each of the remaining shots.
    tray->create();
    auto normal = qobject_cast<QQuickWindow *>(engine.rootObjects().last());
    // Staged once more, to show the folder as synced whatever its last run left.
    folder->setSyncState(SyncResult::Success);
    emit folderMan.folderSyncStateChange(folder);
    emit tray->showWindow();
    if (normal == window || !shootWindow(shooter, QStringLiteral("tray-normal-window.png"), normal))
        failed.append(QStringLiteral("tray-normal-window"));

    // A run's new files and one the ignore list keeps back: the summary row comes in under the errors.
    for (const QString file : { QStringLiteral("IMG_6.jpg"), QStringLiteral("IMG_6.jpg~"), QStringLiteral("IMG_7.jpg") }) {
        // The trailing "~" decides: IMG_6.jpg~ is reported as ignored, the other two as new files
        // uploaded with success.
        auto item = SyncFileItemPtr::create();
        item->_file = item->_originalFile = file;
        item->_direction = SyncFileItem::Up;
        item->_instruction = file.endsWith(QLatin1Char('~')) ? TREELAY_INSTRUCTION_IGNORE : TREELAY_INSTRUCTION_NEW;
        item->_status = file.endsWith(QLatin1Char('~')) ? SyncFileItem::FileIgnored : SyncFileItem::Success;
        user->slotItemCompleted(folder->alias(), item);
    }
    // Must equal the row's title to the letter, because rowTitled() compares whole texts.
    const QString ignoredSummary = QStringLiteral("Files from the ignore list as well as symbolic links are not synced.");
    if (normal == window || !shootWindow(shooter, QStringLiteral("tray-ignored-file.png"), normal, [&] { return rowTitled(normal, ignoredSummary) != nullptr; }))
        failed.append(QStringLiteral("tray-ignored-file"));

    // Last, as it forgets the password: logged out from the menu, the account's actions offer to log in.
    users->logout(users->findUserIdForAccount(state));
    // The id is looked up again after the logout instead of being reused; it serves as the row in
    // the account menu.
    if (normal == window || !shootSignedOutActions(shooter, normal, users->findUserIdForAccount(state)))
        failed.append(QStringLiteral("tray-account-signed-out"));
    emit tray->hideWindow();
    return failed;
}
