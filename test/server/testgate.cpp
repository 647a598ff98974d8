// Gates that hold requests unanswered, and the answer times of the request
// log that tell which requests were in flight together.

#include "server/requestlog.h"
#include "server/serverfixture.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace FHC::TestServer;

// Starts requests without waiting for them, so that several stay open on a running Server while
// the test looks at its state. A gate catches requests by verb and path pattern, and requestHeld
// reports each one with the gate's id, the verb and the path. The test then releases or aborts
// them and checks the replies, the tree and the request log. The log's times feed overlaps() and
// peakInFlight(), which are also tested on made-up records. Those lists travel as test data
// columns, which is why their type is declared to the meta-type system here.
Q_DECLARE_METATYPE(QList<FHC::TestServer::RecordedRequest>)

class TestServerGate : public QObject, protected ServerFixture
{
    Q_OBJECT

    // A request left running, on a connection of its own when others are busy.
    QNetworkReply *start(const QByteArray &verb, const QString &path, const QByteArray &body = QByteArray())
    {
        QNetworkRequest request(dav(path));
        // Requests started here go around _client->send(), so the credentials and the timeout are
        // copied over by hand.
        request.setRawHeader("Authorization", _client->authorization);
        request.setTransferTimeout(_client->timeoutMs);
        return _client->nam.sendCustomRequest(request, verb, body);
    }
    static bool waitFinished(QNetworkReply *reply)
    {
        // A reply that has already finished does not emit finished() again, so isFinished() is
        // asked first. Waiting for the signal alone would then run into the ten second limit.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        return reply->isFinished() || finished.wait(10000);
    }
    // Builds a log record that has times only. A negative last stands for a request without an
    // answer and leaves both answer times at -1; otherwise the answer starts at the moment the
    // request was received.
    static RecordedRequest timed(qint64 received, qint64 last)
    {
        RecordedRequest r;
        r.receivedNs = received;
        r.firstAnswerByteNs = last < 0 ? -1 : received;
        r.lastAnswerByteNs = last;
        return r;
    }

private slots:
    void init()
    {
        QVERIFY(startServerWithAlice());
        QVERIFY(_server->createFile(alice, QStringLiteral("/Docs/a.txt"), "old"));
        QVERIFY(_server->createFile(alice, QStringLiteral("/Docs/b.txt"), "b"));
    }
    void cleanup() { stopServer(); }

