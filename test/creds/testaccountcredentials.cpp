// The account's own credential duties: learning the WebDAV user once the
// credentials are fetched, the app-password entry in the real keychain, and
// revoking the app token on the server.

#include "fixtures/credsfixture.h"

using namespace FHC;
using namespace CredsTest;

namespace {
// Serves as login name and as the user id the server reports, so the two agree unless a test
// passes another login name.
const QString alice = QStringLiteral("alice");
const QString password = QStringLiteral("pw");
}

// Each test row gets a fresh server from init() and loses it in cleanup(). The keychain is not
// reset that way: entries outlive the server, so tests delete what they wrote and wait until it is
// gone.
class TestAccountCredentials : public QObject, private ServerFixture
{
    Q_OBJECT

    AccountPtr account(const QString &credentialsUser = alice, const QString &secret = password)
    {
        auto account = makeAccount(_server->url());
        // Only the login name is given here. The WebDAV user stays unset until a test sets it or
        // the account learns it from the server.
        account->setCredentials(new TestHttpCredentials(credentialsUser, secret));
        return account;
    }

private slots:
    void initTestCase() { QVERIFY(useOwnConfigDir()); }
    void init() { QVERIFY(startServer(alice, password)); }
    void cleanup() { _server.reset(); }

    // A save is expected only where a new user was learned. A known user costs no request, and a
    // failed or useless answer leaves the stored value empty.
    void webDavUserAfterFetch_data()
    {
        QTest::addColumn<QString>("knownDavUser");
        QTest::addColumn<int>("faultStatus"); // 0: none
        QTest::addColumn<QByteArray>("faultBody");
        QTest::addColumn<QString>("expectedDavUser");
        QTest::addColumn<int>("expectedSaves");
        QTest::addColumn<int>("expectedRequests");

        QTest::newRow("already known") << QStringLiteral("alice") << 0 << QByteArray() << QStringLiteral("alice") << 0 << 0;
        QTest::newRow("asked for") << QString() << 0 << QByteArray() << QStringLiteral("alice") << 1 << 1;
        // The answer looks successful in both its HTTP and its OCS status but carries no id, so
        // checking the status alone is not enough.
        QTest::newRow("answer without id") << QString() << 200
                                           << QByteArray("{\"ocs\":{\"meta\":{\"status\":\"ok\",\"statuscode\":100},\"data\":{}}}")
                                           << QString() << 0 << 1;
        QTest::newRow("request fails") << QString() << 500 << QByteArray("down") << QString() << 0 << 1;
    }

    void webDavUserAfterFetch()
    {
        QFETCH(QString, knownDavUser);
        QFETCH(int, faultStatus);
        QFETCH(QByteArray, faultBody);
        QFETCH(QString, expectedDavUser);
        QFETCH(int, expectedSaves);
        QFETCH(int, expectedRequests);

        if (faultStatus) {
            TestServer::HttpHeaders headers;
            headers.set("Content-Type", "application/json");
            _server->addFault(TestServer::Fault::respond("GET", QStringLiteral("cloud/user"), faultStatus, faultBody, headers));
        }
        auto acc = account();
        if (!knownDavUser.isEmpty())
            acc->setDavUser(knownDavUser);
        // Created after setDavUser() and before the fetch, so only signals caused by the fetch are
        // counted.
        QSignalSpy saves(acc.data(), &Account::wantsAccountSaved);
        QSignalSpy fetched(acc.data(), &Account::credentialsFetched);

        acc->credentials()->fetchFromKeychain();
        // The signal has to arrive in every row, including the failing ones, or signing in would
        // hang on an unanswered question.
        QVERIFY(waitFor(fetched));
        QCOMPARE(fetched.first().first().value<AbstractCredentials *>(), acc->credentials());
        QCOMPARE(_server->requests("GET", QStringLiteral("cloud/user")).size(), expectedRequests);
        QCOMPARE(saves.count(), expectedSaves);
        // An unknown WebDAV user falls back to the login name.
        QCOMPARE(acc->davUser(), alice);
        // The property shows the stored value without the fallback. After a failed request
        // davUser() still says "alice" while this is empty.
        QCOMPARE(acc->property("davUser").toString(), expectedDavUser);
    }

    void appPasswordRoundTrip()
    {
        auto acc = account();
        const QString key = keyOf(acc, alice + QStringLiteral("_app-password"));
        // Characters of two, three and four bytes in UTF-8, the first of them a surrogate pair in
        // QString, so any detour through a narrower encoding would damage the text.
        const QString appPassword = QStringLiteral("\U0001F511 \u00dcn\u00efc\u00f8d\u00e9 \u20ac app");
        QSignalSpy retrieved(acc.data(), &Account::appPasswordRetrieved);

        acc->writeAppPasswordOnce(appPassword);
        // The write only starts a job, so the entry is awaited before it is read back.
        QVERIFY(waitForEntry(key, QKeychain::NoError, appPassword.toUtf8()));
        acc->retrieveAppPassword();
        QVERIFY(waitFor(retrieved));
        // Taking the signal out of the spy leaves it empty, so the next waitFor() cannot be
        // satisfied by an old one.
        QCOMPARE(retrieved.takeFirst().first().toString(), appPassword);

        // Written once only: a second write would run before this read.
        acc->writeAppPasswordOnce(QStringLiteral("second"));
        QCOMPARE(readEntry(key).data, appPassword.toUtf8());

        acc->deleteAppPassword();
        QVERIFY(waitForEntry(key, QKeychain::EntryNotFound));
        // The entry can be gone before the account has noted the deletion and permits another
        // write. The comma expression therefore writes and reads again in each round, for up to 5
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT((acc->writeAppPasswordOnce(QStringLiteral("again")), readEntry(key).error == QKeychain::NoError), 5000);
        QCOMPARE(readEntry(key).data, QByteArray("again"));

        // Invalid credentials read it for the remote-wipe check.
        QSignalSpy invalid(acc.data(), &Account::invalidCredentials);
        acc->handleInvalidCredentials();
        // Checked without waiting, so the signal has to be sent during the call itself; only the
        // keychain read comes later.
        QCOMPARE(invalid.count(), 1);
        QVERIFY(waitFor(retrieved));
        QCOMPARE(retrieved.takeFirst().first().toString(), QStringLiteral("again"));
        acc->deleteAppPassword();
        QVERIFY(waitForEntry(key, QKeychain::EntryNotFound));
    }

