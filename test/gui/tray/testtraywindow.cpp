// The tray window offscreen, loaded by the tray controller over the real
// models of alice's account on the test server: its two window modes, the
// account menu, the header buttons, activity rows with their actions, the
// file activity dialog and the unified search views. The window and its
// models are one per process, so the functions run as one story.

#include "fixtures/logindialog.h"
#include "fixtures/openedurls.h"
#include "fixtures/scriptedprompter.h"
#include "fixtures/traywindowfixture.h"
#include "network/jobs/jsonapijob.h"
#include "propagation/progressdispatcher.h"
#include "propagation/progressinfo.h"
#include "tray/activitylistmodel.h"
#include "tray/fileactivitylistmodel.h"
#include "tray/syncstatussummary.h"
#include "tray/unifiedsearchresultslistmodel.h"
#include "tray/user.h"
#include "tray/userappsmodel.h"
#include "tray/usermodel.h"

#include <QQmlContext>
#include <QScopeGuard>
#include <QSignalSpy>

using namespace FHC;
using namespace TrayTest;
using namespace TrayWindowTest;

// QTest::addColumn and QFETCH store each value in a QVariant, so the link vector that
// activityButtons_data passes to activityButtons must be a declared metatype. The macro has to
// stand outside any namespace and ahead of the first use.
Q_DECLARE_METATYPE(QVector<FHC::ActivityLink>)

namespace {

const QString alice = QStringLiteral("alice");

// Builds one action of a notification row. activityButtons looks an action up again by its label,
// so the labels within one row have to differ. The default address suits actions whose target the
// test does not compare.
ActivityLink link(const QString &label, const QByteArray &verb, bool primary, const QString &url = QStringLiteral("https://cloud.example/act"))
{
    ActivityLink l;
    l._label = label;
    l._verb = verb;
    l._primary = primary;
    l._link = url;
    return l;
}

// Describes one app as the test server's navigation reply lists it. The addresses are derived from
// the server's own URL, so id "files" gives the server's URL followed by "/apps/files", with
// "/icon.svg" added for the icon.
QJsonObject navigationApp(const QUrl &server, const QString &id, const QString &name)
{
    return { { QStringLiteral("id"), id }, { QStringLiteral("name"), name }, { QStringLiteral("href"), server.toString() + QStringLiteral("/apps/") + id },
        { QStringLiteral("icon"), server.toString() + QStringLiteral("/apps/") + id + QStringLiteral("/icon.svg") }, { QStringLiteral("order"), 1 } };
}

/// The ToolTip attached to `item`, found among its children without the controls' private headers.
QObject *toolTipOf(QQuickItem *item)
{
    // An attached object is a QObject child of the item it is attached to and not a visual child,
    // hence children() instead of childItems(). The class is matched by name because its header is
    // private. Without a tooltip the result is null, which the caller has to check.
    for (QObject *child : item->children()) {
        if (child->inherits("QQuickToolTipAttached"))
            return child;
    }
    return nullptr;
}

// Keeps one string for each item, in the order given. An item without a text property adds an
// empty string and is not skipped, so positions in the result match positions in the input.
QStringList texts(const QList<QQuickItem *> &items)
{
    QStringList out;
    for (QQuickItem *item : items)
        out.append(item->property("text").toString());
    return out;
}

/// The rows of a filled activity list, of which the newest arrive later, one
/// model change at a time: as an insert above, or as a reset of the whole list.
class ArrivingRows : public QAbstractListModel
{
public:
    // The number of rows held back is fixed here, so the source list must be filled before this is
    // built. With 40 rows and 30 shown, _first is 10: row 0 here is row 10 of the source, and the
    // ten rows above it are still to arrive. The source is borrowed and must outlive this model.
    ArrivingRows(ActivityListModel *all, int shown)
        : _all(all)
        , _first(all->rowCount() - shown)
    {
    }
    // A list model has no rows below a valid parent, hence the zero. At the top level the count
    // grows as _first shrinks: 40 - 10 gives 30, and after two arrivals 40 - 8 gives 32.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : _all->rowCount() - _first; }
    // Shifts the row by the number held back and asks the source, so a delegate reads exactly the
    // roles and values it would get from the real activity model.
    QVariant data(const QModelIndex &index, int role) const override { return _all->data(_all->index(index.row() + _first), role); }
    QHash<int, QByteArray> roleNames() const override { return _all->roleNames(); }

    // Lets the next `count` held-back rows in at the top. An insert needs at least one row, since
    // with zero the announced range would end before it starts; zero makes sense with a reset,
    // which then rebuilds the same rows. The count must not exceed what is still held back.
    void arrive(int count, bool asReset)
    {
        if (asReset)
            beginResetModel();
        else
            beginInsertRows(QModelIndex(), 0, count - 1);
        // The offset has to change between the begin and end calls. Views take the old row count
        // as valid until the begin call and read the new rows from the end call on.
        _first -= count;
        if (asReset)
            endResetModel();
        else
            endInsertRows();
    }

private:
    // Not owned. Its signals are not forwarded, so rows added to the source after construction
    // would shift the data here without any view being told.
    ActivityListModel *_all;
    int _first;
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and state carries over: accounts,
// the files in docs, the server's replies and the current user. A new function therefore has to
// leave alice as the current user with her sync views showing, and has to go before the one that
// signs her out.
class TestTrayWindow : public QObject, public TrayWindowTest::Fixture
{
    Q_OBJECT

    AccountState *_other = nullptr;
    // Alice's one sync folder. Syncing is held for the whole run, so tests set its state and emit
    // its signals by hand to play the part of a sync run.
    Folder *_docs = nullptr;
    // Collects the addresses the client asks to open. The list is not cleared between functions,
    // so tests note its size first and compare against that.
    OpenedUrls _opened;
    // Answers the client's questions from a queue. A test must append its choice before the action
    // that asks, and can compare the size of askedChoices before and after to see how often it was
    // asked.
    PromptTest::ScopedPrompter _prompter;
    // A plain second window that takes the activation away from the tray window. It is a member so
    // that it outlives the helper that shows it.
    QWindow _otherWindow;

    UserModel *users() const { return UserModel::instance(); }
    // Resolved anew at each call through the current user. After switchCurrentUser the same call
    // gives the other account's model, so a pointer or a spy taken earlier still refers to the
    // previous one.
    ActivityListModel *activities() const { return users()->currentActivityModel(); }
    UnifiedSearchResultsListModel *search() const { return users()->currentUser()->getUnifiedSearchResultsListModel(); }
    // Reads the model out of the header item itself, so the tests check the very summary object
    // the window displays and not a second one of their own.
    SyncStatusSummary *summary() const { return item(QStringLiteral("syncStatus"))->property("model").value<SyncStatusSummary *>(); }

    QObject *accountMenu() const { return object(QStringLiteral("accountMenu")); }
    // The account menu mixes account lines with fixed entries and a separator, so the lines are
    // picked by object name. They come in the order of the user model, which lets tests index the
    // result with findUserIdForAccount.
    QList<QQuickItem *> userLines() const
    {
        QList<QQuickItem *> lines;
        for (QQuickItem *entry : menuEntries(accountMenu())) {
            if (entry->objectName() == QLatin1String("userLine"))
                lines.append(entry);
        }
        return lines;
    }
    QObject *actionsMenuOf(QQuickItem *line) const { return line->findChild<QObject *>(QStringLiteral("accountActionsMenu")); }
    // Returns null when the line's menu has no entry of that name. An entry that exists but is
    // hidden is found too, which setStatusOnlyWhereAllowed relies on.
    QQuickItem *actionEntry(QQuickItem *line, const QString &name) const
    {
        for (QQuickItem *entry : menuEntries(actionsMenuOf(line))) {
            if (entry->objectName() == name)
                return entry;
        }
        return nullptr;
    }

    // The click is sent only when the menu is not already visible, so calling this on an open menu
    // leaves it open. A failed check in this helper returns from the helper alone; the calling
    // test goes on, though it is recorded as failed.
    void openAccountMenu()
    {
        if (!accountMenu()->property("visible").toBool())
            click(item(QStringLiteral("currentAccountButton")));
        // A popup turns visible when it starts to appear and opened once its enter transition is
        // done. Waiting for the latter keeps later clicks from reaching a menu still on its way
        // in.
        QTRY_VERIFY(accountMenu()->property("opened").toBool());
    }

    QList<QQuickItem *> rows() const
    {
        // The view applies model changes at its next polish; until then it shows the delegates of before.
        QQuickItem *view = item(QStringLiteral("activityListView"));
        QMetaObject::invokeMethod(view, "forceLayout");
        return itemsNamed(view, QStringLiteral("activityItem"));
    }
    /// The row whose title reads `title`; delegates of a list before its last reset may linger a moment.
    QQuickItem *rowTitled(const QString &title) const
    {
        // A list view creates delegates just for the rows in or near its viewport, so null can
        // also mean that the row is scrolled away. Rows appear asynchronously, which is why
        // callers poll this in a QTRY macro before using the result.
        for (QQuickItem *row : rows()) {
            if (itemNamed(row, QStringLiteral("activityTitle"))->property("text").toString() == title)
                return row;
        }
        return nullptr;
    }
    /// The window active, then another one of the desktop's.
    void activateAnotherWindow()
    {
        // The tray window must really be active first. Otherwise showing the other window takes
        // nothing away from it, no change of its active state occurs, and whatever the tray window
        // does on losing activation is not exercised.
        _window->requestActivate();
        QTRY_VERIFY(_window->isActive());
        _otherWindow.resize(50, 50);
        _otherWindow.show();
        _otherWindow.requestActivate();
        QTRY_VERIFY(_otherWindow.isActive());
    }

    /// Showing the window refreshes the rows from the server; rows added before the replies come would be replaced.
    bool showWindowSettled()
    {
        // Activities and notifications come by separate requests, so both flags have to clear. If
        // the window cannot be shown the wait is skipped, and if the requests do not end within
        // qWaitFor's default timeout the result is false; callers put the whole in QVERIFY.
        return showWindow() && QTest::qWaitFor([this] { return !activities()->currentlyFetching() && !users()->currentUser()->isFetchingNotifications(); });
    }
    /// Notifications of alice's account made by the client itself, newest on top.
    void showNotifications(const QList<Activity> &list)
    {
        activities()->clearNotifications();
        // Goes through the list backwards so that its first entry is added last. For { A, B } the
        // model gets B and then A, which leaves A on top.
        for (auto it = list.crbegin(); it != list.crend(); ++it)
            activities()->addNotificationToActivityList(*it);
        // The rows are looked up by subject, so on return each one has a delegate the test can
        // click. This works for lists short enough to fit the view.
        for (const Activity &a : list)
            QTRY_VERIFY(rowTitled(a._subject));
    }

