// One tray user against the test server: when it fetches activities,
// notifications and the user status (free period, push mode and its end, reconnection),
// the desktop notifications it raises, and the lifecycle of the actions of
// server notifications.

#include "config/logger.h"
#include "fixtures/trayfixture.h"
#include "server/pushserver.h"
#include "network/jobs/jsonapijob.h"
#include "network/pushnotifications.h"
#include "tray/activitylistmodel.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QSignalSpy>

using namespace FHC;
using namespace TrayTest;
using Form = TestServer::NotificationService::ReplyForm;

namespace {

const QString alice = QStringLiteral("alice");

QJsonObject callNotification(int id, const QString &subject, const QJsonArray &actions = {})
{
    return {
        { QStringLiteral("notification_id"), id },
        { QStringLiteral("object_type"), QStringLiteral("call") },
        { QStringLiteral("subject"), subject },
        { QStringLiteral("message"), QStringLiteral("Message %1").arg(id) },
        { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addSecs(-id).toString(Qt::ISODate) },
        { QStringLiteral("actions"), actions },
    };
}

QJsonObject doAction(const QString &link, const QString &verb)
{
    return { { QStringLiteral("label"), QStringLiteral("Do") }, { QStringLiteral("link"), link }, { QStringLiteral("type"), verb },
        { QStringLiteral("primary"), true } };
}

/// What was fetched since a mark: activity pages, notification lists, user statuses.
struct Fetches
{
    int activities = 0;
    int notifications = 0;
    int statuses = 0;
    bool operator==(const Fetches &o) const { return activities == o.activities && notifications == o.notifications && statuses == o.statuses; }
};

char *toString(const Fetches &f)
{
    return QTest::toString(QStringLiteral("activities %1, notifications %2, statuses %3").arg(f.activities).arg(f.notifications).arg(f.statuses));
}

} // namespace

class TestTrayUser : public QObject, public TrayTest::Fixture
{
    Q_OBJECT

    qint64 _now = 1000;
    int _mark = 0;

    void useFakeClock()
    {
        User::Timing timing;
        timing.monotonicMsecs = [this] { return _now; };
        User::setTiming(timing);
    }

    bool start(bool push, AccountStatePtr *second = nullptr)
    {
        TestServer::Server::Options options;
        options.push = push;
        if (!initServer(options))
            return false;
        _server->mergeCapabilities(QJsonObject {
            { QStringLiteral("activity"), QJsonObject { { QStringLiteral("apiv2"), QJsonArray { QStringLiteral("filters") } } } },
            { QStringLiteral("notifications"), QJsonObject { { QStringLiteral("ocs-endpoints"), QJsonArray { QStringLiteral("list") } } } },
            { QStringLiteral("user_status"), QJsonObject { { QStringLiteral("enabled"), true } } },
        });
        _alice = connectedAlice(second);
        return bool(_alice);
    }

