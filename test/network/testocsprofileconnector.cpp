// The profile connector against the loopback server's hovercard API: the
// actions read from the answer, their icons loaded one by one, and links
// from the server kept only when they are web addresses.

#include "fixtures/netjobfixture.h"

#include "network/jobs/iconjob.h"
#include "network/jobs/jsonapijob.h"
#include "network/services/ocsprofileconnector.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPixmapCache>

#include <algorithm>

using namespace FHC;
using namespace NetJobTest;
using TestServer::Fault;

namespace {

// The body must begin with "<svg", because serve() picks the content type from those first bytes.
const QByteArray svgIcon = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"><rect width=\"16\" height=\"16\" fill=\"red\"/></svg>";

// Encodes a small picture at run time, so the bytes are a valid PNG and not a stub. The buffer
// writes straight into the returned array.
QByteArray pngIcon()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Answers GET requests for exactly this path. The path is escaped and anchored, so the dot in
// "/icons/mail.svg" matches only a dot and no longer path is caught. With times at -1 the answer
// is not used up by one request, which testCachedIconShowsAtOnce needs because it loads the same
// icon twice.
Fault serve(const QString &path, const QByteArray &body, int delayMs = 0)
{
    TestServer::HttpHeaders headers;
    // The type follows the body and not the path: "/icons/mail.svg" with a PNG body is announced
    // as image/png.
    headers.set("Content-Type", body.startsWith("<svg") ? "image/svg+xml" : "image/png");
    Fault fault = Fault::respond("GET", QLatin1Char('^') + QRegularExpression::escape(path) + QLatin1Char('$'), 200, body, headers);
    fault.times = -1;
    fault.delayMs = delayMs;
    return fault;
}

// One entry of a hovercard answer in the server's own keys. The link travels as "hyperlink", while
// the connector hands it out as _link.
QJsonObject action(const QString &title, const QString &icon, const QString &link)
{
    return QJsonObject { { QStringLiteral("title"), title }, { QStringLiteral("icon"), icon }, { QStringLiteral("hyperlink"), link } };
}

} // namespace

// Each test starts its own server, puts a connector on the stack, records its signals and then
// fetches. Waiting runs in two stages: first for hovercardFetched, then for the jobs to be
// destroyed, since only the end of the jobs shows that no further icon signal can come.
class TestOcsProfileConnector : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    AccountPtr _account;

    // Makes an absolute address on the loopback server. Icons and links need this form, because
    // the connector does not resolve relative ones.
    QString at(const QString &path) const { return _server->url().toString() + path; }

    // The version decides whether the connector sends anything: 23.0.0 is served and 22.0.0 is
    // refused. Call this before making a connector, which takes the account created here.
    void startServer(const QString &version = QStringLiteral("23.0.0"))
    {
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->start());
        _server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        _server->addUser(QStringLiteral("bob"), QStringLiteral("pw"));
        _account = makeAccount(*_server);
        _account->setServerVersion(version);
    }

    /** Records the connector's signals in order. */
    QStringList *record(OcsProfileConnector &connector)
    {
        // The list lives as long as the connector and is freed by its destroyed signal. Callers
        // must not delete it or read it after the connector has left its scope.
        auto events = new QStringList;
        connect(&connector, &OcsProfileConnector::error, &connector, [events] { *events << QStringLiteral("error"); });
        connect(&connector, &OcsProfileConnector::hovercardFetched, &connector, [events] { *events << QStringLiteral("fetched"); });
        connect(&connector, &OcsProfileConnector::iconLoaded, &connector, [events](std::size_t i) { *events << QStringLiteral("icon %1").arg(i); });
        connect(&connector, &QObject::destroyed, [events] { delete events; });
        return events;
    }

    /** The hovercard and icon jobs the connector runs now; each deletes itself after its last signal. */
    static QList<QObject *> runningJobs(const OcsProfileConnector &connector)
    {
        // A snapshot: jobs started after this call are not in it. To cover icon jobs it has to be
        // taken once the hovercard has been fetched.
        QList<QObject *> jobs;
        for (QObject *job : connector.findChildren<JsonApiJob *>())
            jobs.append(job);
        for (QObject *job : connector.findChildren<IconJob *>())
            jobs.append(job);
        return jobs;
    }

