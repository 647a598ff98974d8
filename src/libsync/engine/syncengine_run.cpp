// The middle of a run: taking in discovered items, the remove-all question,
// the hand-off to the propagator and the end of propagation.

#include "engine/syncengine.h"

#include "common/filesystembase.h"
#include "common/journal/syncjournaldb.h"
#include "common/vfs/vfs.h"
#include "engine/discoveryphase.h"
#include "network/account.h"
#include "network/capabilities.h"
#include "propagation/farhavenpropagator.h"
#include "propagation/progressinfo.h"

#include <algorithm>

namespace FHC {

// Turns the stream of discovered items into one sorted queue and hands it to a propagator. While
// items arrive, two flags note whether something is kept and whether something is removed.
// slotDiscoveryFinished reads them and either goes straight to reconcileAndPropagate or waits for
// answerRemoveAll to lead there. From then on the propagator's signals feed the shared progress
// object, and its finish signal closes the run through finalize. A journal that won't open or a
// cancelled question reaches finalize without any propagation.
void SyncEngine::slotItemDiscovered(const SyncFileItemPtr &item)
{
    // Noted before the switch, because unchanged items and finished metadata updates return early,
    // yet conflictRecordMaintenance needs their conflict files too.
    if (Utility::isConflictFile(item->_file))
        _conflictFilesSeen.insert(item->_file);

    switch (item->_instruction) {
    case TREELAY_INSTRUCTION_NONE:
        _keptSomething = true;
        if (_account->capabilities().uploadConflictFiles() && Utility::isConflictFile(item->_file)) {
            item->_errorString = tr("Unresolved conflict.");
            item->_instruction = TREELAY_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::Conflict;
        }
        return;
    case TREELAY_INSTRUCTION_REMOVE:
        // A removal that comes from selective sync is no sign of a mass deletion, so it must not
        // raise the remove-all question.
        if (!item->_isSelectiveSync)
            _removesSomething = true;
        break;
    // The content lives on under the new name, so a rename counts as something kept.
    case TREELAY_INSTRUCTION_RENAME:
        _keptSomething = true;
        break;
    case TREELAY_INSTRUCTION_SYNC:
    case TREELAY_INSTRUCTION_TYPE_CHANGE:
        // An upload over an existing item shows that the local side still holds content. A
        // downward change proves nothing of the kind: four SYNC items going down plus one removal
        // still lead to the question.
        if (item->_direction == SyncFileItem::Up)
            _keptSomething = true;
        break;
    // Directories skip the shortcut and are queued for the propagator like any other change.
    case TREELAY_INSTRUCTION_UPDATE_METADATA:
        // A failed update goes on as an error item, so that the failure is reported.
        if (item->_type != ItemTypeDirectory && updateMetadataOnly(item))
            return;
        break;
    default:
        break;
    }

    // Runs before queueing and counting because it may turn the item into an ignored one; both
    // must see the final instruction. The return value isn't needed, as the result is written into
    // the item.
    checkErrorBlacklisting(*item);
    _hasItemsToPropagate = true;
    insertItemSorted(item);
    _progress->adjustTotalsForFile(*item);
    // An empty etag is taken to mean that the folder was found on the local side.
    if (item->isDirectory())
        slotFolderDiscovered(item->_etag.isEmpty(), item->_file);
}

// Keeps `_items` sorted at all times, which the binary search below relies on. With a, c, d
// queued, b is not behind d, so the search stops at c and b goes in before it. An item equal to a
// queued one lands in front of it.
void SyncEngine::insertItemSorted(const SyncFileItemPtr &item)
{
    // Discovery reports mostly in order, so the end is the usual place.
    if (_items.isEmpty() || _items.last() < item) {
        _items.append(item);
        return;
    }
    const auto position = std::lower_bound(_items.begin(), _items.end(), item);
    _items.insert(position, item);
}

// Settles a metadata-only change during discovery, without the propagator. Returns true when the
// item is done, and false when it has become an error item that the caller must queue.
bool SyncEngine::updateMetadataOnly(const SyncFileItemPtr &item)
{
    // Here the journal lags behind the disk, so only the local columns are refreshed and no
    // completion is signalled.
    if (item->_direction != SyncFileItem::Down) {
        _journal->updateLocalMetadata(item->_file, item->_modtime, item->_size, item->_inode);
        _keptSomething = true;
        return true;
    }

    const QString filePath = _localRoot + item->_file;
    SyncJournalFileRecord oldRecord;
    _journal->getFileRecord(item->_file, &oldRecord);
    if (oldRecord.isValid()) {
        const bool wasWritable = oldRecord._remotePerm.hasPermission(RemotePermissions::MayWrite);
        const bool isWritable = item->_remotePerm.hasPermission(RemotePermissions::MayWrite);
        // The file's read-only state is touched only when the server's write permission changed,
        // so a flag set locally for other reasons survives ordinary updates. An empty permission
        // set means unknown, not forbidden, and never makes the file read-only.
        if (wasWritable != isWritable)
            FileSystem::setFileReadOnlyWeak(filePath, !item->_remotePerm.isNull() && !isWritable);
    }

    SyncJournalFileRecord record = item->toSyncJournalFileRecordWithInode(filePath);
    // The new record replaces the whole row, so a checksum the item lacks is carried over from the
    // old one. Without a valid old record it stays empty.
    if (record._checksumHeader.isEmpty())
        record._checksumHeader = oldRecord._checksumHeader;
    // Once set, this flag stays set through metadata updates; the item alone can't clear it here.
    record._ignoredChildrenRemote |= oldRecord._ignoredChildrenRemote;

    Vfs &vfs = *_syncOptions._vfs;
    if (item->_type == ItemTypeFile) {
        const auto converted = vfs.convertToPlaceholder(filePath, *item);
        if (!converted) {
            item->_instruction = TREELAY_INSTRUCTION_ERROR;
            item->_errorString = tr("Could not update file: %1").arg(converted.error());
            return false;
        }
    }
    if (item->_type == ItemTypeVirtualFile) {
        const auto updated = vfs.updateMetadata(filePath, item->_modtime, item->_size, item->_fileId);
        if (!updated) {
            item->_instruction = TREELAY_INSTRUCTION_ERROR;
            item->_errorString = tr("Could not update virtual file metadata: %1").arg(updated.error());
            return false;
        }
    }

    // Written only after the placeholder work succeeded. On failure the journal keeps its old row
    // and doesn't claim an update that never reached the disk.
    _journal->setFileRecord(record);
    FarhavenPropagator::dropRecordsBelowFile(*item, _journal);
    // The item never enters the queue, so slotItemCompleted won't announce it; listeners have to
    // hear of it from here.
    emit itemCompleted(item);
    _keptSomething = true;
    return true;
}

void SyncEngine::slotFolderDiscovered(bool local, const QString &folder)
{
    // Passes on at most one folder per 200 ms. After a report at 0 ms, folders at 50 and 199 ms
    // are dropped and one at 200 ms goes out. An invalid timer lets the first folder through.
    if (_folderProgressThrottle.isValid() && _folderProgressThrottle.elapsed() < 200)
        return;
    _folderProgressThrottle.start();
    if (local) {
        _progress->_currentDiscoveredLocalFolder = folder;
        _progress->_currentDiscoveredRemoteFolder.clear();
    } else {
        _progress->_currentDiscoveredRemoteFolder = folder;
        _progress->_currentDiscoveredLocalFolder.clear();
    }
    emit transmissionProgress(*_progress);
}

void SyncEngine::slotRootEtagReceived(const QByteArray &etag, const QDateTime &time)
{
    // Only the first non-empty etag counts for the run; later ones neither replace it nor signal
    // again.
    if (!_rootEtag.isEmpty())
        return;
    qCDebug(lcEngine) << "Root etag:" << etag;
    _rootEtag = etag;
    emit rootEtag(_rootEtag, time);
}

void SyncEngine::slotDiscoveryFinished()
{
    // Without `_discovery` there is no discovery to conclude, so a late finish signal is ignored.
    if (!_discovery)
        return;

    qCInfo(lcEngine) << "#### Discovery end #################################################### "
                     << _stopWatch.addLapTime(QStringLiteral("Discovery Finished")) << "ms";

    if (!_journal->open()) {
        qCWarning(lcEngine) << "Bailing out, DB failure";
        emit syncError(tr("Cannot open the sync journal"), ErrorCategory::GeneralError);
        finalize(false);
        return;
    }
    _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));

    _progress->_currentDiscoveredRemoteFolder.clear();
    _progress->_currentDiscoveredLocalFolder.clear();
    _progress->_status = ProgressInfo::Reconcile;
    emit transmissionProgress(*_progress);

    // Ask only if something is removed and nothing was seen to stay. One unchanged file among a
    // thousand removals is enough to go on without asking, while new files don't count as kept.
    if (!_keptSomething && _removesSomething)
        askRemoveAll();
    else
        reconcileAndPropagate();
}

