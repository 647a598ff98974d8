/*
 * Exercises directory listing and single-path status reads against real entries in temporary
 * directories. Most tests create entries with raw system calls, list them through open, read and
 * close, often via listAll, and compare the records with what lstat reports or with fixed values.
 * Since a null record means either end of directory or failure, errno is the second result channel
 * and is zeroed before calls whose errno is checked. RecordingVfs plugs into the read call to
 * observe and alter record types.
 */
#include "treelay/vio/treelay_vio_local.h"
#include "common/vfs/vfsoff.h"
#include "fixtures/rawentries.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <map>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Lists a directory completely; fails the test on a read error.
std::vector<std::unique_ptr<treelay_file_stat_t>> listAll(const QString &dir)
{
    std::vector<std::unique_ptr<treelay_file_stat_t>> result;
    auto *handle = treelay_vio_local_opendir(dir);
    // An open failure gives an empty list, so callers notice it through their check on the number
    // of entries.
    if (!handle)
        return result;
    while (true) {
        // Reset before every read: a null result with errno still 0 means the end, so a value left
        // by an earlier call would look like a read failure.
        errno = 0;
        auto entry = treelay_vio_local_readdir(handle, nullptr);
        if (!entry) {
            if (errno != 0)
                qWarning("readdir failed: %s", strerror(errno));
            break;
        }
        result.push_back(std::move(entry));
    }
    treelay_vio_local_closedir(handle);
    return result;
}

// Marks names with a suffix as virtual files, like a suffix mode would.
class RecordingVfs : public FHC::VfsOff
{
public:
    // Called while a record is being read. Returning true goes with a changed type; returning
    // false leaves the record as it was.
    bool statTypeVirtualFile(treelay_file_stat_t *stat, void *statData) override
    {
        // Recorded before the type is overwritten below, so tests can see what the listing had
        // determined by itself.
        asked.append({ stat->path, int(stat->type) });
        // The cast relies on the listing passing a pointer to a QByteArray; vfsMayReclassify
        // checks that it holds the path of the listed directory.
        directories.append(*static_cast<QByteArray *>(statData));
        if (!stat->path.endsWith(".virtual"))
            return false;
        stat->type = ItemTypeVirtualFile;
        return true;
    }

    QList<QPair<QByteArray, int>> asked; // name, type before the call
    QList<QByteArray> directories;
};

} // namespace

// QtTest runs the private slots as tests. A slot ending in _data is not a test itself but supplies
// the rows for the slot named before that suffix, which then runs once per row.
class TestVioLocal : public QObject
{
    Q_OBJECT

private slots:
    void listsEachKindWithoutFollowingLinks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("type");

