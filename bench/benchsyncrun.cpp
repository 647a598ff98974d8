// Whole sync runs of the real engine, propagator and journal against the test
// server running as a program of its own, which serves a temporary on-disk
// root filled before it starts (so seeding is not timed). One line per case:
// wall and CPU time, both peak RSS figures, requests by method, bytes moved.
//
// With --peer <program>, each case is also run by `program --peer-case
// <case> <server url> <local folder> <remote folder>` on the same server and
// data (bench/compare.sh is that program), timed and measured as a child
// process, and a table of both sides ends the output. A bare `find -printf`
// stat walk of the same local tree is timed for the no-op case, and for the
// large file the physical limit: the slower of reading it (`cat`) and moving
// it over the loopback (curl, to /dev/null for the download).
//
// With --https the server, our side and the peer speak TLS, the server's
// certificate trusted as a private CA; the small-file rows then also bound our
// CPU per file.

#include "bench/benchsupport.h"
#include "treelay/excludedfiles.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QStorageInfo>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace FHC;
using namespace BenchSupport;

namespace {

// Warnings are formatted as a real client's log would have them, then
// counted: per-item lines on the terminal would drown the figures.
int warnings = 0;
QStringList firstWarnings;

void countMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    if (++warnings <= 3)
        firstWarnings.append(QStringLiteral("%1: %2").arg(QLatin1String(context.category), message));
}

constexpr int treeFileSize = 512;
constexpr int smallFileSize = 4096;

struct Options
{
    int folders = 1000;
    int filesPerFolder = 100;
    int smallFiles = 10000;
    int changed = 1000;
    int noopRuns = 1; // the best of these counts: a no-op is short enough for the machine's noise to matter
    qint64 bigBytes = bigSize;
    bool https = false; // the server, ours and the peer over TLS, the server's certificate trusted as a private CA
    QString peer;
    QStringList groups { QStringLiteral("tree"), QStringLiteral("small"), QStringLiteral("big") };
};

/// What one run cost, on our side or the peer's.
struct Figures
{
    bool ran = false;
    bool ok = false;
    double wall = 0;
    double cpu = 0;
    qint64 peakKiB = 0;
    qint64 startKiB = 0; // our RSS before the run; the peer starts from nothing
    int warnings = 0;
    QString detail;
};

struct Row
{
    QString name;
    Figures ours;
    Figures peer;
    Figures find; // the no-op's stat walk
    Figures limit; // the physical limit, where one exists
    QString target;
    double minRatio = 0; // peer time / our time that meets the target
    double maxCpuMsPerFile = 0; // with files > 0, our CPU per file that meets the target
    int files = 0;
};

QString treeName(int folder, int file)
{
    return QStringLiteral("d%1/f%2.txt").arg(folder, 4, 10, QLatin1Char('0')).arg(file, 3, 10, QLatin1Char('0'));
}

bool writeFile(const QString &path, const QByteArray &content, qint64 modtime)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size()) {
        fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    f.close();
    return modtime < 0 || FileSystem::setModTime(path, modtime);
}

bool writeTree(const QString &root, const Options &o)
{
    for (int d = 0; d < o.folders; ++d) {
        if (!QDir().mkpath(root + treeName(d, 0).section(QLatin1Char('/'), 0, 0)))
            return false;
        for (int f = 0; f < o.filesPerFolder; ++f) {
            if (!writeFile(root + treeName(d, f), smallContent(d * o.filesPerFolder + f, treeFileSize), mtime))
                return false;
        }
    }
    return true;
}

/**
 * Runs a program to its end: wall time, and CPU time and peak RSS of it and
 * the children it waited for. The peak comes from GNU time: a child spawned
 * from this process starts as a copy of it, and the kernel keeps that copy's
 * resident size as the child's peak, so wait4's figure would be this
 * process's size whenever the child stays smaller.
 */
