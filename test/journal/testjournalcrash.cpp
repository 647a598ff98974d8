// A writer process is killed at chosen points; every time, the journal must
// reopen sound, hold everything whose commit had returned, and never hold part
// of a transaction.
//
// The writer announces each step on its standard output (each file write and
// sync of SQLite, each record, each commit) and waits for the parent before it
// goes on, so a kill lands exactly after the announced step. The kill points
// come from a seed that the test prints; QUAYSTONE_CRASH_SEED=<n> or the
// argument "-seed <n>" replays a run.

#include "fixtures/rawsqlite.h"
#include "common/journal/syncjournaldb.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

using namespace FHC;

namespace {

constexpr int recordsPerBatch = 20;
constexpr int rounds = 60;

QByteArray batchPrefix(int batch)
{
    return QByteArray("b") + QByteArray::number(batch).rightJustified(6, '0');
}

// Every third batch runs in autocommit mode, the others in a transaction.
bool inTransaction(int batch)
{
    return batch % 3 != 0;
}

// Writer side -------------------------------------------------------------

// Prints one step and blocks until the parent answers with a line.
void announce(const char *format, ...) __attribute__((format(printf, 1, 2)));
void announce(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    fflush(stdout);
    int c;
    while ((c = getchar()) != EOF && c != '\n') {
    }
    if (c == EOF)
        std::_Exit(3); // the parent is gone
}

// A VFS over the default one that announces every change SQLite makes to a file.
namespace AnnouncingVfs {

    sqlite3_vfs *realVfs = nullptr;
    sqlite3_vfs vfs;

    struct File
    {
        sqlite3_file base; // first: SQLite sees this
        const char *kind;
        sqlite3_file *real; // in the same allocation, right after this struct
    };

    sqlite3_file *real(sqlite3_file *file)
    {
        return reinterpret_cast<File *>(file)->real;
    }
    const char *kind(sqlite3_file *file)
    {
        return reinterpret_cast<File *>(file)->kind;
    }

