// The first sync of a tree that is new on the server, once with virtual files
// in suffix mode (one-byte placeholders, no content fetched) and once with
// virtual files off (every file downloaded). Real engine, propagator and
// journal on the in-process loopback server; the server runs on the same
// thread, so its work is in the wall and CPU times.

#include "bench/benchsupport.h"
#include "common/journal/syncjournaldb.h"
#include "common/vfs/plugin.h"
#include "engine/syncengine.h"
#include "server/testserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QMap>

#include <cstdio>

using namespace FHC;
using namespace BenchSupport;

namespace {

bool runCase(const char *name, Vfs::Mode mode, int folders, int filesPerFolder, int fileSize)
{
    SeededBench bench;
    if (!bench.start(folders, filesPerFolder, fileSize))
        return false;
    SyncOptions options;
    if (mode != Vfs::Off) {
        auto made = createVfsFromPlugin(mode);
        if (!made) {
            fprintf(stderr, "%s: the plug-in cannot be loaded\n", name);
            return false;
        }
        VfsSetupParams params;
        params.localFolderPath = bench.localRoot;
        params.journal = bench.journal.get();
        made->start(params);
        options._vfs.reset(made.release());
        options._vfs->setPinState(QString(), PinState::Unspecified);
    }
    SyncEngine engine(bench.account, bench.localRoot, QStringLiteral("/"), bench.journal.get());
    engine.setSyncOptions(options);

    resetPeakRss();
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = cpuSeconds();
    bool done = false;
    bool success = false;
    QObject context;
    QObject::connect(&engine, &SyncEngine::finished, &context, [&](bool ok) {
        done = true;
        success = ok;
    });
    engine.startSync();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double cpu = cpuSeconds() - cpu0;
    const qint64 ms = wall.elapsed();

    QMap<QByteArray, int> byMethod;
    for (const auto &request : bench.server.requests(QByteArray(), QStringLiteral("/remote.php/dav/")))
        ++byMethod[request.method];
    QString counts;
    for (auto it = byMethod.cbegin(); it != byMethod.cend(); ++it)
        counts += QStringLiteral(" %1 %2").arg(QString::fromLatin1(it.key())).arg(it.value());
    printf("%-22s wall %7.3f s  cpu %7.3f s  peak RSS %7.1f MiB  requests:%s%s\n", name, ms / 1e3, cpu, peakRssKiB() / 1024.0,
        qPrintable(counts), success ? "" : "  FAILED");
    fflush(stdout);
    return success;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    const int folders = argc > 1 ? QByteArray(argv[1]).toInt() : 100;
    const int filesPerFolder = argc > 2 ? QByteArray(argv[2]).toInt() : 100;
    const int fileSize = 512;

    printf("first sync of %d folders x %d files of %d bytes\n", folders, filesPerFolder, fileSize);
    const bool suffix = runCase("virtual files (suffix)", Vfs::WithSuffix, folders, filesPerFolder, fileSize);
    const bool off = runCase("virtual files off", Vfs::Off, folders, filesPerFolder, fileSize);
    return suffix && off ? 0 : 1;
}
