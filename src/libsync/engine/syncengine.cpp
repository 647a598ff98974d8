#include "engine/syncengine.h"

#include "common/asserts.h"
#include "common/journal/syncjournaldb.h"
#include "common/vfs/vfs.h"
#include "e2e/accountfoldermetadatasource.h"
#include "engine/discoveryphase.h"
#include "engine/processdirectoryjob.h"
#include "engine/syncfilestatustracker.h"
#include "network/account.h"
#include "network/capabilities.h"
#include "propagation/cleanuppollsjob.h"
#include "propagation/farhavenpropagator.h"
#include "propagation/progressinfo.h"
#include "treelay/excludedfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSslSocket>

#include <algorithm>
#include <optional>

namespace FHC {

Q_LOGGING_CATEGORY(lcEngine, "tidewell.sync.engine", QtInfoMsg)

bool SyncEngine::s_anySyncRunning = false;
std::chrono::milliseconds SyncEngine::minimumFileAgeForUpload(2000);

namespace {

    qint64 monotonicMsecs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    // Used by servers older than 8.1.0 that do not announce a pattern.
    const QString legacyInvalidFilenamePattern = QStringLiteral("[\\\\:?*\"<>|]");

    QString insufficientRemoteStorageText()
    {
        return SyncEngine::tr("There is insufficient space available on the server for some uploads.");
    }

    bool waitsForRoomOnServer(const SyncJournalErrorBlacklistRecord &entry)
    {
        return entry._errorCategory == SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage && entry._ignoreDuration > 0;
    }

    /// Whether the wait of any upload the error blacklist holds back for a full server is over.
    bool anyRemoteStorageWaitOver(SyncJournalDb &journal, qint64 nowMs)
    {
        const qint64 now = nowMs / 1000;
        const auto entries = journal.errorBlacklistEntries();
        return std::any_of(entries.cbegin(), entries.cend(), [now](const SyncJournalErrorBlacklistRecord &entry) {
            return entry.isValid() && waitsForRoomOnServer(entry) && now >= entry._lastTryTime + entry._ignoreDuration;
        });
    }

