/*
 * Tests the FileSystem functions on real files in temporary directories, comparing contents,
 * modes, return values and error texts. Two things need a process of their own: the file-creation
 * mask, which is read once, and refusals, which root would not meet. For these the program starts
 * itself with "--probe", and main() hands such a run to runProbe() instead of the tests. The
 * parent prepares the files and afterwards checks the exit code and what is left on disk. Tests
 * that change environment variables or the working directory put them back through a scope guard.
 */
#include "common/filesystembase.h"
#include "fixtures/testfiles.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

using namespace FHC;

namespace {

// Returns 0 if the path cannot be examined, which differs from each mode the tests expect.
mode_t modeOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // Drops the file-type bits: a regular file with st_mode 0100644 gives 0644.
    return st.st_mode & 07777;
}

// Runs this test program as a child with a given file-creation mask, so the
// once-per-process mask is read fresh.
class MaskedProcess : public QProcess
{
public:
    explicit MaskedProcess(mode_t mask) : _mask(mask) { }

protected:
    // QProcess calls this in the child between fork and exec. The mask survives exec, so the probe
    // starts with it while the parent keeps its own.
    void setupChildProcess() override { ::umask(_mask); }

private:
    mode_t _mask;
};

// Child side: change permissions and print the resulting mode in octal.
int probeReadOnly(const QString &file, bool readonly, bool weak)
{
    const bool ok = weak ? FileSystem::setFileReadOnlyWeak(file, readonly) : FileSystem::setFileReadOnly(file, readonly);
    std::printf("%o\n", unsigned(modeOf(file)));
    // The exit code tells the parent what the call returned. A wrong mode does not change it, as
    // the parent compares the mode itself.
    return ok ? 0 : 2;
}

// Child side, run without privileges in a directory it may not write.
int probeDenied(const QString &dir)
{
    int failures = 0;
    // Notes a failure and goes on, so that one run lists each expectation that was not met. The
    // parent puts this output into its own failure message.
    auto expect = [&failures](bool condition, const char *what) {
        if (!condition) {
            std::printf("unexpected: %s\n", what);
            ++failures;
        }
    };
    // Both files are created by failuresWithoutPermission() before the directory is locked.
    const QString origin = dir + QStringLiteral("/origin");
    const QString destination = dir + QStringLiteral("/destination");

    QString error;
    // A new name is a change to the directory, so the missing write permission there is what stops
    // this call.
    expect(!FileSystem::rename(origin, dir + QStringLiteral("/new"), &error), "rename succeeded");
    expect(!error.isEmpty(), "rename gave no error text");

    // Cleared so that text left by the previous call cannot satisfy the next check.
    error.clear();
    expect(!FileSystem::uncheckedRenameReplace(origin, destination, &error), "replace succeeded");
    expect(error.contains(origin) && error.contains(destination), "replace error names no file");

    error.clear();
    expect(!FileSystem::remove(destination, &error), "remove succeeded");
    expect(!error.isEmpty(), "remove gave no error text");

    expect(!FileSystem::setFileReadOnly(destination, true), "read-only change reported success");
    expect(!FileSystem::setFolderMinimumPermissions(dir), "folder permission change reported success");
    return failures == 0 ? 0 : 1;
}

int runProbe(int argc, char **argv)
{
    // main() has made sure that argv[2] exists.
    const QString kind = QString::fromUtf8(argv[2]);
    // The counts include the program name and "--probe": with the kind, a path and two flags that
    // makes 6 here, and with the kind and a directory 4 below.
    if (kind == QLatin1String("readonly") && argc == 6)
        return probeReadOnly(QString::fromUtf8(argv[3]), std::strcmp(argv[4], "1") == 0, std::strcmp(argv[5], "1") == 0);
    if (kind == QLatin1String("denied") && argc == 4)
        return probeDenied(QString::fromUtf8(argv[3]));
    std::fprintf(stderr, "unknown probe\n");
    // Differs from the 1 and 2 that the probes return, so a malformed call is not mistaken for a
    // failed check.
    return 3;
}

} // namespace

class TestFileSystemBase : public QObject
{
    Q_OBJECT

private slots:
    void rename_data()
    {
        QTest::addColumn<bool>("originExists");
        QTest::addColumn<bool>("destinationExists");
        QTest::addColumn<bool>("withErrorString");
        QTest::addColumn<bool>("expected");

        QTest::newRow("to a new name") << true << false << true << true;
        // Refusing to overwrite is what sets rename() apart from uncheckedRenameReplace(), whose
        // first row expects success in the same situation.
        QTest::newRow("onto an existing file") << true << true << true << false;
        QTest::newRow("onto an existing file, no error string") << true << true << false << false;
        QTest::newRow("missing origin") << false << false << true << false;
    }

