// The forward proxy: plain requests and CONNECT tunnels reach the test
// server only with the proxy user's password; everything is logged.

#include "server/forwardproxy.h"
#include "server/testserver.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace FHC::TestServer;

class TestForwardProxy : public QObject
{
    Q_OBJECT

    struct Answer
    {
        int status = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QByteArray body;
    };

    // Gets `url` through the proxy, answering its first question with the
    // credentials (empty: none) and any later one with nothing, as a user who gives up.
    Answer get(const QUrl &url, ForwardProxy &proxy, const QString &user, const QString &password, int *asked = nullptr)
    {
        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, proxy.hostName(), proxy.serverPort()));
        int questions = 0;
        connect(&nam, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            [&](const QNetworkProxy &, QAuthenticator *authenticator) {
                if (asked)
                    ++*asked;
                if (!user.isEmpty() && ++questions == 1) {
                    authenticator->setUser(user);
                    authenticator->setPassword(password);
                }
            });
        connect(&nam, &QNetworkAccessManager::sslErrors, this,
            [](QNetworkReply *reply, const QList<QSslError> &errors) { reply->ignoreSslErrors(errors); });
        QNetworkReply *reply = nam.get(QNetworkRequest(url));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(20000);
        Answer answer { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->error(), reply->readAll() };
        delete reply;
        return answer;
    }

private slots:
    void initTestCase() { qunsetenv("http_proxy"); }

    void throughTheProxy_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("plain") << false;
        QTest::newRow("CONNECT") << true;
    }

    void throughTheProxy()
    {
        QFETCH(bool, https);
        Server server;
        Server::Options options;
        options.https = https;
        QVERIFY(server.start(options));
        ForwardProxy proxy;
        proxy.addUser(QStringLiteral("proxyuser"), QStringLiteral("proxypass"));
        QVERIFY(proxy.listenOnLoopback());
        const QUrl status = QUrl(server.url().toString() + QStringLiteral("/status.php"));

        // No credentials: the 407 stands, nothing reaches the server.
        int asked = 0;
        Answer refused = get(status, proxy, QString(), QString(), &asked);
        QCOMPARE(refused.error, QNetworkReply::ProxyAuthenticationRequiredError);
        QVERIFY(asked >= 1);
        QVERIFY(server.log().requests().isEmpty());
        QVERIFY(proxy.count(407) >= 1);
        QCOMPARE(proxy.requests().first().method, https ? QByteArray("CONNECT") : QByteArray("GET"));

        // Wrong password: refused again.
        QCOMPARE(get(status, proxy, QStringLiteral("proxyuser"), QStringLiteral("nope")).error,
            QNetworkReply::ProxyAuthenticationRequiredError);
        QVERIFY(server.log().requests().isEmpty());

        // The right one: through, logged with its user, the proxy's header kept from the server.
        proxy.clearLog();
        Answer ok = get(status, proxy, QStringLiteral("proxyuser"), QStringLiteral("proxypass"));
        QCOMPARE(ok.status, 200);
        QVERIFY(ok.body.contains("installed"));
        QCOMPARE(server.log().requests().size(), 1);
        QVERIFY(server.log().requests().first().header("Proxy-Authorization").isEmpty());
        QCOMPARE(proxy.count(200), 1);
        const ForwardProxy::Request passed = proxy.requests().last();
        QCOMPARE(passed.user, QStringLiteral("proxyuser"));
        QVERIFY(passed.hadCredentials);
        QVERIFY(!passed.forwardedProxyAuthorization);
        QCOMPARE(passed.target.contains("/status.php"), !https);
    }

    // A request's body may come after its head, while the proxy still
    // connects to the server: it must reach the server after the head. The
    // server's accept queue has one place, taken, so the proxy's connection
    // waits for its second SYN (a second) while the body comes in.
    void aBodySentLaterFollowsItsHead()
    {
        QTcpServer server;
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(listener >= 0);
        auto closeListener = qScopeGuard([&] {
            if (!server.isListening())
                ::close(listener);
        });
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        QVERIFY(::listen(listener, 0) == 0);
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
        const QByteArray origin = "127.0.0.1:" + QByteArray::number(ntohs(address.sin_port));
        QTcpSocket filler;
        filler.connectToHost(QHostAddress::LocalHost, ntohs(address.sin_port));
        QVERIFY(filler.waitForConnected(5000));

        ForwardProxy proxy;
        QVERIFY(proxy.listenOnLoopback());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, proxy.serverPort());
        QVERIFY(client.waitForConnected(5000));
        QSignalSpy logged(&proxy, &ForwardProxy::requestLogged);
        client.write("PUT http://" + origin + "/f.txt HTTP/1.1\r\nHost: " + origin + "\r\nContent-Length: 4\r\n\r\n");
        QVERIFY(logged.wait(5000));
        client.write("body");
        QVERIFY(client.waitForBytesWritten(5000));

        // Now the server takes the filler, and then the proxy's connection.
        QByteArray received;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [&received, socket] { received += socket->readAll(); });
        });
        QVERIFY(server.setSocketDescriptor(listener));
        const QByteArray expected = "PUT /f.txt HTTP/1.1\r\nHost: " + origin + "\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody";
        QTRY_VERIFY_WITH_TIMEOUT(received.size() >= expected.size(), 10000);
        QCOMPARE(received, expected);
    }

    // Without users it asks nobody; non-loopback targets are refused.
    void openProxyServesLoopbackOnly()
    {
        Server server;
        QVERIFY(server.start());
        ForwardProxy proxy;
        QVERIFY(proxy.listenOnLoopback());
        int asked = 0;
        QCOMPARE(get(QUrl(server.url().toString() + QStringLiteral("/status.php")), proxy, QString(), QString(), &asked).status, 200);
        QCOMPARE(asked, 0);
        QCOMPARE(get(QUrl(QStringLiteral("http://192.0.2.1/status.php")), proxy, QString(), QString()).status, 403);
    }
};

QTEST_MAIN(TestForwardProxy)
#include "testforwardproxy.moc"
