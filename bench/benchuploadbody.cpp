// How fast Qt's HTTP stack sends a large upload body, outside our propagator:
// bare PUTs of one file (2 GiB by default) to the test server running as a
// program of its own, side by side with curl. Each way of handing Qt the
// body is tried with 1, 2 and 4 requests in flight, each request one part of
// the file:
//   device   a random-access QIODevice window of the file (as our uploads do);
//            it counts the reads Qt makes and on which thread
//   bytes    a QByteArray holding the part, read from the file (Qt wraps it in a QBuffer)
//   sync     a synchronous request per part, each on a thread of its own with
//            its own access manager (Qt reads the whole part into memory first)
// One line per run: wall and CPU time, MiB/s, the ratio to curl and, for the
// device, the reads and their largest size.
//   build-release/bin/benchuploadbody [MiB] [ways, e.g. device,bytes,sync] [in flight, e.g. 1,2,4]

#include "bench/benchsupport.h"

#include <QAtomicInteger>
#include <QElapsedTimer>
#include <QThread>

#include <sys/resource.h>
#include <sys/wait.h>

using namespace FHC;
using namespace BenchSupport;

namespace {

/// A window [start, start + size) of a file; counts Qt's reads.
class WindowDevice : public QIODevice
{
public:
    WindowDevice(const QString &path, qint64 start, qint64 size)
        : _file(path)
        , _start(start)
        , _size(size)
    {
    }

    bool open(OpenMode mode) override { return _file.open(QIODevice::ReadOnly) && _file.seek(_start) && QIODevice::open(mode); }
    bool isSequential() const override { return false; }
    qint64 size() const override { return _size; }
    bool seek(qint64 pos) override { return QIODevice::seek(pos) && _file.seek(_start + pos); }

    static QAtomicInteger<qint64> reads;
    static QAtomicInteger<qint64> largest;
    static QAtomicInteger<qint64> readsOnMainThread;

protected:
    qint64 readData(char *data, qint64 maxlen) override
    {
        ++reads;
        if (QThread::currentThread() == qApp->thread())
            ++readsOnMainThread;
        if (maxlen > largest.loadRelaxed())
            largest.storeRelaxed(maxlen);
        const qint64 left = _size - (_file.pos() - _start);
        if (left <= 0)
            return -1;
        return _file.read(data, qMin(maxlen, left));
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile _file;
    qint64 _start;
    qint64 _size;
};

QAtomicInteger<qint64> WindowDevice::reads;
QAtomicInteger<qint64> WindowDevice::largest;
QAtomicInteger<qint64> WindowDevice::readsOnMainThread;

struct Run
{
    double wall = 0;
    double cpu = 0;
    bool ok = true;
};

QNetworkRequest putRequest(const QUrl &server, const QString &name)
{
    QUrl url = server;
    url.setPath(QStringLiteral("/remote.php/dav/files/alice/") + name);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Basic " + QByteArray("alice:pw").toBase64());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    return request;
}

// One synchronous PUT per part, each from a thread of its own.
class SyncPut : public QThread
{
public:
    SyncPut(const QUrl &server, const QString &name, const QByteArray &body)
        : _request(putRequest(server, name))
        , _body(body)
    {
    }
    bool ok = false;

protected:
    void run() override
    {
        QNetworkAccessManager nam;
        QNetworkRequest request = _request;
        request.setAttribute(QNetworkRequest::SynchronousRequestAttribute, true);
        QNetworkReply *reply = nam.put(request, _body);
        ok = reply->isFinished() && reply->error() == QNetworkReply::NoError;
        delete reply;
    }

private:
    QNetworkRequest _request;
    QByteArray _body;
};

QByteArray readPart(const QString &path, qint64 start, qint64 length)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(start))
        return QByteArray();
    return f.read(length);
}

