// The test server's OCS API, status document, logins (app passwords, OAuth2,
// login flow v2), avatars and push web socket.

#include "server/testclient.h"
#include "server/testserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QWebSocket>
#include <QtTest>

#include <memory>

using namespace FHC::TestServer;

// Runs HTTP and web socket requests against an in-process test server and checks what it answers
// to logins, tokens and OCS calls. init() starts a fresh server with the user alice before every
// test function and data row, and cleanup() destroys it, so settings changed through _server do
// not reach the next one. A test sends requests through TestClient objects, with at() building the
// address and ocsData() unwrapping OCS replies. Whether a credential works is mostly settled by
// davStatus(), which tries it on alice's DAV folder: 207 means accepted, 401 refused. Tests also
// act on the server directly, to expire tokens or order a state that a client could not bring
// about.
class TestServerLogin : public QObject
{
    Q_OBJECT

    std::unique_ptr<Server> _server;
    const QString alice = QStringLiteral("alice");

    // The path is appended as text, so it must begin with a slash. The whole string is then parsed
    // as one URL, which is why a query can be passed along with the path.
    QUrl at(const QString &pathAndQuery) const { return QUrl(_server->url().toString() + pathAndQuery); }
    // Unwraps ocs.data. A body that is not JSON, a missing key or a data value that is not an
    // object all come out as an empty object, so a failed call shows up as empty values in the
    // caller's comparison. A reply whose data is an array has to be unpacked by the test itself,
    // as navigationApps() does.
    QJsonObject ocsData(const TestReply &reply) const
    {
        return QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    }
    int davStatus(const QByteArray &authorization)
    {
        // A client of its own, so the credentials set on the caller's client neither take part in
        // the check nor get changed by it.
        TestClient client;
        client.authorization = authorization;
        return client.send("PROPFIND", at(QStringLiteral("/remote.php/dav/files/alice/")), QByteArray(), { { "Depth", "0" } }).status;
    }
    // Joins user and secret with a colon before encoding. The first colon ends the user name in
    // HTTP Basic, so the user must not contain one, while the secret may.
    static QByteArray basic(const QString &user, const QString &secret) { return "Basic " + (user + QLatin1Char(':') + secret).toUtf8().toBase64(); }

private slots:
    void init()
    {
        _server = std::make_unique<Server>();
        Server::Options options;
        // remoteWipe() posts to /__control/wipe, which needs the control endpoint switched on.
        options.control = true;
        QVERIFY(_server->start(options));
        _server->addUser(alice, QStringLiteral("pw"), QStringLiteral("Alice A."));
    }
    void cleanup() { _server.reset(); }

