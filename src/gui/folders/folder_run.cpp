// A folder's runs: preparing and starting the engine, and what the outcome leads to.

#include "folders/folder.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "engine/localdiscoverytracker.h"
#include "engine/syncengine.h"
#include "folders/folderman.h"
#include "folders/folderwatcher.h"
#include "folders/syncrunfilelog.h"
#include "propagation/progressdispatcher.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QSslSocket>

#include <algorithm>
#include <limits>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

namespace FHC {

namespace {
    // Empty until the first read and then shared by all folders, so later changes to the
    // configuration or environment have no effect until it is reset.
    std::optional<qint64> s_fullLocalDiscoveryInterval;
}

// A non-empty environment variable wins over the configured value. Text that is not a number turns
// into 0, which asks for a full scan as soon as any time has passed since the last one.
qint64 Folder::fullLocalDiscoveryInterval()
{
    if (!s_fullLocalDiscoveryInterval) {
        qint64 interval = ConfigFile().fullLocalDiscoveryInterval().count();
        const QByteArray env = qgetenv("FARHAVEN_FULL_LOCAL_DISCOVERY_INTERVAL");
        if (!env.isEmpty())
            interval = env.toLongLong();
        s_fullLocalDiscoveryInterval = interval;
    }
    return *s_fullLocalDiscoveryInterval;
}

// Makes the next call read the configuration and the environment again.
void Folder::resetFullLocalDiscoveryInterval()
{
    s_fullLocalDiscoveryInterval.reset();
}

// Prepares a run and returns before the engine has begun; the outcome arrives later in
// slotSyncFinished(). A call while the folder is busy is logged and dropped, not queued.
void Folder::startSync(const QStringList &)
{
    if (isBusy()) {
        qCCritical(lcFolder) << "ERROR treelay is still running and new sync requested.";
        return;
    }
    // The reference point for the run's duration, for the age check of held-back uploads and for
    // the blacklist waits, so it has to be set before any work begins.
    _lastSyncStartAt = now();
    // A run reports on itself alone, also when it was queued while the one
    // before was still busy.
    _syncResult.reset();
    _syncResult.setFolder(alias());
    _youngUploadHeldBack = false;
    _runOutcomeUnreported = true;
    // Stays in place until propagation begins, when slotSyncStarted() changes it to SyncRunning.
    setSyncState(SyncResult::SyncPrepare);
    emit syncStateChange();

    qCInfo(lcFolder) << "*** Start syncing " << remoteUrl().toString(QUrl::RemoveUserInfo) << " -"
                     << "Quaystone" << "client version" << Theme::instance()->version();
    // Opened ahead of the early exit below, because slotSyncFinished() closes the log on that path
    // as well.
    _syncLog->start(path());

    if (!reloadExcludes()) {
        slotSyncError(tr("Could not read system exclude file"));
        // The error string recorded above makes this end as Error. Queueing the call lets
        // startSync() return before the finish is handled, as with a real run.
        QMetaObject::invokeMethod(this, "slotSyncFinished", Qt::QueuedConnection, Q_ARG(bool, false));
        return;
    }

    setDirtyNetworkLimits();
    setSyncOptions();

    const qint64 interval = fullLocalDiscoveryInterval();
    const bool hasDoneFullLocalDiscovery = _lastFullLocalDiscoveryAt >= 0;
    // With an interval of 3600000 ms and the last full scan at 1000, a run at 3601000 may still
    // use the journal, and one at 3601001 scans everything. A negative interval switches the
    // periodic scan off.
    const bool periodicFullLocalDiscoveryNow = interval >= 0 && hasDoneFullLocalDiscovery
        && now() - _lastFullLocalDiscoveryAt > interval;
    // Reading unchanged parts from the journal relies on the watcher having reported all changes
    // since a completed full scan. If the watcher is missing or unreliable, or no full scan
    // counts, the whole tree is examined.
    if (_watcher && _watcher->isReliable() && hasDoneFullLocalDiscovery && !periodicFullLocalDiscoveryNow) {
        qCInfo(lcFolder) << "Allowing local discovery to read from the database";
        _engine->setLocalDiscoveryOptions(LocalDiscoveryStyle::JournalAndPaths, _localDiscoveryTracker->localDiscoveryPaths());
        _localDiscoveryTracker->startSyncPartialDiscovery();
    } else {
        qCInfo(lcFolder) << "Forbidding local discovery to read from the database";
        _engine->setLocalDiscoveryOptions(LocalDiscoveryStyle::FullScan);
        _localDiscoveryTracker->startSyncFullDiscovery();
    }

    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);
    // Has to be done before the engine looks at the files, which holds because its start is queued
    // behind this function.
    correctPlaceholderFiles();