    /// Milliseconds until the uploads the error blacklist holds back for a full server are tried again.
    std::optional<qint64> remoteStorageWaitMs(SyncJournalDb &journal, qint64 nowMs)
    {
        std::optional<qint64> wait;
        for (const auto &entry : journal.errorBlacklistEntries()) {
            if (!entry.isValid() || !waitsForRoomOnServer(entry))
                continue;
            const qint64 left = (entry._lastTryTime + entry._ignoreDuration) * 1000 - nowMs;
            if (left > 0)
                wait = std::min(left, wait.value_or(left));
        }
        return wait;
    }

} // namespace

SyncEngine::SyncEngine(AccountPtr account, const QString &localPath, const QString &remotePath, SyncJournalDb *journal)
    : _account(std::move(account))
    , _localRoot(localPath)
    , _remoteRoot(remotePath)
    , _journal(journal)
    , _progress(std::make_unique<ProgressInfo>())
    , _propagatorFactory([](const AccountPtr &account, const QString &localRoot, const QString &remoteRoot, SyncJournalDb *journal,
                             QSet<QString> &bulkUploadBlackList) {
        return QSharedPointer<FarhavenPropagator>::create(account, localRoot, remoteRoot, journal, bulkUploadBlackList);
    })
    , _freeDiskSpace(&Utility::freeDiskSpace)
    , _criticalFreeSpaceLimit(&criticalFreeSpaceLimit)
    , _touchedFileClock(&monotonicMsecs)
    , _blacklistClock(&QDateTime::currentMSecsSinceEpoch)
{
    qRegisterMetaType<SyncFileItem>("SyncFileItem");
    qRegisterMetaType<SyncFileItemPtr>("SyncFileItemPtr");
    qRegisterMetaType<SyncFileItem::Status>("SyncFileItem::Status");
    qRegisterMetaType<SyncFileStatus>("SyncFileStatus");
    qRegisterMetaType<SyncFileItemVector>("SyncFileItemVector");
    qRegisterMetaType<SyncFileItem::Direction>("SyncFileItem::Direction");
    qRegisterMetaType<ErrorCategory>("FHC::ErrorCategory");

    FHC_ASSERT(localPath.endsWith(QLatin1Char('/')));

    _excludes = std::make_unique<ExcludedFiles>(localPath);
    _statusTracker = std::make_unique<SyncFileStatusTracker>(this);

    _touchedFilesClearTimer.setSingleShot(true);
    _touchedFilesClearTimer.setInterval(30 * 1000);
    connect(&_touchedFilesClearTimer, &QTimer::timeout, this, &SyncEngine::slotClearTouchedFiles);

    // Runs before the folder's queued handler, so the folder reads the new time.
    connect(this, &SyncEngine::finished, this, [this](bool) {
        _journal->keyValueStoreSet(QStringLiteral("last_sync"), QDateTime::currentSecsSinceEpoch());
    });
}

SyncEngine::~SyncEngine()
{
    // abort() only schedules the phase's deletion; its jobs must not outlive
    // the exclude matcher and journal they point to, even for one more event.
    QPointer<DiscoveryPhase> phase = _discovery.get();
    abort();
    if (_discovery)
        _discovery.reset(); // a propagating run keeps its phase: still ours to delete, once
    else
        delete phase.data(); // dropped by abort(), its deletion only scheduled
    if (_runInProgress) {
        // A propagating run ends with the engine: its end would only come on
        // a later turn, and the process-wide flag must not keep every other
        // folder from starting.
        _runInProgress = false;
        s_anySyncRunning = false;
    }
    _excludes.reset();
}

AccountPtr SyncEngine::account() const
{
    return _account;
}

void SyncEngine::setPropagatorFactory(PropagatorFactory factory)
{
    _propagatorFactory = std::move(factory);
}

void SyncEngine::setDiskSpaceProbes(std::function<qint64(const QString &)> freeSpace, std::function<qint64()> criticalFloor)
{
    _freeDiskSpace = std::move(freeSpace);
    _criticalFreeSpaceLimit = std::move(criticalFloor);
}

void SyncEngine::setTouchedFileClock(std::function<qint64()> clock)
{
    _touchedFileClock = std::move(clock);
}

void SyncEngine::setBlacklistClock(std::function<qint64()> clock)
{
    _blacklistClock = std::move(clock);
}

void SyncEngine::setTouchedFilesClearInterval(std::chrono::milliseconds interval)
{
    _touchedFilesClearTimer.setInterval(static_cast<int>(interval.count()));
}

void SyncEngine::startSync()
{
    // Checked before the poll replay too: a replay must not write the journal under a running sync.
    if (s_anySyncRunning || _runInProgress || _pollReplay) {
        FHC_ASSERT(!s_anySyncRunning && !_runInProgress && !_pollReplay);
        return;
    }
    if (startPollReplay())
        return;

    s_anySyncRunning = true;
    _runInProgress = true;
    ++_runNumber;
    _rootEtag.clear();
    _anotherSyncNeeded = AnotherSyncNeeded::NotNeeded;
    _touchedFilesClearTimer.stop();
    _keptSomething = false;
    _removesSomething = false;
    _conflictFilesSeen.clear();
    _progress->reset();

    if (!QDir(_localRoot).exists()) {
        _anotherSyncNeeded = AnotherSyncNeeded::NeededLater;
        failStart(QStringLiteral("Unable to find local sync folder."));
        return;
    }
    if (!checkFreeSpace())
        return;

    _items.clear();
    _hasItemsToPropagate = false;

    if (!_journal->exists())
        qCInfo(lcEngine) << "New sync (no sync journal exists)";
    else
        qCInfo(lcEngine) << "Sync with existing sync journal";
    qCInfo(lcEngine).noquote() << QStringLiteral("Using Qt ") + QString::fromLatin1(qVersion()) + QStringLiteral(" SSL library ")
            + QSslSocket::sslLibraryVersionString() + QStringLiteral(" on ") + Utility::platformName();

    if (!_journal->open()) {
        qCWarning(lcEngine) << "No way to create a sync journal!";
        failStart(tr("Unable to open or create the local sync database. Make sure you have write access in the sync folder."));
        return;
    }
    _journal->clearEtagStorageFilter();
    applyConflictFileExclusion();
    _refusedUploadsDue = anyRemoteStorageWaitOver(*_journal, _blacklistClock());
    if (_refusedUploadsDue)
        qCInfo(lcEngine) << "The uploads refused for want of space on the server are tried again";
    _lastLocalDiscoveryStyle = _localDiscoveryStyle;

    if (_syncOptions._vfs && _syncOptions._vfs->mode() == Vfs::WithSuffix && _syncOptions._vfs->fileSuffix().isEmpty()) {
        failStart(tr("Using virtual files with suffix, but suffix is not set"));
        return;
    }

    bool ok = false;
    const QStringList blackList = _journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok) {
        qCWarning(lcEngine) << "Could not retrieve selective sync list from DB";
        failStart(tr("Unable to read the blacklist from the local database"));
        return;
    }
    qCInfo(lcEngine) << (blackList.isEmpty() ? "NOT Using Selective Sync" : "Using Selective Sync");

