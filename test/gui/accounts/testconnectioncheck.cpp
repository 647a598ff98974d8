// An account's way from Disconnected to Connected through the connection
// check against the test server, the outcomes of failed checks as the
// account state shows them, and the gradual return after an outage.

#include "accounts/accountapp.h"
#include "fixtures/accountfixture.h"
#include "fixtures/netjobfixture.h"
#include "fixtures/scriptedprompter.h"
#include "network/capabilities.h"

#include <QJsonArray>
#include <QRunnable>
#include <QSemaphore>
#include <QThreadPool>

#include <functional>

using namespace FHC;
using namespace AccountTest;
using TestServer::Fault;

using ServerSetUp = std::function<void(TestServer::Server &)>;
// Makes the set-up function usable as a test data column, through QVariant.
Q_DECLARE_METATYPE(ServerSetUp)

namespace {
// Makes the fault hit every matching request. One added without this is used up by the first,
// which some tests below rely on to let the second check succeed.
Fault always(Fault fault)
{
    fault.times = -1;
    return fault;
}

/// Where in `requests` each of `wanted` comes first; -1 when missing.
QList<int> positions(const QStringList &requests, const QStringList &wanted)
{
    // Gives one index for each wanted entry, in the order of wanted. For the requests "GET /a",
    // "PROPFIND /b" and the wanted "PROPFIND", "GET /c" the result is 1, -1.
    QList<int> out;
    for (const QString &w : wanted) {
        int found = -1;
        for (int i = 0; i < requests.size(); ++i) {
            // Compares only the beginning, so a query string after the path does not matter.
            if (requests.at(i).startsWith(w)) {
                found = i;
                break;
            }
        }
        out.append(found);
    }
    return out;
}

// Also compared as a whole entry of requestsSince(), so the method, the single space and the
// closing slash all have to match.
const QString propfind = QStringLiteral("PROPFIND /remote.php/dav/files/alice/");
const QString statusGet = QStringLiteral("GET /status.php");
}

