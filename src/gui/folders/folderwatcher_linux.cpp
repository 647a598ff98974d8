/*
 * Turns raw inotify events into batches of absolute paths and keeps one watch on each directory it
 * can reach. The constructor opens the descriptor and walks the tree; after that the socket
 * notifier drives readEvents, which passes each buffer to processEvents. Two maps, descriptor to
 * path and path to descriptor, are the shared state, and adding, renaming or removing a watch has
 * to update both. Events are handled in the order they were queued, because each path is built
 * from what the maps say at that moment. After a queue overflow the maps are rebuilt by walking
 * the tree again.
 */
#include "folders/folderwatcher_linux.h"

#include "folders/folderwatcher.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcFolderWatcher)
Q_DECLARE_LOGGING_CATEGORY(lcFolderWatcherTrace)

namespace FHC {

namespace {
    // IN_ONLYDIR and IN_DONT_FOLLOW make the kernel refuse files and symbolic links, so a
    // directory swapped for a link between listing and watching is not followed out of the tree.
    constexpr uint32_t watchMask = IN_ATTRIB | IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM
        | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

    constexpr qsizetype readBufferSize = 64 * 1024;
    // The largest single event: the fixed header plus a name of NAME_MAX bytes and its terminating
    // null.
    constexpr qsizetype maxEventSize = sizeof(inotify_event) + NAME_MAX + 1;

    /// Paths stay as the file system gives them: UTF-8 bytes, never normalised.
    QByteArray encode(const QString &path) { return path.toUtf8(); }

    QString childPath(const QString &dir, const char *name)
    {
        const QString n = QString::fromUtf8(name);
        return dir.endsWith(QLatin1Char('/')) ? dir + n : dir + QLatin1Char('/') + n;
    }