void SyncEngine::askRemoveAll()
{
    qCInfo(lcEngine) << "All the files are going to be changed, asking the user";
    int side = 0;
    for (const auto &item : qAsConst(_items)) {
        if (item->_instruction == TREELAY_INSTRUCTION_REMOVE)
            side += item->_direction == SyncFileItem::Down ? 1 : -1;
    }
    // The majority of removals decides which side the question names: three down and one up give
    // 2, hence Down. A tie gives 0 and also counts as Down.
    const auto direction = side < 0 ? SyncFileItem::Up : SyncFileItem::Down;

    // The run number, not a guard object, tells a late or repeated answer apart:
    // only the first answer for the run that is still waiting counts.
    _removeAllQuestionRun = _runNumber;
    const quint64 run = _runNumber;
    QPointer<SyncEngine> engine(this);
    // The question's run is stored before this signal, so a handler may answer at once from within
    // it. The answer may also come after the engine is destroyed, when the QPointer is null and
    // nothing happens.
    emit aboutToRemoveAllFiles(direction, [engine, run](bool cancel) {
        if (engine)
            engine->answerRemoveAll(run, cancel);
    });
}

void SyncEngine::answerRemoveAll(quint64 run, bool cancel)
{
    if (run != _removeAllQuestionRun || run != _runNumber || !_discovery)
        return;
    // Cleared before acting, so that a second answer for run 7, say, is compared with 0 and
    // dropped.
    _removeAllQuestionRun = 0;
    if (cancel) {
        qCInfo(lcEngine) << "User aborted sync";
        finalize(false);
        return;
    }
    reconcileAndPropagate();
}