    _stopWatch.start();
    _progress->_status = ProgressInfo::Starting;
    emit transmissionProgress(*_progress);
    qCInfo(lcEngine) << "#### Discovery start ####################################################";
    if (_account->isHttp2Supported())
        qCInfo(lcEngine) << "Server" << _account->serverVersion() << "Using HTTP/2";
    else
        qCInfo(lcEngine) << "Server" << _account->serverVersion();
    _progress->_status = ProgressInfo::Discovery;
    emit transmissionProgress(*_progress);

    setUpDiscovery(blackList);
}

void SyncEngine::applyConflictFileExclusion()
{
    const bool exclude = !_account->capabilities().uploadConflictFiles();
    _excludes->setExcludeConflictFiles(exclude);
    // The folder ETags in the journal only vouch for what was looked at under
    // the rules of their run. When conflict copies turn from excluded to
    // synced or back (the server changed its mind, or its capabilities could
    // not be read), a copy the server holds may lie in a folder whose ETag
    // already covers it, and would never be listed, and a local file of the
    // same name be uploaded over it: the whole remote tree is listed again.
    const QString key = QStringLiteral("exclude_conflict_files");
    const qint64 previous = _journal->keyValueStoreGetInt(key, -1);
    if (previous == (exclude ? 1 : 0))
        return;
    if (previous != -1) {
        qCInfo(lcEngine) << "Conflict copies are" << (exclude ? "excluded" : "synced") << "from now on";
        _journal->forceRemoteDiscoveryNextSync();
    }
    _journal->keyValueStoreSet(key, exclude ? 1 : 0);
}

bool SyncEngine::startPollReplay()
{
    if (_pollsReplayed) {
        // Whatever the replay left stays for a later run; replaying again now would never end.
        _pollsReplayed = false;
        return false;
    }
    if (!_journal->exists())
        return false;
    const QVector<SyncJournalDb::PollInfo> pollInfos = _journal->getPollInfos();
    if (pollInfos.isEmpty())
        return false;

    qCInfo(lcEngine) << "Finish Poll jobs before starting a sync";
    auto *job = new CleanupPollsJob(pollInfos, _account, _journal, _localRoot, _syncOptions._vfs, this);
    _pollReplay = job;
    connect(job, &CleanupPollsJob::finished, this, [this] {
        _pollReplay = nullptr;
        _pollsReplayed = true;
        startSync();
    });
    connect(job, &CleanupPollsJob::aborted, this, &SyncEngine::slotCleanPollsJobAborted);
    job->start();
    return true;
}

