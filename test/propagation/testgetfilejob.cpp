// GETFileJob against the loopback server (and a raw socket server for a
// foreign origin), and the ETag of a reply.

#include "fixtures/netjobfixture.h"
#include "propagation/bandwidthmanager.h"
#include "propagation/bandwidthtestsupport.h"
#include "propagation/etagfromreply.h"
#include "propagation/getfilejob.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using namespace FHC;
using TestServer::Fault;
using TestServer::HttpResponse;

namespace {

const QString user = QStringLiteral("alice");
const QString file = QStringLiteral("f.bin");
// Anchored at the end only, so it matches the file under any directory but not "g.bin", which lets
// the redirect test reach its target without meeting the fault again.
const QString filePattern = QStringLiteral("f\\.bin$");

/// A GET fault that rewrites the server's own answer.
Fault rewriteGet(std::function<void(HttpResponse &)> transform)
{
    Fault fault;
    fault.method = "GET";
    fault.path = QRegularExpression(filePattern);
    fault.transform = std::move(transform);
    return fault;
}

/// What the owner sees when the job reports completion.
struct Outcome
{
    int finishedCount = 0;
    bool deleted = false;
    int httpStatus = 0;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    QString errorString;
    SyncFileItem::Status errorStatus = SyncFileItem::NoStatus;
    QByteArray etag;
    // Starts at -1 because 0 is a valid result, so a value that was never read cannot pass for a
    // download from the beginning. The read buffer size below does the same.
    qint64 resumeStart = -1;
    time_t lastModified = 0;
    QByteArray errorBody;
    qint64 replyReadBufferSize = -1;
};

/// Connects the owner's slot; the outcome is read there, as the file download does.
void observe(GETFileJob *job, Outcome *outcome)
{
    // The outcome is captured by pointer and written until the job is destroyed, so it has to
    // outlive the job. Everything is copied out here because the job and its reply are not
    // available to the test after the job has deleted itself.
    QObject::connect(job, &GETFileJob::finishedSignal, job, [job, outcome] {
        ++outcome->finishedCount;
        QNetworkReply *reply = job->reply();
        outcome->httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        outcome->networkError = reply->error();
        outcome->replyReadBufferSize = reply->readBufferSize();
        outcome->errorStatus = job->errorStatus();
        outcome->etag = job->etag();
        outcome->resumeStart = job->resumeStart();
        outcome->lastModified = job->lastModified();
        // For an HTTP error the text comes from parsing the body, which also hands over the body
        // bytes that were kept; below 400 the job's own error text is read and errorBody stays
        // empty.
        outcome->errorString = outcome->httpStatus >= 400 ? job->errorStringParsingBody(&outcome->errorBody) : job->errorString();
    });
    QObject::connect(job, &QObject::destroyed, [outcome] { outcome->deleted = true; });
}

/// Runs until the job has deleted itself.
bool waitForEnd(const Outcome &outcome)
{
    // The end is the job's destruction, not its signal. A job that reports completion but is not
    // deleted runs into the 20 second deadline and yields false, and a second signal sent before
    // deletion still shows up in finishedCount.
    QDeadlineTimer deadline(20000);
    while (!outcome.deleted && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return outcome.deleted;
}

/// Answers every connection with one canned HTTP answer and keeps the request heads.
class RawHttpServer : public QTcpServer
{
public:
    explicit RawHttpServer(const QByteArray &answer)
        : _answer(answer)
    {
        // No port is given, so the system picks a free one and url() has to ask serverPort() for
        // it.
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request head may arrive in several pieces, so the bytes are gathered per
                    // socket until the blank line that ends the head; until then nothing is
                    // answered.
                    _pending[socket] += socket->readAll();
                    const int end = _pending[socket].indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    // take() also removes the socket's entry, so an answered connection leaves
                    // nothing in _pending. The stored head excludes the blank line.
                    heads.append(_pending.take(socket).left(end));
                    socket->write(_answer);
                    // Closing this way still sends the bytes already written, so the answer is not
                    // cut short.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url(const QString &pathAndQuery) const
    {
        // The path is filled in last, so percent escapes in it are not taken for further
        // placeholders.
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(pathAndQuery));
    }

    QList<QByteArray> heads;

private:
    QByteArray _answer;
    QHash<QTcpSocket *, QByteArray> _pending;
};

QByteArray headerOf(const QByteArray &head, const QByteArray &name)
{
    // Splitting at "\n" leaves a "\r" on each line, which trimmed() removes. Names compare without
    // regard to case, the first match wins, and a missing header gives an empty array, just as an
    // empty one does.
    for (const QByteArray &line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

/// Collects every log line while it lives, with all of our categories on.
class LogCapture
{
public:
    LogCapture()
    {
        // A message handler is a plain function pointer and cannot capture, so it finds the object
        // through this static pointer. It is set before the handler is installed, and only one
        // capture may live at a time.
        _self = this;
        QLoggingCategory::setFilterRules(QStringLiteral("tidewell.*=true"));
        _previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
            _self->lines.append(message);
        });
    }
    ~LogCapture()
    {
        // The handler goes back before _self is cleared, so no message can reach the lambda with a
        // null pointer. The filter rules are emptied, not put back to an earlier value.
        qInstallMessageHandler(_previous);
        QLoggingCategory::setFilterRules(QString());
        _self = nullptr;
    }
    QStringList lines;

private:
    static LogCapture *_self;
    QtMessageHandler _previous;
};
LogCapture *LogCapture::_self = nullptr;

/// A reply whose headers the test sets.
class HeaderReply : public QNetworkReply
{
public:
    explicit HeaderReply(const QList<QPair<QByteArray, QByteArray>> &headers)
    {
        // setRawHeader() is protected in QNetworkReply, which is why a subclass is needed to build
        // a reply without any network. readData() reports the end at once, so there is no body.
        for (const auto &header : headers)
            setRawHeader(header.first, header.second);
        open(QIODevice::ReadOnly);
    }
    void abort() override { }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

} // namespace

using Headers = QList<QPair<QByteArray, QByteArray>>;

// QtTest runs init() and cleanup() around every data row, so each row gets its own server and
// account, while _dir and _content last for the whole run. Jobs created with new delete
// themselves, so their pointers must not be used after waitForEnd(); devices and outcomes belong
// to the test and outlive the job.
class TestGetFileJob : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    AccountPtr _account;
    QTemporaryDir _dir;
    const QByteArray _content = BandwidthTest::patternBytes(2000);

    QUrl davUrl(const QString &path) const { return _server->davUrl(user).resolved(QUrl(path)); }

    /// The temporary file of a download, holding `prefill` and opened to append.
    std::unique_ptr<QFile> openDevice(const QByteArray &prefill)
    {
        // The directory is shared by all tests, so the counter keeps a later device from reopening
        // the file of an earlier one.
        static int counter = 0;
        auto device = std::make_unique<QFile>(_dir.filePath(QStringLiteral("tmp%1").arg(++counter)));
        if (!device->open(QIODevice::WriteOnly) || device->write(prefill) != prefill.size())
            return nullptr;
        device->close();
        // The first open truncates and writes the prefill; the second appends, so that resumed
        // bytes land behind it. With a prefill of 1000 bytes, the tail of a 2000 byte file starts
        // at offset 1000.
        if (!device->open(QIODevice::WriteOnly | QIODevice::Append))
            return nullptr;
        return device;
    }
    static QByteArray contentOf(QFile &device)
    {
        // The device is open for writing only, so its buffer is flushed and the file is read
        // through a second handle. The marker text keeps a failed open from looking like an empty
        // file, which several tests expect.
        device.flush();
        QFile reader(device.fileName());
        return reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray("<unreadable>");
    }

    /// One GET of the test file into `device`, run to its end; it must finish exactly once.
    void fetchInto(QIODevice *device, Outcome *outcome, const QByteArray &expectedEtag = QByteArray(), qint64 resumeStart = 0)
    {
        auto job = new GETFileJob(_account, file, device, {}, expectedEtag, resumeStart);
        observe(job, outcome);
        job->start();
        // A failing check here returns from this helper alone. Callers that go on to inspect the
        // outcome therefore look at QTest::currentTestFailed() first.
        QVERIFY(waitForEnd(*outcome));
        QCOMPARE(outcome->finishedCount, 1);
    }

private slots:
    void init()
    {
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->start());
        _server->addUser(user, QStringLiteral("pw"));
        // The modification time is fixed because download() compares it with what the job reports.
        // The server has to be running and filled before the account is made for it.
        _server->createFile(user, file, _content, 1600000000);
        _server->createFile(user, QStringLiteral("g.bin"), "other content");
        _account = NetJobTest::makeAccount(*_server, user);
    }
    void cleanup()
    {
        _account.clear();
        _server.reset();
    }