    void rename()
    {
        QFETCH(bool, originExists);
        QFETCH(bool, destinationExists);
        QFETCH(bool, withErrorString);
        QFETCH(bool, expected);

        QTemporaryDir dir;
        const QString origin = dir.filePath(QStringLiteral("a"));
        const QString destination = dir.filePath(QStringLiteral("b"));
        if (originExists)
            QVERIFY(writeFile(origin, "origin"));
        if (destinationExists)
            QVERIFY(writeFile(destination, "destination"));

        QString error;
        QCOMPARE(FileSystem::rename(origin, destination, withErrorString ? &error : nullptr), expected);
        // Text is expected only if the call failed and was given somewhere to put it. The third
        // row fails with a null pointer, so the local string stays empty.
        QCOMPARE(error.isEmpty(), expected || !withErrorString);
        if (expected) {
            QVERIFY(!QFile::exists(origin));
            QCOMPARE(readFile(destination), QByteArray("origin"));
        } else {
            // readFile() is expected to answer "<unreadable>" for a file that is not there, so one
            // comparison covers both content and absence.
            QCOMPARE(readFile(origin), originExists ? QByteArray("origin") : QByteArray("<unreadable>"));
            QCOMPARE(readFile(destination), destinationExists ? QByteArray("destination") : QByteArray("<unreadable>"));
        }
    }

    void uncheckedRenameReplace_data()
    {
        QTest::addColumn<QString>("destinationKind");
        QTest::addColumn<bool>("originExists");
        QTest::addColumn<bool>("expected");

        QTest::newRow("replaces an existing file") << "file" << true << true;
        QTest::newRow("to a new name") << "none" << true << true;
        // A file cannot take the place of a directory, so this row makes the call fail although
        // both paths exist.
        QTest::newRow("onto a non-empty directory") << "directory" << true << false;
        QTest::newRow("missing origin keeps the destination") << "file" << false << false;
    }

    void uncheckedRenameReplace()
    {
        QFETCH(QString, destinationKind);
        QFETCH(bool, originExists);
        QFETCH(bool, expected);

        QTemporaryDir dir;
        const QString origin = dir.filePath(QStringLiteral("download.tmp"));
        const QString destination = dir.filePath(QStringLiteral("report.txt"));
        if (originExists)
            QVERIFY(writeFile(origin, "new"));
        if (destinationKind == QLatin1String("file"))
            QVERIFY(writeFile(destination, "old"));
        if (destinationKind == QLatin1String("directory")) {
            QVERIFY(QDir().mkpath(destination));
            // The file inside shows whether a failed replace left the directory's contents alone.
            QVERIFY(writeFile(destination + QStringLiteral("/inside"), "kept"));
        }

        QString error;
        QCOMPARE(FileSystem::uncheckedRenameReplace(origin, destination, &error), expected);
        if (expected) {
            QVERIFY(error.isEmpty());
            QVERIFY(!QFile::exists(origin));
            QCOMPARE(readFile(destination), QByteArray("new"));
            return;
        }
        // The failure names the files involved and leaves everything in place.
        QVERIFY2(error.contains(origin) && error.contains(destination), qPrintable(error));
        // In the row without an origin this also checks that the failed call did not create one.
        QCOMPARE(QFile::exists(origin), originExists);
        if (destinationKind == QLatin1String("file"))
            QCOMPARE(readFile(destination), QByteArray("old"));
        if (destinationKind == QLatin1String("directory"))
            QCOMPARE(readFile(destination + QStringLiteral("/inside")), QByteArray("kept"));
    }

    // Another process looking at the destination while it is replaced must always find a file.
    void uncheckedRenameReplaceNeverLosesTheDestination()
    {
        QTemporaryDir dir;
        const QString destination = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(destination, "0"));

        // Encoded once up front, so that the watcher's loop does little besides stat() and looks
        // as often as it can.
        const QByteArray watched = QFile::encodeName(destination);
        QAtomicInt stop(0);
        QAtomicInt misses(0);
        // The lambda uses these locals by reference, so they must outlive the thread.
        QScopedPointer<QThread> watcher(QThread::create([&] {
            struct stat st;
            while (!stop.loadAcquire()) {
                // A gap between taking the old file away and putting the new one in place would
                // show up here as a failed stat().
                if (::stat(watched.constData(), &st) != 0)
                    misses.ref();
            }
        }));
        watcher->start();

