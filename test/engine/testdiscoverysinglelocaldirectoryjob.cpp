/*
 * Runs real directory listing jobs on the global thread pool against scratch directories on disk,
 * and checks both the exact order of their signals and the entries they deliver. A test builds its
 * entries, mostly with raw system calls, then hands the path to one helper that connects a
 * recorder, starts the job and waits for its destruction, so assertions read the results only
 * after the job is gone. A virtual file hook lets a test change an entry's type or touch the disk
 * in the middle of a listing. The permission test starts this same program again as a child
 * process, which lists the given directories and returns the recorded outcomes as JSON on standard
 * output.
 */
#include "common/journal/syncjournaldb.h"
#include "common/vfs/vfsoff.h"
#include "engine/discoverysinglelocaldirectoryjob.h"
#include "treelay/vio/treelay_file_stat.h"
#include "fixtures/rawentries.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace FHC;

namespace {

// Calls a hook for every entry the reader offers; may mark some as placeholders.
class HookVfs : public VfsOff
{
public:
    // May capture a test's locals by reference, so they must outlive the job; read them only after
    // listDirectory() has returned.
    std::function<void(treelay_file_stat_t *)> hook;

    bool statTypeVirtualFile(treelay_file_stat_t *stat, void *) override
    {
        // Calling an empty std::function throws, so a HookVfs without a hook must skip the call.
        if (hook)
            hook(stat);
        // The hook reports through stat->type, not through this result: the tests expect a type it
        // wrote to show up in the listing even though false is returned.
        return false;
    }
};

// Everything a job reported, in arrival order on the main thread.
class Outcome : public QObject
{
    Q_OBJECT
public:
    // One word per signal. Comparing the whole list proves order and count at once, and also that
    // no other recorded signal came.
    QStringList events;
    QVector<LocalInfo> entries;
    QString error;
    SyncFileItemVector items;
    QStringList journalPaths;

    int finalCount() const
    {
        return events.count("finished") + events.count("fatal") + events.count("nonfatal");
    }

    // The map sorts by name, so tests can compare keys() with a fixed list although the file
    // system returns entries in no fixed order. Two entries with the same name would collapse into
    // one.
    QMap<QString, LocalInfo> byName() const
    {
        QMap<QString, LocalInfo> map;
        for (const auto &entry : entries)
            map.insert(entry.name, entry);
        return map;
    }