Run runWay(const QString &way, int inFlight, const QUrl &server, const QString &path, qint64 size)
{
    QNetworkAccessManager nam;
    QElapsedTimer wall;
    const double cpu0 = cpuSeconds();
    wall.start();
    Run run;
    const qint64 part = (size + inFlight - 1) / inFlight;
    if (way == QLatin1String("sync")) {
        std::vector<std::unique_ptr<SyncPut>> threads;
        for (int i = 0; i < inFlight; ++i) {
            const qint64 start = i * part;
            threads.push_back(std::make_unique<SyncPut>(server, QStringLiteral("sync-%1-%2.bin").arg(inFlight).arg(i),
                readPart(path, start, qMin(part, size - start))));
            threads.back()->start();
        }
        for (auto &thread : threads) {
            thread->wait();
            run.ok = run.ok && thread->ok;
        }
    } else {
        int pending = inFlight;
        QEventLoop loop;
        for (int i = 0; i < inFlight; ++i) {
            const qint64 start = i * part;
            const qint64 length = qMin(part, size - start);
            const QNetworkRequest request = putRequest(server, QStringLiteral("%1-%2-%3.bin").arg(way).arg(inFlight).arg(i));
            QNetworkReply *reply = nullptr;
            if (way == QLatin1String("device")) {
                auto *device = new WindowDevice(path, start, length);
                device->open(QIODevice::ReadOnly);
                reply = nam.put(request, device);
                device->setParent(reply);
            } else {
                reply = nam.put(request, readPart(path, start, length));
            }
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
                run.ok = run.ok && reply->error() == QNetworkReply::NoError;
                reply->deleteLater();
                if (--pending == 0)
                    loop.quit();
            });
        }
        loop.exec();
    }
    run.wall = wall.elapsed() / 1e3;
    run.cpu = cpuSeconds() - cpu0;
    return run;
}

Run runCurl(const QUrl &server, const QString &path)
{
    QUrl url = server;
    url.setPath(QStringLiteral("/remote.php/dav/files/alice/curl.bin"));
    QElapsedTimer wall;
    wall.start();
    const pid_t pid = fork();
    if (pid == 0) {
        const QByteArray file = QFile::encodeName(path);
        const QByteArray target = url.toEncoded();
        execlp("curl", "curl", "-sSf", "-o", "/dev/null", "-u", "alice:pw", "-T", file.constData(), target.constData(), nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    Run run;
    run.wall = wall.elapsed() / 1e3;
    run.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 2048) * MiB;
    const QStringList ways = QString::fromLatin1(argc > 2 ? argv[2] : "device,bytes,sync").split(QLatin1Char(','));
    QList<int> counts;
    for (const QString &n : QString::fromLatin1(argc > 3 ? argv[3] : "1,2,4").split(QLatin1Char(',')))
        counts.append(n.toInt());

    QTemporaryDir root;
    QTemporaryDir local;
    ServerProcess server;
    QDir().mkpath(root.filePath(QStringLiteral("alice")));
    const QString path = local.filePath(QStringLiteral("big.bin"));
    if (writeBigFile(path, size).isEmpty() || !server.start(root.path()))
        return 1;

    auto line = [&](const QString &name, const Run &run, double curlWall, const QString &extra) {
        printf("%-12s wall %7.3f s  cpu %7.3f s  %6.0f MiB/s  %5.2fx curl%s  %s\n", qPrintable(name), run.wall, run.cpu, size / double(MiB) / run.wall,
            curlWall / run.wall, run.ok ? "" : "  FAILED", qPrintable(extra));
        fflush(stdout);
    };
    const Run curl = runCurl(server.url(), path);
    line(QStringLiteral("curl"), curl, curl.wall, QString());
    for (const QString &way : ways) {
        for (int inFlight : counts) {
            WindowDevice::reads = 0;
            WindowDevice::largest = 0;
            WindowDevice::readsOnMainThread = 0;
            const Run run = runWay(way, inFlight, server.url(), path, size);
            const QString extra = way == QLatin1String("device")
                ? QStringLiteral("reads %1 (on the main thread %2), largest %3 B")
                      .arg(WindowDevice::reads.loadRelaxed())
                      .arg(WindowDevice::readsOnMainThread.loadRelaxed())
                      .arg(WindowDevice::largest.loadRelaxed())
                : QString();
            line(QStringLiteral("%1 x%2").arg(way).arg(inFlight), run, curl.wall, extra);
        }
    }
    return 0;
}
