/*
 * Polls a set of files and emits fileUnlocked for each one the probe finds free, then stops
 * watching it. addFile only records the path; the timer started in the constructor drives
 * checkFiles, so a release is noticed up to one interval late, 20 seconds by default.
 */
#include "folders/lockwatcher.h"

#include "common/filesystembase.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLockWatcher, "tidewell.gui.lockwatcher", QtInfoMsg)

namespace FHC {

namespace {
    constexpr int defaultCheckIntervalMs = 20 * 1000;
}

LockWatcher::LockWatcher(QObject *parent)
    : QObject(parent)
    , _probe([](const QString &path) { return FileSystem::isFileLocked(path); })
{
    connect(&_timer, &QTimer::timeout, this, &LockWatcher::checkFiles);
    _timer.start(defaultCheckIntervalMs);
}

void LockWatcher::addFile(const QString &path)
{
    qCInfo(lcLockWatcher) << "Watching for lock of" << path << "being released";
    _watchedPaths.insert(path);
}

void LockWatcher::setCheckInterval(int milliseconds)
{
    // Restarts the running timer, so the new interval counts from this call.
    _timer.start(milliseconds);
}

bool LockWatcher::contains(const QString &path) const
{
    return _watchedPaths.contains(path);
}

void LockWatcher::setLockProbe(LockProbe probe)
{
    _probe = std::move(probe);
}

void LockWatcher::checkFiles()
{
    // A copy: a slot connected to fileUnlocked may add paths while we go.
    const QSet<QString> watched = _watchedPaths;
    QSet<QString> unlocked;
    for (const QString &path : watched) {
        if (_probe(path))
            continue;
        qCInfo(lcLockWatcher) << "Lock of" << path << "was released";
        emit fileUnlocked(path);
        unlocked.insert(path);
    }
    // Removed only after the loop, so contains still answers true for a path while its signal is
    // being handled.
    _watchedPaths.subtract(unlocked);
}

} // namespace FHC