    // The engine begins from the event loop, so directly connected listeners hear syncStarted
    // before it does any work.
    QMetaObject::invokeMethod(_engine.get(), "startSync", Qt::QueuedConnection);
    emit syncStarted();
}

void Folder::setDirtyNetworkLimits()
{
    ConfigFile cfg;
    // A switched-on limit is multiplied by 1000, so a configured 80 becomes 80000. A setting of 0
    // passes 0, and a negative one passes -75 whatever value is configured.
    auto limit = [](int use, int configured) {
        if (use >= 1)
            return configured * 1000;
        if (use == 0)
            return 0;
        return -75;
    };
    const int download = limit(cfg.useDownloadLimit(), cfg.downloadLimit());
    const int upload = limit(cfg.useUploadLimit(), cfg.uploadLimit());
    // Upload comes first here, the reverse of the order in which the two are worked out.
    _engine->setNetworkLimits(upload, download);
}

void Folder::setSyncOptions()
{
    SyncOptions opt;
    ConfigFile cfg;
    const auto newFolderLimit = cfg.newBigFolderSizeLimit();
    // Converts megabytes to bytes, so 500 becomes 500000000; -1 stands for a limit that is
    // switched off.
    opt._newBigFolderSizeLimit = newFolderLimit.first ? newFolderLimit.second * 1000LL * 1000LL : -1;
    opt._confirmExternalStorage = cfg.confirmExternalStorage();
    opt._moveToTrash = cfg.moveToTrash();
    opt._vfs = _vfs;
    // HTTP/2 carries many requests over one connection, so more jobs can run side by side than
    // with HTTP/1.1.
    opt._parallelNetworkJobs = _accountState->account()->isHttp2Supported() ? 20 : 6;
    opt._initialChunkSize = cfg.chunkSize();
    opt._minChunkSize = cfg.minChunkSize();
    opt._maxChunkSize = cfg.maxChunkSize();
    opt._targetChunkUploadDuration = cfg.targetChunkUploadDuration();
    // Comes after the configured values so that the environment can replace them; the chunk sizes
    // are checked last, once they are final.
    opt.fillFromEnvironmentVariables();
    opt.verifyChunkSizes();
    _engine->setSyncOptions(opt);
}

void Folder::slotSyncStarted()
{
    qCInfo(lcFolder) << "#### Propagation start ####################################################";
    setSyncState(SyncResult::SyncRunning);
    emit syncStateChange();
}

void Folder::slotTransmissionProgress(const ProgressInfo &progress)
{
    emit progressInfo(progress);
    ProgressDispatcher::instance()->setProgressInfo(alias(), progress);
}

// Items without an action, or with a metadata update alone, are left out of the result, the log
// and the signal, so they do not count as changes of the run.
void Folder::slotItemCompleted(const SyncFileItemPtr &item)
{
    if (item->_instruction == TREELAY_INSTRUCTION_NONE || item->_instruction == TREELAY_INSTRUCTION_UPDATE_METADATA)
        return;
    _syncResult.processCompletedItem(item);
    noteHeldBackUpload(*item);
    _syncLog->logItem(*item);
    emit ProgressDispatcher::instance()->itemCompleted(alias(), item);
}

void Folder::noteHeldBackUpload(const SyncFileItem &item)
{
    // An upload that failed softly while its file was younger than the
    // minimum age, counted from the run's start (the check came later). A
    // time more than ten seconds ahead never holds a file back.
    if (item._direction != SyncFileItem::Up || item._status != SyncFileItem::SoftError || item.isDirectory())
        return;
    const qint64 wallNowMs = QDateTime::currentMSecsSinceEpoch();
    // Turns the run's start into wall-clock time: at 1000000 ms, with the run 5000 ms old, it
    // began at 995000. File times can be compared with that.
    const qint64 runStartedMs = wallNowMs - (now() - _lastSyncStartAt);
    const qint64 minimumAgeMs = SyncEngine::minimumFileAgeForUpload.count();
    const qint64 oldEnoughAtMs = item._modtime * 1000 + minimumAgeMs;
    // Take a wall clock of 1000000, a start at 995000 and a minimum age of 2000 as an example. A
    // modification time of 994 s gives 996000, after the start, so the file was too young; 993 s
    // gives exactly 995000 and does not count. The upper bound lets 1009 s through and stops 1010
    // s.
    if (oldEnoughAtMs > runStartedMs && oldEnoughAtMs <= wallNowMs + minimumAgeMs + 9999)
        _youngUploadHeldBack = true;
}

