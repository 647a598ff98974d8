// The activity and notification APIs of the test server, seeded and
// switched through control calls, as a client of another build would use them.

#include "server/serverfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace FHC::TestServer;

// Each test loads canned state into the server by posting JSON to a control route, then reads it
// back over the OCS routes and compares ids, statuses and headers. Control calls go out on a fresh
// client, while the reads use the fixture's own client. The steps inside a test build on each
// other: a later control call changes only what its body names, so the seeded entries stay in
// place while page size, status or failure are switched. The server is started before each test
// function and stopped after it.
class TestTrayServices : public QObject, public ServerFixture
{
    Q_OBJECT

    std::map<QByteArray, QByteArray> ocs { { "OCS-APIREQUEST", "true" } };

    // Returns the whole reply so that a caller can check the status; 200 means the body was taken,
    // and an unknown value in it gives 400.
    TestReply control(const QString &what, const QJsonObject &body)
    {
        TestClient admin;
        return admin.send("POST", at(QStringLiteral("/__control/") + what), QJsonDocument(body).toJson(), { { "Content-Type", "application/json" } });
    }

    // Reads the number under the given key from each entry of ocs.data, in reply order. A body
    // that is not JSON or lacks that array gives an empty list, and an entry without the key gives
    // 0.
    static QList<int> ids(const TestReply &reply, const char *key)
    {
        QList<int> out;
        const auto data = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
        for (const auto &v : data)
            out.append(v.toObject().value(QLatin1String(key)).toInt());
        return out;
    }

