// PropagateDownloadFile when things go wrong: an unreachable or slow server,
// answers cut short, a full disk, a compressed answer, a cancelled reply, a
// failed rename, a local edit during the transfer, and the download limit.

#include "common/journal/syncjournaldb.h"
#include "config/filesystem.h"
#include "fixtures/downloadfixture.h"
#include "propagation/downloadtmpfilename.h"
#include "propagation/getfilejob.h"
#include "propagation/propagatedownloadfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <sys/resource.h>

using namespace DownloadTest;

namespace {

/// The time discovery saw on local files, well before any edit a test makes.
const qint64 discoveredMtime = 1600000000;

QByteArray sha1Of(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

/// The item as discovery makes it when the local file is as it is now.
SyncFileItemPtr downItemOverLocal(Fixture &f, const QString &path, SyncInstructions instruction)
{
    SyncFileItemPtr item = downItem(f, path, instruction);
    item->_previousSize = QFileInfo(f.localPath(path)).size();
    item->_previousModtime = FileSystem::getModTime(f.localPath(path));
    return item;
}

/**
 * The answer a transparently decompressing transport hands over for a
 * gzip-encoded file: the decoded bytes, with the Content-Length of the
 * compressed body still among the headers, as Qt leaves it over HTTP/2.
 * The loopback server speaks only HTTP/1.1, so the reply is made here.
 */
class DecodedGzipReply : public QNetworkReply
{
public:
    DecodedGzipReply(const QNetworkRequest &request, const QByteArray &decoded, const QByteArray &etag, bool http2)
        : _body(decoded)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        setAttribute(QNetworkRequest::Http2WasUsedAttribute, http2);
        setRawHeader("ETag", '"' + etag + '"');
        setRawHeader("Content-Encoding", "gzip");
        setRawHeader("Content-Length", QByteArray::number(decoded.size() / 4));
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit metaDataChanged();
                emit readyRead();
                setFinished(true);
                emit finished();
            },
            Qt::QueuedConnection);
    }
    void abort() override { }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return _body.size() - _read + QNetworkReply::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, _body.size() - _read);
        memcpy(data, _body.constData() + _read, static_cast<size_t>(n));
        _read += n;
        return n;
    }

private:
    QByteArray _body;
    qint64 _read = 0;
};

/// Credentials whose access manager answers the GET of `path` with a DecodedGzipReply.
class DecodedGzipCredentials : public NetJobTest::TestCredentials
{
public:
    DecodedGzipCredentials(const QString &path, const QByteArray &decoded, const QByteArray &etag, bool http2)
        : TestCredentials(RemoteJobTest::user, QStringLiteral("pw"))
        , _path(path)
        , _decoded(decoded)
        , _etag(etag)
        , _http2(http2)
    {
    }
    QNetworkAccessManager *createQNAM() const override
    {
        class Manager : public NetJobTest::BasicAccessManager
        {
        public:
            Manager(const QUrl &origin, const DecodedGzipCredentials *owner)
                : BasicAccessManager(origin, "Basic " + QByteArray("alice:pw").toBase64())
                , _owner(*owner)
            {
            }

        protected:
            QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
            {
                if (op == GetOperation && request.url().path().endsWith(QLatin1Char('/') + _owner._path))
                    return new DecodedGzipReply(request, _owner._decoded, _owner._etag, _owner._http2);
                return BasicAccessManager::createRequest(op, request, data);
            }

        private:
            const DecodedGzipCredentials &_owner;
        };
        return new Manager(_account ? _account->url() : QUrl(), this);
    }

private:
    QString _path;
    QByteArray _decoded;
    QByteArray _etag;
    bool _http2;
};

/// A port on which nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

/// Restores the process-wide request time-out when it goes.
struct HttpTimeoutGuard
{
    explicit HttpTimeoutGuard(int seconds) { AbstractNetworkJob::setHttpTimeout(seconds); }
    ~HttpTimeoutGuard() { AbstractNetworkJob::setHttpTimeout(_previous); }
    int _previous = AbstractNetworkJob::httpTimeout();
};