void SyncEngine::reconcileAndPropagate()
{
    const QByteArray journalFingerprint = _journal->dataFingerprint();
    // An empty journal fingerprint means there is nothing to compare with yet, so it is no sign of
    // a restored server.
    if (!journalFingerprint.isEmpty() && _discovery && _discovery->_dataFingerprint != journalFingerprint) {
        qCInfo(lcEngine) << "data fingerprint changed, assume restore from backup" << journalFingerprint << _discovery->_dataFingerprint;
        restoreOldFiles(_items);
    }
    // Raises the request only from NotNeeded, so a value set earlier in the run is kept.
    if (_discovery && _discovery->_anotherSyncNeeded && _anotherSyncNeeded == AnotherSyncNeeded::NotNeeded)
        _anotherSyncNeeded = AnotherSyncNeeded::NeededSoon;

    qCInfo(lcEngine) << "#### Reconcile (aboutToPropagate) #################################################### "
                     << _stopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate)")) << "ms";
    // The paths have served this run's discovery. They are cleared before the signal, so paths
    // that a handler sets for the next run aren't wiped.
    _localDiscoveryPaths.clear();
    emit aboutToPropagate(_items);
    qCInfo(lcEngine) << "#### Reconcile (aboutToPropagate OK) #################################################### "
                     << _stopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate OK)")) << "ms";

    _progress->_status = ProgressInfo::Propagation;
    emit transmissionProgress(*_progress);
    _progress->startEstimateUpdates();

    // The script variable only ever gets a log line: nothing from the environment is run.
    if (!qEnvironmentVariable("FARHAVEN_POST_UPDATE_SCRIPT").isEmpty())
        qCWarning(lcEngine) << "**** Attention: POST_UPDATE_SCRIPT installed, but not executed because compiled with NDEBUG";

    _journal->commit(QStringLiteral("post treewalk"));

    _propagator = _propagatorFactory(_account, _localRoot, _remoteRoot, _journal, _bulkUploadBlackList);
    _propagator->setSyncOptions(_syncOptions);
    FarhavenPropagator *propagator = _propagator.data();
    connect(propagator, &FarhavenPropagator::itemCompleted, this, &SyncEngine::slotItemCompleted);
    connect(propagator, &FarhavenPropagator::progress, this, &SyncEngine::slotProgress);
    // Queued, so the run never ends inside the propagator's own call stack, even if it finishes
    // within start().
    connect(propagator, &FarhavenPropagator::finished, this, &SyncEngine::slotPropagationFinished, Qt::QueuedConnection);
    connect(propagator, &FarhavenPropagator::seenLockedFile, this, &SyncEngine::seenLockedFile);
    connect(propagator, &FarhavenPropagator::touchedFile, this, &SyncEngine::slotAddTouchedFile);
    connect(propagator, &FarhavenPropagator::insufficientLocalStorage, this, &SyncEngine::slotInsufficientLocalStorage);
    connect(propagator, &FarhavenPropagator::insufficientRemoteStorage, this, &SyncEngine::slotInsufficientRemoteStorage);
    connect(propagator, &FarhavenPropagator::newItem, this, &SyncEngine::slotNewItem);

    // Limits set while no propagator existed were only stored; this passes them to the new one.
    setNetworkLimits(_uploadLimit, _downloadLimit);

    // The cleanup needs both the new propagator, for local paths, and the full `_items`, so it
    // belongs between creating the one and moving the other away.
    deleteStaleDownloadInfos(_items);
    deleteStaleUploadInfos(_items);
    deleteStaleErrorBlacklistEntries(_items);
    _journal->commit(QStringLiteral("post stale entry removal"));

    if (_hasItemsToPropagate)
        emit started();

    // Started even with an empty queue, because the run ends through the propagator's finish
    // signal. The moved-from list has no guaranteed content, hence the explicit clear afterwards.
    propagator->start(std::move(_items));
    _items.clear();

    qCInfo(lcEngine) << "#### Post-Reconcile end #################################################### "
                     << _stopWatch.addLapTime(QStringLiteral("Post-Reconcile Finished")) << "ms";
}

