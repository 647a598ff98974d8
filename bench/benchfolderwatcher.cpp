// The folder watcher on a large tree: start-up time, watch count, memory, and
// the time from a save to pathChanged. Arguments: directories, files per directory.

#include "folders/folderwatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

using namespace FHC;

namespace {

// The current resident size, not the peak, so that two readings can be subtracted; -1 if it cannot
// be read.
qint64 rssKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// One save as the kernel sees it: create or truncate, write a byte, close. A file that cannot be
// opened is skipped without a message.
void touch(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)::write(fd, "x", 1);
        ::close(fd);
    }
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // At least one directory is needed, since the saves below go into the last one.
    const int dirs = argc > 1 ? atoi(argv[1]) : 10000;
    const int filesPerDir = argc > 2 ? atoi(argv[2]) : 10;

    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/folder/");
    // 100 top-level directories with the rest spread below them.
    QStringList dirPaths;
    for (int i = 0; i < dirs; ++i) {
        // Number 42 becomes d42 and number 1234 becomes d34/s1234. The first 100 are the parents
        // of all the others, so the number of directories made below the root is exactly dirs.
        const QString dir = i < 100 ? root + QStringLiteral("d%1").arg(i) : root + QStringLiteral("d%1/s%2").arg(i % 100).arg(i);
        dirPaths.append(dir);
    }
    for (const QString &dir : qAsConst(dirPaths)) {
        QDir().mkpath(dir);
        const QByteArray base = QFile::encodeName(dir) + "/f";
        for (int f = 0; f < filesPerDir; ++f)
            touch(base + QByteArray::number(f));
    }
    std::printf("tree: %d directories, %d files\n", dirs, dirs * filesPerDir);

    // Taken after the tree is built, so the memory of the path list is not counted as the
    // watcher's.
    const qint64 rssBefore = rssKiB();
    QElapsedTimer t;
    t.start();
    FolderWatcher watcher(nullptr);
    watcher.init(root);
    // Covers the constructor and what init() does before it returns; no events are processed in
    // between.
    const qint64 startMs = t.elapsed();
    std::printf("start-up: %lld ms, watches: %d, reliable: %s, RSS growth: %lld KiB\n", startMs, watcher.testLinuxWatchCount(),
        watcher.isReliable() ? "yes" : "no", rssKiB() - rssBefore);

    // From a save to the signal, in a deep directory; a new file each time so that the repeat filter stays out.
    QList<qint64> latencies;
    for (int i = 0; i < 20; ++i) {
        // With the default 10,000 directories this is d99/s9999.
        const QString target = dirPaths.last() + QStringLiteral("/saved%1.txt").arg(i);
        QEventLoop loop;
        // Connected before the file is touched, so the signal cannot be missed. Signals for other
        // paths are ignored and the loop goes on waiting.
        auto c = QObject::connect(&watcher, &FolderWatcher::pathChanged, &loop, [&](const QString &p) {
            if (p == target)
                loop.quit();
        });
        // A signal that never comes ends the wait after five seconds. It is not reported as an
        // error but stays in the list as a latency of about 5,000,000 us, which shows up in the
        // maximum.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        QElapsedTimer lat;
        lat.start();
        touch(QFile::encodeName(target));
        loop.exec();
        latencies.append(lat.nsecsElapsed() / 1000);
        // The lambda refers to loop and target, which both end with this pass.
        QObject::disconnect(c);
    }
    std::sort(latencies.begin(), latencies.end());
    // Of the 20 sorted values, index 10 is taken, the upper of the two middle ones.
    std::printf("save to pathChanged: median %lld us, max %lld us (%d saves)\n", latencies.at(latencies.size() / 2), latencies.last(),
        int(latencies.size()));
    return 0;
}
