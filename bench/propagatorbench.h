#pragma once

// What the propagator benchmarks share: one timed propagator run against the
// test server program, and the printed line.

#include "bench/benchsupport.h"
#include "common/journal/syncjournaldb.h"
#include "fixtures/netjobfixture.h"
#include "propagation/farhavenpropagator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>

#include <cstdio>
#include <memory>

#include <malloc.h>

namespace PropagatorBench {

using namespace FHC;
using namespace BenchSupport;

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

/// The command line of the transfer benchmarks: [count of small files] [small].
struct Arguments
{
    int count = 10000;
    bool onlySmall = false;
};

inline Arguments quietStart(int argc, char *argv[])
{
    // Per-item info lines would time the logger, not the propagator.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    Arguments args;
    if (argc > 1)
        args.count = QByteArray(argv[1]).toInt();
    args.onlySmall = argc > 2 && QByteArray(argv[2]) == "small";
    return args;
}

inline void printLine(const char *caseName, const RunResult &r, qint64 count, const QString &rate, ServerProcess &server, const QString &extra)
{
    printf("%-24s wall %8.3f s  cpu client %8.3f s, server %7.3f s  %s  requests %s  peak RSS client %.1f MiB (%.1f at start), server %.1f MiB  succeeded %lld/%lld%s  %s\n",
        caseName, r.wall, r.cpu, r.serverCpu, qPrintable(rate), qPrintable(requestsText(server.requestsByMethod())), r.clientPeakKiB / 1024.0,
        r.clientStartKiB / 1024.0, r.serverPeakKiB / 1024.0, r.succeeded, count, r.success ? "" : "  FAILED", qPrintable(extra));
    fflush(stdout);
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

} // namespace PropagatorBench
