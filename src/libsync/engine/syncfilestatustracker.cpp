#include "engine/syncfilestatustracker.h"

#include "engine/syncengine.h"

namespace FHC {

SyncFileStatusTracker::SyncFileStatusTracker(SyncEngine *syncEngine)
    : _syncEngine(syncEngine)
{
}

SyncFileStatusTracker::~SyncFileStatusTracker() = default;

SyncFileStatus SyncFileStatusTracker::fileStatus(const QString &)
{
    return SyncFileStatus::StatusNone;
}

void SyncFileStatusTracker::slotPathTouched(const QString &)
{
}

void SyncFileStatusTracker::slotAddSilentlyExcluded(const QString &)
{
}

void SyncFileStatusTracker::slotAboutToPropagate(SyncFileItemVector &)
{
}

void SyncFileStatusTracker::slotItemCompleted(const SyncFileItemPtr &)
{
}

void SyncFileStatusTracker::slotSyncFinished()
{
}

void SyncFileStatusTracker::slotSyncEngineRunningChanged()
{
}

} // namespace FHC
