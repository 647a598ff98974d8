// Times the propagator downloading files new on the server, on items made by
// hand as discovery would have made them from the server's listing, into a
// fresh temporary folder with a real journal: many small files, one 2 GiB
// file, and the same file resumed from half way. The test server runs as a
// program of its own and serves from its on-disk root, so the client's peak
// memory is its own; both peaks are printed.

#include "bench/propagatorbench.h"
#include "fixtures/syncedrecord.h"

#include <QFileInfo>
#include <QStorageInfo>

using namespace FHC;
using namespace PropagatorBench;

namespace {

// These names serve both as paths below the user's directory on the server's disk and as paths in
// the listings and control calls, so the two sides have to agree.
const QString bigName = QStringLiteral("big.bin");
const QString smallDir = QStringLiteral("small");

// The items discovery makes for files only on the server.
SyncFileItemVector newDownItems(const AccountPtr &account, const QString &dir, const QString &onlyName = QString())
{
    QVector<RemoteInfo> entries;
    SyncFileItemVector items;
    // A failed listing gives an empty vector. The callers compare the number of items with what
    // they expect, or check what the run left behind, and so notice it.
    if (!listRemoteDirectory(account, dir, &entries))
        return items;
    for (const RemoteInfo &entry : qAsConst(entries)) {
        if (entry.isDirectory || (!onlyName.isEmpty() && entry.name != onlyName))
            continue;
        auto item = SyncFileItemPtr::create();
        // Paths are relative to the sync folder and have no leading slash: "big.bin" for the root,
        // "small/" and the name for the small files.
        item->_file = item->_originalFile = dir.isEmpty() ? entry.name : dir + QLatin1Char('/') + entry.name;
        item->_type = ItemTypeFile;
        item->_instruction = TREELAY_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        // From here on the values come from the listing, the checksum header included. Checksums
        // therefore have to be set on the server before the items are made.
        item->_etag = entry.etag;
        item->_fileId = entry.fileId;
        item->_remotePerm = entry.remotePerm;
        item->_checksumHeader = entry.checksumHeader;
        item->_modtime = entry.modtime;
        item->_size = entry.size;
        items.append(item);
    }
    return items;
}

// The checksums a server keeps for files its clients uploaded.
bool setSmallChecksums(ServerProcess &server, int count, int size)
{
    // The hashes are computed from smallContent(), the generator the downloads are compared with
    // later, and not read back from disk. The calls are collected first and handed to the server
    // process together.
    QList<QPair<QString, QJsonObject>> calls;
    for (int i = 0; i < count; ++i) {
        const QByteArray sha1 = QCryptographicHash::hash(smallContent(i, size), QCryptographicHash::Sha1).toHex();
        calls.append({ QStringLiteral("checksums"),
            QJsonObject { { QStringLiteral("user"), user }, { QStringLiteral("path"), smallDir + QLatin1Char('/') + smallName(i) },
                { QStringLiteral("checksums"), QStringLiteral("SHA1:") + QString::fromLatin1(sha1) } } });
    }
    return server.control("POST", calls);
}

// Downloads all small files into a new workspace and then compares each with its generated
// content. If the preparation fails or the listing is incomplete, it prints the reason and returns
// without a result line; the program goes on with the next case.
void smallFilesCase(ServerProcess &server, int count, int size)
{
    Workspace ws;
    if (!ws.open(server.url()) || !QDir().mkpath(ws.localRoot + smallDir)) {
        fprintf(stderr, "cannot prepare the local folder\n");
        return;
    }
    SyncFileItemVector items = newDownItems(ws.account, smallDir);
    // A short listing would make the run look faster than it is, so the case stops here.
    if (items.size() != count) {
        fprintf(stderr, "the server lists %d small files, not %d\n", static_cast<int>(items.size()), count);
        return;
    }
    // One file stands as a sample for all. It is asked for before the log is cleared, so this
    // query does not count among the run's requests.
    const QByteArray checksum = server.checksumHeaderOf(smallDir + QLatin1Char('/') + smallName(0));
    // Empties the server's log right before the run, so that the listing and the preparation are
    // not in it.
    server.control("DELETE", QStringLiteral("log"));
    const RunResult r = runPropagator(ws, server, std::move(items));

    int identical = 0;
    // The files are compared after the run has returned, so reading them back is not part of
    // r.wall.
    for (int i = 0; i < count; ++i) {
        QFile f(ws.localRoot + smallDir + QLatin1Char('/') + smallName(i));
        if (f.open(QIODevice::ReadOnly) && f.readAll() == smallContent(i, size))
            ++identical;
    }
    // 1,000 files of 4,096 bytes in 2 s give "500 files/s (2.0 MiB/s)". The conversion to double
    // keeps the product of count and size from overflowing an int.
    const QString rate = QStringLiteral("%1 files/s (%2 MiB/s)").arg(count / r.wall, 0, 'f', 0).arg(count * double(size) / MiB / r.wall, 0, 'f', 1);
    const QString label = QStringLiteral("%1 x %2 KiB").arg(count).arg(size / 1024);
    // The first five characters of the header are enough to name the algorithm, as in "SHA1:".
    printLine(qPrintable(label), r, count, rate, server,
        QStringLiteral("identical %1/%2  up to %3 downloads at once  checksum header %4").arg(identical).arg(count).arg(r.peakActive).arg(checksum.isEmpty() ? QStringLiteral("none") : QString::fromLatin1(checksum.left(5)) + QStringLiteral(" sent")));
}

// Downloads the big file in one go into a new workspace. The expected value is the checksum
// writeBigFile() returned in main(), and verdict() gets it with the path of the downloaded file.
void bigFileCase(ServerProcess &server, const QByteArray &expected)
{
    Workspace ws;
    if (!ws.open(server.url())) {
        fprintf(stderr, "cannot prepare the local folder\n");
        return;
    }
    // The root listing also contains the directory of small files, so the name is given to pick
    // out the one entry.
    SyncFileItemVector items = newDownItems(ws.account, QString(), bigName);
    if (items.size() != 1) {
        fprintf(stderr, "the server does not list %s\n", qPrintable(bigName));
        return;
    }
    const QByteArray checksum = server.checksumHeaderOf(bigName);
    server.control("DELETE", QStringLiteral("log"));
    const RunResult r = runPropagator(ws, server, std::move(items));
    printLine("2 GiB file", r, 1, bigRate(r, bigSize), server,
        verdict(ws.localRoot + bigName, expected) + QStringLiteral("  checksum header ")
            + (checksum.isEmpty() ? QStringLiteral("none") : QString::fromLatin1(checksum.left(5)) + QStringLiteral(" sent, validated")));
}

// Runs the propagator twice in one workspace. The first run is cut off by the server and leaves a
// temporary file and a journal entry; the second finds both because the folder and the journal are
// the same. A new workspace for the second run would make it a download from the start.
void resumedCase(ServerProcess &server, const QByteArray &expected)
{
    Workspace ws;
    if (!ws.open(server.url())) {
        fprintf(stderr, "cannot prepare the local folder\n");
        return;
    }
    // The drop: the server closes the connection after half of the body.
    const QJsonObject fault { { QStringLiteral("method"), QStringLiteral("GET") }, { QStringLiteral("path"), QStringLiteral("big\\.bin$") },
        { QStringLiteral("closeAfterBodyBytes"), static_cast<double>(bigSize / 2) } };
    // Must be in place before the first run starts its GET. The path is a regular expression,
    // hence the escaped dot and the end anchor.
    if (!server.control("POST", QStringLiteral("faults"), fault)) {
        fprintf(stderr, "cannot set the fault\n");
        return;
    }
    const RunResult dropped = runPropagator(ws, server, newDownItems(ws.account, QString(), bigName));
    // The journal knows the name of the temporary file, relative to the local folder. Its size is
    // taken now, between the runs, because the second run changes it.
    const SyncJournalDb::DownloadInfo info = ws.journal->getDownloadInfo(bigName);
    const qint64 partial = QFileInfo(ws.localRoot + info._tmpfile).size();
    // A resume needs all three: no completed download, a valid journal entry and some bytes on
    // disk. Without them the second run would start from zero and its line would be misleading.
    if (dropped.succeeded != 0 || !info._valid || partial <= 0) {
        fprintf(stderr, "the dropped run left no partial download (entry %d, %lld bytes)\n", info._valid, partial);
        return;
    }

    // Listed again, since the first run was given its own items. The log is cleared after this, so
    // only the second run's requests are in it.
    SyncFileItemVector items = newDownItems(ws.account, QString(), bigName);
    server.control("DELETE", QStringLiteral("log"));
    const RunResult r = runPropagator(ws, server, std::move(items));
    // The rate counts only the bytes still to be fetched. With 1,024 MiB on disk the line says
    // "resumed at 1024.0 MiB, 1024.0 MiB fetched"; the second figure is worked out from the
    // partial size, not measured on the network.
    printLine("2 GiB resumed from half", r, 1, bigRate(r, bigSize - partial), server,
        verdict(ws.localRoot + bigName, expected) + QStringLiteral("  resumed at %1 MiB, %2 MiB fetched").arg(partial / double(MiB), 0, 'f', 1).arg((bigSize - partial) / double(MiB), 0, 'f', 1));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const auto [count, onlySmall] = quietStart(argc, argv);
    const int size = 4096;

    QTemporaryDir serverRoot;
    // The files are written straight into the user's directory before the server starts, so no
    // uploads are needed to fill it.
    if (!serverRoot.isValid() || !seedSmallFiles(serverRoot.filePath(user + QLatin1Char('/') + smallDir), count, size)) {
        fprintf(stderr, "cannot seed the server's folder\n");
        return 1;
    }
    // Measured after the small files are written and before the big one. The served file and its
    // downloaded copy take 2 GiB each, and the rest of the 5 GiB is a margin.
    const qint64 available = QStorageInfo(serverRoot.path()).bytesAvailable();
    const bool bigCases = !onlySmall && available >= 5 * 1024 * MiB;
    QByteArray bigSha1;
    if (bigCases) {
        // Returns the checksum of what it wrote, or nothing if writing failed.
        bigSha1 = writeBigFile(serverRoot.filePath(user + QLatin1Char('/') + bigName));
        if (bigSha1.isEmpty()) {
            fprintf(stderr, "cannot write the 2 GiB file\n");
            return 1;
        }
    }

    ServerProcess server;
    if (!server.start(serverRoot.path()))
        return 1;
    // Done before any case runs, because the items take their checksum header from the listing.
    // The big file's checksum is only set if that file was written.
    if (!setSmallChecksums(server, count, size)
        || (bigCases
            && !server.control("POST", QStringLiteral("checksums"),
                QJsonObject { { QStringLiteral("user"), user }, { QStringLiteral("path"), bigName },
                    { QStringLiteral("checksums"), QStringLiteral("SHA1:") + QString::fromLatin1(bigSha1) } }))) {
        fprintf(stderr, "cannot set the server's checksums\n");
        return 1;
    }

    smallFilesCase(server, count, size);
    // Leaving the big cases out on request ends quietly; the message below is only for a lack of
    // space.
    if (onlySmall)
        return 0;
    if (!bigCases) {
        printf("2 GiB cases skipped: %.1f GiB free in %s, 5 GiB needed\n", available / 1024.0 / MiB, qPrintable(serverRoot.path()));
        return 0;
    }
    // Runs before the resumed case, which sets a fault for the same file on the server process
    // they share.
    bigFileCase(server, bigSha1);
    resumedCase(server, bigSha1);
    return 0;
}
