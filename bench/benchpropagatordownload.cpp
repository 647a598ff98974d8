// Times the propagator downloading files new on the server, on items made by
// hand as discovery would have made them from the server's listing, into a
// fresh temporary folder with a real journal: many small files, one 2 GiB
// file, and the same file resumed from half way. The test server runs as a
// program of its own and serves from its on-disk root, so the client's peak
// memory is its own; both peaks are printed.

#include "bench/benchsupport.h"
#include "common/journal/syncjournaldb.h"
#include "fixtures/netjobfixture.h"
#include "fixtures/syncedrecord.h"
#include "propagation/farhavenpropagator.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

#include <malloc.h>

using namespace FHC;
using namespace BenchSupport;

namespace {

const QString user = QStringLiteral("alice");
constexpr qint64 mtime = 1600000000;
constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 bigSize = 2048 * MiB;
const QString bigName = QStringLiteral("big.bin");
const QString smallDir = QStringLiteral("small");

QString smallName(int i)
{
    return QStringLiteral("f%1.bin").arg(i, 5, 10, QLatin1Char('0'));
}

// Each small file differs from the others, so a mix-up shows in the comparison.
QByteArray smallContent(int i, int size)
{
    QByteArray data = QByteArray::number(i).rightJustified(8, '0');
    while (data.size() < size)
        data += data;
    return data.left(size);
}

QByteArray sha1OfFile(const QString &path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f))
        return QByteArray();
    return hash.result().toHex();
}

// 2 GiB of 1 MiB blocks: one random block, each copy stamped with its number,
// so a block served from the wrong offset changes the hash.
QByteArray writeBigFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QByteArray();
    QByteArray block(static_cast<int>(MiB), Qt::Uninitialized);
    QRandomGenerator random(16);
    random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (qint64 i = 0; i < bigSize / MiB; ++i) {
        memcpy(block.data(), &i, sizeof i);
        if (f.write(block) != block.size())
            return QByteArray();
        hash.addData(block);
    }
    f.close();
    FileSystem::setModTime(path, mtime);
    return hash.result().toHex();
}

/// The test server program on an on-disk root; control requests go to its /__control/ endpoint.
class ServerProcess
{
public:
    ~ServerProcess()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            _process.waitForFinished(10000);
        }
    }

    bool start(const QString &root)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.info=false;*.debug=false"));
        _process.setProcessEnvironment(env);
        _process.setStandardErrorFile(QProcess::nullDevice());
        _process.start(QStringLiteral(QUAYSTONE_TESTSERVER_PROGRAM),
            { QStringLiteral("--root"), root, QStringLiteral("--user"), user + QStringLiteral(":pw"), QStringLiteral("--control"),
                QStringLiteral("--no-push") });
        const QByteArray marker = "listening on ";
        QByteArray out;
        while (!out.contains('\n')) {
            if (!_process.waitForReadyRead(30000)) {
                fprintf(stderr, "the test server did not start: %s\n", qPrintable(_process.errorString()));
                return false;
            }
            out += _process.readAllStandardOutput();
        }
        const int at = out.indexOf(marker);
        if (at < 0)
            return false;
        _url = QUrl(QString::fromLatin1(out.mid(at + marker.size(), out.indexOf('\n', at) - at - marker.size()).trimmed()));
        return _url.isValid();
    }

    QUrl url() const { return _url; }
    qint64 pid() const { return _process.processId(); }

    /// Sends the requests a batch at a time and waits for every answer; false if one failed.
    bool control(const QByteArray &method, const QList<QPair<QString, QJsonObject>> &calls, QList<QByteArray> *bodies = nullptr)
    {
        constexpr int batch = 100;
        if (calls.size() > batch) {
            bool ok = true;
            for (int i = 0; i < calls.size(); i += batch)
                ok = control(method, calls.mid(i, batch), bodies) && ok;
            return ok;
        }
        QEventLoop loop;
        int pending = calls.size();
        bool ok = true;
        for (const auto &call : calls) {
            QUrl u = _url;
            u.setPath(QStringLiteral("/__control/") + call.first);
            QNetworkRequest request(u);
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            QNetworkReply *reply = _nam.sendCustomRequest(request, method, QJsonDocument(call.second).toJson(QJsonDocument::Compact));
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
                ok = ok && reply->error() == QNetworkReply::NoError;
                if (bodies)
                    bodies->append(reply->readAll());
                reply->deleteLater();
                if (--pending == 0)
                    loop.quit();
            });
        }
        if (pending > 0)
            loop.exec();
        return ok;
    }

    bool control(const QByteArray &method, const QString &what, const QJsonObject &body = QJsonObject(), QByteArray *answer = nullptr)
    {
        QList<QByteArray> bodies;
        const bool ok = control(method, { { what, body } }, &bodies);
        if (answer)
            *answer = bodies.value(0);
        return ok;
    }

    /// Requests since the log was last cleared, counted by method.
    QMap<QString, int> requestsByMethod()
    {
        QByteArray answer;
        QMap<QString, int> counts;
        if (!control("GET", QStringLiteral("log"), QJsonObject(), &answer))
            return counts;
        for (const QJsonValue &entry : QJsonDocument::fromJson(answer).array())
            ++counts[entry.toObject().value(QStringLiteral("method")).toString()];
        return counts;
    }

    /// The checksum header the server sends with a GET of `path`, asked with HEAD.
    QByteArray checksumHeaderOf(const QString &path)
    {
        QUrl u = _url;
        u.setPath(QStringLiteral("/remote.php/dav/files/") + user + QLatin1Char('/') + path);
        QNetworkRequest request(u);
        request.setRawHeader("Authorization", "Basic " + (user + QStringLiteral(":pw")).toUtf8().toBase64());
        QNetworkReply *reply = _nam.head(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray value = reply->rawHeader("FH-Checksum");
        reply->deleteLater();
        return value;
    }

private:
    QProcess _process;
    QNetworkAccessManager _nam;
    QUrl _url;
};

