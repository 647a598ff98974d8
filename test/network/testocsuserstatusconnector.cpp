// The user-status connector against the loopback server's user-status API:
// how answers map to statuses, which requests go out with which bodies, and
// when a status message is cleared, on a fixed clock.

#include "fixtures/netjobfixture.h"
#include "fixtures/userstatusvalues.h"

#include "network/datetimeprovider.h"
#include "network/jobs/jsonapijob.h"
#include "network/services/ocsuserstatusconnector.h"
#include "config/theme.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace FHC;
using namespace NetJobTest;
using namespace UserStatusTest;
using TestServer::Fault;
using TestServer::RecordedRequest;

// Lets QVariant carry these types, which the test data columns and QFETCH rely on. The macro has
// to stand outside any namespace, hence the full names.
Q_DECLARE_METATYPE(FHC::UserStatus::OnlineStatus)
Q_DECLARE_METATYPE(FHC::ClearAt)

namespace {

// describe() cuts this prefix off, so the expected requests can be written with short paths.
const QString apiBase = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1");

// The text should end in "Z". Without an offset Qt reads it as local time, and the result would
// then depend on the machine's time zone.
QDateTime utc(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODate).toUTC();
}

qint64 secs(const QString &text)
{
    return utc(text).toSecsSinceEpoch();
}

// Wraps data in the OCS envelope. The HTTP status is 200 in every case; statusCode only goes into
// the "meta" part, so a 403 here is a refusal inside an answer that succeeded as HTTP. The fault
// keeps its default count and serves one request, after which the server answers by itself again.
Fault ocsAnswer(const QByteArray &method, const QString &path, const QJsonValue &data, int statusCode = 200)
{
    const QJsonObject ocs { { QStringLiteral("ocs"), QJsonObject {
        { QStringLiteral("meta"), QJsonObject { { QStringLiteral("statuscode"), statusCode } } },
        { QStringLiteral("data"), data },
    } } };
    TestServer::HttpHeaders headers;
    headers.set("Content-Type", "application/json");
    Fault fault = Fault::respond(method, QLatin1Char('^') + QRegularExpression::escape(path) + QLatin1Char('$'), 200, QJsonDocument(ocs).toJson(), headers);
    return fault;
}

