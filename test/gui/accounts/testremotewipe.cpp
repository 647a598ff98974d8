// The remote wipe: refused credentials sign the account out and ask the
// server with the app password; an ordered wipe deletes exactly that account
// and, once its folders are wiped, tells the server.

#include "accounts/remotewipe.h"
#include "fixtures/accountfixture.h"

#include <QNetworkReply>

#include <algorithm>

using namespace FHC;
using namespace AccountTest;
using TestServer::Fault;

namespace {
const QString alice = QStringLiteral("alice");
const QString checkPath = QStringLiteral("/index.php/core/wipe/check");
const QString successPath = QStringLiteral("/index.php/core/wipe/success");

// The entry that appears once an account has connected. It is separate from the passwordKey()
// entry that connectedAlice() writes beforehand.
QString appPasswordKey(const AccountPtr &account)
{
    return keyOf(account, alice + QStringLiteral("_app-password"));
}

/// Waits until the wipe object has no request left: its answer was handled.
bool idle(RemoteWipe *wipe, int msec = 10000)
{
    // Returns true at once when no request is running, so a caller that expects one must be sure
    // it has started; otherwise the result proves nothing.
    QDeadlineTimer deadline(msec);
    while (!deadline.hasExpired()) {
        if (wipe->findChildren<QNetworkReply *>().isEmpty())
            return true;
        // qWait() runs the event loop, without which the reply could neither finish nor be
        // deleted.
        QTest::qWait(10);
    }
    return false;
}
}

// The tests connect alice's accounts, make the server refuse or wipe an app password, and trigger
// a new connection attempt. The refusal leads the state's RemoteWipe to ask the server, and its
// authorized signal says that a wipe was ordered. A test then plays the part of the folder wipe by
// calling notifyServerSuccessJob() and dropping its state pointer. Two tests use a RemoteWipe of
// their own, with no account state behind it.
class TestRemoteWipe : public QObject, public Fixture
{
    Q_OBJECT

    /// Alice's accounts (id → app password), restored and connected once, so
    /// that each one's app password sits in the keychain.
    QList<AccountStatePtr> connectedAlice(const QList<QPair<QString, QString>> &accounts)
    {
        // Settings and passwords must be in place before restore(), which builds the accounts from
        // them.
        for (const auto &entry : accounts) {
            writeWebFlowGroup(entry.first, _server->url(), alice);
            if (!writeTextEntry(passwordKey(_server->url(), alice, entry.first), entry.second))
                return {};
        }
        if (!AccountManager::instance()->restore())
            return {};
        const QList<AccountStatePtr> states = AccountManager::instance()->accounts();
        for (int i = 0; i < states.size(); ++i) {
            // States are matched to the input by index, so the ids have to be given in the order
            // in which restore() lists the accounts. Waiting for the keychain entry matters
            // because the wipe check later reads the app password from there.
            if (!connectAndSettle(states.at(i))
                || !waitForEntry(appPasswordKey(states.at(i)->account()), QKeychain::NoError, accounts.at(i).second.toUtf8()))
                return {};
        }
        return states;
    }

    AccountStatePtr connectedAlice(const QString &id, const QString &appPassword)
    {
        // value(0) gives a null pointer when the list is empty, so callers must verify the result
        // before using it.
        return connectedAlice({ { id, appPassword } }).value(0);
    }

private slots:
    void initTestCase() { QVERIFY(initSuite()); }
    void init() { QVERIFY(initServer()); }
    void cleanup() { resetAccounts(); }

