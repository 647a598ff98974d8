// Times a whole discovery over a tree already in sync: 1,000 folders of 100
// files on disk, on the in-process loopback server and in the journal. Two
// cases: a normal run (unchanged folders are taken from the journal) and one
// with remote discovery forced (every folder listed on the server). The
// server runs on the same thread, so its work is in the wall and CPU times.

#include "bench/benchsupport.h"
#include "common/journal/syncjournaldb.h"
#include "config/filesystem.h"
#include "engine/discoveryphase.h"
#include "engine/discoverysingledirectoryjob.h"
#include "engine/processdirectoryjob.h"
#include "fixtures/netjobfixture.h"
#include "fixtures/syncedrecord.h"
#include "server/testserver.h"
#include "treelay/excludedfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>

using namespace FHC;
using namespace BenchSupport;

namespace {

void runCase(const char *name, TestServer::Server &server, const AccountPtr &account, SyncJournalDb &journal, ExcludedFiles &excludes,
    const QString &localRoot)
{
    server.log().clear();
    resetPeakRss();
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = cpuSeconds();

    qint64 items = 0;
    bool done = false;
    bool failed = false;
    {
        DiscoveryPhase phase;
        phase._localDir = localRoot;
        phase._remoteFolder = QStringLiteral("/");
        phase._journal = &journal;
        phase._account = account;
        phase._excludes = &excludes;
        QObject::connect(&phase, &DiscoveryPhase::itemDiscovered, [&](const SyncFileItemPtr &) { ++items; });
        QObject::connect(&phase, &DiscoveryPhase::fatalError, [&](const QString &error) {
            fprintf(stderr, "%s: %s\n", name, qPrintable(error));
            failed = true;
        });
        QObject::connect(&phase, &DiscoveryPhase::finished, [&] { done = true; });
        phase.startJob(new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, journal.keyValueStoreGetInt(QStringLiteral("last_sync"), 0), &phase));
        while (!done && !failed)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    const double cpu = cpuSeconds() - cpu0;
    const qint64 ms = wall.elapsed();
    QMap<QByteArray, int> kinds;
    for (const auto &request : server.log().requests())
        ++kinds[request.method];
    QStringList requests;
    for (auto it = kinds.begin(); it != kinds.end(); ++it)
        requests << QString::fromLatin1(it.key()) + QLatin1Char('=') + QString::number(it.value());
    printf("%-24s wall %7.3f s  cpu %7.3f s  peak RSS %7.1f MiB  requests %s  items %lld%s\n", name, ms / 1e3, cpu, peakRssKiB() / 1024.0,
        qPrintable(requests.isEmpty() ? QStringLiteral("none") : requests.join(QLatin1Char(' '))), items, failed ? "  FAILED" : "");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Per-item info lines would time the logger, not the discovery.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));

    const int folders = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    const int filesPerFolder = argc > 2 ? QByteArray(argv[2]).toInt() : 100;
    const int fileSize = 16;

    SeededBench bench;
    if (!bench.start(folders, filesPerFolder, fileSize) || !bench.makeInSync(fileSize))
        return 1;
    ExcludedFiles excludes(bench.localRoot);

    printf("%d folders x %d files, %d listings in parallel\n", folders, filesPerFolder, SyncOptions()._parallelNetworkJobs);
    runCase("in sync", bench.server, bench.account, *bench.journal, excludes, bench.localRoot);
    bench.journal->forceRemoteDiscoveryNextSync();
    runCase("remote discovery forced", bench.server, bench.account, *bench.journal, excludes, bench.localRoot);
    return 0;
}