class TestConnectionCheck : public QObject, public Fixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(initSuite()); }
    void init()
    {
        // The timeouts are static and outlive a test. Some rows shorten them to 300 ms, which
        // would otherwise make later checks fail on a slow answer.
        ConnectionValidator::setTimeouts(ConnectionValidator::Timeouts());
        QVERIFY(initServer());
    }
    void cleanup() { resetAccounts(); }

    void restoredAccountConnectsThroughTheFullCheck()
    {
        // Recording begins before the restore, so that reading the app password is covered by the
        // log check as well.
        LogRecorder log;
        const AccountStatePtr state = restoreAlice();
        QVERIFY(state);
        // Restoring alone does not connect; the requests counted from the mark on belong to the
        // check.
        QCOMPARE(state->state(), AccountState::Disconnected);
        QVERIFY(state->account()->credentials()->authType() == QLatin1String("webflow"));

        const int mark = _server->requests().size();
        QVERIFY(connectAndSettle(state));
        // Entering Connected asks for the navigation apps; that request may still be on its way.
        QTRY_VERIFY(!_server->requests("GET", QStringLiteral("navigation/apps")).isEmpty());

        const QStringList requests = requestsSince(mark);
        // The order of a full check: the public status first, then the first request with
        // credentials, then capabilities, user and navigation apps. Only first occurrences are
        // compared, so a repeated request does not disturb the result.
        const QList<int> at = positions(requests, { statusGet, propfind, QStringLiteral("GET /ocs/v1.php/cloud/capabilities"),
                                                      QStringLiteral("GET /ocs/v1.php/cloud/user"), QStringLiteral("GET /ocs/v2.php/core/navigation/apps") });
        for (int i = 0; i < at.size(); ++i) {
            QVERIFY2(at.at(i) >= 0, qPrintable(requests.join(QLatin1Char('\n'))));
            if (i > 0)
                QVERIFY2(at.at(i) > at.at(i - 1), qPrintable(requests.join(QLatin1Char('\n'))));
        }
        // The user information landed on the account.
        QCOMPARE(state->account()->davDisplayName(), QStringLiteral("Alice A."));
        QVERIFY(!state->account()->avatar().isNull());
        QCOMPARE(state->connectionStatus(), ConnectionValidator::Connected);
        QVERIFY(state->connectionErrors().isEmpty());
        // The app password went out as Basic authentication, never to the log.
        QVERIFY(_server->requests("PROPFIND").last().user == QLatin1String("alice"));
        QVERIFY2(!log.text().contains(_appPassword), "the app password reached the log");
    }

    void connectedAccountPingsOnlyWhenTheLastEtagCheckIsOld()
    {
        const AccountStatePtr state = restoreAlice();
        QVERIFY(connectAndSettle(state));
        // Entering Connected fetched the navigation apps twice; those are done first.
        QTRY_COMPARE(_server->requests("GET", QStringLiteral("navigation/apps")).size(), 2);
        // Sent is not enough: the requests are counted from here on, and the exact list further
        // down has no room for a straggler from the connecting phase.
        QTRY_VERIFY(_server->requests("GET", QStringLiteral("navigation/apps")).last().answered());

        // Fresh: no check at all.
        int mark = _server->requests().size();
        // Stands in for a sync that has just heard from the server, which makes a check of its own
        // needless.
        state->tagLastSuccessfullETagRequest(QDateTime::currentDateTimeUtc());
        state->checkConnectivity();
        QVERIFY(!state->isConnectionCheckRunning());

        // Older than the poll interval: one authenticated request, nothing else.
        state->tagLastSuccessfullETagRequest(QDateTime::currentDateTimeUtc().addSecs(-120));
        state->checkConnectivity();
        QVERIFY(state->isConnectionCheckRunning());
        QTRY_VERIFY(!state->isConnectionCheckRunning());
        // Compares the complete list: a ping must not ask for the status, the capabilities or the
        // user again.
        QCOMPARE(requestsSince(mark), QStringList { propfind });
        QCOMPARE(state->state(), AccountState::Connected);
    }

    void failedChecksReachTheAccountState_data()
    {
        // setUp changes the server once the account is restored. statusRequests shows whether the
        // check started over, and authenticated whether it got as far as sending credentials.
        QTest::addColumn<ServerSetUp>("setUp");
        QTest::addColumn<int>("validatorStatus"); // -1: the result comes after the sign-out and is dropped
        QTest::addColumn<AccountState::State>("state");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<int>("statusRequests");
        QTest::addColumn<bool>("authenticated");

        // The check ends at the status document: one status request, and the credentials are not
        // sent to a server that is too old.
        QTest::newRow("server too old") << ServerSetUp([](TestServer::Server &s) {
            s.mergeStatus(QJsonObject { { QStringLiteral("version"), QStringLiteral("6.9.9") } });
        }) << int(ConnectionValidator::ServerVersionMismatch) << AccountState::ConfigurationError
           << QStringList { QStringLiteral("The configured server for this client is too old"),
                  QStringLiteral("Please update to the latest server and restart the client.") }
           << 1 << false;
        // Turns the boolean false into the string "true", which has to count as maintenance just
        // like a real boolean.
        QTest::newRow("maintenance given as text") << ServerSetUp([](TestServer::Server &s) {
            s.addFault(always(Fault::replaceInBody("GET", QStringLiteral("^/status\\.php$"), QStringLiteral("\"maintenance\":\\s*false"),
                QStringLiteral("\"maintenance\":\"true\""))));
        }) << int(ConnectionValidator::MaintenanceMode) << AccountState::MaintenanceMode << QStringList() << 1 << false;
        // The pattern has no leading ^, so it would also catch a status document under another
        // path. The look-up is made twice before it is given up. The "*" stands for exactly one
        // error of any wording.
        QTest::newRow("no status document") << ServerSetUp([](TestServer::Server &s) {
            s.addFault(always(Fault::respond("GET", QStringLiteral("status\\.php$"), 404)));
        }) << int(ConnectionValidator::StatusNotFound) << AccountState::NetworkError << QStringList { QStringLiteral("*") } << 2 << false;
        // The status document is fine and only the listing fails. The check then begins again from
        // the status request, which makes two of them.
        QTest::newRow("service unavailable checks again at once") << ServerSetUp([](TestServer::Server &s) {
            s.addFault(always(Fault::respond("PROPFIND", QString(), 503)));
        }) << int(ConnectionValidator::ServiceUnavailable) << AccountState::ServiceUnavailable << QStringList() << 2 << true;
        // A success code is not enough for the listing: 200 with a page in place of 207 counts as
        // a failed connection, and no error text is given.
        QTest::newRow("listing answered without 207") << ServerSetUp([](TestServer::Server &s) {
            s.addFault(always(Fault::respond("PROPFIND", QString(), 200, "<html/>")));
        }) << int(ConnectionValidator::Timeout) << AccountState::NetworkError << QStringList() << 1 << true;
        // The answer takes 3000 ms and a request may take 300, so the limit is reached long before
        // it. init() restores the normal limits for the next row.
        QTest::newRow("status request times out") << ServerSetUp([](TestServer::Server &s) {
            ConnectionValidator::Timeouts t;
            t.request = 300;
            ConnectionValidator::setTimeouts(t);
            s.addFault(always(Fault::delay("GET", QStringLiteral("^/status\\.php$"), 3000)));
        }) << int(ConnectionValidator::Timeout) << AccountState::NetworkError << QStringList { QStringLiteral("Timeout") } << 1 << false;
        // With each of alice's app passwords revoked, the one the client holds is refused at the
        // listing. The account signs out instead of showing an error.
        QTest::newRow("app password refused (401)") << ServerSetUp([](TestServer::Server &s) {
            for (const QString &appPassword : s.authenticator().appPasswords(QStringLiteral("alice")))
                s.authenticator().revokeAppPassword(QStringLiteral("alice"), appPassword);
        }) << -1 << AccountState::SignedOut << QStringList() << 1 << true;
    }

    void failedChecksReachTheAccountState()
    {
        QFETCH(ServerSetUp, setUp);
        QFETCH(int, validatorStatus);
        QFETCH(AccountState::State, state);
        QFETCH(QStringList, errors);
        QFETCH(int, statusRequests);
        QFETCH(bool, authenticated);

        const AccountStatePtr accountState = restoreAlice();
        QVERIFY(accountState);
        // Done after the restore and before the mark, so the failure meets the check itself and no
        // earlier request is counted.
        setUp(*_server);
        const int mark = _server->requests().size();
        // On failure the message names the state that was reached instead.
        QVERIFY2(connectAndSettle(accountState, state), qPrintable(AccountState::stateString(accountState->state())));

        // In the row with -1 neither the status nor the errors are compared, because the
        // validator's result was dropped.
        if (validatorStatus >= 0) {
            QCOMPARE(int(accountState->lastConnectionStatus()), validatorStatus);
            if (errors == QStringList { QStringLiteral("*") })
                QCOMPARE(accountState->connectionErrors().size(), 1);
            else
                QCOMPARE(accountState->connectionErrors(), errors);
        }
        const QStringList requests = requestsSince(mark);
        QCOMPARE(requests.filter(QStringLiteral("status.php")).size(), statusRequests);
        // Looks for the exact entry, unlike the status count above, which takes any request
        // containing status.php.
        QCOMPARE(requests.contains(propfind), authenticated);
    }

    void recoveryAfterAnOutageWaitsTheReconnectionDelay()
    {
        const AccountStatePtr state = restoreAlice();
        // Replaces the default of at least a minute with 600 ms, so that the wait can be measured
        // within the test.
        state->setReconnectionDelay(600);
        _server->setMaintenance(true);
        QVERIFY(connectAndSettle(state, AccountState::MaintenanceMode));

        _server->setMaintenance(false);
        state->freshConnectionAttempt();
        // The first good answer only starts the wait.
        QTRY_COMPARE(state->lastConnectionStatus(), ConnectionValidator::Connected);
        QElapsedTimer sinceFirstGoodAnswer;
        // The wait above polls, so this clock starts a little after the good answer came in. The
        // check below therefore asks for 500 ms and not for the full 600.
        sinceFirstGoodAnswer.start();
        // The two readings differ during the wait: the last check was good, but the account still
        // shows maintenance.
        QCOMPARE(state->state(), AccountState::MaintenanceMode);
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 10000);
        QVERIFY2(sinceFirstGoodAnswer.elapsed() >= 500, qPrintable(QString::number(sinceFirstGoodAnswer.elapsed())));
    }

    void capabilitiesThatFailToArriveAreKept()
    {
        const AccountStatePtr state = restoreAlice();
        QVERIFY(connectAndSettle(state));
        // Set by hand after the first check, whose own answer could have replaced them. If the
        // failed fetch below cleared the capabilities or fell back to defaults, encryption would
        // no longer be available.
        state->account()->setCapabilities(QVariantMap { { QStringLiteral("end-to-end-encryption"),
            QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("api-version"), QStringLiteral("1.2") } } } });
        QVERIFY(state->account()->capabilities().clientSideEncryptionAvailable());

        _server->addFault(always(Fault::respond("GET", QStringLiteral("cloud/capabilities"), 500)));
        state->freshConnectionAttempt();
        QVERIFY(connectAndSettle(state));
        QVERIFY(state->account()->capabilities().clientSideEncryptionAvailable());
    }

    // Without capabilities known from before, a sync would run on defaults that
    // the server may contradict: the check fails and the next one reads them.
    void unreadableFirstCapabilitiesFailTheCheck_data()
    {
        // Four ways of not getting capabilities: an error code, a broken connection, a body that
        // ends too early, and a valid answer without the content.
        QTest::addColumn<Fault>("fault");
        const QString caps = QStringLiteral("cloud/capabilities");
        QTest::newRow("server error") << Fault::respond("GET", caps, 500);
        QTest::newRow("connection closed mid-body") << Fault::closeMidBody("GET", caps, 20);
        QTest::newRow("body cut short") << Fault::truncateBody("GET", caps, 40);
        // Well-formed JSON with code 200 and an OCS status of ok. Only the empty data object gives
        // it away, so checking the status codes alone would let it pass.
        QTest::newRow("no capabilities object") << Fault::respond("GET", caps, 200,
            R"({"ocs":{"meta":{"status":"ok","statuscode":100,"message":"OK"},"data":{}}})");
    }

    void unreadableFirstCapabilitiesFailTheCheck()
    {
        QFETCH(Fault, fault);
        // Serves as a mark of the server's own capabilities, looked for at the end to show that
        // they were really read.
        _server->mergeCapabilities(QJsonObject { { QStringLiteral("uploadConflictFiles"), true } });
        const AccountStatePtr state = restoreAlice();
        QVERIFY(state);
        // The condition for the whole test: with capabilities already known, the failed fetch
        // would be tolerated, as in the test before.
        QVERIFY(!state->account()->capabilities().isValid());

        // Added without always(), so it spoils one fetch only and the second check gets the real
        // answer.
        _server->addFault(fault);
        const int mark = _server->requests().size();
        QVERIFY2(connectAndSettle(state, AccountState::NetworkError), qPrintable(AccountState::stateString(state->state())));
        QCOMPARE(state->lastConnectionStatus(), ConnectionValidator::Timeout);
        QCOMPARE(state->connectionErrors(), QStringList { QStringLiteral("Could not read the server's capabilities") });
        QVERIFY(!state->account()->capabilities().isValid());
        // The check stops at the capabilities and does not go on to the user information.
        QVERIFY(requestsSince(mark).filter(QStringLiteral("cloud/user")).isEmpty());

        QVERIFY(connectAndSettle(state));
        QVERIFY(state->account()->capabilities().isValid());
        QVERIFY(state->account()->capabilities().uploadConflictFiles());
    }

    void statusDocumentOnAnotherOrigin()
    {
        // A second server of its own, and so another origin from the account's point of view.
        TestServer::Server elsewhere;
        QVERIFY(elsewhere.start());
        const AccountStatePtr state = restoreAlice();
        const QUrl home = state->account()->url();
        const QUrl target = elsewhere.url().toString() + QStringLiteral("/status.php");
        _server->addFault(always(Fault::redirect("GET", QStringLiteral("^/status\\.php$"), 301, target.toString())));

        QVERIFY(connectAndSettle(state, AccountState::NetworkError));
        QCOMPARE(state->lastConnectionStatus(), ConnectionValidator::StatusNotFound);
        QCOMPARE(state->connectionErrors().size(), 1);
        QVERIFY2(state->connectionErrors().first().contains(elsewhere.url().toString()), qPrintable(state->connectionErrors().first()));
        // The address stays the same in memory and, as the next line checks, in the file. An
        // account that followed this redirect would send its credentials to the other server from
        // then on.
        QCOMPARE(state->account()->url(), home);
        QCOMPARE(configFile()->value(QStringLiteral("Accounts/0/url")).toString(), home.toString());
        // Nothing of the account went there.
        for (const auto &request : elsewhere.requests())
            QVERIFY(request.header("Authorization").isEmpty());
    }

    void statusDocumentMovedWithinTheOrigin()
    {
        // Written by hand instead of with restoreAlice(), because the account has to live under a
        // sub-path that the redirect then leads away from.
        writeWebFlowGroup(QStringLiteral("0"), _server->url().toString() + QStringLiteral("/tidewell"), QStringLiteral("alice"));
        // The keychain key contains the account's address, so the entry has to be stored under the
        // one with the sub-path to be found.
        QVERIFY(writeTextEntry(passwordKey(_server->url().toString() + QStringLiteral("/tidewell"), QStringLiteral("alice"), QStringLiteral("0")), _appPassword));
        QVERIFY(AccountManager::instance()->restore());
        const AccountStatePtr state = AccountManager::instance()->accounts().first();
        _server->addFault(always(Fault::redirect("GET", QStringLiteral("^/tidewell/status\\.php$"), 301, _server->url().toString() + QStringLiteral("/status.php"))));

        // Found again under the same scheme, host and port: the account follows and is saved.
        state->checkConnectivity();
        // The address of a server root may have an empty path or a single slash; both count as
        // moved.
        QTRY_VERIFY_WITH_TIMEOUT(state->account()->url().path().isEmpty() || state->account()->url().path() == QLatin1String("/"), 10000);
        QTRY_VERIFY(configFile()->value(QStringLiteral("Accounts/0/url")).toString() == state->account()->url().toString());
    }

    // The scheme may change from http to https on the same host, although the implied port changes
    // from 80 to 443. An explicit other port, another host or a step back to http is refused; the
    // path does not matter.
    void acceptedMoves_data()
    {
        QTest::addColumn<QUrl>("from");
        QTest::addColumn<QUrl>("to");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("same origin, other path") << QUrl("https://a.example/x") << QUrl("https://a.example/") << true;
        QTest::newRow("upgrade to TLS on the same host") << QUrl("http://a.example/") << QUrl("https://a.example/") << true;
        QTest::newRow("downgrade to http") << QUrl("https://a.example/") << QUrl("http://a.example/") << false;
        QTest::newRow("other host") << QUrl("https://a.example/") << QUrl("https://b.example/") << false;
        QTest::newRow("other port") << QUrl("https://a.example/") << QUrl("https://a.example:8443/") << false;
    }

    void acceptedMoves()
    {
        QFETCH(QUrl, from);
        QFETCH(QUrl, to);
        QFETCH(bool, accepted);
        QCOMPARE(ConnectionValidator::isAcceptedMove(from, to), accepted);
    }

    void tlsFailureSignsOut()
    {
        TestServer::Server::Options options;
        options.https = true;
        // init() has already set up a plain server; this call puts one with TLS in its place
        // before the account is restored.
        QVERIFY(initServer(options));
        // The user refuses the server's own certificate when asked.
        PromptTest::ScopedPrompter prompter;
        const AccountStatePtr state = restoreAlice();
        QVERIFY(connectAndSettle(state, AccountState::SignedOut));
        // One question only: the refusal has to hold for the rest of the check and not bring up
        // another dialog.
        QCOMPARE(prompter->askedDialogs.size(), 1);
        // No listing was requested, so the credentials did not go out over the refused connection.
        QVERIFY(_server->requests("PROPFIND").isEmpty());
    }

    void hungProxyLookupEndsAsTimeout()
    {
        const AccountStatePtr state = restoreAlice();
        ConnectionValidator::Timeouts t;
        // Only the limit for the proxy look-up is shortened, so the timeout below cannot come from
        // an ordinary request.
        t.proxyLookup = 300;
        ConnectionValidator::setTimeouts(t);

        // The look-up runs on the global pool: with its only thread taken it never answers.
        QThreadPool *pool = QThreadPool::globalInstance();
        // The pool is shared by the whole process, so its size is kept and put back afterwards.
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        QSemaphore started, release;
        // Occupies the single thread until release is given. It says when it is running, because a
        // job merely queued might let the look-up go first.
        pool->start(QRunnable::create([&] {
            started.release();
            release.acquire();
        }));
        started.acquire();

        // The result is kept, not verified on the spot: a failing QVERIFY returns at once and
        // would leave the job blocked on semaphores that no longer exist, and the pool at one
        // thread.
        const bool settled = connectAndSettle(state, AccountState::NetworkError);
        release.release();
        // Waits for the blocking job and for the look-up queued behind it, so neither is still
        // running when the pool size is restored.
        pool->waitForDone();
        pool->setMaxThreadCount(threads);
        QVERIFY(settled);
        QCOMPARE(state->lastConnectionStatus(), ConnectionValidator::Timeout);
        QCOMPARE(state->connectionErrors().size(), 1);
        QVERIFY(state->connectionErrors().first().contains(QStringLiteral("proxy")));

        // The next check is not refused.
        QVERIFY(connectAndSettle(state, AccountState::Connected));
    }

    void navigationApps()
    {
        // A single app with all of its fields set, so that each of them can be compared after
        // parsing.
        _server->setNavigationApps(QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("files") },
            { QStringLiteral("name"), QStringLiteral("Files") }, { QStringLiteral("href"), QStringLiteral("https://a.example/files") },
            { QStringLiteral("icon"), QStringLiteral("https://a.example/files.svg") } } });
        // As HTTP/2 sends it: in lower case.
        Fault lowerCaseEtag;
        lowerCaseEtag.method = "GET";
        lowerCaseEtag.path = QRegularExpression(QStringLiteral("navigation/apps"));
        lowerCaseEtag.times = -1;
        lowerCaseEtag.transform = [](TestServer::HttpResponse &response) {
            // Moves the value to a header in lower case. An empty tag is not added, so a response
            // without one stays without.
            const QByteArray etag = response.headers.value("ETag");
            response.headers.remove("ETag");
            if (!etag.isEmpty())
                response.headers.add("etag", etag);
        };
        _server->addFault(lowerCaseEtag);

        const AccountStatePtr state = restoreAlice();
        QSignalSpy fetched(state.data(), &AccountState::hasFetchedNavigationApps);
        QVERIFY(connectAndSettle(state));
        QTRY_COMPARE(fetched.size(), 2); // once for the result, once for entering Connected
        // Found in spite of the lower-case name. Without the stored tag the conditional request
        // further down could not be made.
        QTRY_COMPARE(state->navigationAppsEtagResponseHeader(), _server->navigationAppsEtag());
        QCOMPARE(state->appList().size(), 1);
        // This shared pointer keeps the app alive after the list has dropped it, until
        // files.reset() at the end.
        AccountAppPtr files = state->findApp(QStringLiteral("files"));
        QVERIFY(files);
        QCOMPARE(files->name(), QStringLiteral("Files"));
        QCOMPARE(files->url(), QUrl("https://a.example/files"));
        QCOMPARE(files->iconUrl(), QUrl("https://a.example/files.svg"));
        QVERIFY(!state->findApp(QString()));

        // Unchanged: 304, the list and its objects stay.
        const QPointer<AccountApp> kept = files.data();
        // Requests are counted from here, since connecting has already made some of its own.
        const int before = _server->requests("GET", QStringLiteral("navigation/apps")).size();
        // Cleared before both the unchanged and the failed answer, so the emptiness check further
        // down covers the two together.
        fetched.clear();
        state->fetchNavigationApps();
        QTRY_COMPARE(_server->requests("GET", QStringLiteral("navigation/apps")).size(), before + 1);
        QTRY_COMPARE(_server->requests("GET", QStringLiteral("navigation/apps")).last().status, 304);
        // The tag has to come back exactly as the server gave it, or the server would send the
        // whole list again.
        QCOMPARE(_server->requests("GET", QStringLiteral("navigation/apps")).last().header("If-None-Match"), _server->navigationAppsEtag());

        // An OCS error keeps them too.
        _server->addFault(Fault::respond("GET", QStringLiteral("navigation/apps"), 500,
            R"({"ocs":{"meta":{"status":"failure","statuscode":996,"message":"boom"},"data":[]}})"));
        state->fetchNavigationApps();
        QTRY_COMPARE(_server->requests("GET", QStringLiteral("navigation/apps")).size(), before + 2);
        // Waits for the answer, not only for the request; checked any earlier, the list would be
        // unchanged simply because nothing had arrived.
        QTRY_VERIFY(_server->requests("GET", QStringLiteral("navigation/apps")).last().answered());
        QCOMPARE(state->appList().size(), 1);
        QVERIFY(kept);
        // Neither the 304 nor the error announced a new list, so listeners do not rebuild anything
        // for them.
        QVERIFY(fetched.isEmpty());

        // A new list replaces the old one; an app lives while someone holds it, and no longer.
        _server->setNavigationApps(QJsonArray());
        state->fetchNavigationApps();
        // An empty list is still a result and has to be announced, unlike the two answers before.
        QVERIFY(fetched.wait(5000));
        QVERIFY(state->appList().isEmpty());
        // The list has let go of the app, and only files still holds it. Once that is reset the
        // object must be destroyed at once, which shows that the state keeps no hidden reference.
        QVERIFY(!kept.isNull());
        files.reset();
        QVERIFY(kept.isNull());
    }
};

QTEST_MAIN(TestConnectionCheck)
#include "testconnectioncheck.moc"