    /// The tray's user of alice's account: the program has one per account (the
    /// model is made as soon as the apps menu is built), and a test adds none.
    User &trayUser()
    {
        UserModel *model = UserModel::instance();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->user(row)->accountState() == _alice)
                return *model->user(row);
        }
        qFatal("no tray user for alice");
    }

    void mark() { _mark = _server->requests().size(); }

    Fetches fetchedSinceMark() const
    {
        Fetches f;
        const auto all = _server->requests();
        for (int i = _mark; i < all.size(); ++i) {
            const QString &path = all.at(i).path;
            if (path.endsWith(QLatin1String("/activity/api/v2/activity")))
                ++f.activities;
            else if (path.endsWith(QLatin1String("/notifications/api/v2/notifications")))
                ++f.notifications;
            else if (path.endsWith(QLatin1String("/user_status/api/v1/user_status")))
                ++f.statuses;
        }
        return f;
    }

    /// Waits until `expected` arrived since the mark; then a request of the same
    /// account is answered, so that anything more the step sent has arrived too.
    Fetches settle(const Fetches &expected)
    {
        QDeadlineTimer deadline(10000);
        while (!(fetchedSinceMark() == expected) && !deadline.hasExpired())
            QTest::qWait(10);
        auto barrier = new JsonApiJob(_alice->account(), QStringLiteral("ocs/v2.php/cloud/capabilities"));
        QSignalSpy answered(barrier, &JsonApiJob::jsonReceived);
        barrier->start();
        answered.wait(10000);
        if (!(fetchedSinceMark() == expected))
            qWarning() << "requests since the mark:" << requestsSince(_mark) << _server->requests().size() - _mark;
        return fetchedSinceMark();
    }

    /// Alice's tray user, without push and polling once an hour, its first fetches answered; null if the server did not start.
    User *quietTrayUser()
    {
        if (!start(false))
            return nullptr;
        User &user = trayUser();
        user.setNotificationRefreshInterval(std::chrono::hours(1));
        mark();
        settle({});
        return &user;
    }

    /// Alice's tray user once her push channel is ready and drives the fetches; null if it never got there.
    User *startInPushMode()
    {
        if (!start(true))
            return nullptr;
        User &user = trayUser();
        const auto ready = [this] { return _alice->account()->pushNotifications() && _alice->account()->pushNotifications()->isReady(); };
        if (!QTest::qWaitFor(ready, 10000))
            return nullptr;
        // Once ready the channel reports what may have changed meanwhile; those fetches are sent by now.
        mark();
        settle({});
        user.setNotificationRefreshInterval(std::chrono::hours(1));
        return user.isPushMode() && !user.isPolling() ? &user : nullptr;
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<ActivityList>();
        QVERIFY(initSocketSuite());
    }
    void init() { useFakeClock(); }
    void cleanup()
    {
        User::setTiming(User::Timing());
        stopAll();
    }

    void freePeriodAndReconnection()
    {
        QVERIFY(start(false));
        User &user = trayUser();
        user.setNotificationRefreshInterval(std::chrono::hours(1));
        QVERIFY(user.isPolling());
        QVERIFY(!user.isPushMode());

        mark();
        user.slotRefresh();
        QCOMPARE(settle({ 1, 1, 1 }), (Fetches { 1, 1, 1 }));

        // 10 s later: only the user status.
        _now += 10000;
        mark();
        user.slotRefresh();
        QCOMPARE(settle({ 0, 0, 1 }), (Fetches { 0, 0, 1 }));

        // 20 s after the first: notifications, no activities.
        _now += 10000;
        mark();
        user.slotRefresh();
        QCOMPARE(settle({ 0, 1, 1 }), (Fetches { 0, 1, 1 }));

        // A state change while connected fetches both, whatever the free period.
        mark();
        emit _alice->stateChanged(AccountState::Connected);
        QCOMPARE(settle({ 1, 1, 0 }), (Fetches { 1, 1, 0 }));

        // Not connected: nothing at all.
        _now += 60000;
        _alice->signOutByUi();
        mark();
        user.slotRefresh();
        QCOMPARE(settle({ 0, 0, 0 }), (Fetches { 0, 0, 0 }));
    }

    void pushMode()
    {
        User *inPushMode = startInPushMode();
        QVERIFY(inPushMode);
        User &user = *inPushMode;

        // The window opens: only the user status, and the fetch clock stays invalid.
        mark();
        user.slotRefresh();
        QCOMPARE(settle({ 0, 0, 1 }), (Fetches { 0, 0, 1 }));

        // Push events of the account fetch; one for another account is ignored.
        mark();
        _server->notifyNotification(alice);
        QCOMPARE(settle({ 0, 1, 0 }), (Fetches { 0, 1, 0 }));
        mark();
        _server->notifyActivity(alice);
        QCOMPARE(settle({ 1, 0, 0 }), (Fetches { 1, 0, 0 }));
        AccountPtr other = AccountManager::instance()->createAccount();
        mark();
        emit _alice->account()->pushNotifications()->notificationsChanged(other.data());
        QCOMPARE(settle({ 0, 0, 0 }), (Fetches { 0, 0, 0 }));

    }

    // Push gives up, on a cut connection or on refused credentials: the user polls
    // again, and the first poll fetches activities too.
    void pollingResumesWhenPushEnds_data()
    {
        QTest::addColumn<bool>("dropped");
        QTest::newRow("connection dropped") << true;
        QTest::newRow("credentials refused") << false;
    }
    void pollingResumesWhenPushEnds()
    {
        QFETCH(bool, dropped);
        User *inPushMode = startInPushMode();
        QVERIFY(inPushMode);
        User &user = *inPushMode;
        PushNotifications *push = _alice->account()->pushNotifications();

        // Push mode leaves the fetch clock invalid.
        mark();
        user.slotRefresh();
        QCOMPARE(settle({ 0, 0, 1 }), (Fetches { 0, 0, 1 }));

        // The configured interval, short here, and a quick give-up.
        User::Timing timing = User::timing();
        timing.pollInterval = std::chrono::milliseconds(50);
        User::setTiming(timing);
        push->setReconnectTimerInterval(10);
        QSignalSpy disabled(_alice->account().data(), &Account::pushNotificationsDisabled);
        QSignalSpy lost(push, &PushNotifications::connectionLost);
        QSignalSpy refused(push, &PushNotifications::authenticationFailed);
        mark();
        if (dropped)
            _server->push()->dropConnections(alice);
        else
            _server->push()->refuseCredentials(alice, true);
        QVERIFY(disabled.wait(10000));
        QCOMPARE(lost.size(), dropped ? 1 : 0);
        QCOMPARE(refused.size(), dropped ? 0 : 1);
        QVERIFY(!user.isPushMode());
        QVERIFY(user.isPolling());
        QTRY_VERIFY_WITH_TIMEOUT(fetchedSinceMark().activities == 1 && fetchedSinceMark().notifications == 1, 10000);

        // Push events no longer reach the user; within the free period the poll fetches no list.
        const int notifications = fetchedSinceMark().notifications;
        emit push->notificationsChanged(_alice->account().data());
        emit push->activitiesChanged(_alice->account().data());
        const int statuses = fetchedSinceMark().statuses;
        QTRY_VERIFY_WITH_TIMEOUT(fetchedSinceMark().statuses > statuses + 1, 10000);
        QCOMPARE(fetchedSinceMark().notifications, notifications);
        QCOMPARE(fetchedSinceMark().activities, 1);
    }

    void desktopNotifications_data()
    {
        QTest::addColumn<bool>("twoAccounts");
        QTest::newRow("one account") << false;
        QTest::newRow("two accounts") << true;
    }
    void desktopNotifications()
    {
        QFETCH(bool, twoAccounts);
        AccountStatePtr second;
        QVERIFY(start(false, twoAccounts ? &second : nullptr));
        QCOMPARE(AccountManager::instance()->accounts().size(), twoAccounts ? 2 : 1);
        _server->notifications().setNotifications(alice, { callNotification(1, QStringLiteral("Call from Bob")) });
        _server->notifications().setUserStatusHeader(alice, "online");
        User &user = trayUser();
        QSignalSpy shown(Logger::instance(), &Logger::guiLog);
        const QString message = twoAccounts ? _alice->account()->displayName() : QString();

        user.slotRefreshNotifications();
        QTRY_VERIFY(!shown.isEmpty());
        QCOMPARE(shown, (QList<QVariantList> { { QStringLiteral("Call from Bob"), message } }));
        QCOMPARE(shown.first(), (QVariantList { QStringLiteral("Call from Bob"), message }));
        QCOMPARE(user.getActivityModel()->rowCount(), 1);

        // Within the hour: the same notification is not shown again.
        _now += 3600000;
        // A new list each time: an unchanged one is answered "not modified".
        _server->notifications().setNotifications(alice, { callNotification(1, QStringLiteral("Call from Bob")) });
        user.slotRefreshNotifications();
        QTRY_VERIFY(_alice->notificationsEtagResponseHeader() == _server->notifications().etag(alice) && !user.isFetchingNotifications());
        QCOMPARE(shown.size(), 1);

        // Over an hour after the last one shown: again.
        _now += 1;
        _server->notifications().setNotifications(alice, { callNotification(1, QStringLiteral("Call from Bob")) });
        user.slotRefreshNotifications();
        QTRY_COMPARE(shown.size(), 2);

        // The user status header switches them off; the notification stays in the list.
        _server->notifications().setUserStatusHeader(alice, "dnd");
        _server->notifications().setNotifications(alice, { callNotification(2, QStringLiteral("Another call")) });
        QSignalSpy switched(_alice.data(), &AccountState::desktopNotificationsAllowedChanged);
        user.slotRefreshNotifications();
        QTRY_VERIFY(switched.size() >= 1);
        QTRY_COMPARE(user.getActivityModel()->activityAt(0)._subject, QStringLiteral("Another call"));
        QVERIFY(!user.isDesktopNotificationsAllowed());
        QCOMPARE(shown.size(), 2);
    }

    // Two fetches overlap (a push event during a poll, say) and the older
    // answer comes last: the newer list stays, and the older one shows nothing.
    void olderNotificationListArrivingLastIsDropped()
    {
        User *user = quietTrayUser();
        QVERIFY(user);
        ActivityListModel *model = user->getActivityModel();
        QSignalSpy shown(Logger::instance(), &Logger::guiLog);

        _server->notifications().setNotifications(alice, { callNotification(1, QStringLiteral("Old call")) });
        _server->addFault(TestServer::Fault::delay("GET", QStringLiteral("/notifications$"), 1500));
        user->slotRefreshNotifications();
        QTRY_COMPARE(_server->requestsInFlight(), 1);
        _server->notifications().setNotifications(alice, { callNotification(2, QStringLiteral("New call")) });
        user->slotRefreshNotifications();
        QTRY_VERIFY(model->rowCount() == 1 && model->activityAt(0)._subject == QLatin1String("New call"));

        // The older answer has been read once its ETag is taken.
        const QByteArray newer = _alice->notificationsEtagResponseHeader();
        QTRY_VERIFY_WITH_TIMEOUT(_alice->notificationsEtagResponseHeader() != newer, 10000);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->activityAt(0)._subject, QStringLiteral("New call"));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().first().toString(), QStringLiteral("New call"));
    }

    // A fetched list changes the activity list once: the notifications that
    // go and those that come each leave or come in runs of neighbouring rows,
    // never in a reset, which makes the tray's view build all its rows anew.
    // The rows then read as a rebuild makes them.
    void aFetchedNotificationListChangesTheListOnce_data()
    {
        QTest::addColumn<QList<int>>("before"); // ids on the server; the lower, the newer
        QTest::addColumn<QList<int>>("after");
        QTest::addColumn<int>("removals");
        QTest::addColumn<int>("insertions");
        QTest::newRow("the first list") << QList<int>() << QList<int> { 1, 2, 3, 4, 5 } << 0 << 1;
        QTest::newRow("one more on top") << QList<int> { 2, 3, 4 } << QList<int> { 1, 2, 3, 4 } << 0 << 1;
        QTest::newRow("one dismissed") << QList<int> { 1, 2, 3, 4 } << QList<int> { 1, 2, 4 } << 1 << 0;
        QTest::newRow("some come, some go") << QList<int> { 1, 3, 5, 7 } << QList<int> { 2, 3, 6, 7, 8 } << 2 << 3;
        QTest::newRow("all dismissed") << QList<int> { 1, 2, 3 } << QList<int>() << 1 << 0;
    }
    void aFetchedNotificationListChangesTheListOnce()
    {
        QFETCH(QList<int>, before);
        QFETCH(QList<int>, after);
        QFETCH(int, removals);
        QFETCH(int, insertions);
        User *user = quietTrayUser();
        QVERIFY(user);
        ActivityListModel *model = user->getActivityModel();
        // Rows of the client's own above and below the notifications.
        model->addErrorToActivityList(localRow(Activity::SyncResultType, 7, QString(), QString(), aliceName()));
        model->addSyncFileItemToActivityList(localRow(Activity::SyncFileItemType, 4, QString(), QStringLiteral("synced"), aliceName()));
        const auto fetch = [&](const QList<int> &ids) {
            QJsonArray list;
            for (const int id : ids)
                list.append(callNotification(id, QStringLiteral("Call %1").arg(id)));
            _server->notifications().setNotifications(alice, list);
            user->slotRefreshNotifications();
            return QTest::qWaitFor(
                [&] { return _alice->notificationsEtagResponseHeader() == _server->notifications().etag(alice) && !user->isFetchingNotifications(); }, 10000);
        };
        const auto rows = [model] {
            QStringList out;
            for (int row = 0; row < model->rowCount(); ++row)
                out << model->data(model->index(row), ActivityListModel::ActionTextRole).toString();
            return out;
        };
        QVERIFY(fetch(before));
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QVERIFY(fetch(after));
        QCOMPARE(resets.size(), 0);
        QCOMPARE(removed.size(), removals);
        QCOMPARE(inserted.size(), insertions);
        QStringList expected { QStringLiteral("folder error") };
        for (const int id : qAsConst(after))
            expected << QStringLiteral("Call %1").arg(id);
        expected << QStringLiteral("synced");
        QCOMPARE(rows(), expected);
        model->combineActivityLists();
        QCOMPARE(rows(), expected);
    }

    void actionLifecycle()
    {
        QVERIFY(start(false));
        const QString base = _alice->account()->url().toString() + QString::fromLatin1(TestServer::NotificationService::actionPrefix);
        _server->notifications().setNotifications(alice, {
            callNotification(1, QStringLiteral("first"), { doAction(base + QStringLiteral("one"), QStringLiteral("POST")) }),
            callNotification(2, QStringLiteral("second"), { doAction(base + QStringLiteral("two"), QStringLiteral("POST")) }),
            callNotification(3, QStringLiteral("third"), { doAction(base + QStringLiteral("three"), QStringLiteral("DELETE")) }),
        });
        User &user = trayUser();
        ActivityListModel *model = user.getActivityModel();
        user.slotRefreshNotifications();
        QTRY_COMPARE(model->rowCount(), 3);
        const auto subjects = [model] {
            QStringList out;
            for (int row = 0; row < model->rowCount(); ++row)
                out.append(model->activityAt(row)._subject);
            return out;
        };
        QCOMPARE(subjects(), (QStringList { QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third") }));

        // Refused before sending: a verb not in the list, a link to another origin. Nothing runs.
        user.slotSendNotificationRequest(_alice->account()->displayName(), base + QStringLiteral("one"), "get", 0);
        user.slotSendNotificationRequest(_alice->account()->displayName(), QStringLiteral("https://elsewhere.example/x"), "POST", 0);
        QCOMPARE(user.runningRequests(), 0);

        // A failed action: a network error and the job's end, counted down once; the row stays.
        TestServer::Fault fail;
        fail.path = QRegularExpression(QStringLiteral("/apps/notification-action/one$"));
        fail.status = 500;
        _server->addFault(fail);
        model->triggerAction(0, 0);
        QCOMPARE(user.runningRequests(), 1);
        QTRY_COMPARE(user.runningRequests(), 0);
        QTest::qWait(0);
        QCOMPARE(user.runningRequests(), 0);
        QCOMPARE(model->rowCount(), 3);

        // Fetching goes on after it.
        const int lists = _server->requests("GET", QStringLiteral("/notifications$")).size();
        user.slotRefreshNotifications();
        QTRY_COMPARE(_server->requests("GET", QStringLiteral("/notifications$")).size(), lists + 1);

        // An answer that is no success keeps the row.
        _server->notifications().setActionReply(Form::Json, 400);
        model->triggerAction(1, 0);
        QTRY_COMPARE(user.runningRequests(), 0);
        QCOMPARE(model->rowCount(), 3);

        // Success removes the row acted on, found by identity: rows that moved meanwhile stay.
        _server->notifications().setActionReply(Form::Json, 200);
        const int gate = _server->addGate("DELETE", QStringLiteral("/apps/notification-action/three$"));
        model->triggerAction(2, 0); // "third", at row 2 now
        QTRY_COMPARE(_server->heldRequests(gate), 1);
        QCOMPARE(user.runningRequests(), 1);
        // While it runs no notification list is fetched.
        const int before = _server->requests("GET", QStringLiteral("/notifications$")).size();
        user.slotRefreshNotifications();
        // The list changes meanwhile: the first row goes, "third" moves to row 1.
        model->removeActivityFromActivityList(0);
        QCOMPARE(subjects(), (QStringList { QStringLiteral("second"), QStringLiteral("third") }));
        _server->releaseGate(gate);
        QTRY_COMPARE(user.runningRequests(), 0);
        QCOMPARE(subjects(), (QStringList { QStringLiteral("second") }));
        QCOMPARE(_server->requests("GET", QStringLiteral("/notifications$")).size(), before);
    }

    void namesAndServer()
    {
        QVERIFY(start(false));
        User &user = trayUser();
        QCOMPARE(user.name(), QStringLiteral("Alice A."));
        _alice->account()->setDavDisplayName(QString());
        QCOMPARE(user.name(), alice);
        const QString url = _alice->account()->url().toString();
        QCOMPARE(user.server(false), url);
        QCOMPARE(user.server(true), QString(url).remove(QStringLiteral("http://")));
        _alice->account()->setAvatar(QImage());
        QVERIFY(user.avatarUrl().isEmpty());
        QVERIFY(!user.hasLocalFolder());
        addFolder(_alice, QStringLiteral("f"));
        QVERIFY(user.hasLocalFolder());
        OpenedUrls opened;
        user.openLocalFolder();
        QCOMPARE(opened.urls, (QList<QUrl> { QUrl::fromLocalFile(user.getFolder()->path()) }));
    }
};

QTEST_MAIN(TestTrayUser)
#include "testtrayuser.moc"
