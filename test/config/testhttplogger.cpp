// The HTTP logger over a real loopback HTTP exchange.
#include "network/accessmanager.h"
#include "config/httplogger.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace FHC;

namespace {

// Drives HTTP exchanges through AccessManager against a server on the loopback interface and
// checks what HttpLogger writes about them. A message handler collects the lines of one logging
// category in capturedLines, which is emptied before each test, so a test can count exactly the
// lines its own exchange produced. Server and client share one thread: the server answers only
// while waitFor runs the event loop, and the captured lines and recorded raw requests are examined
// after that. Redaction, JSON masking and verb lookup are also called directly with tables of
// inputs.
QStringList capturedLines;
QtMessageHandler previousHandler = nullptr;

// Sees every message of the process but keeps only those of the HTTP logger's category, so
// warnings from Qt or from the test itself do not upset the line counts.
void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (qstrcmp(context.category, "sync.httplogger") == 0)
        capturedLines.append(message);
    // Passing the message on keeps the test framework's own handling of warnings and fatal
    // messages working. The pointer is null until the installing call has returned, hence the
    // check.
    if (previousHandler)
        previousHandler(type, context, message);
}

struct CannedReply
{
    QByteArray contentType = "text/plain";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// Answers every request on 127.0.0.1 with one canned reply and keeps the raw requests.
class LoopbackServer : public QTcpServer
{
public:
    CannedReply reply;
    QList<QByteArray> requests;

    // No port is given, so the system picks a free one and parallel runs do not collide. The url
    // method reads that port back.
    LoopbackServer() { listen(QHostAddress::LocalHost); }

    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path));
    }

protected:
    // Takes the connection over completely: the socket is never queued as a pending connection,
    // and newConnection plays no part. The server is the socket's parent, so sockets still around
    // are deleted along with it.
    void incomingConnection(qintptr handle) override
    {
        auto socket = new QTcpSocket(this);
        socket->setSocketDescriptor(handle);
        // TCP may deliver a request in several pieces. The lambda shares ownership of this buffer,
        // so the bytes survive from one readyRead to the next and are freed when the connection to
        // the lambda goes away.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const int headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            const QRegularExpression lengthRe(QStringLiteral("content-length:\\s*(\\d+)"),
                QRegularExpression::CaseInsensitiveOption);
            const auto match = lengthRe.match(QString::fromLatin1(buffer->left(headerEnd)));
            // A request without a Content-Length, such as a GET, counts as having no body and is
            // complete once its headers are.
            const int length = match.hasMatch() ? match.captured(1).toInt() : 0;
            // The 4 is the blank line's "\r\n\r\n". With the header end found at 100 and a length
            // of 5, nothing is answered before 109 bytes have arrived; answering earlier would
            // record a truncated body.
            if (buffer->size() < headerEnd + 4 + length)
                return;
            requests.append(*buffer);
            buffer->clear();

            QByteArray response = "HTTP/1.1 200 OK\r\nContent-Type: " + reply.contentType + "\r\n";
            for (const auto &header : qAsConst(reply.headers))
                response += header.first + ": " + header.second + "\r\n";
            response += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
            response += reply.body;
            socket->write(response);
            // The socket closes only after the pending response bytes have been written, so this
            // does not cut the reply short. It also matches the "Connection: close" header just
            // sent.
            socket->disconnectFromHost();
        });
    }
};

// Runs the event loop until the reply has finished, for at most 10 seconds, and requires success.
// A reply that is already done is not waited for, since its finished signal would not come again
// and the spy would time out.
void waitFor(QNetworkReply *reply)
{
    if (!reply->isFinished()) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
    }
    QCOMPARE(reply->error(), QNetworkReply::NoError);
}

} // namespace

class TestHttpLogger : public QObject
{
    Q_OBJECT

private slots:
    // The handler stays installed for the whole run. The filter rules, in contrast, are set again
    // before each test because silentAtDefaultLevel clears them.
    void initTestCase() { previousHandler = qInstallMessageHandler(captureHandler); }