bool SyncEngine::checkFreeSpace()
{
    const qint64 floor = _criticalFreeSpaceLimit();
    const qint64 freeBytes = _freeDiskSpace(_localRoot);
    if (freeBytes < 0) {
        qCWarning(lcEngine) << "Could not determine free space available at" << _localRoot;
        return true;
    }
    if (freeBytes < floor) {
        qCWarning(lcEngine) << "Too little space available at" << _localRoot << ". Have" << freeBytes << "bytes and require at least" << floor
                            << "bytes";
        _anotherSyncNeeded = AnotherSyncNeeded::NeededLater;
        failStart(tr("Only %1 are available, need at least %2 to start").arg(Utility::octetsToString(freeBytes), Utility::octetsToString(floor)));
        return false;
    }
    qCInfo(lcEngine) << "There are" << freeBytes << "bytes available at" << _localRoot;
    return true;
}

void SyncEngine::failStart(const QString &message)
{
    emit syncError(message, ErrorCategory::GeneralError);
    finalize(false);
}

void SyncEngine::setUpDiscovery(const QStringList &selectiveSyncBlackList)
{
    _discovery = std::make_unique<DiscoveryPhase>();
    _discovery->_account = _account;
    _discovery->_excludes = _excludes.get();

    const QString excludeFilePath = _localRoot + QStringLiteral(".sync-exclude.lst");
    if (QFile::exists(excludeFilePath)) {
        _excludes->addExcludeFilePath(excludeFilePath);
        _excludes->reloadExcludeFiles();
    }

    const auto withSlash = [](const QString &path) { return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'); };
    _discovery->_journal = _journal;
    _discovery->_localDir = withSlash(_localRoot);
    _discovery->_remoteFolder = withSlash(_remoteRoot);
    _discovery->_syncOptions = _syncOptions;
    _discovery->_shouldDiscoverLocally = [this](const QString &path) { return shouldDiscoverLocally(path); };
    // Encrypted folders list random names; their metadata gives the real ones.
    if (_account->capabilities().clientSideEncryptionAvailable())
        _discovery->_folderMetadataSource = new AccountFolderMetadataSource(_account, _discovery.get());

    _discovery->setSelectiveSyncBlackList(selectiveSyncBlackList);
    bool ok = false;
    _discovery->setSelectiveSyncWhiteList(_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, &ok));
    if (!ok) {
        qCWarning(lcEngine) << "Unable to read selective sync list, aborting.";
        failStart(tr("Unable to read from the sync journal."));
        return;
    }

    const Capabilities capabilities = _account->capabilities();
    QString invalidFilenamePattern = capabilities.invalidFilenameRegex();
    if (invalidFilenamePattern.isNull() && _account->serverVersionInt() < Account::makeServerVersion(8, 1, 0))
        invalidFilenamePattern = legacyInvalidFilenamePattern;
    if (!invalidFilenamePattern.isEmpty())
        _discovery->_invalidFilenameRegex = QRegularExpression(invalidFilenamePattern);
    _discovery->_serverBlacklistedFiles = capabilities.blacklistedFiles();
    _discovery->_ignoreHiddenFiles = _ignoreHiddenFiles;

    connect(_discovery.get(), &DiscoveryPhase::itemDiscovered, this, &SyncEngine::slotItemDiscovered);
    connect(_discovery.get(), &DiscoveryPhase::newBigFolder, this, &SyncEngine::newBigFolder);
    connect(_discovery.get(), &DiscoveryPhase::fatalError, this, &SyncEngine::onDiscoveryFatalError);
    connect(_discovery.get(), &DiscoveryPhase::finished, this, &SyncEngine::slotDiscoveryFinished);
    connect(_discovery.get(), &DiscoveryPhase::silentlyExcluded, _statusTracker.get(), &SyncFileStatusTracker::slotAddSilentlyExcluded);

    auto *rootJob = new ProcessDirectoryJob(
        _discovery.get(), PinState::AlwaysLocal, _journal->keyValueStoreGetInt(QStringLiteral("last_sync"), 0), _discovery.get());
    _discovery->startJob(rootJob);
    connect(rootJob, &ProcessDirectoryJob::etag, this, &SyncEngine::slotRootEtagReceived);
    connect(_discovery.get(), &DiscoveryPhase::addErrorToGui, this, &SyncEngine::addErrorToGui);
}

