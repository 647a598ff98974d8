// Push notifications against the loopback server's web socket, and how the
// account sets them up and retries. Every test also checks that no secret
// reached the log.

#include "fixtures/netjobfixture.h"

#include "network/pushnotifications.h"
#include "server/pushserver.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

using namespace FHC;
using namespace NetJobTest;

namespace {

// Runs an account's push client over a real web socket to an in-process server and compares three
// records: the signals kept by a Recorder, the frames and connections counted by the server, and
// the captured log lines. A test starts the server, creates an account for it and hands over the
// server's capabilities; that last step creates the client and begins its first attempt. The log
// is shared by the whole process and emptied before each test, so line counts belong to one test.
// After each test the account is released before the server, then the log is searched for both
// passwords.
const QString secretPassword = QStringLiteral("S3cr3t-Pässwörd&=+%");
// startServer() registers alice with the password above, so an account created with this one is
// refused when it authenticates.
const QString wrongPassword = QStringLiteral("Wr0ng-S3cr3t-T0ken");

// Guards capturedLog, because Qt calls the message handler on whichever thread logs.
QMutex logMutex;
// One entry per message: the category, a space, then the text. Debug messages are kept too, since
// the tests count lines by their text whatever their level.
QStringList capturedLog;
QtMessageHandler previousHandler = nullptr;

// Stores the message first and then passes it to the earlier handler, except for debug messages,
// which would flood the test output. The inner block releases the mutex before that call, so the
// earlier handler never runs under the lock.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&logMutex);
        capturedLog.append(QString::fromLatin1(context.category) + QLatin1Char(' ') + message);
    }
    if (type != QtDebugMsg && previousHandler)
        previousHandler(type, context, message);
}

// Returns a copy made under the lock, so callers can loop over it while other messages are still
// being appended.
QStringList logLines()
{
    QMutexLocker lock(&logMutex);
    return capturedLog;
}

// Counts matching lines, not occurrences: a line that contains the text twice still adds 1. The
// category is part of each line and can match as well.
int countLines(const QString &text)
{
    int n = 0;
    for (const QString &line : logLines())
        n += line.contains(text) ? 1 : 0;
    return n;
}

/// Which of `texts` the log lines contain, in the order of the lines.
QStringList linesWith(const QStringList &lines, const QStringList &texts)
{
    QStringList found;
    for (const QString &line : lines) {
        // A line that contains two of the texts gives two entries, in the order of `texts`, so
        // texts meant to show a sequence should not occur in the same line.
        for (const QString &text : texts) {
            if (line.contains(text))
                found << text;
        }
    }
    return found;
}

/** What the push client and the account said, in order. */
struct Recorder
{
    // Signal names in order of arrival. Both watch methods append to this one list, so it also
    // shows the order between the account's signals and the client's.
    QStringList events;

    // Has to run before the account gets its capabilities, because push can be reported disabled
    // while that call is still running.
    void watchAccount(Account *account)
    {
        QObject::connect(account, &Account::pushNotificationsReady, [this](Account *) { events << QStringLiteral("accountReady"); });
        QObject::connect(account, &Account::pushNotificationsDisabled, [this](Account *) { events << QStringLiteral("accountDisabled"); });
    }
    // Can run only once the client exists, so what the client emits during its creation is not
    // recorded. Call it once per client; a second call would enter each signal twice.
    void watchPush(PushNotifications *push)
    {
        QObject::connect(push, &PushNotifications::ready, [this] { events << QStringLiteral("ready"); });
        QObject::connect(push, &PushNotifications::filesChanged, [this](Account *) { events << QStringLiteral("files"); });
        QObject::connect(push, &PushNotifications::notificationsChanged, [this](Account *) { events << QStringLiteral("notifications"); });
        QObject::connect(push, &PushNotifications::activitiesChanged, [this](Account *) { events << QStringLiteral("activities"); });
        QObject::connect(push, &PushNotifications::authenticationFailed, [this] { events << QStringLiteral("authenticationFailed"); });
        QObject::connect(push, &PushNotifications::connectionLost, [this] { events << QStringLiteral("connectionLost"); });
    }
    // Compares whole entries, so counting "ready" does not include "accountReady".
    int count(const QString &event) const { return events.count(event); }
};

} // namespace

