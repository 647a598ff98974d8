/*
 * Filters the batches of changed paths that the inotify backend delivers and emits each remaining
 * path as its own signal. The backend is created in init and, as a friend, calls back into this
 * class: it asks isOwnWrite about each path, hands the rest to changeDetected and reports failures
 * through markUnreliable. The watch limit and any connection to becameUnreliable belong before
 * init, because the first walk of the tree runs inside it and can already hit the limit.
 */
#include "folders/folderwatcher.h"

#include "common/utility.h"
#include "folders/folder.h"
#include "folders/folderwatcher_linux.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFolderWatcher, "tidewell.gui.folderwatcher", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFolderWatcherTrace, "trace.tidewell.gui.folderwatcher", QtInfoMsg)

namespace FHC {

namespace {
    constexpr qint64 repeatWindowMs = 1000;
}

FolderWatcher::FolderWatcher(Folder *folder)
    : QObject(folder)
    , _folder(folder)
{
}

// Defaulted here and not in the header, because unique_ptr needs the complete FolderWatcherPrivate
// to delete it.
FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::init(const QString &root)
{
    _d.reset(new FolderWatcherPrivate(this, root));
    _timer.start();
}

bool FolderWatcher::pathIsIgnored(const QString &path) const
{
    if (path.isEmpty())
        return true;

    bool excluded = false;
    if (_exclusionFilter) {
        excluded = _exclusionFilter(path);
    } else if (_folder) {
        excluded = _folder->isFileExcludedAbsolute(path);
    }
    if (!excluded)
        return false;
    if (Utility::isConflictFile(path))
        return false;
    qCDebug(lcFolderWatcherTrace) << "* Ignoring file" << path;
    return true;
}

bool FolderWatcher::isReliable() const
{
    return _isReliable;
}

void FolderWatcher::startNotificatonTest(const QString &path)
{
    // inotify sees this process's own writes, so there is nothing to prove,
    // and touching a file would write into the user's folder.
    Q_UNUSED(path);
}

int FolderWatcher::testLinuxWatchCount() const
{
    return _d ? _d->watchCount() : -1;
}

void FolderWatcher::setExclusionFilter(PathFilter filter)
{
    _exclusionFilter = std::move(filter);
}

void FolderWatcher::setOwnWriteFilter(PathFilter filter)
{
    _ownWriteFilter = std::move(filter);
}

void FolderWatcher::setWatchLimit(int maxWatches)
{
    _watchLimit = maxWatches;
}

void FolderWatcher::changeDetected(const QString &path)
{
    QStringList paths{path};
    if (QFileInfo(path).isDir()) {
        QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(it.next());
    }
    changeDetected(paths);
}

void FolderWatcher::changeDetected(const QStringList &paths)
{
    const QSet<QString> pathSet(paths.begin(), paths.end());
    // Compared as sets, so order and duplicates do not matter. A dropped repeat does not restart
    // the timer: a batch at 0 ms suppresses the same batch at 600 ms, but the same batch at 1100
    // ms passes.
    if (pathSet == _lastPaths && _timer.isValid() && _timer.elapsed() < repeatWindowMs)
        return;
    _lastPaths = pathSet;
    _timer.start();

    QSet<QString> changed;
    for (const QString &path : paths) {
        if (!_testNotificationPath.isEmpty() && Utility::fileNamesEqual(path, _testNotificationPath))
            _testNotificationPath.clear();
        if (pathIsIgnored(path))
            continue;
        changed.insert(path);
    }
    if (changed.isEmpty())
        return;

    qCInfo(lcFolderWatcher) << "Detected changes in paths:" << changed;
    for (const QString &path : qAsConst(changed))
        emit pathChanged(path);
}

void FolderWatcher::startNotificationTestWhenReady()
{
    // No notification test here (see startNotificatonTest).
}

bool FolderWatcher::isOwnWrite(const QString &path) const
{
    if (_ownWriteFilter)
        return _ownWriteFilter(path);
    if (_folder)
        return _folder->engine().wasFileTouched(path);
    return false;
}

void FolderWatcher::markUnreliable(const QString &message)
{
    // The flag never returns to true, so the signal is emitted at most once, however often the
    // backend runs into the watch limit.
    const bool wasReliable = _isReliable;
    _isReliable = false;
    if (wasReliable)
        emit becameUnreliable(message);
}

} // namespace FHC