void SyncEngine::onDiscoveryFatalError(const QString &errorString)
{
    emit syncError(errorString, ErrorCategory::GeneralError);
    finalize(false);
}

void SyncEngine::slotCleanPollsJobAborted(const QString &error)
{
    _pollReplay = nullptr;
    emit syncError(error, ErrorCategory::GeneralError);
    finalize(false);
}

void SyncEngine::dropDiscovery()
{
    if (!_discovery)
        return;
    // Its deletion waits for the event loop; the journal may be gone by then.
    _discovery->endJournalReadAhead();
    _discovery.release()->deleteLater();
}

void SyncEngine::abort()
{
    if (_pollReplay) {
        // The replay's polls go with it; their records stay for the next run.
        qCInfo(lcEngine) << "Aborting the replay of pending polls";
        CleanupPollsJob *job = _pollReplay;
        _pollReplay = nullptr;
        disconnect(job, nullptr, this, nullptr);
        job->deleteLater();
        emit syncError(tr("Synchronization will resume shortly."), ErrorCategory::GeneralError);
        finalize(false);
        return;
    }
    if (_propagator) {
        qCInfo(lcEngine) << "Aborting sync";
        _propagator->abort();
        return;
    }
    if (!_discovery)
        return;
    disconnect(_discovery.get(), nullptr, this, nullptr);
    dropDiscovery();
    emit syncError(tr("Synchronization will resume shortly."), ErrorCategory::GeneralError);
    finalize(false);
}

void SyncEngine::finalize(bool success)
{
    qCInfo(lcEngine) << "Sync run took " << _stopWatch.addLapTime(QStringLiteral("Sync Finished")) << "ms";
    _stopWatch.stop();

    dropDiscovery();
    _removeAllQuestionRun = 0;
    s_anySyncRunning = false;
    _runInProgress = false;
    reportRefusedUploads();
    emit finished(success);

    // Released after the signal: a direct receiver may still reach the propagator.
    _propagator.reset();

    _conflictFilesSeen.clear();
    _reportedErrors.clear();
    _localDiscoveryPaths.clear();
    _localDiscoveryStyle = LocalDiscoveryStyle::FullScan;

    _touchedFilesClearTimer.start();
}

void SyncEngine::reportRefusedUploads()
{
    // Uploads refused for want of space wait in the error blacklist, while the
    // server may have room again. Every run says so, for how long, and how to
    // end the wait: a run that skips them, one refused again (the refusal of a
    // folder's creation says nothing itself), and the first one.
    // The wait comes first: a line too long for its place loses its middle.
    const auto wait = _journal ? remoteStorageWaitMs(*_journal, _blacklistClock()) : std::nullopt;
    if (!wait)
        return;
    slotInsufficientRemoteStorage();
    const QString duration = Utility::durationToDescriptiveString1(static_cast<quint64>(*wait));
    emit syncError(tr("In %1 the refused uploads are tried again; \"Force sync now\" tries them at once.").arg(duration),
        ErrorCategory::GeneralError);
}

void SyncEngine::slotInsufficientRemoteStorage()
{
    reportOnce(insufficientRemoteStorageText(), ErrorCategory::InsufficientServerSpace);
}

} // namespace FHC