// Tests that go through startPush() use the shared _account and _recorder. The others keep an
// account and a recorder of their own, and that account goes out of scope before cleanup() stops
// the server.
class TestPushNotifications : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    AccountPtr _account;
    Recorder _recorder;

    // Returns false before adding the user if the server cannot start. Alice's password is fixed
    // here, so the password given to the account alone decides whether authentication succeeds.
    bool startServer(bool https = false)
    {
        _server = std::make_unique<TestServer::Server>();
        TestServer::Server::Options options;
        options.https = https;
        if (!_server->start(options))
            return false;
        _server->addUser(QStringLiteral("alice"), secretPassword);
        return true;
    }

    // Needs a running server, since the account takes its address from it. The account has no
    // capabilities yet, so push is not set up until offerPush().
    AccountPtr makePushAccount(const QString &password)
    {
        auto account = Account::create();
        account->setUrl(_server->url());
        account->setDavUser(QStringLiteral("alice"));
        account->setCredentials(new TestCredentials(QStringLiteral("alice"), password));
        // The account's own retries stay out of the way unless a test wants them.
        account->setPushNotificationsReconnectInterval(60 * 60 * 1000);
        return account;
    }

    // Replaces the web socket address the server advertises. Call it before offerPush(), which
    // reads the capabilities once and passes them to the account.
    void setWebSocketUrl(const QString &url)
    {
        _server->mergeCapabilities(QJsonObject { { QStringLiteral("notify_push"), QJsonObject { { QStringLiteral("endpoints"), QJsonObject { { QStringLiteral("websocket"), url } } } } } });
    }

    /** Hands the server's capabilities to the account, which sets push up; returns the push client. */
    PushNotifications *offerPush(const AccountPtr &account, Recorder &recorder)
    {
        // The order matters: the account is watched before setCapabilities() so that a signal sent
        // during the call is seen, and the client after it, because it does not exist earlier.
        recorder.watchAccount(account.data());
        account->setCapabilities(_server->capabilities().toVariantMap());
        PushNotifications *push = account->pushNotifications();
        if (push) {
            recorder.watchPush(push);
            // Applies to the retries after the first attempt, which has already begun. A short
            // interval lets several retries fit into the five seconds that the QTRY macros wait by
            // default.
            push->setReconnectTimerInterval(100);
        }
        return push;
    }

    /** The usual start: the server, alice's account with `password`, push offered to it. */
    PushNotifications *startPush(const QString &password)
    {
        // A failed start also gives null, so a caller's single check of the returned pointer
        // covers both the server and the client.
        if (!startServer())
            return nullptr;
        _account = makePushAccount(password);
        return offerPush(_account, _recorder);
    }