/// A fresh local folder and journal, and an account on the server.
struct Workspace
{
    QTemporaryDir local;
    QTemporaryDir dbDir;
    QString localRoot = local.path() + QLatin1Char('/');
    AccountPtr account;
    std::unique_ptr<SyncJournalDb> journal;

    bool open(const QUrl &serverUrl)
    {
        account = Account::create();
        account->setUrl(serverUrl);
        account->setDavUser(user);
        account->setCredentials(new NetJobTest::TestCredentials(user, QStringLiteral("pw")));
        journal = std::make_unique<SyncJournalDb>(dbDir.filePath(QStringLiteral("journal.db")));
        return local.isValid() && dbDir.isValid() && journal->open();
    }
};

// The items discovery makes for files only on the server.
SyncFileItemVector newDownItems(const AccountPtr &account, const QString &dir, const QString &onlyName = QString())
{
    QVector<RemoteInfo> entries;
    SyncFileItemVector items;
    if (!listRemoteDirectory(account, dir, &entries))
        return items;
    for (const RemoteInfo &entry : qAsConst(entries)) {
        if (entry.isDirectory || (!onlyName.isEmpty() && entry.name != onlyName))
            continue;
        auto item = SyncFileItemPtr::create();
        item->_file = item->_originalFile = dir.isEmpty() ? entry.name : dir + QLatin1Char('/') + entry.name;
        item->_type = ItemTypeFile;
        item->_instruction = TREELAY_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_etag = entry.etag;
        item->_fileId = entry.fileId;
        item->_remotePerm = entry.remotePerm;
        item->_checksumHeader = entry.checksumHeader;
        item->_modtime = entry.modtime;
        item->_size = entry.size;
        items.append(item);
    }
    return items;
}

struct RunResult
{
    bool success = false;
    qint64 succeeded = 0;
    double wall = 0;
    double cpu = 0;
    double serverCpu = 0;
    double transfer = -1; // until the last byte of the last file arrived
    int peakActive = 0; // jobs in the propagator's active list, seen at progress reports
    qint64 clientStartKiB = 0;
    qint64 clientPeakKiB = 0;
    qint64 serverPeakKiB = 0;
};

RunResult runPropagator(Workspace &ws, ServerProcess &server, SyncFileItemVector items)
{
    RunResult result;
    QSet<QString> bulkUploadBlackList;
    FarhavenPropagator propagator(ws.account, ws.localRoot, QStringLiteral("/"), ws.journal.get(), bulkUploadBlackList);
    propagator.setSyncOptions(SyncOptions());
    bool done = false;
    QObject::connect(&propagator, &FarhavenPropagator::itemCompleted, [&](const SyncFileItemPtr &item) {
        if (item->_status == SyncFileItem::Success)
            ++result.succeeded;
    });
    QObject::connect(&propagator, &FarhavenPropagator::finished, [&](bool ok) {
        done = true;
        result.success = ok;
    });
    QElapsedTimer wall;
    QObject::connect(&propagator, &FarhavenPropagator::progress, [&](const SyncFileItem &item, qint64 bytes) {
        result.peakActive = std::max(result.peakActive, static_cast<int>(propagator._activeJobList.size()));
        if (bytes == item._size && item._size > 0)
            result.transfer = wall.elapsed() / 1e3;
    });

    // What the set-up freed goes back to the system, so the peak is the run's own.
    malloc_trim(0);
    result.clientStartKiB = statusKiB("VmRSS:");
    resetPeakRss();
    resetPeakRss(server.pid());
    wall.start();
    const double cpu0 = cpuSeconds();
    const double serverCpu0 = cpuSecondsOf(server.pid());
    propagator.start(std::move(items));
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    result.cpu = cpuSeconds() - cpu0;
    result.serverCpu = cpuSecondsOf(server.pid()) - serverCpu0;
    result.wall = wall.elapsed() / 1e3;
    result.clientPeakKiB = peakRssKiB();
    result.serverPeakKiB = peakRssKiB(server.pid());
    return result;
}