    // "FH-ETag" wins over "ETag"; both are normalised.
    void etagFromReply_data()
    {
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QByteArray>("etag");

        QTest::newRow("none") << Headers {} << QByteArray();
        QTest::newRow("ETag only") << Headers { { "ETag", "\"abc\"" } } << QByteArray("abc");
        // Three things are stripped here: the weak prefix "W/", the quotes and the "-gzip" suffix,
        // which leaves "abc".
        QTest::newRow("weak gzip ETag") << Headers { { "ETag", "W/\"abc-gzip\"" } } << QByteArray("abc");
        QTest::newRow("FH-ETag only") << Headers { { "FH-ETag", "\"fh\"" } } << QByteArray("fh");
        QTest::newRow("both equal") << Headers { { "ETag", "\"same\"" }, { "FH-ETag", "\"same\"" } } << QByteArray("same");
        QTest::newRow("both differ") << Headers { { "ETag", "\"proxy\"" }, { "FH-ETag", "\"fh\"" } } << QByteArray("fh");
        // An FH-ETag that is present but empty does not count, so the plain ETag is used.
        QTest::newRow("empty FH-ETag") << Headers { { "ETag", "\"e\"" }, { "FH-ETag", "" } } << QByteArray("e");
        QTest::newRow("lower-case names") << Headers { { "etag", "\"e\"" }, { "fh-etag", "\"fh\"" } } << QByteArray("fh");
    }
    void etagFromReply()
    {
        QFETCH(Headers, headers);
        QFETCH(QByteArray, etag);
        HeaderReply reply(headers);
        QCOMPARE(getEtagFromReply(&reply), etag);
    }