    int close(sqlite3_file *f) { return real(f)->pMethods->xClose(real(f)); }
    int read(sqlite3_file *f, void *buf, int amount, sqlite3_int64 offset) { return real(f)->pMethods->xRead(real(f), buf, amount, offset); }
    int write(sqlite3_file *f, const void *buf, int amount, sqlite3_int64 offset)
    {
        const int rc = real(f)->pMethods->xWrite(real(f), buf, amount, offset);
        announce("wrote %s %lld+%d", kind(f), static_cast<long long>(offset), amount);
        return rc;
    }
    int truncate(sqlite3_file *f, sqlite3_int64 size)
    {
        const int rc = real(f)->pMethods->xTruncate(real(f), size);
        announce("truncated %s %lld", kind(f), static_cast<long long>(size));
        return rc;
    }
    int sync(sqlite3_file *f, int flags)
    {
        const int rc = real(f)->pMethods->xSync(real(f), flags);
        announce("synced %s", kind(f));
        return rc;
    }
    int fileSize(sqlite3_file *f, sqlite3_int64 *size) { return real(f)->pMethods->xFileSize(real(f), size); }
    int lock(sqlite3_file *f, int level) { return real(f)->pMethods->xLock(real(f), level); }
    int unlock(sqlite3_file *f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
    int checkReservedLock(sqlite3_file *f, int *out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
    int fileControl(sqlite3_file *f, int op, void *arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
    int sectorSize(sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); }
    int deviceCharacteristics(sqlite3_file *f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
    int shmMap(sqlite3_file *f, int region, int size, int extend, void volatile **out)
    {
        return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
    }
    int shmLock(sqlite3_file *f, int offset, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), offset, n, flags); }
    void shmBarrier(sqlite3_file *f) { real(f)->pMethods->xShmBarrier(real(f)); }
    int shmUnmap(sqlite3_file *f, int deleteFlag) { return real(f)->pMethods->xShmUnmap(real(f), deleteFlag); }
    int fetch(sqlite3_file *f, sqlite3_int64 offset, int amount, void **out) { return real(f)->pMethods->xFetch(real(f), offset, amount, out); }
    int unfetch(sqlite3_file *f, sqlite3_int64 offset, void *p) { return real(f)->pMethods->xUnfetch(real(f), offset, p); }

    const sqlite3_io_methods methods = { 3, close, read, write, truncate, sync, fileSize, lock, unlock, checkReservedLock,
        fileControl, sectorSize, deviceCharacteristics, shmMap, shmLock, shmBarrier, shmUnmap, fetch, unfetch };

    const char *kindOf(int flags)
    {
        if (flags & SQLITE_OPEN_MAIN_DB)
            return "db";
        if (flags & SQLITE_OPEN_WAL)
            return "wal";
        if (flags & SQLITE_OPEN_MAIN_JOURNAL)
            return "journal";
        return "other";
    }

    int open(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
    {
        auto *shim = reinterpret_cast<File *>(file);
        shim->kind = kindOf(flags);
        shim->real = reinterpret_cast<sqlite3_file *>(shim + 1);
        const int rc = realVfs->xOpen(realVfs, name, shim->real, flags, outFlags);
        // Without methods SQLite calls no close; the real file has none either.
        shim->base.pMethods = shim->real->pMethods ? &methods : nullptr;
        return rc;
    }

    int remove(sqlite3_vfs *, const char *name, int syncDir)
    {
        const int rc = realVfs->xDelete(realVfs, name, syncDir);
        announce("deleted %s", name);
        return rc;
    }

    // Makes this VFS the default for every connection opened afterwards.
    bool install()
    {
        realVfs = sqlite3_vfs_find(nullptr);
        if (!realVfs || realVfs->iVersion < 3)
            return false;
        vfs = *realVfs; // keeps the real one's app data, which its own functions read
        vfs.zName = "announcing";
        vfs.szOsFile = static_cast<int>(sizeof(File)) + realVfs->szOsFile;
        vfs.xOpen = open;
        vfs.xDelete = remove;
        vfs.pNext = nullptr;
        return sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
    }

} // namespace AnnouncingVfs

// Writes batches until killed.
int runWriter(const QString &path, int firstBatch)
{
    if (!AnnouncingVfs::install())
        return 4;
    announce("opening");
    SyncJournalDb db(path);
    if (!db.open())
        return 1;
    for (int batch = firstBatch;; ++batch) {
        announce("batch %d started", batch);
        if (inTransaction(batch))
            db.commitIfNeededAndStartNewTransaction(QStringLiteral("batch"));
        for (int i = 0; i < recordsPerBatch; ++i) {
            SyncJournalFileRecord rec;
            rec._path = batchPrefix(batch) + "/f" + QByteArray::number(i);
            rec._type = ItemTypeFile;
            rec._etag = "etag";
            rec._fileId = QByteArray::number(batch * 100 + i);
            rec._modtime = batch;
            rec._fileSize = i;
            rec._checksumHeader = "SHA1:" + QByteArray::number(i);
            if (!db.setFileRecord(rec))
                return 2;
            announce("record %d %d", batch, i);
        }
        if (inTransaction(batch))
            db.commit(QStringLiteral("batch done"), false);
        announce("committed %d", batch);
    }
}

// Parent side -------------------------------------------------------------

// Where one round kills the writer: on the `offset`-th line from the line
// `marker` (0: on that line itself).
struct KillPoint
{
    QByteArray marker;
    int offset = 0;
};

// The four kinds of moment take turns, so every run has each of them.
KillPoint chooseKillPoint(int round, int nextBatch, QRandomGenerator &random)
{
    auto firstBatchFrom = [nextBatch](bool transactional) {
        int batch = nextBatch;
        while (inTransaction(batch) != transactional)
            ++batch;
        return batch;
    };
    switch (round % 4) {
    case 0: // while opening, including the first creation of the file
        return { "opening", random.bounded(12) };
    case 1: // between the records of a transaction, or the writes of its commit
        return { "batch " + QByteArray::number(firstBatchFrom(true)) + " started", random.bounded(30) };
    case 2: // between the single-record commits of an autocommit batch
        return { "batch " + QByteArray::number(firstBatchFrom(false)) + " started", random.bounded(80) };
    default: // right after a batch's commit returned
        return { "committed " + QByteArray::number(nextBatch + random.bounded(3)), 0 };
    }
}

// What the writer announced in one round.
struct RoundLog
{
    QList<QByteArray> lines;
    QSet<int> committed;
    int lastStarted = 0; // 0: none
    int recordsOfLastStarted = 0;

    void add(const QByteArray &line)
    {
        lines << line;
        const auto words = line.split(' ');
        if (words.size() == 3 && words[0] == "batch" && words[2] == "started") {
            lastStarted = words[1].toInt();
            recordsOfLastStarted = 0;
        } else if (words.size() == 3 && words[0] == "record") {
            ++recordsOfLastStarted;
        } else if (words.size() == 2 && words[0] == "committed") {
            committed.insert(words[1].toInt());
        }
    }
    // The batch whose writing the kill cut short, if any.
    int interrupted() const { return committed.contains(lastStarted) ? 0 : lastStarted; }
    QString tail() const { return QString::fromLatin1(lines.mid(qMax(0, lines.size() - 6)).join(" | ")); }
};

// Records per batch prefix, as on disk.
QHash<int, int> batchCounts(const QString &path)
{
    RawSqlite raw(path);
    QHash<int, int> counts;
    for (const auto &row : raw.rows("SELECT substr(path, 2, 6), count(*) FROM metadata GROUP BY 1")) {
        const auto parts = row.split(QLatin1Char('|'));
        counts.insert(parts[0].toInt(), parts[1].toInt());
    }
    return counts;
}

quint32 chooseSeed(const QStringList &arguments)
{
    const int at = arguments.indexOf(QStringLiteral("-seed"));
    if (at >= 0 && at + 1 < arguments.size())
        return arguments.at(at + 1).toUInt();
    if (qEnvironmentVariableIsSet("QUAYSTONE_CRASH_SEED"))
        return qEnvironmentVariable("QUAYSTONE_CRASH_SEED").toUInt();
    return QRandomGenerator::system()->generate();
}

quint32 seed = 0;

} // namespace

class TestJournalCrash : public QObject
{
    Q_OBJECT