    /// No request of the main list is under way.
    bool mainListIdle() const { return !activities()->currentlyFetching() && activities()->findChildren<JsonApiJob *>().isEmpty(); }
    QObject *fileActivityLoader() const { return object(QStringLiteral("fileActivityDialogLoader")); }
    // The loader's item property is null while the loader is inactive. The cast passes that on, so
    // null here means that no file activity dialog exists.
    QQuickWindow *shownFileActivityDialog() const { return qobject_cast<QQuickWindow *>(fileActivityLoader()->property("item").value<QObject *>()); }
    /// The titles of the rows the file activity dialog shows.
    QStringList fileActivityTitles() const
    {
        QQuickWindow *dialog = shownFileActivityDialog();
        // Lets the titles be polled in a QTRY_COMPARE even when the dialog is absent: the result
        // is an empty list instead of an access through a null pointer.
        if (!dialog)
            return {};
        QQuickItem *view = itemNamed(dialog->contentItem(), QStringLiteral("activityListView"));
        QMetaObject::invokeMethod(view, "forceLayout");
        QStringList titles;
        for (QQuickItem *row : itemsNamed(view, QStringLiteral("activityItem")))
            titles.append(itemNamed(row, QStringLiteral("activityTitle"))->property("text").toString());
        return titles;
    }
    // Needs an open dialog. It waits until the loader has let go of its item, so that the next
    // request builds a fresh dialog instead of meeting one that is still closing.
    void closeFileActivityDialog()
    {
        shownFileActivityDialog()->close();
        QTRY_VERIFY(!fileActivityLoader()->property("active").toBool());
    }
    /// The server's activity requests for the file it knows as `fileId`.
    int fileActivityRequests(const QString &fileId) const
    {
        // The server keeps its record over the whole run, so the count is a total. Tests that
        // expect exactly 0 or 1 use a file id of their own, such as 4712, 4720 and 4721.
        const auto requests = _server->requests("GET", QStringLiteral("/activity/api/v2/activity/filter"));
        return int(std::count_if(requests.cbegin(), requests.cend(),
            [&](const TestServer::RecordedRequest &r) { return r.query.queryItemValue(QStringLiteral("object_id")) == fileId; }));
    }
    /// `name` in docs, in the journal as `fileId`, with the one server activity "Activity <activityId>".
    void fileWithActivity(const QString &name, quint64 fileId, int activityId)
    {
        QVERIFY(FolderTest::writeFile(_docs->path() + name, "x"));
        // The journal record is what ties the local file to the server's id. The same number is
        // used in both forms: 4712 in the journal is "4712ocinstance" in the activity and in the
        // object_id of the request that fileActivityRequests counts.
        setRecord(_docs, name, ItemTypeFile, "WDNVCKR", fileId);
        QJsonObject activity = fileActivity(activityId, 0, QStringLiteral("%1ocinstance").arg(fileId), QLatin1Char('/') + name);
        // The rows load their icons: the theme's, not one of a host elsewhere.
        activity.remove(QStringLiteral("icon"));
        // This replaces what the server reports for alice. Callers set an empty list again at the
        // end, or the activity would turn up in the main list at the next refresh.
        _server->activities().setActivities(alice, { activity });
    }
    /// The menu of a row's more-actions button, which a click makes and opens.
    static QObject *openMoreActions(QQuickItem *more)
    {
        click(more);
        return more->findChild<QObject *>(QStringLiteral("moreActionsMenu"));
    }
    /// Clicks "View activity" in the menu of the main list's row titled `title`.
    void viewActivityOfRow(const QString &title)
    {
        // The row has to be there already, so callers wait for rowTitled first. The button shows
        // for rows with a local path, which is why this is used on rows of synced files.
        QQuickItem *more = itemNamed(rowTitled(title), QStringLiteral("moreActionsButton"));
        QVERIFY(more && more->isVisible());
        QQuickItem *entry = menuEntries(openMoreActions(more)).first();
        QCOMPARE(entry->objectName(), QStringLiteral("viewActivityEntry"));
        click(entry);
    }

    // Each id gives a recognisable row: 7 has the title "Subject 7" and the second line "Message
    // 7". Passing an empty linkUrl and no links makes a row with nothing to open. The object type
    // decides between the ordinary, chat and call button sets.
    Activity notificationRow(int id, const QVector<ActivityLink> &links, const QString &objectType = QStringLiteral("files"),
        const QString &linkUrl = QStringLiteral("https://cloud.example/n"))
    {
        Activity a;
        a._type = Activity::NotificationType;
        a._id = id;
        a._accountName = _alice->account()->displayName();
        a._subject = QStringLiteral("Subject %1").arg(id);
        a._message = QStringLiteral("Message %1").arg(id);
        a._objectType = objectType;
        a._link = QUrl(linkUrl);
        a._links = links;
        a._dateTime = QDateTime::currentDateTime();
        return a;
    }

    /// Which of the search views show: the placeholder rows, the nothing-found note, the error box, the results.
    QVector<bool> searchViewsShown() const
    {
        // The tests compare all four values at once, so a view that should have gone is noticed as
        // well as one that is missing. { true, false, false, false } means the placeholder rows
        // alone.
        return QVector<bool> { item(QStringLiteral("searchSkeleton"))->isVisible(), item(QStringLiteral("searchNothingFound"))->isVisible(),
            item(QStringLiteral("searchErrorBox"))->isVisible(), item(QStringLiteral("searchResults"))->isVisible() };
    }

    QQuickItem *activityView() const { return item(QStringLiteral("activityListView")); }
    /// The titles of the rows wholly in view, with their places in the list.
    QMap<QString, qreal> rowsInView() const
    {
        QQuickItem *view = activityView();
        QMap<QString, qreal> seen;
        for (QQuickItem *row : rows()) {
            // Positions are taken relative to the view, so 0 is its top edge whatever the scroll
            // offset. The list also keeps delegates outside the viewport, and these are left out
            // here: a row 60 high at y -10 is cut off and dropped, one at y 0 is kept.
            const qreal y = row->mapToItem(view, QPointF()).y();
            if (y >= 0 && y + row->height() <= view->height())
                seen.insert(itemNamed(row, QStringLiteral("activityTitle"))->property("text").toString(), y);
        }
        return seen;
    }
    /// An activity list of `count` notifications "Row 1" (oldest) to "Row <count>" (newest).
    void fillRows(ActivityListModel &model, int count)
    {
        for (int id = 1; id <= count; ++id) {
            // Ids start at 101, clear of the lower ids that the other tests give their
            // notifications.
            Activity a = notificationRow(100 + id, {});
            a._subject = QStringLiteral("Row %1").arg(id);
            // Spaces the rows one second apart, ending at the present. With a count of 20, "Row 1"
            // is 19 seconds old and "Row 20" is from now, so the order by time agrees with the
            // order of insertion.
            a._dateTime = QDateTime::currentDateTime().addSecs(id - count);
            model.addNotificationToActivityList(a);
        }
    }
    /// Waits for the window's next frame, which lays the views out with every change made before it.
    bool nextFrameDrawn()
    {
        // The spy exists before the update is requested, so the frame cannot slip by unnoticed.
        // The update is needed because an unchanged scene draws no frame, and the wait would then
        // run into its five seconds and return false.
        QSignalSpy frames(_window, &QQuickWindow::frameSwapped);
        _window->update();
        return frames.wait(5000);
    }
    /// Runs `test` with the window's activity list on rows "Row 1" to "Row 30" of 40, newest on top; the others arrive through `arriving`.
    void withArrivingRows(const std::function<void(ArrivingRows &arriving)> &test)
    {
        QVERIFY(showWindowSettled());
        ActivityListModel all(_alice.data());
        fillRows(all, 40);
        // Of the 40 rows "Row 31" to "Row 40" are held back, so a test can let in ten at most.
        ArrivingRows arriving(&all, 30);
        QQmlContext *context = _engine->rootContext();
        // Swaps the model behind the context property, so the real window with its real delegates
        // shows the stand-alone rows and alice's own model stays untouched.
        context->setContextProperty(QStringLiteral("activityModel"), &arriving);
        // Declared after both local models, so it runs before they are destroyed and the view
        // never keeps a model that is gone. It also runs when the check below returns early.
        const auto restore = qScopeGuard([&] { context->setContextProperty(QStringLiteral("activityModel"), activities()); });
        // Waits until the swapped list is laid out with its newest row at the top edge. The
        // default of -1 stands for "not wholly in view" and cannot be mistaken for position 0.
        QTRY_COMPARE(rowsInView().value(QStringLiteral("Row 30"), -1), 0.0);
        test(arriving);
    }
    bool listAtTop() const { return activityView()->property("atYBeginning").toBool(); }
    // Jumps towards the row at index 10 without any animation. The list needs more rows than fill
    // the view for this to have an effect, so callers fill it with at least 20 and then wait until
    // the top row is no longer wholly in view.
    void scrollDown() { QMetaObject::invokeMethod(activityView(), "positionViewAtIndex", Q_ARG(int, 10), Q_ARG(int, 1 /* ListView.Beginning */)); }

private slots:
    // Sets up in order of dependency: server data, then alice's folder, then the second account,
    // then the window, so that the QML finds finished models when it loads.
    void initTestCase()
    {
        // Shortens the pause between typing and searching. It is a static setting and is made
        // before any search model is used, so that every search test runs with it.
        UnifiedSearchResultsListModel::setSearchStartDelay(std::chrono::milliseconds(10));
        QVERIFY(startWindowSuite());
        // The server has to offer these before fetchNavigationApps asks for them. The chat app
        // gives the header its own button, which leaves "Files" as the one entry headerButtons
        // expects in the apps menu.
        _server->setNavigationApps({ navigationApp(_server->url(), QStringLiteral("files"), QStringLiteral("Files")),
            navigationApp(_server->url(), QStringLiteral("hollin"), QStringLiteral("Chat")) });
        _docs = addFolder(_alice, QStringLiteral("docs"));
        QVERIFY(_docs);
        // An ETag poll's answer lifts the general hold; a sync would replace the rows the tests add.
        _folderMan->setSyncEnabled(false, FolderMan::SyncDisabledReason::FolderWizard);
        QVERIFY(!_docs->isSyncRunning());
        // A second account that never connects.
        AccountPtr account = AccountManager::instance()->createAccount();
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/")));
        _other = AccountManager::instance()->addAccount(account);
        // Makes alice current whatever adding the second account did to the selection. The wait
        // below and the window both work on the current user.
        users()->switchCurrentUser(users()->findUserIdForAccount(_alice.data()));
        _alice->fetchNavigationApps();
        // The apps arrive with an asynchronous reply. Loading the window before that would start
        // it without the chat button and the apps menu.
        QTRY_VERIFY(users()->currentUser()->serverHasParlance());
        QVERIFY(loadWindow());
        // Warnings collected while the QML loads fail the suite here, and their text becomes the
        // failure message.
        QVERIFY2(_qmlWarnings.isEmpty(), qPrintable(_qmlWarnings.join(QLatin1Char('\n'))));
    }
    void cleanupTestCase() { stopWindowSuite(); }

