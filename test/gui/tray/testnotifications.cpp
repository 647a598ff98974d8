// Server notifications against the test server: the one-shot handler with
// its ETag and user-status header, the cache of shown notifications, and
// the job that sends a notification's action.

#include "fixtures/trayfixture.h"
#include "tray/notificationcache.h"
#include "tray/notificationconfirmjob.h"
#include "tray/servernotificationhandler.h"

#include <QSignalSpy>

using namespace FHC;
using namespace TrayTest;
using Form = TestServer::NotificationService::ReplyForm;

// Fetches notifications and sends their actions through one-shot objects that delete themselves
// when done. The helpers fetch() and sendAction() create such an object, run the event loop until
// its QPointer turns null, and hand back what it reported. The handler is new for each fetch, so
// what must outlast it, the ETag and whether desktop notifications are allowed, is kept in the
// AccountState. The metatype declaration lets a reply form be a column of test data.
Q_DECLARE_METATYPE(Form)

namespace {

// The flag tells an empty list that arrived from no list at all; in both cases the list here is
// empty.
struct Fetch
{
    bool emitted = false;
    ActivityList list;
};

/// One handler's fetch, to its end.
Fetch fetch(AccountState *state)
{
    Fetch result;
    QPointer<ServerNotificationHandler> handler = new ServerNotificationHandler(state);
    QObject::connect(handler, &ServerNotificationHandler::newNotificationList, [&result](const ActivityList &list) {
        result.emitted = true;
        result.list = list;
    });
    handler->slotFetchNotifications();
    QDeadlineTimer deadline(20000);
    // Waits for the handler to be gone instead of for its signal, because an unchanged list or a
    // server without notifications emits nothing.
    while (handler && !deadline.hasExpired())
        QTest::qWait(5);
    return result;
}

} // namespace

class TestNotifications : public QObject, public TrayTest::Fixture
{
    Q_OBJECT

    const QString alice = QStringLiteral("alice");
    // The dismiss link that the client builds for a notification is this path plus a slash and the
    // notification's id.
    const QString listPath = QString::fromLatin1(TestServer::NotificationService::listPath);

    QList<TestServer::RecordedRequest> listRequests() const { return _server->requests("GET", QStringLiteral("/notifications$")); }

    /// What one job reported once it deleted itself: its reply code; -1 when it never
    /// reported or stayed, -2 when it reported more than once.
    int sendAction(const QUrl &link, const QByteArray &verb)
    {
        QPointer<NotificationConfirmJob> job = new NotificationConfirmJob(_alice->account());
        QSignalSpy finished(job.data(), &NotificationConfirmJob::jobFinished);
        job->setLinkAndVerb(link, verb);
        job->start();
        QDeadlineTimer deadline(20000);
        // Waiting for the deletion and not for the first signal gives a second report the chance
        // to be counted.
        while (job && !deadline.hasExpired())
            QTest::qWait(5);
        if (job || finished.isEmpty())
            return -1;
        // The reply code is the second argument of jobFinished.
        return finished.size() == 1 ? finished.first().at(1).toInt() : -2;
    }

private slots:
    void initTestCase()
    {
        // ActivityList must be known to the meta-type system before a signal carrying it can be
        // queued or recorded by a QSignalSpy.
        qRegisterMetaType<ActivityList>();
        QVERIFY(initSocketSuite());
    }
    void init() { QVERIFY(startTray()); }
    void cleanup() { stopAll(); }

