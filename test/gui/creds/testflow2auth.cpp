// Login flow v2 against the test server: the countdown and its restarts, the
// login link in the browser or on the clipboard, the result, both https
// downgrades refused, server errors escaped, and no account secret on the wire
// or in the log.

#include "fixtures/flow2fixture.h"
#include "server/loginhandler.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace FHC;
using namespace AccountTest;

namespace {
// Drives Flow2Auth against a fresh test server per row, with the opening of the browser replaced
// by the fixture's recorder. A flow fetches a token, hands out a login link, counts down and
// polls; grantLoginFlow plays the user's consent, which a later poll picks up. FlowRecorder
// collects the signals, so tests can compare their order and also show that nothing more was
// reported. The variations come from the server side, through quirks or an injected fault set
// before the flow starts.
const QString alice = QStringLiteral("alice");
// Anchored at the end so that poll requests, whose path begins the same way, are not counted as
// starts.
const QString startPath = QStringLiteral("^/index\\.php/login/v2$");
const QString pollPath = QStringLiteral("^/index\\.php/login/v2/poll$");

using Status = QPair<int, int>;

/// Everything a flow reports, in order.
struct FlowRecorder
{
    // Has to be built before the flow is started or polled, since reports emitted earlier are
    // lost.
    explicit FlowRecorder(Flow2Auth *flow)
    {
        QObject::connect(flow, &Flow2Auth::statusChanged, flow, [this](Flow2Auth::PollStatus status, int seconds) {
            statuses.append({ status, seconds });
        });
        QObject::connect(flow, &Flow2Auth::result, flow,
            [this](Flow2Auth::Result r, const QString &error, const QString &user, const QString &password) {
                results.append(r);
                errors.append(error);
                users.append(user);
                passwords.append(password);
            });
    }
    // Ignores the seconds, so each tick of the countdown adds one to the Countdown count.
    int count(Flow2Auth::PollStatus status) const
    {
        return int(std::count_if(statuses.begin(), statuses.end(), [status](const Status &s) { return s.first == status; }));
    }

    QList<Status> statuses;
    // One report appends to this list and to the three below together, so equal indexes belong to
    // the same result.
    QList<Flow2Auth::Result> results;
    QStringList errors, users, passwords;
};
}

class TestFlow2Auth : public QObject, public Flow2Test::Fixture
{
    Q_OBJECT

    QString lastLoginToken() const { return _server->lastLoginFlowToken(); }

private slots:
    void initTestCase() { QVERIFY(initFlowSuite()); }
    // Gives each row its own server, so request counts, login tokens and quirks start afresh.
    void init() { QVERIFY(initFlowServer()); }

