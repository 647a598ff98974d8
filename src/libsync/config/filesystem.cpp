/*
 * Compares, stamps, deletes and creates files and folders on the local disk. The functions hold no
 * state between calls: each takes a path and asks the disk again. Both change checks build on the
 * size and time queries, holding a file against values the caller recorded earlier. Failure comes
 * back as a false result, often with a log line, and recursive removal can also collect translated
 * messages for the user.
 */
#include "config/filesystem.h"

#include "treelay/vio/treelay_vio_local.h"
#include "common/utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/time.h>

namespace FHC {

namespace {

    // lstat-based: a symbolic link to a directory is not a directory here.
    bool isRealDirectory(const QString &path)
    {
        struct stat sb;
        // A failed lstat, for instance on a missing path, also answers false.
        return ::lstat(path.toUtf8().constData(), &sb) == 0 && S_ISDIR(sb.st_mode);
    }

    QString folderRemovalError(const QString &path)
    {
        return QCoreApplication::translate("FileSystem", "Could not remove folder \"%1\"")
            .arg(QDir::toNativeSeparators(path));
    }

} // namespace

// True needs both files to open and every byte to match; false can also mean that the comparison
// could not be made. Two empty files are equal, as the first reads both return 0.
bool FileSystem::fileEquals(const QString &fn1, const QString &fn2)
{
    QFile f1(fn1);
    QFile f2(fn2);
    if (!f1.open(QIODevice::ReadOnly) || !f2.open(QIODevice::ReadOnly)) {
        qCWarning(lcFileSystem) << "fileEquals: Failed to open " << fn1 << "or" << fn2;
        return false;
    }

    if (getSize(fn1) != getSize(fn2))
        return false;

    const int BufferSize = 16 * 1024;
    QByteArray buffer1(BufferSize, 0);
    QByteArray buffer2(BufferSize, 0);
    while (true) {
        const qint64 r1 = f1.read(buffer1.data(), BufferSize);
        const qint64 r2 = f2.read(buffer2.data(), BufferSize);
        if (r1 < 0 || r2 < 0) {
            // A read error proves nothing about equality.
            qCWarning(lcFileSystem) << "fileEquals: Failed to read " << fn1 << "or" << fn2;
            return false;
        }
        // Equal counts also let memcmp cover just the bytes read this round; beyond them the
        // buffers may hold older data. Two 40000-byte files give reads of 16384, 16384, 7232 and
        // then 0, which ends the loop.
        if (r1 != r2)
            return false; // one of them changed size meanwhile
        if (r1 == 0)
            return true;
        if (std::memcmp(buffer1.constData(), buffer2.constData(), size_t(r1)) != 0)
            return false;
    }
}

// Follows symbolic links, and gives 0 for a missing file, so 0 alone does not prove that an empty
// file exists.
qint64 FileSystem::getSize(const QString &filename)
{
    return QFileInfo(filename).size();
}

qint64 FileSystem::getModTime(const QString &filename)
{
    treelay_file_stat_t stat;
    // A time of 0 counts as unknown and takes the QFileInfo path below, just like a failed stat.
    if (treelay_vio_local_stat(filename, &stat) == 0 && stat.modtime != 0)
        return stat.modtime;

    const qint64 result = Utility::qDateTimeToTime_t(QFileInfo(filename).lastModified());
    qCWarning(lcFileSystem) << "Could not get modification time for" << filename
                            << "with treelay, using QFileInfo:" << result;
    return result;
}

bool FileSystem::setModTime(const QString &filename, qint64 modTime)
{
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = modTime;
    times[0].tv_usec = times[1].tv_usec = 0;
    const int rc = c_utimes(filename, times);
    if (rc != 0) {
        // Saved first, because the logging calls may overwrite errno.
        const int error = errno;
        qCWarning(lcFileSystem) << "Error setting mtime for" << filename << "failed: rc" << rc << ", errno:" << error;
        return false;
    }
    return true;
}

bool FileSystem::fileChanged(const QString &fileName, qint64 previousSize, qint64 previousMtime)
{
    treelay_file_stat_t stat;
    if (treelay_vio_local_stat(fileName, &stat) != 0) {
        const int error = errno;
        qCInfo(lcFileSystem) << "File" << fileName << "has changed: its status cannot be read:" << std::strerror(error);
        return true;
    }
    // The time is compared even when previousMtime is 0, unlike in verifyFileUnchanged.
    return getSize(fileName) != previousSize || getModTime(fileName) != previousMtime;
}

// A previousMtime of 0 or less means the time is unknown, and size alone decides. With 100 and 0
// recorded, a file of 100 bytes and mtime 500 passes; with 100 and 400 recorded it fails.
bool FileSystem::verifyFileUnchanged(const QString &fileName, qint64 previousSize, qint64 previousMtime)
{
    // A file that vanished or cannot be read is not the file we knew.
    treelay_file_stat_t stat;
    if (treelay_vio_local_stat(fileName, &stat) != 0) {
        const int error = errno;
        qCInfo(lcFileSystem) << "File" << fileName << "has changed: its status cannot be read:" << std::strerror(error);
        return false;
    }

    // A plain file's status already holds both; a link's size is its target's.
    const bool plainFile = stat.type == ItemTypeFile;
    const qint64 actualSize = plainFile ? stat.size : getSize(fileName);
    const qint64 actualMtime = plainFile && stat.modtime != 0 ? stat.modtime : getModTime(fileName);
    if (actualSize != previousSize || (previousMtime > 0 && actualMtime != previousMtime)) {
        qCInfo(lcFileSystem) << "File" << fileName << "has changed:"
                             << "size: " << previousSize << "<->" << actualSize
                             << ", mtime: " << previousMtime << "<->" << actualMtime;
        return false;
    }
    return true;
}

// Works depth first and returns true only once path itself is gone. The callbacks and errors are
// optional. The keep callback is asked about entries below path, not path itself; a kept entry
// leaves all its parent folders in place, so false with nothing added to errors means something
// was kept.
bool FileSystem::removeRecursively(const QString &path,
    const std::function<void(const QString &path, bool isDir)> &onDeleted,
    QStringList *errors,
    const std::function<bool(const QString &path, bool isDir)> &keep)
{
    // Checked at every level, so a directory swapped for a link while we
    // work is never entered: nothing outside the tree is touched.
    if (!isRealDirectory(path)) {
        qCWarning(lcFileSystem) << "Error removing folder" << path << ": not a directory";
        if (errors)
            errors->append(folderRemovalError(path));
        return false;
    }

    QFileInfoList entries;
    // Hidden and System bring in dot files and broken links; if they were missed, the final rmdir
    // would fail on a non-empty folder. The listing is completed before anything is deleted, so
    // the iterator never walks a changing folder.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        entries.append(it.fileInfo());
    }