// Reverses what an older server state would do to local files. A file the server no longer has is
// uploaded as new instead of being deleted, and an incoming change becomes a conflict instead of a
// plain overwrite. Items going up stay as they are.
void SyncEngine::restoreOldFiles(SyncFileItemVector &items)
{
    for (const auto &item : qAsConst(items)) {
        if (item->_direction != SyncFileItem::Down)
            continue;
        if (item->_instruction == TREELAY_INSTRUCTION_REMOVE) {
            qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << item->_file;
            item->_instruction = TREELAY_INSTRUCTION_NEW;
            item->_direction = SyncFileItem::Up;
        } else if (item->_instruction == TREELAY_INSTRUCTION_SYNC) {
            qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << item->_file;
            item->_instruction = TREELAY_INSTRUCTION_CONFLICT;
        }
    }
}

// Items that the propagator adds while running were not in the totals counted during discovery.
void SyncEngine::slotNewItem(const SyncFileItemPtr &item)
{
    _progress->adjustTotalsForFile(*item);
}

void SyncEngine::slotItemCompleted(const SyncFileItemPtr &item)
{
    _progress->setProgressComplete(*item);
    emit transmissionProgress(*_progress);
    emit itemCompleted(item);
}

void SyncEngine::slotProgress(const SyncFileItem &item, qint64 curent)
{
    _progress->setProgressItem(item, curent);
    emit transmissionProgress(*_progress);
}

void SyncEngine::slotPropagationFinished(bool success)
{
    // A propagator of an ended run may still report; only the current one ends a run.
    if (!_runInProgress || !_propagator || sender() != _propagator.data())
        return;
    if (_propagator->_resyncNeeded && _anotherSyncNeeded == AnotherSyncNeeded::NotNeeded)
        _anotherSyncNeeded = AnotherSyncNeeded::NeededSoon;

    // Stored only after success: if a run that restores files fails, the next one still sees the
    // fingerprints differ and restores again.
    if (success && _discovery)
        _journal->setDataFingerprint(_discovery->_dataFingerprint);

    // Resolves paths through `_propagator`, so it has to run before the run is finalized.
    conflictRecordMaintenance();
    _journal->deleteStaleFlagsEntries();
    _journal->commit(QStringLiteral("All Finished."), false);

    // Emptied so that the closing progress signal doesn't present the last file as completed once
    // more.
    _progress->_lastCompletedItem = SyncFileItem();
    _progress->_status = ProgressInfo::Done;
    emit transmissionProgress(*_progress);

    finalize(success);
}

// The limits are stored in any case and reach a running propagator at once; without one they wait
// for reconcileAndPropagate.
void SyncEngine::setNetworkLimits(int upload, int download)
{
    _uploadLimit = upload;
    _downloadLimit = download;
    if (!_propagator)
        return;
    _propagator->_uploadLimit = upload;
    _propagator->_downloadLimit = download;
    if (upload != 0 || download != 0)
        qCInfo(lcEngine) << "Network Limits (down/up) " << download << upload;
}

void SyncEngine::slotSummaryError(const QString &message)
{
    reportOnce(message, ErrorCategory::GeneralError);
}

void SyncEngine::reportOnce(const QString &message, ErrorCategory category)
{
    // The text alone is the key, so the same message under another category is also dropped.
    if (_reportedErrors.contains(message))
        return;
    _reportedErrors.insert(message);
    emit syncError(message, category);
}

// Can be called for many skipped downloads; as long as the limit in the text is the same, the user
// gets a single message.
void SyncEngine::slotInsufficientLocalStorage()
{
    slotSummaryError(tr("Disk space is low: Downloads that would reduce free space below %1 were skipped.")
                         .arg(Utility::octetsToString(freeSpaceLimit())));
}

} // namespace FHC