    // Other connections are served while the gate holds; the held request is
    // handled only on release, so it sees what changed meanwhile.
    void heldRequestLetsOthersThrough()
    {
        // The path is a regular expression: the escaped dot and the final $ let a.txt match while
        // b.txt passes.
        const int gate = _server->addGate("GET", QStringLiteral("/Docs/a\\.txt$"));
        QSignalSpy held(_server.get(), &Server::requestHeld);
        std::unique_ptr<QNetworkReply> slow(start("GET", QStringLiteral("/Docs/a.txt")));
        QVERIFY(held.wait());
        QCOMPARE(held.first().at(0).toInt(), gate);
        QCOMPARE(held.first().at(1).toByteArray(), QByteArray("GET"));
        QCOMPARE(_server->heldRequests(gate), 1);

        const TestReply other = _client->send("GET", dav(QStringLiteral("/Docs/b.txt")));
        QCOMPARE(other.status, 200);
        QVERIFY(!slow->isFinished());
        // The request for b.txt is complete, so the one still counted is the held one.
        QCOMPARE(_server->requestsInFlight(), 1);

        // The file changes while the GET is waiting. Reading "new" below shows that the content is
        // looked up on release and not on arrival.
        QVERIFY(_server->createFile(alice, QStringLiteral("/Docs/a.txt"), "new"));
        _server->releaseGate(gate);
        QVERIFY(waitFinished(slow.get()));
        QCOMPARE(slow->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(slow->readAll(), QByteArray("new"));
        QCOMPARE(_server->heldRequests(gate), 0);

        // The gate is gone: the next match is answered at once.
        QCOMPARE(_client->send("GET", dav(QStringLiteral("/Docs/a.txt"))).status, 200);
        // Still one signal after the second GET of a.txt, so that one was not held.
        QCOMPARE(held.size(), 1);

        const auto gets = _server->requests("GET");
        QCOMPARE(gets.size(), 3);
        // The log is in order of arrival. The held request comes first although its answer was
        // sent after that of b.txt.
        const RecordedRequest &heldGet = gets.at(0);
        const RecordedRequest &otherGet = gets.at(1);
        const RecordedRequest &laterGet = gets.at(2);
        QCOMPARE(heldGet.status, 200);
        QVERIFY(heldGet.firstAnswerByteNs > otherGet.lastAnswerByteNs);
        QVERIFY(heldGet.overlaps(otherGet));
        QVERIFY(otherGet.overlaps(heldGet));
        // The later GET was sent after the held one had finished, so their times cannot meet. Over
        // all three the peak is therefore 2, from the held GET and the one for b.txt.
        QVERIFY(!heldGet.overlaps(laterGet));
        QCOMPARE(RequestLog::peakInFlight(gets), 2);
        QCOMPARE(RequestLog::peakInFlight({ otherGet, laterGet }), 1);
    }

    // One at a time, oldest first; the rest keep waiting with no effect on the tree.
    void releaseOneTakesTheOldest()
    {
        const int gate = _server->addGate("PUT", QStringLiteral("^/remote\\.php/dav/files/alice/Up/"));
        QVERIFY(_server->createDirectory(alice, QStringLiteral("/Up")));
        QSignalSpy held(_server.get(), &Server::requestHeld);
        // Declared inside the test function, so the replies are destroyed before cleanup() stops
        // the server.
        std::map<QString, std::unique_ptr<QNetworkReply>> puts;
        for (const QString name : { "1", "2", "3" })
            puts[name].reset(start("PUT", QStringLiteral("/Up/") + name, name.toUtf8()));
        // The three uploads run on parallel connections and may arrive in any order. The loop
        // below therefore takes the order from the recorded signals and not from the names.
        QTRY_COMPARE(held.size(), 3);
        QCOMPARE(_server->heldRequests(gate), 3);
        QCOMPARE(_server->tree(alice)->find(QStringLiteral("/Up"))->children.size(), size_t(0));

        for (int i = 0; i < 3; ++i) {
            // The third signal argument is the full request path: /remote.php/dav/files/alice/Up/2
            // gives the name 2.
            const QString path = held.at(i).at(2).toString();
            const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            QVERIFY(_server->releaseOne(gate));
            QVERIFY(waitFinished(puts[name].get()));
            QCOMPARE(_server->content(alice, QStringLiteral("/Up/") + name), name.toUtf8());
            // With three held at the start, 2, 1 and 0 remain after the rounds for i = 0, 1 and 2.
            QCOMPARE(_server->heldRequests(gate), 2 - i);
            for (int j = i + 1; j < 3; ++j) {
                const QString waiting = held.at(j).at(2).toString();
                // The tree knows paths without the DAV prefix, so the reported path is cut to
                // start at /Up/.
                QVERIFY(!_server->find(alice, waiting.mid(waiting.indexOf(QStringLiteral("/Up/")))));
            }
        }
        // With nothing left waiting, releaseOne() reports false.
        QVERIFY(!_server->releaseOne(gate));
        QCOMPARE(RequestLog::peakInFlight(_server->requests("PUT")), 3);
    }

    // A release from the signal itself comes before the connection begins to wait.
    void releasedWhileBeingHeld()
    {
        const int gate = _server->addGate("", QStringLiteral("/Docs/a\\.txt$"));
        // The lambda runs inside the emission itself, as sender and receiver share a thread. If
        // that early release were lost, the GET would stay held and the body below would not
        // arrive.
        connect(_server.get(), &Server::requestHeld, this, [this](int id) { _server->releaseOne(id); });
        QCOMPARE(_client->send("GET", dav(QStringLiteral("/Docs/a.txt"))).body, QByteArray("old"));
        QCOMPARE(_server->heldRequests(gate), 0);
    }

    // A client that gives up leaves nothing held, and its request never takes effect.
    void abandonedRequestIsDropped()
    {
        // An empty pattern matches every path.
        const int gate = _server->addGate("DELETE", QString());
        QSignalSpy held(_server.get(), &Server::requestHeld);
        std::unique_ptr<QNetworkReply> del(start("DELETE", QStringLiteral("/Docs/a.txt")));
        QVERIFY(held.wait());
        del->abort();
        // The server learns of the abort through its event loop, when the connection goes down, so
        // both counts are polled.
        QTRY_COMPARE(_server->heldRequests(gate), 0);
        QTRY_COMPARE(_server->requestsInFlight(), 0);
        QVERIFY(!_server->releaseOne(gate));
        QVERIFY(_server->find(alice, QStringLiteral("/Docs/a.txt")));
        const RecordedRequest logged = _server->requests("DELETE").first();
        QVERIFY(!logged.answered());
        QCOMPARE(logged.firstAnswerByteNs, qint64(-1));
    }

    // Answer times follow the real writes: a delayed answer starts late.
    void answerTimesOfADelayedAnswer()
    {
        _server->addFault(Fault::delay("GET", QString(), 300));
        QCOMPARE(_client->send("GET", dav(QStringLiteral("/Docs/a.txt"))).status, 200);
        const RecordedRequest r = _server->requests("GET").first();
        QVERIFY(r.receivedNs > 0);
        // The log counts in nanoseconds: a delay of 300 ms is 300000000. On failure the measured
        // gap is printed.
        QVERIFY2(r.firstAnswerByteNs - r.receivedNs >= 300 * 1000000LL, QByteArray::number(r.firstAnswerByteNs - r.receivedNs));
        QVERIFY(r.lastAnswerByteNs >= r.firstAnswerByteNs);
    }

    void peakInFlight_data()
    {
        QTest::addColumn<QList<RecordedRequest>>("requests");
        QTest::addColumn<int>("peak");
        QTest::newRow("none") << QList<RecordedRequest>() << 0;
        QTest::newRow("one after the other") << QList<RecordedRequest> { timed(0, 10), timed(20, 30) } << 1;
        // An end and a start at the same instant, here 10, do not count as overlapping.
        QTest::newRow("touching") << QList<RecordedRequest> { timed(0, 10), timed(10, 20) } << 1;
        QTest::newRow("nested") << QList<RecordedRequest> { timed(0, 100), timed(10, 20), timed(30, 40) } << 2;
        // From 20 to 30 the first three are open together. The fourth starts at 45, when just the
        // third is left, and does not raise the peak.
        QTest::newRow("staggered") << QList<RecordedRequest> { timed(0, 30), timed(10, 40), timed(20, 50), timed(45, 60) } << 3;
        QTest::newRow("out of order") << QList<RecordedRequest> { timed(20, 50), timed(0, 30), timed(10, 40) } << 3;
        // Without an answer the first request stays open for good. It meets the second and the
        // third one after the other, so the peak is 2 and not 3.
        QTest::newRow("never answered") << QList<RecordedRequest> { timed(0, -1), timed(100, 200), timed(300, 400) } << 2;
    }
    void peakInFlight()
    {
        QFETCH(QList<RecordedRequest>, requests);
        QFETCH(int, peak);
        QCOMPARE(RequestLog::peakInFlight(requests), peak);
        // Overlap agrees with the peak: a peak of one means no pair overlaps.
        bool anyOverlap = false;
        for (int i = 0; i < requests.size(); ++i) {
            for (int j = i + 1; j < requests.size(); ++j) {
                // overlaps() has to give the same result from either side.
                QCOMPARE(requests.at(i).overlaps(requests.at(j)), requests.at(j).overlaps(requests.at(i)));
                anyOverlap = anyOverlap || requests.at(i).overlaps(requests.at(j));
            }
        }
        QCOMPARE(anyOverlap, peak > 1);
    }
};

QTEST_GUILESS_MAIN(TestServerGate)
#include "testgate.moc"