QString requestsText(const QMap<QString, int> &counts)
{
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts.append(QStringLiteral("%1 %2").arg(it.key()).arg(it.value()));
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QLatin1Char(' '));
}

void printLine(const char *caseName, const RunResult &r, qint64 count, const QString &rate, ServerProcess &server, const QString &extra)
{
    printf("%-24s wall %8.3f s  cpu client %8.3f s, server %7.3f s  %s  requests %s  peak RSS client %.1f MiB (%.1f at start), server %.1f MiB  succeeded %lld/%lld%s  %s\n",
        caseName, r.wall, r.cpu, r.serverCpu, qPrintable(rate), qPrintable(requestsText(server.requestsByMethod())), r.clientPeakKiB / 1024.0,
        r.clientStartKiB / 1024.0, r.serverPeakKiB / 1024.0, r.succeeded, count, r.success ? "" : "  FAILED", qPrintable(extra));
    fflush(stdout);
}

bool seedSmallFiles(const QString &dir, int count, int size)
{
    if (!QDir().mkpath(dir))
        return false;
    for (int i = 0; i < count; ++i) {
        QFile f(dir + QLatin1Char('/') + smallName(i));
        const QByteArray content = smallContent(i, size);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            return false;
        f.close();
        FileSystem::setModTime(f.fileName(), mtime);
    }
    return true;
}

// The checksums a server keeps for files its clients uploaded.
bool setSmallChecksums(ServerProcess &server, int count, int size)
{
    QList<QPair<QString, QJsonObject>> calls;
    for (int i = 0; i < count; ++i) {
        const QByteArray sha1 = QCryptographicHash::hash(smallContent(i, size), QCryptographicHash::Sha1).toHex();
        calls.append({ QStringLiteral("checksums"),
            QJsonObject { { QStringLiteral("user"), user }, { QStringLiteral("path"), smallDir + QLatin1Char('/') + smallName(i) },
                { QStringLiteral("checksums"), QStringLiteral("SHA1:") + QString::fromLatin1(sha1) } } });
    }
    return server.control("POST", calls);
}

void smallFilesCase(ServerProcess &server, int count, int size)
{
    Workspace ws;
    if (!ws.open(server.url()) || !QDir().mkpath(ws.localRoot + smallDir)) {
        fprintf(stderr, "cannot prepare the local folder\n");
        return;
    }
    SyncFileItemVector items = newDownItems(ws.account, smallDir);
    if (items.size() != count) {
        fprintf(stderr, "the server lists %d small files, not %d\n", static_cast<int>(items.size()), count);
        return;
    }
    const QByteArray checksum = server.checksumHeaderOf(smallDir + QLatin1Char('/') + smallName(0));
    server.control("DELETE", QStringLiteral("log"));
    const RunResult r = runPropagator(ws, server, std::move(items));

    int identical = 0;
    for (int i = 0; i < count; ++i) {
        QFile f(ws.localRoot + smallDir + QLatin1Char('/') + smallName(i));
        if (f.open(QIODevice::ReadOnly) && f.readAll() == smallContent(i, size))
            ++identical;
    }
    const QString rate = QStringLiteral("%1 files/s (%2 MiB/s)").arg(count / r.wall, 0, 'f', 0).arg(count * double(size) / MiB / r.wall, 0, 'f', 1);
    const QString label = QStringLiteral("%1 x %2 KiB").arg(count).arg(size / 1024);
    printLine(qPrintable(label), r, count, rate, server,
        QStringLiteral("identical %1/%2  up to %3 downloads at once  checksum header %4").arg(identical).arg(count).arg(r.peakActive).arg(checksum.isEmpty() ? QStringLiteral("none") : QString::fromLatin1(checksum.left(5)) + QStringLiteral(" sent")));
}

// The whole run's rate, and how long the bytes took to arrive before the checks and the rename.
QString bigRate(const RunResult &r, qint64 bytes)
{
    return QStringLiteral("%1 MiB/s (transfer %2 s at %3 MiB/s, then %4 s)")
        .arg(bytes / double(MiB) / r.wall, 0, 'f', 1)
        .arg(r.transfer, 0, 'f', 3)
        .arg(bytes / double(MiB) / r.transfer, 0, 'f', 1)
        .arg(r.wall - r.transfer, 0, 'f', 3);
}

