#pragma once

// What the benchmarks share: process figures and a tree seeded on the
// loopback server, on disk and in the journal as a finished sync leaves it.

#include "common/journal/syncjournaldb.h"
#include "config/filesystem.h"
#include "fixtures/netjobfixture.h"
#include "fixtures/syncedrecord.h"
#include "server/testserver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include <cstdio>
#include <ctime>

#include <unistd.h>

namespace BenchSupport {

using namespace FHC;

inline double cpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The /proc entry of this process, or of a child the benchmark started.
inline QString procDir(qint64 pid = 0)
{
    return pid > 0 ? QStringLiteral("/proc/%1/").arg(pid) : QStringLiteral("/proc/self/");
}

// User and system CPU time of another process, from /proc/<pid>/stat.
inline double cpuSecondsOf(qint64 pid)
{
    QFile f(procDir(pid) + QStringLiteral("stat"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // The fields after the parenthesised name: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Resets the peak resident size (Linux 4.0 and later), so each case has its own.
inline void resetPeakRss(qint64 pid = 0)
{
    QFile f(procDir(pid) + QStringLiteral("clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// A "kB" line of /proc/<pid>/status, such as "VmRSS:" or "VmHWM:".
inline qint64 statusKiB(const QByteArray &field, qint64 pid = 0)
{
    QFile f(procDir(pid) + QStringLiteral("status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

inline qint64 peakRssKiB(qint64 pid = 0)
{
    return statusKiB("VmHWM:", pid);
}

// The journal a finished sync leaves: the server's listing data, the local inodes.
inline bool recordInSync(const AccountPtr &account, SyncJournalDb &journal, const QString &localRoot, const QString &dir)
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

// The user's seeded folders and files written to disk with `content` and `mtime`.
inline bool writeLocalTree(TestServer::Server &server, const QString &user, const QString &localRoot, const QByteArray &content, qint64 mtime)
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

/**
 * A seeded tree on the in-process server, a temporary local folder and an
 * open journal; start() says on stderr what failed.
 */
struct SeededBench
{
    static constexpr qint64 mtime = 1600000000;
    const QString user = QStringLiteral("alice");

    TestServer::Server server;
    QTemporaryDir local;
    QTemporaryDir dbDir;
    QString localRoot = local.path() + QLatin1Char('/');
    AccountPtr account;
    std::unique_ptr<SyncJournalDb> journal;

    bool start(int folders, int filesPerFolder, int fileSize)
    {
        if (!server.start()) {
            fprintf(stderr, "server: %s\n", qPrintable(server.errorString()));
            return false;
        }
        server.addUser(user, QStringLiteral("pw"));
        if (!server.seedTree(user, QString(), folders, filesPerFolder, fileSize, mtime)) {
            fprintf(stderr, "cannot seed the server's tree\n");
            return false;
        }
        account = NetJobTest::makeAccount(server, user);
        journal = std::make_unique<SyncJournalDb>(dbDir.filePath(QStringLiteral("journal.db")));
        if (!journal->open()) {
            fprintf(stderr, "cannot open the journal\n");
            return false;
        }
        return true;
    }

    /// The seeded tree on disk and in the journal, as a finished sync leaves it.
    bool makeInSync(int fileSize)
    {
        if (!writeLocalTree(server, user, localRoot, QByteArray(fileSize, 'x'), mtime))
            return false;
        journal->commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
        if (!recordInSync(account, *journal, localRoot, QString())) {
            fprintf(stderr, "cannot record the tree in the journal\n");
            return false;
        }
        journal->commit(QStringLiteral("bench"));
        return true;
    }
};

} // namespace BenchSupport
