// The periodic connection check of the program, per account: an account with
// ready push notifications is not polled, one without is; an account signed
// out after a TLS handshake error gets a sign-in attempt, others stay out.

#include "app/application.h"
#include "fixtures/accountfixture.h"
#include "network/pushnotifications.h"

#include <QtTest>

using namespace AccountTest;

// Each data row brings up its own server and account state, drives that state to a starting point,
// calls Application::checkAccountConnection once and reads the effect off the state directly
// afterwards. Qt Test runs cleanup() after every row, so accounts from one row do not reach the
// next.
class TestPeriodicCheck : public QObject, public AccountTest::Fixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(initSuite()); }
    void cleanup() { resetAccounts(); }

    void readyPushIsNotPolled_data()
    {
        QTest::addColumn<bool>("push");
        QTest::newRow("push ready") << true;
        QTest::newRow("no push") << false;
    }
    void readyPushIsNotPolled()
    {
        QFETCH(bool, push);
        TestServer::Server::Options options;
        options.push = push;
        QVERIFY(initServer(options));
        auto state = restoreAlice();
        QVERIFY(state);
        QVERIFY(connectAndSettle(state));
        // Readiness arrives through the event loop, and the pointer may still be null, so it is
        // tested first.
        if (push)
            QTRY_VERIFY_WITH_TIMEOUT(state->account()->pushNotifications() && state->account()->pushNotifications()->isReady(), 10000);

        Application::checkAccountConnection(state.data());
        // No events are processed since the call, so a check must already count as running when it
        // returns: push false expects true.
        QCOMPARE(state->isConnectionCheckRunning(), !push);
        QTRY_VERIFY_WITH_TIMEOUT(!state->isConnectionCheckRunning(), 10000);
    }

    void tlsSignOutRetriesSignIn_data()
    {
        QTest::addColumn<int>("lastStatus");
        QTest::newRow("TLS error") << int(ConnectionValidator::SslError);
        QTest::newRow("other error") << int(ConnectionValidator::Timeout);
    }
    void tlsSignOutRetriesSignIn()
    {
        QFETCH(int, lastStatus);
        QVERIFY(initServer());
        auto state = restoreAlice();
        QVERIFY(state);
        // Feeds the status in by slot name, without a real handshake; invokeMethod returns false
        // if the signature does not match.
        QVERIFY(QMetaObject::invokeMethod(state.data(), "slotConnectionValidatorResult",
            Q_ARG(FHC::ConnectionValidator::Status, ConnectionValidator::Status(lastStatus)), Q_ARG(QStringList, QStringList())));
        state->signOutByUi();
        QVERIFY(state->isSignedOut());

        Application::checkAccountConnection(state.data());
        // With Timeout the right side is false, so the account must still be signed out.
        QCOMPARE(!state->isSignedOut(), lastStatus == ConnectionValidator::SslError);
    }
};

QTEST_MAIN(TestPeriodicCheck)
#include "testperiodiccheck.moc"
