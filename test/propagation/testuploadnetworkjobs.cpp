// PUTFileJob and PollJob against the loopback server.

#include "common/journal/syncjournaldb.h"
#include "fixtures/netjobfixture.h"
#include "propagation/polljob.h"
#include "propagation/putfilejob.h"

#include <QBuffer>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace FHC;
using TestServer::Fault;

namespace {

const QString user = QStringLiteral("alice");

QJsonObject doc(const QString &status, const QJsonObject &more = QJsonObject())
{
    QJsonObject document = more;
    document.insert(QStringLiteral("status"), status);
    return document;
}

} // namespace

class TestUploadNetworkJobs : public QObject
{
    Q_OBJECT

    TestServer::Server _server;
    AccountPtr _account;
    QTemporaryDir _dbDir;
    std::unique_ptr<SyncJournalDb> _journal;

    /// A poll of `location` for "f.bin", with a stored record, run to its end; false when it never ends.
    bool poll(const QString &location, const SyncFileItemPtr &item, PollJob::Timing timing = fastTiming())
    {
        SyncJournalDb::PollInfo info;
        info._file = item->_file;
        info._url = location;
        info._modtime = 1600000000;
        info._fileSize = 1;
        _journal->setPollInfo(info);
        auto *job = new PollJob(_account, location, item, _journal.get(), QStringLiteral("/tmp/"));
        job->setTiming(timing);
        QSignalSpy finished(job, &PollJob::finishedSignal);
        job->start();
        return NetJobTest::waitFor(finished, 10000) && finished.count() == 1;
    }

    static PollJob::Timing fastTiming()
    {
        PollJob::Timing timing;
        timing.pendingInterval = std::chrono::milliseconds(50);
        timing.retryInterval = std::chrono::milliseconds(50);
        return timing;
    }

    bool hasPollRecord() { return !_journal->getPollInfos().isEmpty(); }

    static SyncFileItemPtr makeItem()
    {
        SyncFileItemPtr item(new SyncFileItem);
        item->_file = QStringLiteral("f.bin");
        return item;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        _server.addUser(user, QStringLiteral("pw"));
        _account = NetJobTest::makeAccount(_server, user);
    }

    void init()
    {
        _server.clearFaults();
        _server.log().clear();
        _journal = std::make_unique<SyncJournalDb>(_dbDir.filePath(QStringLiteral("journal.db")));
        QVERIFY(_journal->open());
        for (const auto &info : _journal->getPollInfos()) {
            SyncJournalDb::PollInfo gone;
            gone._file = info._file;
            _journal->setPollInfo(gone);
        }
    }