// Writes one line per request as method, short path and body, and leaves out requests outside the
// user-status API. The order is that of the list, so callers sort first if the requests may arrive
// in any order.
QString describe(const QList<RecordedRequest> &requests)
{
    QStringList lines;
    for (const auto &r : requests) {
        if (r.path.startsWith(apiBase))
            lines << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path.mid(apiBase.size()) + QLatin1Char(' ') + QString::fromUtf8(QJsonDocument::fromJson(r.body).toJson(QJsonDocument::Compact));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// A test starts the server, stores a status or queues an answer there, and then drives a connector
// whose clock stands still. Results are checked on three sides: the signals, the connector's
// stored status and the requests the server recorded.
class TestOcsUserStatusConnector : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    AccountPtr _account;
    // Both the connector's clock and the expected clear times in testSetRequests_data start from
    // this moment, so they agree to the second.
    const QDateTime _now = utc(QStringLiteral("2024-05-06T10:00:00Z")); // a Monday

    // The two flags become server capabilities, which is where the connector learns whether
    // statuses, and emojis in them, are supported.
    void startServer(bool supported = true, bool emojis = true)
    {
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->start());
        _server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        _server->mergeCapabilities(QJsonObject { { QStringLiteral("user_status"), QJsonObject { { QStringLiteral("enabled"), supported }, { QStringLiteral("supports_emoji"), emojis } } } });
        _server->mergeCapabilities(QJsonObject { { QStringLiteral("notify_push"), QJsonValue() } });
        _account = makeAccount(*_server);
        // The account gets a copy, so every capability has to be merged into the server before
        // this point.
        _account->setCapabilities(_server->capabilities().toVariantMap());
    }

    // Needs the account from startServer. The clock is fixed because relative clear times are
    // worked out from the current time: a period of 1800 then ends at exactly _now + 1800.
    std::unique_ptr<OcsUserStatusConnector> makeConnector()
    {
        auto connector = std::make_unique<OcsUserStatusConnector>(_account);
        connector->setDateTimeProvider(std::make_unique<FixedClock>(_now));
        return connector;
    }

    // Fetches once and waits for the answer. A timeout cannot fail the test from here, since
    // QVERIFY returns no value, so it gives back a status with the id "TIMEOUT" that the caller's
    // comparisons will trip over.
    UserStatus fetch(OcsUserStatusConnector &connector)
    {
        QSignalSpy fetched(&connector, &UserStatusConnector::userStatusFetched);
        connector.fetchUserStatus();
        if (!waitFor(fetched))
            return UserStatus(QStringLiteral("TIMEOUT"), {}, {}, UserStatus::OnlineStatus::Offline, false);
        return fetched.first().first().value<UserStatus>();
    }

    /** The connector's jobs that run now; each deletes itself after its last signal. */
    static QList<JsonApiJob *> runningJobs(const OcsUserStatusConnector &connector)
    {
        // A snapshot of this moment. Where no signal is expected, tests wait for these jobs to be
        // destroyed instead.
        return connector.findChildren<JsonApiJob *>();
    }

private slots:
    void cleanup()
    {
        _account.clear();
        _server.reset();
    }

    void testClearTime_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<ClearAt>("clearAt");
        QTest::addColumn<qint64>("expected");

        // Monday at 10:00 is 14 hours before the end of the day (50400 seconds) and 6 days and 14
        // hours before the end of the week (568800 seconds). Sunday at 23:59 is 60 seconds before
        // the end of the week. Weeks therefore end at midnight between Sunday and Monday, and on a
        // Monday it is the coming one that counts.
        const QDateTime monday = utc(QStringLiteral("2024-05-06T10:00:00Z"));
        const QDateTime sunday = utc(QStringLiteral("2024-05-12T23:59:00Z"));
        QTest::newRow("period") << monday << period(1800) << monday.toSecsSinceEpoch() + 1800;
        QTest::newRow("end of day") << monday << endOf(QStringLiteral("day")) << secs(QStringLiteral("2024-05-07T00:00:00Z"));
        QTest::newRow("end of week on a Monday") << monday << endOf(QStringLiteral("week")) << secs(QStringLiteral("2024-05-13T00:00:00Z"));
        QTest::newRow("end of week on a Sunday") << sunday << endOf(QStringLiteral("week")) << secs(QStringLiteral("2024-05-13T00:00:00Z"));
        // The names of the ends are case-sensitive. An unknown one falls back to the current time,
        // which means clearing at once.
        QTest::newRow("unknown end") << monday << endOf(QStringLiteral("Week")) << monday.toSecsSinceEpoch();
        // A timestamp is passed on unchanged, even when it lies before the current time.
        QTest::newRow("timestamp") << monday << timestamp(86400) << qint64(86400);
        // Beyond 2038 nothing wraps.
        QTest::newRow("timestamp in 2100") << monday << timestamp(4102444800ULL) << qint64(4102444800LL);
        // Signed 32-bit seconds run out 14 minutes and 7 seconds after this time. Both rows below
        // start before that limit and end after it, so the sum has to be made in 64 bits.
        const QDateTime lateIn2038 = utc(QStringLiteral("2038-01-19T03:00:00Z"));
        QTest::newRow("period across 2038") << lateIn2038 << period(3600) << secs(QStringLiteral("2038-01-19T04:00:00Z"));
        QTest::newRow("end of day across 2038") << lateIn2038 << endOf(QStringLiteral("day")) << secs(QStringLiteral("2038-01-20T00:00:00Z"));
    }

    void testClearTime()
    {
        QFETCH(QDateTime, now);
        QFETCH(ClearAt, clearAt);
        QFETCH(qint64, expected);
        // The function is static and takes the current time as an argument, so this test needs
        // neither a server nor a connector.
        QCOMPARE(static_cast<qint64>(OcsUserStatusConnector::clearAtToTimestamp(clearAt, now)), expected);
    }

    // Default-made values must be fully set, because an unknown clear type in an answer is passed
    // on with just these defaults, as testPredefinedStatuses shows.
    void testUnsetClearTimeStartsAtZero()
    {
        const ClearAt clearAt;
        QCOMPARE(clearAt._type, ClearAtType::Period);
        QCOMPARE(clearAt._timestamp, quint64(0));
        QCOMPARE(clearAt._period, 0);
        const UserStatus status;
        QVERIFY(!status.clearAt());
        QVERIFY(!status.messagePredefined());
        QCOMPARE(status.state(), UserStatus::OnlineStatus::Online);
    }

    void testFetchMapping_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<UserStatus::OnlineStatus>("state");
        QTest::addColumn<bool>("predefined");
        // Zero cannot stand for "none", because a clear time that is not a number is kept as a
        // timestamp of 0 (the last row).
        QTest::addColumn<qint64>("clearAt"); // -1: none

        using S = UserStatus::OnlineStatus;
        QTest::newRow("default") << QJsonObject() << QString() << QString() << QString() << S::Online << false << qint64(-1);
        // State names are matched without regard to case, and a name that is not known counts as
        // online.
        QTest::newRow("upper-case dnd") << QJsonObject { { "status", "DND" } } << QString() << QString() << QString() << S::DoNotDisturb << false << qint64(-1);
        QTest::newRow("unknown state") << QJsonObject { { "status", "busy" } } << QString() << QString() << QString() << S::Online << false << qint64(-1);
        QTest::newRow("away") << QJsonObject { { "status", "away" } } << QString() << QString() << QString() << S::Away << false << qint64(-1);
        QTest::newRow("offline") << QJsonObject { { "status", "offline" } } << QString() << QString() << QString() << S::Offline << false << qint64(-1);
        QTest::newRow("invisible") << QJsonObject { { "status", "invisible" } } << QString() << QString() << QString() << S::Invisible << false << qint64(-1);
        // The message and the icon lose their outer spaces. The id keeps them, because it is a key
        // and not text for display.
        QTest::newRow("trimmed texts, id as is")
            << QJsonObject { { "message", "  Lunch  " }, { "icon", " 🍔 " }, { "messageId", " lunch " } }
            << QStringLiteral(" lunch ") << QStringLiteral("Lunch") << QStringLiteral("🍔") << S::Online << false << qint64(-1);
        QTest::newRow("predefined") << QJsonObject { { "messageId", "meeting" }, { "messageIsPredefined", true } } << QStringLiteral("meeting") << QString() << QString() << S::Online << true << qint64(-1);
        // Only a JSON boolean counts; the text "true" is read as false.
        QTest::newRow("predefined as text is not") << QJsonObject { { "messageIsPredefined", "true" } } << QString() << QString() << QString() << S::Online << false << qint64(-1);
        QTest::newRow("clear at a day") << QJsonObject { { "clearAt", 86400 } } << QString() << QString() << QString() << S::Online << false << qint64(86400);
        // Written as a double because the number does not fit an int. A double holds whole numbers
        // of this size exactly.
        QTest::newRow("clear in 2100") << QJsonObject { { "clearAt", 4102444800.0 } } << QString() << QString() << QString() << S::Online << false << qint64(4102444800LL);
        QTest::newRow("clear at not a number") << QJsonObject { { "clearAt", "soon" } } << QString() << QString() << QString() << S::Online << false << qint64(0);
    }

    void testFetchMapping()
    {
        QFETCH(QJsonObject, stored);
        startServer();
        // The row is laid over the server's own status for the user, so each row names only the
        // fields it is about.
        _server->userStatus().mergeStatus(QStringLiteral("alice"), stored);
        auto connector = makeConnector();

        const UserStatus status = fetch(*connector);
        QFETCH(QString, id);
        QFETCH(QString, message);
        QFETCH(QString, icon);
        QFETCH(UserStatus::OnlineStatus, state);
        QFETCH(bool, predefined);
        QFETCH(qint64, clearAt);
        QCOMPARE(status.id(), id);
        QCOMPARE(status.message(), message);
        QCOMPARE(status.icon(), icon);
        QCOMPARE(status.state(), state);
        QCOMPARE(status.messagePredefined(), predefined);
        QCOMPARE(bool(status.clearAt()), clearAt >= 0);
        // The clear time is optional and may only be read when it is there.
        if (clearAt >= 0) {
            QCOMPARE(status.clearAt()->_type, ClearAtType::Timestamp);
            QCOMPARE(static_cast<qint64>(status.clearAt()->_timestamp), clearAt);
        }
        // The connector also keeps the fetched status, and it must match the one sent with the
        // signal.
        QCOMPARE(connector->userStatus().state(), state);
        QCOMPARE(connector->userStatus().message(), message);

        const auto requests = _server->requests("GET", QStringLiteral("^/ocs/v2.php/apps/user_status/api/v1/user_status$"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().query.queryItemValue(QStringLiteral("format")), QStringLiteral("json"));
        QCOMPARE(requests.first().header("OCS-APIREQUEST"), QByteArray("true"));
    }

    void testFetchWithoutDataObjectGivesTheDefault()
    {
        startServer();
        // Here "data" is a string where an object belongs. The answer still counts as fetched,
        // with every field at its default, and is not reported as an error.
        _server->addFault(ocsAnswer("GET", apiBase + QStringLiteral("/user_status"), QStringLiteral("text")));
        auto connector = makeConnector();
        const UserStatus status = fetch(*connector);
        QCOMPARE(status.state(), UserStatus::OnlineStatus::Online);
        QVERIFY(status.message().isEmpty());
        QVERIFY(status.icon().isEmpty());
        QVERIFY(status.id().isEmpty());
        QVERIFY(!status.messagePredefined());
        QVERIFY(!status.clearAt());
    }

    void testFetchErrors()
    {
        startServer();
        auto connector = makeConnector();
        QSignalSpy errors(connector.get(), &UserStatusConnector::error);
        QSignalSpy fetched(connector.get(), &UserStatusConnector::userStatusFetched);

        // The fault serves one request, so the fetches further down reach the server's normal
        // answer.
        _server->addFault(Fault::respond("GET", QStringLiteral("/user_status$"), 500));
        connector->fetchUserStatus();
        QVERIFY(waitFor(errors));
        // Taking the entry out empties the spy, so the check at the end of the test covers only
        // the later fetches.
        QCOMPARE(errors.takeFirst().first().value<UserStatusConnector::Error>(), UserStatusConnector::Error::CouldNotFetchUserStatus);

        // A fetch while one runs sends nothing more; the running one answers.
        QVERIFY(waitForDestroyed(runningJobs(*connector)));
        connector->fetchUserStatus();
        connector->fetchUserStatus();
        const auto jobs = runningJobs(*connector);
        // The two calls follow each other without an event loop between them, so the first job is
        // sure to be running when the second call comes.
        QCOMPARE(jobs.size(), 1);
        QVERIFY(waitForDestroyed(jobs));
        QCOMPARE(fetched.size(), 1);
        // One request for the failed fetch and one for the two calls together.
        QCOMPARE(_server->requests("GET", QStringLiteral("/user_status$")).size(), 2);
        QVERIFY(errors.isEmpty());
    }

    void testNotSupported()
    {
        startServer(false);
        auto connector = makeConnector();
        QSignalSpy errors(connector.get(), &UserStatusConnector::error);

        connector->fetchUserStatus();
        connector->fetchPredefinedStatuses();
        // The set would need two requests when supported, a state and a message, yet it reports a
        // single error, which makes three for the three calls.
        connector->setUserStatus(UserStatus(QString(), QStringLiteral("x"), QString(), UserStatus::OnlineStatus::Away, false));
        QCOMPARE(errors.size(), 3); // at once
        for (const auto &args : errors)
            QCOMPARE(args.first().value<UserStatusConnector::Error>(), UserStatusConnector::Error::UserStatusNotSupported);
        QVERIFY(runningJobs(*connector).isEmpty());
        QVERIFY(liveReplies(_account).isEmpty());
    }

    void testPredefinedStatuses()
    {
        startServer();
        auto connector = makeConnector();
        QSignalSpy fetched(connector.get(), &UserStatusConnector::predefinedStatusesFetched);

        // The number 5 is no object and is skipped, so five entries give four statuses and the
        // later ones move up by one: "x" is at index 2 and "y" at index 3.
        const QJsonArray answer {
            QJsonObject { { "id", "meeting" }, { "clearAt", QJsonObject { { "type", "period" }, { "time", 3600 } } } },
            5,
            QJsonObject { { "clearAt", QJsonObject { { "type", "end-of" }, { "time", "week" } } } },
            QJsonObject { { "id", "x" }, { "message", "m" }, { "icon", "i" }, { "clearAt", QJsonObject { { "type", "month" } } } },
            QJsonObject { { "id", "y" }, { "clearAt", 1700000000 } },
        };
        _server->addFault(ocsAnswer("GET", apiBase + QStringLiteral("/predefined_statuses"), answer));
        connector->fetchPredefinedStatuses();
        QVERIFY(waitFor(fetched));
        const auto statuses = fetched.first().first().value<std::vector<UserStatus>>();
        QCOMPARE(statuses.size(), std::size_t(4));

        QCOMPARE(statuses[0].id(), QStringLiteral("meeting"));
        QCOMPARE(statuses[0].message(), QStringLiteral("No message"));
        QCOMPARE(statuses[0].icon(), QStringLiteral("no-icon"));
        // The answer has no such field; whatever comes from this list is marked as predefined.
        QVERIFY(statuses[0].messagePredefined());
        QCOMPARE(statuses[0].clearAt()->_type, ClearAtType::Period);
        QCOMPARE(statuses[0].clearAt()->_period, 3600);

        QCOMPARE(statuses[1].id(), QStringLiteral("no-id"));
        QCOMPARE(statuses[1].clearAt()->_type, ClearAtType::EndOf);
        QCOMPARE(statuses[1].clearAt()->_endof, QStringLiteral("week"));

        // An unknown type still clears, as a period that starts unset.
        QCOMPARE(statuses[2].clearAt()->_type, ClearAtType::Period);
        QCOMPARE(statuses[2].clearAt()->_period, 0);

        // In this list "clearAt" has to be an object with a type. A plain number, which is valid
        // in a fetched user status, leaves the clear time unset.
        QVERIFY(!statuses[3].clearAt());

        // The server's own list.
        connector->fetchPredefinedStatuses();
        // The queued answer was used up by the first fetch, so this one comes from the server
        // itself.
        QVERIFY(fetched.wait());
        QCOMPARE(fetched.last().first().value<std::vector<UserStatus>>().size(), std::size_t(3));
    }

    void testPredefinedStatusesFailures()
    {
        startServer();
        auto connector = makeConnector();
        QSignalSpy fetched(connector.get(), &UserStatusConnector::predefinedStatusesFetched);
        QSignalSpy errors(connector.get(), &UserStatusConnector::error);

        // An object where a list belongs is dropped without any signal. The request count shows
        // that the silence is not due to a request that never went out.
        _server->addFault(ocsAnswer("GET", apiBase + QStringLiteral("/predefined_statuses"), QJsonObject { { "id", "x" } }));
        connector->fetchPredefinedStatuses();
        QVERIFY(waitForDestroyed(runningJobs(*connector)));
        QCOMPARE(_server->requests("GET", QStringLiteral("predefined_statuses")).size(), 1);
        QVERIFY(fetched.isEmpty());
        QVERIFY(errors.isEmpty());

        // The list in this answer is valid, but the 403 in its envelope turns it into an error.
        _server->addFault(ocsAnswer("GET", apiBase + QStringLiteral("/predefined_statuses"), QJsonArray(), 403));
        connector->fetchPredefinedStatuses();
        QVERIFY(waitFor(errors));
        QCOMPARE(errors.first().first().value<UserStatusConnector::Error>(), UserStatusConnector::Error::CouldNotFetchPredefinedUserStatuses);
        QVERIFY(fetched.isEmpty());
    }

    // Each set makes two requests, the state first in the expected text and then the message. The
    // body keys are in alphabetical order, as describe() prints them, and relative clear times are
    // already turned into absolute seconds.
    void testSetRequests_data()
    {
        QTest::addColumn<UserStatus>("status");
        QTest::addColumn<QString>("expectedRequests");

        using S = UserStatus::OnlineStatus;
        const qint64 now = _now.toSecsSinceEpoch();
        // The half hour is counted from the fixed clock, so the request carries the time of 10:30.
        QTest::newRow("custom, period")
            << UserStatus(QString(), QStringLiteral("Working"), QStringLiteral("💻"), S::Away, false, period(1800))
            << QStringLiteral("PUT /user_status/status {\"statusType\":\"away\"}\n"
                              "PUT /user_status/message/custom {\"clearAt\":%1,\"message\":\"Working\",\"statusIcon\":\"💻\"}")
                   .arg(now + 1800);
        // A predefined message is sent by its id alone; the text "ignored" must not appear in the
        // body.
        QTest::newRow("predefined, end of day")
            << UserStatus(QStringLiteral("meeting"), QStringLiteral("ignored"), QString(), S::DoNotDisturb, true, endOf(QStringLiteral("day")))
            << QStringLiteral("PUT /user_status/status {\"statusType\":\"dnd\"}\n"
                              "PUT /user_status/message/predefined {\"clearAt\":%1,\"messageId\":\"meeting\"}")
                   .arg(secs(QStringLiteral("2024-05-07T00:00:00Z")));
        // No clear time is sent as an explicit null and not left out.
        QTest::newRow("custom, never cleared")
            << UserStatus(QString(), QStringLiteral("Hi"), QStringLiteral("👋"), S::Invisible, false)
            << QStringLiteral("PUT /user_status/status {\"statusType\":\"invisible\"}\n"
                              "PUT /user_status/message/custom {\"clearAt\":null,\"message\":\"Hi\",\"statusIcon\":\"👋\"}");
        QTest::newRow("predefined, in 2100")
            << UserStatus(QStringLiteral("vacationing"), QString(), QString(), S::Online, true, timestamp(4102444800ULL))
            << QStringLiteral("PUT /user_status/status {\"statusType\":\"online\"}\n"
                              "PUT /user_status/message/predefined {\"clearAt\":4102444800,\"messageId\":\"vacationing\"}");
        // Empty texts are sent as well: the message request goes out even when there is nothing to
        // say.
        QTest::newRow("offline")
            << UserStatus(QString(), QString(), QString(), S::Offline, false)
            << QStringLiteral("PUT /user_status/status {\"statusType\":\"offline\"}\n"
                              "PUT /user_status/message/custom {\"clearAt\":null,\"message\":\"\",\"statusIcon\":\"\"}");
    }

    void testSetRequests()
    {
        QFETCH(UserStatus, status);
        QFETCH(QString, expectedRequests);
        startServer();
        auto connector = makeConnector();
        QStringList order;
        connect(connector.get(), &UserStatusConnector::userStatusSet, this, [&] { order << QStringLiteral("set"); });
        connect(connector.get(), &UserStatusConnector::userStatusFetched, this, [&] { order << QStringLiteral("fetched"); });
        QSignalSpy errors(connector.get(), &UserStatusConnector::error);

        connector->setUserStatus(status);
        // Two requests lead to one "set", and the connector then fetches by itself. Waiting for
        // both entries also makes sure the stored status below is the fetched one.
        QTRY_COMPARE(order, QStringList({ QStringLiteral("set"), QStringLiteral("fetched") }));
        QVERIFY(errors.isEmpty());

        QList<RecordedRequest> puts = _server->requests("PUT");
        // The two requests may arrive in either order. The status path is shorter than both
        // message paths, so sorting by length always puts the state first.
        std::sort(puts.begin(), puts.end(), [](const RecordedRequest &a, const RecordedRequest &b) { return a.path.size() < b.path.size(); });
        QCOMPARE(describe(puts), expectedRequests);
        for (const auto &put : puts) {
            QCOMPARE(put.header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(put.header("OCS-APIREQUEST"), QByteArray("true"));
        }

        // The stored status is the server's, fetched after the set.
        const QJsonObject onServer = _server->userStatus().status(QStringLiteral("alice"));
        QCOMPARE(connector->userStatus().state(), status.state());
        QCOMPARE(connector->userStatus().messagePredefined(), status.messagePredefined());
        // Compared with the server and not with the status passed in, because for a predefined
        // message the text sent in is ignored and the server's own counts.
        QCOMPARE(connector->userStatus().message(), onServer.value(QStringLiteral("message")).toString());
    }

    // Without emoji support the whole custom message is held back, not just its icon, and this
    // happens before any request for it is made.
    void testCustomMessageWithoutEmojiSupport()
    {
        startServer(true, false);
        auto connector = makeConnector();
        QSignalSpy errors(connector.get(), &UserStatusConnector::error);
        QSignalSpy set(connector.get(), &UserStatusConnector::userStatusSet);

        connector->setUserStatus(UserStatus(QString(), QStringLiteral("Working"), QStringLiteral("💻"), UserStatus::OnlineStatus::Away, false));
        QCOMPARE(errors.size(), 1); // at once
        QCOMPARE(errors.first().first().value<UserStatusConnector::Error>(), UserStatusConnector::Error::EmojisNotSupported);

        // The online state still goes out.
        QVERIFY(waitForDestroyed(runningJobs(*connector)));
        QCOMPARE(_server->userStatus().status(QStringLiteral("alice")).value(QStringLiteral("status")).toString(), QStringLiteral("away"));
        QCOMPARE(describe(_server->requests("PUT")), QStringLiteral("PUT /user_status/status {\"statusType\":\"away\"}"));
        // The state was stored, but the set as a whole did not succeed, so it is not announced as
        // done.
        QVERIFY(set.isEmpty());
        QCOMPARE(errors.size(), 1);
    }

    void testSecondSetWhileRunningIsDropped()
    {
        startServer();
        auto connector = makeConnector();
        QSignalSpy set(connector.get(), &UserStatusConnector::userStatusSet);
        QSignalSpy errors(connector.get(), &UserStatusConnector::error);

        connector->setUserStatus(UserStatus(QString(), QStringLiteral("one"), QString(), UserStatus::OnlineStatus::Away, false));
        connector->setUserStatus(UserStatus(QString(), QStringLiteral("two"), QString(), UserStatus::OnlineStatus::DoNotDisturb, false));
        const auto puts = runningJobs(*connector);
        // Both jobs belong to the first set: one for the state and one for the message.
        QCOMPARE(puts.size(), 2); // the second set started nothing
        QVERIFY(waitForDestroyed(puts));
        // The dropped set is silent: it gives neither a "set" signal nor an error, and the server
        // keeps "one".
        QCOMPARE(set.size(), 1);
        QVERIFY(errors.isEmpty());
        QCOMPARE(_server->requests("PUT").size(), 2);
        QCOMPARE(_server->userStatus().status(QStringLiteral("alice")).value(QStringLiteral("message")).toString(), QStringLiteral("one"));
    }

    void testSetFailures()
    {
        startServer();
        auto connector = makeConnector();
        QSignalSpy set(connector.get(), &UserStatusConnector::userStatusSet);
        QSignalSpy errors(connector.get(), &UserStatusConnector::error);

        // An unknown predefined message and a refused state: one error each.
        _server->addFault(Fault::respond("PUT", QStringLiteral("/user_status/status$"), 500));
        connector->setUserStatus(UserStatus(QStringLiteral("no-such"), QString(), QString(), UserStatus::OnlineStatus::Away, true));
        // The two requests fail independently and in no fixed order, so the test waits for the
        // count and then expects the same error from both.
        QTRY_COMPARE(errors.size(), 2);
        for (const auto &args : errors)
            QCOMPARE(args.first().value<UserStatusConnector::Error>(), UserStatusConnector::Error::CouldNotSetUserStatus);
        QVERIFY(set.isEmpty());
    }

    void testClearMessage()
    {
        startServer();
        _server->userStatus().mergeStatus(QStringLiteral("alice"), QJsonObject { { "message", "Lunch" }, { "icon", "🍔" }, { "status", "away" }, { "clearAt", 4102444800.0 } });
        auto connector = makeConnector();
        // Fetching first fills the connector's own status, so the empty fields checked later are
        // the work of the clearing.
        QCOMPARE(fetch(*connector).message(), QStringLiteral("Lunch"));

        QSignalSpy cleared(connector.get(), &UserStatusConnector::messageCleared);
        QSignalSpy accountChanged(_account.data(), &Account::userStatusChanged);
        connector->clearMessage();
        QVERIFY(waitFor(cleared));
        QCOMPARE(_server->requests("DELETE", QStringLiteral("^/ocs/v2.php/apps/user_status/api/v1/user_status/message$")).size(), 1);
        // The stored status goes back to the default as a whole. Its state becomes online too,
        // although the server had sent "away".
        const UserStatus status = connector->userStatus();
        QVERIFY(status.message().isEmpty());
        QVERIFY(status.icon().isEmpty());
        QCOMPARE(status.state(), UserStatus::OnlineStatus::Online);
        QVERIFY(!status.clearAt());
        QVERIFY(_server->userStatus().status(QStringLiteral("alice")).value(QStringLiteral("message")).isNull());
        // The connector of this test was made separately, so the account does not pass its changes
        // on.
        QVERIFY(accountChanged.isEmpty()); // only the account's own connector is relayed

        QSignalSpy errors(connector.get(), &UserStatusConnector::error);
        _server->addFault(Fault::respond("DELETE", QStringLiteral("/message$"), 500));
        connector->clearMessage();
        QVERIFY(waitFor(errors));
        QCOMPARE(errors.first().first().value<UserStatusConnector::Error>(), UserStatusConnector::Error::CouldNotClearMessage);
        // Still the one signal from the first clearing; the failed one reports only an error.
        QCOMPARE(cleared.size(), 1);
    }

    // Offline and invisible share one image, so an icon alone does not tell which of the two
    // states is set.
    void testStateIcons()
    {
        using S = UserStatus::OnlineStatus;
        const auto icon = [](S state) { return UserStatus(QString(), QString(), QString(), state, false).stateIcon(); };
        QCOMPARE(icon(S::Online), Theme::instance()->statusOnlineImageSource());
        QCOMPARE(icon(S::DoNotDisturb), Theme::instance()->statusDoNotDisturbImageSource());
        QCOMPARE(icon(S::Away), Theme::instance()->statusAwayImageSource());
        QCOMPARE(icon(S::Offline), Theme::instance()->statusInvisibleImageSource());
        QCOMPARE(icon(S::Invisible), Theme::instance()->statusInvisibleImageSource());
    }
};

// These tests handle image addresses and never pixmaps, so no GUI application is needed.
QTEST_GUILESS_MAIN(TestOcsUserStatusConnector)
#include "testocsuserstatusconnector.moc"