        // Each round needs a fresh origin because the replace uses it up. The content is the
        // number of the round, so the file must hold "300" at the end.
        for (int i = 1; i <= 300; ++i) {
            const QString origin = dir.filePath(QStringLiteral("tmp%1").arg(i));
            QVERIFY(writeFile(origin, QByteArray::number(i)));
            QString error;
            QVERIFY2(FileSystem::uncheckedRenameReplace(origin, destination, &error), qPrintable(error));
        }
        // The order is stop, join, then read the count: until wait() returns, the watcher could
        // still add a miss.
        stop.storeRelease(1);
        watcher->wait();

        QCOMPARE(misses.loadAcquire(), 0);
        QCOMPARE(readFile(destination), QByteArray("300"));
    }

    void remove()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QVERIFY(writeFile(path, "x"));

        QString error;
        QVERIFY(FileSystem::remove(path, &error));
        QVERIFY(!QFile::exists(path));
        QVERIFY(error.isEmpty());

        // The file is gone by now, so a second removal must fail, with or without a place for the
        // error text.
        QVERIFY(!FileSystem::remove(path, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!FileSystem::remove(path));
    }

    void moveToTrash()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("unwanted.txt"));
        QVERIFY(writeFile(path, "x"));
        // The trash of this test lives on the same volume as the file.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("data"))));
        // Remembers whether the variable was set at all, since an empty value and a missing
        // variable are different states to restore.
        const bool hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        // Also runs when a failed QVERIFY returns early. Locals are destroyed in reverse order, so
        // the variable is restored before dir deletes the folder it names.
        auto restore = qScopeGuard([&] {
            if (hadDataHome)
                qputenv("XDG_DATA_HOME", oldDataHome);
            else
                qunsetenv("XDG_DATA_HOME");
        });

        QString error;
        QVERIFY2(FileSystem::moveToTrash(path, &error), qPrintable(error));
        QVERIFY(!QFile::exists(path));
        // The freedesktop.org trash layout keeps the trashed files in Trash/files below the data
        // directory.
        QCOMPARE(readFile(dir.filePath(QStringLiteral("data/Trash/files/unwanted.txt"))), QByteArray("x"));

        // With nothing left at this path the call must fail and name the file it was asked to
        // move.
        QVERIFY(!FileSystem::moveToTrash(path, &error));
        QVERIFY2(error.contains(path), qPrintable(error));
    }

    // With no usable trash the file stays where it is and the move fails,
    // instead of landing in a "files" folder of the working directory.
    void moveToTrashWithoutTrashFolder()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("keep.txt"));
        QVERIFY(writeFile(path, "x"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("data"))));
        // A plain file sits where the trash directory should be, so no folder can be created
        // beneath it.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("data/Trash")), "not a folder"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("work"))));
        const bool hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
        const QString oldWorkingDir = QDir::currentPath();
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        // A relative path such as "files/keep.txt" would resolve into this empty folder, where the
        // last two checks would find it.
        QDir::setCurrent(dir.filePath(QStringLiteral("work")));
        auto restore = qScopeGuard([&] {
            // Leaves the temporary folder before dir is destroyed, so that the working directory
            // is not removed from under the process.
            QDir::setCurrent(oldWorkingDir);
            if (hadDataHome)
                qputenv("XDG_DATA_HOME", oldDataHome);
            else
                qunsetenv("XDG_DATA_HOME");
        });

        QString error;
        QVERIFY(!FileSystem::moveToTrash(path, &error));
        QVERIFY2(error.contains(path), qPrintable(error));
        QCOMPARE(readFile(path), QByteArray("x"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("work/files/keep.txt"))));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("work/info/keep.txt.trashinfo"))));
    }

    void fileExists()
    {
        QTemporaryDir dir;
        const QString present = dir.filePath(QStringLiteral("present"));
        const QString missing = dir.filePath(QStringLiteral("missing"));
        QVERIFY(writeFile(present, "x"));

        QVERIFY(FileSystem::fileExists(present));
        QVERIFY(!FileSystem::fileExists(missing));
        // Information about another path is not used.
        QVERIFY(!FileSystem::fileExists(missing, QFileInfo(present)));
        // The other direction: information about a missing file must not hide one that is present.
        QVERIFY(FileSystem::fileExists(present, QFileInfo(missing)));
        QVERIFY(FileSystem::fileExists(present, QFileInfo(present)));
    }

    void openAndSeekFileSharedRead_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<qint64>("seek");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QByteArray>("rest");

        QTest::newRow("start") << true << qint64(0) << true << QByteArray("0123456789");
        QTest::newRow("middle") << true << qint64(4) << true << QByteArray("456789");
        // Seeking to 100 in a file of ten bytes is not an error; the file is open and has nothing
        // left to read.
        QTest::newRow("beyond the end") << true << qint64(100) << true << QByteArray();
        QTest::newRow("missing file") << false << qint64(0) << false << QByteArray();
    }

    void openAndSeekFileSharedRead()
    {
        QFETCH(bool, exists);
        QFETCH(qint64, seek);
        QFETCH(bool, expected);
        QFETCH(QByteArray, rest);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        if (exists)
            QVERIFY(writeFile(path, "0123456789"));

        QFile file(path);
        // Starts with text to show that a successful call clears it, since the check on error
        // wants an empty string in that case.
        QString error = QStringLiteral("stale");
        QCOMPARE(FileSystem::openAndSeekFileSharedRead(&file, &error, seek), expected);
        QCOMPARE(error.isEmpty(), expected);
        if (expected)
            QCOMPARE(file.readAll(), rest);
    }

    // The default write permissions follow the process's file-creation mask.
    void setFileReadOnly_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("initialMode");
        QTest::addColumn<bool>("readonly");
        QTest::addColumn<bool>("weak");
        QTest::addColumn<int>("expectedMode");

        // The modes are octal. Making a file writable adds 0222 without the masked bits: under 022
        // that is 0200, so 0444 becomes 0644, and under 002 it is 0220, which gives 0664.
        QTest::newRow("writable under 022") << 022 << 0444 << false << false << 0644;
        QTest::newRow("writable under 002") << 002 << 0444 << false << false << 0664;
        QTest::newRow("writable under 000") << 000 << 0555 << false << false << 0777;
        QTest::newRow("writable under 077") << 077 << 0400 << false << false << 0600;
        // Read-only takes away the three write bits and nothing else: 0775 & ~0222 = 0555.
        QTest::newRow("read-only keeps read and execute") << 022 << 0775 << true << false << 0555;
        QTest::newRow("read-only from 664") << 002 << 0664 << true << false << 0444;
        // The weak form leaves a file alone if its owner can already write it; by the rule above
        // the plain form would turn this 0600 into 0620. In the next row the owner cannot write,
        // so 0220 is added to 0400.
        QTest::newRow("weak leaves an owner-writable file") << 002 << 0600 << false << true << 0600;
        QTest::newRow("weak makes a read-only file writable") << 002 << 0400 << false << true << 0620;
        // Towards read-only the weak form gives what the plain rule gives: 0644 loses its write
        // bit and becomes 0444.
        QTest::newRow("weak read-only") << 022 << 0644 << true << true << 0444;
    }

    void setFileReadOnly()
    {
        QFETCH(int, mask);
        QFETCH(int, initialMode);
        QFETCH(bool, readonly);
        QFETCH(bool, weak);
        QFETCH(int, expectedMode);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QVERIFY(writeFile(path, "x"));
        // Set explicitly, because the mode of a new file depends on the mask this test runs under,
        // while chmod() ignores it.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(initialMode)) == 0);

        MaskedProcess child{mode_t(mask)};
        // The number and order of the arguments must match what runProbe() expects: kind, path,
        // read-only flag, weak flag.
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--probe"), QStringLiteral("readonly"), path, readonly ? QStringLiteral("1") : QStringLiteral("0"),
                weak ? QStringLiteral("1") : QStringLiteral("0") });
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(int(modeOf(path)), expectedMode);
    }

    void permissionChangesReportFailure()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("missing"));
        // With no file to act on, each call has to return false instead of passing over the
        // missing path.
        QVERIFY(!FileSystem::setFileReadOnly(missing, true));
        QVERIFY(!FileSystem::setFileReadOnly(missing, false));
        QVERIFY(!FileSystem::setFileReadOnlyWeak(missing, false));
        QVERIFY(!FileSystem::setFolderMinimumPermissions(missing));
    }

    void setFolderMinimumPermissions()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("d"));
        QVERIFY(QDir().mkdir(path));
        // The mode that mkdir() leaves depends on the mask, so a known one with access for group
        // and others is set first.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
        QVERIFY(FileSystem::setFolderMinimumPermissions(path));
        // Only the owner's three bits remain: 0755 becomes 0700.
        QCOMPARE(int(modeOf(path)), 0700);
    }

    // Root ignores file modes, so the refusals are checked as an unprivileged user.
    void failuresWithoutPermission()
    {
        QTemporaryDir dir;
        // QTemporaryDir creates its folder for the owner alone, and a child under another user id
        // has to pass through it to reach the locked one.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString locked = dir.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkdir(locked));
        QVERIFY(writeFile(locked + QStringLiteral("/origin"), "origin"));
        QVERIFY(writeFile(locked + QStringLiteral("/destination"), "destination"));
        // Has to come after the files are written: without write bits on the folder an ordinary
        // user can no longer add, rename or remove entries in it.
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0555) == 0);

        const QStringList probe = { QStringLiteral("--probe"), QStringLiteral("denied"), locked };
        QProcess child;
        if (::geteuid() == 0) {
            const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            if (setpriv.isEmpty())
                QSKIP("Running as root without setpriv: cannot drop privileges to see a refusal");
            // setpriv switches to user and group id 65534, clears the supplementary groups and
            // then runs this program with the probe's arguments, so no membership held by root
            // carries over to the child.
            child.start(setpriv, QStringList { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                     QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath() }
                    + probe);
        } else {
            child.start(QCoreApplication::applicationFilePath(), probe);
        }
        QVERIFY(child.waitForFinished());
        // On failure the message shows the child's output, which names the expectations that were
        // not met.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
            child.readAllStandardOutput() + child.readAllStandardError());

        // Reporting an error is not enough: the contents and the folder's mode must also be as
        // they were before the probe.
        QCOMPARE(readFile(locked + QStringLiteral("/origin")), QByteArray("origin"));
        QCOMPARE(readFile(locked + QStringLiteral("/destination")), QByteArray("destination"));
        QCOMPARE(int(modeOf(locked)), 0555);
        // Removing the entries needs write permission on the folder again, otherwise QTemporaryDir
        // could not clean up.
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0755) == 0);
    }

    void isExcludeFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");

        // The last component of the path has to match in full, whatever its case, so
        // "/x/Exclude.LST" counts and "/x/my-exclude.lst" does not.
        QTest::newRow("per-directory list") << ".sync-exclude.lst" << true;
        QTest::newRow("per-directory list, upper case") << ".SYNC-EXCLUDE.LST" << true;
        QTest::newRow("nested per-directory list") << "a/b/.sync-exclude.lst" << true;
        QTest::newRow("exclude.lst") << "exclude.lst" << true;
        QTest::newRow("nested, mixed case") << "/x/Exclude.LST" << true;
        QTest::newRow("other name ending alike") << "/x/my-exclude.lst" << false;
        // The leading dot matters: ".sync-exclude.lst" is accepted above, while the same name
        // without it is not.
        QTest::newRow("user list name") << "sync-exclude.lst" << false;
        QTest::newRow("nested user list name") << "/x/sync-exclude.lst" << false;
        QTest::newRow("empty") << "" << false;
    }

    void isExcludeFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, expected);
        QCOMPARE(FileSystem::isExcludeFile(path), expected);
    }

    void isLnkFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");

        QTest::newRow("shortcut") << "dir/link.lnk" << true;
        // Unlike the exclude names this ending is compared with its case, and it must stand at the
        // very end of the path.
        QTest::newRow("upper case") << "dir/link.LNK" << false;
        QTest::newRow("inside the name") << "dir/link.lnk.txt" << false;
    }

    void isLnkFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, expected);
        QCOMPARE(FileSystem::isLnkFile(path), expected);
    }

    void platformNoOps()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QVERIFY(writeFile(path, "x"));
        // Hiding must leave the file reachable under the same name, an ordinary file counts as
        // neither locked nor a junction, and longWinPath() returns its argument unchanged.
        FileSystem::setFileHidden(path, true);
        QVERIFY(QFile::exists(path));
        QVERIFY(!FileSystem::isFileLocked(path));
        QVERIFY(!FileSystem::isJunction(path));
        QCOMPARE(FileSystem::longWinPath(path), path);
    }
};

int main(int argc, char **argv)
{
    // The count is tested first, so that argv[1] exists for the comparison and argv[2] for
    // runProbe(). Probes run without a QCoreApplication and start no tests.
    if (argc >= 3 && std::strcmp(argv[1], "--probe") == 0)
        return runProbe(argc, argv);
    QCoreApplication app(argc, argv);
    TestFileSystemBase test;
    return QTest::qExec(&test, argc, argv);
}

#include "testfilesystembase.moc"