    // One GET: which headers go out, what reaches the device and what the owner reads.
    void download_data()
    {
        QTest::addColumn<qint64>("resumeStart");
        QTest::addColumn<QByteArray>("expectedEtag"); // "server": the file's own
        QTest::addColumn<QList<Fault>>("faults");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QString>("error"); // the job's own error text; empty: none
        QTest::addColumn<QByteArray>("deviceContent"); // "prefill": as before; "all": the whole file
        QTest::addColumn<qint64>("resumeStartAfter");

        const QList<Fault> none;
        QTest::newRow("whole file") << qint64(0) << QByteArray() << none << 200 << "" << QByteArray("all") << qint64(0);
        // The device already holds bytes 0 to 999 and the request asks for "bytes=1000-", so the
        // remaining 1000 bytes complete the 2000 byte file.
        QTest::newRow("resume 206") << qint64(1000) << QByteArray("server") << none << 206 << "" << QByteArray("all") << qint64(1000);
        // The partial answer is turned into a 200 with the full body. The job must drop the 1000
        // bytes already in the device and set its resume start back to 0; appending instead would
        // leave 3000 bytes.
        QTest::newRow("range ignored starts over")
            << qint64(1000) << QByteArray("server") << QList<Fault> { rewriteGet([this](HttpResponse &r) {
                   r.status = 200;
                   r.headers.remove("Content-Range");
                   r.bodyDevice.reset();
                   r.body = _content;
               }) }
            << 200 << "" << QByteArray("all") << qint64(0);
        // The job asked for offset 1000 but the answer claims to start at 0. Writing it would put
        // the wrong bytes behind the prefill, so the device must stay as it was.
        QTest::newRow("wrong content-range start")
            << qint64(1000) << QByteArray("server")
            << QList<Fault> { rewriteGet([](HttpResponse &r) { r.headers.set("Content-Range", "bytes 0-999/2000"); }) } << 206
            << "Server returned wrong content-range" << QByteArray("prefill") << qint64(1000);
        QTest::newRow("changed etag on resume") << qint64(1000) << QByteArray("old") << none << 206
                                                << "We received a different E-Tag for resuming. Retrying next time." << QByteArray("prefill")
                                                << qint64(1000);
        QTest::newRow("no etag") << qint64(0) << QByteArray() << QList<Fault> { rewriteGet([](HttpResponse &r) {
            r.headers.remove("ETag");
            r.headers.remove("FH-ETag");
        }) } << 200 << "No E-Tag received from server, check Proxy/Gateway"
                                 << QByteArray("prefill") << qint64(0);
        // The server itself refuses offset 5000 in a 2000 byte file. For such an HTTP error, as
        // for the 404 below, the job sets no error status of its own, hence the empty error text
        // in the row.
        QTest::newRow("416 beyond the end") << qint64(5000) << QByteArray("server") << none << 416 << "" << QByteArray("prefill") << qint64(5000);
        QTest::newRow("404") << qint64(0) << QByteArray() << QList<Fault> { Fault::davError("GET", filePattern, 404, QStringLiteral("Sabre\\DAV\\Exception\\NotFound"), QStringLiteral("gone")) }
                             << 404 << "" << QByteArray("prefill") << qint64(0);
    }
    void download()
    {
        QFETCH(qint64, resumeStart);
        QFETCH(QByteArray, expectedEtag);
        QFETCH(QList<Fault>, faults);
        QFETCH(int, httpStatus);
        QFETCH(QString, error);
        QFETCH(QByteArray, deviceContent);
        QFETCH(qint64, resumeStartAfter);

        for (const Fault &fault : faults)
            _server->addFault(fault);
        const QByteArray serverEtag = _server->find(user, file)->etag;
        // QtTest calls the data function before init(), when no server exists yet, so the row can
        // only name the ETag and the real value is put in here.
        if (expectedEtag == "server")
            expectedEtag = serverEtag;
        // Capped at 1000 bytes: a resume start of 0 gives an empty device, 1000 gives the first
        // half of the file, and 5000 still gives 1000 bytes.
        const QByteArray prefill = _content.left(static_cast<int>(qMin<qint64>(resumeStart, 1000)));
        auto device = openDevice(prefill);
        QVERIFY(device);

        Outcome outcome;
        fetchInto(device.get(), &outcome, expectedEtag, resumeStart);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(outcome.httpStatus, httpStatus);
        if (error.isEmpty()) {
            QCOMPARE(outcome.errorStatus, SyncFileItem::NoStatus);
        } else {
            QCOMPARE(outcome.errorString, error);
            QCOMPARE(outcome.errorStatus, SyncFileItem::NormalError);
            // In these rows the HTTP exchange itself succeeded; the cancelled state shows that the
            // job aborted the reply after judging its headers.
            QCOMPARE(outcome.networkError, QNetworkReply::OperationCanceledError);
        }
        QCOMPARE(outcome.resumeStart, resumeStartAfter);
        QCOMPARE(contentOf(*device), deviceContent == "all" ? _content : prefill);
        if (deviceContent == "all") {
            QCOMPARE(outcome.etag, serverEtag);
            QCOMPARE(qint64(outcome.lastModified), qint64(1600000000));
        }

        const auto gets = _server->requests("GET");
        // Exactly one request also shows that the job does not retry by itself after an error.
        QCOMPARE(gets.size(), 1);
        const QByteArray range = resumeStart > 0 ? "bytes=" + QByteArray::number(resumeStart) + '-' : QByteArray();
        QCOMPARE(gets[0].header("Range"), range);
        QCOMPARE(gets[0].header("Accept-Ranges"), resumeStart > 0 ? QByteArray("bytes") : QByteArray());
        QVERIFY(!gets[0].headers.contains("If-Match"));
    }