    bool allRemoved = true;
    for (const QFileInfo &fi : qAsConst(entries)) {
        const QString entryPath = path + QLatin1Char('/') + fi.fileName();
        // isDir() follows links, hence the extra tests: a link or junction is removed as a single
        // entry and its target is not entered.
        const bool isDir = fi.isDir() && !fi.isSymLink() && !isJunction(entryPath);
        if (keep && keep(entryPath, isDir)) {
            allRemoved = false;
            continue;
        }
        if (isDir) {
            // The call must stay left of &&, or one earlier failure would skip the remaining
            // subfolders.
            allRemoved = removeRecursively(entryPath, onDeleted, errors, keep) && allRemoved;
            continue;
        }

        QString removeError;
        if (FileSystem::remove(entryPath, &removeError)) {
            if (onDeleted)
                onDeleted(entryPath, false);
        } else {
            if (errors) {
                errors->append(QCoreApplication::translate("FileSystem", "Error removing \"%1\": %2")
                                   .arg(QDir::toNativeSeparators(entryPath), removeError));
            }
            qCWarning(lcFileSystem) << "Error removing " << entryPath << ':' << removeError;
            allRemoved = false;
        }
    }

    // The folder still has content and the cause was already reported or intended, so no further
    // error is added.
    if (!allRemoved)
        return false;

    if (!QDir().rmdir(path)) {
        if (errors)
            errors->append(folderRemovalError(path));
        qCWarning(lcFileSystem) << "Error removing folder" << path;
        return false;
    }
    // Reported after its contents, so callers see children before their parent.
    if (onDeleted)
        onDeleted(path, true);
    return true;
}

// On failure *inode is left untouched.
bool FileSystem::getInode(const QString &filename, quint64 *inode)
{
    treelay_file_stat_t stat;
    if (treelay_vio_local_stat(filename, &stat) != 0)
        return false;
    *inode = stat.inode;
    return true;
}

// Creates missing parents first. If only /a exists, /a/b/c makes /a/b and then /a/b/c, both with
// mode 0700; existing folders keep their mode.
bool FileSystem::makePrivatePath(const QString &path)
{
    if (QFileInfo(path).isDir())
        return true;
    const QString parent = QFileInfo(path).absolutePath();
    // The root is its own parent, which ends the recursion.
    if (parent != path && !makePrivatePath(parent))
        return false;
    // Someone else may create the folder after the check above; EEXIST is then success, provided
    // it really is a directory.
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || (errno == EEXIST && QFileInfo(path).isDir());
}

} // namespace FHC
