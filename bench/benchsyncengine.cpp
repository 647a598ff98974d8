// Times whole engine runs up to the hand-off to propagation, over 1,000
// folders of 100 files on the in-process loopback server. Three cases: the
// first run of a tree that is new on the server (empty journal, empty local
// folder: every item handed over), the no-op run of the same tree in sync
// (files on disk, journal filled), and a run after one saved file that the
// folder watcher reported (the rest read from the journal). The propagator
// takes the items and finishes at once, so the figures are discovery,
// reconcile and the engine's upkeep. The server runs on the same thread, so its work is in the
// wall and CPU times.

#include "bench/benchsupport.h"
#include "common/journal/syncjournaldb.h"
#include "config/filesystem.h"
#include "engine/syncengine.h"
#include "fixtures/netjobfixture.h"
#include "fixtures/syncedrecord.h"
#include "propagation/farhavenpropagator.h"
#include "server/testserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

using namespace FHC;
using namespace BenchSupport;

namespace {

void runCase(const char *name, SyncEngine &engine, const qint64 &handedOver)
{
    resetPeakRss();
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = cpuSeconds();

    bool done = false;
    bool success = false;
    QStringList errors;
    QObject context;
    QObject::connect(&engine, &SyncEngine::syncError, &context, [&](const QString &message) { errors.append(message); });
    QObject::connect(&engine, &SyncEngine::finished, &context, [&](bool ok) {
        done = true;
        success = ok;
    });
    engine.startSync();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    const double cpu = cpuSeconds() - cpu0;
    const qint64 ms = wall.elapsed();
    printf("%-24s wall %7.3f s  cpu %7.3f s  peak RSS %7.1f MiB  handed over %lld%s\n", name, ms / 1e3, cpu, peakRssKiB() / 1024.0,
        handedOver, success ? "" : "  FAILED");
    for (const QString &error : qAsConst(errors))
        fprintf(stderr, "%s: %s\n", name, qPrintable(error));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Per-item info lines would time the logger, not the engine.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));

    const int folders = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    const int filesPerFolder = argc > 2 ? QByteArray(argv[2]).toInt() : 100;
    const int fileSize = 16;

    SeededBench bench;
    if (!bench.start(folders, filesPerFolder, fileSize))
        return 1;

    qint64 handedOver = 0;
    SyncEngine engine(bench.account, bench.localRoot, QStringLiteral("/"), bench.journal.get());
    engine.setPropagatorFactory(HandOffPropagator::factory(&handedOver));

    printf("%d folders x %d files, %d listings in parallel\n", folders, filesPerFolder, SyncOptions()._parallelNetworkJobs);
    runCase("new on the server", engine, handedOver);

    handedOver = 0;
    if (!bench.makeInSync(fileSize))
        return 1;
    runCase("in sync (no-op)", engine, handedOver);

    // One saved file, as the folder watcher reports it: every other folder is
    // read from the journal alone.
    QDirIterator files(bench.localRoot, QDir::Files, QDirIterator::Subdirectories);
    const QString saved = files.next();
    QFile file(saved);
    if (!file.open(QIODevice::WriteOnly) || file.write("saved") != 5)
        return 1;
    file.close();
    FileSystem::setModTime(saved, SeededBench::mtime + 60);
    handedOver = 0;
    engine.setLocalDiscoveryOptions(LocalDiscoveryStyle::JournalAndPaths, { saved.mid(bench.localRoot.size()) });
    runCase("one saved file", engine, handedOver);
    return 0;
}