    // A redirect's own body is never written; the answer it leads to is judged afresh.
    void redirectWritesOnlyTheTarget()
    {
        // The redirect carries 5000 bytes of its own, so if any of them were written the exact
        // comparison with g.bin's content below would fail.
        _server->addFault(Fault::respond("GET", filePattern, 302, QByteArray(5000, 'R'),
            [this] {
                TestServer::HttpHeaders headers;
                headers.set("Location", davUrl(QStringLiteral("g.bin")).toEncoded());
                return headers;
            }()));
        auto device = openDevice(QByteArray());
        Outcome outcome;
        fetchInto(device.get(), &outcome);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(outcome.httpStatus, 200);
        QCOMPARE(contentOf(*device), QByteArray("other content"));
        QCOMPARE(outcome.etag, _server->find(user, QStringLiteral("g.bin"))->etag);
    }

    // An error body is read for the owner up to its cap; the rest is dropped
    // as it arrives, neither written nor held in the reply.
    void errorBodyIsCapped_data()
    {
        QTest::addColumn<int>("bodySize");
        QTest::newRow("small") << 300;
        // The sizes lie below, at and above the cap, so both an early cut and a missing one would
        // be noticed.
        QTest::newRow("exactly the cap") << int(GETFileJob::errorBodyLimit);
        QTest::newRow("three times the cap") << int(3 * GETFileJob::errorBodyLimit);
    }
    void errorBodyIsCapped()
    {
        QFETCH(int, bodySize);
        QByteArray body = ">Sabre\\DAV\\Exception\\ServiceUnavailable<";
        // The marker at the front is 40 bytes and the filler makes up the rest: a size of 300 adds
        // 260. bodySize must not be smaller than the marker, or the filler length turns negative.
        body += QByteArray(bodySize - body.size(), 'z');
        _server->addFault(Fault::respond("GET", filePattern, 503, body));

        auto device = openDevice(QByteArray());
        Outcome outcome;
        fetchInto(device.get(), &outcome);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(outcome.httpStatus, 503);
        QCOMPARE(outcome.errorStatus, SyncFileItem::NoStatus);
        QCOMPARE(outcome.errorBody.size(), int(qMin<qint64>(bodySize, GETFileJob::errorBodyLimit)));
        // What is kept must be the beginning of the body, where the exception name stands; the
        // excess is lost from the end.
        QVERIFY(body.startsWith(outcome.errorBody));
        QCOMPARE(outcome.replyReadBufferSize, qint64(16384));
        QCOMPARE(contentOf(*device), QByteArray());
    }