    // The added slash keeps siblings apart: "/r/ab" starts with "/r/a" but is not below it.
    bool isBelowOrSame(const QString &path, const QString &dir)
    {
        if (path == dir)
            return true;
        return path.startsWith(dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/'));
    }

    QString procValue(const char *name)
    {
        QFile f(QStringLiteral("/proc/sys/fs/inotify/") + QLatin1String(name));
        if (!f.open(QIODevice::ReadOnly))
            return QStringLiteral("?");
        return QString::fromLatin1(f.readAll().trimmed());
    }

    // Some file systems do not fill in d_type and report DT_UNKNOWN, which costs an lstat. Because
    // lstat does not follow links, a link to a directory counts as no directory, in line with
    // IN_DONT_FOLLOW.
    bool isDirectoryEntry(const QString &parent, const dirent *entry)
    {
        if (entry->d_type == DT_DIR)
            return true;
        if (entry->d_type != DT_UNKNOWN)
            return false;
        struct stat st;
        return ::lstat(encode(childPath(parent, entry->d_name)).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    }
}

FolderWatcherPrivate::FolderWatcherPrivate(FolderWatcher *parent, const QString &path)
    : _parent(parent)
    , _folder(QDir::cleanPath(path))
{
    qCDebug(lcFolderWatcher) << "FolderWatcherPrivate::startWatching()" << _folder;
    _fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (_fd < 0) {
        // Saved at once, since the logging below may itself change errno.
        const int err = errno;
        qCWarning(lcFolderWatcher) << "inotify_init1 failed:" << strerror(err);
        if (err == EMFILE) {
            _parent->markUnreliable(FolderWatcher::tr("The folder could not be watched: the limit of inotify instances per user "
                                                      "(fs.inotify.max_user_instances, now %1) or of open files is reached.")
                                        .arg(procValue("max_user_instances")));
        } else {
            _parent->markUnreliable(FolderWatcher::tr("The folder could not be watched: %1").arg(QString::fromLocal8Bit(strerror(err))));
        }
        return;
    }
    _notifier.reset(new QSocketNotifier(_fd, QSocketNotifier::Read));
    QObject::connect(_notifier.data(), &QSocketNotifier::activated, _parent, [this] { readEvents(); });

    // No list is passed: directories found by the first walk are not changes and are not reported.
    addWatchesRecursive(_folder, nullptr);
}

FolderWatcherPrivate::~FolderWatcherPrivate()
{
    // The notifier goes first so that it never polls a descriptor that is already closed.
    _notifier.reset();
    if (_fd >= 0)
        ::close(_fd); // drops every watch with it
}

void FolderWatcherPrivate::readEvents()
{
    // Taken while in use: a read from a nested event loop gets a buffer of its own.
    QByteArray buffer;
    buffer.swap(_readBuffer);
    if (buffer.size() != readBufferSize)
        buffer = QByteArray(readBufferSize, Qt::Uninitialized);
    const ssize_t n = ::read(_fd, buffer.data(), buffer.size());
    if (n <= 0) {
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            qCWarning(lcFolderWatcher) << "Reading inotify events failed:" << strerror(errno);
        _readBuffer.swap(buffer);
        return;
    }
    // What the batch sets off may delete the watcher, and this with it.
    const QPointer<FolderWatcher> alive(_parent);
    // The kernel returns whole events only, so a read that leaves less than maxEventSize free may
    // have stopped because the next event did not fit. With 272 bytes as the largest event,
    // anything above 65536 - 272 = 65264 bytes counts as full.
    processEvents(buffer.constData(), n, n > readBufferSize - maxEventSize);
    if (alive)
        _readBuffer.swap(buffer);
}

void FolderWatcherPrivate::processEvents(const char *data, qsizetype size, bool bufferFull)
{
    QStringList batch;
    QSet<QString> inBatch;
    auto report = [&](const QString &path) {
        if (!inBatch.contains(path)) {
            inBatch.insert(path);
            batch.append(path);
        }
    };
    bool overflow = false;

    for (qsizetype offset = 0; offset + qsizetype(sizeof(inotify_event)) <= size;) {
        const auto *event = reinterpret_cast<const inotify_event *>(data + offset);
        // Events vary in length: the header is followed by len bytes of name, padding included.
        // The offset moves on before any continue below, otherwise a skipped event would loop
        // forever.
        offset += sizeof(inotify_event) + event->len;

        if (event->mask & IN_Q_OVERFLOW) {
            overflow = true;
            continue;
        }
        // The kernel has dropped this watch, because the directory is gone or because removeWatch
        // asked for it. In the second case the maps no longer hold the descriptor and forgetWatch
        // does nothing.
        if (event->mask & IN_IGNORED) {
            forgetWatch(event->wd);
            continue;
        }
        const auto dirIt = _watchToPath.constFind(event->wd);
        // Events queued before a watch was removed can still arrive; without a path they cannot be
        // placed.
        if (dirIt == _watchToPath.constEnd())
            continue;
        if (event->len == 0 || event->name[0] == '\0') {
            // The directory itself; its parent reports it, except for the root.
            if (*dirIt == _folder && (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)))
                qCWarning(lcFolderWatcher) << "The watched folder itself went away:" << _folder;
            continue;
        }

        const QString path = childPath(*dirIt, event->name);
        if (event->mask & IN_ISDIR) {
            if (event->mask & IN_MOVED_FROM) {
                // Both halves of a rename carry the same cookie. Moving "/r/a" to "/r/b" stores
                // "/r/a" here, and the arrival takes it out again and renames the watches. Both
                // paths are reported.
                _pendingMovedFrom.insert(event->cookie, path);
            } else if (event->mask & (IN_MOVED_TO | IN_CREATE)) {
                // A directory renamed inside the tree keeps its watches; any other is new to us.
                const QString from = (event->mask & IN_MOVED_TO) ? _pendingMovedFrom.take(event->cookie) : QString();
                if (!from.isEmpty()) {
                    renameWatches(from, path);
                } else {
                    // Subdirectories made before the new watch existed sent no event, so the walk
                    // has to find and report them.
                    QStringList added;
                    addWatchesRecursive(path, &added);
                    for (const QString &dir : qAsConst(added))
                        report(dir);
                }
            }
        }
        report(path);
    }

    // A rename split over two reads finds its arrival in the next one; any
    // other directory moved away has left the tree.
    if (!bufferFull) {
        for (const QString &from : qAsConst(_pendingMovedFrom))
            removeWatchesBelow(from);
        _pendingMovedFrom.clear();
    }

    if (overflow) {
        qCWarning(lcFolderWatcher) << "inotify queue overflowed, changes were lost in" << _folder;
        // Watches are restored before the signal, so that changes made while a listener lists the
        // tree are seen again.
        rescan();
        emit _parent->lostChanges();
    }

    // Own writes are dropped only now, after the loop has updated the watches; a directory created
    // by the sync engine needs a watch like any other.
    QStringList kept;
    kept.reserve(batch.size());
    for (const QString &path : qAsConst(batch)) {
        if (_parent->isOwnWrite(path)) {
            qCDebug(lcFolderWatcherTrace) << "Ignoring own write" << path;
            continue;
        }
        kept.append(path);
    }
    _parent->changeDetected(kept);
}

// Walks depth first with an explicit stack. Each directory is watched before it is listed: a
// subdirectory created in between shows up as an event, in the listing or in both, but is not
// missed. Returns false only when the watches run out; directories that vanished or cannot be read
// are skipped.
bool FolderWatcherPrivate::addWatchesRecursive(const QString &dir, QStringList *added)
{
    QStringList stack{dir};
    QSet<int> seenWatches;
    while (!stack.isEmpty()) {
        const QString current = stack.takeLast();
        const int wd = addWatch(current);
        if (wd == -2)
            return false; // out of watches: adding more would fail as well
        if (wd < 0 || seenWatches.contains(wd))
            continue; // gone meanwhile, unreadable, or a loop through a bind mount
        seenWatches.insert(wd);
        if (added)
            added->append(current);

        DIR *d = ::opendir(encode(current).constData());
        if (!d)
            continue;
        QStringList children;
        while (const dirent *entry = ::readdir(d)) {
            if (qstrcmp(entry->d_name, ".") == 0 || qstrcmp(entry->d_name, "..") == 0)
                continue;
            if (isDirectoryEntry(current, entry))
                children.append(childPath(current, entry->d_name));
        }
        ::closedir(d);
        // Reverse so that the walk visits children in directory order.
        for (auto it = children.crbegin(); it != children.crend(); ++it)
            stack.append(*it);
    }
    return true;
}

/// The watch descriptor, -1 when the directory cannot be watched, -2 when the watch limit is reached.
int FolderWatcherPrivate::addWatch(const QString &dir)
{
    const int limit = _parent->_watchLimit;
    // A path already watched does not count against the limit. With a limit of 2 and two
    // directories watched, a third is refused without asking the kernel, while either of the two
    // can be added again, as rescan does.
    const bool known = _pathToWatch.contains(dir);
    if (!known && limit >= 0 && _pathToWatch.size() >= limit) {
        reportWatchLimit();
        return -2;
    }
    const int wd = inotify_add_watch(_fd, encode(dir).constData(), watchMask);
    if (wd < 0) {
        const int err = errno;
        if (err == ENOSPC) {
            reportWatchLimit();
            return -2;
        }
        // A directory deleted or replaced since it was listed is normal and not worth a warning.
        if (err != ENOENT && err != ENOTDIR)
            qCWarning(lcFolderWatcher) << "Could not watch" << dir << ":" << strerror(err);
        return -1;
    }
    // The kernel identifies a watch by the directory itself, not by its path, so adding one that
    // is already watched returns its existing descriptor.
    const auto old = _watchToPath.constFind(wd);
    if (old != _watchToPath.constEnd() && *old != dir) {
        // The same directory under a new name (a rename whose halves we missed).
        if (isBelowOrSame(dir, *old))
            return -1; // it contains itself through a bind mount
        _pathToWatch.remove(*old);
    }
    _watchToPath.insert(wd, dir);
    _pathToWatch.insert(dir, wd);
    return wd;
}

// Relies on the map being sorted, which puts all keys with one prefix side by side. "/r/a-b" sorts
// between "/r/a" and "/r/a/x", so the directory is looked up on its own and the scan starts at
// "/r/a/". The result is a copy, which lets callers change the map while they go through it.
QStringList FolderWatcherPrivate::watchesAtOrBelow(const QString &dir) const
{
    QStringList paths;
    if (_pathToWatch.contains(dir))
        paths.append(dir);
    const QString prefix = dir + QLatin1Char('/');
    for (auto it = _pathToWatch.lowerBound(prefix); it != _pathToWatch.end() && it.key().startsWith(prefix); ++it)
        paths.append(it.key());
    return paths;
}

// The path must be a key of the map, as it is for both callers; take would otherwise yield
// descriptor 0.
void FolderWatcherPrivate::removeWatch(const QString &path)
{
    const int wd = _pathToWatch.take(path);
    _watchToPath.remove(wd);
    inotify_rm_watch(_fd, wd);
}

void FolderWatcherPrivate::removeWatchesBelow(const QString &dir)
{
    for (const QString &path : watchesAtOrBelow(dir))
        removeWatch(path);
}

// Watches follow the directory through a rename, so only the maps change and the kernel is not
// asked. From "/r/a" to "/r/b", "/r/a/x" keeps "/x" after its first 4 characters and becomes
// "/r/b/x".
void FolderWatcherPrivate::renameWatches(const QString &from, const QString &to)
{
    for (const QString &oldPath : watchesAtOrBelow(from)) {
        const int wd = _pathToWatch.take(oldPath);
        const QString newPath = to + oldPath.mid(from.size());
        _pathToWatch.insert(newPath, wd);
        _watchToPath.insert(wd, newPath);
    }
}

void FolderWatcherPrivate::forgetWatch(int wd)
{
    const auto it = _watchToPath.find(wd);
    if (it == _watchToPath.end())
        return;
    const auto pathIt = _pathToWatch.find(*it);
    // The path may belong to a newer watch by now. If "/r/a" went from descriptor 5 to 9,
    // forgetting 5 must leave the entry for 9 alone.
    if (pathIt != _pathToWatch.end() && *pathIt == wd)
        _pathToWatch.erase(pathIt);
    _watchToPath.erase(it);
}

void FolderWatcherPrivate::rescan()
{
    // Directories created during the overflow have no watch yet, and the
    // events that would have removed others are lost.
    QStringList walked;
    if (!addWatchesRecursive(_folder, &walked))
        return; // out of watches: the walk is partial, keep what we have
    const QSet<QString> present(walked.cbegin(), walked.cend());
    const QStringList watched = _pathToWatch.keys();
    for (const QString &path : watched) {
        if (!present.contains(path))
            removeWatch(path);
    }
}

void FolderWatcherPrivate::reportWatchLimit()
{
    qCWarning(lcFolderWatcher) << "Out of inotify watches after" << _pathToWatch.size() << "directories in" << _folder;
    _parent->markUnreliable(FolderWatcher::tr("Not every directory could be watched: the limit of inotify watches per user "
                                              "(fs.inotify.max_user_watches, now %1) is reached. Raise it, for example with "
                                              "\"sysctl fs.inotify.max_user_watches=524288\".")
                                .arg(procValue("max_user_watches")));
}

} // namespace FHC