    void panelOpensAndHides()
    {
        // Loading the window must not show it; that is left to showWindow.
        QVERIFY(!_window->isVisible());
        QCOMPARE(_window->size(), QSize(400, 510));
        QVERIFY(_window->flags() & Qt::FramelessWindowHint);
        QCOMPARE(item(QStringLiteral("trayWindowBackground"))->property("radius").toInt(), 10);
        QCOMPARE(_window->title(), Theme::instance()->appNameGUI());

        QVERIFY(showWindowSettled());
        QVERIFY(Systray::instance()->isOpen());

        // The tray controller's signal is the way the window is told to hide. The checks after it
        // do not wait, so hiding has to be complete when the emit returns.
        emit Systray::instance()->hideWindow();
        QVERIFY(!_window->isVisible());
        QVERIFY(!Systray::instance()->isOpen());

        // A panel goes when another window becomes active.
        QVERIFY(showWindowSettled());
        // Losing the activation is reported through the event loop, unlike the direct signal
        // above, so the check that follows polls.
        activateAnotherWindow();
        QTRY_VERIFY(!_window->isVisible());
        QVERIFY(!Systray::instance()->isOpen());
    }

    void ordinaryWindowWithoutTray()
    {
        // loadWindow replaces _window, through which the helpers reach the window. The panel has
        // to be kept here and put back at the end, since the tests that follow expect it.
        QQuickWindow *panel = _window;
        QVERIFY(loadWindow(false));
        QCOMPARE(_window->size(), QSize(510, 510));
        QVERIFY(!(_window->flags() & Qt::FramelessWindowHint));
        QCOMPARE(item(QStringLiteral("trayWindowBackground"))->property("radius").toInt(), 0);
        QVERIFY(showWindowSettled());
        activateAnotherWindow();
        QTRY_VERIFY(!_window->isActive());
        // The difference from the panel: an ordinary window that loses the activation stays on
        // screen, and the controller still counts it as open.
        QVERIFY(_window->isVisible());
        QVERIFY(Systray::instance()->isOpen());
        // Hiding before the deletion resets the controller's open state, so the panel does not
        // start its next test with the controller believing that a window is open.
        emit Systray::instance()->hideWindow();
        delete _window;
        _window = panel;
    }

    void accountMenuEntries()
    {
        QVERIFY(showWindowSettled());
        openAccountMenu();
        const QList<QQuickItem *> entries = menuEntries(accountMenu());
        // The five besides the accounts are the entry to add one, the separator, pause, settings
        // and exit. With two accounts that makes seven entries, with "add account" at index 2 and
        // exit at index 6.
        QCOMPARE(entries.size(), users()->rowCount() + 5);
        for (int row = 0; row < users()->rowCount(); ++row)
            QCOMPARE(entries.at(row)->objectName(), QStringLiteral("userLine"));
        const int n = users()->rowCount();
        QCOMPARE(entries.at(n)->objectName(), QStringLiteral("addAccountEntry"));
        QVERIFY(entries.at(n + 1)->inherits("QQuickMenuSeparator"));
        QCOMPARE(entries.at(n + 2)->objectName(), QStringLiteral("pauseSyncEntry"));
        QCOMPARE(entries.at(n + 3)->property("text").toString(), QStringLiteral("Settings"));
        QCOMPARE(entries.at(n + 4)->property("text").toString(), QStringLiteral("Exit"));
        QCOMPARE(itemNamed(entries.at(0), QStringLiteral("accountName"))->property("text").toString(), users()->user(0)->name());

        // The window merely emits these signals of the tray controller. The spies show that each
        // entry reaches its own signal exactly once.
        QSignalSpy wizard(Systray::instance(), &Systray::openAccountWizard);
        QSignalSpy settings(Systray::instance(), &Systray::openSettings);
        QSignalSpy exit(Systray::instance(), &Systray::shutdown);
        // The three entries come from the one list taken above. The first click already closes the
        // menu, so the following ones do not depend on its being open.
        click(entries.at(n));
        click(entries.at(n + 3));
        click(entries.at(n + 4));
        QCOMPARE(wizard.size(), 1);
        QCOMPARE(settings.size(), 1);
        QCOMPARE(exit.size(), 1);
    }

    void pauseEntryFollowsThePausedFlag()
    {
        QVERIFY(showWindowSettled());
        QVERIFY(!Systray::instance()->syncIsPaused()); // docs is not paused
        openAccountMenu();
        // The same item is read before and after the menu is closed and opened again, so its label
        // has to follow the paused state by itself.
        QQuickItem *pause = item(QStringLiteral("pauseSyncEntry"));
        QCOMPARE(pause->property("text").toString(), QStringLiteral("Pause sync for all"));
        click(pause);
        QVERIFY(_docs->syncPaused());
        QTRY_VERIFY(!accountMenu()->property("visible").toBool()); // an entry closes its menu
        openAccountMenu();
        QCOMPARE(pause->property("text").toString(), QStringLiteral("Resume sync for all"));
        // Besides checking the way back, this leaves docs running again, as the first check of
        // this function and later tests need it.
        click(pause);
        QVERIFY(!_docs->syncPaused());
    }

    void accountMenuScrollsWhenFull()
    {
        QVERIFY(showWindowSettled());
        openAccountMenu();
        QObject *menu = accountMenu();
        // The short menu takes the height of its entries. 448 is the limit this test expects,
        // reached exactly below once the list is longer than that.
        QVERIFY(menu->property("height").toReal() < 448);
        const int before = users()->rowCount();
        QList<AccountState *> added;
        for (int i = 0; i < 8; ++i) {
            AccountPtr account = AccountManager::instance()->createAccount();
            account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/")));
            added.append(AccountManager::instance()->addAccount(account));
        }
        QCOMPARE(users()->rowCount(), before + 8);
        QVERIFY(showWindowSettled());
        openAccountMenu();
        QTRY_COMPARE(userLines().size(), before + 8);
        QTRY_COMPARE(menu->property("height").toReal(), 448.0);
        // The list may be reachable through the window's items or just as a child of the menu, so
        // either lookup counts here. The checks below use the one made through the menu.
        QVERIFY(item(QStringLiteral("accountMenuList")) || menu->findChild<QObject *>(QStringLiteral("accountMenuList")));
        QObject *list = menu->findChild<QObject *>(QStringLiteral("accountMenuList"));
        QVERIFY(list);
        // A menu at its limit must scroll: the list accepts flicking, and its content is higher
        // than the 448 it is given.
        QVERIFY(list->property("interactive").toBool());
        QVERIFY(list->property("contentHeight").toReal() > 448);

        // They leave through the menu; the scripted answers remove them.
        for (AccountState *state : added) {
            // The answer is queued before the call that asks for it. The row is looked up anew
            // each time because a removal shifts the rows after it, so row numbers taken before
            // the loop would go stale.
            _prompter->choices.append(0);
            users()->removeAccount(users()->findUserIdForAccount(state));
        }
        QTRY_COMPARE(users()->rowCount(), before);
    }

    void switchingAccounts()
    {
        users()->switchCurrentUser(users()->findUserIdForAccount(_alice.data()));
        QVERIFY(showWindowSettled());
        openAccountMenu();
        QList<QQuickItem *> lines = userLines();
        // Row numbers serve here both as user ids for the model and as indexes into userLines,
        // since both follow the order of accounts. They stay valid as long as no account is added
        // or removed.
        const int aliceRow = users()->findUserIdForAccount(_alice.data());
        const int otherRow = users()->findUserIdForAccount(_other);

        // One's own entry only closes the menu.
        QSignalSpy selected(users(), &UserModel::newUserSelected);
        click(itemNamed(lines.at(aliceRow), QStringLiteral("switchAccountButton")));
        QTRY_VERIFY(!accountMenu()->property("visible").toBool());
        QCOMPARE(selected.size(), 0);

        // Another switches the user, and the status header follows.
        _docs->setSyncState(SyncResult::Success);
        emit _folderMan->folderSyncStateChange(_docs);
        QCOMPARE(summary()->syncStatusString(), QStringLiteral("All synced!"));
        openAccountMenu();
        // The lines are fetched again because the menu was closed and opened in between, and the
        // earlier delegates need not be the ones shown now.
        lines = userLines();
        click(itemNamed(lines.at(otherRow), QStringLiteral("switchAccountButton")));
        QCOMPARE(selected.size(), 1);
        QCOMPARE(users()->currentUserId(), otherRow);
        QTRY_VERIFY(!accountMenu()->property("visible").toBool());
        // This is checked without waiting: the summary has to change over to the new account
        // during the switch itself. That account has never connected, hence "Offline".
        QCOMPARE(summary()->syncStatusString(), QStringLiteral("Offline"));
        QCOMPARE(item(QStringLiteral("currentAccountName"))->property("text").toString(), users()->user(otherRow)->name());

        users()->switchCurrentUser(aliceRow);
        // Back on alice the summary must be worked out anew from her folder, whose state was set
        // to success above and has not changed since.
        QCOMPARE(summary()->syncStatusString(), QStringLiteral("All synced!"));
    }

