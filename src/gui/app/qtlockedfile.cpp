/*
 * Puts fcntl record locks on a QFile and keeps the mode held in _lockMode. Both lock() and
 * unlock() need an open file, and they change _lockMode only after the system call succeeded. A
 * change between read and write mode goes through unlock() first.
 */
#include "app/qtlockedfile.h"

#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace SharedTools {

Q_LOGGING_CATEGORY(lcLockedFile, "tidewell.gui.application.lockedfile", QtInfoMsg)

namespace {
    // A record lock of the given type over the whole file, however long it grows.
    struct flock wholeFile(short type)
    {
        struct flock fl = {};
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 0;
        fl.l_type = type;
        return fl;
    }
}

QtLockedFile::QtLockedFile(const QString &name)
    : QFile(name)
{
}

QtLockedFile::~QtLockedFile()
{
    // Runs before the QFile destructor closes the file, so the handle is still valid.
    if (isOpen())
        unlock();
}

bool QtLockedFile::lock(LockMode mode, bool block)
{
    if (!isOpen()) {
        qCWarning(lcLockedFile) << "QtLockedFile::lock(): file is not opened";
        return false;
    }
    if (mode == NoLock)
        return unlock();
    if (mode == _lockMode)
        return true;
    if (_lockMode != NoLock)
        unlock();

    struct flock fl = wholeFile(mode == ReadLock ? F_RDLCK : F_WRLCK);
    int result;
    // A signal can interrupt a blocking wait, which is then resumed; a non-blocking attempt is
    // made only once.
    do {
        result = ::fcntl(handle(), block ? F_SETLKW : F_SETLK, &fl);
    } while (result == -1 && errno == EINTR && block);
    if (result == -1) {
        // EAGAIN and EACCES mean that another process holds the lock, an expected answer that is
        // not logged.
        if (errno != EINTR && errno != EAGAIN && errno != EACCES)
            qCWarning(lcLockedFile) << "QtLockedFile::lock(): fcntl:" << std::strerror(errno);
        return false;
    }
    _lockMode = mode;
    return true;
}

bool QtLockedFile::unlock()
{
    if (!isOpen()) {
        qCWarning(lcLockedFile) << "QtLockedFile::unlock(): file is not opened";
        return false;
    }
    if (!isLocked())
        return true;
    struct flock fl = wholeFile(F_UNLCK);
    if (::fcntl(handle(), F_SETLKW, &fl) == -1) {
        qCWarning(lcLockedFile) << "QtLockedFile::unlock(): fcntl:" << std::strerror(errno);
        return false;
    }
    _lockMode = NoLock;
    return true;
}

} // namespace SharedTools