    // The hooks the bandwidth manager drives: nothing is read inside its call,
    // a choked job reads nothing, a limited one no more than its quota.
    void bandwidthHooks()
    {
        // Far larger than the 16384 byte read buffer, so the reply cannot hold the whole body and
        // the job has to keep reading to finish.
        const QByteArray big = BandwidthTest::patternBytes(200000);
        _server->createFile(user, file, big);
        auto device = openDevice(QByteArray());
        Outcome outcome;
        auto job = new GETFileJob(_account, file, device.get(), {}, QByteArray(), 0);
        observe(job, &outcome);
        BandwidthLimitedDownload *hooks = job;
        QCOMPARE(hooks->downloadObject(), job);
        // Choked before the start, so no byte can reach the device before the first check.
        hooks->setChoked(true);
        job->start();

        // Choked: the body waits in the reply, which holds one small piece,
        // so the transport stops receiving too.
        QTRY_VERIFY(job->reply() && job->reply()->bytesAvailable() > 0);
        QCOMPARE(device->size(), qint64(0));
        QCOMPARE(job->reply()->readBufferSize(), qint64(16384));

        // Queued calls to one object run in the order they were posted. Once the flag is set, all
        // earlier readings and the extra one have run, so an unchanged device size shows that the
        // quota held and not that the test looked too early.
        const auto settle = [job] {
            // Runs after every reading queued so far, and one more of its own.
            QMetaObject::invokeMethod(job, "slotReadyRead", Qt::QueuedConnection);
            bool reached = false;
            QMetaObject::invokeMethod(job, [&reached] { reached = true; }, Qt::QueuedConnection);
            QTRY_VERIFY(reached);
        };

        // The limit is switched on before the choke is lifted, so the job is at no moment free to
        // read without a quota.
        hooks->setBandwidthLimited(true);
        hooks->setChoked(false);
        settle();
        QCOMPARE(device->size(), qint64(0)); // limited with quota 0

        hooks->giveBandwidthQuota(5000);
        QCOMPARE(device->size(), qint64(0)); // not inside the manager's call
        // More than 5000 bytes may be waiting in the reply, yet the device must stop at exactly
        // the quota; settle() then gives the job another chance to exceed it.
        QTRY_COMPARE(device->size(), qint64(5000));
        settle();
        QCOMPARE(device->size(), qint64(5000));
        QCOMPARE(hooks->currentDownloadPosition(), qint64(5000));

        hooks->giveBandwidthQuota(3000); // replaces, does not add
        // The first quota is used up, so the new one takes the device from 5000 to 8000 bytes.
        QTRY_COMPARE(device->size(), qint64(8000));
        settle();
        QCOMPARE(device->size(), qint64(8000));

        QCOMPARE(job->reply()->readBufferSize(), qint64(16384));
        // Unlike a quota, which is acted on later, the new buffer size must be in place as soon as
        // this call returns. Lifting the limit also lets the rest of the body flow, so the job can
        // end.
        hooks->setBandwidthLimited(false);
        // Unmetered, the body comes in large pieces.
        QCOMPARE(job->reply()->readBufferSize(), qint64(256 * 1024));
        QVERIFY(waitForEnd(outcome));
        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(contentOf(*device), big);
    }