    void init()
    {
        capturedLines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("sync.httplogger.info=true"));
    }

    void requestAndResponseArePairedByRequestId()
    {
        LoopbackServer server;
        server.reply.body = "hello";
        AccessManager nam;
        QNetworkRequest request(server.url(QStringLiteral("/status.php")));
        // This value cannot match the pattern checked below, so the test passes only if the
        // caller's id is replaced with a generated one.
        request.setRawHeader("X-Request-ID", "set-by-caller");
        auto reply = nam.get(request);
        waitFor(reply);

        const QByteArray id = reply->request().rawHeader("X-Request-ID");
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(QString::fromLatin1(id))
                    .hasMatch());
        // The id in the log must be the one that went over the wire, or the log could not be
        // matched with the server's records.
        QVERIFY(server.requests.value(0).contains("X-Request-ID: " + id + "\r\n"));

        QCOMPARE(capturedLines.size(), 2);
        // The logged text is itself enclosed in double quotes, so a line begins with a quote
        // before the id and ends with one.
        const QString prefix = QStringLiteral("\"") + QString::fromLatin1(id);
        QVERIFY(capturedLines[0].startsWith(prefix + QStringLiteral(": Request: GET ")));
        QVERIFY(capturedLines[1].startsWith(prefix + QStringLiteral(": Response: GET 200 ")));
        // No body on the request; the response shows its text.
        QVERIFY(capturedLines[0].endsWith(QStringLiteral("} Data: []\"")));
        QVERIFY(capturedLines[1].contains(QStringLiteral("} Data: [hello]")));
        // Each logged header is followed by a comma and a space, the last one included, which
        // gives the odd ", }" ending. The 5 is the length of "hello".
        QVERIFY(capturedLines[1].contains(QStringLiteral("Content-Length: 5, Connection: close, }")));
        delete reply;
    }

    // Both requests are started before either is waited for, so an id kept per manager instead of
    // per request would show up as equal values.
    void twoRequestsGetDifferentIds()
    {
        LoopbackServer server;
        AccessManager nam;
        auto first = nam.get(QNetworkRequest(server.url(QStringLiteral("/a"))));
        auto second = nam.get(QNetworkRequest(server.url(QStringLiteral("/b"))));
        waitFor(first);
        waitFor(second);
        QVERIFY(first->request().rawHeader("X-Request-ID") != second->request().rawHeader("X-Request-ID"));
        delete first;
        delete second;
    }

    void secretsNeverReachTheLog_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("json") << QByteArray("application/json; charset=utf-8")
                              << QByteArray("{\"user\":\"ann\",\"password\":\"Pa55-kn0wn\",\"nested\":{\"apptoken\":\"T0k-kn0wn\"},"
                                            "\"list\":[{\"clientSecret\":\"Pa55-kn0wn\"}]}");
        QTest::newRow("form") << QByteArray("application/x-www-form-urlencoded")
                              << QByteArray("user=ann&password=Pa55-kn0wn&token=T0k-kn0wn");
    }

    // Puts the same two marker values in each place a secret can travel: URL user info, request
    // headers, request body, reply headers and reply body. Searching the log for the markers then
    // covers them all. The rows vary only the type and body of the request; the reply is JSON in
    // both.
    void secretsNeverReachTheLog()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);

        LoopbackServer server;
        server.reply.contentType = "application/json";
        server.reply.body = "{\"ocs\":{\"data\":{\"apppassword\":\"Pa55-kn0wn\",\"token\":\"T0k-kn0wn\",\"id\":3}}}";
        server.reply.headers = { { "Set-Cookie", "session=T0k-kn0wn; HttpOnly" }, { "X-Plain", "visible" } };

        AccessManager nam;
        QUrl url = server.url(QStringLiteral("/ocs/v2.php/core/getapppassword"));
        url.setUserName(QStringLiteral("ann"));
        url.setPassword(QStringLiteral("Pa55-kn0wn"));
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        // The header names are deliberately spelled in unusual case. They must be recognised
        // regardless of case, yet appear in the log as the caller wrote them.
        request.setRawHeader("authorization", "Basic " + QByteArray("ann:Pa55-kn0wn").toBase64());
        request.setRawHeader("PROXY-AUTHORIZATION", "Bearer T0k-kn0wn");
        request.setRawHeader("Cookie", "session=T0k-kn0wn");
        request.setRawHeader("E2E-Token", "T0k-kn0wn");
        request.setRawHeader("X-Plain", "visible");
        // The body is sent from a device rather than a byte array, so logging it means reading
        // from the same device the upload uses. The buffer has to stay open until the reply has
        // finished.
        QBuffer buffer(&body);
        buffer.open(QIODevice::ReadOnly);
        auto reply = nam.post(request, &buffer);
        waitFor(reply);

        QCOMPARE(capturedLines.size(), 2);
        for (const auto &line : qAsConst(capturedLines)) {
            QVERIFY2(!line.contains(QLatin1String("Pa55-kn0wn")), qPrintable(line));
            QVERIFY2(!line.contains(QLatin1String("T0k-kn0wn")), qPrintable(line));
            // Base64 hides the plain password from the first check, so the encoded credentials are
            // looked for separately.
            QVERIFY2(!line.contains(QString::fromLatin1(QByteArray("ann:Pa55-kn0wn").toBase64())), qPrintable(line));
            // Guards against passing by logging nothing: a harmless header has to show up in the
            // request line and in the response line alike.
            QVERIFY(line.contains(QLatin1String("X-Plain: visible")));
        }
        QVERIFY(capturedLines[0].contains(QLatin1String("authorization: Basic [redacted]")));
        QVERIFY(capturedLines[0].contains(QLatin1String("PROXY-AUTHORIZATION: Bearer [redacted]")));
        QVERIFY(capturedLines[1].contains(QLatin1String("Set-Cookie: [redacted]")));
        // The server still got the real values, and the body was not consumed by logging.
        QVERIFY(server.requests.value(0).endsWith(body));
        QCOMPARE(reply->readAll(), server.reply.body);
        delete reply;
    }

    void redactedHeaderValue_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("logged");

        QTest::newRow("bearer") << QByteArray("Authorization") << QByteArray("Bearer abc") << QByteArray("Bearer [redacted]");
        QTest::newRow("basic") << QByteArray("Authorization") << QByteArray("Basic YTpi") << QByteArray("Basic [redacted]");
        // Digest is expected to come out as Basic, so the logged scheme is not proof of the scheme
        // that was sent.
        QTest::newRow("other scheme") << QByteArray("Authorization") << QByteArray("Digest x") << QByteArray("Basic [redacted]");
        QTest::newRow("lower case") << QByteArray("authorization") << QByteArray("Basic YTpi") << QByteArray("Basic [redacted]");
        QTest::newRow("proxy") << QByteArray("Proxy-Authorization") << QByteArray("Basic YTpi") << QByteArray("Basic [redacted]");
        QTest::newRow("cookie") << QByteArray("cookie") << QByteArray("a=b") << QByteArray("[redacted]");
        QTest::newRow("set-cookie") << QByteArray("SET-COOKIE") << QByteArray("a=b") << QByteArray("[redacted]");
        QTest::newRow("e2e-token") << QByteArray("e2e-token") << QByteArray("t") << QByteArray("[redacted]");
        QTest::newRow("plain") << QByteArray("Depth") << QByteArray("1") << QByteArray("1");
    }

    void redactedHeaderValue()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, logged);
        QCOMPARE(HttpLogger::redactedHeaderValue(name, value), logged);
    }

    // Complete documents and truncated ones are expected to differ in form. The "flat" row returns
    // with its keys sorted, as parsing and writing JSON anew does, while the cut-off rows keep
    // their original order and spacing.
    void maskJsonSecrets_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("masked");

        QTest::newRow("flat") << QByteArray("{\"password\":\"x\",\"name\":\"y\"}")
                              << QByteArray("{\"name\":\"y\",\"password\":\"[redacted]\"}");
        // The entire value under a secret key is replaced, even an object, so nothing nested in it
        // can slip through.
        QTest::newRow("nested object value") << QByteArray("{\"privateKey\":{\"a\":\"x\"}}")
                                             << QByteArray("{\"privateKey\":\"[redacted]\"}");
        QTest::newRow("array") << QByteArray("[{\"Token\":\"x\"},1]") << QByteArray("[{\"Token\":\"[redacted]\"},1]");
        // The last string has no closing quote because the text ends inside it. It must still be
        // masked, and the replacement brings its own closing quote.
        QTest::newRow("cut off") << QByteArray("{\"a\":1,\"secret\":\"xyz\",\"b\":2,\"token\":\"abc")
                                 << QByteArray("{\"a\":1,\"secret\":\"[redacted]\",\"b\":2,\"token\":\"[redacted]\"");
        // An unquoted number becomes a quoted string, so the result is longer than a plain
        // substitution of digits would be.
        QTest::newRow("cut off number") << QByteArray("{\"key\": 12345, \"x\": [")
                                        << QByteArray("{\"key\": \"[redacted]\", \"x\": [");
        QTest::newRow("nothing secret") << QByteArray("{\"etag\":\"abc\"}") << QByteArray("{\"etag\":\"abc\"}");
        // Masking of share_with depends on its neighbour: with share_type 3 it and the display
        // name are hidden, while the last row, with share_type 0, keeps "bob" readable.
        QTest::newRow("link share's password hash") << QByteArray("{\"share_type\":3,\"share_with\":\"$2y$h\",\"share_with_displayname\":\"$2y$h\"}")
                                                   << QByteArray("{\"share_type\":3,\"share_with\":\"[redacted]\",\"share_with_displayname\":\"[redacted]\"}");
        QTest::newRow("cut-off share list") << QByteArray("[{\"share_type\":3,\"share_with\":\"$2y$h\"},{\"share_type\":3,\"share_with\":\"$2y")
                                            << QByteArray("[{\"share_type\":3,\"share_with\":\"[redacted]\"},{\"share_type\":3,\"share_with\":\"[redacted]\"");
        QTest::newRow("user share's recipient") << QByteArray("{\"share_type\":0,\"share_with\":\"bob\"}")
                                                << QByteArray("{\"share_type\":0,\"share_with\":\"bob\"}");
    }

    void maskJsonSecrets()
    {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, masked);
        QCOMPARE(HttpLogger::maskJsonSecrets(json), masked);
    }

    void bodyExcerpts_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("expected");

        // Text is shown up to 1 MiB: 2097152 bytes minus the 1048576 shown leaves 1048576 elided.
        QTest::newRow("2 MiB json") << QByteArray("application/json") << 2 * 1024 * 1024
                                    << QStringLiteral("...(1048576bytes elided)]");
        // The parameter after the semicolon must not stop the type from counting as text. The body
        // "xxxx" is not valid JSON and is still shown unchanged.
        QTest::newRow("json with charset") << QByteArray("application/json; charset=utf-8") << 4
                                           << QStringLiteral("Data: [xxxx]");
        // A mere prefix match on application/json would wrongly show this body, so the type has to
        // match as a whole.
        QTest::newRow("json-like type is binary") << QByteArray("application/jsonx") << 4
                                                  << QStringLiteral("Data: [4 bytes of application/jsonx data]");
        QTest::newRow("octet stream") << QByteArray("application/octet-stream") << 10
                                      << QStringLiteral("Data: [10 bytes of application/octet-stream data]");
    }

    void bodyExcerpts()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(int, size);
        QFETCH(QString, expected);

        LoopbackServer server;
        server.reply.contentType = contentType;
        server.reply.body = QByteArray(size, 'x');
        AccessManager nam;
        auto reply = nam.get(QNetworkRequest(server.url(QStringLiteral("/big"))));
        waitFor(reply);
        QCOMPARE(capturedLines.size(), 2);
        // On failure only the last 200 characters are printed, as the line may be over a megabyte
        // long.
        QVERIFY2(capturedLines[1].endsWith(expected + QLatin1Char('"')), qPrintable(capturedLines[1].right(200)));
        // Counting works because nothing else in the line holds a lower-case x. A path or header
        // containing one would break the exact comparison.
        if (size > 1024 * 1024)
            QCOMPARE(capturedLines[1].count(QLatin1Char('x')), 1024 * 1024);
        // The caller must still receive the full body, including the part the log left out.
        QCOMPARE(reply->readAll().size(), size);
        delete reply;
    }

    // Without filter rules the category falls back to its default level, at which an exchange must
    // leave no line at all.
    void silentAtDefaultLevel()
    {
        QLoggingCategory::setFilterRules(QString());
        LoopbackServer server;
        AccessManager nam;
        auto reply = nam.get(QNetworkRequest(server.url(QStringLiteral("/quiet"))));
        waitFor(reply);
        QVERIFY(capturedLines.isEmpty());
        delete reply;
    }

    void requestVerb_data()
    {
        // The enum travels as int, so its type need not be registered with the meta-type system.
        // It is cast back before the call.
        QTest::addColumn<int>("operation");
        QTest::addColumn<QByteArray>("custom");
        QTest::addColumn<QByteArray>("verb");

        QTest::newRow("head") << int(QNetworkAccessManager::HeadOperation) << QByteArray() << QByteArray("HEAD");
        QTest::newRow("get") << int(QNetworkAccessManager::GetOperation) << QByteArray() << QByteArray("GET");
        QTest::newRow("put") << int(QNetworkAccessManager::PutOperation) << QByteArray() << QByteArray("PUT");
        QTest::newRow("post") << int(QNetworkAccessManager::PostOperation) << QByteArray() << QByteArray("POST");
        QTest::newRow("delete") << int(QNetworkAccessManager::DeleteOperation) << QByteArray() << QByteArray("DELETE");
        QTest::newRow("custom") << int(QNetworkAccessManager::CustomOperation) << QByteArray("PROPFIND")
                                << QByteArray("PROPFIND");
        QTest::newRow("unknown") << int(QNetworkAccessManager::UnknownOperation) << QByteArray() << QByteArray();
    }

    void requestVerb()
    {
        QFETCH(int, operation);
        QFETCH(QByteArray, custom);
        QFETCH(QByteArray, verb);
        QNetworkRequest request;
        // The attribute is set only for the row that has a verb, so the others also show that a
        // standard operation needs none.
        if (!custom.isEmpty())
            request.setAttribute(QNetworkRequest::CustomVerbAttribute, custom);
        QCOMPARE(HttpLogger::requestVerb(QNetworkAccessManager::Operation(operation), request), verb);
    }
};

QTEST_GUILESS_MAIN(TestHttpLogger)
#include "testhttplogger.moc"