    void countdownPollAndLogin()
    {
        const AccountPtr account = aliceAccount();
        Flow2Auth flow(account.data(), nullptr);
        FlowRecorder rec(&flow);
        LogRecorder log;

        flow.start();
        flow.start(); // ignored while the token is fetched
        // The second poll can only follow a complete first round and a restarted countdown, so the
        // reports compared below are all there by then.
        QTRY_VERIFY(rec.count(Flow2Auth::Polling) >= 2);
        QCOMPARE(_server->requests("POST", startPath).size(), 1);

        // 5 s of countdown, a poll; the 404 "not yet" starts the countdown again without a result.
        const QList<Status> firstRound = {
            { Flow2Auth::FetchingToken, 0 },
            { Flow2Auth::Countdown, 5 },
            { Flow2Auth::Countdown, 4 },
            { Flow2Auth::Countdown, 3 },
            { Flow2Auth::Countdown, 2 },
            { Flow2Auth::Countdown, 1 },
            { Flow2Auth::Polling, 0 },
            { Flow2Auth::Countdown, 4 },
        };
        // Compares only the first eight reports, because the list has grown further by the second
        // poll.
        QCOMPARE(rec.statuses.mid(0, firstRound.size()), firstRound);
        QVERIFY(rec.results.isEmpty());
        // One opening although start was called twice, and with the very link the flow reports.
        QCOMPARE(_opened.urls.size(), 1);
        QCOMPARE(_opened.urls.first(), flow.authorisationLink());
        QVERIFY(flow.authorisationLink().path().endsWith(lastLoginToken()));

        QVERIFY(_server->grantLoginFlow(lastLoginToken(), alice));
        QTRY_COMPARE(rec.results.size(), 1);
        QCOMPARE(rec.results.first(), Flow2Auth::LoggedIn);
        QCOMPARE(rec.users.first(), alice);
        // The password must be one the server issued to alice, and a new one: not the app password
        // the fixture already had.
        QVERIFY(_server->authenticator().appPasswords(alice).contains(rec.passwords.first()));
        QVERIFY(rec.passwords.first() != _appPassword);
        QCOMPARE(account->url(), _server->url());
        // The link is dropped once the login is done, so a used one cannot be offered again.
        QVERIFY(flow.authorisationLink().isEmpty());

        // Ended: no token any more, so polling now does nothing (it would report Polling at once).
        const int statuses = rec.statuses.size();
        flow.slotPollNow();
        QCOMPARE(rec.statuses.size(), statuses);

        // Neither request carries the account's password or cookies; the start names the machine.
        const auto start = _server->requests("POST", startPath).first();
        QCOMPARE(start.header("Content-Length"), QByteArray("0"));
        QVERIFY(start.header("User-Agent").endsWith("(Desktop Client - Linux)"));
        // This pattern has no end anchor, so it covers both the start and the poll requests.
        for (const auto &request : _server->requests("POST", QStringLiteral("^/index\\.php/login/v2"))) {
            QVERIFY(request.header("Authorization").isEmpty());
            QVERIFY(request.header("Cookie").isEmpty());
        }
        QCOMPARE(_server->requests("POST", pollPath).first().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(!log.text().contains(rec.passwords.first()));
    }

    void pollNowPollsAtOnce()
    {
        // A countdown of 600 s cannot run out within the test's waits, so a quick login can only
        // come from slotPollNow. It is set before the flow exists.
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(600000));
        const AccountPtr account = aliceAccount();
        Flow2Auth flow(account.data(), nullptr);
        FlowRecorder rec(&flow);

        flow.slotPollNow(); // no token yet
        QCOMPARE(rec.statuses.size(), 0);

        flow.start();
        QTRY_VERIFY(rec.count(Flow2Auth::Countdown) > 0);
        // Granted before the poll is asked for, since a poll that came too early would start the
        // long countdown again.
        QVERIFY(_server->grantLoginFlow(lastLoginToken(), alice));
        flow.slotPollNow();
        QTRY_COMPARE(rec.results.size(), 1);
        QCOMPARE(rec.results.first(), Flow2Auth::LoggedIn);
        // Long before the countdown's end.
        const int polling = rec.statuses.indexOf(Status(Flow2Auth::Polling, 0));
        // The report just before the first poll holds the countdown's last value. Above 500 of 600
        // s, it shows that the countdown was cut short. The index check comes first, because a
        // missing poll gives -1 and there would be nothing before it.
        QVERIFY(polling > 0 && rec.statuses.at(polling - 1).second > 500);
    }

    void copyLinkOpensNoBrowser()
    {
        const AccountPtr account = aliceAccount();
        Flow2Auth flow(account.data(), nullptr);
        FlowRecorder rec(&flow);
        // Cleared so that text left by something else cannot pass for the copied link.
        QGuiApplication::clipboard()->clear();

        flow.copyLinkToClipboard();
        QTRY_VERIFY(rec.count(Flow2Auth::LinkCopied) == 1);
        const QList<Status> expected = { { Flow2Auth::FetchingToken, 0 }, { Flow2Auth::Countdown, 5 }, { Flow2Auth::LinkCopied, 0 } };
        // The link exists only once the token has arrived, so the copy is reported after the fetch
        // and after the countdown's first value.
        QCOMPARE(rec.statuses.mid(0, 3), expected);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromLatin1(flow.authorisationLink().toEncoded()));
        QVERIFY(_opened.urls.isEmpty());