    void putByPathSendsHeadersUnchanged()
    {
        auto *device = new QBuffer;
        device->setData("hello");
        QVERIFY(device->open(QIODevice::ReadOnly));
        const QMap<QByteArray, QByteArray> headers { { "X-FH-Mtime", "1600000000" }, { "Content-Type", "application/octet-stream" },
            { "FH-Checksum", "SHA1:aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d" } };
        auto *job = new PUTFileJob(_account, QStringLiteral("dir/put.txt"), device, headers, 7);
        QCOMPARE(job->chunk(), 7);
        QSignalSpy finished(job, &PUTFileJob::finishedSignal);
        QSignalSpy destroyed(job, &QObject::destroyed);
        _server.createDirectory(user, QStringLiteral("dir"));
        job->start();
        QVERIFY(NetJobTest::waitFor(finished));
        QVERIFY(destroyed.wait());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(_server.content(user, QStringLiteral("dir/put.txt")), QByteArray("hello"));
        const auto puts = _server.requests("PUT");
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts[0].path, QStringLiteral("/remote.php/dav/files/alice/dir/put.txt"));
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            QCOMPARE(puts[0].headers.value(it.key()), it.value());
    }

    void putByUrlIgnoresPath()
    {
        auto *device = new QBuffer;
        device->setData("by url");
        QVERIFY(device->open(QIODevice::ReadOnly));
        QUrl url = _server.davUrl(user);
        url.setPath(url.path() + QStringLiteral("target.txt"));
        auto *job = new PUTFileJob(_account, url, device, {}, 0);
        QSignalSpy finished(job, &PUTFileJob::finishedSignal);
        job->start();
        QVERIFY(NetJobTest::waitFor(finished));
        QCOMPARE(_server.content(user, QStringLiteral("target.txt")), QByteArray("by url"));
        QCOMPARE(_server.requests("PUT").size(), 1);
    }

    void pollUrl_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("expected");
        QTest::newRow("leading slash") << "https://h.example:8443/sub/dir" << "/remote.php/dav/job-status/a/1"
                                       << "https://h.example:8443/remote.php/dav/job-status/a/1";
        QTest::newRow("no leading slash") << "https://h.example:8443/sub/dir" << "remote.php/dav/job-status/a/1"
                                          << "https://h.example:8443/remote.php/dav/job-status/a/1";
        QTest::newRow("query") << "http://h.example" << "/status?job=1&x=%2F" << "http://h.example/status?job=1&x=%2F";
        // The location is a path: nothing in it becomes a fragment, a host or credentials.
        QTest::newRow("hash stays in the path") << "http://h.example" << "/s/1#x" << "http://h.example/s/1%23x";
        QTest::newRow("account credentials stay out") << "http://bob:secret@h.example:81/x" << "/s/1" << "http://h.example:81/s/1";
        QTest::newRow("double slash is no host") << "http://h.example" << "//evil.example/s" << "http://h.example//evil.example/s";
    }
    void pollUrl()
    {
        QFETCH(QString, account);
        QFETCH(QString, location);
        QFETCH(QString, expected);
        const QUrl url = PollJob::pollUrl(QUrl(account), location);
        QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
        QCOMPARE(url.host(), QUrl(account).host());
        QVERIFY(url.userInfo().isEmpty());
    }

    void pollToSuccess_data()
    {
        QTest::addColumn<bool>("relative");
        QTest::newRow("leading slash") << false;
        QTest::newRow("no leading slash") << true;
    }
    void pollToSuccess()
    {
        QFETCH(bool, relative);
        QByteArray location = _server.addPollJob(user,
            { doc(QStringLiteral("init")), doc(QStringLiteral("started")),
                doc(QStringLiteral("finished"), { { QStringLiteral("fileId"), QStringLiteral("00042oc") }, { QStringLiteral("ETag"), QStringLiteral("W/\"abc-gzip\"") } }) });
        if (relative)
            location = location.mid(1);
        auto item = makeItem();
        PollJob::Timing timing = fastTiming();
        timing.pendingInterval = std::chrono::milliseconds(150);
        QVERIFY(poll(QString::fromUtf8(location), item, timing));
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(item->_fileId, QByteArray("00042oc"));
        QCOMPARE(item->_etag, QByteArray("abc"));
        QVERIFY(!hasPollRecord());
        const auto gets = _server.requests("GET");
        QCOMPARE(gets.size(), 3);
        QCOMPARE(gets[0].path, QString::fromUtf8(QByteArray(relative ? "/" : "") + location));
        for (int i = 1; i < gets.size(); ++i)
            QVERIFY(gets[i].time.msecsTo(gets[i - 1].time) <= -140);
    }

    void pollOutcome_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QJsonObject>("document");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("recordKept");
        const QString pattern = QStringLiteral("job-status");
        QTest::newRow("404") << Fault::respond("GET", pattern, 404) << QJsonObject() << int(SyncFileItem::NormalError) << 404 << QString() << false;
        QTest::newRow("503") << Fault::respond("GET", pattern, 503) << QJsonObject() << int(SyncFileItem::NormalError) << 503 << QString() << true;
        QTest::newRow("not json") << Fault::respond("GET", pattern, 200, "<html/>") << QJsonObject() << int(SyncFileItem::NormalError) << 0
                                  << QStringLiteral("Invalid JSON reply from the poll URL") << true;
        QTest::newRow("empty body") << Fault::respond("GET", pattern, 200) << QJsonObject() << int(SyncFileItem::NormalError) << 0
                                    << QStringLiteral("Invalid JSON reply from the poll URL") << true;
        QTest::newRow("error 423") << Fault() << doc(QStringLiteral("error"), { { QStringLiteral("errorCode"), 423 }, { QStringLiteral("errorMessage"), QStringLiteral("held by X") } })
                                   << int(SyncFileItem::FileLocked) << 423 << QStringLiteral("held by X") << false;
        QTest::newRow("error 412") << Fault() << doc(QStringLiteral("failed"), { { QStringLiteral("errorCode"), 412 }, { QStringLiteral("errorMessage"), QStringLiteral("pre") } })
                                   << int(SyncFileItem::SoftError) << 412 << QStringLiteral("pre") << false;
        QTest::newRow("error 500") << Fault() << doc(QStringLiteral("error"), { { QStringLiteral("errorCode"), 500 }, { QStringLiteral("errorMessage"), QStringLiteral("boom") } })
                                   << int(SyncFileItem::NormalError) << 500 << QStringLiteral("boom") << false;
    }
    void pollOutcome()
    {
        QFETCH(Fault, fault);
        QFETCH(QJsonObject, document);
        QFETCH(int, status);
        QFETCH(int, httpCode);
        QFETCH(QString, error);
        QFETCH(bool, recordKept);
        if (fault.status)
            _server.addFault(fault);
        const QByteArray location = _server.addPollJob(user, { document.isEmpty() ? doc(QStringLiteral("started")) : document });
        auto item = makeItem();
        QVERIFY(poll(QString::fromUtf8(location), item));
        QCOMPARE(int(item->_status), status);
        QCOMPARE(int(item->_httpErrorCode), httpCode);
        if (error.isEmpty())
            QVERIFY(!item->_errorString.isEmpty());
        else
            QCOMPARE(item->_errorString, error);
        QCOMPARE(hasPollRecord(), recordKept);
    }

    void closedConnectionPollsAgain()
    {
        // Twice: the network layer itself sends a GET once more on a closed connection.
        Fault closed = Fault::closeConnection("GET", QStringLiteral("job-status"));
        closed.times = 2;
        _server.addFault(closed);
        const QByteArray location = _server.addPollJob(user, { doc(QStringLiteral("finished"), { { QStringLiteral("ETag"), QStringLiteral("e1") } }) });
        auto item = makeItem();
        auto *job = new PollJob(_account, QString::fromUtf8(location), item, _journal.get(), QStringLiteral("/tmp/"));
        PollJob::Timing timing = fastTiming();
        timing.retryInterval = std::chrono::milliseconds(300);
        job->setTiming(timing);
        QSignalSpy finished(job, &PollJob::finishedSignal);
        job->start();
        QTRY_COMPARE(item->_status, SyncFileItem::NormalError);
        QVERIFY(finished.isEmpty());
        QVERIFY(!item->_errorString.isEmpty());
        QVERIFY(NetJobTest::waitFor(finished, 5000));
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(_server.requests("GET").size(), 3);
    }

    void unreachableHostIsFatal()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        auto account = NetJobTest::makeAccount(_server, user);
        QUrl url = _server.url();
        url.setPort(port);
        account->setUrl(url);
        SyncJournalDb::PollInfo info;
        info._file = QStringLiteral("f.bin");
        info._url = QStringLiteral("/remote.php/dav/job-status/alice/1");
        _journal->setPollInfo(info);
        auto item = makeItem();
        auto *job = new PollJob(account, info._url, item, _journal.get(), QStringLiteral("/tmp/"));
        job->setTiming(fastTiming());
        QSignalSpy finished(job, &PollJob::finishedSignal);
        job->start();
        QVERIFY(NetJobTest::waitFor(finished));
        QCOMPARE(item->_status, SyncFileItem::FatalError);
        QVERIFY(hasPollRecord());
    }
};

QTEST_GUILESS_MAIN(TestUploadNetworkJobs)
#include "testuploadnetworkjobs.moc"