    // The query must not be empty, since the format is joined to it with an ampersand. JSON has to
    // be asked for because ids() can parse nothing else.
    QUrl activities(const QString &query, bool filter = false) const
    {
        QUrl u = at(QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity") + (filter ? QStringLiteral("/filter") : QString()));
        u.setQuery(query + QStringLiteral("&format=json"));
        return u;
    }

private slots:
    // The control routes are an option of the start call, so it must be set before the server
    // starts. If the check fails here, Qt skips the test function.
    void init()
    {
        Server::Options options;
        options.control = true;
        QVERIFY(startServerWithAlice(QString(), options));
    }
    // Qt also calls this after a failed test function, so the next one does not find the server
    // still running.
    void cleanup() { stopServer(); }

    void activityPagingAndFilter()
    {
        QJsonArray seeded;
        // Seeded newest first, 5 down to 1. The object id is the remainder by 2, so activities 5,
        // 3 and 1 belong to object 1, and 4 and 2 to object 0.
        for (int id = 5; id >= 1; --id)
            seeded.append(QJsonObject { { QStringLiteral("activity_id"), id }, { QStringLiteral("object_type"), QStringLiteral("files") },
                { QStringLiteral("object_id"), id % 2 } });
        QCOMPARE(control(QStringLiteral("activities"), { { QStringLiteral("user"), alice }, { QStringLiteral("activities"), seeded } }).status, 200);
        // A since of 0 starts at the newest entry; any other value is an exclusive cursor. With a
        // limit of 2 the pages are 5, 4 and then, after 4, the entries 3, 2.
        QCOMPARE(ids(_client->send("GET", activities(QStringLiteral("since=0&limit=2")), {}, ocs), "activity_id"), (QList<int> { 5, 4 }));
        QCOMPARE(ids(_client->send("GET", activities(QStringLiteral("since=4&limit=2")), {}, ocs), "activity_id"), (QList<int> { 3, 2 }));
        // Nothing is older than activity 1, so the page after it is empty.
        QCOMPARE(ids(_client->send("GET", activities(QStringLiteral("since=1&limit=2")), {}, ocs), "activity_id"), QList<int>());
        // Ends in an open sort value that each request completes with desc or asc.
        const QString filter = QStringLiteral("object_type=files&object_id=1&sort=");
        QCOMPARE(ids(_client->send("GET", activities(filter + QStringLiteral("desc"), true), {}, ocs), "activity_id"), (QList<int> { 5, 3, 1 }));
        QCOMPARE(ids(_client->send("GET", activities(filter + QStringLiteral("asc"), true), {}, ocs), "activity_id"), (QList<int> { 1, 3, 5 }));

        // The server's cap wins over the limit the client asks for: limit=2 with a cap of 1 yields
        // only activity 5. The body names no activities, and the seeded ones remain.
        control(QStringLiteral("activities"), { { QStringLiteral("user"), alice }, { QStringLiteral("maxPageSize"), 1 } });
        QCOMPARE(ids(_client->send("GET", activities(QStringLiteral("since=0&limit=2")), {}, ocs), "activity_id"), QList<int> { 5 });
        // The failure covers the plain list and the filter route alike, and it holds for more than
        // one request.
        control(QStringLiteral("activities"), { { QStringLiteral("user"), alice }, { QStringLiteral("failure"), 502 } });
        QCOMPARE(_client->send("GET", activities(QStringLiteral("since=0")), {}, ocs).status, 502);
        QCOMPARE(_client->send("GET", activities(filter + QStringLiteral("asc"), true), {}, ocs).status, 502);
    }

    void notificationsWithEtagAndUserStatus()
    {
        const QJsonArray seeded { QJsonObject { { QStringLiteral("notification_id"), 7 } }, QJsonObject { { QStringLiteral("notification_id"), 8 } } };
        const TestReply seeding = control(QStringLiteral("notifications"), { { QStringLiteral("user"), alice }, { QStringLiteral("notifications"), seeded },
            { QStringLiteral("userStatus"), QStringLiteral("away") } });
        QCOMPARE(seeding.status, 200);
        QUrl list = at(QString::fromLatin1(NotificationService::listPath));
        list.setQuery(QStringLiteral("format=json"));
        const TestReply first = _client->send("GET", list, {}, ocs);
        QCOMPARE(first.status, 200);
        QCOMPARE(ids(first, "notification_id"), (QList<int> { 7, 8 }));
        QCOMPARE(first.header("X-Tidewell-User-Status"), QByteArray("away"));
        const QByteArray etag = first.header("ETag");
        QVERIFY(!etag.isEmpty());

        // A copy, so that requests sent with the plain header map stay unconditional.
        auto conditional = ocs;
        conditional["If-None-Match"] = etag;
        // Nothing has changed since the first listing, so the matching ETag gives 304 with no
        // body.
        const TestReply same = _client->send("GET", list, {}, conditional);
        QCOMPARE(same.status, 304);
        QVERIFY(same.body.isEmpty());

        // A JSON null clears the user status, whereas leaving out the notifications keeps 7 and 8.
        // The reply form set here also shapes the answer to the dismissal below.
        control(QStringLiteral("notifications"), { { QStringLiteral("user"), alice }, { QStringLiteral("userStatus"), QJsonValue::Null },
            { QStringLiteral("actionReply"), QJsonObject { { QStringLiteral("form"), QStringLiteral("xml") }, { QStringLiteral("statusCode"), 100 } } } });
        // The last path segment names the notification to dismiss.
        const TestReply dismissed = _client->send("DELETE", at(QString::fromLatin1(NotificationService::listPath) + QStringLiteral("/7")), {}, ocs);
        QVERIFY(dismissed.body.startsWith("<?xml version=\"1.0\"?>"));
        QVERIFY(dismissed.body.contains("<statuscode>100</statuscode>"));
        // Still sends the ETag of the first listing. The list is now down to 8, so the server
        // answers in full with a new ETag, and the status header is gone.
        const TestReply after = _client->send("GET", list, {}, conditional);
        QCOMPARE(after.status, 200);
        QCOMPARE(ids(after, "notification_id"), QList<int> { 8 });
        QVERIFY(after.header("ETag") != etag);
        QVERIFY(after.header("X-Tidewell-User-Status").isNull());

        // Actions take any verb, need a login and answer in the chosen form.
        control(QStringLiteral("notifications"), { { QStringLiteral("actionReply"),
            QJsonObject { { QStringLiteral("form"), QStringLiteral("xml-encoding") }, { QStringLiteral("statusCode"), 403 } } } });
        // In this form the chosen code arrives as the HTTP status, and the XML declaration names
        // its encoding, which the form used for the dismissal does not.
        const TestReply action = _client->send("PATCH", at(QStringLiteral("/apps/notification-action/accept/3")));
        QCOMPARE(action.status, 403);
        QVERIFY(action.body.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
        // The pattern is anchored at its end and the count must be exact: the action reached the
        // server once.
        QCOMPARE(_server->requests("PATCH", QStringLiteral("/notification-action/accept/3$")).size(), 1);
        // A fresh client carries no login, so it gets 401 and not the 403 that is still set as the
        // action reply.
        QCOMPARE(TestClient().send("POST", at(QStringLiteral("/apps/notification-action/x"))).status, 401);
        QCOMPARE(control(QStringLiteral("notifications"), { { QStringLiteral("actionReply"), QJsonObject { { QStringLiteral("form"), QStringLiteral("yaml") } } } }).status, 400);
    }
    void searchProvidersPagesAndFailures()
    {
        // The slash in the id is deliberate: it must survive as part of one path segment when the
        // provider is searched.
        const QJsonArray providers { QJsonObject { { QStringLiteral("id"), QStringLiteral("a/b") }, { QStringLiteral("name"), QStringLiteral("AB") }, { QStringLiteral("order"), 2 } } };
        QJsonArray entries;
        // Three titles match the term "hit" and one does not, so a page size of 2 must split the
        // matches into two and one.
        for (int i = 1; i <= 3; ++i)
            entries.append(QJsonObject { { QStringLiteral("title"), QStringLiteral("hit %1").arg(i) } });
        entries.append(QJsonObject { { QStringLiteral("title"), QStringLiteral("other") } });
        // The first call seeds the list of providers; the second gives one of them, named by its
        // id, its entries and page size.
        QCOMPARE(control(QStringLiteral("search"), { { QStringLiteral("user"), alice }, { QStringLiteral("providers"), providers } }).status, 200);
        QCOMPARE(control(QStringLiteral("search"), { { QStringLiteral("user"), alice }, { QStringLiteral("provider"), QStringLiteral("a/b") },
                     { QStringLiteral("entries"), entries }, { QStringLiteral("pageSize"), 2 } }).status, 200);

        QUrl list = at(QStringLiteral("/ocs/v2.php/search/providers"));
        list.setQuery(QStringLiteral("format=json"));
        const auto listed = QJsonDocument::fromJson(_client->send("GET", list, {}, ocs).body).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
        QCOMPARE(listed, providers);

        // The id as one encoded segment; the term filters; the cursor pages.
        // Built from text: "%2F" stays an encoded slash inside the segment.
        const auto page = [this](const QString &query) {
            QUrl u(at(QStringLiteral("/")).toString(QUrl::StripTrailingSlash) + QStringLiteral("/ocs/v2.php/search/providers/a%2Fb/search"));
            u.setQuery(query + QStringLiteral("&format=json"));
            return QJsonDocument::fromJson(_client->send("GET", u, {}, ocs).body).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
        };
        // Three of the four entries match, and the first page holds two. The cursor 2 is the
        // number of matches already delivered, and isPaginated says that more follow.
        const QJsonObject first = page(QStringLiteral("term=hit"));
        QCOMPARE(first.value(QStringLiteral("entries")).toArray().size(), 2);
        QCOMPARE(first.value(QStringLiteral("cursor")).toInt(), 2);
        QVERIFY(first.value(QStringLiteral("isPaginated")).toBool());
        // Skipping two matches leaves "hit 3" alone, so the second page is also the last.
        const QJsonObject second = page(QStringLiteral("term=hit&cursor=2"));
        QCOMPARE(second.value(QStringLiteral("entries")).toArray().first().toObject().value(QStringLiteral("title")).toString(), QStringLiteral("hit 3"));
        QVERIFY(!second.value(QStringLiteral("isPaginated")).toBool());

        control(QStringLiteral("search"), { { QStringLiteral("user"), alice }, { QStringLiteral("provider"), QStringLiteral("a/b") }, { QStringLiteral("failure"), 503 } });
        // The lambda above returns only the parsed data and drops the status, so this request is
        // built separately.
        QUrl failing(at(QStringLiteral("/")).toString(QUrl::StripTrailingSlash) + QStringLiteral("/ocs/v2.php/search/providers/a%2Fb/search"));
        failing.setQuery(QStringLiteral("term=hit&format=json"));
        QCOMPARE(_client->send("GET", failing, {}, ocs).status, 503);
    }
};

// The class with Q_OBJECT lives in a source file, so its moc output has to be included after it.
QTEST_MAIN(TestTrayServices)
#include "testtrayservices.moc"