private slots:
    // The pixmap cache is shared by the whole process, so an icon loaded in one test would
    // otherwise show up early in the next.
    void init()
    {
        QPixmapCache::clear();
    }

    // The account was made against the server, so it is let go first.
    void cleanup()
    {
        _account.clear();
        _server.reset();
    }

    void testOldServerSendsNothing()
    {
        startServer(QStringLiteral("22.0.0"));
        OcsProfileConnector connector(_account);
        QStringList *events = record(connector);
        connector.fetchHovercard(QStringLiteral("bob"));
        // No event loop has run yet, so the error must have been emitted inside fetchHovercard
        // itself.
        QCOMPARE(*events, QStringList({ QStringLiteral("error") })); // at once
        QVERIFY(runningJobs(connector).isEmpty());
        QVERIFY(liveReplies(_account).isEmpty());
    }

    void testUserIdCannotLeaveItsSegment_data()
    {
        // Put into the request path as they stand, these ids would add, drop or empty a path
        // segment and so name something other than one user's hovercard.
        QTest::addColumn<QString>("userId");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dot dot") << QStringLiteral("..");
        QTest::newRow("climbs out") << QStringLiteral("../../../apps/provisioning_api/api/v1/users");
        QTest::newRow("inner slash") << QStringLiteral("bob/x");
    }

    void testUserIdCannotLeaveItsSegment()
    {
        QFETCH(QString, userId);
        startServer();
        OcsProfileConnector connector(_account);
        QStringList *events = record(connector);
        // This also demands the warning: the test fails if no matching message is logged. It must
        // be set up before the call that logs it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Not a user id")));
        connector.fetchHovercard(userId);
        QCOMPARE(*events, QStringList({ QStringLiteral("error") }));
        QVERIFY(runningJobs(connector).isEmpty());
        QVERIFY(liveReplies(_account).isEmpty());
    }

    void testActionsAndIcons()
    {
        startServer();
        _server->addFault(serve(QStringLiteral("/icons/profile.svg"), svgIcon));
        _server->addFault(serve(QStringLiteral("/icons/mail.svg"), pngIcon()));
        // Of the four entries the plain string is skipped and the empty object is kept with
        // placeholder texts. Three actions remain, and "Mail" moves from position 3 to index 2.
        _server->hovercards().setActions(QStringLiteral("bob"), QJsonArray {
            action(QStringLiteral("Profile"), at(QStringLiteral("/icons/profile.svg")), at(QStringLiteral("/u/bob"))),
            QStringLiteral("not an action"),
            QJsonObject(),
            action(QStringLiteral("Mail"), at(QStringLiteral("/icons/mail.svg")), QStringLiteral("https://mail.example.org/to/bob")),
        });

        OcsProfileConnector connector(_account);
        QStringList *events = record(connector);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not load Svg icon from data")));
        QSignalSpy fetched(&connector, &OcsProfileConnector::hovercardFetched);
        connector.fetchHovercard(QStringLiteral("bob"));
        QVERIFY(waitFor(fetched));
        QVERIFY(waitForDestroyed(runningJobs(connector))); // every icon answered
        // Two requests for three actions: the one without an icon asks for nothing. The PNG is
        // downloaded too, but only the SVG at index 0 leads to an iconLoaded signal.
        QCOMPARE(_server->requests("GET", QStringLiteral("^/icons/")).size(), 2);
        QCOMPARE(*events, QStringList({ QStringLiteral("fetched"), QStringLiteral("icon 0") }));

        const auto requests = _server->requests("GET", QStringLiteral("^/ocs/v2.php/hovercard/v1/bob$"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().query.queryItemValue(QStringLiteral("format")), QStringLiteral("json"));

        const auto &actions = connector.hovercard()._actions;
        QCOMPARE(actions.size(), std::size_t(3));
        QCOMPARE(actions[0]._title, QStringLiteral("Profile"));
        QCOMPARE(actions[0]._link, QUrl(at(QStringLiteral("/u/bob"))));
        QVERIFY(!actions[0]._icon.isNull());
        // Missing keys give these placeholders. "no-icon" is also what the connector sees as an
        // address it must not load.
        QCOMPARE(actions[1]._title, QStringLiteral("No title"));
        QCOMPARE(actions[1]._iconUrl, QUrl(QStringLiteral("no-icon")));
        QCOMPARE(actions[1]._link, QUrl(QStringLiteral("no-link")));
        QVERIFY(actions[1]._icon.isNull());
        // A web link may lead to a host other than the account's server.
        QCOMPARE(actions[2]._link, QUrl(QStringLiteral("https://mail.example.org/to/bob")));
        QVERIFY(actions[2]._icon.isNull()); // a PNG is not taken
    }

    void testOnlyWebLinksAndIconsAreUsed_data()
    {
        // Each row pairs an icon and a link of the same unusable kind. The relative row shows that
        // even a path on the server itself is not completed to a full address.
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("link");

        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << QStringLiteral("file:///home/alice/.ssh/id_ed25519");
        QTest::newRow("script") << QStringLiteral("javascript:alert(1)") << QStringLiteral("javascript:alert(document.cookie)");
        QTest::newRow("data") << QStringLiteral("data:image/svg+xml,%3Csvg/%3E") << QStringLiteral("data:text/html,<script>x</script>");
        QTest::newRow("other scheme") << QStringLiteral("ftp://127.0.0.1/x.svg") << QStringLiteral("smb://fileserver/share");
        QTest::newRow("relative") << QStringLiteral("/icons/x.svg") << QStringLiteral("/u/bob");
    }

    void testOnlyWebLinksAndIconsAreUsed()
    {
        QFETCH(QString, icon);
        QFETCH(QString, link);
        startServer();
        _server->hovercards().setActions(QStringLiteral("bob"), QJsonArray { action(QStringLiteral("Odd"), icon, link) });

        OcsProfileConnector connector(_account);
        QStringList *events = record(connector);
        QSignalSpy fetched(&connector, &OcsProfileConnector::hovercardFetched);
        connector.fetchHovercard(QStringLiteral("bob"));
        QVERIFY(waitFor(fetched));
        QVERIFY(waitForDestroyed(runningJobs(connector)));
        // The action stays, with its title. Only its link is replaced, and its icon is never asked
        // for, so no icon event follows.
        QCOMPARE(*events, QStringList({ QStringLiteral("fetched") }));
        QCOMPARE(connector.hovercard()._actions.size(), std::size_t(1));
        QCOMPARE(connector.hovercard()._actions[0]._title, QStringLiteral("Odd"));
        QCOMPARE(connector.hovercard()._actions[0]._link, QUrl(QStringLiteral("no-link")));
        QCOMPARE(_server->requests("GET").size(), 1); // the hovercard only
    }

    void testFailedAnswerKeepsTheHovercard()
    {
        startServer();
        _server->hovercards().setActions(QStringLiteral("bob"), QJsonArray { action(QStringLiteral("Profile"), QStringLiteral("no-icon"), at(QStringLiteral("/u/bob"))) });
        OcsProfileConnector connector(_account);
        QStringList *events = record(connector);
        connector.fetchHovercard(QStringLiteral("bob"));
        // The first hovercard has to be in place before the second request, or there would be
        // nothing to keep.
        QTRY_COMPARE(events->size(), 1);

        connector.fetchHovercard(QStringLiteral("nobody")); // 404
        QVERIFY(waitForDestroyed(runningJobs(connector)));
        QCOMPARE(_server->requests("GET", QStringLiteral("hovercard/v1/nobody")).size(), 1);
        // The failed answer adds neither "fetched" nor "error", so the end of the job is the only
        // thing to wait for.
        QCOMPARE(*events, QStringList({ QStringLiteral("fetched") }));
        QCOMPARE(connector.hovercard()._actions.size(), std::size_t(1));
        QCOMPARE(connector.hovercard()._actions[0]._title, QStringLiteral("Profile"));
    }

    void testCachedIconShowsAtOnce()
    {
        startServer();
        _server->addFault(serve(QStringLiteral("/icons/profile.svg"), svgIcon));
        _server->hovercards().setActions(QStringLiteral("bob"), QJsonArray { action(QStringLiteral("Profile"), at(QStringLiteral("/icons/profile.svg")), at(QStringLiteral("/u/bob"))) });
        {
            // This connector is gone before the second is made, so the icon can only pass between
            // them through the shared pixmap cache.
            OcsProfileConnector first(_account);
            QSignalSpy loaded(&first, &OcsProfileConnector::iconLoaded);
            first.fetchHovercard(QStringLiteral("bob"));
            QVERIFY(waitFor(loaded));
        }

        OcsProfileConnector second(_account);
        bool iconAtFetch = false;
        // The icon is checked inside the signal handler. After the wait for iconLoaded it would be
        // set in either case and prove nothing.
        connect(&second, &OcsProfileConnector::hovercardFetched, this, [&] { iconAtFetch = !second.hovercard()._actions.at(0)._icon.isNull(); });
        QSignalSpy loaded(&second, &OcsProfileConnector::iconLoaded);
        second.fetchHovercard(QStringLiteral("bob"));
        QVERIFY(waitFor(loaded)); // downloaded again all the same
        QVERIFY(iconAtFetch);
    }

    void testLateIconOfAReplacedHovercardIsDropped()
    {
        startServer();
        // The delay must outlast the whole second fetch, so that the icon answers when its
        // hovercard has already been replaced.
        _server->addFault(serve(QStringLiteral("/icons/slow.svg"), svgIcon, 400));
        // The slow icon belongs to index 3, and the next hovercard has only two actions. Using the
        // late answer would reach past the end of the new list.
        _server->hovercards().setActions(QStringLiteral("bob"), QJsonArray {
            action(QStringLiteral("A"), QStringLiteral("no-icon"), QString()),
            action(QStringLiteral("B"), QStringLiteral("no-icon"), QString()),
            action(QStringLiteral("C"), QStringLiteral("no-icon"), QString()),
            action(QStringLiteral("D"), at(QStringLiteral("/icons/slow.svg")), QString()),
        });
        OcsProfileConnector connector(_account);
        QStringList *events = record(connector);
        QSignalSpy fetched(&connector, &OcsProfileConnector::hovercardFetched);
        connector.fetchHovercard(QStringLiteral("bob"));
        QVERIFY(waitFor(fetched));
        // Guarded pointers turn null when a job deletes itself, so they can still be tested after
        // the second fetch, when plain pointers might dangle.
        const auto firstIcons = guarded(connector.findChildren<IconJob *>());

        _server->hovercards().setActions(QStringLiteral("bob"), QJsonArray { action(QStringLiteral("A"), QStringLiteral("no-icon"), QString()), action(QStringLiteral("B"), QStringLiteral("no-icon"), QString()) });
        connector.fetchHovercard(QStringLiteral("bob"));
        QVERIFY(fetched.wait());
        QVERIFY(std::any_of(firstIcons.begin(), firstIcons.end(), [](const QPointer<QObject> &job) { return job; })); // the slow one is still out
        QVERIFY(waitForDestroyed(firstIcons)); // it answered after the new hovercard came
        QCOMPARE(_server->requests("GET", QStringLiteral("^/icons/slow.svg$")).size(), 1);
        // Two fetches and no "icon 3": the late answer was received and dropped.
        QCOMPARE(*events, QStringList({ QStringLiteral("fetched"), QStringLiteral("fetched") }));
        QCOMPARE(connector.hovercard()._actions.size(), std::size_t(2));
    }
};

// Pixmaps need a GUI application, so the guiless variant would not do here.
QTEST_MAIN(TestOcsProfileConnector)
#include "testocsprofileconnector.moc"