QString verdict(const QString &file, const QByteArray &expected)
{
    const QByteArray actual = sha1OfFile(file);
    return actual == expected ? QStringLiteral("SHA1 identical") : QStringLiteral("SHA1 DIFFERS (%1)").arg(QString::fromLatin1(actual));
}

void bigFileCase(ServerProcess &server, const QByteArray &expected)
{
    Workspace ws;
    if (!ws.open(server.url())) {
        fprintf(stderr, "cannot prepare the local folder\n");
        return;
    }
    SyncFileItemVector items = newDownItems(ws.account, QString(), bigName);
    if (items.size() != 1) {
        fprintf(stderr, "the server does not list %s\n", qPrintable(bigName));
        return;
    }
    const QByteArray checksum = server.checksumHeaderOf(bigName);
    server.control("DELETE", QStringLiteral("log"));
    const RunResult r = runPropagator(ws, server, std::move(items));
    printLine("2 GiB file", r, 1, bigRate(r, bigSize), server,
        verdict(ws.localRoot + bigName, expected) + QStringLiteral("  checksum header ")
            + (checksum.isEmpty() ? QStringLiteral("none") : QString::fromLatin1(checksum.left(5)) + QStringLiteral(" sent, validated")));
}

void resumedCase(ServerProcess &server, const QByteArray &expected)
{
    Workspace ws;
    if (!ws.open(server.url())) {
        fprintf(stderr, "cannot prepare the local folder\n");
        return;
    }
    // The drop: the server closes the connection after half of the body.
    const QJsonObject fault { { QStringLiteral("method"), QStringLiteral("GET") }, { QStringLiteral("path"), QStringLiteral("big\\.bin$") },
        { QStringLiteral("closeAfterBodyBytes"), static_cast<double>(bigSize / 2) } };
    if (!server.control("POST", QStringLiteral("faults"), fault)) {
        fprintf(stderr, "cannot set the fault\n");
        return;
    }
    const RunResult dropped = runPropagator(ws, server, newDownItems(ws.account, QString(), bigName));
    const SyncJournalDb::DownloadInfo info = ws.journal->getDownloadInfo(bigName);
    const qint64 partial = QFileInfo(ws.localRoot + info._tmpfile).size();
    if (dropped.succeeded != 0 || !info._valid || partial <= 0) {
        fprintf(stderr, "the dropped run left no partial download (entry %d, %lld bytes)\n", info._valid, partial);
        return;
    }

    SyncFileItemVector items = newDownItems(ws.account, QString(), bigName);
    server.control("DELETE", QStringLiteral("log"));
    const RunResult r = runPropagator(ws, server, std::move(items));
    printLine("2 GiB resumed from half", r, 1, bigRate(r, bigSize - partial), server,
        verdict(ws.localRoot + bigName, expected) + QStringLiteral("  resumed at %1 MiB, %2 MiB fetched").arg(partial / double(MiB), 0, 'f', 1).arg((bigSize - partial) / double(MiB), 0, 'f', 1));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Per-item info lines would time the logger, not the propagator.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    const bool onlySmall = argc > 2 && QByteArray(argv[2]) == "small";
    const int size = 4096;

    QTemporaryDir serverRoot;
    if (!serverRoot.isValid() || !seedSmallFiles(serverRoot.filePath(user + QLatin1Char('/') + smallDir), count, size)) {
        fprintf(stderr, "cannot seed the server's folder\n");
        return 1;
    }
    const qint64 available = QStorageInfo(serverRoot.path()).bytesAvailable();
    const bool bigCases = !onlySmall && available >= 5 * 1024 * MiB;
    QByteArray bigSha1;
    if (bigCases) {
        bigSha1 = writeBigFile(serverRoot.filePath(user + QLatin1Char('/') + bigName));
        if (bigSha1.isEmpty()) {
            fprintf(stderr, "cannot write the 2 GiB file\n");
            return 1;
        }
    }

    ServerProcess server;
    if (!server.start(serverRoot.path()))
        return 1;
    if (!setSmallChecksums(server, count, size)
        || (bigCases
            && !server.control("POST", QStringLiteral("checksums"),
                QJsonObject { { QStringLiteral("user"), user }, { QStringLiteral("path"), bigName },
                    { QStringLiteral("checksums"), QStringLiteral("SHA1:") + QString::fromLatin1(bigSha1) } }))) {
        fprintf(stderr, "cannot set the server's checksums\n");
        return 1;
    }

    smallFilesCase(server, count, size);
    if (onlySmall)
        return 0;
    if (!bigCases) {
        printf("2 GiB cases skipped: %.1f GiB free in %s, 5 GiB needed\n", available / 1024.0 / MiB, qPrintable(serverRoot.path()));
        return 0;
    }
    bigFileCase(server, bigSha1);
    resumedCase(server, bigSha1);
    return 0;
}