    // With a manager the job registers on start, takes the manager's grants and
    // leaves the manager when it ends.
    void bandwidthManagerRegistration_data()
    {
        // The sign selects the mode: a positive value takes the absolute branch below, a negative
        // one the relative branch.
        QTest::addColumn<int>("downloadLimit");
        QTest::newRow("absolute limit") << 5000;
        QTest::newRow("relative limit") << -50;
    }
    void bandwidthManagerRegistration()
    {
        QFETCH(int, downloadLimit);
        const QByteArray big = BandwidthTest::patternBytes(100000);
        _server->createFile(user, file, big);
        BandwidthTest::PropagatorHolder holder(0, downloadLimit);
        auto manager = holder.makeManager();
        // The timer slots are called by hand throughout, so the test does not wait for real
        // intervals. This call makes the manager take over the limit held by the propagator.
        manager->switchingTimerExpired();
        QCOMPARE(manager->currentDownloadLimit(), qint64(downloadLimit));

        auto device = openDevice(QByteArray());
        Outcome outcome;
        auto job = new GETFileJob(_account, file, device.get(), {}, QByteArray(), 0);
        observe(job, &outcome);
        // The manager has to be set before start(), because that is where the job registers with
        // it.
        job->setBandwidthManager(manager.get());
        job->start();
        QTRY_VERIFY(job->reply() && job->reply()->bytesAvailable() > 0);
        // One forced reading, followed by a flag posted behind it. Only when the flag is set does
        // an empty device prove that the job had its chance and held back.
        QMetaObject::invokeMethod(job, "slotReadyRead", Qt::QueuedConnection);
        bool reached = false;
        QMetaObject::invokeMethod(job, [&reached] { reached = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(reached);
        QCOMPARE(device->size(), qint64(0)); // registered limited (and choked when relative)

        if (downloadLimit > 0) {
            manager->absoluteLimitTimerExpired();
            // One tick grants the whole limit to the single registered job, so the device reaches
            // exactly 5000 bytes.
            QTRY_COMPARE(device->size(), qint64(downloadLimit));
        } else {
            manager->relativeDownloadDelayTimerExpired(); // the job is measured at full speed
            // The amount read while measuring depends on timing, so any progress is accepted here.
            QTRY_VERIFY(device->size() > 0);
        }

        // With the limit taken away the manager releases the job, which can then fetch the rest of
        // the 100000 bytes.
        holder.propagator._downloadLimit = 0;
        manager->switchingTimerExpired();
        QVERIFY(waitForEnd(outcome));
        QCOMPARE(contentOf(*device), big);
        // Unregistered: the manager's ticks reach no deleted job.
        holder.propagator._downloadLimit = 1000;
        // A limit is set again first, so that these ticks take the manager through its limiting
        // paths. There is nothing to compare: a job still listed would be used after its deletion.
        manager->switchingTimerExpired();
        manager->absoluteLimitTimerExpired();
        manager->relativeDownloadDelayTimerExpired();
    }

    void currentDownloadPosition_data()
    {
        QTest::addColumn<qint64>("resumeStart");
        QTest::addColumn<qint64>("devicePosition");
        QTest::addColumn<qint64>("position");
        // The position is the larger of the two values: 1500 against a resume start of 1000 gives
        // 1500, while 800 in the next row gives 1000.
        QTest::newRow("device ahead") << qint64(1000) << qint64(1500) << qint64(1500);
        QTest::newRow("device behind") << qint64(1000) << qint64(800) << qint64(1000);
        QTest::newRow("fresh") << qint64(0) << qint64(0) << qint64(0);
    }
    void currentDownloadPosition()
    {
        QFETCH(qint64, resumeStart);
        QFETCH(qint64, devicePosition);
        QFETCH(qint64, position);
        QBuffer device;
        device.setData(QByteArray(2000, 'b'));
        QVERIFY(device.open(QIODevice::ReadWrite));
        QVERIFY(device.seek(devicePosition));
        // This job is never started, so it can live on the stack and needs no answer from the
        // server.
        GETFileJob job(_account, file, &device, {}, QByteArray(), resumeStart);
        QCOMPARE(job.currentDownloadPosition(), position);
    }

    // A direct download URL: the account's credentials and cookies go only to
    // the account's origin, the server-given cookie goes along, a foreign
    // server's cookies stay out of the account's jar, and the log holds
    // neither the query nor a cookie.
    void directDownload_data()
    {
        QTest::addColumn<bool>("foreign");
        QTest::newRow("foreign origin") << true;
        QTest::newRow("account origin") << false;
    }
    void directDownload()
    {
        QFETCH(bool, foreign);
        const QByteArray body = "direct body";
        // Besides the body, the answer brings an ETag and a cookie, both of which the job must
        // keep away from the account's data.
        RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\nETag: \"direct\"\r\nSet-Cookie: foreign=planted; Path=/\r\nConnection: close\r\n\r\n" + body);
        QVERIFY(raw.isListening());

        QNetworkCookieJar *jar = _account->networkAccessManager()->cookieJar();
        // The jar is filled in advance so that sending account cookies would be visible: this one
        // must turn up in the request to the account's origin and be absent from the foreign one.
        QVERIFY(jar->setCookiesFromUrl({ QNetworkCookie("acct", "JARSECRET") }, _server->url()));

        QUrl url = foreign ? raw.url(QStringLiteral("/dl/file.bin?token=QUERYSECRET"))
                           : davUrl(file);
        if (!foreign)
            url.setQuery(QStringLiteral("token=QUERYSECRET"));
        const QMap<QByteArray, QByteArray> headers { { "Cookie", "given=COOKIESECRET" } };

        auto device = openDevice(QByteArray());
        Outcome outcome;
        {
            // The inner scope ends the capture before the remaining checks, so their messages go
            // through the normal handler again. A check that fails inside the scope also restores
            // it, since returning runs the destructor.
            LogCapture log;
            auto job = new GETFileJob(_account, url, device.get(), headers, QByteArray(), 0);
            observe(job, &outcome);
            job->start();
            QVERIFY(waitForEnd(outcome));
            for (const QString &line : qAsConst(log.lines)) {
                QVERIFY2(!line.contains(QLatin1String("QUERYSECRET")), qPrintable(line));
                // The planted query, given cookie and jar cookie values all contain this word, so
                // one search covers the three of them.
                QVERIFY2(!line.contains(QLatin1String("SECRET")), qPrintable(line));
            }
            // Without any captured line the loop above would pass without having checked anything.
            QVERIFY(!log.lines.isEmpty());
        }

        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.httpStatus, 200);
        QCOMPARE(outcome.etag, QByteArray()); // a direct download's ETag is not the file's
        QCOMPARE(contentOf(*device), foreign ? body : _content);

        QByteArray authorization;
        QByteArray cookie;
        if (foreign) {
            QCOMPARE(raw.heads.size(), 1);
            authorization = headerOf(raw.heads[0], "Authorization");
            cookie = headerOf(raw.heads[0], "Cookie");
        } else {
            const auto gets = _server->requests("GET");
            QCOMPARE(gets.size(), 1);
            authorization = gets[0].header("Authorization");
            cookie = gets[0].header("Cookie");
        }
        // The header must be missing for the foreign origin and present for the account's own; the
        // comparison covers both rows.
        QCOMPARE(authorization.isEmpty(), foreign);
        QVERIFY2(cookie.contains("given=COOKIESECRET"), cookie.constData());
        QCOMPARE(cookie.contains("acct=JARSECRET"), !foreign);
        for (const QNetworkCookie &stored : jar->cookiesForUrl(_server->url()))
            QVERIFY2(stored.name() != "foreign", stored.toRawForm().constData());
    }

    // The job's time-out aborts the reply as a fatal error.
    void timeout()
    {
        // The gate holds the request at the server, so no answer can arrive and the time-out is
        // the only thing that ends the job.
        const int gate = _server->addGate("GET", filePattern);
        auto device = openDevice(QByteArray());
        Outcome outcome;
        auto job = new GETFileJob(_account, file, device.get(), {}, QByteArray(), 0);
        observe(job, &outcome);
        job->start();
        QTRY_COMPARE(_server->heldRequests(gate), 1);
        // Shortened only after the server holds the request, so that the time-out meets a reply
        // waiting for its answer and not one that has yet to be sent.
        job->setTimeout(1);
        QVERIFY(waitForEnd(outcome));
        _server->releaseGate(gate);
        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.errorString, QStringLiteral("Connection Timeout"));
        // A time-out is ranked higher than the aborts in download(), which report a NormalError.
        QCOMPARE(outcome.errorStatus, SyncFileItem::FatalError);
        QCOMPARE(contentOf(*device), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestGetFileJob)
#include "testgetfilejob.moc"
