// The HTTP layer of the test server: keep-alive, pipelining, chunked and large
// request bodies, malformed requests, TLS with and without client certificates.

#include "server/certificateauthority.h"
#include "server/testclient.h"
#include "server/testserver.h"

#include <QCryptographicHash>
#include <QSslKey>
#include <QTcpSocket>
#include <QtTest>

using namespace FHC::TestServer;

// Checks the server's HTTP and TLS behaviour against a Server started afresh in each test. Where
// the exact bytes matter, a plain socket sends a handwritten request: rawExchange() returns once
// the expected answers are whole, exchangeUntilClosed() once the server hangs up. Large bodies and
// TLS go through TestClient instead. The tests then compare what came over the wire with the
// server's own view, such as stored content and logged requests. Client and server share one
// thread, so every wait has to keep the event loop running.
class TestServerHttp : public QObject
{
    Q_OBJECT

    // Event-driven, as the server runs on this same thread.
    QByteArray rawExchange(quint16 port, const QByteArray &request, int expectedResponses)
    {
        // Declared before the socket: its destructor still emits disconnected().
        QByteArray received;
        // Ends the wait early when the server hangs up, since nothing more can arrive after that.
        bool closed = false;
        QTcpSocket socket;
        connect(&socket, &QTcpSocket::readyRead, &socket, [&] { received += socket.readAll(); });
        connect(&socket, &QTcpSocket::disconnected, &socket, [&] { closed = true; });
        // The request is written from the connected() handler, which runs once the loop below
        // processes events.
        connect(&socket, &QTcpSocket::connected, &socket, [&] { socket.write(request); });
        socket.connectToHost(QHostAddress::LocalHost, port);
        QElapsedTimer timer;
        timer.start();
        auto complete = [&] {
            // Each answer is counted by the start of its status line, so this relies on no body
            // containing that text.
            if (received.count("HTTP/1.1 ") < expectedResponses)
                return false;
            // The last answer is whole once its Content-Length is there.
            const int head = received.lastIndexOf("HTTP/1.1 ");
            // The search starts at the last status line; a blank line from an earlier answer would
            // give the wrong end of the headers.
            const int end = received.indexOf("\r\n\r\n", head);
            if (end < 0)
                return false;
            const QRegularExpression length(QStringLiteral("Content-Length: (\\d+)"));
            const auto m = length.match(QString::fromLatin1(received.mid(head, end - head)));
            // The four bytes of the blank line are skipped before counting the body. If the
            // headers end at offset 100 and announce 20 bytes, 124 have to be there. An answer
            // without a length counts as whole once its headers are in.
            return !m.hasMatch() || received.size() - (end + 4) >= m.captured(1).toInt();
        };
        // Gives up after five seconds and returns what has arrived, so the caller's own check
        // fails and can print the partial answer.
        while (!closed && !complete() && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return received;
    }

    // Sends request and keeps what comes back until the server closes the connection.
    bool exchangeUntilClosed(quint16 port, const QByteArray &request, QByteArray *received)
    {
        QTcpSocket socket;
        connect(&socket, &QTcpSocket::readyRead, &socket, [&] { *received += socket.readAll(); });
        connect(&socket, &QTcpSocket::connected, &socket, [&] { socket.write(request); });
        // The spy is attached before connecting, so that a quick close cannot be missed.
        QSignalSpy closed(&socket, &QTcpSocket::disconnected);
        socket.connectToHost(QHostAddress::LocalHost, port);
        // False means the connection was still open after ten seconds. Whatever was received is
        // handed over in that case too.
        const bool ok = closed.wait(10000);
        *received += socket.readAll();
        return ok;
    }

private slots:
    void pipelinedRequestsAnswerInOrderOnOneConnection()
    {
        Server server;
        QVERIFY(server.start());
        // Both requests go out in a single write, so the second is already in the stream while the
        // first is being answered.
        const QByteArray two = "GET /status.php HTTP/1.1\r\nHost: x\r\n\r\nGET /nothing HTTP/1.1\r\nHost: x\r\n\r\n";
        const QByteArray answer = rawExchange(server.port(), two, 2);
        const int first = answer.indexOf("HTTP/1.1 200");
        const int second = answer.indexOf("HTTP/1.1 404");
        // A missing answer gives -1 and fails as well: either first is negative or second is not
        // greater than first.
        QVERIFY2(first >= 0 && second > first, answer.constData());
        QCOMPARE(server.requests().size(), 2);
        // Equal ids show that the second request did not need a new connection.
        QCOMPARE(server.requests().at(0).connectionId, server.requests().at(1).connectionId);
    }

    void requestBodies_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("stored");
        // Stops after the Authorization line, so each row adds its own framing headers and the
        // blank line. The credentials are sent up front because the raw exchange cannot react to a
        // 401.
        const QByteArray head = "PUT /remote.php/dav/files/alice/f.txt HTTP/1.1\r\nHost: x\r\nAuthorization: Basic " + QByteArray("alice:pw").toBase64() + "\r\n";
        QTest::newRow("content-length") << head + "Content-Length: 5\r\n\r\nhello" << QByteArray("hello");
        // Two chunks, "hel" and "lo", make up "hello". The chunk extension and the trailer field
        // after the last chunk have to be consumed without ending up in the file.
        QTest::newRow("chunked") << head + "Transfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2;ext=1\r\nlo\r\n0\r\nX-Trailer: 1\r\n\r\n" << QByteArray("hello");
        QTest::newRow("empty") << head + "Content-Length: 0\r\n\r\n" << QByteArray();
        // Repeating the same length, in two fields or as a list in one, leaves no doubt about
        // where the body ends, so it is accepted.
        QTest::newRow("repeated content-length") << head + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello" << QByteArray("hello");
        QTest::newRow("content-length list") << head + "Content-Length: 5, 5\r\n\r\nhello" << QByteArray("hello");
    }
    void requestBodies()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, stored);
        Server server;
        QVERIFY(server.start());
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        const QByteArray answer = rawExchange(server.port(), request, 1);
        // The user starts without this file, so the PUT creates it and the answer is 201 rather
        // than 204.
        QVERIFY2(answer.startsWith("HTTP/1.1 201"), answer.constData());
        QCOMPARE(server.content(QStringLiteral("alice"), QStringLiteral("/f.txt")), stored);
    }

    void malformedRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("request line") << QByteArray("GARBAGE\r\n\r\n") << QByteArray("400");
        QTest::newRow("content-length") << QByteArray("PUT /x HTTP/1.1\r\nContent-Length: -4\r\n\r\n") << QByteArray("400");
        // Chunk sizes are hexadecimal, and "zz" is not a number in that notation.
        QTest::newRow("chunk size") << QByteArray("PUT /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << QByteArray("400");
        // A well-formed coding that the server does not implement gives 501, while broken syntax
        // gives 400.
        QTest::newRow("transfer coding") << QByteArray("PUT /x HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n") << QByteArray("501");
        // Repeated fields form one list, here chunked followed by gzip. Looking at the first field
        // alone would accept the request as plain chunked.
        QTest::newRow("transfer codings in two fields") << QByteArray("PUT /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n") << QByteArray("501");
        QTest::newRow("header") << QByteArray("GET / HTTP/1.1\r\nno colon here\r\n\r\n") << QByteArray("400");
    }
    void malformedRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        Server server;
        QVERIFY(server.start());
        const QByteArray answer = rawExchange(server.port(), request, 1);
        QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.constData());
        // After a request that cannot be parsed there is no telling where the next one starts, so
        // the connection is not kept.
        QVERIFY(answer.contains("Connection: close"));
    }

    // When the framing is ambiguous the rest of the stream may be a request
    // smuggled in the body: one answer, then the connection closes.
    void ambiguousFramingEndsTheConnection_data()
    {
        QTest::addColumn<QByteArray>("framing");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("stored");
        // Read with length 3, the body would leave "de" in front of the next request; read with 5,
        // nothing. The request is refused, and the null byte array in the last column means that
        // no file may exist afterwards.
        QTest::newRow("differing content-lengths") << QByteArray("Content-Length: 3\r\nContent-Length: 5\r\n") << QByteArray("abcde") << QByteArray("400") << QByteArray();
        QTest::newRow("differing in one field") << QByteArray("Content-Length: 3, 5\r\n") << QByteArray("abcde") << QByteArray("400") << QByteArray();
        // Chunked framing wins over the length of 3, so all of "hello" is stored. The answer is
        // 201, yet the connection has to close all the same.
        QTest::newRow("chunked and content-length") << QByteArray("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n") << QByteArray("5\r\nhello\r\n0\r\n\r\n")
                                                    << QByteArray("201") << QByteArray("hello");
    }
    void ambiguousFramingEndsTheConnection()
    {
        QFETCH(QByteArray, framing);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, stored);
        Server server;
        QVERIFY(server.start());
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        // The framing rows already end in a line break, so the one added here is the blank line
        // that closes the headers.
        const QByteArray put = "PUT /remote.php/dav/files/alice/f.txt HTTP/1.1\r\nHost: x\r\nAuthorization: Basic " + QByteArray("alice:pw").toBase64() + "\r\n"
            + framing + "\r\n" + body;
        QByteArray answer;
        // A complete GET follows the body in the same write. Had the server read on, its answer
        // would show up as a second status line in the count below.
        QVERIFY2(exchangeUntilClosed(server.port(), put + "GET /status.php HTTP/1.1\r\nHost: x\r\n\r\n", &answer), answer.constData());
        QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.constData());
        QVERIFY(answer.contains("Connection: close"));
        QCOMPARE(answer.count("HTTP/1.1 "), 1);
        FileNode *file = server.find(QStringLiteral("alice"), QStringLiteral("/f.txt"));
        // isNull() and not isEmpty() decides here, since an empty but non-null value would stand
        // for an existing empty file.
        QCOMPARE(file != nullptr, !stored.isNull());
        QCOMPARE(server.content(QStringLiteral("alice"), QStringLiteral("/f.txt")), stored);
    }

    void largeBodiesStreamThroughDisk()
    {
        Server server;
        QVERIFY(server.start());
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        // 6291463 bytes; the extra 7 keep the size from being a round multiple of a buffer size.
        QByteArray big(6 * 1024 * 1024 + 7, Qt::Uninitialized);
        // Fills the body with changing values (0, 16, 32, 49 and so on), so that lost or shifted
        // blocks show up in the comparison. The product stays below 825 million and fits an int.
        for (int i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>((i * 131) >> 3);
        TestClient client;
        client.setBasic(QStringLiteral("alice"), QStringLiteral("pw"));
        const QUrl url = server.davUrl(QStringLiteral("alice")).resolved(QUrl(QStringLiteral("big.bin")));
        QCOMPARE(client.send("PUT", url, big).status, 201);

        // The log keeps a digest rather than the body.
        const auto put = server.requests("PUT").last();
        QCOMPARE(put.bodySize, qint64(big.size()));
        QVERIFY(put.body.isEmpty());
        // The digest is logged as hexadecimal text, so the expected hash is converted before
        // comparing.
        QCOMPARE(put.bodySha1, QCryptographicHash::hash(big, QCryptographicHash::Sha1).toHex());
        FileNode *node = server.find(QStringLiteral("alice"), QStringLiteral("/big.bin"));
        QVERIFY(node && !server.tree(QStringLiteral("alice"))->contentFile(node).isEmpty());

        const TestReply whole = client.send("GET", url);
        QCOMPARE(whole.status, 200);
        QVERIFY(whole.body == big);
        const TestReply tail = client.send("GET", url, QByteArray(), { { "Range", "bytes=6000000-" } });
        QCOMPARE(tail.status, 206);
        QVERIFY(tail.body == big.mid(6000000));
        // The end position in Content-Range is inclusive, hence size - 1: bytes
        // 6000000-6291462/6291463, which is a tail of 291463 bytes.
        QCOMPARE(tail.header("Content-Range"), "bytes 6000000-" + QByteArray::number(big.size() - 1) + '/' + QByteArray::number(big.size()));
    }

    void httpsWithGeneratedCertificate()
    {
        Server server;
        Server::Options options;
        options.https = true;
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        QCOMPARE(server.url().scheme(), QStringLiteral("https"));

        // This client has not been given the server's certificate as an authority, so the
        // handshake has to fail before any HTTP is exchanged.
        TestClient untrusting;
        QCOMPARE(untrusting.send("GET", server.url().resolved(QUrl(QStringLiteral("/status.php")))).error, QNetworkReply::SslHandshakeFailedError);

        TestClient client;
        // The certificate is self-signed, so it serves as its own authority.
        client.tls.setCaCertificates({ server.certificate().certificate });
        const TestReply reply = client.send("GET", server.url().resolved(QUrl(QStringLiteral("/status.php"))));
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.body.contains("\"installed\":true"));
        QVERIFY(server.pushUrl().scheme() == QLatin1String("wss"));
    }

    void clientCertificateRequired()
    {
        const SelfSignedCertificate clientIdentity = SelfSignedCertificate::generate(QStringLiteral("alice"));
        QVERIFY(!clientIdentity.isNull());
        Server server;
        Server::Options options;
        options.https = true;
        // VerifyPeer makes the server ask for a client certificate and refuse a connection that
        // has no valid one.
        options.clientCertificates = QSslSocket::VerifyPeer;
        options.trustedClientCertificates = { clientIdentity.certificate };
        QVERIFY(server.start(options));
        const QUrl status = server.url().resolved(QUrl(QStringLiteral("/status.php")));

        TestClient anonymous;
        anonymous.tls.setCaCertificates({ server.certificate().certificate });
        // Just the missing 200 is checked. Under TLS 1.3 the client can finish its side of the
        // handshake before the server refuses, so the error it sees is not fixed.
        QVERIFY(anonymous.send("GET", status).status != 200);

        TestClient client;
        client.tls.setCaCertificates({ server.certificate().certificate });
        client.tls.setLocalCertificate(clientIdentity.certificate);
        // The key is needed along with the certificate, as the client has to prove that it owns
        // it.
        client.tls.setPrivateKey(clientIdentity.key);
        QCOMPARE(client.send("GET", status).status, 200);
    }

    void privateCertificateAuthority_data()
    {
        QTest::addColumn<bool>("sessionTickets");
        QTest::newRow("with session tickets") << true;
        QTest::newRow("without session tickets") << false;
    }

    void privateCertificateAuthority()
    {
        QFETCH(bool, sessionTickets);
        const auto ca = CertificateAuthority::create();
        QVERIFY(!ca.isNull());
        Server server;
        Server::Options options;
        options.https = true;
        options.identity = ca.issueServer();
        options.clientCertificates = QSslSocket::VerifyPeer;
        // Only the root is listed. Client certificates are accepted through their issuer and need
        // not be known to the server beforehand.
        options.trustedClientCertificates = { ca.root() };
        options.sessionTickets = sessionTickets;
        QVERIFY(server.start(options));
        const QUrl status = server.url().resolved(QUrl(QStringLiteral("/status.php")));

        // Trusting the root is enough for the server's certificate; the
        // server takes any client certificate the root issued, of either key type.
        for (const auto keyType : { CertificateAuthority::KeyType::Rsa, CertificateAuthority::KeyType::Ec }) {
            const SelfSignedCertificate identity = ca.issueClient(QStringLiteral("alice"), keyType);
            QVERIFY(!identity.isNull());
            // A new client for each key type, so that no connection opened with the previous
            // certificate is used again.
            TestClient client;
            client.tls.setCaCertificates({ ca.root() });
            client.tls.setLocalCertificate(identity.certificate);
            client.tls.setPrivateKey(identity.key);
            // Qt turns session persistence off by default, and the ticket's lifetime is then not
            // available from the reply's configuration.
            client.tls.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
            QCOMPARE(client.send("GET", status).status, 200);
            QCOMPARE(server.requests("GET").last().clientCertificate, identity.certificate);

            // TLS 1.3 hands the ticket over after the handshake: the next
            // request on the connection has it. Without one the session has
            // no ticket lifetime.
            QNetworkRequest request(status);
            request.setSslConfiguration(client.tls);
            // Sent directly through the access manager because the check below needs the reply
            // object and its TLS configuration.
            QNetworkReply *reply = client.nam.get(request);
            QVERIFY(TestClient::wait(reply).status == 200);
            QCOMPARE(reply->sslConfiguration().sessionTicketLifeTimeHint() > 0, sessionTickets);
        }

        // One the root did not issue is refused.
        const SelfSignedCertificate stranger = SelfSignedCertificate::generate(QStringLiteral("alice"));
        TestClient refused;
        refused.tls.setCaCertificates({ ca.root() });
        refused.tls.setLocalCertificate(stranger.certificate);
        refused.tls.setPrivateKey(stranger.key);
        QVERIFY(refused.send("GET", status).status != 200);
    }
};

QTEST_GUILESS_MAIN(TestServerHttp)
#include "testhttp.moc"
