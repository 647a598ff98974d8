// Times the journal's bulk paths: storing many file records in one
// transaction, reading each back by path, and listing one large directory.

#include "common/journal/syncjournaldb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdio>

using namespace FHC;

namespace {

// Maps an index to the same path each time, so the read-back loop can look up what the insert loop
// stored. The index is part of the file name, which keeps paths unique. With 10000 big children,
// 42 gives big/file00042.txt and 10000 gives dir100/sub4/file10000.dat.
QByteArray pathOf(int i, int bigDirChildren)
{
    if (i < bigDirChildren)
        return "big/file" + QByteArray::number(i).rightJustified(5, '0') + ".txt";
    return "dir" + QByteArray::number(i % 300) + "/sub" + QByteArray::number(i % 7) + "/file" + QByteArray::number(i) + ".dat";
}

void report(const char *what, int count, qint64 nsecs)
{
    // Dividing by 1e3 first makes the arithmetic floating point, so a zero count prints inf or nan
    // instead of trapping. 250000000 ns over 100000 records prints 250.0 ms and 2.50 us each.
    printf("%-45s %8d  %9.1f ms  %7.2f us each\n", what, count, nsecs / 1e6, nsecs / 1e3 / count);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Per-record info lines would time the logger, not the journal.
    QLoggingCategory::setFilterRules(QStringLiteral("tidewell.*.info=false"));

    // An argument that is not a number becomes 0. Below 10000 records big/ stays short of its full
    // count and the exit status is 1.
    const int records = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    const int bigDirChildren = 10000;

    // Declared before the journal so that it is destroyed after it: the database goes first, then
    // its directory is removed.
    QTemporaryDir dir;
    SyncJournalDb db(dir.filePath(QStringLiteral(".sync_bench.db")));
    if (!db.open()) {
        fprintf(stderr, "cannot open the journal\n");
        return 1;
    }

    QElapsedTimer timer;
    timer.start();
    db.commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
    for (int i = 0; i < records; ++i) {
        SyncJournalFileRecord rec;
        rec._path = pathOf(i, bigDirChildren);
        rec._type = ItemTypeFile;
        rec._inode = static_cast<quint64>(i) + 1000;
        rec._modtime = 1700000000 + i;
        rec._fileSize = i;
        rec._etag = "etag" + QByteArray::number(i);
        rec._fileId = QByteArray::number(i).rightJustified(8, '0') + "ocabc";
        rec._remotePerm = RemotePermissions::fromServerString(QStringLiteral("WDNVR"));
        // Padded to the 40 hex digits of a SHA-1, but derived from the index, not from content:
        // 255 ends in ff after 38 zeros.
        rec._checksumHeader = "SHA1:" + QByteArray::number(i, 16).rightJustified(40, '0');
        if (!db.setFileRecord(rec)) {
            fprintf(stderr, "insert failed\n");
            return 1;
        }
    }
    // Committed before the timer is read, so the insert figure includes the cost of the commit.
    db.commit(QStringLiteral("bench"), false);
    report("insert, one transaction", records, timer.nsecsElapsed());

    timer.restart();
    SyncJournalFileRecord rec;
    int found = 0;
    for (int i = 0; i < records; ++i) {
        if (db.getFileRecord(pathOf(i, bigDirChildren), &rec) && rec.isValid())
            ++found;
    }
    report("read back by path", found, timer.nsecsElapsed());
    if (found != records) {
        fprintf(stderr, "found only %d records\n", found);
        return 1;
    }

    timer.restart();
    int children = 0;
    db.listFilesInPath("big", [&children](const SyncJournalFileRecord &) { ++children; });
    report("list a directory of 10000 children", children, timer.nsecsElapsed());

    timer.restart();
    int below = 0;
    db.getFilesBelowPath("big", [&below](const SyncJournalFileRecord &) { ++below; });
    report("records below that directory", below, timer.nsecsElapsed());
    return children == bigDirChildren ? 0 : 1;
}