Figures runChild(const QStringList &command)
{
    Figures result;
    const QString gnuTime = QStringLiteral("/usr/bin/time");
    QTemporaryDir scratch;
    const QString peakFile = scratch.filePath(QStringLiteral("peak"));
    QStringList args = command;
    if (QFile::exists(gnuTime) && scratch.isValid())
        args = QStringList { gnuTime, QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"), peakFile } + command;
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    for (const QString &arg : args)
        storage.push_back(QFile::encodeName(arg));
    for (QByteArray &arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    QElapsedTimer wall;
    wall.start();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        fprintf(stderr, "cannot start %s\n", argv[0]);
        return result;
    }
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return result;
    result.ran = true;
    result.wall = wall.elapsed() / 1e3;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    result.peakKiB = usage.ru_maxrss;
    QFile peak(peakFile);
    if (peak.open(QIODevice::ReadOnly)) {
        // The last line holds the figure; a failing command's status comes before it.
        const QList<QByteArray> lines = peak.readAll().trimmed().split('\n');
        bool ok = false;
        const qint64 kib = lines.last().trimmed().toLongLong(&ok);
        if (ok)
            result.peakKiB = kib;
    }
    return result;
}

class Bench
{
public:
    explicit Bench(const Options &options)
        : _o(options)
    {
    }

    int run()
    {
        if (!_serverRoot.isValid())
            return 1;
        const qint64 files = qint64(_o.folders) * _o.filesPerFolder;
        printf("preparing: a tree of %lld files in %d folders on both sides, %d files of %d KiB, %s\n", files, _o.folders, _o.smallFiles,
            smallFileSize / 1024, _o.bigBytes > 0 ? qPrintable(QStringLiteral("one file of %1 MiB").arg(_o.bigBytes / MiB)) : "no large file");
        fflush(stdout);
        if (!prepareServerRoot() || !_server.start(_serverRoot.path(), _o.https))
            return 1;
        // The peer trusts the same certificate: compare.sh hands it to curl and rclone.
        if (_o.https)
            qputenv("QUAYSTONE_BENCH_CA_FILE", QFile::encodeName(_server.caFile()));
        if (!_bigSha1.isEmpty()
            && !_server.control("POST", QStringLiteral("checksums"),
                QJsonObject { { QStringLiteral("user"), user }, { QStringLiteral("path"), QStringLiteral("/big/big.bin") },
                    { QStringLiteral("checksums"), QStringLiteral("SHA1:") + QString::fromLatin1(_bigSha1) } })) {
            fprintf(stderr, "cannot set the large file's checksum\n");
            return 1;
        }
        printf("server %s, root %s\n", qPrintable(_server.url().toString()), qPrintable(_serverRoot.path()));
        fflush(stdout);

        if ((_o.groups.contains(QLatin1String("tree")) && !treeCases()) || (_o.groups.contains(QLatin1String("small")) && !smallCases())
            || ((_o.groups.contains(QLatin1String("big")) || _o.groups.contains(QLatin1String("big-down"))) && !bigCases()))
            return 1;
        printTable();
        return 0;
    }

private:
    struct EngineRun
    {
        explicit EngineRun(const QString &dir)
            : remoteDir(dir)
        {
        }
        QString remoteDir; // on the server, under the user's root
        bool bulkUpload = false;
        bool chunking = true;
        bool handOff = false; // discovery only: the items are counted, not carried out
        bool touchedPaths = false; // the local side as a folder told which paths changed
        std::set<QString> touched;
    };

    bool prepareServerRoot()
    {
        const QString userRoot = _serverRoot.path() + QLatin1Char('/') + user + QLatin1Char('/');
        if (_o.groups.contains(QLatin1String("tree")) && !writeTree(userRoot + QStringLiteral("tree/"), _o))
            return false;
        if (_o.groups.contains(QLatin1String("small")) && !seedSmallFiles(userRoot + QStringLiteral("small"), _o.smallFiles, smallFileSize))
            return false;
        for (const char *dir : { "up-bulk", "up-single", "up-peer", "up-peer-16", "big-up", "big-up-peer" }) {
            if (!QDir().mkpath(userRoot + QLatin1String(dir)))
                return false;
        }
        if (_o.bigBytes <= 0 || (!_o.groups.contains(QLatin1String("big")) && !_o.groups.contains(QLatin1String("big-down")))) {
            _o.bigBytes = 0;
            return true;
        }
        const qint64 available = QStorageInfo(_serverRoot.path()).bytesAvailable();
        // The server's copy, ours, the peer's, and for the upload its server-side copies.
        const qint64 needed = (_o.groups.contains(QLatin1String("big")) ? 7 : 4) * _o.bigBytes;
        if (available < needed) {
            printf("large-file cases skipped: %.1f GiB free in %s, %.1f GiB needed\n", available / 1024.0 / MiB, qPrintable(_serverRoot.path()),
                needed / 1024.0 / MiB);
            _o.bigBytes = 0;
            return true;
        }
        QDir().mkpath(userRoot + QStringLiteral("big"));
        _bigSha1 = writeBigFile(userRoot + QStringLiteral("big/big.bin"), _o.bigBytes);
        return !_bigSha1.isEmpty();
    }

    // The account as it is after connecting to a server offering these capabilities.
    Figures runEngine(Workspace &ws, const EngineRun &setup)
    {
        connectAs(ws, _server, setup.bulkUpload, setup.chunking);
        SyncEngine engine(ws.account, ws.localRoot, QLatin1Char('/') + setup.remoteDir + QLatin1Char('/'), ws.journal.get());
        engine.excludedFiles().addExcludeFilePath(QStringLiteral(QUAYSTONE_SYSTEM_EXCLUDE_LIST));
        engine.excludedFiles().reloadExcludeFiles();
        SyncOptions options;
        options.verifyChunkSizes();
        engine.setSyncOptions(options);
        if (setup.touchedPaths)
            engine.setLocalDiscoveryOptions(LocalDiscoveryStyle::JournalAndPaths, setup.touched);
        qint64 handedOver = 0;
        if (setup.handOff)
            engine.setPropagatorFactory(HandOffPropagator::factory(&handedOver));

        Figures f;
        bool done = false;
        qint64 items = 0;
        qint64 failed = 0;
        qint64 bytesDown = 0;
        QStringList errors;
        QObject::connect(&engine, &SyncEngine::syncError, [&](const QString &message) { errors.append(message); });
        QObject::connect(&engine, &SyncEngine::itemCompleted, [&](const SyncFileItemPtr &item) {
            ++items;
            if (item->_status != SyncFileItem::Success && item->_status != SyncFileItem::NoStatus)
                ++failed;
            else if (item->_direction == SyncFileItem::Down && item->_type == ItemTypeFile)
                bytesDown += item->_size;
        });
        QObject::connect(&engine, &SyncEngine::finished, [&](bool success) {
            done = true;
            f.ok = success;
        });

        _server.control("DELETE", QStringLiteral("log"));
        // The set-up's writes reach the disk now, not as write-back during the run.
        ::sync();
        // What the set-up freed goes back to the system, so the peak is the run's own.
        malloc_trim(0);
        f.startKiB = statusKiB("VmRSS:");
        resetPeakRss();
        resetPeakRss(_server.pid());
        const double serverCpu0 = cpuSecondsOf(_server.pid());
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = cpuSeconds();
        warnings = 0;
        firstWarnings.clear();
        engine.startSync();
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        f.cpu = cpuSeconds() - cpu0;
        f.wall = wall.elapsed() / 1e3;
        f.peakKiB = peakRssKiB();
        f.ran = true;
        const double serverCpu = cpuSecondsOf(_server.pid()) - serverCpu0;
        const qint64 serverPeakKiB = peakRssKiB(_server.pid());

        f.ok = f.ok && failed == 0;
        f.warnings = warnings;
        f.detail = QStringLiteral("server cpu %1 s, peak RSS %2 MiB  %3  down %4  %5")
                       .arg(serverCpu, 0, 'f', 2)
                       .arg(serverPeakKiB / 1024.0, 0, 'f', 1)
                       .arg(requestsSummary())
                       .arg(bytesText(bytesDown))
                       .arg(setup.handOff ? QStringLiteral("items found %1").arg(handedOver)
                                          : QStringLiteral("items %1, failed %2").arg(items).arg(failed));
        if (warnings > 0)
            f.detail += QStringLiteral("  %1 warnings, first: %2").arg(warnings).arg(firstWarnings.join(QStringLiteral(" | ")));
        for (const QString &error : qAsConst(errors))
            fprintf(stderr, "engine: %s\n", qPrintable(error));
        return f;
    }

    Figures bestOf(Workspace &ws, const EngineRun &setup)
    {
        Figures best = runEngine(ws, setup);
        for (int i = 1; i < _o.noopRuns; ++i) {
            const Figures again = runEngine(ws, setup);
            if (again.wall < best.wall)
                best = again;
        }
        return best;
    }

    // Requests by method and the bytes their bodies carried up.
    QString requestsSummary()
    {
        QMap<QString, int> counts;
        qint64 up = 0;
        for (const QJsonValue &value : _server.requestLog()) {
            const QJsonObject entry = value.toObject();
            ++counts[entry.value(QStringLiteral("method")).toString()];
            up += static_cast<qint64>(entry.value(QStringLiteral("bodySize")).toDouble());
        }
        QStringList parts;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            parts.append(QStringLiteral("%1 %2").arg(it.key()).arg(it.value()));
        return QStringLiteral("requests %1  up %2").arg(parts.isEmpty() ? QStringLiteral("none") : parts.join(QLatin1Char(' ')), bytesText(up));
    }

    static QString bytesText(qint64 bytes) { return QStringLiteral("%1 MiB").arg(bytes / double(MiB), 0, 'f', 1); }

    Figures runPeer(const QString &caseName, const QString &local, const QString &remoteDir)
    {
        if (_o.peer.isEmpty())
            return Figures();
        _server.control("DELETE", QStringLiteral("log"));
        ::sync();
        resetPeakRss(_server.pid());
        const double serverCpu0 = cpuSecondsOf(_server.pid());
        Figures f = runChild({ _o.peer, QStringLiteral("--peer-case"), caseName, _server.url().toString(), local, remoteDir });
        f.detail = QStringLiteral("server cpu %1 s, peak RSS %2 MiB  %3")
                       .arg(cpuSecondsOf(_server.pid()) - serverCpu0, 0, 'f', 2)
                       .arg(peakRssKiB(_server.pid()) / 1024.0, 0, 'f', 1)
                       .arg(requestsSummary());
        print(caseName + QStringLiteral(" (peer)"), f);
        return f;
    }

    /// The slower of reading `file` from disk and the wire as `wire` (a peer case, or a peer run already made) moves it.
    Figures physicalLimit(const QString &file, const Figures &wire)
    {
        if (_o.peer.isEmpty())
            return Figures();
        Figures read = runChild({ QStringLiteral("cat"), file });
        read.detail = QStringLiteral("cat > /dev/null");
        print(QStringLiteral("  limit: read the file"), read);
        Figures limit = wire.wall > read.wall ? wire : read;
        limit.ok = read.ok && wire.ok;
        limit.detail = QStringLiteral("read %1 s, wire %2 s").arg(read.wall, 0, 'f', 3).arg(wire.wall, 0, 'f', 3);
        return limit;
    }

    Figures runWire(const QString &caseName, const QString &remoteDir)
    {
        _server.control("DELETE", QStringLiteral("log"));
        Figures f = runChild({ _o.peer, QStringLiteral("--peer-case"), caseName, _server.url().toString(), QString(), remoteDir });
        f.detail = QStringLiteral("curl to /dev/null");
        print(QStringLiteral("  limit: the wire"), f);
        return f;
    }

    void print(const QString &name, const Figures &f)
    {
        printf("%-30s wall %8.3f s  cpu %8.3f s  peak RSS %7.1f MiB%s  %s%s\n", qPrintable(name), f.wall, f.cpu, f.peakKiB / 1024.0,
            f.startKiB > 0 ? qPrintable(QStringLiteral(" (%1 at start)").arg(f.startKiB / 1024.0, 0, 'f', 1)) : "", qPrintable(f.detail),
            f.ok ? "" : "  FAILED");
        fflush(stdout);
    }

    Row &addRow(const QString &name, const Figures &ours, const QString &target = QString(), double minRatio = 0)
    {
        print(name, ours);
        _rows.append(Row { (_o.https ? QStringLiteral("TLS ") : QString()) + name, ours, Figures(), Figures(), Figures(), target, minRatio });
        return _rows.last();
    }

    // Server side changes through the control endpoint, as another client's uploads would make them.
    bool changeRemote(const QStringList &paths)
    {
        QList<QPair<QString, QJsonObject>> calls;
        for (const QString &path : paths) {
            calls.append({ QStringLiteral("files"),
                QJsonObject { { QStringLiteral("user"), user }, { QStringLiteral("path"), QStringLiteral("/tree/") + path },
                    { QStringLiteral("contentBase64"), QString::fromLatin1(QByteArray("changed on the server ").append(path.toUtf8()).toBase64()) } } });
        }
        return _server.control("POST", calls);
    }

    bool changeLocal(const QString &localRoot, const QStringList &paths)
    {
        // A minute old: files younger than the minimum upload age wait for a later run.
        const qint64 modtime = QDateTime::currentSecsSinceEpoch() - 60;
        for (const QString &path : paths) {
            if (!writeFile(localRoot + path, QByteArray("changed here ").append(path.toUtf8()), modtime))
                return false;
        }
        return true;
    }

    // `count` files spread over the tree, starting at `offset`, so each change set is its own.
    QStringList spread(int count, int offset) const
    {
        QStringList paths;
        const int files = _o.folders * _o.filesPerFolder;
        for (int i = 0; i < count; ++i) {
            const int n = static_cast<int>((qint64(offset + i) * 7919) % files);
            paths.append(treeName(n / _o.filesPerFolder, n % _o.filesPerFolder));
        }
        return paths;
    }

    bool treeCases()
    {
        const qint64 files = qint64(_o.folders) * _o.filesPerFolder;
        Workspace ws;
        if (!ws.open(_server.url()) || !writeTree(ws.localRoot, _o)) {
            fprintf(stderr, "cannot prepare the local tree\n");
            return false;
        }
        ws.journal->commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
        if (!recordInSync(ws.account, *ws.journal, ws.localRoot, QString(), QStringLiteral("tree/"))) {
            fprintf(stderr, "cannot record the tree in the journal\n");
            return false;
        }
        ws.journal->commit(QStringLiteral("bench"));
        const QString local = ws.local.path();

        // The no-op, as the watcher-less default discovers it.
        EngineRun noop { QStringLiteral("tree") };
        Figures ours = bestOf(ws, noop);
        ours.detail += QStringLiteral("  growth %1 KiB per 1,000 files").arg((ours.peakKiB - ours.startKiB) * 1000.0 / files, 0, 'f', 1);
        Row &row = addRow(QStringLiteral("no-op, full local scan"), ours, QStringLiteral(">= 10x peer, <= 1.5x find"), 10);
        for (int i = 0; i < _o.noopRuns; ++i) {
            const Figures walk = runChild({ QStringLiteral("find"), local, QStringLiteral("-printf"), QStringLiteral("%s %T@\\n") });
            if (!row.find.ran || walk.wall < row.find.wall)
                row.find = walk;
        }
        row.find.detail = QStringLiteral("find -printf over the same tree");
        print(QStringLiteral("no-op: find -printf"), row.find);
        row.limit = row.find;
        row.peer = runPeer(QStringLiteral("noop"), local, QStringLiteral("tree"));

        // The no-op of a folder whose watcher saw nothing change.
        EngineRun told = noop;
        told.touchedPaths = true;
        addRow(QStringLiteral("no-op, told no path changed"), bestOf(ws, told));

        // 1,000 changed files, half on each side.
        const int half = _o.changed / 2;
        if (!changeLocal(ws.localRoot, spread(half, 0)) || !changeRemote(spread(half, half))) {
            fprintf(stderr, "cannot make the changes\n");
            return false;
        }
        addRow(QStringLiteral("incremental, %1 changed").arg(_o.changed), runEngine(ws, noop));
        if (!_o.peer.isEmpty()) {
            if (!changeLocal(ws.localRoot, spread(half, 2 * half)) || !changeRemote(spread(half, 3 * half))) {
                fprintf(stderr, "cannot make the changes\n");
                return false;
            }
            _rows.last().peer = runPeer(QStringLiteral("incremental"), local, QStringLiteral("tree"));
        }
        ws.journal->close();

        // The tree new on the server: listing and journal only.
        Workspace fresh;
        if (!fresh.open(_server.url()))
            return false;
        EngineRun listing { QStringLiteral("tree") };
        listing.handOff = true;
        Figures found = runEngine(fresh, listing);
        found.detail += QStringLiteral("  growth %1 KiB per 1,000 files").arg((found.peakKiB - found.startKiB) * 1000.0 / files, 0, 'f', 1);
        addRow(QStringLiteral("discovery of a new remote tree"), found);
        _rows.last().peer = runPeer(QStringLiteral("listing"), fresh.local.path(), QStringLiteral("tree"));
        return true;
    }

    // The peer's copy with 4 transfers (its default) and with 16; the faster run counts. An upload
    // goes to a remote folder of its own for each run: a second copy into the first would find it done.
    Figures bestPeer(const QString &caseName, const std::function<QString()> &local, const QString &remoteDir, bool upload)
    {
        Figures best;
        for (const QString &variant : { QString(), QStringLiteral("-16") }) {
            const Figures f = runPeer(caseName + variant, local(), upload ? remoteDir + variant : remoteDir);
            if (f.ran && f.ok && (!best.ran || !best.ok || f.wall < best.wall))
                best = f;
            else if (!best.ran)
                best = f;
        }
        return best;
    }

    static void addCpuPerFile(Figures &f, int files)
    {
        f.detail += QStringLiteral("  cpu per file %1 ms").arg(f.cpu * 1e3 / qMax(1, files), 0, 'f', 3);
    }

    // Over TLS, as users sync, the small-file rows also bound our CPU per file.
    void limitCpuPerFile(Row &row) const
    {
        if (!_o.https)
            return;
        constexpr double maxMs = 0.8;
        row.maxCpuMsPerFile = maxMs;
        row.files = _o.smallFiles;
        row.target += QStringLiteral(", cpu <= %1 ms per file").arg(maxMs);
    }

    bool smallCases()
    {
        {
            Workspace ws;
            if (!ws.open(_server.url()))
                return false;
            Figures down = runEngine(ws, EngineRun { QStringLiteral("small") });
            addCpuPerFile(down, _o.smallFiles);
            limitCpuPerFile(addRow(QStringLiteral("%1 x 4 KiB down").arg(_o.smallFiles), down, QStringLiteral(">= 5x peer"), 5));
            std::vector<std::unique_ptr<QTemporaryDir>> peerLocals;
            _rows.last().peer = bestPeer(QStringLiteral("download-small"), [&] {
                peerLocals.push_back(std::make_unique<QTemporaryDir>());
                return peerLocals.back()->path();
            }, QStringLiteral("small"), false);
        }
        QTemporaryDir source;
        if (!_o.peer.isEmpty() && !seedSmallFiles(source.path(), _o.smallFiles, smallFileSize))
            return false;
        Figures peerUpload;
        for (const bool bulk : { true, false }) {
            Workspace ws;
            if (!ws.open(_server.url()) || !seedSmallFiles(ws.local.path(), _o.smallFiles, smallFileSize))
                return false;
            EngineRun up { bulk ? QStringLiteral("up-bulk") : QStringLiteral("up-single") };
            up.bulkUpload = bulk;
            Figures ours = runEngine(ws, up);
            addCpuPerFile(ours, _o.smallFiles);
            limitCpuPerFile(addRow(QStringLiteral("%1 x 4 KiB up, bulk %2").arg(_o.smallFiles).arg(bulk ? QStringLiteral("on") : QStringLiteral("off")),
                ours, bulk ? QStringLiteral(">= 20x peer, no warning per file") : QStringLiteral(">= 5x peer"), bulk ? 20 : 5));
            // The peer has one way to upload: its best run stands against both.
            if (bulk)
                peerUpload = bestPeer(QStringLiteral("upload-small"), [&] { return source.path(); }, QStringLiteral("up-peer"), true);
            _rows.last().peer = peerUpload;
        }
        return true;
    }

    bool bigCases()
    {
        if (_o.bigBytes <= 0)
            return true;
        const QString userRoot = _serverRoot.path() + QLatin1Char('/') + user + QLatin1Char('/');
        const QString label = QStringLiteral("%1 MiB").arg(_o.bigBytes / MiB);
        QTemporaryDir source;
        {
            Workspace ws;
            if (!ws.open(_server.url()))
                return false;
            Figures down = runEngine(ws, EngineRun { QStringLiteral("big") });
            down.detail += QStringLiteral("  %1 MiB/s  %2").arg(_o.bigBytes / double(MiB) / down.wall, 0, 'f', 0).arg(verdict(ws.localRoot + QStringLiteral("big.bin"), _bigSha1));
            addRow(label + QStringLiteral(" down, checksum"), down, QStringLiteral(">= 0.8x curl"), 0.8);
            _rows.last().peer = runPeer(QStringLiteral("download-big"), source.path(), QStringLiteral("big"));
            if (!_o.peer.isEmpty()) {
                _rows.last().peer.detail += QStringLiteral("  ") + verdict(source.filePath(QStringLiteral("big.bin")), _bigSha1);
                _rows.last().limit = physicalLimit(userRoot + QStringLiteral("big/big.bin"), runWire(QStringLiteral("download-big-wire"), QStringLiteral("big")));
            }
        }
        if (!_o.groups.contains(QLatin1String("big")))
            return true; // big-down: the download alone
        // The upload reads the server's own copy through a hard link: no second 2 GiB on disk.
        Workspace ws;
        if (!ws.open(_server.url())
            || ::link(QFile::encodeName(userRoot + QStringLiteral("big/big.bin")).constData(),
                   QFile::encodeName(ws.localRoot + QStringLiteral("big.bin")).constData())
                != 0)
            return false;
        if (!_o.peer.isEmpty())
            QFile::remove(source.filePath(QStringLiteral("big.bin")));
        Figures up = runEngine(ws, EngineRun { QStringLiteral("big-up") });
        up.detail += QStringLiteral("  %1 MiB/s  server's copy %2")
                         .arg(_o.bigBytes / double(MiB) / up.wall, 0, 'f', 0)
                         .arg(verdict(userRoot + QStringLiteral("big-up/big.bin"), _bigSha1));
        addRow(label + QStringLiteral(" up, chunked, checksum"), up, QStringLiteral(">= 0.8x curl"), 0.8);
        QFile::remove(userRoot + QStringLiteral("big-up/big.bin"));
        _rows.last().peer = runPeer(QStringLiteral("upload-big"), ws.local.path(), QStringLiteral("big-up-peer"));
        _rows.last().limit = physicalLimit(ws.localRoot + QStringLiteral("big.bin"), _rows.last().peer);
        return true;
    }

    void printTable()
    {
        if (_o.peer.isEmpty())
            return;
        // "of limit": the limit's time over ours, 1.00 at the limit.
        printf("\n%-30s %10s %10s %8s %10s %8s %10s %10s  %s\n", "case", "ours s", "peer s", "ratio", "limit s", "of limit", "ours MiB", "peer MiB",
            "target");
        for (const Row &row : qAsConst(_rows)) {
            const bool hasPeer = row.peer.ran;
            const double ratio = hasPeer && row.ours.wall > 0 ? row.peer.wall / row.ours.wall : 0;
            QString verdictText = row.target;
            if (!row.target.isEmpty() && hasPeer) {
                bool met = ratio >= row.minRatio && row.ours.ok && row.peer.ok;
                if (row.find.ran)
                    met = met && row.ours.wall <= 1.5 * row.find.wall;
                if (row.target.contains(QLatin1String("no warning")))
                    met = met && row.ours.warnings == 0;
                if (row.files > 0)
                    met = met && row.ours.cpu * 1e3 / row.files <= row.maxCpuMsPerFile;
                verdictText += met ? QStringLiteral(": met") : QStringLiteral(": MISSED");
            }
            if (!row.ours.ok || (hasPeer && !row.peer.ok))
                verdictText += QStringLiteral(" (a run failed)");
            const bool hasLimit = row.limit.ran && row.ours.wall > 0;
            printf("%-30s %10.3f %10s %8s %10s %8s %10.1f %10s  %s\n", qPrintable(row.name), row.ours.wall,
                hasPeer ? qPrintable(QString::number(row.peer.wall, 'f', 3)) : "-",
                hasPeer ? qPrintable(QString::number(ratio, 'f', 2)) : "-",
                hasLimit ? qPrintable(QString::number(row.limit.wall, 'f', 3)) : "-",
                hasLimit ? qPrintable(QString::number(row.limit.wall / row.ours.wall, 'f', 2)) : "-", row.ours.peakKiB / 1024.0,
                hasPeer ? qPrintable(QString::number(row.peer.peakKiB / 1024.0, 'f', 1)) : "-", qPrintable(verdictText));
            if (row.find.ran)
                printf("%-30s %10.3f %10s %8s  ours / find = %.2f\n", "  find -printf", row.find.wall, "", "", row.ours.wall / row.find.wall);
            else if (hasLimit)
                printf("%-30s %10s %10s %8s  %s\n", "  limit", "", "", "", qPrintable(row.limit.detail));
        }
        fflush(stdout);
    }

    Options _o;
    QTemporaryDir _serverRoot;
    ServerProcess _server;
    QByteArray _bigSha1;
    QList<Row> _rows;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Per-item info lines would time the logger, not the engine.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    qInstallMessageHandler(countMessage);

    Options options;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString next = args.value(i + 1);
        if (args[i] == QLatin1String("--folders"))
            options.folders = next.toInt();
        else if (args[i] == QLatin1String("--files-per-folder"))
            options.filesPerFolder = next.toInt();
        else if (args[i] == QLatin1String("--small-files"))
            options.smallFiles = next.toInt();
        else if (args[i] == QLatin1String("--changed"))
            options.changed = next.toInt();
        else if (args[i] == QLatin1String("--big-mib"))
            options.bigBytes = next.toLongLong() * MiB;
        else if (args[i] == QLatin1String("--peer"))
            options.peer = next;
        else if (args[i] == QLatin1String("--noop-runs"))
            options.noopRuns = qMax(1, next.toInt());
        else if (args[i] == QLatin1String("--cases"))
            options.groups = next.split(QLatin1Char(','));
        else if (args[i] == QLatin1String("--https")) {
            options.https = true;
            continue; // takes no value
        } else {
            fprintf(stderr,
                "usage: %s [--folders N] [--files-per-folder N] [--small-files N] [--changed N] [--noop-runs N] [--big-mib N (0: none)] [--cases tree,small,big|big-down] [--https] [--peer program]\n",
                argv[0]);
            return 2;
        }
        ++i;
    }
    return Bench(options).run();
}