    void statusDocument_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("root") << QStringLiteral("/status.php");
        QTest::newRow("subdirectory") << QStringLiteral("/tidewell/status.php");
    }
    void statusDocument()
    {
        QFETCH(QString, path);
        TestClient client;
        // Set so that the true checked below comes from a state the test made. It also shows that
        // the document is still served during maintenance.
        _server->setMaintenance(true);
        const QJsonObject status = QJsonDocument::fromJson(client.send("GET", at(path)).body).object();
        // toBool() gives false for a missing key, so these comparisons fail on an absent field as
        // well as on a wrong one.
        QCOMPARE(status.value(QStringLiteral("installed")).toBool(), true);
        QCOMPARE(status.value(QStringLiteral("maintenance")).toBool(), true);
        QVERIFY(!status.value(QStringLiteral("version")).toString().isEmpty());
    }

    void capabilitiesCarryTextVersionsAndThePushAddress()
    {
        TestClient client; // capabilities are public
        const TestReply reply = client.send("GET", at(QStringLiteral("/ocs/v1.php/cloud/capabilities?format=json")), QByteArray(), { { "OCS-APIREQUEST", "true" } });
        QCOMPARE(reply.status, 200);
        // The v1.php address reports success as 100 inside the body while the HTTP status is 200;
        // newOcsEndpointIsOneHandler() sees 200 in both places for v2.php. The text match relies
        // on JSON written without a space after the colon.
        QVERIFY(reply.body.contains("\"statuscode\":100"));
        const QJsonObject caps = ocsData(reply).value(QStringLiteral("capabilities")).toObject();
        QCOMPARE(caps.value(QStringLiteral("dav")).toObject().value(QStringLiteral("chunking")), QJsonValue(QStringLiteral("1.0")));
        QCOMPARE(caps.value(QStringLiteral("dav")).toObject().value(QStringLiteral("bulkupload")), QJsonValue(QStringLiteral("1.0")));
        QCOMPARE(caps.value(QStringLiteral("notify_push")).toObject().value(QStringLiteral("endpoints")).toObject().value(QStringLiteral("websocket")).toString(), _server->pushUrl().toString());

        // A null in the merged object removes the key instead of storing a null, and the merge
        // goes down into nested objects: bulkupload disappears while its neighbour chunking stays.
        _server->mergeCapabilities(QJsonObject { { QStringLiteral("dav"), QJsonObject { { QStringLiteral("bulkupload"), QJsonValue::Null } } } });
        const QJsonObject changed = ocsData(client.send("GET", at(QStringLiteral("/ocs/v2.php/cloud/capabilities?format=json")), QByteArray(), { { "OCS-APIREQUEST", "true" } }))
                                        .value(QStringLiteral("capabilities")).toObject();
        // Tests with contains() because a key present with a null value would also read as
        // undefined-like through toString() or toBool(), and must not pass here.
        QVERIFY(!changed.value(QStringLiteral("dav")).toObject().contains(QStringLiteral("bulkupload")));
        QCOMPARE(changed.value(QStringLiteral("dav")).toObject().value(QStringLiteral("chunking")), QJsonValue(QStringLiteral("1.0")));
    }

    void ocsCallsNeedTheHeaderAndALogin_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<bool>("ocsHeader");
        QTest::addColumn<int>("status");
        QTest::newRow("ok") << basic(QStringLiteral("alice"), QStringLiteral("pw")) << true << 200;
        // The login is right in this row, so the 412 can only come from the absent header. The two
        // rows after it send the header, so their 401 can only come from the credentials.
        QTest::newRow("no OCS-APIREQUEST") << basic(QStringLiteral("alice"), QStringLiteral("pw")) << false << 412;
        QTest::newRow("no login") << QByteArray() << true << 401;
        QTest::newRow("wrong password") << basic(QStringLiteral("alice"), QStringLiteral("x")) << true << 401;
    }
    void ocsCallsNeedTheHeaderAndALogin()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(bool, ocsHeader);
        QFETCH(int, status);
        TestClient client;
        client.authorization = authorization;
        std::map<QByteArray, QByteArray> headers;
        // The header is left out altogether in the other case, not sent with a different value.
        if (ocsHeader)
            headers["OCS-APIREQUEST"] = "true";
        const TestReply reply = client.send("GET", at(QStringLiteral("/ocs/v1.php/cloud/user?format=json")), QByteArray(), headers);
        QCOMPARE(reply.status, status);
        if (status == 200) {
            QCOMPARE(ocsData(reply).value(QStringLiteral("id")).toString(), alice);
            QCOMPARE(ocsData(reply).value(QStringLiteral("display-name")).toString(), QStringLiteral("Alice A."));
        }
    }

    void appPasswordFetchAndRevocation()
    {
        TestClient client;
        client.setBasic(alice, QStringLiteral("pw"));
        const TestReply fetched = client.send("GET", at(QStringLiteral("/ocs/v2.php/core/getapppassword?format=json")), QByteArray(), { { "OCS-APIREQUEST", "true" } });
        QCOMPARE(fetched.status, 200);
        const QString appPassword = ocsData(fetched).value(QStringLiteral("apppassword")).toString();
        // The length check also catches a reply without the field, which would read as an empty
        // string.
        QVERIFY(appPassword.size() >= 32);
        QCOMPARE(davStatus(basic(alice, appPassword)), 207);

        TestClient withApp;
        withApp.setBasic(alice, appPassword);
        // The request logs in with the very app password it revokes; the address names no
        // password, so the one used to log in decides which goes.
        QCOMPARE(withApp.send("DELETE", at(QStringLiteral("/ocs/v2.php/core/apppassword?format=json")), QByteArray(), { { "OCS-APIREQUEST", "true" } }).status, 200);
        // Drops the sessions first, so that the 401 below is decided by the password and not by a
        // session opened while it was still valid.
        _server->authenticator().invalidateSessions();
        QCOMPARE(davStatus(basic(alice, appPassword)), 401);
        QCOMPARE(davStatus(basic(alice, QStringLiteral("pw"))), 207);
    }

    void remoteWipe()
    {
        // Two app passwords of the same user, to show that a wipe hits one device's password and
        // leaves the other working.
        const QString wiped = _server->createAppPassword(alice);
        const QString kept = _server->createAppPassword(alice);
        TestClient client;
        // The client has no credentials set, so the token in the form body is all that identifies
        // the device to the wipe endpoints.
        const auto post = [&](const QString &endpoint, const QByteArray &body) {
            return client.send("POST", at(QStringLiteral("/index.php/core/wipe/") + endpoint), body,
                { { "Content-Type", "application/x-www-form-urlencoded" } });
        };
        const QByteArray token = "token=" + QUrl::toPercentEncoding(wiped);
        QCOMPARE(post(QStringLiteral("check"), token).status, 404);

        // Ordered through the control endpoint, as a test running the client as a program would.
        QCOMPARE(client.send("POST", at(QStringLiteral("/__control/wipe")),
                     QJsonDocument(QJsonObject { { QStringLiteral("user"), alice }, { QStringLiteral("appPassword"), wiped } }).toJson(),
                     { { "Content-Type", "application/json" } }).status, 200);
        const TestReply check = post(QStringLiteral("check"), token);
        QCOMPARE(check.status, 200);
        QCOMPARE(QJsonDocument::fromJson(check.body).object().value(QStringLiteral("wipe")), QJsonValue(true));
        // Ordering the wipe already stops the app password from logging in, although the check
        // endpoint still accepts it as a token.
        QCOMPARE(davStatus(basic(alice, wiped)), 401);
        QCOMPARE(davStatus(basic(alice, kept)), 207);

        // Reporting success ends the order: the report is recorded under the user's name, the same
        // check answers 404 again as it did before the order, and the app password is gone from
        // the user's list.
        QCOMPARE(post(QStringLiteral("success"), token).status, 200);
        QCOMPARE(_server->wipeReports(), QStringList { alice });
        QCOMPARE(post(QStringLiteral("check"), token).status, 404);
        QVERIFY(!_server->authenticator().appPasswords(alice).contains(wiped));
    }

    void navigationApps()
    {
        _server->setNavigationApps(QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("files") } } });
        TestClient client;
        client.setBasic(alice, QStringLiteral("pw"));
        const QUrl url = at(QStringLiteral("/ocs/v2.php/core/navigation/apps?format=json"));
        const TestReply first = client.send("GET", url, QByteArray(), { { "OCS-APIREQUEST", "true" } });
        QCOMPARE(first.status, 200);
        QCOMPARE(first.header("ETag"), _server->navigationAppsEtag());
        QCOMPARE(QJsonDocument::fromJson(first.body).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray().size(), 1);
        // Sends back the ETag of the first reply. The list has not changed in between, so the
        // answer is 304 with an empty body.
        const TestReply again = client.send("GET", url, QByteArray(), { { "OCS-APIREQUEST", "true" }, { "If-None-Match", first.header("ETag") } });
        QCOMPARE(again.status, 304);
        QVERIFY(again.body.isEmpty());
    }

    void newOcsEndpointIsOneHandler()
    {
        // The pattern is matched against the path after /ocs/v2.php/, and captures holds the
        // groups without the whole match: for apps/echo/hello, captures.value(0) is "hello".
        _server->ocs().add("GET", QStringLiteral("apps/echo/(\\w+)"), [](OcsRequest &request) {
            return OcsReply::ok(QJsonObject { { QStringLiteral("word"), request.captures.value(0) }, { QStringLiteral("user"), request.user } });
        });
        TestClient client;
        client.setBasic(alice, QStringLiteral("pw"));
        const TestReply reply = client.send("GET", at(QStringLiteral("/ocs/v2.php/apps/echo/hello?format=json")), QByteArray(), { { "OCS-APIREQUEST", "true" } });
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.body.contains("\"statuscode\":200"));
        QCOMPARE(ocsData(reply).value(QStringLiteral("word")).toString(), QStringLiteral("hello"));
    }

    void oauthCodeThenRefreshRotates()
    {
        _server->setOAuthClient(QStringLiteral("clientid"), QStringLiteral("clientsecret"));
        TestClient browser;
        browser.setBasic(alice, QStringLiteral("pw"));
        // Plays the browser's part, logged in as the user. The 303 is looked at and not followed,
        // so nothing has to listen on port 4567; the code is read from the query of the Location
        // header.
        const TestReply authorize = browser.send("GET", at(QStringLiteral("/index.php/apps/oauth2/authorize?response_type=code&client_id=clientid&redirect_uri=http://localhost:4567")));
        QCOMPARE(authorize.status, 303);
        const QUrl redirect(QString::fromLatin1(authorize.header("Location")));
        QCOMPARE(redirect.port(), 4567);
        const QString code = QUrlQuery(redirect).queryItemValue(QStringLiteral("code"));
        // The code goes into the form below without percent-encoding, which holds only for a code
        // made of letters and digits.
        QVERIFY(QRegularExpression(QStringLiteral("^[a-zA-Z0-9]+$")).match(code).hasMatch());

        TestClient client;
        // At the token endpoint the Basic login carries the OAuth client's id and secret, not
        // those of the user.
        client.setBasic(QStringLiteral("clientid"), QStringLiteral("clientsecret"));
        const std::map<QByteArray, QByteArray> form { { "Content-Type", "application/x-www-form-urlencoded" } };
        const QUrl tokenUrl = at(QStringLiteral("/index.php/apps/oauth2/api/v1/token"));
        const QByteArray exchange = "grant_type=authorization_code&code=" + code.toLatin1() + "&redirect_uri=http%3A%2F%2Flocalhost%3A4567";
        const QJsonObject first = QJsonDocument::fromJson(client.send("POST", tokenUrl, exchange, form).body).object();
        QCOMPARE(first.value(QStringLiteral("token_type")).toString(), QStringLiteral("Bearer"));
        QCOMPARE(first.value(QStringLiteral("user_id")).toString(), alice);
        const QString access = first.value(QStringLiteral("access_token")).toString();
        const QString refresh = first.value(QStringLiteral("refresh_token")).toString();
        QCOMPARE(davStatus("Bearer " + access.toLatin1()), 207);
        QCOMPARE(client.send("POST", tokenUrl, exchange, form).status, 400); // a code works once

        TestClient wrongClient;
        wrongClient.setBasic(QStringLiteral("clientid"), QStringLiteral("nope"));
        // Refused for the client's secret, and without using up the refresh token: the right
        // client redeems the same token below.
        QCOMPARE(wrongClient.send("POST", tokenUrl, "grant_type=refresh_token&refresh_token=" + refresh.toLatin1(), form).status, 401);

        // Expiry affects the access token only. The refresh token obtained with it must still work
        // in the next request.
        _server->authenticator().expireAccessTokens(alice);
        QCOMPARE(davStatus("Bearer " + access.toLatin1()), 401);
        const QJsonObject second = QJsonDocument::fromJson(client.send("POST", tokenUrl, "grant_type=refresh_token&refresh_token=" + refresh.toLatin1(), form).body).object();
        const QString newAccess = second.value(QStringLiteral("access_token")).toString();
        QVERIFY(!newAccess.isEmpty() && newAccess != access);
        QVERIFY(second.value(QStringLiteral("refresh_token")).toString() != refresh);
        QCOMPARE(davStatus("Bearer " + newAccess.toLatin1()), 207);
        // The refresh above replaced the refresh token, so the old one is now refused with 400,
        // like the code used twice. A client must store the new token after each refresh.
        QCOMPARE(client.send("POST", tokenUrl, "grant_type=refresh_token&refresh_token=" + refresh.toLatin1(), form).status, 400);
    }

    void loginFlowV2()
    {
        TestClient client;
        // The reply gives two complete addresses, login for the browser and poll.endpoint for the
        // client, which are used below as they come. The poll token links the client's polling to
        // the grant made in the browser.
        const QJsonObject start = QJsonDocument::fromJson(client.send("POST", at(QStringLiteral("/index.php/login/v2")), QByteArray(), { { "Content-Length", "0" } }).body).object();
        const QString login = start.value(QStringLiteral("login")).toString();
        const QString endpoint = start.value(QStringLiteral("poll")).toObject().value(QStringLiteral("endpoint")).toString();
        const QByteArray poll = "token=" + QUrl::toPercentEncoding(start.value(QStringLiteral("poll")).toObject().value(QStringLiteral("token")).toString());
        const std::map<QByteArray, QByteArray> form { { "Content-Type", "application/x-www-form-urlencoded" } };
        QVERIFY(login.startsWith(_server->url().toString()));
        // 404 stands for "not granted yet" here, so a polling client has to go on asking instead
        // of giving up.
        QCOMPARE(client.send("POST", QUrl(endpoint), poll, form).status, 404);

        TestClient browser;
        // Opening the login address without credentials grants nothing. With a Basic login, the
        // single GET below is enough to grant the flow.
        QCOMPARE(browser.send("GET", QUrl(login)).status, 401);
        browser.setBasic(alice, QStringLiteral("pw"));
        QCOMPARE(browser.send("GET", QUrl(login)).status, 200);

        const TestReply granted = client.send("POST", QUrl(endpoint), poll, form);
        QCOMPARE(granted.status, 200);
        const QJsonObject result = QJsonDocument::fromJson(granted.body).object();
        QCOMPARE(result.value(QStringLiteral("loginName")).toString(), alice);
        QCOMPARE(result.value(QStringLiteral("server")).toString(), _server->url().toString());
        QCOMPARE(davStatus(basic(alice, result.value(QStringLiteral("appPassword")).toString())), 207);
        QCOMPARE(client.send("POST", QUrl(endpoint), poll, form).status, 404); // handed out once

        // The same, with the test granting instead of a browser.
        client.send("POST", at(QStringLiteral("/index.php/login/v2")));
        // The first flow has been handed out, so a new one was started just above; its token is
        // taken from the server, not from the reply.
        QVERIFY(_server->grantLoginFlow(_server->lastLoginFlowToken(), alice));
    }

    void avatars()
    {
        TestClient client;
        client.setBasic(alice, QStringLiteral("pw"));
        const TestReply png = client.send("GET", at(QStringLiteral("/remote.php/dav/avatars/alice/128.png")));
        QCOMPARE(png.status, 200);
        // The eight signature bytes that every PNG file begins with. They contain no zero byte, so
        // comparing with a C string covers them all.
        QVERIFY(png.body.startsWith("\x89PNG\r\n\x1a\n"));
        QCOMPARE(client.send("GET", at(QStringLiteral("/index.php/avatar/alice/64"))).status, 200);
        QCOMPARE(client.send("GET", at(QStringLiteral("/remote.php/dav/avatars/nobody/128.png"))).status, 404);
    }

    void pushSocket_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("answer");
        QTest::newRow("password") << QStringLiteral("pw") << QStringLiteral("authenticated");
        QTest::newRow("wrong") << QStringLiteral("nope") << QStringLiteral("err: Invalid credentials");
    }
    void pushSocket()
    {
        QFETCH(QString, secret);
        QFETCH(QString, answer);
        QWebSocket socket;
        // Attached before the socket opens, so that no message is missed. The spy is never
        // cleared: the counts and indexes below run over the whole connection, with the login's
        // answer at index 0.
        QSignalSpy messages(&socket, &QWebSocket::textMessageReceived);
        // Messages can be sent only once the connection is up. The order matters: the user name
        // goes first, then the secret, each as a message of its own.
        connect(&socket, &QWebSocket::connected, &socket, [&] {
            socket.sendTextMessage(alice);
            socket.sendTextMessage(secret);
        });
        socket.open(_server->pushUrl());
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), answer);
        // A refused login ends the test here, as the rest needs an authenticated connection.
        if (answer != QLatin1String("authenticated"))
            return;
        QCOMPARE(_server->pushConnections(alice), 1);
        // Two changes in one turn of the event loop give one notification.
        _server->createFile(alice, QStringLiteral("/a.txt"), "a");
        _server->createFile(alice, QStringLiteral("/b.txt"), "b");
        // Two messages in all: the login's answer and one notify_file for both files. Should a
        // second notify_file arrive late, it would take index 2 and fail the notify_activity
        // comparison below.
        QTRY_COMPARE(messages.size(), 2);
        QCOMPARE(messages.at(1).at(0).toString(), QStringLiteral("notify_file"));
        _server->notifyActivity(alice);
        _server->notifyNotification(alice);
        QTRY_COMPARE(messages.size(), 4);
        QCOMPARE(messages.at(2).at(0).toString(), QStringLiteral("notify_activity"));
        QCOMPARE(messages.at(3).at(0).toString(), QStringLiteral("notify_notification"));
    }
};

// Runs on QCoreApplication, which provides the event loop the sockets need without a display. The
// moc file is included after it because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestServerLogin)
#include "testlogin.moc"