    void setStatusOnlyWhereAllowed()
    {
        QVERIFY(showWindowSettled());
        openAccountMenu();
        const QList<QQuickItem *> lines = userLines();
        const int aliceRow = users()->findUserIdForAccount(_alice.data());
        const int otherRow = users()->findUserIdForAccount(_other);
        // The whole test rests on this: alice's server announces user status, while the other
        // account, never connected, cannot.
        QVERIFY(users()->user(aliceRow)->serverHasUserStatus());

        QQuickItem *own = actionEntry(lines.at(aliceRow), QStringLiteral("setStatusEntry"));
        QQuickItem *others = actionEntry(lines.at(otherRow), QStringLiteral("setStatusEntry"));
        // isVisible is false for any item in a closed menu, whatever the item's own setting. The
        // menu has to be open before the check below says something about the entry itself.
        click(itemNamed(lines.at(otherRow), QStringLiteral("accountActionsButton")));
        QTRY_VERIFY(actionsMenuOf(lines.at(otherRow))->property("opened").toBool());
        QVERIFY(!others->isVisible());
        // Hiding an entry alone could leave a gap in the menu, so its height has to collapse to
        // zero too.
        QCOMPARE(others->height(), 0.0);
        click(itemNamed(lines.at(aliceRow), QStringLiteral("accountActionsButton")));
        QTRY_VERIFY(actionsMenuOf(lines.at(aliceRow))->property("opened").toBool());
        QVERIFY(own->isVisible());
        QVERIFY(own->height() > 0);

        // It opens the user status dialog on that account.
        click(own);
        QObject *loader = object(QStringLiteral("userStatusDialogLoader"));
        auto dialog = qobject_cast<QWindow *>(loader->property("item").value<QObject *>());
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), QStringLiteral("Set user status"));
        // Its model fetches alice's status: the server's predefined statuses arrive.
        QTRY_VERIFY(dialog->property("model").value<QObject *>()->property("predefinedStatusesCount").toInt() > 0);
        QVERIFY(dialog->isVisible());
        QTRY_VERIFY(!accountMenu()->property("visible").toBool());
        // Closed again so that the dialog does not stay in front of the window in the tests that
        // follow.
        dialog->close();
    }

    void logInAndRemoveReachTheModelOnce()
    {
        QVERIFY(showWindowSettled());
        openAccountMenu();
        const int otherRow = users()->findUserIdForAccount(_other);
        _other->signOutByUi();
        // The menu's label depends on the state, so signing out has to be complete before the
        // entry is looked at.
        QTRY_COMPARE(_other->state(), AccountState::SignedOut);
        QQuickItem *line = userLines().at(otherRow);
        QQuickItem *logInOut = actionEntry(line, QStringLiteral("logInOutEntry"));
        QCOMPARE(logInOut->property("text").toString(), QStringLiteral("Log in"));
        // Created after the sign-out above, so it records just the changes that the click causes.
        QSignalSpy states(_other, &AccountState::stateChanged);
        click(logInOut);
        // Signing in starts a connection check (which, without credentials, ends signed out again).
        QVERIFY(!states.isEmpty());

        // Removing asks once, and the row goes.
        AccountPtr third = AccountManager::instance()->createAccount();
        third->setUrl(_server->url());
        AccountState *thirdState = AccountManager::instance()->addAccount(third);
        QVERIFY(showWindowSettled());
        openAccountMenu();
        const int rowsBefore = users()->rowCount();
        const int asked = _prompter->askedChoices.size();
        _prompter->choices.append(0);
        click(actionEntry(userLines().at(users()->findUserIdForAccount(thirdState)), QStringLiteral("removeAccountEntry")));
        // One more question than before shows that the entry reaches the model's removal a single
        // time. A second call would ask again, with no answer queued for it.
        QCOMPARE(_prompter->askedChoices.size(), asked + 1);
        QTRY_COMPARE(users()->rowCount(), rowsBefore - 1);
    }

