// Times whole engine runs up to the hand-off to propagation, over 1,000
// folders of 100 files on the in-process loopback server. Two cases: the
// first run of a tree that is new on the server (empty journal, empty local
// folder: every item handed over), and the no-op run of the same tree in
// sync (files on disk, journal filled). The propagator takes the items and
// finishes at once, so the figures are discovery, reconcile and the
// engine's upkeep. The server runs on the same thread, so its work is in the
// wall and CPU times.

#include "common/journal/syncjournaldb.h"
#include "config/filesystem.h"
#include "engine/syncengine.h"
#include "fixtures/netjobfixture.h"
#include "fixtures/syncedrecord.h"
#include "propagation/farhavenpropagator.h"
#include "server/testserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

using namespace FHC;

namespace {

const QString user = QStringLiteral("alice");
constexpr qint64 mtime = 1600000000;

// Takes the items and ends the run: nothing is transferred.
class HandOffPropagator : public FarhavenPropagator
{
public:
    HandOffPropagator(const AccountPtr &account, const QString &localRoot, const QString &remoteRoot, SyncJournalDb *journal,
        QSet<QString> &bulkUploadBlackList, qint64 *handedOver)
        : FarhavenPropagator(account, localRoot, remoteRoot, journal, bulkUploadBlackList)
        , _handedOver(handedOver)
    {
    }

    void start(SyncFileItemVector &&items) override
    {
        *_handedOver = items.size();
        QMetaObject::invokeMethod(this, [this] { emitFinished(true); }, Qt::QueuedConnection);
    }

private:
    qint64 *_handedOver;
};

double cpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Resets the peak resident size (Linux 4.0 and later), so each case has its own.
void resetPeakRss()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

qint64 peakRssKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The journal a finished sync leaves: the server's listing data, the local inodes.
bool recordInSync(const AccountPtr &account, SyncJournalDb &journal, const QString &localRoot, const QString &dir)
{
    QVector<RemoteInfo> entries;
    if (!listRemoteDirectory(account, dir, &entries))
        return false;
    for (const RemoteInfo &entry : qAsConst(entries)) {
        const QString path = dir.isEmpty() ? entry.name : dir + QLatin1Char('/') + entry.name;
        quint64 inode = 0;
        if (!FileSystem::getInode(localRoot + path, &inode) || !journal.setFileRecord(syncedRecord(path, entry, inode)))
            return false;
        if (entry.isDirectory && !recordInSync(account, journal, localRoot, path))
            return false;
    }
    return true;
}

bool writeLocalTree(TestServer::Server &server, const QString &localRoot, const QByteArray &content)
{
    for (const auto &folder : server.find(user, QStringLiteral("/"))->children) {
        const QString dir = localRoot + folder.first + QLatin1Char('/');
        QDir().mkpath(dir);
        for (const auto &file : folder.second->children) {
            QFile f(dir + file.first);
            if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size()) {
                fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
                return false;
            }
            f.close();
            FileSystem::setModTime(f.fileName(), mtime);
        }
    }
    return true;
}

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

    TestServer::Server server;
    if (!server.start()) {
        fprintf(stderr, "server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    server.addUser(user, QStringLiteral("pw"));
    if (!server.seedTree(user, QString(), folders, filesPerFolder, fileSize, mtime)) {
        fprintf(stderr, "cannot seed the server's tree\n");
        return 1;
    }

    QTemporaryDir local;
    QTemporaryDir dbDir;
    const QString localRoot = local.path() + QLatin1Char('/');
    AccountPtr account = NetJobTest::makeAccount(server, user);
    SyncJournalDb journal(dbDir.filePath(QStringLiteral("journal.db")));
    if (!journal.open()) {
        fprintf(stderr, "cannot open the journal\n");
        return 1;
    }

    qint64 handedOver = 0;
    SyncEngine engine(account, localRoot, QStringLiteral("/"), &journal);
    engine.setPropagatorFactory([&handedOver](const AccountPtr &account, const QString &localRoot, const QString &remoteRoot,
                                    SyncJournalDb *journal, QSet<QString> &blackList) {
        return QSharedPointer<HandOffPropagator>::create(account, localRoot, remoteRoot, journal, blackList, &handedOver)
            .staticCast<FarhavenPropagator>();
    });

    printf("%d folders x %d files, %d listings in parallel\n", folders, filesPerFolder, SyncOptions()._parallelNetworkJobs);
    runCase("new on the server", engine, handedOver);

    handedOver = 0;
    if (!writeLocalTree(server, localRoot, QByteArray(fileSize, 'x')))
        return 1;
    journal.commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
    if (!recordInSync(account, journal, localRoot, QString())) {
        fprintf(stderr, "cannot record the tree in the journal\n");
        return 1;
    }
    journal.commit(QStringLiteral("bench"));
    runCase("in sync (no-op)", engine, handedOver);
    return 0;
}
