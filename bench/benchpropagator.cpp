// Times the propagator on work that moves no file content: removals of
// local files the server deleted, and directories new on this side created
// on the in-process loopback server with MKCOL. Items are made by hand, as
// discovery would have decided them; the server runs on the same thread, so
// its work is in the wall and CPU times.

#include "bench/benchsupport.h"
#include "common/journal/syncjournaldb.h"
#include "config/filesystem.h"
#include "fixtures/netjobfixture.h"
#include "propagation/farhavenpropagator.h"
#include "server/testserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdio>

using namespace FHC;
using namespace BenchSupport;

namespace {

constexpr qint64 mtime = 1600000000;

QString name(const char *prefix, int i)
{
    return QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i, 5, 10, QLatin1Char('0'));
}

// Files on disk and in the journal, each an item that removes it.
SyncFileItemVector localRemovals(const QString &localRoot, SyncJournalDb &journal, int count)
{
    SyncFileItemVector items;
    journal.commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
    for (int i = 0; i < count; ++i) {
        const QString file = name("f", i) + QStringLiteral(".txt");
        QFile f(localRoot + file);
        if (!f.open(QIODevice::WriteOnly) || f.write("x") != 1)
            return {};
        f.close();
        FileSystem::setModTime(f.fileName(), mtime);

        auto item = SyncFileItemPtr::create();
        item->_file = item->_originalFile = file;
        item->_type = ItemTypeFile;
        item->_instruction = TREELAY_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
        item->_size = item->_previousSize = 1;
        item->_modtime = item->_previousModtime = mtime;
        item->_etag = "e";
        item->_fileId = "id";
        if (!journal.setFileRecord(item->toSyncJournalFileRecordWithInode(f.fileName())))
            return {};
        items.append(item);
    }
    journal.commit(QStringLiteral("bench"));
    return items;
}

// Directories on disk, each an item that creates it on the server.
SyncFileItemVector remoteMkcols(const QString &localRoot, int count)
{
    SyncFileItemVector items;
    for (int i = 0; i < count; ++i) {
        const QString dir = name("d", i);
        if (!QDir().mkpath(localRoot + dir))
            return {};
        auto item = SyncFileItemPtr::create();
        item->_file = item->_originalFile = dir;
        item->_type = ItemTypeDirectory;
        item->_instruction = TREELAY_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Up;
        item->_modtime = mtime;
        items.append(item);
    }
    return items;
}

void runCase(const char *caseName, SeededBench &bench, SyncFileItemVector items)
{
    const qint64 count = items.size();
    QSet<QString> bulkUploadBlackList;
    FarhavenPropagator propagator(bench.account, bench.localRoot, QStringLiteral("/"), bench.journal.get(), bulkUploadBlackList);
    propagator.setSyncOptions(SyncOptions());
    qint64 succeeded = 0;
    bool done = false;
    bool success = false;
    QObject::connect(&propagator, &FarhavenPropagator::itemCompleted, [&](const SyncFileItemPtr &item) {
        if (item->_status == SyncFileItem::Success)
            ++succeeded;
    });
    QObject::connect(&propagator, &FarhavenPropagator::finished, [&](bool ok) {
        done = true;
        success = ok;
    });

    bench.server.log().clear();
    resetPeakRss();
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = cpuSeconds();
    propagator.start(std::move(items));
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double cpu = cpuSeconds() - cpu0;
    const double seconds = wall.elapsed() / 1e3;

    printf("%-22s wall %7.3f s  cpu %7.3f s  %8.0f items/s  peak RSS %7.1f MiB  requests %d  succeeded %lld/%lld%s\n", caseName, seconds, cpu,
        count / seconds, peakRssKiB() / 1024.0, static_cast<int>(bench.server.log().requests().size()), succeeded, count,
        success ? "" : "  FAILED");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Per-item info lines would time the logger, not the propagator.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;

    SeededBench bench;
    if (!bench.start(0, 0, 0))
        return 1;

    SyncFileItemVector removals = localRemovals(bench.localRoot, *bench.journal, count);
    if (removals.size() != count) {
        fprintf(stderr, "cannot prepare the local files\n");
        return 1;
    }
    runCase("local removals", bench, std::move(removals));

    SyncFileItemVector mkcols = remoteMkcols(bench.localRoot, count);
    if (mkcols.size() != count) {
        fprintf(stderr, "cannot prepare the local directories\n");
        return 1;
    }
    runCase("remote MKCOLs", bench, std::move(mkcols));
    return 0;
}
