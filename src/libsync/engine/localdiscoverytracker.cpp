#include "engine/localdiscoverytracker.h"

#include <QLoggingCategory>
#include <QStringList>

namespace FHC {

namespace {
    Q_LOGGING_CATEGORY(lcLocalDiscoveryTracker, "sync.localdiscoverytracker", QtInfoMsg)

    bool isSuccessful(const SyncFileItem &item)
    {
        switch (item._status) {
        case SyncFileItem::Success:
        case SyncFileItem::Conflict:
        case SyncFileItem::FileIgnored:
        case SyncFileItem::Restoration:
            return true;
        case SyncFileItem::NoStatus:
            // Also the metadata-only updates applied during discovery.
            return item._instruction == TREELAY_INSTRUCTION_NONE || item._instruction == TREELAY_INSTRUCTION_UPDATE_METADATA;
        default:
            return false;
        }
    }
} // namespace

LocalDiscoveryTracker::LocalDiscoveryTracker() = default;

void LocalDiscoveryTracker::addTouchedPath(const QString &relativePath)
{
    qCDebug(lcLocalDiscoveryTracker) << "inserted touched" << relativePath;
    _pendingPaths.insert(relativePath);
}

void LocalDiscoveryTracker::startSyncFullDiscovery()
{
    _pendingPaths.clear();
    _currentRunPaths.clear();
    qCDebug(lcLocalDiscoveryTracker) << "full discovery";
}

void LocalDiscoveryTracker::startSyncPartialDiscovery()
{
    if (lcLocalDiscoveryTracker().isDebugEnabled()) {
        QStringList paths;
        for (const QString &path : _pendingPaths)
            paths.append(path);
        qCDebug(lcLocalDiscoveryTracker) << "partial discovery with paths: " << paths;
    }
    _currentRunPaths = std::move(_pendingPaths);
    _pendingPaths.clear();
}

void LocalDiscoveryTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    if (isSuccessful(*item)) {
        // The pending set is left alone: a path touched again during the run must be listed next time.
        wipeFromCurrentRun(item->_file);
        if (!item->_renameTarget.isEmpty())
            wipeFromCurrentRun(item->_renameTarget);
        return;
    }
    insertErrorPath(item->_file);
    // A failed move can only be found again when its target is listed too; listing
    // the source alone would show a local deletion and no new file.
    if (!item->_renameTarget.isEmpty())
        insertErrorPath(item->_renameTarget);
}

void LocalDiscoveryTracker::slotSyncFinished(bool success)
{
    if (success) {
        qCDebug(lcLocalDiscoveryTracker) << "sync success, forgetting last sync's local discovery path list";
    } else {
        _pendingPaths.insert(_currentRunPaths.cbegin(), _currentRunPaths.cend());
        qCDebug(lcLocalDiscoveryTracker) << "sync failed, keeping last sync's local discovery path list";
    }
    _currentRunPaths.clear();
}

void LocalDiscoveryTracker::wipeFromCurrentRun(const QString &path)
{
    if (_currentRunPaths.erase(path) > 0)
        qCDebug(lcLocalDiscoveryTracker) << "wiped successful item" << path;
}

void LocalDiscoveryTracker::insertErrorPath(const QString &path)
{
    _pendingPaths.insert(path);
    qCDebug(lcLocalDiscoveryTracker) << "inserted error item" << path;
}

} // namespace FHC