// The string added here decides the outcome: slotSyncFinished() reports Error as soon as there is
// one, even if the engine reports success.
void Folder::slotSyncError(const QString &message, ErrorCategory category)
{
    _syncResult.appendErrorString(message);
    emit ProgressDispatcher::instance()->syncError(alias(), message, category);
}

// Passes the error on for display without adding it to the result, so it does not change the run's
// status.
void Folder::slotAddErrorToGui(SyncFileItem::Status status, const QString &errorMessage, const QString &subject)
{
    emit ProgressDispatcher::instance()->addErrorToGui(alias(), status, errorMessage, subject);
}

void Folder::slotLogPropagationStart()
{
    _syncLog->logLap(QStringLiteral("Propagation starts"));
}

void Folder::slotFolderConflicts(const QString &folder, const QStringList &conflictPaths)
{
    // Reports are matched by alias; those for other folders must not change this folder's counts.
    if (folder != alias())
        return;
    // Raises the old count when more conflict files exist than are known. With 5 paths, 2 new and
    // 1 old conflict, 5 is more than 3 and the old count becomes 3. A shorter list leaves it
    // alone.
    const int known = _syncResult.newConflictCount() + _syncResult.oldConflictCount();
    if (conflictPaths.size() > known)
        _syncResult.setOldConflictCount(conflictPaths.size() - _syncResult.newConflictCount());
}

// Settles the run's status first, because the counters, the allow list and the full-scan time all
// depend on it. The follow-up and blacklist timers are set at the end.
void Folder::slotSyncFinished(bool success)
{
    qCInfo(lcFolder) << "Client version" << Theme::instance()->version() << " Qt" << qVersion()
                     << " SSL " << QSslSocket::sslLibraryVersionString();
    if (_syncResult.errorStrings().isEmpty())
        qCInfo(lcFolder) << "SyncEngine finished without problem.";
    else
        qCWarning(lcFolder) << "SyncEngine finished with ERROR";

    _syncLog->finish();
    showSyncResultPopup();

    const AnotherSyncNeeded anotherSyncNeeded = _engine->isAnotherSyncNeeded();

    // The first match wins: recorded errors, then files left unsynced, then a paused folder, then
    // an engine that failed silently. An aborted run with unsynced files therefore ends as
    // Problem.
    if (!_syncResult.errorStrings().isEmpty()) {
        _syncResult.setStatus(SyncResult::Error);
    } else if (_syncResult.filesLeftUnsynced()) {
        _syncResult.setStatus(SyncResult::Problem);
    } else if (syncPaused()) {
        _syncResult.setStatus(SyncResult::Paused);
    } else if (!success) {
        // The engine gave up without a word: never report that as a success.
        _syncResult.appendErrorString(tr("The sync was aborted."));
        _syncResult.setStatus(SyncResult::Error);
    } else {
        _syncResult.setStatus(SyncResult::Success);
    }
    if (!success) {
        // The server root may have moved on meanwhile: the next poll must queue us.
        _lastRootEtag.clear();
    }

    const auto status = _syncResult.status();
    if (status == SyncResult::Success || status == SyncResult::Problem) {
        _failedSyncsInRow = 0;
    } else {
        ++_failedSyncsInRow;
        qCInfo(lcFolder) << "the last" << _failedSyncsInRow << "syncs failed";
    }

    // The allow list keeps slotNewBigFolderDiscovered() from blacklisting folders the user has
    // accepted. It is kept after any other outcome, as a later run may still have to discover
    // them.
    if (status == SyncResult::Success && success)
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, {});

    // A journal-based or failed run must not move this time, or the next full scan would be put
    // off although nobody had looked at the whole tree.
    if ((status == SyncResult::Success || status == SyncResult::Problem) && success
        && _engine->lastLocalDiscoveryStyle() == LocalDiscoveryStyle::FullScan) {
        _lastFullLocalDiscoveryAt = now();
    }

    emit syncStateChange();
    QTimer::singleShot(200, this, &Folder::slotEmitFinishedDelayed);

    _lastSyncDuration = now() - _lastSyncStartAt;
    _lastSyncDoneAt = now();
    scheduleBlacklistRetry();

    // The counter is raised before the test, so the first three requests in a row start the timer
    // and the fourth does not, unless an upload was held back for its age.
    if (anotherSyncNeeded == AnotherSyncNeeded::NeededSoon) {
        ++_followUpSyncsInRow;
        qCInfo(lcFolder) << "another sync was requested by the finished sync, this has"
                         << "happened" << _followUpSyncsInRow << "times";
        // The cap stops runs that would only find the same again. A file
        // held back for its age settles within the timer's interval (the
        // minimum age): its run comes however many came before.
        if ((_followUpSyncsInRow <= 3 || _youngUploadHeldBack) && !_selfScheduleTimer.isActive())
            _selfScheduleTimer.start();
    } else {
        _followUpSyncsInRow = 0;
    }
}

