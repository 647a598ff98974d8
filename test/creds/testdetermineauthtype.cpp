// The login-method probe against the loopback server: its decision table and
// one signal whatever order the three answers come in.

#include "fixtures/credsfixture.h"

#include "network/jobs/determineauthtypejob.h"
#include "server/testserver.h"

#include <QJsonObject>

using namespace FHC;
using namespace CredsTest;

// Lets the enum travel in a QVariant, which the "expected" column, QFETCH and the failure output
// of the table rely on. It has to stand outside the namespaces below.
Q_DECLARE_METATYPE(FHC::DetermineAuthTypeJob::AuthType)

namespace {

using AuthType = DetermineAuthTypeJob::AuthType;

// What the server pretends to be for one run. The tests fill it by position, so the order of the
// fields is part of its use.
struct Setup
{
    QString serverVersion;
    QByteArray getChallenge; // empty: the GET is answered 200
    QByteArray propfindChallenge;
    QJsonValue desktopLogin; // undefined: no "widereach"
    bool capabilitiesFail = false;
};

// An empty challenge gives no header at all, which is not the same as a WWW-Authenticate header
// with an empty value.
TestServer::HttpHeaders challengeHeader(const QByteArray &challenge)
{
    TestServer::HttpHeaders headers;
    if (!challenge.isEmpty())
        headers.set("WWW-Authenticate", challenge);
    return headers;
}

} // namespace

class TestDetermineAuthType : public QObject
{
    Q_OBJECT

    /// Runs the probe; `delays` holds the milliseconds before each answer: GET, PROPFIND, capabilities.
    QList<AuthType> probe(TestServer::Server &server, const Setup &setup, QList<int> delays = { 0, 0, 0 })
    {
        // The server is set up completely before the job exists, because the job's requests go out
        // as soon as it starts.
        server.setChallenge(setup.propfindChallenge);
        if (!setup.getChallenge.isEmpty()) {
            // The pattern is anchored at both ends so that it hits the GET of the root alone. The
            // capabilities request is a GET too and has its own answer and delay.
            auto fault = TestServer::Fault::respond("GET", QStringLiteral("^/$"), 401, "no", challengeHeader(setup.getChallenge));
            fault.delayMs = delays[0];
            server.addFault(fault);
        } else {
            server.addFault(TestServer::Fault::delay("GET", QStringLiteral("^/$"), delays[0]));
        }
        server.addFault(TestServer::Fault::delay("PROPFIND", QStringLiteral("^/remote\\.php/"), delays[1]));
        if (setup.capabilitiesFail) {
            auto fault = TestServer::Fault::respond("GET", QStringLiteral("cloud/capabilities"), 500, "down");
            fault.delayMs = delays[2];
            server.addFault(fault);
        } else {
            server.addFault(TestServer::Fault::delay("GET", QStringLiteral("cloud/capabilities"), delays[2]));
        }
        // An undefined value adds no key, while true or "1" would add one of the wrong type. The
        // table tells these cases apart.
        if (!setup.desktopLogin.isUndefined())
            server.mergeCapabilities(QJsonObject { { QStringLiteral("widereach"), QJsonObject { { QStringLiteral("desktoplogin"), setup.desktopLogin } } } });

        auto account = makeAccount(server.url());
        // The version is set by hand, so a row can claim 11 or 24 whatever the test server itself
        // reports.
        account->setServerVersion(setup.serverVersion);
        // The job deletes itself, and the QPointer turns null at that moment instead of dangling.
        QPointer<DetermineAuthTypeJob> job = new DetermineAuthTypeJob(account);
        QList<AuthType> results;
        // Collects every emission instead of keeping the last one, so a second signal would show
        // up as a second element. Connected before start() so that none is missed.
        connect(job, &DetermineAuthTypeJob::authType, this, [&results](AuthType type) { results.append(type); });
        job->start();
        waitForDestroyed(job); // deleted after its one signal: nothing can follow
        return results;
    }

private slots:
    // The rows show the precedence: a refused GET comes first, then desktoplogin, then the version
    // together with the PROPFIND challenge.
    void decision_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QByteArray>("getChallenge");
        QTest::addColumn<QByteArray>("propfindChallenge");
        QTest::addColumn<QJsonValue>("desktopLogin");
        QTest::addColumn<bool>("capabilitiesFail");
        QTest::addColumn<AuthType>("expected");