    // Lets the writer go on line by line up to the kill point; false if it
    // stopped on its own or went silent first.
    static bool runUntilKilled(QProcess &writer, const KillPoint &point, RoundLog &log)
    {
        int afterMarker = -1;
        for (;;) {
            while (!writer.canReadLine()) {
                if (writer.state() != QProcess::Running || !writer.waitForReadyRead(20000))
                    return false;
            }
            const QByteArray line = writer.readLine().trimmed();
            log.add(line);
            if (afterMarker < 0 && line == point.marker)
                afterMarker = 0;
            if (afterMarker >= 0 && afterMarker++ == point.offset) {
                writer.kill();
                return writer.waitForFinished(20000) && writer.exitStatus() == QProcess::CrashExit;
            }
            writer.write("\n");
        }
    }

    // The count a batch may have now, given the count before the round and what the writer announced.
    static bool plausible(int batch, int before, int now, const RoundLog &log)
    {
        if (log.committed.contains(batch))
            return now == recordsPerBatch;
        if (batch != log.interrupted())
            return now == before;
        if (inTransaction(batch)) // all or nothing: the commit may have landed just before the kill
            return now == before || now == recordsPerBatch;
        // Each returned write is there; one more may have landed before it returned.
        const int written = log.recordsOfLastStarted;
        return now == qMax(before, written) || now == qMax(before, written + 1);
    }

private slots:
    void initTestCase()
    {
        qInfo("seed %u (replay: QUAYSTONE_CRASH_SEED=%u or -seed %u)", seed, seed, seed);
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            qWarning("replay with QUAYSTONE_CRASH_SEED=%u", seed);
    }

    void testKilledWriter()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".sync_crash.db"));
        QRandomGenerator random(seed);
        QHash<int, int> counts;
        int nextBatch = 1;
        int meantInsideTransaction = 0;
        int killedInsideTransaction = 0;

        for (int round = 0; round < rounds; ++round) {
            const KillPoint point = chooseKillPoint(round, nextBatch, random);
            if (round % 4 == 1 && point.offset <= recordsPerBatch)
                ++meantInsideTransaction;

            QProcess writer;
            writer.setStandardErrorFile(QProcess::nullDevice());
            writer.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--writer"), path, QString::number(nextBatch) });
            QVERIFY(writer.waitForStarted());
            RoundLog log;
            const bool killed = runUntilKilled(writer, point, log);
            const QString context = QStringLiteral("round %1, kill at \"%2\"+%3, last lines: %4")
                                        .arg(round)
                                        .arg(QString::fromLatin1(point.marker))
                                        .arg(point.offset)
                                        .arg(log.tail());
            QVERIFY2(killed, qPrintable(QStringLiteral("the writer ended first (exit code %1); %2").arg(writer.exitCode()).arg(context)));
            if (log.interrupted() && inTransaction(log.interrupted()))
                ++killedInsideTransaction;

            // Opening recovers the journal; nothing is ever moved aside.
            {
                SyncJournalDb db(path);
                QVERIFY2(db.open(), qPrintable(context));
            }
            QVERIFY(QDir(dir.path()).entryList({ QStringLiteral("*.corrupt-*") }, QDir::Files | QDir::Hidden).isEmpty());
            QCOMPARE(RawSqlite(path).value("PRAGMA quick_check"), QStringLiteral("ok"));

            // Every batch has what was committed, none has part of a transaction, nothing else changed.
            const QHash<int, int> before = counts;
            counts = batchCounts(path);
            QSet<int> batches = QSet<int>(counts.keyBegin(), counts.keyEnd()) + QSet<int>(before.keyBegin(), before.keyEnd()) + log.committed;
            for (int batch : qAsConst(batches)) {
                QVERIFY2(plausible(batch, before.value(batch), counts.value(batch), log),
                    qPrintable(QStringLiteral("batch %1: %2 records, %3 before; %4").arg(batch).arg(counts.value(batch)).arg(before.value(batch)).arg(context)));
            }
            while (counts.value(nextBatch) == recordsPerBatch)
                ++nextBatch;
        }
        qInfo("%d batches of %d records complete, %d kills inside a transaction", nextBatch - 1, recordsPerBatch, killedInsideTransaction);
        QVERIFY(killedInsideTransaction >= meantInsideTransaction);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--writer") == 0)
        return runWriter(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());

    QStringList arguments = app.arguments();
    seed = chooseSeed(arguments);
    const int at = arguments.indexOf(QStringLiteral("-seed"));
    if (at >= 0)
        arguments.erase(arguments.begin() + at, arguments.begin() + qMin(at + 2, arguments.size()));

    TestJournalCrash test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, arguments);
}

#include "testjournalcrash.moc"