    // Call this before the job starts. The recorder lives on the main thread while run() emits on
    // a pool thread, so the signals are queued and the lambdas run only while the main event loop
    // does; that is why the fields need no lock.
    void watch(DiscoverySingleLocalDirectoryJob *job)
    {
        connect(job, &DiscoverySingleLocalDirectoryJob::finished, this, [this](const QVector<LocalInfo> &result) {
            events.append("finished");
            entries = result;
        });
        connect(job, &DiscoverySingleLocalDirectoryJob::finishedFatalError, this, [this](const QString &text) {
            events.append("fatal");
            error = text;
        });
        connect(job, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, this, [this](const QString &text) {
            events.append("nonfatal");
            error = text;
        });
        connect(job, &DiscoverySingleLocalDirectoryJob::itemDiscovered, this, [this](const SyncFileItemPtr &item) {
            events.append("item");
            items.append(item);
        });
        connect(job, &DiscoverySingleLocalDirectoryJob::journalRowsRead, this, [this](const JournalRows &rows) {
            // A failed read gets its own word, so it can't be mistaken for a successful read that
            // found no rows.
            events.append(rows.ok ? "journal" : "journal failed");
            for (const auto &record : rows.records)
                journalPaths.append(QString::fromUtf8(record._path));
        });
        // The argument is folded into the event name, so a test that expects "childIgnored" also
        // checks that the flag was true.
        connect(job, &DiscoverySingleLocalDirectoryJob::childIgnored, this, [this](bool b) {
            events.append(b ? "childIgnored" : "childIgnored(false)");
        });
        // Posted after everything run() sent: once it arrives, nothing more can.
        connect(job, &QObject::destroyed, this, &Outcome::jobGone);
    }

signals:
    // Relays the job's destruction on the main thread. A QSignalSpy connects directly, so one
    // placed on the job itself would record on the pool thread, possibly before the queued results
    // were delivered.
    void jobGone();
};

// Runs one job on the global pool and waits until the pool has deleted it.
bool listDirectory(Outcome &outcome, const QString &localPath, const QString &relativePath = QString(), Vfs *vfs = nullptr,
    const std::shared_ptr<JournalReadAhead> &readAhead = nullptr)
{
    VfsOff off;
    // Both possible objects belong to someone else, either this stack frame or the caller, so the
    // deleter does nothing.
    const QSharedPointer<Vfs> borrowed(vfs ? vfs : &off, [](Vfs *) {});
    // Not deleted here: the pool deletes the job once run() has returned, and that deletion is
    // what the wait below looks for.
    auto *job = new DiscoverySingleLocalDirectoryJob(AccountPtr(), localPath, relativePath, borrowed);
    // The read-ahead has to be set before start(), as the job may run at once from then on. The
    // relative path doubles as the journal path of the directory.
    if (readAhead)
        job->readJournalRows(readAhead, relativePath.toUtf8());
    outcome.watch(job);
    QSignalSpy gone(&outcome, &Outcome::jobGone);
    QThreadPool::globalInstance()->start(job);
    // wait() runs the event loop that delivers the queued signals. It returns false if the job
    // isn't gone after 30 seconds, which callers treat as a failure.
    return gone.wait(30000);
}

// Carries just what the parent process compares; ignored items and journal paths are left out.
QJsonObject toJson(const Outcome &outcome)
{
    QJsonArray entries;
    for (const auto &entry : outcome.entries)
        entries.append(QJsonObject { { "name", entry.name }, { "statErrno", entry.statErrno }, { "type", int(entry.type) } });
    return { { "events", QJsonArray::fromStringList(outcome.events) }, { "error", outcome.error }, { "entries", entries } };
}

// Shared by main(), which looks for it as the first argument, and permissionDenied(), which passes
// it to the child.
const char probeOption[] = "--list";

// Child side, usually without privileges: list each directory and print what came back.
int runProbe(int argc, char **argv)
{
    // listDirectory() waits in an event loop, which needs an application object in the child too.
    QCoreApplication app(argc, argv);
    QJsonArray results;
    // Arguments 0 and 1 are the program and the option; the directories start at 2. Results keep
    // the argument order, and the parent picks them by index.
    for (int i = 2; i < argc; ++i) {
        Outcome outcome;
        // A timeout ends the child without any JSON; the parent notices the exit code that isn't
        // zero.
        if (!listDirectory(outcome, QString::fromUtf8(argv[i])))
            return 3;
        results.append(toJson(outcome));
    }
    std::fputs(QJsonDocument(results).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

// Creates a chain of directories whose path is `length` bytes long and opens the
// last one; names inside it can make paths longer than the system accepts.
int openDeepDirectory(const QByteArray &base, int length, QByteArray *path)
{
    int fd = ::open(base.constData(), O_RDONLY | O_DIRECTORY);
    *path = base;
    // A full level adds 251 bytes, a slash and 250 letters, and the last one is cut to fit. From a
    // base of 20 bytes, 15 full levels give 3785; the next name is 4000 - 3785 - 1 = 214 bytes
    // long, which ends at exactly 4000.
    while (fd >= 0 && path->size() < length) {
        const QByteArray level(qMin(250, length - path->size() - 1), 'd');
        // Working relative to the parent's descriptor passes just one short name to the system,
        // however long the full path has become.
        if (::mkdirat(fd, level.constData(), 0755) != 0) {
            ::close(fd);
            return -1;
        }
        const int next = ::openat(fd, level.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        // If the open failed this is -1, which ends the loop and becomes the result. Otherwise the
        // caller owns the returned descriptor and must close it.
        fd = next;
        *path += '/' + level;
    }
    return fd;
}

// Removes what a path too long for the usual calls holds, one descriptor at a time.
void removeTreeAt(int parentFd, const char *name)
{
    // O_NOFOLLOW keeps the removal inside the tree: a symbolic link is never entered, so its
    // target's contents stay.
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) {
        // On success the stream owns the descriptor and closedir() releases both; only a failed
        // fdopendir() leaves it to be closed by hand.
        if (DIR *dir = ::fdopendir(fd)) {
            // Names are collected first, because deleting entries while readdir() is still walking
            // the directory makes it unspecified what it returns.
            QList<QByteArray> children;
            while (const dirent *entry = ::readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    children.append(entry->d_name);
            }
            for (const auto &child : qAsConst(children)) {
                // A plain unlink removes files, links, sockets and fifos but fails on a directory,
                // and that failure leads to the recursion.
                if (::unlinkat(::dirfd(dir), child.constData(), 0) != 0)
                    removeTreeAt(::dirfd(dir), child.constData());
            }
            ::closedir(dir);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

// A temporary directory that is removed byte-wise, names Qt cannot hold included.
class ScratchDir
{
public:
    ScratchDir() { QVERIFY(_dir.isValid()); }
    // Runs before _dir is destroyed, so the tree has already been removed when QTemporaryDir does
    // its own cleanup.
    ~ScratchDir() { removeTreeAt(AT_FDCWD, raw().constData()); }

    QString path() const { return _dir.path(); }
    // The path as bytes for system calls; tests append raw names to it that a QString could not
    // carry.
    QByteArray raw() const { return QFile::encodeName(_dir.path()); }
    QString filePath(const QString &name) const { return _dir.filePath(name); }

private:
    QTemporaryDir _dir;
};

} // namespace

class TestDiscoverySingleLocalDirectoryJob : public QObject
{
    Q_OBJECT

private slots:
    void listsEveryKindOfEntry_data()
    {
        QTest::addColumn<bool>("trailingSlash");
        QTest::newRow("path as given") << false;
        QTest::newRow("with a trailing slash") << true;
    }

    void listsEveryKindOfEntry()
    {
        QFETCH(bool, trailingSlash);
        ScratchDir dir;
        const QByteArray base = dir.raw();
        QVERIFY(writeRawFile(base + "/file.txt", "hello"));
        QVERIFY(writeRawFile(base + "/.hidden", "h"));
        QVERIFY(::mkdir(base + "/folder", 0755) == 0);
        QVERIFY(::symlink("file.txt", base + "/link") == 0);
        // The target doesn't exist, so this entry could be reported only by a status call that
        // doesn't follow links.
        QVERIFY(::symlink("nowhere", base + "/dangling") == 0);
        QVERIFY(makeSocket(base + "/socket"));
        QVERIFY(::mkfifo(base + "/fifo", 0644) == 0);
        QVERIFY(writeRawFile(base + "/a.virtual", "x"));
        QVERIFY(writeRawFile(base + "/b.hydrating", "x"));

        HookVfs vfs;
        // Entries that match neither suffix keep the type the reader gave them.
        vfs.hook = [](treelay_file_stat_t *stat) {
            if (stat->path.endsWith(".virtual"))
                stat->type = ItemTypeVirtualFile;
            else if (stat->path.endsWith(".hydrating"))
                stat->type = ItemTypeVirtualFileDownload;
        };

        Outcome outcome;
        QVERIFY(listDirectory(outcome, dir.path() + (trailingSlash ? "/" : ""), QString(), &vfs));
        QCOMPARE(outcome.events, QStringList { "finished" });
        const auto entries = outcome.byName();
        // The fifo is neither file, directory nor link: not listed.
        QCOMPARE(entries.keys(),
            (QStringList { ".hidden", "a.virtual", "b.hydrating", "dangling", "file.txt", "folder", "link", "socket" }));

        const LocalInfo file = entries.value("file.txt");
        const struct stat sb = lstatOf(base + "/file.txt");
        QCOMPARE(file.type, ItemTypeFile);
        QCOMPARE(file.size, qint64(5));
        // The listing carries whole seconds, so the nanoseconds of st_mtim are left out of the
        // comparison.
        QCOMPARE(file.modtime, qint64(sb.st_mtim.tv_sec));
        QCOMPARE(file.inode, quint64(sb.st_ino));
        QVERIFY(!file.isDirectory && !file.isSymLink && !file.isVirtualFile && !file.isHidden);
        QVERIFY(file.renameName.isEmpty());
        QCOMPARE(file.statErrno, 0);

        QVERIFY(entries.value("folder").isDirectory);
        QCOMPARE(entries.value("folder").type, ItemTypeDirectory);
        QCOMPARE(entries.value("folder").inode, quint64(lstatOf(base + "/folder").st_ino));
        // Links are reported, never followed; a socket is refused like a link.
        for (const char *link : { "link", "dangling", "socket" }) {
            QVERIFY2(entries.value(link).isSymLink, link);
            QCOMPARE(entries.value(link).type, ItemTypeSoftLink);
            QVERIFY(!entries.value(link).isDirectory);
        }
        QCOMPARE(entries.value("link").inode, quint64(lstatOf(base + "/link").st_ino));
        // Dot names are the caller's business; the reader has no hidden flag here.
        QVERIFY(!entries.value(".hidden").isHidden);
        QVERIFY(entries.value("a.virtual").isVirtualFile);
        QCOMPARE(entries.value("a.virtual").type, ItemTypeVirtualFile);
        QVERIFY(entries.value("b.hydrating").isVirtualFile);
        QCOMPARE(entries.value("b.hydrating").type, ItemTypeVirtualFileDownload);
    }

    void emptyDirectory()
    {
        ScratchDir dir;
        Outcome outcome;
        QVERIFY(listDirectory(outcome, dir.path()));
        // The event is what tells an empty directory from a failed listing, since entries stays
        // empty in both cases.
        QCOMPARE(outcome.events, QStringList { "finished" });
        QVERIFY(outcome.entries.isEmpty());
    }

    // The directory's journal rows, read next to the listing, arrive just before it; not
    // after the discovery that lent the journal closed the read-ahead.
    void journalRowsComeBeforeTheListing()
    {
        ScratchDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("d")));
        // The database sits outside the listed tree, so its files can't appear among the entries.
        QTemporaryDir dbDir;
        SyncJournalDb journal(dbDir.filePath("journal.db"));
        // Only "d/a" and "d/b" are direct children of "d". The directory's own row, the deeper one
        // and the sibling "e" must not be delivered.
        for (const char *path : { "d", "d/a", "d/b", "d/b/deeper", "e" }) {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = ItemTypeFile;
            QVERIFY(journal.setFileRecord(record));
        }
        auto readAhead = std::make_shared<JournalReadAhead>(&journal);

        Outcome outcome;
        QVERIFY(listDirectory(outcome, dir.filePath("d"), "d", nullptr, readAhead));
        QCOMPARE(outcome.events, (QStringList { "journal", "finished" }));
        QCOMPARE(outcome.journalPaths, (QStringList { "d/a", "d/b" }));

        // After close() the journal rows fail, but the listing itself must still finish.
        readAhead->close();
        Outcome closed;
        QVERIFY(listDirectory(closed, dir.filePath("d"), "d", nullptr, readAhead));
        QCOMPARE(closed.events, (QStringList { "journal failed", "finished" }));
        QVERIFY(closed.journalPaths.isEmpty());
    }

    // Both normalisation forms of a name are distinct entries, each byte for byte.
    void namesAreNotNormalised()
    {
        ScratchDir dir;
        // Same visible name, different bytes: the accented letter is C3 A9 here, and below a plain
        // e followed by the combining accent CC 81. The file sizes 1 and 2 show which entry is
        // which.
        const QByteArray composed("caf\xC3\xA9");
        const QByteArray decomposed("cafe\xCC\x81");
        QVERIFY(writeRawFile(dir.raw() + '/' + composed, "1"));
        QVERIFY(writeRawFile(dir.raw() + '/' + decomposed, "22"));

        Outcome outcome;
        QVERIFY(listDirectory(outcome, dir.path()));
        const auto entries = outcome.byName();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.value(QString::fromUtf8(composed)).size, qint64(1));
        QCOMPARE(entries.value(QString::fromUtf8(decomposed)).size, qint64(2));
        for (const auto &name : entries.keys())
            QVERIFY(name.toUtf8() == composed || name.toUtf8() == decomposed);
    }

    void undecodableName_data()
    {
        QTest::addColumn<QByteArray>("rawName");
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<QString>("file");

        // In the expected names each byte that can't be decoded becomes a percent sign and two
        // upper-case hex digits, with the relative path in front; at the root there is no leading
        // slash.
        QTest::newRow("at the root") << QByteArray("bad\xFFname") << QString() << QStringLiteral("bad%FFname");
        QTest::newRow("in a folder") << QByteArray("bad\xFFname") << QStringLiteral("sub/dir") << QStringLiteral("sub/dir/bad%FFname");
        // C3 A9 is a valid letter and stays readable; only the lone E9 after it is escaped.
        QTest::newRow("valid parts kept") << QByteArray("caf\xC3\xA9\xE9") << QStringLiteral("d") << QStringLiteral("d/caf\u00e9%E9");
        QTest::newRow("cut-off sequence") << QByteArray("x\xE2\x82") << QString() << QStringLiteral("x%E2%82");
        // C0 AF is an overlong form of "/". Decoding it would put a path separator into a name.
        QTest::newRow("overlong slash") << QByteArray("a\xC0\xAF") << QString() << QStringLiteral("a%C0%AF");
        QTest::newRow("encoded surrogate") << QByteArray("s\xED\xA0\x80") << QString() << QStringLiteral("s%ED%A0%80");
    }

    // The entry becomes an ignored item that names it; the rest is listed as usual.
    void undecodableName()
    {
        QFETCH(QByteArray, rawName);
        QFETCH(QString, relativePath);
        QFETCH(QString, file);

        ScratchDir dir;
        QVERIFY(writeRawFile(dir.raw() + '/' + rawName, "content"));
        QVERIFY(writeRawFile(dir.raw() + "/fine", "content"));

        Outcome outcome;
        // The relative path only labels the results here; the scratch directory itself is listed,
        // so "sub/dir" need not exist on disk.
        QVERIFY(listDirectory(outcome, dir.path(), relativePath));
        QCOMPARE(outcome.events, (QStringList { "childIgnored", "item", "finished" }));
        QCOMPARE(outcome.byName().keys(), QStringList { "fine" });
        QCOMPARE(outcome.items.size(), 1);
        const SyncFileItemPtr item = outcome.items.first();
        QCOMPARE(item->_file, file);
        QCOMPARE(item->_instruction, TREELAY_INSTRUCTION_IGNORE);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(item->_errorString, QStringLiteral("Filename encoding is not valid"));
    }

    // Whatever the entry is, the user must hear that it is not synced.
    void undecodableNameOfAnyKind()
    {
        ScratchDir dir;
        const QByteArray base = dir.raw();
        QVERIFY(::mkdir(base + "/dir\xFF", 0755) == 0);
        QVERIFY(::symlink("x", base + "/link\xFF") == 0);

        Outcome outcome;
        QVERIFY(listDirectory(outcome, dir.path()));
        QCOMPARE(outcome.events, (QStringList { "childIgnored", "item", "childIgnored", "item", "finished" }));
        QStringList files;
        for (const auto &item : qAsConst(outcome.items))
            files.append(item->_file);
        // The two entries arrive in directory order, which isn't fixed.
        files.sort();
        QCOMPARE(files, (QStringList { "dir%FF", "link%FF" }));
        QVERIFY(outcome.entries.isEmpty());
    }

    // An entry removed between reading the directory and reading its status is simply absent.
    void vanishedEntryIsAbsent()
    {
        ScratchDir dir;
        QVERIFY(writeRawFile(dir.filePath("a").toUtf8(), "1"));
        QVERIFY(writeRawFile(dir.filePath("b").toUtf8(), "2"));

        HookVfs vfs;
        QByteArray removed;
        vfs.hook = [&](treelay_file_stat_t *stat) {
            // True on the first call only, so exactly one file is removed. If "a" is offered
            // first, "b" goes, and its status read then finds nothing.
            if (removed.isNull()) {
                // The stream already holds both names.
                removed = stat->path == "a" ? "b" : "a";
                QFile::remove(dir.filePath(QString::fromUtf8(removed)));
            }
        };

        Outcome outcome;
        QVERIFY(listDirectory(outcome, dir.path(), QString(), &vfs));
        QCOMPARE(outcome.events, QStringList { "finished" });
        QCOMPARE(outcome.entries.size(), 1);
        QVERIFY(outcome.entries.first().name.toUtf8() != removed);
        QCOMPARE(outcome.entries.first().statErrno, 0);
    }

    // An entry whose status cannot be read is still there: it must reach the caller,
    // never look deleted. Here the full paths of the entries are too long for lstat.
    void unreadableEntryIsDelivered()
    {
        ScratchDir tmp;
        QByteArray deepPath;
        // With 4000 bytes, the entry of 250 letters has a path of 4000 + 1 + 250 = 4251 bytes,
        // over the Linux limit of 4096, while "short" ends at 4006 and still fits.
        const int fd = openDeepDirectory(tmp.raw(), 4000, &deepPath);
        QVERIFY(fd >= 0);
        const QByteArray longName(250, 'f');
        const int file = ::openat(fd, longName.constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(file >= 0);
        ::close(file);
        QVERIFY(::mkdirat(fd, "short", 0755) == 0);
        ::close(fd);
        QCOMPARE(deepPath.size(), 4000);

        Outcome outcome;
        // Must be set before the job runs. It also makes the warning mandatory: the test fails if
        // the message never appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Could not read the status of .* errno: " + QString::number(ENAMETOOLONG)));
        QVERIFY(listDirectory(outcome, QString::fromUtf8(deepPath)));
        QCOMPARE(outcome.events, QStringList { "finished" });
        const auto entries = outcome.byName();
        QCOMPARE(entries.size(), 2);
        const LocalInfo unreadable = entries.value(QString::fromLatin1(longName));
        QVERIFY(unreadable.isValid());
        QCOMPARE(unreadable.statErrno, ENAMETOOLONG);
        QCOMPARE(unreadable.type, ItemTypeSkip);
        QCOMPARE(unreadable.inode, quint64(0));
        // The neighbour with the shorter path is read normally, so one failure doesn't affect the
        // rest of the listing.
        QCOMPARE(entries.value("short").statErrno, 0);
        QVERIFY(entries.value("short").isDirectory);
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("error");

        QTest::newRow("missing") << "missing" << "fatal" << "Directory not found: %1";
        // Replaced by a file since its parent was listed: skipped for this run, never an empty listing.
        QTest::newRow("now a file") << "file" << "nonfatal" << "Not a directory: %1";
        QTest::newRow("now a file, trailing slash") << "file/" << "nonfatal" << "Not a directory: %1";
        QTest::newRow("symbolic link loop") << "loop" << "fatal" << "Error while opening directory %1";
    }

    void openFailures()
    {
        QFETCH(QString, name);
        QFETCH(QString, event);
        QFETCH(QString, error);

        ScratchDir dir;
        QVERIFY(writeRawFile(dir.filePath("file").toUtf8(), "x"));
        // The target is relative to the link's own directory, so the link points at itself and
        // can't be resolved.
        QVERIFY(::symlink("loop", QFile::encodeName(dir.filePath("loop")).constData()) == 0);

        Outcome outcome;
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Error while opening directory"));
        QVERIFY(listDirectory(outcome, dir.filePath(name)));
        QCOMPARE(outcome.events, QStringList { event });
        // The error text names the directory without its trailing slash, so "file/" is expected to
        // be reported as "file".
        QString path = dir.filePath(name);
        if (path.endsWith('/'))
            path.chop(1);
        QCOMPARE(outcome.error, error.arg(path));
    }

    // Root reads everything, so these run as an unprivileged user.
    void permissionDenied()
    {
        ScratchDir dir;
        // QTemporaryDir creates its directory for the owner alone; without this a child running as
        // another user could not reach the directories inside.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QByteArray base = dir.raw();
        QVERIFY(::mkdir(base + "/closed", 0755) == 0);
        QVERIFY(writeRawFile(base + "/closed/inside", "x"));
        QVERIFY(::mkdir(base + "/blind", 0755) == 0);
        QVERIFY(writeRawFile(base + "/blind/file", "x"));
        QVERIFY(::mkdir(base + "/blind/dir", 0755) == 0);
        QVERIFY(::chmod(base + "/closed", 0311) == 0); // no read: cannot be listed
        QVERIFY(::chmod(base + "/blind", 0444) == 0); // no search: names only

        const QStringList probe = { probeOption, dir.filePath("closed"), dir.filePath("blind") };
        QProcess child;
        if (::geteuid() == 0) {
            const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            if (setpriv.isEmpty())
                QSKIP("Running as root without setpriv: cannot drop privileges to be refused");
            child.start(setpriv,
                QStringList { "--reuid=65534", "--regid=65534", "--clear-groups", QCoreApplication::applicationFilePath() } + probe);
        } else {
            child.start(QCoreApplication::applicationFilePath(), probe);
        }
        // Enough for both listings in the child to use up their 30 seconds each.
        const bool done = child.waitForFinished(60000);
        const QByteArray output = child.readAllStandardOutput();
        const QByteArray errors = child.readAllStandardError();
        // Modes are restored before any check on the child, because a failing check leaves the
        // function at once and the cleanup of an ordinary user could not empty these directories.
        for (const char *path : { "/closed", "/blind" })
            QVERIFY(::chmod(base + path, 0755) == 0);
        QVERIFY(done);
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, errors.constData());

        const QJsonArray results = QJsonDocument::fromJson(output).array();
        QCOMPARE(results.size(), 2);
        const QJsonObject closed = results.at(0).toObject();
        QCOMPARE(closed.value("events").toArray(), QJsonArray { "nonfatal" });
        QCOMPARE(closed.value("error").toString(), QStringLiteral("Directory not accessible on client, permission denied"));

        const QJsonObject blind = results.at(1).toObject();
        QCOMPARE(blind.value("events").toArray(), QJsonArray { "finished" });
        QMap<QString, int> statErrnos;
        // The names in "blind" can be read but their status can't, so both entries must arrive
        // with EACCES instead of being dropped.
        for (const auto &entry : blind.value("entries").toArray())
            statErrnos.insert(entry.toObject().value("name").toString(), entry.toObject().value("statErrno").toInt());
        const QMap<QString, int> expected { { "dir", EACCES }, { "file", EACCES } };
        QCOMPARE(statErrnos, expected);
    }
};

int main(int argc, char **argv)
{
    // Handled before QTest::qExec(), which would reject the unknown option. The probe creates its
    // own application object, so none may exist yet.
    if (argc >= 2 && std::strcmp(argv[1], probeOption) == 0)
        return runProbe(argc, argv);
    QCoreApplication app(argc, argv);
    TestDiscoverySingleLocalDirectoryJob test;
    return QTest::qExec(&test, argc, argv);
}

#include "testdiscoverysinglelocaldirectoryjob.moc"