        // The copied link still completes the login.
        QVERIFY(_server->grantLoginFlow(lastLoginToken(), alice));
        QTRY_COMPARE(rec.results.size(), 1);
        QCOMPARE(rec.results.first(), Flow2Auth::LoggedIn);
    }

    void noBrowserKeepsPolling()
    {
        // Makes the replaced browser opening report failure.
        _opened.opens = false;
        const AccountPtr account = aliceAccount();
        Flow2Auth flow(account.data(), nullptr);
        FlowRecorder rec(&flow);

        flow.openBrowser();
        QTRY_COMPARE(rec.results.size(), 1);
        QCOMPARE(rec.results.first(), Flow2Auth::NotSupported);
        // NotSupported does not end the flow: its token stays valid and polling goes on, so the
        // user can still log in by other means, and a second result follows.
        QVERIFY(_server->grantLoginFlow(lastLoginToken(), alice));
        QTRY_COMPARE(rec.results.size(), 2);
        QCOMPARE(rec.results.last(), Flow2Auth::LoggedIn);
    }

    void httpsDowngradeStops_data()
    {
        QTest::addColumn<bool>("httpPollEndpoint");
        QTest::addColumn<QString>("error");
        QTest::newRow("poll endpoint") << true
                                       << "The polling URL does not start with HTTPS despite the login URL started with HTTPS. Login will not be possible because this might be a security issue. Please contact your administrator.";
        QTest::newRow("server") << false
                                << "The returned server URL does not start with HTTPS despite the login URL started with HTTPS. Login will not be possible because this might be a security issue. Please contact your administrator.";
    }

    // The two rows fail at different stages. A bad poll endpoint is already in the answer to the
    // start request, so the flow stops with no browser opened and no poll sent. A bad server URL
    // arrives only with the granted login, which takes one browser opening and one poll first.
    void httpsDowngradeStops()
    {
        QFETCH(bool, httpPollEndpoint);
        QFETCH(QString, error);
        TestServer::Server::Options options;
        options.https = true;
        // Replaces the server made by init, because the downgrade rule applies only when the login
        // began over https.
        QVERIFY(initFlowServer(options));
        TestServer::LoginFlowQuirks quirks;
        quirks.httpPollEndpoint = httpPollEndpoint;
        // The opposite of the line above, so each row has exactly one downgrade and its error text
        // can be told apart.
        quirks.httpServerUrl = !httpPollEndpoint;
        _server->logins().setLoginFlowQuirks(quirks);

        const AccountPtr account = aliceAccount();
        Flow2Auth flow(account.data(), nullptr);
        FlowRecorder rec(&flow);
        flow.start();
        // Retries until the server has issued a token. The empty check comes first and keeps a
        // grant from being tried without one.
        if (!httpPollEndpoint)
            QTRY_VERIFY(!lastLoginToken().isEmpty() && _server->grantLoginFlow(lastLoginToken(), alice));
        QTRY_COMPARE(rec.results.size(), 1);
        QCOMPARE(rec.results.first(), Flow2Auth::Error);
        QCOMPARE(rec.errors.first(), error);
        // A refused answer must not change the account's URL.
        QCOMPARE(account->url(), _server->url());

        // Stopped for good: a new start or poll is refused at once (either would report its status first).
        QCOMPARE(_server->requests("POST", pollPath).size(), httpPollEndpoint ? 0 : 1);
        const int statuses = rec.statuses.size();
        flow.start();
        flow.slotPollNow();
        QCOMPARE(rec.statuses.size(), statuses);
        QCOMPARE(rec.results.size(), 1);
        QCOMPARE(_opened.urls.size(), httpPollEndpoint ? 0 : 1);
    }

    void serverErrorIsEscaped_data()
    {
        QTest::addColumn<bool>("atStart");
        QTest::newRow("start") << true;
        QTest::newRow("poll") << false;
    }

    void serverErrorIsEscaped()
    {
        QFETCH(bool, atStart);
        TestServer::LoginFlowQuirks quirks;
        (atStart ? quirks.startError : quirks.pollError) = QStringLiteral("<img src=x onerror=alert(1)> & \"more\"");
        _server->logins().setLoginFlowQuirks(quirks);

        const AccountPtr account = aliceAccount();
        Flow2Auth flow(account.data(), nullptr);
        FlowRecorder rec(&flow);
        // The emphasis around the message is the client's own markup and stays as it is, while the
        // angle brackets, ampersand and quotes from the server come out as entities.
        const QString escaped = QStringLiteral("Error returned from the server: <em>&lt;img src=x onerror=alert(1)&gt; &amp; &quot;more&quot;</em>");
        flow.start();
        // A failed poll reports and polling goes on: the count is still growing
        // while it is read, so wait for the first result only.
        QTRY_VERIFY(!rec.results.isEmpty());
        QCOMPARE(rec.results.first(), Flow2Auth::Error);
        QCOMPARE(rec.errors.first(), escaped);

        if (atStart) {
            // The timer stopped with the failed fetch; a new start tries again.
            QCOMPARE(rec.results.size(), 1);
            // The countdown begins only after a successful fetch, so none may have been reported
            // here.
            QCOMPARE(rec.count(Flow2Auth::Countdown), 0);
            // Takes the error away so that the second start can get its token.
            _server->logins().setLoginFlowQuirks(TestServer::LoginFlowQuirks());
            flow.start();
            QTRY_VERIFY(rec.count(Flow2Auth::Countdown) > 0);
        } else {
            // Every failed poll reports the same error again and the countdown goes on.
            QTRY_VERIFY(rec.results.size() >= 2);
            // Compared with the list's own length instead of a fixed number, since more failures
            // may have arrived by now.
            QCOMPARE(rec.results.count(Flow2Auth::Error), rec.results.size());
            QCOMPARE(rec.errors.count(escaped), rec.errors.size());
            // One countdown from 5 to 1 gives five reports, so a sixth proves that it started
            // again after a failed poll.
            QVERIFY(rec.count(Flow2Auth::Countdown) > 5);
        }
    }

    void failureLinesMaskSecrets()
    {
        // A start answer that lacks the login link but names a poll token.
        TestServer::HttpHeaders json;
        json.set("Content-Type", "application/json");
        // Status 200 with valid JSON makes the missing fields the only reason to fail. Both
        // secrets are in the body, where a log line quoting the answer would show them.
        _server->addFault(TestServer::Fault::respond("POST", startPath, 200,
            "{\"poll\":{\"token\":\"pollsecret123\",\"endpoint\":\"http://127.0.0.1/x\"},\"appPassword\":\"apppw456\"}", json));
        const AccountPtr account = aliceAccount();
        Flow2Auth flow(account.data(), nullptr);
        FlowRecorder rec(&flow);
        // In place before the start, so it catches the line about the failed fetch.
        LogRecorder log;
        flow.start();
        QTRY_COMPARE(rec.results.size(), 1);
        QCOMPARE(rec.errors.first(), QStringLiteral("The reply from the server did not contain all expected fields"));
        // The failure must have been logged at all; otherwise the two absence checks below would
        // pass on an empty log.
        QVERIFY(log.text().contains(QStringLiteral("Error when getting the loginUrl")));
        QVERIFY(!log.text().contains(QStringLiteral("pollsecret123")));
        QVERIFY(!log.text().contains(QStringLiteral("apppw456")));
    }
};

// The clipboard test needs a GUI application, so the guiless main would not do here.
QTEST_MAIN(TestFlow2Auth)
#include "testflow2auth.moc"