    void headerButtons()
    {
        users()->switchCurrentUser(users()->findUserIdForAccount(_alice.data()));
        QVERIFY(showWindowSettled());
        QVERIFY(item(QStringLiteral("openLocalFolderButton"))->isVisible());
        QVERIFY(item(QStringLiteral("parlanceButton"))->isVisible());
        QVERIFY(item(QStringLiteral("currentAccountStatusIndicator"))->isVisible());

        // Alice's server has apps besides the chat: the button opens their menu.
        QObject *apps = object(QStringLiteral("appsMenu"));
        QTRY_COMPARE(apps->property("count").toInt(), UserAppsModel::instance()->rowCount());
        QVERIFY(apps->property("count").toInt() > 0);
        // The server offers two apps, but the chat has a header button of its own and is left out
        // of the menu.
        QCOMPARE(texts(menuEntries(apps)), QStringList { QStringLiteral("Files") });
        const int openedBefore = _opened.urls.size();
        click(item(QStringLiteral("appsButton")));
        QTRY_VERIFY(apps->property("opened").toBool());
        // While there are apps the button only toggles their menu and must not open the server as
        // well. The second click closes the menu again.
        QCOMPARE(_opened.urls.size(), openedBefore);
        click(item(QStringLiteral("appsButton")));
        QTRY_VERIFY(!apps->property("visible").toBool());

        // The other account has neither folder, chat, status nor apps: the button opens its server.
        users()->switchCurrentUser(users()->findUserIdForAccount(_other));
        // The buttons depend on the current user's properties and must be gone as soon as the
        // switch returns, so these checks do not poll.
        QVERIFY(!item(QStringLiteral("openLocalFolderButton"))->isVisible());
        QVERIFY(!item(QStringLiteral("parlanceButton"))->isVisible());
        QVERIFY(!item(QStringLiteral("currentAccountStatusIndicator"))->isVisible());
        QTRY_COMPARE(apps->property("count").toInt(), 0);
        click(item(QStringLiteral("appsButton")));
        QCOMPARE(_opened.urls.size(), openedBefore + 1);
        // Host and port identify the second account's server as set in initTestCase, so the button
        // opened the newly selected account's address and not alice's.
        QCOMPARE(_opened.urls.last().host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(_opened.urls.last().port(), 9);
        QVERIFY(!apps->property("visible").toBool());
        users()->switchCurrentUser(users()->findUserIdForAccount(_alice.data()));
    }

    void activityButtons_data()
    {
        // The columns give the links of one notification and the buttons and menu entries expected
        // from them. The menu column leaves out "View activity", which activityButtons puts in
        // front itself.
        QTest::addColumn<QVector<ActivityLink>>("links");
        QTest::addColumn<QString>("objectType");
        QTest::addColumn<QStringList>("buttons"); // "text:<label>" or "icon:<file>"
        QTest::addColumn<QStringList>("menu");
        QTest::newRow("one action") << QVector<ActivityLink> { link(QStringLiteral("Accept"), "POST", true) } << QStringLiteral("files")
                                    << QStringList { QStringLiteral("text:Accept") } << QStringList { QStringLiteral("Accept") };
        // More than two actions no longer fit as buttons: just the primary one stays, and the menu
        // takes the others. With one or two actions each gets a button, and the menu repeats them
        // all.
        QTest::newRow("three actions: one primary button, the rest in the menu")
            << QVector<ActivityLink> { link(QStringLiteral("Accept"), "POST", true), link(QStringLiteral("Decline"), "DELETE", false),
                   link(QStringLiteral("Later"), "POST", false) }
            << QStringLiteral("files") << QStringList { QStringLiteral("text:Accept") } << QStringList { QStringLiteral("Decline"), QStringLiteral("Later") };
        // Without a primary action no button carries a label. The icon follows the verb: DELETE
        // gets the cross, POST the confirming mark.
        QTest::newRow("delete first: icons only")
            << QVector<ActivityLink> { link(QStringLiteral("Dismiss"), "DELETE", false), link(QStringLiteral("Keep"), "POST", false) }
            << QStringLiteral("files") << QStringList { QStringLiteral("icon:close.svg"), QStringLiteral("icon:confirm.svg") }
            << QStringList { QStringLiteral("Dismiss"), QStringLiteral("Keep") };
        QTest::newRow("chat reply")
            << QVector<ActivityLink> { link(QStringLiteral("Open"), "POST", true), link(QStringLiteral("Reply"), "WEB", false) }
            << QStringLiteral("chat") << QStringList { QStringLiteral("text:Open"), QStringLiteral("icon:reply.svg") }
            << QStringList { QStringLiteral("Open"), QStringLiteral("Reply") };
        // A DELETE action shows as an icon here even though it is marked primary, and the web
        // action gets the reply icon as it does for chat.
        QTest::newRow("call with a web action") << QVector<ActivityLink> { link(QStringLiteral("Join"), "DELETE", true), link(QStringLiteral("See"), "WEB", false) }
                                                << QStringLiteral("call")
                                                << QStringList { QStringLiteral("icon:close.svg"), QStringLiteral("icon:reply.svg") }
                                                << QStringList { QStringLiteral("Join"), QStringLiteral("See") };
    }
    void activityButtons()
    {
        QFETCH(QVector<ActivityLink>, links);
        QFETCH(QString, objectType);
        QFETCH(QStringList, buttons);
        QFETCH(QStringList, menu);
        QVERIFY(showWindowSettled());
        showNotifications({ notificationRow(1, links, objectType) });
        QQuickItem *row = rowTitled(QStringLiteral("Subject 1"));

        QStringList shown;
        for (QQuickItem *button : itemsNamed(row, QStringLiteral("activityActionButton"))) {
            // A button without text is identified by the file name of its icon, with the path
            // dropped, so an image source ending in "/close.svg" becomes "icon:close.svg".
            const QString text = button->property("text").toString();
            shown.append(text.isEmpty() ? QStringLiteral("icon:") + QUrl(button->property("imageSource").toString()).fileName()
                                        : QStringLiteral("text:") + text);
        }
        QCOMPARE(shown, buttons);

        // The menu's first entry views the file's activity; each other entry triggers its own action.
        QQuickItem *more = itemNamed(row, QStringLiteral("moreActionsButton"));
        // The button appears for more than two actions or for a row with a local path, and these
        // notifications have no path. Even where it is hidden the menu is opened below, to check
        // its contents in each case.
        const bool moreShown = links.size() > 2; // the row has no local path
        QCOMPARE(more->isVisible(), moreShown);
        QObject *menuObject = openMoreActions(more);
        const QList<QQuickItem *> entries = menuEntries(menuObject);
        QCOMPARE(texts(entries), QStringList { QStringLiteral("View activity") } + menu);
        // Rows of other kinds (a folder's sync) may sit above the notification.
        int modelRow = 0;
        // The request signal carries the model's row number, so the notification's actual row is
        // searched for. The check in the loop stops it at the end of the list if the subject is
        // missing.
        while (activities()->index(modelRow).data(ActivityListModel::ActionTextRole).toString() != QStringLiteral("Subject 1"))
            QVERIFY(++modelRow < activities()->rowCount());
        QSignalSpy requests(activities(), &ActivityListModel::sendNotificationRequest);
        const int openedBefore = _opened.urls.size();
        // Starts at 1 to pass over "View activity", which would open the file activity dialog.
        for (int i = 1; i < entries.size(); ++i)
            click(entries.at(i));
        int expectedWeb = 0;
        int request = 0;
        for (const QString &label : menu) {
            const auto it = std::find_if(links.cbegin(), links.cend(), [&](const ActivityLink &l) { return l._label == label; });
            // A web action opens its address; any other verb sends a request. For the chat row {
            // Open, Reply } this expects one POST request and one opened address. The labels are
            // walked in menu order, which is the order of the clicks.
            if (it->_verb == "WEB") {
                ++expectedWeb;
                continue;
            }
            QCOMPARE(requests.at(request).at(2).toByteArray(), it->_verb);
            QCOMPARE(requests.at(request).at(3).toInt(), modelRow);
            ++request;
        }
        // Comparing the totals catches extra effects too, such as a web action that also sent a
        // request.
        QCOMPARE(requests.size(), request);
        QCOMPARE(_opened.urls.size(), openedBefore + expectedWeb);

        // The first button triggers the first action.
        requests.clear();
        QQuickItem *first = itemsNamed(row, QStringLiteral("activityActionButton")).first();
        // Emits the button's signal directly, so the test does not depend on where the small
        // button lies on screen.
        QMetaObject::invokeMethod(first, "clicked");
        if (links.first()._verb != "WEB") {
            QCOMPARE(requests.size(), 1);
            QCOMPARE(requests.first().at(2).toByteArray(), links.first()._verb);
        }
    }

    void rowsClickAndShare()
    {
        QVERIFY(showWindowSettled());
        // A file of docs that exists locally and in the journal: shareable, with a path.
        fileWithActivity(QStringLiteral("report.txt"), 4712, 41);
        // The folder alias and relative path lead the row to the local file. A row of this type
        // shows its message, the file name, as its title, whereas a notification shows its
        // subject.
        Activity synced = localRow(Activity::SyncFileItemType, 0, _docs->alias(), QStringLiteral("report.txt"), _alice->account()->displayName());
        activities()->clearNotifications();
        activities()->addSyncFileItemToActivityList(synced);
        Activity bare = notificationRow(7, {}, QStringLiteral("files"), QString());
        activities()->addNotificationToActivityList(bare);
        // Both rows have to exist before either is used, since adding the second one may lay the
        // list out again.
        QTRY_VERIFY(rowTitled(bare._subject) && rowTitled(synced._message));
        QQuickItem *bareRow = rowTitled(bare._subject);
        QQuickItem *syncRow = rowTitled(synced._message);

        // Without path or link a row does not react.
        QVERIFY(!bareRow->property("enabled").toBool());
        QVERIFY(!itemNamed(bareRow, QStringLiteral("moreActionsButton"))->isEnabled());
        const int openedBefore = _opened.urls.size();
        // The row is disabled, so the click must open nothing; the count of opened addresses is
        // compared to make sure.
        clickItem(bareRow);
        QCOMPARE(_opened.urls.size(), openedBefore);

        // A click opens the file; the share button asks for the share dialog.
        QVERIFY(syncRow->property("enabled").toBool());
        QVERIFY(itemNamed(syncRow, QStringLiteral("moreActionsButton"))->isEnabled());
        QQuickItem *share = itemNamed(syncRow, QStringLiteral("shareButton"));
        QVERIFY(share->isVisible());
        QVERIFY(!itemNamed(bareRow, QStringLiteral("shareButton"))->isVisible());
        QSignalSpy shareRequests(Systray::instance(), &Systray::openShareDialog);
        click(share);
        QCOMPARE(shareRequests.size(), 1);
        // The share dialog gets two paths: the one within the account's files, here just the name,
        // and the absolute local one.
        QCOMPARE(shareRequests.first().at(0).toString(), QStringLiteral("report.txt"));
        QCOMPARE(shareRequests.first().at(1).toString(), _docs->path() + QStringLiteral("report.txt"));

        QQuickItem *title = itemNamed(syncRow, QStringLiteral("activityTitle"));
        clickItem(title);
        QCOMPARE(_opened.urls.size(), openedBefore + 1);
        // What opens is the directory that contains the file. The folder's path ends in a slash,
        // which cleanPath strips so that the two compare equal.
        QCOMPARE(_opened.urls.last().toLocalFile(), QDir::cleanPath(_docs->path())); // its folder

        // With a path the more-actions menu is there, and views the file's activity from the server.
        QSignalSpy fileActivityShown(item(QStringLiteral("activityList")), SIGNAL(showFileActivity(QString, QString)));
        viewActivityOfRow(synced._message);
        QCOMPARE(fileActivityShown.size(), 1);
        QCOMPARE(fileActivityShown.first().at(1).toString(), _docs->path() + QStringLiteral("report.txt"));
        QVERIFY(shownFileActivityDialog() && shownFileActivityDialog()->isVisible());
        QTRY_COMPARE(fileActivityRequests(QStringLiteral("4712ocinstance")), 1);
        QTRY_COMPARE(fileActivityTitles(), QStringList { QStringLiteral("Activity 41") });
        closeFileActivityDialog();
        // Takes the activity off the server again, so that the refresh at the next showing of the
        // window does not bring it into the main list.
        _server->activities().setActivities(alice, {});
    }

    void fileActivityWaitsForTheConnection_data()
    {
        QTest::addColumn<bool>("fromTrayRow");
        QTest::newRow("a tray row's View activity") << true;
        QTest::newRow("the file manager's command") << false;
    }
    // Opened while the account reconnects (the server restarted, say), the
    // dialog asks for the file's activity once the account is connected.
    void fileActivityWaitsForTheConnection()
    {
        QFETCH(bool, fromTrayRow);
        // The flag becomes a digit in both places: the tray row uses draft-1.txt with id 4721, the
        // file manager's command draft-0.txt with id 4720. Separate ids let each data row count
        // its requests from zero.
        const QString name = QStringLiteral("draft-%1.txt").arg(fromTrayRow);
        const quint64 fileId = 4720 + fromTrayRow;
        const QString serverId = QStringLiteral("%1ocinstance").arg(fileId);
        QVERIFY(showWindowSettled());
        fileWithActivity(name, fileId, 51);
        const Activity synced = localRow(Activity::SyncFileItemType, 0, _docs->alias(), name, _alice->account()->displayName());
        if (fromTrayRow) {
            activities()->addSyncFileItemToActivityList(synced);
            QTRY_VERIFY(rowTitled(synced._message));
        }

        // Set directly on the account, so the test server itself keeps running and can answer as
        // soon as the account reconnects.
        _alice->setState(AccountState::Disconnected);
        if (fromTrayRow)
            viewActivityOfRow(synced._message);
        else
            emit Systray::instance()->showFileActivityDialog(QStringLiteral("docs/") + name, _docs->path() + name);
        QVERIFY(shownFileActivityDialog() && shownFileActivityDialog()->isVisible());
        // The dialog is already on screen at this point but has not asked for anything. Together
        // with the count of exactly 1 after reconnecting this shows that the request is put off,
        // neither lost nor sent twice.
        QCOMPARE(fileActivityRequests(serverId), 0);

        QVERIFY(connectAndSettle(_alice));
        QTRY_COMPARE(fileActivityRequests(serverId), 1);
        QTRY_COMPARE(fileActivityTitles(), QStringList { QStringLiteral("Activity 51") });

        closeFileActivityDialog();
        // The reconnection fetched the activity into the main list too, in
        // more than one request: once they are all in, a refresh takes it out.
        QTRY_VERIFY(mainListIdle());
        _server->activities().setActivities(alice, {});
        activities()->slotRefreshActivity();
        // Being idle is also true before a refresh has begun or after it was dropped, so
        // doneFetching is checked as well to know that the emptied list has really been read.
        QTRY_VERIFY(mainListIdle() && activities()->doneFetching());
    }

    void markupIsShownLiterally()
    {
        Activity marked = notificationRow(9, {});
        marked._subject = QStringLiteral("<b>Bold</b> & <i>co</i>");
        marked._message = QStringLiteral("<a href=\"https://evil.example\">click</a>");
        showNotifications({ marked });
        QQuickItem *row = rowTitled(marked._subject);
        QQuickItem *title = itemNamed(row, QStringLiteral("activityTitle"));
        QCOMPARE(title->property("text").toString(), marked._subject);
        // The text property returns the source string whatever the format, so comparing it proves
        // nothing about how it is drawn. Only the plain text format makes the tags appear as
        // characters.
        QCOMPARE(title->property("textFormat").toInt(), int(Qt::PlainText));
        QQuickItem *second = itemNamed(row, QStringLiteral("activitySecondLine"));
        QCOMPARE(second->property("text").toString(), marked._message);
        QCOMPARE(second->property("textFormat").toInt(), int(Qt::PlainText));
        activities()->clearNotifications();
    }

    // A row's age moves on with the clock while the window shows, without a
    // fetch or a reset of the list; a hidden window leaves the rows alone,
    // and shown again it tells their ages at once, not at its next tick.
    void rowAgesKeepUpWithTheClock()
    {
        QVERIFY(showWindowSettled());
        // Shared, because the model keeps a copy of the clock function: changing the time through
        // this pointer changes what the model sees, and the value stays alive for as long as the
        // model holds the function.
        auto now = std::make_shared<QDateTime>(QDateTime::currentDateTimeUtc());
        activities()->setClock([now] { return *now; });
        Activity recent = notificationRow(31, {});
        recent._dateTime = *now;
        showNotifications({ recent });
        QQuickItem *age = itemNamed(rowTitled(recent._subject), QStringLiteral("activityDateTime"));
        QCOMPARE(age->property("text").toString(), QStringLiteral("now"));

        QObject *timer = object(QStringLiteral("activityTimesTimer"));
        QVERIFY(timer);
        QVERIFY(timer->property("running").toBool());
        QCOMPARE(timer->property("interval").toInt(), 60000);
        // Checks the real interval of a minute first and then shortens it, so the test sees a tick
        // without waiting that long.
        timer->setProperty("interval", 50);
        QSignalSpy resets(activities(), &QAbstractItemModel::modelReset);
        QSignalSpy changes(activities(), &QAbstractItemModel::dataChanged);
        *now = now->addSecs(5 * 60);
        // 5 * 60 is 300 seconds, told as five minutes at the next tick.
        QTRY_COMPARE(age->property("text").toString(), QStringLiteral("5 minutes ago"));
        // Just the role with the age is announced as changed. The delegates keep everything else,
        // and the list is neither reset nor fetched.
        QCOMPARE(changes.last().at(2).value<QVector<int>>(), QVector<int> { ActivityListModel::PointInTimeRole });
        QCOMPARE(resets.count(), 0);
        QVERIFY(!activities()->currentlyFetching());

        emit Systray::instance()->hideWindow();
        QVERIFY(!timer->property("running").toBool());
        // The full interval is put back before the window returns. The next tick is then a minute
        // away and cannot be what updates the age below.
        timer->setProperty("interval", 60000);
        *now = now->addSecs(97);
        QVERIFY(showWindow());
        // 300 + 97 is 397 seconds, or 6 minutes and 37 seconds, which is rounded to 7. The
        // comparison does not wait, since the age has to be right as soon as the window shows.
        QCOMPARE(age->property("text").toString(), QStringLiteral("7 minutes ago"));
        QCOMPARE(resets.count(), 0);

        // An empty function takes the test's clock out again, so the rows of later tests are dated
        // by the real time.
        activities()->setClock({});
        activities()->clearNotifications();
    }

    void folderErrorRowSaysWhatWentWrong()
    {
        QVERIFY(showWindowSettled());
        const QString message = QStringLiteral("There is insufficient space available on the server for some uploads.");
        // Sends the error the way a sync run reports it. The row takes the folder's short local
        // path as its title and the message as its second line, with the whole message in the
        // tooltip as well.
        emit ProgressDispatcher::instance()->syncError(_docs->alias(), message, ErrorCategory::InsufficientServerSpace);
        QTRY_VERIFY(rowTitled(_docs->shortGuiLocalPath()));
        QQuickItem *row = rowTitled(_docs->shortGuiLocalPath());
        QCOMPARE(itemNamed(row, QStringLiteral("activitySecondLine"))->property("text").toString(), message);
        QObject *tip = toolTipOf(row);
        QVERIFY(tip);
        QCOMPARE(tip->property("text").toString(), message);

        for (const Activity &error : activities()->errorActivities())
            activities()->removeActivityFromActivityList(error);
        QTRY_VERIFY(!rowTitled(_docs->shortGuiLocalPath()));
    }

    // A run's errors while the window is hidden: the list makes no row for
    // them until it is shown again, and then shows the newest on top.
    void errorsWhileHiddenCostTheListNothing()
    {
        QVERIFY(showWindowSettled());
        emit Systray::instance()->hideWindow();
        QVERIFY(!_window->isVisible());
        // A list view makes its delegates children of its content item, so a change in that item's
        // children shows that a row was created.
        auto content = item(QStringLiteral("activityListView"))->property("contentItem").value<QQuickItem *>();
        QVERIFY(content);
        QSignalSpy rowsMade(content, &QQuickItem::childrenChanged);
        const int n = 100;
        const auto name = [](int i) { return QStringLiteral("odd-%1.txt").arg(i); };
        for (int i = 0; i < n; ++i) {
            // An ignored item that ends with NormalError and a reason is what the activity list
            // files as an error.
            auto item = SyncFileItemPtr::create();
            item->_file = item->_originalFile = name(i);
            item->_instruction = TREELAY_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::NormalError;
            item->_errorString = QStringLiteral("Filename encoding is not valid");
            emit ProgressDispatcher::instance()->itemCompleted(_docs->alias(), item);
        }
        // The errors reach the model through the event loop and not within each signal, so both
        // the total and the top row are polled. The last one sent, odd-99.txt, has to end up on
        // top.
        QTRY_COMPARE(activities()->errorActivities().size(), n);
        QTRY_COMPARE(activities()->activityAt(0)._message, name(n - 1));
        QCOMPARE(rowsMade.count(), 0);

        QVERIFY(showWindow());
        QTRY_VERIFY(!rows().isEmpty());
        QCOMPARE(itemNamed(rows().first(), QStringLiteral("activityTitle"))->property("text").toString(), name(n - 1));
        // The next run finds none of them.
        ProgressInfo reconcile;
        // When a run reaches this stage the list drops the folder's errors from the run before.
        // Sending it by hand clears the hundred rows without a real sync.
        reconcile._status = ProgressInfo::Reconcile;
        emit ProgressDispatcher::instance()->progressInfo(_docs->alias(), reconcile);
        QTRY_VERIFY(!rowTitled(name(n - 1)));
        QVERIFY(activities()->errorActivities().isEmpty());
    }

    void fileActivityDialog()
    {
        // The dialog's model finds the server's file id through the journal, so the record has to
        // exist before the dialog is asked for.
        setRecord(_docs, QStringLiteral("plan.txt"), ItemTypeFile, "WDNVCKR", 4711);
        QVERIFY(FolderTest::writeFile(_docs->path() + QStringLiteral("plan.txt"), "x"));
        // Earlier tests have already made such requests, so the later check compares with this
        // count instead of expecting a fixed one.
        const int fetchesBefore = _server->requests("GET", QStringLiteral("/activity/api/v2/activity/filter")).size();
        emit Systray::instance()->showFileActivityDialog(QStringLiteral("docs/plan.txt"), _docs->path() + QStringLiteral("plan.txt"));
        QObject *loader = object(QStringLiteral("fileActivityDialogLoader"));
        auto dialog = qobject_cast<QWindow *>(loader->property("item").value<QObject *>());
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->title(), QStringLiteral("docs/plan.txt - File activity"));
        QCOMPARE(dialog->size(), QSize(500, 500));
        auto model = qobject_cast<FileActivityListModel *>(dialog->property("model").value<QObject *>());
        QVERIFY(model);
        QCOMPARE(model->accountState(), _alice.data());
        QVERIFY(!model->fileId().isEmpty());
        // The dialog appears at once, and its request goes out on its own time, hence the polling.
        QTRY_VERIFY(_server->requests("GET", QStringLiteral("/activity/api/v2/activity/filter")).size() > fetchesBefore);

        // Closing destroys it; the next request makes a new one.
        dialog->close();
        QTRY_VERIFY(!loader->property("active").toBool());
    }