// Sets the timer to the earliest blacklist end that was still ahead when this run began. It needs
// _lastSyncStartAt to belong to the run that has just finished.
void Folder::scheduleBlacklistRetry()
{
    // The blacklist's times are wall-clock seconds; how long ago the run began comes from our own clock.
    const qint64 wallNowMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 runStartedSecs = (wallNowMs - (now() - _lastSyncStartAt)) / 1000;
    std::optional<qint64> earliestSecs;
    for (const auto &entry : _journal.errorBlacklistEntries()) {
        if (!entry.isValid() || entry._ignoreDuration <= 0)
            continue; // discovery does not skip such an item
        const qint64 endSecs = entry._lastTryTime + entry._ignoreDuration;
        if (endSecs <= runStartedSecs)
            continue; // over before this run began: the run had its chance, and a loop must not follow
        earliestSecs = std::min(endSecs, earliestSecs.value_or(endSecs));
    }
    // An older wait may still be counting down for entries that are gone by now; without stopping
    // it the folder would queue a run for nothing.
    if (!earliestSecs) {
        _blacklistRetryTimer.stop();
        return;
    }
    // QTimer takes its delay as an int of milliseconds, at most about 24.8 days. A later end is
    // cut to that limit, and the run it triggers works out the rest of the wait.
    const qint64 latestSecs = wallNowMs / 1000 + std::numeric_limits<int>::max() / 1000;
    // An end that passed while the run was going would give a negative delay. With the end at 1000
    // s and the clock at 1000500 ms, -500 becomes 0 and the retry comes at once.
    const qint64 delayMs = std::max<qint64>(0, std::min(*earliestSecs, latestSecs) * 1000 - wallNowMs);
    qCInfo(lcFolder) << "Blacklisted items of" << alias() << "are tried again in" << delayMs / 1000 << "s";
    _blacklistRetryTimer.start(static_cast<int>(delayMs));
}

void Folder::slotEmitFinishedDelayed()
{
    // Cleared before the signal so that listeners already find the run's outcome marked as
    // reported.
    _runOutcomeUnreported = false;
    emit syncFinished(_syncResult);
    const auto status = _syncResult.status();
    // Changes made by the run may have altered the root etag. Polling now picks up the current
    // one, and the folder is queued again if it differs from the one remembered.
    if ((status == SyncResult::Success || status == SyncResult::Problem)
        && (_syncResult.firstRemovedItem() || _syncResult.firstNewItem() || _syncResult.firstRenamedItem()
            || _syncResult.firstUpdatedItem() || _syncResult.firstNewConflict())) {
        slotRunEtagJob();
    }
}

// Asks the engine to stop and marks the state; the final status is settled in slotSyncFinished().
// Without a running sync nothing changes.
void Folder::slotTerminateSync()
{
    qCInfo(lcFolder) << "folder " << alias() << " Terminating!";
    if (_engine->isSyncRunning()) {
        _engine->abort();
        setSyncState(SyncResult::SyncAbortRequested);
    }
}

void Folder::slotScheduleThisFolder()
{
    if (auto manager = FolderMan::instance())
        manager->scheduleFolder(this);
}

} // namespace FHC