    void orderedWipeDeletesTheAccountAndReportsBack()
    {
        // Recording starts before the account connects, so the final check for the password covers
        // the whole run.
        LogRecorder log;
        AccountStatePtr state = connectedAlice(QStringLiteral("0"), _appPassword);
        QVERIFY(state);
        const AccountPtr account = state->account();
        // A weak pointer on purpose: a strong one would keep the wipe object alive and the wait
        // for its end below would time out.
        const QPointer<RemoteWipe> wipe = state->remoteWipe().data();
        QSignalSpy authorized(wipe.data(), &RemoteWipe::authorized);
        QSignalSpy stateChanges(state.data(), &AccountState::stateChanged);

        _server->orderWipe(alice, _appPassword);
        state->freshConnectionAttempt(); // its listing gets 401 from now on

        QVERIFY(authorized.wait(20000));
        QCOMPARE(authorized.first().first().value<AccountState *>(), state.data());
        // Other state changes may come before or after the sign-out, so the test looks for one
        // anywhere in the list.
        QVERIFY(std::any_of(stateChanges.cbegin(), stateChanges.cend(),
            [](const QVariantList &args) { return args.first().value<AccountState::State>() == AccountState::SignedOut; }));

        // The check carried the app password, read before the sign-out deleted it.
        const auto checks = _server->requests("POST", QStringLiteral("^/index\\.php/core/wipe/check$"));
        QCOMPARE(checks.size(), 1);
        QCOMPARE(checks.first().status, 200);
        // The token travels in the form body, as tokenArrivesIntact() shows, so the request must
        // carry neither login header nor session cookie.
        QVERIFY(checks.first().header("Authorization").isEmpty());
        QVERIFY(checks.first().header("Cookie").isEmpty());

        // Deleted and saved; the app token was not revoked: the report still needs it.
        QVERIFY(account->isRemoteWipeRequested());
        // The manager has let go of the account, but the state pointer held here keeps the state
        // alive for the report that follows.
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QVERIFY(!configFile()->contains(QStringLiteral("Accounts/0/url")));
        QVERIFY(_server->requests("DELETE", QStringLiteral("apppassword")).isEmpty());
        // Keychain entries are removed asynchronously, hence a wait rather than a single look.
        QVERIFY(waitForEntry(passwordKey(_server->url(), alice, QStringLiteral("0")), QKeychain::EntryNotFound));

        // Another account's folders: not ours to report.
        const AccountPtr other = AccountManager::instance()->createAccount();
        AccountStatePtr otherState(new AccountState(other));
        wipe->notifyServerSuccessJob(otherState.data(), true);
        // If a report had wrongly been started, this would wait for it to finish, so that the next
        // check could see it on the server.
        QVERIFY(idle(wipe));
        QVERIFY(_server->requests("POST", successPath).isEmpty());

        // The state goes as soon as the folders are wiped; the wipe object
        // stays until the server has answered the report, then goes too.
        const QPointer<AccountState> guard = state.data();
        wipe->notifyServerSuccessJob(state.data(), true);
        // The order matters: the report is requested while the state still exists, then the last
        // pointer is dropped. That guard is null straight away proves that the running report
        // holds no reference to the state.
        state.reset();
        QVERIFY(guard.isNull());
        QTRY_COMPARE(_server->wipeReports(), QStringList { alice });
        QTRY_VERIFY(wipe.isNull());
        QVERIFY2(!log.text().contains(_appPassword), "the app password reached the log");
    }

    void failedFolderWipeIsNotReported()
    {
        AccountStatePtr state = connectedAlice(QStringLiteral("0"), _appPassword);
        QVERIFY(state);
        const QPointer<RemoteWipe> wipe = state->remoteWipe().data();
        QSignalSpy authorized(wipe.data(), &RemoteWipe::authorized);
        _server->orderWipe(alice, _appPassword);
        state->freshConnectionAttempt();
        QVERIFY(authorized.wait(20000));

        const QPointer<AccountState> guard = state.data();
        // With false the same steps must send nothing, although the server did order the wipe.
        wipe->notifyServerSuccessJob(state.data(), false);
        state.reset();
        QVERIFY(guard.isNull());
        // Waiting for the object's end first makes the two checks below meaningful: nothing is
        // left that could still send a report.
        QTRY_VERIFY(wipe.isNull()); // nothing to report: it goes with the state
        QVERIFY(_server->wipeReports().isEmpty());
        QVERIFY(_server->requests("POST", successPath).isEmpty());
    }