    // Before searchViews: the model has not yet got a provider.
    void searchWithoutProvidersEnds()
    {
        users()->switchCurrentUser(users()->findUserIdForAccount(_alice.data()));
        QVERIFY(showWindowSettled());
        auto &s = _server->search();
        s.setProviders(alice, {});
        QQuickItem *nothing = item(QStringLiteral("searchNothingFound"));

        // The try-it server's empty list: the note with the term, not placeholder rows for ever.
        search()->setSearchTerm(QStringLiteral("report"));
        QTRY_VERIFY(nothing->isVisible());
        QCOMPARE(searchViewsShown(), (QVector<bool> { false, true, false, false }));
        QCOMPARE(item(QStringLiteral("searchNothingFoundTerm"))->property("text").toString(), QStringLiteral("report"));
        QVERIFY(!search()->isSearchInProgress());

        // While the list is on its way the placeholder shows, also for a term typed meanwhile.
        const int gate = _server->addGate("GET", QStringLiteral("/search/providers$"));
        search()->setSearchTerm(QStringLiteral("rep"));
        QTRY_COMPARE(_server->heldRequests(gate), 1);
        QVERIFY(search()->isSearchInProgress());
        QCOMPARE(searchViewsShown(), (QVector<bool> { true, false, false, false }));
        // The term changes while the list is still held. After the release the note has to name
        // this later term and not the one that started the request.
        search()->setSearchTerm(QStringLiteral("repo"));
        QCOMPARE(searchViewsShown(), (QVector<bool> { true, false, false, false }));
        _server->releaseGate(gate);
        QTRY_VERIFY(nothing->isVisible());
        QCOMPARE(item(QStringLiteral("searchNothingFoundTerm"))->property("text").toString(), QStringLiteral("repo"));

        // A failed list keeps showing its error.
        s.setProvidersFailure(500);
        search()->setSearchTerm(QStringLiteral("again"));
        QTRY_VERIFY(item(QStringLiteral("searchErrorBox"))->isVisible());
        QCOMPARE(searchViewsShown(), (QVector<bool> { false, false, true, false }));
        // The message names the term that was searched for, so it belongs to this failure and is
        // no leftover.
        QVERIFY(itemNamed(item(QStringLiteral("searchErrorBox")), QStringLiteral("errorBoxText"))->property("text").toString()
                    .contains(QStringLiteral("Failed to fetch search providers for 'again'.")));
        // The server's failure and the term are both reset, since searchViews starts from a
        // working server with no search view showing.
        s.setProvidersFailure(0);
        search()->setSearchTerm(QString());
        QTRY_COMPARE(searchViewsShown(), (QVector<bool> { false, false, false, false }));
    }