    void notificationsWithTheirLinksAndActions()
    {
        const QUrl account = _alice->account()->url();
        // Four kinds of link: a path on the account's server, a full address elsewhere, none, and
        // a path without its leading slash.
        _server->notifications().setNotifications(alice, {
            notification(3, QStringLiteral("/apps/spreed/call/x"), {
                action(QStringLiteral("Join%20call"), account.toString() + QStringLiteral("/apps/notification-action/join"), QStringLiteral("POST"), true),
                action(QStringLiteral("View"), QStringLiteral("https://cloud.example/view"), QStringLiteral("WEB"), false) }),
            notification(4, QStringLiteral("https://other.example/page")),
            notification(5, QString()),
            notification(6, QStringLiteral("index.php/apps/x")),
        });
        const Fetch first = fetch(_alice.data());
        QVERIFY(first.emitted);
        QCOMPARE(first.list.size(), 4);

        const Activity &call = first.list.at(0);
        QCOMPARE(call._type, Activity::NotificationType);
        QCOMPARE(call._id, 3);
        QCOMPARE(call._accountName, aliceName());
        QCOMPARE(call._subject, QStringLiteral("Subject 3"));
        QCOMPARE(call._dateTime, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
        // Starting from the account's address and replacing the path alone keeps its scheme, host
        // and port in the expected link.
        QUrl expectedLink = account;
        expectedLink.setPath(QStringLiteral("/apps/spreed/call/x"));
        QCOMPARE(call._link, expectedLink);
        // The two actions the server sent, followed by the Dismiss action the client adds itself.
        QCOMPARE(call._links.size(), 3);
        // The server sent Join%20call, so labels are percent-decoded.
        QCOMPARE(call._links.at(0)._label, QStringLiteral("Join call"));
        QCOMPARE(call._links.at(0)._verb, QByteArray("POST"));
        QVERIFY(call._links.at(0)._primary);
        QCOMPARE(call._links.at(1)._verb, QByteArray("WEB"));
        QCOMPARE(call._links.at(2)._label, QStringLiteral("Dismiss"));
        QCOMPARE(call._links.at(2)._verb, QByteArray("DELETE"));
        QCOMPARE(call._links.at(2)._link, account.toString() + listPath + QStringLiteral("/3"));
        // Another host keeps its link as written, no port of ours added.
        QCOMPARE(first.list.at(1)._link, QUrl(QStringLiteral("https://other.example/page")));
        // Without any action from the server the added Dismiss is the only link.
        QCOMPARE(first.list.at(1)._links.size(), 1);
        QVERIFY(first.list.at(2)._link.isEmpty());
        // The missing slash is put in front. A QUrl with a host and a path that does not start
        // with a slash is invalid, which is why validity is checked as well.
        expectedLink.setPath(QStringLiteral("/index.php/apps/x"));
        QCOMPARE(first.list.at(3)._link, expectedLink);
        QVERIFY(first.list.at(3)._link.isValid());
    }

    void etagAndUserStatus()
    {
        _server->notifications().setNotifications(alice, { notification(1, QString()) });
        _server->notifications().setUserStatusHeader(alice, "online");
        QVERIFY(fetch(_alice.data()).emitted);
        QCOMPARE(listRequests().size(), 1);
        // No ETag is known before the first reply, so the first request must not be conditional.
        QVERIFY(!listRequests().last().headers.values("If-None-Match").size());
        QCOMPARE(_alice->notificationsEtagResponseHeader(), _server->notifications().etag(alice));

        // Unchanged: 304, no list, the ETag stays; "dnd" switches desktop notifications off all the same.
        QSignalSpy switched(_alice.data(), &AccountState::desktopNotificationsAllowedChanged);
        _server->notifications().setUserStatusHeader(alice, "dnd");
        // This is a new handler, so the ETag it sends can only come from the account state, where
        // the first one left it.
        QVERIFY(!fetch(_alice.data()).emitted);
        QCOMPARE(listRequests().last().headers.value("If-None-Match"), _server->notifications().etag(alice));
        QCOMPARE(listRequests().last().status, 304);
        // The status header is read from the 304 reply too, although that reply brings no list.
        QVERIFY(!_alice->isDesktopNotificationsAllowed());
        QCOMPARE(switched.size(), 1);

        // No header: no change.
        _server->notifications().setUserStatusHeader(alice, QByteArray());
        QVERIFY(!fetch(_alice.data()).emitted);
        QVERIFY(!_alice->isDesktopNotificationsAllowed());

        // A new list, "online" again.
        _server->notifications().setNotifications(alice, {});
        // Replacing the list changes its ETag, so the stored one no longer matches and the server
        // answers in full.
        _server->notifications().setUserStatusHeader(alice, "online");
        const Fetch changed = fetch(_alice.data());
        QVERIFY(changed.emitted);
        // An empty list is still emitted; otherwise the rows of notifications that are gone would
        // stay.
        QVERIFY(changed.list.isEmpty());
        QCOMPARE(_alice->notificationsEtagResponseHeader(), _server->notifications().etag(alice));
        QVERIFY(_alice->isDesktopNotificationsAllowed());
        // Once off with "dnd" and once on with "online": the reply without the header in between
        // added no signal.
        QCOMPARE(switched.size(), 2);
    }

    void noRequestWhenTheServerHasNoNotifications()
    {
        QVariantMap caps;
        // The capabilities are replaced by a set with no notifications entry, and the handler must
        // then finish without asking the server.
        caps.insert(QStringLiteral("core"), QVariantMap { { QStringLiteral("pollinterval"), 60 } });
        _alice->account()->setCapabilities(caps);
        QVERIFY(!fetch(_alice.data()).emitted);
        QCOMPARE(listRequests().size(), 0);
    }

    void aReplyForAnAccountThatIsGoneIsDropped()
    {
        _server->notifications().setNotifications(alice, { notification(1, QString()) });
        const int gate = _server->addGate("GET", QStringLiteral("/notifications$"));
        // A second state for the same account, so that deleting it leaves the fixture's own state
        // alone.
        auto state = new AccountState(_alice->account());
        state->setState(AccountState::Connected);
        QPointer<ServerNotificationHandler> handler = new ServerNotificationHandler(state);
        bool emitted = false;
        connect(handler, &ServerNotificationHandler::newNotificationList, this, [&emitted] { emitted = true; });
        handler->slotFetchNotifications();
        // The state may go only once the server holds the request; deleted earlier, it would not
        // test a reply that comes too late.
        QTRY_COMPARE_WITH_TIMEOUT(_server->heldRequests(gate), 1, 20000);
        delete state;
        _server->releaseGate(gate);
        // The handler must clean itself up even when the state it was made for no longer exists.
        QTRY_VERIFY_WITH_TIMEOUT(!handler, 20000);
        QVERIFY(!emitted);
    }

    void cacheKnowsEachTitleAndMessagePair()
    {
        NotificationCache cache;
        // Both pairs read "abc" when joined, so a cache that compared the joined text would take
        // the second for the first.
        const NotificationCache::Notification ab_c { QStringLiteral("ab"), QStringLiteral("c") };
        const NotificationCache::Notification a_bc { QStringLiteral("a"), QStringLiteral("bc") };
        QVERIFY(!cache.contains(ab_c));
        cache.insert(ab_c);
        QVERIFY(cache.contains(ab_c));
        QVERIFY(!cache.contains(a_bc));
        cache.clear();
        QVERIFY(!cache.contains(ab_c));
    }

    void actionReplies_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<Form>("form");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<bool>("success");
        // 100 and 200 both count as success, in XML as in JSON; the other codes tried here, 404,
        // 500 and 997, count as failure.
        QTest::newRow("xml 100") << QByteArray("POST") << Form::XmlPlain << 100 << true;
        QTest::newRow("xml with encoding 200") << QByteArray("PUT") << Form::XmlWithEncoding << 200 << true;
        QTest::newRow("json 200") << QByteArray("DELETE") << Form::Json << 200 << true;
        QTest::newRow("json 100") << QByteArray("GET") << Form::Json << 100 << true;
        QTest::newRow("json 404") << QByteArray("POST") << Form::Json << 404 << false;
        QTest::newRow("xml 997") << QByteArray("POST") << Form::XmlWithEncoding << 997 << false;
        QTest::newRow("xml 500") << QByteArray("DELETE") << Form::XmlPlain << 500 << false;
    }