    // The login name and the WebDAV user lead to two different keychain keys, and reading and
    // deleting have to deal with both.
    void appPasswordWhereLoginAndWebDavUserDiffer()
    {
        auto acc = account(QStringLiteral("alice@example.org"));
        acc->setDavUser(alice);
        const QString davKey = keyOf(acc, alice + QStringLiteral("_app-password"));
        const QString loginKey = keyOf(acc, QStringLiteral("alice@example.org_app-password"));
        QSignalSpy retrieved(acc.data(), &Account::appPasswordRetrieved);

        // An entry an older version left under the login name is still found.
        QVERIFY(writeTextEntry(loginKey, QStringLiteral("older")));
        acc->retrieveAppPassword();
        QVERIFY(waitFor(retrieved));
        QCOMPARE(retrieved.takeFirst().first().toString(), QStringLiteral("older"));

        // Written under the WebDAV user, and read from there first.
        acc->writeAppPasswordOnce(QStringLiteral("current"));
        QVERIFY(waitForEntry(davKey, QKeychain::NoError, "current"));
        // Both entries exist now, so getting "current" proves the order of the lookup.
        acc->retrieveAppPassword();
        QVERIFY(waitFor(retrieved));
        QCOMPARE(retrieved.takeFirst().first().toString(), QStringLiteral("current"));

        acc->deleteAppPassword();
        QVERIFY(waitForEntry(davKey, QKeychain::EntryNotFound));
        // The entry under the login name has to go too, or the next read would fall back to it and
        // bring "older" back.
        QVERIFY(waitForEntry(loginKey, QKeychain::EntryNotFound));
        acc->retrieveAppPassword();
        QVERIFY(waitFor(retrieved));
        // With nothing stored the signal still comes, carrying an empty text, so a caller is not
        // left waiting.
        QCOMPARE(retrieved.takeFirst().first().toString(), QString());
    }

    void appPasswordNotWritten_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("appPassword");
        QTest::newRow("empty password") << QStringLiteral("some-id") << QString();
        QTest::newRow("empty account id") << QString() << QStringLiteral("app");
    }

    void appPasswordNotWritten()
    {
        QFETCH(QString, id);
        QFETCH(QString, appPassword);
        auto acc = account();
        acc->setId(id);
        acc->writeAppPasswordOnce(appPassword);
        // Keychain jobs run in the order they start: a write would come before this read.
        QCOMPARE(readEntry(keyOf(acc, alice + QStringLiteral("_app-password"))).error, QKeychain::EntryNotFound);
        // Nothing was attempted, so a later call may still write.
        acc->setId(QStringLiteral("id-") + QString::number(QCoreApplication::applicationPid()) + QString::fromLatin1(QTest::currentDataTag()));
        acc->writeAppPasswordOnce(QStringLiteral("later"));
        // Built after setId(), so that it matches the account as it now stands. The new id
        // contains the process id and the row name, which keeps parallel runs and the two rows
        // apart.
        const QString key = keyOf(acc, alice + QStringLiteral("_app-password"));
        QVERIFY(waitForEntry(key, QKeychain::NoError, "later"));
        acc->deleteAppPassword();
        QVERIFY(waitForEntry(key, QKeychain::EntryNotFound));
    }

    void appTokenRevoked()
    {
        // The server issues the app password, and the account then signs in with it, so the
        // request revokes the very secret it is sent with.
        const QString appPassword = _server->createAppPassword(alice);
        auto acc = account(alice, appPassword);
        acc->deleteAppToken();
        // Polls the server's own list, because what counts is that the token is gone there.
        QTRY_VERIFY_WITH_TIMEOUT(_server->authenticator().appPasswords(alice).isEmpty(), 10000);
        const auto seen = _server->requests("DELETE", QStringLiteral("core/apppassword"));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(seen.first().status, 200);
    }

    // Signing out revokes the app token and forgets the credentials at once:
    // the revocation still completes, and its job then lets the account go.
    void appTokenRevokedWhileForgetting()
    {
        const QString appPassword = _server->createAppPassword(alice);
        auto acc = account(alice, appPassword);
        QSignalSpy released(acc.data(), &QObject::destroyed);
        acc->deleteAppToken();
        // Called before the event loop runs again, so the answer to the revocation cannot have
        // been handled yet.
        acc->credentials()->forgetSensitiveData();
        // Gives up the test's own reference. From here the account lives only as long as something
        // else holds it, and the spy does not.
        acc.reset();
        QVERIFY(released.wait(20000)); // far below the job's own timeout
        QVERIFY(_server->authenticator().appPasswords(alice).isEmpty());
        const auto seen = _server->requests("DELETE", QStringLiteral("core/apppassword"));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().status, 200);
    }
};

// Network and keychain jobs need an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(TestAccountCredentials)
#include "testaccountcredentials.moc"