    void searchViews()
    {
        users()->switchCurrentUser(users()->findUserIdForAccount(_alice.data()));
        QVERIFY(showWindowSettled());
        auto &s = _server->search();
        s.setProviders(alice, { provider(QStringLiteral("files"), QStringLiteral("Files"), 1), provider(QStringLiteral("mail"), QStringLiteral("Mail"), 2) });
        QJsonArray files;
        // The title holds markup and a line break on purpose. The row must show the tags as they
        // are and turn the break into a space, as the title compared further down has it.
        files.append(QJsonObject { { QStringLiteral("title"), QStringLiteral("<b>big</b> file\nplan") }, { QStringLiteral("subline"), QStringLiteral("in <i>Docs</i>") },
            { QStringLiteral("resourceUrl"), QStringLiteral("https://cloud.example/y") } });
        s.setEntries(alice, QStringLiteral("files"), files);
        s.setEntries(alice, QStringLiteral("mail"), entries(QStringLiteral("file mail"), 6));
        // Six hits at five a page: the first reply leaves one over, so the row to load more
        // appears, and "file mail 6" comes with the second page.
        s.setPageSize(QStringLiteral("mail"), 5);

        QQuickItem *field = item(QStringLiteral("searchField"));
        QQuickItem *skeleton = item(QStringLiteral("searchSkeleton"));
        QQuickItem *nothing = item(QStringLiteral("searchNothingFound"));
        QQuickItem *errorBox = item(QStringLiteral("searchErrorBox"));
        QQuickItem *status = item(QStringLiteral("syncStatus"));
        QQuickItem *activityList = item(QStringLiteral("activityList"));
        const auto shown = [this] { return searchViewsShown(); };
        QCOMPARE(shown(), (QVector<bool> { false, false, false, false }));
        QVERIFY(status->isVisible() && activityList->isVisible());

        // Typing: the placeholder rows until the results come, which replace the sync views.
        const int gate = _server->addGate("GET", QStringLiteral("/search/providers/.+/search$"));
        field->setProperty("text", QStringLiteral("file"));
        // Setting the text from code does not emit textEdited, which a person's typing would. The
        // signal is sent by hand so that the field passes the term on to the model.
        QMetaObject::invokeMethod(field, "textEdited");
        QCOMPARE(search()->searchTerm(), QStringLiteral("file"));
        QTRY_VERIFY(search()->isSearchInProgress());
        QCOMPARE(shown(), (QVector<bool> { true, false, false, false }));
        QVERIFY(!status->isVisible() && !activityList->isVisible());
        QVERIFY(item(QStringLiteral("searchFieldBusyIndicator"))->isVisible());
        _server->releaseGate(gate);
        QTRY_VERIFY(!search()->isSearchInProgress());
        // The list counts its new rows at the next polish, not when the reply lands.
        QTRY_COMPARE(shown(), (QVector<bool> { false, false, false, true }));
        QVERIFY(!status->isVisible() && !activityList->isVisible());

        // One section per provider, the hits, and a row that loads more mail.
        QQuickItem *list = item(QStringLiteral("searchResultsList"));
        QTRY_COMPARE(texts(itemsNamed(list, QStringLiteral("searchSection"))), (QStringList { QStringLiteral("Files"), QStringLiteral("Mail") }));
        const QStringList titles = texts(itemsNamed(list, QStringLiteral("searchResultTitle")));
        QCOMPARE(titles.mid(0, 2), (QStringList { QStringLiteral("<b>big</b> file plan"), QStringLiteral("file mail 1") }));
        QCOMPARE(itemsNamed(list, QStringLiteral("searchResultTitle")).first()->property("textFormat").toInt(), int(Qt::PlainText));
        // The row to load more is the last one, and delegates exist just near the viewport. The
        // list has to be scrolled there before the row can be found.
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QList<QQuickItem *> fetchMore;
        // The assignment inside the macro runs at each poll, so fetchMore holds the result of the
        // successful one.
        QTRY_COMPARE((fetchMore = itemsNamed(list, QStringLiteral("fetchMoreText"))).size(), 1);
        QCOMPARE(fetchMore.size(), 1);
        QCOMPARE(fetchMore.first()->property("text").toString(), QStringLiteral("Load more results"));

        // Loading more: the field is read-only and the row spins until the page comes.
        const int moreGate = _server->addGate("GET", QStringLiteral("/search/providers/mail/search$"));
        clickItem(fetchMore.first());
        QTRY_COMPARE(search()->currentFetchMoreInProgressProviderId(), QStringLiteral("mail"));
        // The field is locked so that the term cannot change while a page of the old one is still
        // on its way.
        QVERIFY(field->property("readOnly").toBool());
        QTRY_VERIFY(!itemsNamed(list, QStringLiteral("fetchMoreBusyIndicator")).isEmpty());
        _server->releaseGate(moreGate);
        QTRY_VERIFY(search()->currentFetchMoreInProgressProviderId().isEmpty());
        QVERIFY(!field->property("readOnly").toBool());
        QTRY_VERIFY(texts(itemsNamed(list, QStringLiteral("searchResultTitle"))).contains(QStringLiteral("file mail 6")));

        // A click on a hit opens it.
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        const int openedBefore = _opened.urls.size();
        QTRY_COMPARE(texts(itemsNamed(list, QStringLiteral("searchResultTitle"))).value(0), QStringLiteral("<b>big</b> file plan"));
        clickItem(itemsNamed(list, QStringLiteral("searchResultTitle")).first());
        QCOMPARE(_opened.urls.size(), openedBefore + 1);
        QCOMPARE(_opened.urls.last(), QUrl(QStringLiteral("https://cloud.example/y")));

        // A term without hits: the note with the term; editing hides it at once.
        s.setEntries(alice, QStringLiteral("files"), {});
        s.setEntries(alice, QStringLiteral("mail"), {});
        search()->setSearchTerm(QStringLiteral("<i>nothing</i>"));
        QTRY_VERIFY(nothing->isVisible());
        QCOMPARE(shown(), (QVector<bool> { false, true, false, false }));
        QCOMPARE(item(QStringLiteral("searchNothingFoundTerm"))->property("text").toString(), QStringLiteral("<i>nothing</i>"));
        QCOMPARE(item(QStringLiteral("searchNothingFoundTerm"))->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(!status->isVisible());
        // Set on the model directly. The two checks that follow do not wait, because the note
        // about the old term must vanish with the change itself, before any reply.
        search()->setSearchTerm(QStringLiteral("<i>nothing</i>!"));
        QVERIFY(!nothing->isVisible());
        QVERIFY(skeleton->isVisible());
        QTRY_VERIFY(nothing->isVisible());

        // A failing provider: the error box.
        s.setFailure(QStringLiteral("files"), 500);
        s.setFailure(QStringLiteral("mail"), 500);
        search()->setSearchTerm(QStringLiteral("broken"));
        QTRY_VERIFY(errorBox->isVisible());
        QCOMPARE(shown(), (QVector<bool> { false, false, true, false }));
        QVERIFY(!itemNamed(errorBox, QStringLiteral("errorBoxText"))->property("text").toString().isEmpty());
        s.setFailure(QStringLiteral("files"), 0);
        s.setFailure(QStringLiteral("mail"), 0);

        // Clearing the term brings the sync views back.
        QMetaObject::invokeMethod(field, "clearText");
        QCOMPARE(search()->searchTerm(), QString());
        QTRY_COMPARE(shown(), (QVector<bool> { false, false, false, false }));
        QVERIFY(status->isVisible() && activityList->isVisible());
    }

    void searchFieldReadOnlyWhileDisconnected()
    {
        users()->switchCurrentUser(users()->findUserIdForAccount(_other));
        // Follows the state of the account just selected, without waiting: nothing can be searched
        // on a server that is not connected.
        QVERIFY(item(QStringLiteral("searchField"))->property("readOnly").toBool());
        users()->switchCurrentUser(users()->findUserIdForAccount(_alice.data()));
        QVERIFY(!item(QStringLiteral("searchField"))->property("readOnly").toBool());
    }

    void syncHeaderShowsProgress()
    {
        // An active search hides the sync header, so the term is cleared first.
        search()->setSearchTerm(QString());
        QVERIFY(showWindowSettled());
        _docs->setSyncState(SyncResult::SyncRunning);
        emit _folderMan->folderSyncStateChange(_docs);
        QQuickItem *loader = item(QStringLiteral("syncProgressBarLoader"));
        QVERIFY(loader->property("active").toBool());
        ProgressInfo progress;
        SyncFileItem file;
        file._file = QStringLiteral("a");
        // The items carry no sizes, so progress goes by the number of files alone.
        file._instruction = TREELAY_INSTRUCTION_REMOVE;
        file._type = ItemTypeFile;
        for (const QString name : { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d") }) {
            file._file = name;
            // Each call adds one file to the total, giving four. Completing "a" below makes the
            // text "1 of 4" and the bar 1 / 4 = 0.25.
            progress.adjustTotalsForFile(file);
        }
        file._file = QStringLiteral("a");
        progress.setProgressComplete(file);
        emit _docs->progressInfo(progress);
        QCOMPARE(item(QStringLiteral("syncStatusText"))->property("text").toString(), QStringLiteral("Syncing file 1 of 4"));
        QQuickItem *bar = itemNamed(loader, QStringLiteral("syncProgressBar"));
        QVERIFY(bar);
        QCOMPARE(bar->property("value").toDouble(), 0.25);

        // The bar belongs to a running sync, so its loader must let go of it once the state turns
        // to an error, and the detail line takes its place.
        _docs->setSyncState(SyncResult::Error);
        emit _folderMan->folderSyncStateChange(_docs);
        QVERIFY(!loader->property("active").toBool());
        QCOMPARE(item(QStringLiteral("syncStatusDetailText"))->property("text").toString(), QStringLiteral("See below for errors"));
        QVERIFY(item(QStringLiteral("syncStatusDetailText"))->isVisible());
        QVERIFY2(_qmlWarnings.isEmpty(), qPrintable(_qmlWarnings.join(QLatin1Char('\n'))));
    }

    void activityListOpensAtTheTop()
    {
        QVERIFY(showWindowSettled());
        activities()->clearNotifications();
        fillRows(*activities(), 20);
        QTRY_VERIFY(rowsInView().contains(QStringLiteral("Row 20")));
        // Moves away from the top before hiding. Otherwise the list would be at the top afterwards
        // in any case, and the check would show nothing.
        scrollDown();
        QTRY_VERIFY(!rowsInView().contains(QStringLiteral("Row 20")));
        emit Systray::instance()->hideWindow();
        QVERIFY(showWindowSettled());
        QTRY_COMPARE(rowsInView().value(QStringLiteral("Row 20"), -1), 0.0);
        QVERIFY(listAtTop());
        activities()->clearNotifications();
    }

    // At the top, rows arriving above come into view, as inserts or as a rebuilt
    // list; rows inserted first push the view's current row down, which a later
    // reset would follow.
    void newRowsAtTheTopStayInView_data()
    {
        QTest::addColumn<QString>("arrivals"); // i: one row inserted, r: one row by a reset
        // Each letter is one change and one new row. The longest string has seven, within the ten
        // rows that withArrivingRows holds back.
        QTest::newRow("inserted") << "iii";
        QTest::newRow("by resets") << "rrr";
        QTest::newRow("inserted, then by a reset") << "iiiiiir";
    }
    void newRowsAtTheTopStayInView()
    {
        QFETCH(QString, arrivals);
        withArrivingRows([&](ArrivingRows &arriving) {
            // One at a time, each drawn before the next, as rows come in.
            for (const QChar change : arrivals) {
                arriving.arrive(1, change == QLatin1Char('r'));
                QVERIFY(nextFrameDrawn());
            }
            // "Row 30" is on top at the start and each letter adds one, so "iii" ends with "Row
            // 33" and "iiiiiir" with "Row 37".
            const QString newest = QStringLiteral("Row %1").arg(30 + arrivals.size());
            QTRY_COMPARE(rowsInView().value(newest, -1), 0.0);
            QVERIFY(listAtTop());
        });
    }

    // Further down, the rows the person reads stay where they are.
    void rowsBeingReadStayInPlace_data()
    {
        QTest::addColumn<int>("newRows");
        QTest::addColumn<bool>("asReset");
        QTest::newRow("rows inserted above") << 2 << false;
        // No new rows here: the reset alone must not move what is being read.
        QTest::newRow("the same rows, rebuilt") << 0 << true;
    }
    void rowsBeingReadStayInPlace()
    {
        QFETCH(int, newRows);
        QFETCH(bool, asReset);
        withArrivingRows([&](ArrivingRows &arriving) {
            scrollDown();
            QTRY_VERIFY(!rowsInView().contains(QStringLiteral("Row 30")));
            const QMap<QString, qreal> seen = rowsInView();
            // Guards the comparison below. With hardly any row wholly in view the two maps could
            // agree without saying much.
            QVERIFY(seen.size() >= 4);
            arriving.arrive(newRows, asReset);
            QCOMPARE(arriving.rowCount(), 30 + newRows);
            QVERIFY(nextFrameDrawn());
            // Compares titles and positions together, so neither a different set of rows nor a
            // shift of the same ones passes.
            QCOMPARE(rowsInView(), seen);
        });
        QVERIFY2(_qmlWarnings.isEmpty(), qPrintable(_qmlWarnings.join(QLatin1Char('\n'))));
    }

    // A run's errors arrive at the top a pass of the event loop at a time
    // while the person is at the top: the newest stay in view, and what is new
    // on screen comes from the rows that left it. Once the first pass has
    // made its rows, all later passes together make fewer than a screenful.
    void rowsArrivingAtTheTopReuseTheList_data()
    {
        QTest::addColumn<int>("perPass");
        QTest::newRow("one row a pass") << 1;
        QTest::newRow("a few rows a pass") << 3;
        QTest::newRow("more than a screenful a pass") << 64;
    }
    void rowsArrivingAtTheTopReuseTheList()
    {
        QFETCH(int, perPass);
        QVERIFY(showWindowSettled());
        activities()->clearNotifications();
        fillRows(*activities(), 20);
        // Takes the errors and the notifications out again on every way out of the function, also
        // when a check fails midway.
        const auto cleanUp = qScopeGuard([this] {
            activities()->removeActivitiesFromActivityList(activities()->errorActivities());
            activities()->clearNotifications();
        });
        QTRY_COMPARE(rowsInView().value(QStringLiteral("Row 20"), -1), 0.0);
        QVERIFY(nextFrameDrawn());

        // Every row the list makes from here on.
        QQuickItem *content = activityView()->property("contentItem").value<QQuickItem *>();
        // A guarded pointer turns null when its row is destroyed. With plain pointers a new row at
        // a reused address would pass for a known one and go uncounted.
        QList<QPointer<QQuickItem>> known;
        const auto newRows = [&] {
            int found = 0;
            for (QQuickItem *row : itemsNamed(content, QStringLiteral("activityItem"), false)) {
                if (!known.contains(row)) {
                    known.append(row);
                    ++found;
                }
            }
            return found;
        };
        // The first call finds the rows already there and marks them as known. That number is the
        // yardstick for a screenful, and later calls count just what is new.
        const int screenful = newRows();
        QVERIFY(screenful > 0);
        int made = 0;
        // Counts at each change of the children, so that a row made and destroyed between two
        // frames is counted too.
        QObject::connect(content, &QQuickItem::childrenChanged, content, [&] { made += newRows(); });

        const int passes = 20;
        QString newest;
        for (int pass = 0; pass < passes; ++pass) {
            for (int i = 0; i < perPass; ++i) {
                newest = QStringLiteral("late-%1-%2.txt").arg(pass).arg(i);
                auto item = SyncFileItemPtr::create();
                item->_file = item->_originalFile = newest;
                item->_instruction = TREELAY_INSTRUCTION_IGNORE;
                item->_status = SyncFileItem::NormalError;
                item->_errorString = QStringLiteral("Filename encoding is not valid");
                emit ProgressDispatcher::instance()->itemCompleted(_docs->alias(), item);
            }
            // Waiting for the newest row and then for a frame keeps the passes apart. Without it
            // several could be merged into one change of the list, and the reuse would not be
            // tested.
            QTRY_COMPARE(activities()->activityAt(0)._message, newest);
            QVERIFY(nextFrameDrawn());
            // The first pass may fill up the list's stock of rows, so what it makes is not
            // counted.
            if (pass == 0)
                made = 0;
        }
        // The connected function refers to variables of this test, so the connection ends before
        // they go.
        QObject::disconnect(content, &QQuickItem::childrenChanged, content, nullptr);
        QTRY_COMPARE(rowsInView().value(newest, -1), 0.0);
        QVERIFY(listAtTop());
        // At 64 rows a pass the 19 passes counted bring 1216 rows, yet the delegates made for them
        // must number fewer than one screenful.
        QVERIFY2(made < screenful,
            qPrintable(QStringLiteral("%1 rows made in %2 passes after the first; %3 rows a screen").arg(made).arg(passes - 1).arg(screenful)));
    }

    // A run brings new files and one that the ignore list keeps back: the
    // rows above the ones being read grow, and these stay where they are.
    void rowsBeingReadStayWhenARunIgnoresAFile_data()
    {
        QTest::addColumn<bool>("ignored");
        QTest::newRow("new files") << false;
        QTest::newRow("new files and an ignored one") << true;
    }
    void rowsBeingReadStayWhenARunIgnoresAFile()
    {
        QFETCH(bool, ignored);
        QVERIFY(showWindowSettled());
        QMetaObject::invokeMethod(activityView(), "positionViewAtBeginning");
        // The rows stay in the model after the test, so the two data rows use different first
        // words. Otherwise a lookup could find a title left by the run before.
        const auto title = [ignored](int i) { return QStringLiteral("%1 %2").arg(ignored ? "Read" : "Seen").arg(i); };
        for (int i = 1; i <= 30; ++i)
            activities()->addSyncFileItemToActivityList(localRow(Activity::SyncFileItemType, 4, QString(), title(i), aliceName(), 30 - i));
        QTRY_VERIFY(rowsInView().contains(title(30)));
        scrollDown();
        QTRY_VERIFY(!rowsInView().contains(title(30)));
        const QMap<QString, qreal> seen = rowsInView();
        QVERIFY(seen.size() >= 4);

        const auto finished = [this](const QString &file, SyncFileItem::Status status) {
            auto item = SyncFileItemPtr::create();
            item->_file = item->_originalFile = file;
            // Pairs instruction and status as a run would: a file held back by the ignore list has
            // the ignore instruction, an uploaded one the instruction for a new file.
            item->_instruction = status == SyncFileItem::FileIgnored ? TREELAY_INSTRUCTION_IGNORE : TREELAY_INSTRUCTION_NEW;
            item->_direction = SyncFileItem::Up;
            item->_status = status;
            emit ProgressDispatcher::instance()->itemCompleted(_docs->alias(), item);
        };
        const int rowsBefore = activities()->rowCount();
        finished(QStringLiteral("new-1.txt"), SyncFileItem::Success);
        if (ignored)
            finished(QStringLiteral("newbackup.txt~"), SyncFileItem::FileIgnored);
        finished(QStringLiteral("new-2.txt"), SyncFileItem::Success);
        finished(QStringLiteral("new-3.txt"), SyncFileItem::Success);
        // The ignored file gets a row as well, so it counts among those that push the list down:
        // four rows against three.
        QCOMPARE(activities()->rowCount(), rowsBefore + (ignored ? 4 : 3));
        QVERIFY(nextFrameDrawn());
        QCOMPARE(rowsInView(), seen);
    }

    void logOutOnceThenLogIn()
    {
        // Last: alice ends signed out.
        QVERIFY(showWindowSettled());
        openAccountMenu();
        const int aliceRow = users()->findUserIdForAccount(_alice.data());
        QQuickItem *logInOut = actionEntry(userLines().at(aliceRow), QStringLiteral("logInOutEntry"));
        QCOMPARE(logInOut->property("text").toString(), QStringLiteral("Log out"));
        qRegisterMetaType<AccountState::State>(); // the spy records the states themselves
        QSignalSpy states(_alice.data(), &AccountState::stateChanged);
        click(logInOut);
        // Exactly one change: the entry must not log out twice, and nothing may sign the account
        // in again behind it.
        QCOMPARE(states.size(), 1);
        QCOMPARE(states.first().at(0).value<AccountState::State>(), AccountState::SignedOut);
        QTRY_VERIFY(!accountMenu()->property("visible").toBool());

        // The account menu opened again offers to log in, and that starts the login.
        openAccountMenu();
        logInOut = actionEntry(userLines().at(aliceRow), QStringLiteral("logInOutEntry"));
        QCOMPARE(logInOut->property("text").toString(), QStringLiteral("Log in"));
        // Forgets the sign-out, so the first recorded state below belongs to the login.
        states.clear();
        click(logInOut);
        QVERIFY(!states.isEmpty());
        QCOMPARE(states.first().at(0).value<AccountState::State>(), AccountState::Disconnected);
        // Without the password it forgot, the account asks for the credentials; closed unanswered, it signs out.
        QTRY_COMPARE_WITH_TIMEOUT(_alice->state(), AccountState::AskingCredentials, 20000);
        QTRY_VERIFY(visibleLoginDialog());
        visibleLoginDialog()->close();
        QTRY_VERIFY(_alice->isSignedOut());
    }
};

// Supplies main(), which creates the application and runs the private slots. The class is declared
// in a source file, so its moc output has to be included at the end of it.
QTEST_MAIN(TestTrayWindow)
#include "testtraywindow.moc"
