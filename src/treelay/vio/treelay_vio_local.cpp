#include "treelay/vio/treelay_vio_local.h"

#include "common/vfs/vfs.h"

#include <QLoggingCategory>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>

Q_LOGGING_CATEGORY(lcVioLocal, "tidewell.sync.treelay.vio_local", QtInfoMsg)

struct treelay_vio_handle_t
{
    DIR *dh = nullptr;
    QByteArray path; // as passed to opendir(3)
};

namespace {

// Linux file names are bytes; we treat them as UTF-8 and never normalise.
QByteArray encodePath(const QString &path)
{
    return path.toUtf8();
}

// A name that does not survive the trip through QString cannot be written
// back to disk under the same name, so it must not be synced as if it could.
bool isValidUtf8Name(const QByteArray &name)
{
    return QString::fromUtf8(name).toUtf8() == name;
}

ItemType itemTypeFromMode(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFDIR:
        return ItemTypeDirectory;
    case S_IFREG:
        return ItemTypeFile;
    case S_IFLNK:
    case S_IFSOCK:
        return ItemTypeSoftLink;
    default:
        return ItemTypeSkip;
    }
}

void fillFromStat(treelay_file_stat_t *buf, const struct stat &sb)
{
    buf->type = itemTypeFromMode(sb.st_mode);
    // Linux has no hidden flag in the status; dot-names are up to the callers.
    buf->inode = sb.st_ino;
    buf->modtime = sb.st_mtim.tv_sec;
    buf->size = sb.st_size;
}

} // namespace

treelay_vio_handle_t *treelay_vio_local_opendir(const QString &name)
{
    const QByteArray path = encodePath(name);
    DIR *dh = ::opendir(path.constData());
    if (!dh)
        return nullptr;
    auto *handle = new treelay_vio_handle_t;
    handle->dh = dh;
    handle->path = path;
    return handle;
}

int treelay_vio_local_closedir(treelay_vio_handle_t *handle)
{
    if (!handle) {
        errno = EBADF;
        return -1;
    }
    const int rc = ::closedir(handle->dh);
    const int savedErrno = errno;
    delete handle;
    errno = savedErrno;
    return rc;
}

std::unique_ptr<treelay_file_stat_t> treelay_vio_local_readdir(treelay_vio_handle_t *handle, FHC::Vfs *vfs)
{
    if (!handle || !handle->dh) {
        errno = EBADF;
        return nullptr;
    }

    struct dirent *dirent = nullptr;
    do {
        dirent = ::readdir(handle->dh);
        if (!dirent)
            return nullptr; // end of directory or read error: errno as readdir left it
    } while (qstrcmp(dirent->d_name, ".") == 0 || qstrcmp(dirent->d_name, "..") == 0);

    // What follows must not leave a trace in errno: the caller reads it only
    // after a null result, but a stray value there would look like a failed read.
    const int savedErrno = errno;

    auto fileStat = std::make_unique<treelay_file_stat_t>();
    const QByteArray rawName(dirent->d_name);
    const QByteArray fullPath = handle->path + '/' + rawName;

    if (dirent->d_type == DT_REG)
        fileStat->type = ItemTypeFile;
    else if (dirent->d_type == DT_DIR)
        fileStat->type = ItemTypeDirectory;

    if (!isValidUtf8Name(rawName)) {
        fileStat->raw_path = fullPath;
        qCWarning(lcVioLocal) << "Invalid characters in file/directory name, please rename:" << rawName << handle->path;
        errno = savedErrno;
        return fileStat;
    }
    fileStat->path = rawName;

    struct stat sb;
    if (::lstat(fullPath.constData(), &sb) == 0) {
        fillFromStat(fileStat.get(), sb);
    } else {
        // Callers must tell a vanished entry (ENOENT) from one they may not read:
        // only the first is gone.
        fileStat->type = ItemTypeSkip;
        fileStat->stat_errno = errno;
    }

    // Asked even when the status could not be read; its answer is advisory.
    if (vfs)
        vfs->statTypeVirtualFile(fileStat.get(), &handle->path);

    errno = savedErrno;
    return fileStat;
}

int treelay_vio_local_stat(const QString &uri, treelay_file_stat_t *buf)
{
    struct stat sb;
    if (::lstat(encodePath(uri).constData(), &sb) < 0)
        return -1;
    fillFromStat(buf, sb);
    return 0;
}

int c_utimes(const QString &uri, const struct timeval *times)
{
    return ::utimes(encodePath(uri).constData(), times);
}
