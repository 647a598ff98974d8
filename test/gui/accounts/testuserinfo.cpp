// User information: id, display name and quota applied to the account, the
// fetch and retry intervals, and a failed fetch that still ends.

#include "creds/webflowcredentials.h"
#include "fixtures/accountfixture.h"

using namespace FHC;
using namespace AccountTest;
using TestServer::Fault;

// Each test sets the shared intervals, creates a UserInfo for the account state, and activates it.
// It then follows the fetches through fetchedLastInfo, which marks the end of each one, and
// quotaUpdated, which reports changed values.
class TestUserInfo : public QObject, public Fixture
{
    Q_OBJECT

    AccountStatePtr _state;

    // Counts requests as the server saw them, failed ones included.
    int userRequests() const { return _server->requests("GET", QStringLiteral("cloud/user")).size(); }

private slots:
    void initTestCase() { QVERIFY(initSuite()); }
    void init()
    {
        QVERIFY(initServer());
        _server->setQuota(QStringLiteral("alice"), 1000);
        const AccountPtr account = AccountManager::instance()->createAccount();
        account->setUrl(_server->url());
        account->setCredentials(new WebFlowCredentials(QStringLiteral("alice"), _appPassword));
        _state = AccountStatePtr(new AccountState(account));
        // The intervals are static and outlive a test, so they are set back to their defaults
        // here.
        UserInfo::setIntervals(UserInfo::Intervals());
    }
    void cleanup() { _state.reset(); }

    void appliesTheReplyAndRepeats()
    {
        UserInfo::Intervals intervals;
        intervals.fetch = 400;
        UserInfo::setIntervals(intervals);
        // The state is not connected in this test; the second argument, true, lets the fetch run
        // all the same. waitsForAConnectedAccountUnlessAllowed() covers false.
        UserInfo info(_state.data(), true, false);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);

        info.setActive(true);
        QVERIFY(fetched.wait(10000));
        const AccountPtr account = _state->account();
        QCOMPARE(account->davUser(), QStringLiteral("alice"));
        QCOMPARE(account->davDisplayName(), QStringLiteral("Alice A."));
        QCOMPARE(quota.size(), 1);
        QCOMPARE(quota.first().at(0).toLongLong(), 1000);
        QCOMPARE(quota.first().at(1).toLongLong(), 0);

        // The same values again: the fetch ends, without a quota signal.
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        QVERIFY(fetched.wait(10000));
        // The clock starts after the first fetch has been noticed, so slightly less than the 400
        // ms interval may be measured; 300 leaves room for that.
        QVERIFY2(sinceFirst.elapsed() >= 300, qPrintable(QString::number(sinceFirst.elapsed())));
        QCOMPARE(quota.size(), 1);

        info.setActive(false);
        QVERIFY(!info.canGetInfo());
    }

    void failedFetchStillEndsAndRetriesSooner()
    {
        UserInfo::Intervals intervals;
        intervals.fetch = 60000;
        // The two intervals are far apart so that the 5-second wait below can be met by the retry
        // but not by the regular fetch after 60 seconds.
        intervals.retry = 100;
        UserInfo::setIntervals(intervals);
        _server->addFault(Fault::respond("GET", QStringLiteral("cloud/user"), 500));
        UserInfo info(_state.data(), true, true);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);

        info.setActive(true);
        // The signal comes after a failure too, so whoever waits for the end of a fetch isn't left
        // hanging; the quota stays unreported.
        QVERIFY(fetched.wait(10000));
        QVERIFY(quota.isEmpty());
        // The retry, long before the fetch interval.
        QVERIFY(fetched.wait(5000));
        QCOMPARE(userRequests(), 2);
        // The retry got the normal reply, so of two requests one produced a quota signal.
        QCOMPARE(quota.size(), 1);
        QVERIFY(!_state->account()->avatar().isNull());
    }

    void waitsForAConnectedAccountUnlessAllowed()
    {
        UserInfo info(_state.data(), false, false);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        info.setActive(true);
        // Being active is not enough while the account is disconnected and the second argument is
        // false.
        QVERIFY(!info.canGetInfo());
        QCOMPARE(userRequests(), 0);

        // The state change alone must start the fetch; setActive() is not called again.
        _state->setState(AccountState::Connected);
        QVERIFY(fetched.wait(10000));
        QCOMPARE(userRequests(), 1);
    }
};

QTEST_MAIN(TestUserInfo)
#include "testuserinfo.moc"