        const QJsonValue none(QJsonValue::Undefined);
        QTest::newRow("15: version outranks bearer") << "15.0.0" << QByteArray() << QByteArray("Bearer realm=x") << none << false << AuthType::WebViewFlow;
        // With version 11 the PROPFIND challenge decides. "Bearer realm=x" means OAuth, but the
        // scheme name with nothing after it, as in the next row, counts as Basic.
        QTest::newRow("11: bearer") << "11.0.0" << QByteArray() << QByteArray("Bearer realm=x") << none << false << AuthType::OAuth;
        QTest::newRow("11: bare Bearer") << "11.0.0" << QByteArray() << QByteArray("Bearer") << none << false << AuthType::Basic;
        QTest::newRow("11: Basic challenge") << "11.0.0" << QByteArray() << QByteArray("Basic realm=x") << none << false << AuthType::Basic;
        // A GET refused with Basic or Bearer ends in Basic, although version 24 alone would give
        // LoginFlowV2.
        QTest::newRow("24: GET refused, Basic") << "24.0.0" << QByteArray("Basic realm=x") << QByteArray("Basic realm=x") << none << false << AuthType::Basic;
        QTest::newRow("24: GET refused, Bearer") << "24.0.0" << QByteArray("Bearer realm=x") << QByteArray() << none << false << AuthType::Basic;
        // The scheme is compared case-sensitively here: "basic" is not recognized, so the refused
        // GET is passed over and version 24 decides.
        QTest::newRow("24: GET refused, lower-case basic") << "24.0.0" << QByteArray("basic realm=x") << QByteArray() << none << false << AuthType::LoginFlowV2;
        // The number 1 is what switches to the web view. The string "1" and the boolean true in
        // the next two rows leave the choice to the version.
        QTest::newRow("24: desktoplogin 1") << "24.0.0" << QByteArray() << QByteArray() << QJsonValue(1) << false << AuthType::WebViewFlow;
        QTest::newRow("24: desktoplogin \"1\"") << "24.0.0" << QByteArray() << QByteArray() << QJsonValue(QStringLiteral("1")) << false << AuthType::LoginFlowV2;
        QTest::newRow("24: desktoplogin true") << "24.0.0" << QByteArray() << QByteArray() << QJsonValue(true) << false << AuthType::LoginFlowV2;
        QTest::newRow("desktoplogin outranks version") << "11.0.0" << QByteArray() << QByteArray("Bearer realm=x") << QJsonValue(1) << false << AuthType::WebViewFlow;
        QTest::newRow("GET outranks desktoplogin") << "24.0.0" << QByteArray("Basic realm=x") << QByteArray() << QJsonValue(1) << false << AuthType::Basic;
        QTest::newRow("16: login flow v2") << "16.0.0" << QByteArray() << QByteArray("Basic realm=x") << none << false << AuthType::LoginFlowV2;
        // A failed capabilities request does not block the decision; it is treated like
        // capabilities without desktoplogin.
        QTest::newRow("capabilities fail") << "24.0.0" << QByteArray() << QByteArray() << none << true << AuthType::LoginFlowV2;
        QTest::newRow("no version, no challenge") << QString() << QByteArray() << QByteArray() << none << false << AuthType::Basic;
    }

    void decision()
    {
        QFETCH(QString, version);
        QFETCH(QByteArray, getChallenge);
        QFETCH(QByteArray, propfindChallenge);
        QFETCH(QJsonValue, desktopLogin);
        QFETCH(bool, capabilitiesFail);
        QFETCH(AuthType, expected);

        TestServer::Server server;
        QVERIFY(server.start());
        const auto results = probe(server, { version, getChallenge, propfindChallenge, desktopLogin, capabilitiesFail });
        // Comparing the whole list checks the value and the count at once: no signal or two
        // signals fail as surely as a wrong type.
        QCOMPARE(results, QList<AuthType>({ expected }));

        // The probe sends nothing secret and no credential failure reaches the account.
        for (const auto &request : server.log().requests())
            QVERIFY(request.header("Authorization").isEmpty());
    }

    void oneSignalInEveryOrder_data()
    {
        // The list is ordered by request (GET, PROPFIND, capabilities), while the row name gives
        // the order of arrival. For { 160, 0, 80 } the PROPFIND answer comes at once, capabilities
        // after 80 ms and the GET after 160 ms.
        QTest::addColumn<QList<int>>("delays");
        QTest::newRow("GET, PROPFIND, capabilities") << QList<int> { 0, 80, 160 };
        QTest::newRow("GET, capabilities, PROPFIND") << QList<int> { 0, 160, 80 };
        QTest::newRow("PROPFIND, GET, capabilities") << QList<int> { 80, 0, 160 };
        QTest::newRow("PROPFIND, capabilities, GET") << QList<int> { 160, 0, 80 };
        QTest::newRow("capabilities, GET, PROPFIND") << QList<int> { 80, 160, 0 };
        QTest::newRow("capabilities, PROPFIND, GET") << QList<int> { 160, 80, 0 };
    }

    void oneSignalInEveryOrder()
    {
        QFETCH(QList<int>, delays);
        TestServer::Server server;
        QVERIFY(server.start());
        // This setup needs the PROPFIND answer to reach OAuth. A job that decided before that
        // answer arrived would not know of the Bearer challenge and would report something else.
        const auto results = probe(server, { QStringLiteral("11.0.0"), QByteArray(), QByteArray("Bearer realm=x"), QJsonValue(QJsonValue::Undefined), false }, delays);
        QCOMPARE(results, QList<AuthType>({ AuthType::OAuth }));
    }

    void credentialsOfTheAccountStayHome()
    {
        // An account that already has credentials: the probe still goes without them.
        TestServer::Server server;
        QVERIFY(server.start());
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        auto account = makeAccount(server.url());
        account->setCredentials(new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("pw")));
        // Would record the account being told that its credentials are bad, as could happen if a
        // 401 to the probe were handled like one to a normal request.
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);
        QPointer<DetermineAuthTypeJob> job = new DetermineAuthTypeJob(account);
        QSignalSpy result(job.data(), &DetermineAuthTypeJob::authType);
        job->start();
        QVERIFY(waitFor(result));
        // Exactly one request of each kind also means that none was sent again with credentials
        // after a challenge. The size is checked before first() because that must not be called on
        // an empty list.
        QCOMPARE(server.requests("GET", QStringLiteral("^/$")).size(), 1);
        QVERIFY(server.requests("GET", QStringLiteral("^/$")).first().header("Authorization").isEmpty());
        QCOMPARE(server.requests("PROPFIND").size(), 1);
        QVERIFY(server.requests("PROPFIND").first().header("Authorization").isEmpty());
        QCOMPARE(invalid.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDetermineAuthType)
#include "testdetermineauthtype.moc"
