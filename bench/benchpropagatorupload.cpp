// Times the propagator uploading files new on the local side, on items made
// by hand as discovery makes them from the local folder, with a real journal:
// many small files with bulk upload offered and not, one 2 GiB file in legacy
// chunks, and the same in resumable chunks where that upload is built. The
// test server runs as a program of its own and stores on its on-disk root,
// where every upload is compared with the local file.

#include "bench/propagatorbench.h"
#include "fixtures/syncedrecord.h"

#include <QDirIterator>
#include <QStorageInfo>

#include <unistd.h>

using namespace FHC;
using namespace PropagatorBench;

namespace {

constexpr qint64 bigCasesSpace = 6 * 1024 * MiB; // the local file, the server's chunks and its assembled copy

/// The folder, present on both sides, as a finished sync leaves it in the journal.
bool recordFolder(Workspace &ws, const QString &name)
{
    QVector<RemoteInfo> entries;
    if (!listRemoteDirectory(ws.account, QString(), &entries))
        return false;
    for (const RemoteInfo &entry : qAsConst(entries)) {
        quint64 inode = 0;
        if (entry.name != name || !entry.isDirectory)
            continue;
        if (!FileSystem::getInode(ws.localRoot + name, &inode) || !ws.journal->setFileRecord(syncedRecord(name, entry, inode)))
            return false;
        ws.journal->commit(QStringLiteral("bench"));
        return true;
    }
    return false;
}

// The items discovery makes for files only in the local folder.
SyncFileItemVector newUpItems(const QString &localRoot, const QString &dir, const QString &onlyName = QString())
{
    SyncFileItemVector items;
    const QStringList names = QDir(localRoot + dir).entryList(QDir::Files, QDir::Name);
    for (const QString &name : names) {
        if (!onlyName.isEmpty() && name != onlyName)
            continue;
        auto item = SyncFileItemPtr::create();
        item->_file = item->_originalFile = dir.isEmpty() ? name : dir + QLatin1Char('/') + name;
        const QString path = localRoot + item->_file;
        item->_type = ItemTypeFile;
        item->_instruction = TREELAY_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Up;
        item->_size = FileSystem::getSize(path);
        item->_modtime = FileSystem::getModTime(path);
        quint64 inode = 0;
        FileSystem::getInode(path, &inode);
        item->_inode = inode;
        items.append(item);
    }
    return items;
}

/// Files whose journal row carries the server's ETag and file id.
int recordedUploads(SyncJournalDb &journal, const SyncFileItemVector &items)
{
    int recorded = 0;
    for (const auto &item : items) {
        SyncJournalFileRecord rec;
        if (journal.getFileRecord(item->_file, &rec) && rec.isValid() && !rec._etag.isEmpty() && !rec._fileId.isEmpty())
            ++recorded;
    }
    return recorded;
}

void smallFilesCase(ServerProcess &server, const QString &serverRoot, const QString &dir, bool bulk, int count, int size)
{
    Workspace ws;
    if (!ws.open(server.url()) || !seedSmallFiles(ws.localRoot + dir, count, size) || !recordFolder(ws, dir)) {
        fprintf(stderr, "cannot prepare the local folder and journal\n");
        return;
    }
    connectAs(ws, server, bulk, false);
    SyncFileItemVector items = newUpItems(ws.localRoot, dir);
    const SyncFileItemVector sent = items;
    server.control("DELETE", QStringLiteral("log"));
    const RunResult r = runPropagator(ws, server, std::move(items));

    int identical = 0;
    for (int i = 0; i < count; ++i) {
        QFile f(serverRoot + QLatin1Char('/') + user + QLatin1Char('/') + dir + QLatin1Char('/') + smallName(i));
        if (f.open(QIODevice::ReadOnly) && f.readAll() == smallContent(i, size))
            ++identical;
    }
    const QString rate = QStringLiteral("%1 files/s (%2 MiB/s)").arg(count / r.wall, 0, 'f', 0).arg(count * double(size) / MiB / r.wall, 0, 'f', 1);
    const QString label = QStringLiteral("%1 x %2 KiB, bulk %3").arg(count).arg(size / 1024).arg(bulk ? QStringLiteral("on") : QStringLiteral("off"));
    printLine(qPrintable(label), r, count, rate, server,
        QStringLiteral("identical on the server %1/%2  recorded in the journal %3/%2").arg(identical).arg(count).arg(recordedUploads(*ws.journal, sent)));
}

void bigFileCase(ServerProcess &server, const QString &serverRoot, const QString &source, const QByteArray &expected, bool resumable)
{
    const QString name = resumable ? QStringLiteral("big-resumable.bin") : QStringLiteral("big-legacy.bin");
    Workspace ws;
    // A hard link: the same 2 GiB for every case without a second copy on disk.
    if (!ws.open(server.url()) || ::link(QFile::encodeName(source).constData(), QFile::encodeName(ws.localRoot + name).constData()) != 0) {
        fprintf(stderr, "cannot prepare the local folder\n");
        return;
    }
    connectAs(ws, server, false, resumable);
    SyncFileItemVector items = newUpItems(ws.localRoot, QString(), name);
    const SyncFileItemVector sent = items;
    server.control("DELETE", QStringLiteral("log"));
    const RunResult r = runPropagator(ws, server, std::move(items));
    const QString stored = serverRoot + QLatin1Char('/') + user + QLatin1Char('/') + name;
    SyncJournalFileRecord rec;
    ws.journal->getFileRecord(name, &rec);
    printLine(resumable ? "2 GiB, resumable chunks" : "2 GiB, legacy chunks", r, 1, bigRate(r, bigSize), server,
        QStringLiteral("server's copy %1  journal checksum %2  up to %3 chunks at once")
            .arg(verdict(stored, expected), rec._checksumHeader.isEmpty() ? QStringLiteral("none") : QString::fromLatin1(rec._checksumHeader.left(5)) + QStringLiteral("..."))
            .arg(r.peakActive));
    // Behind the server's back, but nothing asks for it again: the disk is needed for the next case.
    QFile::remove(stored);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const auto [count, onlySmall] = quietStart(argc, argv);
    const int size = 4096;
    const QString bulkDir = QStringLiteral("bulk");
    const QString singleDir = QStringLiteral("single");

    QTemporaryDir serverRoot;
    QTemporaryDir sourceDir;
    if (!serverRoot.isValid() || !sourceDir.isValid() || !QDir().mkpath(serverRoot.filePath(user + QLatin1Char('/') + bulkDir))
        || !QDir().mkpath(serverRoot.filePath(user + QLatin1Char('/') + singleDir))) {
        fprintf(stderr, "cannot prepare the server's folder\n");
        return 1;
    }
    ServerProcess server;
    if (!server.start(serverRoot.path()))
        return 1;

    smallFilesCase(server, serverRoot.path(), bulkDir, true, count, size);
    smallFilesCase(server, serverRoot.path(), singleDir, false, count, size);
    if (onlySmall)
        return 0;

    const qint64 available = QStorageInfo(serverRoot.path()).bytesAvailable();
    if (available < bigCasesSpace) {
        printf("2 GiB cases skipped: %.1f GiB free in %s, %.0f GiB needed\n", available / 1024.0 / MiB, qPrintable(serverRoot.path()),
            bigCasesSpace / 1024.0 / MiB);
        return 0;
    }
    const QString source = sourceDir.filePath(QStringLiteral("big.bin"));
    const QByteArray bigSha1 = writeBigFile(source);
    if (bigSha1.isEmpty()) {
        fprintf(stderr, "cannot write the 2 GiB file\n");
        return 1;
    }
    bigFileCase(server, serverRoot.path(), source, bigSha1, false);
    bigFileCase(server, serverRoot.path(), source, bigSha1, true);
    return 0;
}