        QTest::newRow("file") << "file" << int(ItemTypeFile);
        QTest::newRow("directory") << "directory" << int(ItemTypeDirectory);
        // The link's target is a real directory, so following the link would yield
        // ItemTypeDirectory and fail this row.
        QTest::newRow("symlink to directory") << "dirlink" << int(ItemTypeSoftLink);
        QTest::newRow("dangling symlink") << "dangling" << int(ItemTypeSoftLink);
        // Sockets share the type of symbolic links, while a fifo is reported as ItemTypeSkip.
        QTest::newRow("socket") << "socket" << int(ItemTypeSoftLink);
        QTest::newRow("fifo") << "fifo" << int(ItemTypeSkip);
    }

    void listsEachKindWithoutFollowingLinks()
    {
        QFETCH(QString, kind);
        QFETCH(int, type);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray base = dir.path().toUtf8();
        const QByteArray entry = base + "/entry";
        // Created for every row, so "dirlink" has something to resolve to and the listing always
        // holds two records.
        QVERIFY(::mkdir(base + "/target", 0755) == 0);

        if (kind == "file")
            QVERIFY(writeRawFile(entry, "hello world"));
        else if (kind == "directory")
            QVERIFY(::mkdir(entry.constData(), 0755) == 0);
        else if (kind == "dirlink")
            QVERIFY(::symlink("target", entry.constData()) == 0);
        else if (kind == "dangling")
            QVERIFY(::symlink("nowhere", entry.constData()) == 0);
        else if (kind == "socket")
            QVERIFY(makeSocket(entry));
        else if (kind == "fifo")
            QVERIFY(::mkfifo(entry.constData(), 0644) == 0);

        const auto entries = listAll(dir.path());
        QCOMPARE(entries.size(), size_t(2));
        // Directory order is unspecified, so the record is picked by name, not by position.
        const auto &record = entries[0]->path == "entry" ? entries[0] : entries[1];
        QCOMPARE(record->path, QByteArray("entry"));
        QVERIFY(record->raw_path.isNull());
        QCOMPARE(int(record->type), type);
        QVERIFY(!record->is_hidden);

        // For the link rows the size is the length of the link text, 6 for "target" and 7 for
        // "nowhere", which again shows that the link itself was examined.
        const struct stat sb = lstatOf(entry);
        QCOMPARE(record->inode, quint64(sb.st_ino));
        QCOMPARE(record->size, qint64(sb.st_size));
        QCOMPARE(record->modtime, qint64(sb.st_mtim.tv_sec));

        // The single-path call must agree with the listing, as callers may compare results from
        // both.
        treelay_file_stat_t viaStat;
        QCOMPARE(treelay_vio_local_stat(QString::fromUtf8(entry), &viaStat), 0);
        QCOMPARE(int(viaStat.type), type);
        QCOMPARE(viaStat.inode, record->inode);
    }

    void sizeAndTimes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("data.bin");
        QVERIFY(writeRawFile(path.toUtf8(), QByteArray(70000, 'x')));

        // The first element is the access time and the second the modification time. They differ
        // so that a swap would show, and 999999 microseconds would turn 1234567890 into 1234567891
        // if the value were rounded.
        const struct timeval times[2] = { { 1000000000, 0 }, { 1234567890, 999999 } };
        QCOMPARE(c_utimes(path, times), 0);

        const auto entries = listAll(dir.path());
        QCOMPARE(entries.size(), size_t(1));
        QCOMPARE(int(entries[0]->type), int(ItemTypeFile));
        QCOMPARE(entries[0]->size, qint64(70000));
        QCOMPARE(entries[0]->modtime, qint64(1234567890)); // sub-seconds dropped
        QCOMPARE(entries[0]->inode, quint64(lstatOf(path.toUtf8()).st_ino));
        QVERIFY(entries[0]->inode != 0);
        QCOMPARE(qint64(lstatOf(path.toUtf8()).st_atim.tv_sec), qint64(1000000000));

        // A failed call must report -1 and leave the cause in errno.
        errno = 0;
        QCOMPARE(c_utimes(dir.filePath("missing"), times), -1);
        QCOMPARE(errno, ENOENT);
    }

    void emptyDirectoryEndsAtOnce()
    {
        QTemporaryDir dir;
        auto *handle = treelay_vio_local_opendir(dir.path());
        QVERIFY(handle);
        errno = 0;
        QVERIFY(!treelay_vio_local_readdir(handle, nullptr));
        QCOMPARE(errno, 0); // end of directory, not a failure
        QCOMPARE(treelay_vio_local_closedir(handle), 0);
    }

    void opendirFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("error");
        QTest::newRow("missing") << "missing" << ENOENT;
        QTest::newRow("a file") << "file" << ENOTDIR;
    }

    void opendirFailures()
    {
        QFETCH(QString, name);
        QFETCH(int, error);
        QTemporaryDir dir;
        // Present in both rows; only the "a file" row opens it, while "missing" is never created.
        QVERIFY(writeRawFile(dir.filePath("file").toUtf8(), "x"));
        errno = 0;
        QVERIFY(!treelay_vio_local_opendir(dir.filePath(name)));
        QCOMPARE(errno, error);
    }

    // Names come back byte for byte as stored; nothing is normalised.
    void namesAsStored_data()
    {
        QTest::addColumn<QByteArray>("name");
        // The first accented letter is e plus a combining accent (CC 81), the second a single code
        // point (C3 A9). Normalising to either form would therefore change the name.
        QTest::newRow("decomposed") << QByteArray("e\xCC\x81t\xC3\xA9.txt");
        QTest::newRow("composed") << QByteArray("\xC3\xA9t\xC3\xA9.txt");
        QTest::newRow("dot name is not hidden") << QByteArray(".hidden");
        QTest::newRow("spaces and emoji") << QByteArray(" a b \xF0\x9F\x98\x80 ");
    }

    void namesAsStored()
    {
        QFETCH(QByteArray, name);
        QTemporaryDir dir;
        const QByteArray subdir = dir.path().toUtf8() + '/' + name;
        QVERIFY(::mkdir(subdir.constData(), 0755) == 0);
        // The same name serves as directory and file, so one row covers both the path passed in
        // and the name handed back.
        QVERIFY(writeRawFile(subdir + '/' + name, "abc"));

        // Opening by the QString form reaches exactly these bytes.
        const auto entries = listAll(QString::fromUtf8(subdir));
        QCOMPARE(entries.size(), size_t(1));
        QCOMPARE(entries[0]->path, name);
        QVERIFY(!entries[0]->is_hidden);
        QCOMPARE(entries[0]->size, qint64(3));
    }

    void otherNormalisationFormIsAnotherName()
    {
        QTemporaryDir dir;
        QVERIFY(::mkdir(dir.path().toUtf8() + "/e\xCC\x81", 0755) == 0);
        errno = 0;
        // U+00E9 encodes as C3 A9, whereas the directory is stored as 65 CC 81. They look alike,
        // but the lookup must fail.
        QVERIFY(!treelay_vio_local_opendir(dir.filePath(QStringLiteral("\u00e9"))));
        QCOMPARE(errno, ENOENT);
        treelay_file_stat_t buf;
        QCOMPARE(treelay_vio_local_stat(dir.filePath(QStringLiteral("\u00e9")), &buf), -1);
    }

    void invalidUtf8NameIsReturnedRaw()
    {
        QTemporaryDir dir;
        const QByteArray rawName("bad\xFFname");
        const QByteArray fullPath = dir.path().toUtf8() + '/' + rawName;
        QVERIFY(writeRawFile(fullPath, "content"));

        // Has to be registered before the listing; QtTest also fails the test if the expected
        // warning never arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Invalid characters in file/directory name, please rename:"));
        const auto entries = listAll(dir.path());
        QCOMPARE(entries.size(), size_t(1));
        QVERIFY(entries[0]->path.isNull());
        // Unlike path, which holds the bare name, raw_path carries the directory as well.
        QCOMPARE(entries[0]->raw_path, fullPath);
        QCOMPARE(int(entries[0]->type), int(ItemTypeFile)); // from the directory entry only
        // The file has 7 bytes, so 0 can only be the record's default.
        QCOMPARE(entries[0]->size, qint64(0)); // no status read
        QCOMPARE(entries[0]->inode, quint64(0));
    }

    void vanishedEntryIsSkippedAndErrnoUntouched()
    {
        QTemporaryDir dir;
        QVERIFY(writeRawFile(dir.filePath("a").toUtf8(), "1"));
        QVERIFY(writeRawFile(dir.filePath("b").toUtf8(), "22"));

        auto *handle = treelay_vio_local_opendir(dir.path());
        QVERIFY(handle);
        auto first = treelay_vio_local_readdir(handle, nullptr);
        QVERIFY(first);
        // Either name may come first, so the one still to be read is worked out from the first
        // record.
        const QString other = first->path == "a" ? "b" : "a";
        // The stream has already buffered both names.
        QVERIFY(QFile::remove(dir.filePath(other)));

        errno = 0;
        auto second = treelay_vio_local_readdir(handle, nullptr);
        // A vanished entry still yields a record. Returning null here would make a reading loop
        // stop early.
        QVERIFY(second);
        QCOMPARE(errno, 0);
        QCOMPARE(QString::fromUtf8(second->path), other);
        QCOMPARE(int(second->type), int(ItemTypeSkip));
        QCOMPARE(second->stat_errno, ENOENT); // gone, not merely unreadable
        QCOMPARE(first->stat_errno, 0);
        QCOMPARE(second->modtime, qint64(0));
        QCOMPARE(second->size, qint64(0));
        QCOMPARE(second->inode, quint64(0));

        errno = 0;
        QVERIFY(!treelay_vio_local_readdir(handle, nullptr));
        QCOMPARE(errno, 0);
        QCOMPARE(treelay_vio_local_closedir(handle), 0);
        // Records outlive their handle.
        QCOMPARE(first->size, qint64(other == "a" ? 2 : 1));
    }

    void vfsMayReclassify()
    {
        QTemporaryDir dir;
        QVERIFY(writeRawFile(dir.filePath("a.virtual").toUtf8(), ""));
        QVERIFY(writeRawFile(dir.filePath("plain").toUtf8(), "x"));
        QVERIFY(writeRawFile(dir.filePath("gone").toUtf8(), "x"));

        RecordingVfs vfs;
        auto *handle = treelay_vio_local_opendir(dir.path());
        QVERIFY(handle);
        QMap<QByteArray, int> types;
        bool removed = false;
        while (auto entry = treelay_vio_local_readdir(handle, &vfs)) {
            types.insert(entry->path, entry->type);
            if (!removed) {
                // Already buffered by the stream: comes back without status.
                removed = true;
                // Removes an entry other than the current one, and never "a.virtual", whose type
                // is checked below.
                QVERIFY(QFile::remove(dir.filePath(entry->path == "gone" ? "plain" : "gone")));
            }
        }
        QCOMPARE(treelay_vio_local_closedir(handle), 0);

        QCOMPARE(types.value("a.virtual"), int(ItemTypeVirtualFile));
        QCOMPARE(types.size(), 3);
        // Three records and three calls: the hook is asked once per entry.
        QCOMPARE(vfs.asked.size(), 3);
        for (const auto &dirPath : qAsConst(vfs.directories))
            QCOMPARE(dirPath, dir.path().toUtf8());
        // The entry that vanished before its status was read was still offered.
        const QByteArray vanished = types.value("gone") == int(ItemTypeSkip) ? "gone" : "plain";
        QCOMPARE(types.value(vanished), int(ItemTypeSkip));
        QVERIFY(vfs.asked.contains(qMakePair(vanished, int(ItemTypeSkip))));

        // Without a vfs the status alone decides.
        const auto plainListing = listAll(dir.path());
        // "a.virtual" is still on disk and now counts as an ordinary file.
        for (const auto &entry : plainListing)
            QCOMPARE(int(entry->type), int(ItemTypeFile));
    }

    void statKeepsCallerFields()
    {
        QTemporaryDir dir;
        treelay_file_stat_t buf;
        // Distinct non-default values, so any write by the failing call below would be noticed.
        buf.modtime = 11;
        buf.size = 22;
        buf.inode = 33;
        buf.type = ItemTypeVirtualFile;
        buf.is_hidden = true;
        buf.path = "kept";

        errno = 0;
        QCOMPARE(treelay_vio_local_stat(dir.filePath("missing"), &buf), -1);
        QCOMPARE(errno, ENOENT);
        QCOMPARE(buf.modtime, qint64(11));
        QCOMPARE(buf.size, qint64(22));
        QCOMPARE(buf.inode, quint64(33));
        QCOMPARE(int(buf.type), int(ItemTypeVirtualFile));

        // Success replaces the type and inode but leaves the name fields to the caller.
        QCOMPARE(treelay_vio_local_stat(dir.path(), &buf), 0);
        QCOMPARE(int(buf.type), int(ItemTypeDirectory));
        QCOMPARE(buf.inode, quint64(lstatOf(dir.path().toUtf8()).st_ino));
        QVERIFY(buf.is_hidden); // only ever set, never cleared
        QCOMPARE(buf.path, QByteArray("kept"));
        QVERIFY(buf.raw_path.isNull());
    }

    void freshRecord()
    {
        // These defaults are what a reader sees when no status could be read, as in the vanished
        // and invalid name tests.
        const treelay_file_stat_t record;
        QCOMPARE(record.modtime, qint64(0));
        QCOMPARE(record.size, qint64(0));
        QCOMPARE(record.inode, quint64(0));
        QCOMPARE(int(record.type), int(ItemTypeSkip));
        QVERIFY(!record.is_hidden);
        QVERIFY(record.path.isNull());
        QVERIFY(record.raw_path.isNull());
        QCOMPARE(record.stat_errno, 0);
    }
};

// Runs with a core application object, so no display is needed.
QTEST_GUILESS_MAIN(TestVioLocal)
#include "testviolocal.moc"