private slots:
    void initTestCase()
    {
        // Later rules win over earlier ones, so Qt's own debug categories are switched off again
        // after everything was switched on. Debug output has to be on for the line counts and for
        // the search for passwords.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\nqt.*.debug=false"));
        previousHandler = qInstallMessageHandler(captureMessage);
    }

    void init()
    {
        // The recorder is a member and outlives a single test, so events left by the previous one
        // would spoil exact comparisons.
        _recorder.events.clear();
        QMutexLocker lock(&logMutex);
        capturedLog.clear();
    }

    void cleanup()
    {
        // The account goes first, while the server still runs and the log is still captured, so
        // lines written while the client shuts down are searched too.
        _account.reset();
        _server.reset();
        for (const QString &line : logLines()) {
            QVERIFY2(!line.contains(secretPassword), qPrintable(line));
            QVERIFY2(!line.contains(wrongPassword), qPrintable(line));
        }
    }

    void testAuthenticatesAndRelaysChanges()
    {
        PushNotifications *push = startPush(secretPassword);
        QVERIFY(push);

        // Activities is the last of the five signals expected after authentication, so once it has
        // arrived the full list can be compared without further waiting.
        QTRY_VERIFY(_recorder.count(QStringLiteral("activities")) == 1);
        QCOMPARE(_server->push()->receivedFrames(), QStringList({ QStringLiteral("alice"), secretPassword }));
        QVERIFY(push->isReady());
        // Ready first (the account hears it first), then everything may have changed meanwhile.
        QCOMPARE(_recorder.events, QStringList({ QStringLiteral("accountReady"), QStringLiteral("ready"), QStringLiteral("files"), QStringLiteral("notifications"), QStringLiteral("activities") }));

        _recorder.events.clear();
        _server->notifyNotification(QStringLiteral("alice"));
        _server->notifyActivity(QStringLiteral("alice"));
        _server->createFile(QStringLiteral("alice"), QStringLiteral("new.txt"), "x");
        // The expected order is the order in which the server was told to send, with the new file
        // last.
        QTRY_COMPARE(_recorder.events, QStringList({ QStringLiteral("notifications"), QStringLiteral("activities"), QStringLiteral("files") }));
        // Still the user name and the password from the start: the client sent nothing more and
        // did not reconnect to receive the changes.
        QCOMPARE(_server->push()->receivedFrames().size(), 2);
        QCOMPARE(_server->push()->connectionsAccepted(), 1);
    }

    void testRefusedCredentialsGiveUpAfterThreeAttempts()
    {
        const QString accountRetry = QStringLiteral("Try to setup push notifications");
        const QString open = QStringLiteral("Open connection to websocket");
        const QString giveUp = QStringLiteral("Max authentication attempts reached");
        PushNotifications *push = startPush(wrongPassword);
        QVERIFY(push);
        QSignalSpy failed(push, &PushNotifications::authenticationFailed);
        // Its own retry, if it made one, would come well before the account's.
        push->setReconnectTimerInterval(10);
        // Both intervals are set before the wait below runs the event loop. With 10 for the client
        // and 100 for the account, a surplus retry by the client would show up in the log ahead of
        // the account's retry.
        _account->setPushNotificationsReconnectInterval(100);

        QVERIFY(failed.wait());
        QCOMPARE(_server->push()->connectionsAccepted(), 3);
        // Each attempt sends the user name and the password, so 3 connections make 6 frames.
        QCOMPARE(_server->push()->receivedFrames().size(), 6);
        QCOMPARE(countLines(giveUp), 1);
        QCOMPARE(_recorder.count(QStringLiteral("accountDisabled")), 1);
        QVERIFY(!push->isReady());

        // No further attempt of its own: the next one is the account's.
        QTRY_COMPARE(countLines(accountRetry), 2);
        const QStringList order = linesWith(logLines(), { accountRetry, open, giveUp });
        // Only the first seven entries are compared, because the account's second round may
        // already have logged more. A fourth attempt by the client itself would put an extra open
        // between giveUp and the second accountRetry.
        QCOMPARE(order.mid(0, 7), QStringList({ accountRetry, open, open, open, giveUp, accountRetry, open }));
    }

    void testAccountRetriesUntilPushIsReady()
    {
        QVERIFY(startServer());
        auto account = makePushAccount(wrongPassword);
        // Short enough for the account's own retry, which makePushAccount() puts an hour away, to
        // happen within the test.
        account->setPushNotificationsReconnectInterval(200);
        Recorder recorder;
        PushNotifications *push = offerPush(account, recorder);
        QVERIFY(push);

        QTRY_COMPARE(recorder.count(QStringLiteral("accountDisabled")), 1);
        // The user fixes the password; the account's next attempt succeeds.
        static_cast<TestCredentials *>(account->credentials())->_password = secretPassword;
        QTRY_COMPARE(recorder.count(QStringLiteral("accountReady")), 1);
        // The account's retry sets up the existing client again instead of creating another, so
        // the recorder's connections to it still hold.
        QCOMPARE(account->pushNotifications(), push);
        QCOMPARE(recorder.count(QStringLiteral("accountDisabled")), 1);
        // Three refused attempts come before accountDisabled and one more succeeds. The bound is
        // not exact because the account may retry with the old password before the test has
        // changed it.
        QVERIFY(_server->push()->connectionsAccepted() >= 4);
    }

    // Two refusals and one success use connections 1 to 3, and three new refusals use 4 to 6. If
    // the success did not reset the count, the two old refusals would still stand and the client
    // would give up at connection 4.
    void testAuthenticatedResetsTheFailureCount()
    {
        PushNotifications *push = startPush(wrongPassword);
        QVERIFY(push);

        // Two refusals, then the right secret: ready.
        QTRY_COMPARE(countLines(QStringLiteral("Invalid credentials submitted to websocket")), 2);
        static_cast<TestCredentials *>(_account->credentials())->_password = secretPassword;
        QTRY_COMPARE(_recorder.count(QStringLiteral("ready")), 1);

        // Wrong again: two fresh retries before giving up.
        static_cast<TestCredentials *>(_account->credentials())->_password = wrongPassword;
        // Starts a new attempt on the same client, which picks up the changed password because the
        // credentials are read again.
        push->setup();
        QTRY_COMPARE(_recorder.count(QStringLiteral("authenticationFailed")), 1);
        QCOMPARE(_server->push()->connectionsAccepted(), 6);
    }

    void testMissingPongReconnects()
    {
        PushNotifications *push = startPush(secretPassword);
        QVERIFY(push);
        // Shortened so that several ping rounds fit into the default wait of the QTRY macros.
        push->setPingInterval(150);

        QTRY_COMPARE(_recorder.count(QStringLiteral("ready")), 1);
        // Pongs in time keep the connection: two rounds, each past the wait for a pong.
        QTRY_VERIFY(countLines(QStringLiteral("Pong received in time")) >= 2);
        QCOMPARE(_server->push()->connectionsAccepted(), 1);
        QCOMPARE(countLines(QStringLiteral("did not respond with a pong")), 0);

        // The connection stays open but no longer answers, so only the missing pong can reveal the
        // failure. The second "ready" then has to come from a new connection, which makes two
        // accepted in total.
        _server->push()->silenceConnections();
        QTRY_COMPARE(_recorder.count(QStringLiteral("ready")), 2);
        QCOMPARE(countLines(QStringLiteral("Websocket did not respond with a pong in time. Try to reconnect.")), 1);
        QCOMPARE(_server->push()->connectionsAccepted(), 2);
        QVERIFY(push->isReady());
    }

    void testUnusableAddressIsNotOpened_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<QString>("address"); // %1: the push port

        QTest::newRow("empty") << false << QString();
        QTest::newRow("not a web socket") << false << QStringLiteral("http://127.0.0.1:%1/push/ws");
        QTest::newRow("another host") << false << QStringLiteral("ws://localhost:%1/push/ws");
        QTest::newRow("no host") << false << QStringLiteral("ws:///push/ws");
        // Host and port are right here; the missing encryption alone rules the address out.
        QTest::newRow("plain socket for an https account") << true << QStringLiteral("ws://127.0.0.1:%1/push/ws");
        QTest::newRow("another host over wss") << true << QStringLiteral("wss://localhost:%1/push/ws");
    }

    void testUnusableAddressIsNotOpened()
    {
        QFETCH(bool, https);
        QFETCH(QString, address);
        QVERIFY(startServer(https));
        if (!address.isEmpty())
            address = address.arg(_server->push()->url().port());
        setWebSocketUrl(address);

        auto account = makePushAccount(secretPassword);
        // Approved in advance, so that the wss row fails because of its address and not because of
        // the certificate.
        account->setApprovedCerts({ _server->certificate().certificate });
        Recorder recorder;
        PushNotifications *push = offerPush(account, recorder);
        QVERIFY(push);

        // Unavailable at once; the account retries later and its polling goes on.
        QCOMPARE(recorder.events, QStringList({ QStringLiteral("accountDisabled") }));
        push->setup();
        // The first attempt ran inside setCapabilities(), before the client was watched, so this
        // count covers only the explicit setup() above. The account was watched from the start and
        // therefore counts both attempts.
        QCOMPARE(recorder.count(QStringLiteral("connectionLost")), 1);
        QCOMPARE(recorder.count(QStringLiteral("accountDisabled")), 2);
        // Opening would have started at once; the socket never left its unconnected state.
        const auto sockets = push->findChildren<QWebSocket *>();
        QCOMPARE(sockets.size(), 1);
        QCOMPARE(sockets.first()->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(!push->isReady());
    }

    void testEncryptedSocketTrustsWhatTheAccountTrusts()
    {
        QVERIFY(startServer(true));
        QCOMPARE(_server->push()->url().scheme(), QStringLiteral("wss"));

        // Not approved: the self-signed certificate fails, nothing is sent.
        {
            auto account = makePushAccount(secretPassword);
            Recorder recorder;
            PushNotifications *push = offerPush(account, recorder);
            QVERIFY(push);
            QTRY_COMPARE(recorder.count(QStringLiteral("authenticationFailed")), 1);
            QCOMPARE(recorder.count(QStringLiteral("accountDisabled")), 1);
            // The handshake fails before the web socket is established, so neither the user name
            // nor the password leaves the client. The end of this block also ends the first
            // account, and later frames can only come from the second.
            QVERIFY(_server->push()->receivedFrames().isEmpty());
        }

        // Approved for this account: the socket authenticates.
        auto account = makePushAccount(secretPassword);
        account->setApprovedCerts({ _server->certificate().certificate });
        Recorder recorder;
        QVERIFY(offerPush(account, recorder));
        QTRY_COMPARE(recorder.count(QStringLiteral("ready")), 1);
        QCOMPARE(_server->push()->receivedFrames(), QStringList({ QStringLiteral("alice"), secretPassword }));
    }

    // After a certificate change the account holds the server's earlier
    // certificate beside today's. Both are self-signed under the same name, so
    // TLS may check the server against the earlier one and fail where the
    // account's own requests go on.
    void testEncryptedSocketTrustsEveryApprovedCertificate_data()
    {
        // The rows hold names instead of certificates, because the server's certificate is known
        // only once the test has started the server.
        QTest::addColumn<QStringList>("approved");
        QTest::addColumn<bool>("connects");

        const QString earlier = QStringLiteral("earlier");
        const QString today = QStringLiteral("today");
        QTest::newRow("today's") << QStringList({ today }) << true;
        QTest::newRow("an earlier one, then today's") << QStringList({ earlier, today }) << true;
        QTest::newRow("today's, then an earlier one") << QStringList({ today, earlier }) << true;
        QTest::newRow("only an earlier one") << QStringList({ earlier }) << false;
        QTest::newRow("none") << QStringList() << false;
    }

    void testEncryptedSocketTrustsEveryApprovedCertificate()
    {
        QFETCH(QStringList, approved);
        QFETCH(bool, connects);
        QVERIFY(startServer(true));
        const QSslCertificate earlier = TestServer::SelfSignedCertificate::generate().certificate;
        QVERIFY(!earlier.isNull());
        // Checks the premise of the test: with different names, TLS would not confuse the two
        // certificates and the mixed rows would prove nothing.
        QCOMPARE(earlier.subjectInfo(QSslCertificate::CommonName), _server->certificate().certificate.subjectInfo(QSslCertificate::CommonName));

        QList<QSslCertificate> certs;
        for (const QString &which : approved)
            certs << (which == QLatin1String("today") ? _server->certificate().certificate : earlier);
        auto account = makePushAccount(secretPassword);
        account->setApprovedCerts(certs);
        Recorder recorder;
        QVERIFY(offerPush(account, recorder));

        if (connects) {
            QTRY_COMPARE(recorder.count(QStringLiteral("ready")), 1);
            QCOMPARE(_server->push()->receivedFrames(), QStringList({ QStringLiteral("alice"), secretPassword }));
            // When today's certificate is among the approved ones, the connection must succeed
            // without a logged TLS error, even if the earlier one was tried.
            QCOMPARE(countLines(QStringLiteral("Websocket ssl errors on with account")), 0);
        } else {
            QTRY_COMPARE(recorder.count(QStringLiteral("authenticationFailed")), 1);
            QVERIFY(_server->push()->receivedFrames().isEmpty());
            QCOMPARE(recorder.count(QStringLiteral("ready")), 0);
        }
        QVERIFY(account->approvedCerts() == certs); // the socket approves nothing of its own
    }

    // Letting one handshake through does not carry over to the next.
    void testWithdrawnApprovalIsRefusedOnReconnect()
    {
        QVERIFY(startServer(true));
        const QSslCertificate earlier = TestServer::SelfSignedCertificate::generate().certificate;
        _account = makePushAccount(secretPassword);
        _account->setApprovedCerts({ earlier, _server->certificate().certificate });
        PushNotifications *push = offerPush(_account, _recorder);
        QVERIFY(push);
        QTRY_COMPARE(_recorder.count(QStringLiteral("ready")), 1);

        _account->setApprovedCerts({ earlier });
        // Forces a new handshake on the same client. The approval that let the first one through
        // has been withdrawn, and only the earlier certificate is left.
        push->setup();
        QTRY_COMPARE(_recorder.count(QStringLiteral("authenticationFailed")), 1);
        QCOMPARE(_recorder.count(QStringLiteral("ready")), 1);
        // A refused handshake does not count as an accepted connection, so the number stays at the
        // one from before the withdrawal.
        QCOMPARE(_server->push()->connectionsAccepted(), 1);
    }

    void testSocketUsesTheAccountsProxy()
    {
        QVERIFY(startServer());
        // Listens and records but never replies, so the tunnel is not established and the client
        // gets no further than its first request.
        QTcpServer proxy;
        QVERIFY(proxy.listen(QHostAddress::LocalHost));
        QByteArray seenByProxy;
        connect(&proxy, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *client = proxy.nextPendingConnection();
            connect(client, &QTcpSocket::readyRead, this, [&, client] { seenByProxy += client->readAll(); });
        });

        auto account = makePushAccount(secretPassword);
        // Set before offerPush(), because the first attempt already has to go through the proxy.
        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.serverPort()));
        Recorder recorder;
        QVERIFY(offerPush(account, recorder));

        const QByteArray expected = "CONNECT 127.0.0.1:" + QByteArray::number(_server->push()->url().port());
        // Compares only the beginning, since the rest of the request line and the headers follow
        // the address.
        QTRY_VERIFY2(seenByProxy.startsWith(expected), seenByProxy.constData());
        QCOMPARE(_server->push()->connectionsAccepted(), 0);
    }

    void testServerWithoutPushCreatesNoClient()
    {
        QVERIFY(startServer());
        QJsonObject caps = _server->capabilities();
        caps.remove(QStringLiteral("notify_push"));
        auto account = makePushAccount(secretPassword);
        account->setCapabilities(caps.toVariantMap());
        // Asks for push explicitly as well, so the test covers a direct request and not only the
        // reaction to the capabilities.
        account->trySetupPushNotifications();
        QVERIFY(!account->pushNotifications());
        QVERIFY(account->findChildren<QWebSocket *>().isEmpty()); // nothing that could connect
    }

    void testRepeatedSetupKeepsOneClient()
    {
        PushNotifications *push = startPush(secretPassword);
        QVERIFY(push);
        QTRY_COMPARE(_recorder.count(QStringLiteral("ready")), 1);

        _account->trySetupPushNotifications();
        QCOMPARE(_account->pushNotifications(), push);
        // No event loop runs between the setup and this check, so the client must drop its ready
        // state within the call itself.
        QVERIFY(!push->isReady()); // the old connection is closed at once
        QTRY_COMPARE(_recorder.count(QStringLiteral("ready")), 2);
        QCOMPARE(_server->push()->connectionsAccepted(), 2);
        // Each frame handled once, however often the socket reconnected: a
        // second handling would come before the next frame's.
        _recorder.events.clear();
        _server->notifyActivity(QStringLiteral("alice"));
        _server->notifyNotification(QStringLiteral("alice"));
        QTRY_COMPARE(_recorder.count(QStringLiteral("notifications")), 1);
        // Notifications were sent last, so the activity has been fully handled by now. A doubled
        // handler would give activities twice before notifications.
        QCOMPARE(_recorder.events, QStringList({ QStringLiteral("activities"), QStringLiteral("notifications") }));
    }

    void testMessagesAreComparedExactly()
    {
        QVERIFY(startPush(secretPassword));
        QTRY_COMPARE(_recorder.count(QStringLiteral("ready")), 1);
        _recorder.events.clear();

        _server->push()->notify(QStringLiteral("alice"), "NOTIFY_FILE");
        _server->push()->notify(QStringLiteral("alice"), "notify_file ");
        // A valid message sent last serves as a marker: frames arrive in order, so once it is
        // recorded the two before it, one in capitals and one with a trailing space, have been
        // read and ignored.
        _server->push()->notify(QStringLiteral("alice"), "notify_activity");
        QTRY_COMPARE(_recorder.events, QStringList({ QStringLiteral("activities") }));
        QCOMPARE(countLines(QStringLiteral("Received push notification:")), 4); // "authenticated" and three
    }
};

// Runs the tests with a QCoreApplication, which gives them the event loop that sockets and timers
// need without requiring a display.
QTEST_GUILESS_MAIN(TestPushNotifications)
#include "testpushnotifications.moc"
