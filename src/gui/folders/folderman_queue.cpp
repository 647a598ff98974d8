// The sync queue, its timers, remote ETag polling and file push notifications.

#include "folders/folderman.h"

#include "config/configfile.h"
#include "folders/lockwatcher.h"
#include "network/capabilities.h"
#include "network/jobs/requestetagjob.h"
#include "network/pushnotifications.h"
#include "socketapi/socketapi.h"

#include <QLoggingCategory>

#include <cmath>
#include <limits>

// Decides when each folder syncs and lets the queue start one folder at a time. Requests from
// timers and push messages go through scheduleFolder into _scheduledFolders;
// startScheduledSyncSoon arms a short timer, and slotStartScheduledFolderSync takes the first
// folder that can sync. When a run ends, slotFolderSyncFinished releases _currentSyncFolder and
// arms the timer again, which keeps the queue moving. Beside this, ETag jobs for folders are
// started one after another, and armTimeScheduler sets a timer for the moment the next folder is
// due.
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

namespace FHC {

// A folder is queued once at most; a second request leaves its place alone but still makes sure
// that the start timer is armed. A folder that cannot sync is dropped here, not remembered for
// later.
void FolderMan::scheduleFolder(Folder *f)
{
    if (!f) {
        qCCritical(lcFolderMan) << "slotScheduleSync called with null folder";
        return;
    }
    qCInfo(lcFolderMan) << "Schedule folder " << f->alias() << " to sync!";
    if (!_scheduledFolders.contains(f)) {
        if (!f->canSync()) {
            qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
            _socketApi->slotUpdateFolderView(f);
            return;
        }
        f->prepareToSync();
        emit folderSyncStateChange(f);
        _scheduledFolders.append(f);
        emit scheduleQueueChanged();
    } else {
        qCInfo(lcFolderMan) << "Sync for folder " << f->alias() << " already scheduled, do not enqueue!";
    }
    startScheduledSyncSoon();
}

// Unlike scheduleFolder this needs a non-null folder, and it moves one that is already queued to
// the front. The old entry is removed first so that the folder does not sync twice.
void FolderMan::scheduleFolderNext(Folder *f)
{
    qCInfo(lcFolderMan) << "Schedule folder " << f->alias() << " to sync! Front-of-queue.";
    if (!f->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        return;
    }
    _scheduledFolders.removeAll(f);
    f->prepareToSync();
    emit folderSyncStateChange(f);
    _scheduledFolders.prepend(f);
    emit scheduleQueueChanged();
    startScheduledSyncSoon();
}

void FolderMan::scheduleAllFolders()
{
    // values() makes a copy, so the loop stays valid if a slot called by the signals in
    // scheduleFolder changes the map.
    for (Folder *f : _folderMap.values()) {
        if (f && f->canSync())
            scheduleFolder(f);
    }
}

// The pause grows with the square root of the last run's length: a run of 10000 ms gives 100 / 20
// * 1000 = 5000 ms. It is held between 100 ms and one minute, which is reached at 24 minutes. Time
// already passed is taken off, so 2000 ms after that run 3000 ms remain, and the result is at
// least 1.
qint64 FolderMan::startDelay(qint64 msSinceLastSync, qint64 lastSyncDurationMs)
{
    qint64 pause = static_cast<qint64>(std::sqrt(static_cast<double>(lastSyncDurationMs)) / 20.0 * 1000.0);
    pause = qBound<qint64>(100, pause, 60000);
    return qMax<qint64>(1, pause - msSinceLastSync);
}

void FolderMan::startScheduledSyncSoon()
{
    // An armed timer is left as it is, since the folder is chosen when it fires. During a run
    // nothing is armed; slotFolderSyncFinished calls this again.
    if (_startScheduledSyncTimer.isActive() || _scheduledFolders.isEmpty() || isAnySyncRunning())
        return;
    qint64 delay = 100;
    if (_lastSyncFolder)
        delay = startDelay(_lastSyncFolder->msSinceLastSync(), _lastSyncFolder->lastSyncDurationMs());
    qCInfo(lcFolderMan) << "Starting the next scheduled sync in" << (delay / 1000) << "seconds";
    _startScheduledSyncTimer.start(static_cast<int>(delay));
}

void FolderMan::slotStartScheduledFolderSync()
{
    if (isAnySyncRunning()) {
        for (Folder *f : _folderMap) {
            if (f->isSyncRunning())
                qCInfo(lcFolderMan) << "Currently folder " << f->remoteUrl().toString(QUrl::RemoveUserInfo) << " is running, wait for finish!";
        }
        return;
    }
    // The queue is left untouched here, so its folders keep their places while syncing is
    // disabled.
    if (!isSyncEnabled()) {
        qCInfo(lcFolderMan) << "FolderMan: Syncing is disabled, no scheduling.";
        return;
    }
    qCDebug(lcFolderMan) << "folderQueue size: " << _scheduledFolders.count();
    if (_scheduledFolders.isEmpty())
        return;

    Folder *next = nullptr;
    // Folders that can no longer sync, for example because they were paused while waiting, are
    // dropped from the queue on the way to the first usable one.
    while (!_scheduledFolders.isEmpty()) {
        Folder *f = _scheduledFolders.takeFirst();
        if (f && f->canSync()) {
            next = f;
            break;
        }
    }
    emit scheduleQueueChanged();

    if (next) {
        next->registerFolderWatcher();
        registerFolderWithSocketApi(next);
        // Set before startSync, so that slots called during the start already see the current
        // folder.
        _currentSyncFolder = next;
        next->startSync(QStringList());
    }
}

void FolderMan::slotFolderSyncStarted()
{
    auto f = qobject_cast<Folder *>(sender());
    if (!f) {
        qCCritical(lcFolderMan) << "ASSERT: slotFolderSyncStarted without a sending folder";
        return;
    }
    qCInfo(lcFolderMan, ">========== Sync started for folder [%s] of account [%s] with remote [%s]",
        qPrintable(f->shortGuiLocalPath()), qPrintable(f->accountState()->account()->displayName()),
        qPrintable(f->remoteUrl().toString(QUrl::RemoveUserInfo)));
}

// Must be reached through a signal, because the folder comes from sender(). It also serves folders
// that deleteFolder keeps alive until their run ends.
void FolderMan::slotFolderSyncFinished(const SyncResult &)
{
    auto f = qobject_cast<Folder *>(sender());
    if (!f) {
        qCCritical(lcFolderMan) << "ASSERT: slotFolderSyncFinished without a sending folder";
        return;
    }
    qCInfo(lcFolderMan, "<========== Sync finished for folder [%s] of account [%s] with remote [%s]",
        qPrintable(f->shortGuiLocalPath()), qPrintable(f->accountState()->account()->displayName()),
        qPrintable(f->remoteUrl().toString(QUrl::RemoveUserInfo)));
    if (f == _currentSyncFolder) {
        // startScheduledSyncSoon takes the length and the end of this run from here to work out
        // the next pause.
        _lastSyncFolder = f;
        _currentSyncFolder = nullptr;
    }
    if (!isAnySyncRunning())
        startScheduledSyncSoon();
    armTimeScheduler();
}

namespace {
/// The retry a folder wants after failed runs or a delayed follow-up: the delay, or -1 for none.
qint64 syncAgainDelayMs(Folder *f)
{
    const int failures = f->failedSyncsInRow();
    const bool syncAgain = failures == 1 || failures == 2 || f->engine().isAnotherSyncNeeded() == AnotherSyncNeeded::NeededLater;
    if (!syncAgain)
        return -1;
    // No failure or one failure gives 10 seconds, two or more give 60. From the third failure on,
    // a retry comes only if the engine asks for a later sync; otherwise the folder waits for the
    // force interval.
    return failures < 2 ? 10 * 1000 : 60 * 1000;
}

/// Ms until the time rules queue the folder (they want strictly more time than the interval).
qint64 msUntilDueByTime(Folder *f, qint64 forceSyncIntervalMs)
{
    const qint64 sinceSync = f->msSinceLastSync();
    // The extra millisecond matches the strict comparison in slotScheduleFolderByTime. One failure
    // and 4000 ms since the sync give 10000 - 4000 + 1 = 6001, and by then 10001 ms have passed. A
    // result of zero or less means the folder is overdue.
    qint64 due = forceSyncIntervalMs - sinceSync + 1;
    const qint64 retry = syncAgainDelayMs(f);
    if (retry >= 0)
        due = qMin(due, retry - sinceSync + 1);
    return due;
}
}

void FolderMan::armTimeScheduler()
{
    // Idle, nothing needs a look before the first folder becomes due. A due
    // folder that cannot sync yet is looked at again no sooner than the minimum.
    if (_folderMap.isEmpty()) {
        _timeScheduler.stop();
        return;
    }
    const qint64 forceSyncInterval = ConfigFile().forceSyncInterval().count();
    // Starting from the largest int keeps the value within what the timer takes, even if the force
    // interval is longer.
    qint64 next = std::numeric_limits<int>::max();
    for (Folder *f : qAsConst(_folderMap))
        next = qMin(next, msUntilDueByTime(f, forceSyncInterval));
    _timeScheduler.start(static_cast<int>(qMax<qint64>(next, _timeSchedulerMinimumMs)));
}

// Queues folders by two rules: the force interval first, then the shorter retry after failures.
// The timer is set again at the end even if nothing was queued, because otherwise no further look
// would follow.
void FolderMan::slotScheduleFolderByTime()
{
    for (Folder *f : _folderMap.values()) {
        if (!f->canSync() || f->etagJob())
            continue;
        const qint64 msecsSinceSync = f->msSinceLastSync();
        const qint64 forceSyncInterval = ConfigFile().forceSyncInterval().count();
        if (msecsSinceSync > forceSyncInterval) {
            qCInfo(lcFolderMan) << "Scheduling folder" << f->alias() << "because it has been" << msecsSinceSync << "ms "
                                << "since the last sync";
            scheduleFolder(f);
            continue;
        }
        const int failures = f->failedSyncsInRow();
        const auto another = f->engine().isAnotherSyncNeeded();
        const qint64 syncAgainDelay = syncAgainDelayMs(f);
        if (syncAgainDelay >= 0 && msecsSinceSync > syncAgainDelay) {
            qCInfo(lcFolderMan) << "Scheduling folder" << f->alias() << ", the last" << failures << "syncs failed"
                                << ", anotherSyncNeeded" << static_cast<int>(another)
                                << ", last status:" << f->syncResult().statusString()
                                << ", time since last sync:" << msecsSinceSync;
            scheduleFolder(f);
        }
    }
    armTimeScheduler();
}

void FolderMan::slotEtagPollTimerTimeout()
{
    qCInfo(lcFolderMan) << "Etag poll timer timeout";
    const auto folders = _folderMap.values();
    qCInfo(lcFolderMan) << "Folders to sync:" << folders.size();
    QList<Folder *> polled;
    // Folders with working push messages are left out, as slotProcessFilesPushNotification
    // schedules them when something changes.
    for (Folder *f : folders) {
        if (!pushNotificationsFilesReady(f->accountState()->account().data()))
            polled.append(f);
    }
    qCInfo(lcFolderMan) << "Number of folders that don't use push notifications:" << polled.size();
    runEtagJobsIfPossible(polled);
}

void FolderMan::runEtagJobsIfPossible(const QList<Folder *> &folders)
{
    for (Folder *f : folders)
        runEtagJobIfPossible(f);
}

void FolderMan::runEtagJobIfPossible(Folder *f)
{
    const qint64 polltime = remotePollInterval();
    qCInfo(lcFolderMan) << "Run etag job on folder" << f;
    if (!f)
        return;
    if (f->isSyncRunning()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Sync is running";
        return;
    }
    if (_scheduledFolders.contains(f)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is alreday scheduled";
        return;
    }
    if (_disabledFolders.contains(f)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is disabled";
        return;
    }
    if (f->etagJob() || f->isBusy() || !f->canSync()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is busy";
        return;
    }
    // The poll interval holds back folders without push messages; with them, the check may run at
    // any time.
    if (!pushNotificationsFilesReady(f->accountState()->account().data()) && f->msSinceLastSync() < polltime) {
        qCInfo(lcFolderMan) << "Can not run etag job: Polltime not reached";
        return;
    }
    // Queued, so the job is made from the event loop and not inside this call. Qt drops the call
    // if the folder is destroyed first.
    QMetaObject::invokeMethod(f, "slotRunEtagJob", Qt::QueuedConnection);
}

// Each new job asks for a turn, and its destruction asks for the next one, so waiting jobs follow
// each other without a list of their own.
void FolderMan::slotScheduleETagJob(const QString &, RequestEtagJob *job)
{
    connect(job, &QObject::destroyed, this, &FolderMan::slotEtagJobDestroyed);
    QMetaObject::invokeMethod(this, "slotRunOneEtagJob", Qt::QueuedConnection);
}

void FolderMan::slotEtagJobDestroyed(QObject *)
{
    // Queued, so the next job does not start inside the destructor of the old one.
    QMetaObject::invokeMethod(this, "slotRunOneEtagJob", Qt::QueuedConnection);
}

void FolderMan::slotRunOneEtagJob()
{
    if (_currentEtagJob)
        return;
    for (Folder *f : _folderMap) {
        if (f->etagJob()) {
            _currentEtagJob = f->etagJob();
            qCDebug(lcFolderMan) << "Scheduling" << f->remoteUrl().toString(QUrl::RemoveUserInfo) << "to check remote ETag";
            _currentEtagJob->start();
            return;
        }
    }
    // Reached when no folder holds an ETag job, so a pending restart interrupts neither a check
    // nor a sync.
    if (!isAnySyncRunning() && _appRestartRequired)
        restartApplication();
}

// True needs both the server's offer of file messages and a connection that is ready. Until then
// the folder is polled.
bool FolderMan::pushNotificationsFilesReady(Account *account)
{
    if (!account)
        return false;
    const auto types = account->capabilities().availablePushNotifications();
    auto push = account->pushNotifications();
    return types.testFlag(PushNotificationType::Files) && push && push->isReady();
}

void FolderMan::slotSetupPushNotifications(const Folder::Map &map)
{
    for (Folder *f : map) {
        Account *account = f->accountState()->account().data();
        slotConnectToPushNotifications(account);
        // Connections that become ready later are caught by this signal. Several folders can share
        // an account, so without UniqueConnection one message would be handled several times.
        connect(account, &Account::pushNotificationsReady, this, &FolderMan::slotConnectToPushNotifications,
            Qt::UniqueConnection);
    }
}

void FolderMan::slotConnectToPushNotifications(Account *account)
{
    if (pushNotificationsFilesReady(account)) {
        qCInfo(lcFolderMan) << "Push notifications ready";
        connect(account->pushNotifications(), &PushNotifications::filesChanged, this,
            &FolderMan::slotProcessFilesPushNotification, Qt::UniqueConnection);
    }
}

void FolderMan::slotProcessFilesPushNotification(Account *account)
{
    qCInfo(lcFolderMan) << "Got files push notification for account" << account;
    for (Folder *f : _folderMap.values()) {
        if (f->accountState()->account().data() == account) {
            qCInfo(lcFolderMan) << "Schedule folder" << f << "for sync";
            scheduleFolder(f);
        }
    }
}

void FolderMan::slotSyncOnceFileUnlocks(const QString &path)
{
    _lockWatcher->addFile(path);
}

void FolderMan::slotWatchedFileUnlocked(const QString &path)
{
    // A path that belongs to no folder, perhaps because the folder was removed in the meantime, is
    // ignored.
    if (Folder *f = folderForPath(path))
        f->slotWatchedPathChanged(path, Folder::ChangeReason::UnLock);
}

} // namespace FHC
