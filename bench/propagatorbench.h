#pragma once

// What the propagator benchmarks share: the test server as a program of its
// own on an on-disk root (so each side's peak memory is its own), a fresh
// local folder and journal, one timed propagator run, and the printed line.

#include "bench/benchsupport.h"
#include "common/journal/syncjournaldb.h"
#include "fixtures/netjobfixture.h"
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
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include <malloc.h>

namespace PropagatorBench {

using namespace FHC;
using namespace BenchSupport;

inline const QString user = QStringLiteral("alice");
inline constexpr qint64 mtime = 1600000000;
inline constexpr qint64 MiB = 1024 * 1024;
inline constexpr qint64 bigSize = 2048 * MiB;

inline QString smallName(int i)
{
    return QStringLiteral("f%1.bin").arg(i, 5, 10, QLatin1Char('0'));
}

// Each small file differs from the others, so a mix-up shows in the comparison.
inline QByteArray smallContent(int i, int size)
{
    QByteArray data = QByteArray::number(i).rightJustified(8, '0');
    while (data.size() < size)
        data += data;
    return data.left(size);
}

inline QByteArray sha1OfFile(const QString &path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f))
        return QByteArray();
    return hash.result().toHex();
}

// 2 GiB of 1 MiB blocks: one random block, each copy stamped with its number,
// so a block served from the wrong offset changes the hash.
inline QByteArray writeBigFile(const QString &path)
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

inline RunResult runPropagator(Workspace &ws, ServerProcess &server, SyncFileItemVector items)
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

inline QString requestsText(const QMap<QString, int> &counts)
{
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts.append(QStringLiteral("%1 %2").arg(it.key()).arg(it.value()));
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QLatin1Char(' '));
}

inline void printLine(const char *caseName, const RunResult &r, qint64 count, const QString &rate, ServerProcess &server, const QString &extra)
{
    printf("%-24s wall %8.3f s  cpu client %8.3f s, server %7.3f s  %s  requests %s  peak RSS client %.1f MiB (%.1f at start), server %.1f MiB  succeeded %lld/%lld%s  %s\n",
        caseName, r.wall, r.cpu, r.serverCpu, qPrintable(rate), qPrintable(requestsText(server.requestsByMethod())), r.clientPeakKiB / 1024.0,
        r.clientStartKiB / 1024.0, r.serverPeakKiB / 1024.0, r.succeeded, count, r.success ? "" : "  FAILED", qPrintable(extra));
    fflush(stdout);
}

inline bool seedSmallFiles(const QString &dir, int count, int size)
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

// The whole run's rate, and how long the bytes took to arrive before the checks and the rename.
inline QString bigRate(const RunResult &r, qint64 bytes)
{
    return QStringLiteral("%1 MiB/s (transfer %2 s at %3 MiB/s, then %4 s)")
        .arg(bytes / double(MiB) / r.wall, 0, 'f', 1)
        .arg(r.transfer, 0, 'f', 3)
        .arg(bytes / double(MiB) / r.transfer, 0, 'f', 1)
        .arg(r.wall - r.transfer, 0, 'f', 3);
}

inline QString verdict(const QString &file, const QByteArray &expected)
{
    const QByteArray actual = sha1OfFile(file);
    return actual == expected ? QStringLiteral("SHA1 identical") : QStringLiteral("SHA1 DIFFERS (%1)").arg(QString::fromLatin1(actual));
}

} // namespace PropagatorBench