    // Just a successful reply whose "wipe" member is the boolean true counts as an order. The text
    // "true" is not enough, and neither is a boolean true in a reply with status 400.
    void answersThatOrderNoWipe_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("wipe false") << 200 << QByteArray(R"({"wipe":false})");
        QTest::newRow("no wipe member") << 200 << QByteArray("{}");
        QTest::newRow("wipe as text") << 200 << QByteArray(R"({"wipe":"true"})");
        QTest::newRow("error body") << 400 << QByteArray(R"({"error":"no such token","wipe":true})");
        QTest::newRow("invalid JSON") << 200 << QByteArray("wipe: true");
        QTest::newRow("empty body") << 200 << QByteArray();
    }

    void answersThatOrderNoWipe()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        AccountStatePtr state = connectedAlice(QStringLiteral("0"), _appPassword);
        QVERIFY(state);
        const QPointer<RemoteWipe> wipe = state->remoteWipe().data();
        QSignalSpy authorized(wipe.data(), &RemoteWipe::authorized);
        TestServer::HttpHeaders json;
        json.set("Content-Type", "application/json");
        // The prepared answer must be in place before the connection attempt, since the refused
        // login sends the check without further action by the test.
        _server->addFault(Fault::respond("POST", QStringLiteral("wipe/check"), status, body, json));
        _server->authenticator().revokeAppPassword(alice, _appPassword);

        state->freshConnectionAttempt();
        // The check has to reach the server before idle() is called; before that no request may
        // exist, and idle() would return true too early.
        QTRY_VERIFY_WITH_TIMEOUT(!_server->requests("POST", checkPath).isEmpty(), 20000);
        QVERIFY(idle(wipe));
        QVERIFY(authorized.isEmpty());
        // Unlike after an ordered wipe, the account stays in the manager.
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QVERIFY(!state->account()->isRemoteWipeRequested());
        // Signed out, waiting for the user.
        QCOMPARE(state->state(), AccountState::SignedOut);
    }

    void wipeDeletesTheAccountThatHoldsIt()
    {
        // Two accounts of alice on one server: one display name.
        const QString second = _server->createAppPassword(alice);
        // The accounts share user and server and differ only in id and app password.
        auto states = connectedAlice({ { QStringLiteral("0"), _appPassword }, { QStringLiteral("1"), second } });
        QCOMPARE(states.size(), 2);
        const AccountStatePtr first = states.at(0);
        AccountStatePtr wiped = states.at(1);
        // With equal display names, a deletion that went by name could hit the wrong account.
        QCOMPARE(first->account()->displayName(), wiped->account()->displayName());

        QSignalSpy authorized(wiped->remoteWipe().data(), &RemoteWipe::authorized);
        // The order applies to the second password alone, so the first account's login stays
        // valid.
        _server->orderWipe(alice, second);
        wiped->freshConnectionAttempt();
        QVERIFY(authorized.wait(20000));

        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        // Compares the state pointers, because the names can't tell the two accounts apart.
        QCOMPARE(AccountManager::instance()->accounts().first(), first);
        QVERIFY(!first->account()->isRemoteWipeRequested());
        QVERIFY(configFile()->contains(QStringLiteral("Accounts/0/url")));

        // No folder wipe answers here: once its last holders go, nothing of the
        // wiped account is left, however far the wipe got.
        const QWeakPointer<Account> wipedAccount = wiped->account();
        // Both the list and the variable hold the wiped state, so both must let go. The list also
        // drops its reference to the first state, which stays alive through first.
        states.clear();
        wiped.reset();
        QTRY_VERIFY(wipedAccount.isNull());
    }

    // The server does order this wipe, but no account state in the manager belongs to the orphan.
    // There is nothing to delete, so no authorized signal may follow, and alice's connected
    // account must stay untouched.
    void wipeOfAnAccountNoStateHolds()
    {
        const AccountStatePtr kept = connectedAlice(QStringLiteral("0"), _appPassword);
        QVERIFY(kept);
        const QString orphanPassword = _server->createAppPassword(alice);
        _server->orderWipe(alice, orphanPassword);
        const AccountPtr orphan = AccountManager::instance()->createAccount();
        orphan->setUrl(_server->url());
        RemoteWipe wipe(orphan);
        QSignalSpy authorized(&wipe, &RemoteWipe::authorized);

        // The password is passed in directly, so the check doesn't depend on a keychain entry,
        // which this account lacks.
        wipe.startCheckJobWithAppPassword(orphanPassword);
        QVERIFY(idle(&wipe));
        QCOMPARE(_server->requests("POST", checkPath).last().status, 200);
        QVERIFY(authorized.isEmpty());
        QVERIFY(!orphan->isRemoteWipeRequested());
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
    }

    void tokenArrivesIntact()
    {
        // Each special character would damage an unescaped form body: + becomes %2B, & becomes
        // %26, = becomes %3D and the space %20. The percent sign itself becomes %25, so the
        // literal "%2F" is sent as "%252F" and is not decoded to a slash.
        const QString awkward = QStringLiteral("a+b&c=d%2F e");
        QVERIFY(_server->authenticator().addAppPassword(alice, awkward));
        // The password must be known to the server before a wipe can be ordered for it, hence the
        // two checked calls in this order.
        QVERIFY(_server->orderWipe(alice, awkward));
        const AccountPtr account = AccountManager::instance()->createAccount();
        account->setUrl(_server->url());
        RemoteWipe wipe(account);

        wipe.startCheckJobWithAppPassword(awkward);
        QVERIFY(idle(&wipe));
        const auto check = _server->requests("POST", checkPath).last();
        QCOMPARE(check.status, 200); // the server found the token it knows
        QCOMPARE(check.body, QByteArray("token=a%2Bb%26c%3Dd%252F%20e"));
        QCOMPARE(check.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    }
};

QTEST_MAIN(TestRemoteWipe)
#include "testremotewipe.moc"