    void actionReplies()
    {
        QFETCH(QByteArray, verb);
        QFETCH(Form, form);
        QFETCH(int, statusCode);
        QFETCH(bool, success);
        _server->notifications().setActionReply(form, statusCode);
        const QUrl link(_alice->account()->url().toString() + QStringLiteral("/apps/notification-action/answer"));
        const int code = sendAction(link, verb);
        QCOMPARE(NotificationConfirmJob::isSuccess(code), success);
        // For a failure only the verdict is compared, so the exact code the job reports is left
        // open.
        if (success)
            QCOMPARE(code, statusCode);
        const auto sent = _server->requests(QByteArray(), QStringLiteral("/notification-action/"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, verb);
        QCOMPARE(sent.first().headers.value("Ocs-APIREQUEST"), QByteArray("true"));
        QCOMPARE(sent.first().headers.value("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // The request is labelled as a form but has no body, for POST and PUT as well.
        QCOMPARE(sent.first().bodySize, 0);
        QCOMPARE(sent.first().user, alice);
    }

    void dismissRemovesTheNotification()
    {
        _server->notifications().setNotifications(alice, { notification(8, QString()) });
        const Fetch before = fetch(_alice.data());
        QCOMPARE(before.list.size(), 1);
        // Dismiss comes after the server's own actions, so last() finds it however many of those
        // there are.
        const ActivityLink dismiss = before.list.first()._links.last();
        // The link and verb go back exactly as the handler built them, which shows that the two
        // classes fit together.
        QVERIFY(NotificationConfirmJob::isSuccess(sendAction(QUrl(dismiss._link), dismiss._verb)));
        QCOMPARE(_server->requests("DELETE", QStringLiteral("/notifications/8$")).size(), 1);
        QVERIFY(fetch(_alice.data()).list.isEmpty());
    }

    void linksElsewhereAreRefused_data()
    {
        QTest::addColumn<QString>("link"); // %1: the account's host and port
        QTest::newRow("other host") << QStringLiteral("http://localhost.invalid:%2/apps/notification-action/x");
        QTest::newRow("other port") << QStringLiteral("http://%1:1/apps/notification-action/x");
        // Host and port are the account's own here, so the scheme has to be compared too.
        QTest::newRow("other scheme") << QStringLiteral("https://%1:%2/apps/notification-action/x");
        QTest::newRow("not http") << QStringLiteral("ftp://%1:%2/x");
        // The bracket of the IPv6 address is never closed, so QUrl cannot parse this.
        QTest::newRow("invalid") << QStringLiteral("http://[::1");
        QTest::newRow("empty") << QString();
    }

    void linksElsewhereAreRefused()
    {
        QFETCH(QString, link);
        const QUrl account = _alice->account()->url();
        const QUrl url(link.contains(QLatin1String("%2")) ? link.arg(account.host()).arg(account.port()) : link.arg(account.host()));
        // Reported once as a failure, the job gone, nothing sent.
        QCOMPARE(sendAction(url, "POST"), 0);
        QCOMPARE(_server->requests(QByteArray(), QStringLiteral("notification-action")).size(), 0);
    }
};

QTEST_MAIN(TestNotifications)
#include "testnotifications.moc"