const char diskFullChildMarker[] = "QUAYSTONE_DOWNLOAD_DISK_FULL_CHILD";

} // namespace

class TestPropagateDownloadFailures : public QObject
{
    Q_OBJECT

private slots:
    // A server that cannot be reached, or does not answer in time, stops the
    // run; the empty temporary file and its entry go.
    void serverUnreachable_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("error");

        QTest::newRow("time-out") << false << QStringLiteral("Connection Timeout");
        QTest::newRow("connection refused") << true << QString();
    }
    void serverUnreachable()
    {
        QFETCH(bool, refused);
        QFETCH(QString, error);

        Fixture f;
        const QString path = QStringLiteral("u.bin");
        f.server.createFile(user, path, patterned(4000), serverMtime);
        HttpTimeoutGuard timeout(1);
        int gate = 0;
        if (refused) {
            QUrl url = f.account->url();
            url.setPort(closedPort());
            f.account->setUrl(url);
        } else {
            gate = f.server.addGate("GET", QStringLiteral("u\\.bin$"));
        }

        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = f.run({ downItem(f, path) });
        if (gate)
            f.server.releaseGate(gate);
        verifyFailure(outcome, path, SyncFileItem::FatalError, error, false);
        QVERIFY(!outcome.success);
        if (!refused) {
            QCOMPARE(f.requests("GET").size(), 1);
            QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
        }
        QVERIFY(!QFileInfo::exists(f.localPath(path)));
        QCOMPARE(leftoverTemporaries(f.localPath()), QStringList());
        QVERIFY(!f.journal->getDownloadInfo(path)._valid);
    }

    // The time-out counts silence, not duration: a body that keeps coming
    // slowly outlasts it.
    void steadyBodyOutlastsTimeout()
    {
        Fixture f;
        const QString path = QStringLiteral("steady.bin");
        const QByteArray content = patterned(60000);
        f.server.createFile(user, path, content, serverMtime);
        f.server.addFault(Fault::throttle("GET", QStringLiteral("steady\\.bin$"), 40000));
        HttpTimeoutGuard timeout(1);

        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = f.run({ downItem(f, path) });
        QCOMPARE(int(outcome.item(path)->_status), int(SyncFileItem::Success));
        QVERIFY2(clock.elapsed() > 1200, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(readFile(f.localPath(path)), content);
    }

    // An answer that ends before its Content-Length, that claims no body for
    // the rest of a partial file, or whose body matches its Content-Length
    // but not the size listed for its version (a broken proxy cut or padded
    // it), is not put in place; the next run completes the file byte for
    // byte, from the start where what is here cannot be trusted.
    void incompleteAnswer_data()
    {
        const QString pattern = QStringLiteral("s\\.bin$");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<qint64>("partial");
        QTest::addColumn<bool>("direct");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<qint64>("keptBytes"); // -1: no temporary file stays

        Fault shortBody = Fault::truncateBody("GET", pattern, 3000);
        shortBody.headers.set("Content-Length", "8000");
        QTest::newRow("short body") << shortBody << qint64(0) << false << int(SyncFileItem::NormalError) << QString() << qint64(3000);
        Fault shortRest = Fault::truncateBody("GET", pattern, 3000);
        shortRest.headers.set("Content-Length", "7000");
        QTest::newRow("short body on resume") << shortRest << qint64(1000) << false << int(SyncFileItem::NormalError) << QString() << qint64(4000);
        QTest::newRow("empty body on resume") << Fault::setHeader("GET", pattern, "Content-Length", "0") << qint64(1000) << false
                                              << int(SyncFileItem::SoftError)
                                              << QStringLiteral("Broken webserver returning empty content length for non-empty file on resume")
                                              << qint64(-1);

        const QString incomplete = QStringLiteral("The file could not be downloaded completely.");
        const int normal = SyncFileItem::NormalError;
        QTest::newRow("cut short, length to match") << Fault::truncateBody("GET", pattern, 10) << qint64(0) << false << normal << incomplete << qint64(-1);
        QTest::newRow("cut short, length to match, on resume")
            << Fault::truncateBody("GET", pattern, 10) << qint64(1000) << false << normal << incomplete << qint64(-1);
        QTest::newRow("padded, length to match") << Fault::replaceInBody("GET", pattern, QStringLiteral("^"), QStringLiteral("padding")) << qint64(0)
                                                 << false << normal << incomplete << qint64(-1);
        QTest::newRow("direct download cut short, length to match")
            << Fault::truncateBody("GET", QStringLiteral("^/direct/"), 10) << qint64(0) << true << normal << incomplete << qint64(-1);
    }
    void incompleteAnswer()
    {
        QFETCH(Fault, fault);
        QFETCH(qint64, partial);
        QFETCH(bool, direct);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(qint64, keptBytes);

        Fixture f;
        const QString path = QStringLiteral("s.bin");
        const QByteArray content = patterned(8000);
        f.server.createFile(user, path, content, serverMtime);
        if (partial > 0)
            leavePartialDownload(f, path, content.left(static_cast<int>(partial)));
        // A direct download's answer carries no ETag to tell its version by.
        const QString url = direct ? f.server.url().toString() + QStringLiteral("/direct/s") : QString();
        if (direct)
            QVERIFY(f.server.setDirectDownload(user, path, url, QString()));
        const auto item = [&] {
            SyncFileItemPtr down = downItem(f, path);
            down->_directDownloadUrl = url;
            return down;
        };
        f.server.addFault(fault);

        const Outcome outcome = f.run({ item() });
        const auto done = outcome.item(path);
        if (keptBytes > 0 && done->_status == SyncFileItem::SoftError) {
            // Qt may end a cut body without a transport error; the size check then catches it.
            QCOMPARE(done->_errorString, QStringLiteral("The file could not be downloaded completely."));
            QVERIFY(outcome.resyncNeeded);
        } else {
            verifyFailure(outcome, path, status, error, false);
        }
        QVERIFY(!QFileInfo::exists(f.localPath(path)));
        QVERIFY(!f.row(path).isValid());
        const SyncJournalDb::DownloadInfo left = f.journal->getDownloadInfo(path);
        if (keptBytes >= 0) {
            QVERIFY(left._valid);
            QCOMPARE(readFile(f.localPath(left._tmpfile)), content.left(static_cast<int>(keptBytes)));
        } else {
            QCOMPARE(leftoverTemporaries(f.localPath()), QStringList());
        }

        const Outcome next = f.run({ item() });
        QCOMPARE(int(next.item(path)->_status), int(SyncFileItem::Success));
        QCOMPARE(f.requests("GET").last().headers.value("Range"),
            keptBytes > 0 ? "bytes=" + QByteArray::number(keptBytes) + '-' : QByteArray());
        QCOMPARE(sha1Of(readFile(f.localPath(path))), sha1Of(content));
        QCOMPARE(leftoverTemporaries(f.localPath()), QStringList());
        QVERIFY(!f.journal->getDownloadInfo(path)._valid);
    }

    // A file that changed on the server after it was listed is taken, but no
    // listing vouches for its body: cut short, it can even have the listed
    // size. It keeps the listed ETag, and the next run fetches the new
    // version whole.
    void serverChangeAfterListingIsCheckedAgain_data()
    {
        QTest::addColumn<QByteArray>("listed");
        QTest::addColumn<QByteArray>("newer");
        QTest::addColumn<int>("cutTo"); // -1: whole

        QTest::newRow("whole") << patterned(8000) << QByteArray(3000, 'n') << -1;
        QTest::newRow("whole, same size") << patterned(8000) << QByteArray(8000, 'n') << -1;
        QTest::newRow("cut short") << patterned(8000) << QByteArray(3000, 'n') << 10;
        QTest::newRow("cut to the listed size") << patterned(8000) << QByteArray(12000, 'n') << 8000;
        QTest::newRow("listed empty, cut to nothing") << QByteArray() << QByteArray(1115, 'n') << 0;
    }
    void serverChangeAfterListingIsCheckedAgain()
    {
        QFETCH(QByteArray, listed);
        QFETCH(QByteArray, newer);
        QFETCH(int, cutTo);
        Fixture f;
        const QString path = QStringLiteral("n.bin");
        f.server.createFile(user, path, listed, serverMtime);
        const SyncFileItemPtr item = downItem(f, path);
        const QByteArray listedEtag = item->_etag;
        f.server.createFile(user, path, newer, serverMtime + 60);
        QVERIFY(f.serverEtag(path) != listedEtag);
        if (cutTo >= 0)
            f.server.addFault(Fault::truncateBody("GET", QStringLiteral("n\\.bin$"), cutTo));

        const Outcome outcome = f.run({ item });
        QCOMPARE(int(outcome.item(path)->_status), int(SyncFileItem::Success));
        QCOMPARE(readFile(f.localPath(path)), cutTo >= 0 ? newer.left(cutTo) : newer);
        QCOMPARE(f.row(path)._etag, listedEtag);

        const SyncFileItemPtr again = downItemOverLocal(f, path, TREELAY_INSTRUCTION_SYNC);
        QCOMPARE(int(f.run({ again }).item(path)->_status), int(SyncFileItem::Success));
        QCOMPARE(readFile(f.localPath(path)), newer);
        QCOMPARE(f.row(path)._etag, f.serverEtag(path));
        QCOMPARE(f.row(path)._fileSize, qint64(newer.size()));
    }

    // A local edit made while the GET waits at the server is not overwritten:
    // the finished download waits beside it, and the next run, which sees
    // both sides changed, keeps the edit as a conflict copy without a GET.
    void localEditDuringTransferSurvives_data()
    {
        QTest::addColumn<bool>("existedBefore");

        QTest::newRow("edited, same size") << true;
        QTest::newRow("created meanwhile") << false;
    }
    void localEditDuringTransferSurvives()
    {
        QFETCH(bool, existedBefore);

        Fixture f;
        const QString path = QStringLiteral("w.txt");
        const QByteArray content = patterned(6000);
        f.server.createFile(user, path, content, serverMtime);
        const QByteArray edit = QByteArray(existedBefore ? 12 : 30, 'E');
        SyncFileItemPtr item = downItem(f, path, TREELAY_INSTRUCTION_NEW);
        if (existedBefore) {
            f.writeLocal(path, QByteArray(12, 'o'));
            QVERIFY(FileSystem::setModTime(f.localPath(path), discoveredMtime));
            item = downItemOverLocal(f, path, TREELAY_INSTRUCTION_SYNC);
        }

        const int gate = f.server.addGate("GET", QStringLiteral("w\\.txt$"));
        QObject::connect(&f.server, &TestServer::Server::requestHeld, [&](int id) {
            f.writeLocal(path, edit);
            f.server.releaseOne(id);
        });
        const Outcome outcome = f.run({ item });
        f.server.releaseGate(gate);
        verifyFailure(outcome, path, SyncFileItem::SoftError, QStringLiteral("File has changed since discovery"), true);
        QCOMPARE(readFile(f.localPath(path)), edit);
        const SyncJournalDb::DownloadInfo waiting = f.journal->getDownloadInfo(path);
        QVERIFY(waiting._valid);
        QCOMPARE(readFile(f.localPath(waiting._tmpfile)), content);
        QVERIFY(!f.row(path).isValid());

        const Outcome next = f.run({ downItemOverLocal(f, path, TREELAY_INSTRUCTION_CONFLICT) });
        QCOMPARE(int(next.item(path)->_status), int(SyncFileItem::Conflict));
        QCOMPARE(f.requests("GET").size(), 1);
        QCOMPARE(readFile(f.localPath(path)), content);
        const QStringList copies = QDir(f.localPath()).entryList({ QStringLiteral("w*conflict*") }, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readFile(f.localPath(copies.first())), edit);
        QCOMPARE(leftoverTemporaries(f.localPath()), QStringList());
        QVERIFY(f.row(path).isValid());
    }

    // A folder moved away while its file is downloading takes the open
    // temporary file along; the job drops it at its new place instead of
    // leaving a hidden leftover there, and the next run fetches afresh.
    void parentMovedDuringTransfer()
    {
        Fixture f;
        const QString path = QStringLiteral("d/m.bin");
        const QByteArray content = patterned(6000);
        f.server.createFile(user, path, content, serverMtime);
        QVERIFY(QDir(f.localPath()).mkdir(QStringLiteral("d")));
        const SyncFileItemPtr item = downItem(f, path, TREELAY_INSTRUCTION_NEW);

        const int gate = f.server.addGate("GET", QStringLiteral("m\\.bin$"));
        QObject::connect(&f.server, &TestServer::Server::requestHeld, [&](int id) {
            QVERIFY(QDir(f.localPath()).rename(QStringLiteral("d"), QStringLiteral("moved")));
            f.server.releaseOne(id);
        });
        const Outcome outcome = f.run({ item });
        f.server.releaseGate(gate);
        verifyFailure(outcome, path, SyncFileItem::SoftError, QStringLiteral("The file could not be downloaded completely."), true);
        QCOMPARE(QDir(f.localPath(QStringLiteral("moved"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(!f.journal->getDownloadInfo(path)._valid);
    }

    // Writes that fail mid-body (a full disk, played by a file-size limit in
    // a child process) end the item with the target untouched; without the
    // limit the next run resumes and completes the file.
    void diskFullMidBody()
    {
        if (!qEnvironmentVariableIsSet(diskFullChildMarker)) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(diskFullChildMarker), QStringLiteral("1"));
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("diskFullMidBody") });
            QVERIFY(child.waitForFinished(60000));
            const QByteArray output = child.readAll();
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
            QVERIFY2(output.contains("PASS   : TestPropagateDownloadFailures::diskFullMidBody()"), output.constData());
            return;
        }

        Fixture f;
        const QString path = QStringLiteral("full.bin");
        const QByteArray content = patterned(3 * 1024 * 1024);
        f.server.createFile(user, path, content, serverMtime);
        f.writeLocal(path, "the old version");
        QVERIFY(FileSystem::setModTime(f.localPath(path), discoveredMtime));

        constexpr rlim_t limit = 1024 * 1024;
        rlimit saved {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        QVERIFY(saved.rlim_max == RLIM_INFINITY || saved.rlim_max > limit);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved;
        lowered.rlim_cur = limit;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &lowered), 0);
        const Outcome outcome = f.run({ downItemOverLocal(f, path, TREELAY_INSTRUCTION_SYNC) });
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);

        // The text says what went wrong, not "Unknown error".
        verifyFailure(outcome, path, SyncFileItem::NormalError, QString::fromLocal8Bit(std::strerror(EFBIG)), false);
        QCOMPARE(readFile(f.localPath(path)), QByteArray("the old version"));
        const SyncJournalDb::DownloadInfo left = f.journal->getDownloadInfo(path);
        QVERIFY(left._valid);
        const QByteArray partial = readFile(f.localPath(left._tmpfile));
        QVERIFY2(partial.size() > 0 && partial.size() <= int(limit), qPrintable(QString::number(partial.size())));
        QCOMPARE(partial, content.left(partial.size()));

        const Outcome next = f.run({ downItemOverLocal(f, path, TREELAY_INSTRUCTION_SYNC) });
        QCOMPARE(int(next.item(path)->_status), int(SyncFileItem::Success));
        QCOMPARE(f.requests("GET").last().headers.value("Range"), "bytes=" + QByteArray::number(partial.size()) + '-');
        QCOMPARE(sha1Of(readFile(f.localPath(path))), sha1Of(content));
        QCOMPARE(leftoverTemporaries(f.localPath()), QStringList());
    }

    // A decompressed answer whose Content-Length is still the compressed
    // size: over HTTP/2 (where Qt leaves that header) the size is not
    // checked; otherwise a mismatch means the file is incomplete.
    void compressedAnswer_data()
    {
        QTest::addColumn<bool>("http2");
        QTest::newRow("HTTP/1.1") << false;
        QTest::newRow("HTTP/2") << true;
    }
    void compressedAnswer()
    {
        QFETCH(bool, http2);

        Fixture f;
        const QString path = QStringLiteral("z.txt");
        const QByteArray content = patterned(20000);
        f.server.createFile(user, path, content, serverMtime);
        f.account->setCredentials(new DecodedGzipCredentials(path, content, f.serverEtag(path), http2));

        const Outcome outcome = f.run({ downItem(f, path) });
        if (http2) {
            QCOMPARE(int(outcome.item(path)->_status), int(SyncFileItem::Success));
            QCOMPARE(readFile(f.localPath(path)), content);
            QCOMPARE(leftoverTemporaries(f.localPath()), QStringList());
            return;
        }
        verifyFailure(outcome, path, SyncFileItem::SoftError, QStringLiteral("The file could not be downloaded completely."), true);
        QVERIFY(!QFileInfo::exists(f.localPath(path)));
        const SyncJournalDb::DownloadInfo left = f.journal->getDownloadInfo(path);
        QVERIFY(left._valid);
        QCOMPARE(readFile(f.localPath(left._tmpfile)), content);
    }

    // A reply cancelled under the job: a direct download is not retried
    // through WebDAV, and a text the canceller left on the reply becomes
    // the item's soft error.
    void cancelledReply_data()
    {
        QTest::addColumn<bool>("direct");
        QTest::addColumn<QString>("softText");
        QTest::addColumn<int>("status");

        QTest::newRow("direct download") << true << QString() << int(SyncFileItem::FatalError);
        QTest::newRow("direct download, soft text") << true << QStringLiteral("Paused by the user") << int(SyncFileItem::SoftError);
        QTest::newRow("WebDAV, soft text") << false << QStringLiteral("Paused by the user") << int(SyncFileItem::SoftError);
    }
    void cancelledReply()
    {
        QFETCH(bool, direct);
        QFETCH(QString, softText);
        QFETCH(int, status);

        Fixture f;
        const QString path = QStringLiteral("c.bin");
        f.server.createFile(user, path, patterned(5000), serverMtime);
        SyncFileItemPtr item = downItem(f, path);
        if (direct) {
            const QString url = f.server.url().toString() + QStringLiteral("/direct/c");
            QVERIFY(f.server.setDirectDownload(user, path, url, QStringLiteral("grant=1")));
            item->_directDownloadUrl = url;
            item->_directDownloadCookies = QStringLiteral("grant=1");
        }
        QPointer<PropagateDownloadFile> download;
        f.makeJob = [&](FarhavenPropagator *p, const SyncFileItemPtr &it) -> PropagateItemJob * {
            if (it->_file != path)
                return nullptr;
            download = new PropagateDownloadFile(p, it);
            return download.data();
        };
        // Qt may send a GET again on its own when the connection drops before
        // any answer; only the job's own requests count, one reply each.
        int getReplies = 0;
        QObject::connect(f.account->networkAccessManager(), &QNetworkAccessManager::finished, [&](QNetworkReply *r) {
            if (r->operation() == QNetworkAccessManager::GetOperation)
                ++getReplies;
        });
        bool cancelled = false;
        const int gate = f.server.addGate("GET", QString());
        QObject::connect(&f.server, &TestServer::Server::requestHeld, [&] {
            if (std::exchange(cancelled, true))
                return;
            GETFileJob *get = download ? download->findChild<GETFileJob *>() : nullptr;
            QNetworkReply *reply = get ? get->reply() : nullptr;
            QVERIFY(reply);
            QMetaObject::invokeMethod(
                reply,
                [reply, softText] {
                    if (!softText.isEmpty())
                        reply->setProperty("farhaven-custom-soft-error-string", softText);
                    reply->abort();
                },
                Qt::QueuedConnection);
        });

        const Outcome outcome = f.run({ item });
        f.server.releaseGate(gate);
        verifyFailure(outcome, path, status, softText, false);
        QCOMPARE(getReplies, 1);
        const QString expected = direct ? QStringLiteral("/direct/c") : QStringLiteral("/remote.php/dav/files/alice/c.bin");
        for (const TestServer::RecordedRequest &get : f.requests("GET"))
            QCOMPARE(get.path, expected);
        QVERIFY(!QFileInfo::exists(f.localPath(path)));
        QCOMPARE(leftoverTemporaries(f.localPath()), QStringList());
    }

    // A rename into place that fails leaves what was in the way alone and
    // keeps the download and its entry for another run.
    void renameIntoPlaceFails()
    {
        Fixture f;
        const QString path = QStringLiteral("r.txt");
        const QByteArray content = patterned(3000);
        f.server.createFile(user, path, content, serverMtime);
        const QString target = f.localPath(path);
        // A directory appears where the file goes after every check: rename(2) refuses it, even for root.
        f.prepare = [&](FarhavenPropagator &p) {
            QObject::connect(&p, &FarhavenPropagator::touchedFile, [&](const QString &name) {
                if (QDir::cleanPath(name) == QDir::cleanPath(target) && !QFileInfo::exists(target))
                    f.writeLocal(path + QStringLiteral("/inside.txt"), "user data");
            });
        };

        const Outcome outcome = f.run({ downItem(f, path) });
        verifyFailure(outcome, path, SyncFileItem::SoftError, QString(), true);
        QVERIFY(QFileInfo(target).isDir());
        QCOMPARE(readFile(target + QStringLiteral("/inside.txt")), QByteArray("user data"));
        const SyncJournalDb::DownloadInfo left = f.journal->getDownloadInfo(path);
        QVERIFY(left._valid);
        QCOMPARE(readFile(f.localPath(left._tmpfile)), content);
        QVERIFY(!f.row(path).isValid());
    }

    // The run's download limit holds the transfer near that rate: 200 KiB
    // at 100 KiB/s take about two seconds, neither a few milliseconds nor
    // a third grant of quota.
    void downloadLimitHoldsRate()
    {
        Fixture f;
        const QString path = QStringLiteral("slow.bin");
        const QByteArray content = patterned(200 * 1024);
        f.server.createFile(user, path, content, serverMtime);
        f.prepare = [](FarhavenPropagator &p) { p._downloadLimit = 100 * 1024; };

        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = f.run({ downItem(f, path) });
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(int(outcome.item(path)->_status), int(SyncFileItem::Success));
        QCOMPARE(readFile(f.localPath(path)), content);
        const double rate = content.size() * 1000.0 / qMax<qint64>(elapsed, 1);
        QVERIFY2(rate > 80 * 1024 && rate < 130 * 1024, qPrintable(QStringLiteral("%1 bytes/s over %2 ms").arg(rate).arg(elapsed)));
    }
};

QTEST_GUILESS_MAIN(TestPropagateDownloadFailures)
#include "testpropagatedownloadfailures.moc"
