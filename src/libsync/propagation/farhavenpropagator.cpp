#include "propagation/farhavenpropagator.h"
#include "propagation/bulkpropagatorjob.h"

#include "common/journal/syncjournaldb.h"
#include "common/utility.h"
#include "config/filesystem.h"
#include "engine/discoveryphase.h"
#include "network/account.h"
#include "network/capabilities.h"
#include "network/datetimeprovider.h"
#include "propagation/itempath.h"
#include "propagation/propagatedownloadfile.h"
#include "propagation/propagateignorejob.h"
#include "propagation/propagatelocalmkdir.h"
#include "propagation/propagatelocalremove.h"
#include "propagation/propagatelocalrename.h"
#include "propagation/propagateremotedelete.h"
#include "propagation/propagateremotemkdir.h"
#include "propagation/propagateremotemove.h"
#include "propagation/propagaterootdirectory.h"
#include "propagation/propagateuploadfileng.h"
#include "propagation/propagateuploadfilev1.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace FHC {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)
Q_DECLARE_LOGGING_CATEGORY(lcPropagatorTrace)

namespace {

    qint64 limitFromEnvironment(const char *name, qint64 defaultValue)
    {
        bool ok = false;
        const qint64 value = qEnvironmentVariable(name).toLongLong(&ok, 10);
        return ok ? value : defaultValue;
    }

    QString withTrailingSlash(const QString &path)
    {
        return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    }

    /// The items whose path, or a path below them, matches the file pattern; all items when the pattern is not valid.
    void applyFileFilter(SyncFileItemVector &items, const QRegularExpression &regex)
    {
        if (!regex.isValid())
            return;
        QSet<QString> names;
        for (const auto &item : qAsConst(items)) {
            if (!regex.match(item->_file).hasMatch())
                continue;
            QString path = item->_file;
            names.insert(path);
            int slash;
            while ((slash = path.lastIndexOf(QLatin1Char('/'))) > 0) {
                path.truncate(slash);
                names.insert(path);
            }
        }
        items.erase(std::remove_if(items.begin(), items.end(), [&names](const SyncFileItemPtr &item) { return !names.contains(item->_file); }),
            items.end());
    }

} // namespace

qint64 freeSpaceLimit()
{
    static const qint64 limit = limitFromEnvironment("FARHAVEN_FREE_SPACE_BYTES", 250 * 1000 * 1000);
    return limit;
}

qint64 criticalFreeSpaceLimit()
{
    static const qint64 limit = limitFromEnvironment("FARHAVEN_CRITICAL_FREE_SPACE_BYTES", 50 * 1000 * 1000);
    return std::clamp<qint64>(limit, 0, std::max<qint64>(0, freeSpaceLimit()));
}

FarhavenPropagator::FarhavenPropagator(AccountPtr account, const QString &localDir, const QString &remoteFolder, SyncJournalDb *journal,
    QSet<QString> &bulkUploadBlackList)
    : _journal(journal)
    , _account(std::move(account))
    , _localPath(withTrailingSlash(localDir))
    , _remotePath(withTrailingSlash(remoteFolder))
    , _bulkUploadBlackList(bulkUploadBlackList)
{
    qRegisterMetaType<PropagatorJob::AbortType>("PropagatorJob::AbortType");
}

FarhavenPropagator::~FarhavenPropagator()
{
    _delayedTasks.clear();
    _rootJob.reset();
}

void FarhavenPropagator::setEncryptionJobFactory(std::shared_ptr<EncryptionJobFactory> factory)
{
    _encryptionJobFactory = factory ? std::move(factory) : std::make_shared<EncryptionJobFactory>();
}

void FarhavenPropagator::setSyncOptions(const SyncOptions &options)
{
    _syncOptions = options;
    // A configured size of 0 or less would send empty chunks forever.
    _chunkSize = initialChunkSize();
}

// The state of one pass over the sorted items.
struct FarhavenPropagator::TreeBuilder
{
    FarhavenPropagator *propagator;
    SyncFileItemVector &items;
    QVector<QPair<QString, PropagateDirectory *>> directories; // prefix ending in "/", job
    QList<PropagatorJob *> deletions; // run last, the latest found first
    QString removedDirectory;
    QString conflictDirectory;
    QStringList unmovedSources; // of moves into a folder that turns into a conflicted copy
    QStringList deferredRemovals; // prefixes ending in "/"
    QStringList movedAwayFolders; // sources of folders moved here, whose jobs sit under their new names

    // A move into a folder that the server replaced by a file is not done in
    // this run; the server's folder it leaves must not be removed around it,
    // or what changed there on the server is gone with it.
    void findUnmovedSources()
    {
        QStringList conflicts;
        for (const auto &item : qAsConst(items)) {
            if (item->_instruction == TREELAY_INSTRUCTION_CONFLICT && !item->isDirectory())
                conflicts.append(item->_file + QLatin1Char('/'));
        }
        for (const auto &item : qAsConst(items)) {
            if (item->_instruction != TREELAY_INSTRUCTION_RENAME || item->_direction != SyncFileItem::Up)
                continue;
            for (const QString &conflict : qAsConst(conflicts)) {
                if (item->destination().startsWith(conflict))
                    unmovedSources.append(item->_originalFile);
            }
        }
    }

    void findMovedAwayFolders()
    {
        for (const auto &item : qAsConst(items)) {
            if (item->_instruction == TREELAY_INSTRUCTION_RENAME && item->_direction == SyncFileItem::Up && item->isDirectory()
                && item->_originalFile != item->_renameTarget)
                movedAwayFolders.append(item->_originalFile);
        }
    }

    // A folder moved away from below this one is looked into under its new
    // name, maybe after this folder's record is written. Should the run end
    // before the move, the server's ETag here would keep the next run from
    // seeing what the server changed in the moved folder: the move would take
    // only what the journal knows of it. This record waits for the next run,
    // which lists the folder again anyway, the move having changed it.
    bool holdsMovedAwayFolder(const SyncFileItemPtr &item) const
    {
        const QString prefix = item->_file + QLatin1Char('/');
        for (const QString &source : movedAwayFolders) {
            if (source.startsWith(prefix))
                return true;
        }
        return false;
    }

    bool removalDeferred(const SyncFileItemPtr &item)
    {
        for (const QString &prefix : qAsConst(deferredRemovals)) {
            if (item->_file.startsWith(prefix) && item->_instruction != TREELAY_INSTRUCTION_RENAME) {
                item->_instruction = TREELAY_INSTRUCTION_NONE;
                return true;
            }
        }
        const bool removesServerFolder = item->_direction == SyncFileItem::Up
            && (item->_instruction == TREELAY_INSTRUCTION_TYPE_CHANGE
                || (item->_instruction == TREELAY_INSTRUCTION_REMOVE && item->isDirectory()));
        if (!removesServerFolder)
            return false;
        const QString prefix = item->_file + QLatin1Char('/');
        for (const QString &source : qAsConst(unmovedSources)) {
            if (source.startsWith(prefix)) {
                qCInfo(lcPropagator) << "Removal waits for a move out of it:" << item->_file << "<-" << source;
                item->_instruction = TREELAY_INSTRUCTION_NONE;
                deferredRemovals.append(prefix);
                propagator->_resyncNeeded = true;
                return true;
            }
        }
        return false;
    }

    void add(const SyncFileItemPtr &item)
    {
        if (removalDeferred(item) || insideRemovedDirectory(item) || insideConflictDirectory(item))
            return;
        while (!item->destination().startsWith(directories.last().first))
            directories.removeLast();
        if (item->isDirectory())
            addDirectory(item);
        else
            addFile(item);
    }

    bool insideRemovedDirectory(const SyncFileItemPtr &item)
    {
        if (removedDirectory.isEmpty() || !item->_file.startsWith(removedDirectory))
            return false;
        auto *removal = deletions.isEmpty() ? nullptr : qobject_cast<PropagateDirectory *>(deletions.first());
        if (item->_instruction == TREELAY_INSTRUCTION_REMOVE
            || (item->isDirectory() && (item->_instruction == TREELAY_INSTRUCTION_NEW || item->_instruction == TREELAY_INSTRUCTION_TYPE_CHANGE))) {
            if (removal)
                removal->increaseAffectedCount();
            return true;
        }
        if (item->_instruction == TREELAY_INSTRUCTION_IGNORE)
            return true;
        if (item->_instruction == TREELAY_INSTRUCTION_RENAME)
            return false;
        qCWarning(lcPropagator) << "WARNING:  Job within a removed directory?  This should not happen!" << item->_file << item->_instruction;
        const bool transfers = item->_instruction == TREELAY_INSTRUCTION_NEW || item->_instruction == TREELAY_INSTRUCTION_SYNC
            || item->_instruction == TREELAY_INSTRUCTION_CONFLICT || item->_instruction == TREELAY_INSTRUCTION_TYPE_CHANGE;
        if (!transfers)
            return false;
        // Its transfer would fail, the directory being gone on one side, and a
        // failure inside the directory keeps the removal from ever running: the
        // item waits for the next run, which finds it wherever the removal left it.
        item->_instruction = TREELAY_INSTRUCTION_NONE;
        propagator->_resyncNeeded = true;
        return true;
    }


    bool insideConflictDirectory(const SyncFileItemPtr &item)
    {
        if (conflictDirectory.isEmpty())
            return false;
        if (item->destination().startsWith(conflictDirectory)) {
            qCInfo(lcPropagator) << "Skipping job inside CONFLICT directory" << item->_file << item->_instruction;
            item->_instruction = TREELAY_INSTRUCTION_NONE;
            return true;
        }
        conflictDirectory.clear();
        return false;
    }

    void addDirectory(const SyncFileItemPtr &item)
    {
        auto *job = new PropagateDirectory(propagator, item);
        if (item->_instruction == TREELAY_INSTRUCTION_TYPE_CHANGE && item->_direction == SyncFileItem::Up) {
            // What lay below the old file waits for the next run.
            const QString prefix = item->destination() + QLatin1Char('/');
            for (const auto &other : qAsConst(items)) {
                if (other->destination().startsWith(prefix))
                    other->_instruction = TREELAY_INSTRUCTION_NONE;
            }
            propagator->_resyncNeeded = true;
        }
        if (item->_instruction == TREELAY_INSTRUCTION_REMOVE) {
            deletions.prepend(job);
            removedDirectory = item->_file + QLatin1Char('/');
            keepParentRecords();
        } else {
            directories.last().second->appendJob(job);
        }
        if (item->_instruction == TREELAY_INSTRUCTION_UPDATE_METADATA && holdsMovedAwayFolder(item))
            item->_instruction = TREELAY_INSTRUCTION_NONE;
        directories.append({ item->destination() + QLatin1Char('/'), job });
    }

    // The parents' records do not take the server's ETags in a run with
    // deferred work below them: a deferred job is skipped when a failure of
    // the main tree concerns it, and those ETags would then keep later runs
    // from looking again. A parent whose row must be written (made, moved) is written marked.
    void keepParentRecords()
    {
        for (const auto &directory : qAsConst(directories)) {
            const SyncInstructions instruction = directory.second->_item->_instruction;
            if (instruction == TREELAY_INSTRUCTION_UPDATE_METADATA)
                directory.second->_item->_instruction = TREELAY_INSTRUCTION_NONE;
            else if (instruction == TREELAY_INSTRUCTION_NEW || instruction == TREELAY_INSTRUCTION_TYPE_CHANGE
                || instruction == TREELAY_INSTRUCTION_CONFLICT || instruction == TREELAY_INSTRUCTION_RENAME)
                directory.second->markForNextRun();
        }
    }

    void addFile(const SyncFileItemPtr &item)
    {
        if (item->_instruction == TREELAY_INSTRUCTION_TYPE_CHANGE) {
            if (PropagatorJob *job = propagator->createJob(item))
                deletions.prepend(job);
            removedDirectory = item->_file + QLatin1Char('/');
            keepParentRecords();
        } else {
            directories.last().second->appendTask(item);
        }
        if (item->_instruction == TREELAY_INSTRUCTION_CONFLICT)
            conflictDirectory = item->_file + QLatin1Char('/');
    }
};

void FarhavenPropagator::start(SyncFileItemVector &&items)
{
    _startTime = QDateTime::currentDateTimeUtc();
    applyFileFilter(items, _syncOptions.fileRegex());
    resetDelayedUploadTasks();
    _rootJob = std::make_unique<PropagateRootDirectory>(this);

    TreeBuilder builder { this, items, { { QString(), _rootJob.get() } }, {}, {}, {}, {}, {}, {} };
    builder.findUnmovedSources();
    builder.findMovedAwayFolders();
    _items = items;
    for (const auto &item : qAsConst(_items)) {
        if (item->_instruction == TREELAY_INSTRUCTION_RENAME)
            _renames.append(item);
        builder.add(item);
    }
    for (PropagatorJob *job : qAsConst(builder.deletions))
        _rootJob->_dirDeletionJobs.appendJob(job);

    connect(_rootJob.get(), &PropagatorJob::finished, this, &FarhavenPropagator::emitFinishedStatus);
    scheduleNextJob();
}

PropagateItemJob *FarhavenPropagator::createJob(const SyncFileItemPtr &item)
{
    const bool deleteExisting = item->_instruction == TREELAY_INSTRUCTION_TYPE_CHANGE;
    switch (item->_instruction) {
    case TREELAY_INSTRUCTION_REMOVE:
        if (item->_direction == SyncFileItem::Down)
            return new PropagateLocalRemove(this, item);
        return new PropagateRemoteDelete(this, item);
    case TREELAY_INSTRUCTION_RENAME:
        if (item->_direction == SyncFileItem::Up)
            return new PropagateRemoteMove(this, item);
        return new PropagateLocalRename(this, item);
    case TREELAY_INSTRUCTION_NEW:
    case TREELAY_INSTRUCTION_CONFLICT:
    case TREELAY_INSTRUCTION_TYPE_CHANGE:
    case TREELAY_INSTRUCTION_SYNC:
        if (item->isDirectory() && item->_instruction != TREELAY_INSTRUCTION_SYNC) {
            if (item->_direction == SyncFileItem::Up) {
                auto *job = new PropagateRemoteMkdir(this, item);
                job->setDeleteExisting(deleteExisting);
                return job;
            }
            auto *job = new PropagateLocalMkdir(this, item);
            job->setDeleteExistingFile(deleteExisting);
            return job;
        }
        if (item->_direction == SyncFileItem::Up) {
            if (!deleteExisting && isDelayedUploadItem(item)) {
                pushDelayedUploadTask(item);
                return nullptr;
            }
            return createUploadJob(item, deleteExisting);
        }
        {
            auto *job = new PropagateDownloadFile(this, item);
            job->setDeleteExistingFolder(deleteExisting);
            return job;
        }
    case TREELAY_INSTRUCTION_IGNORE:
    case TREELAY_INSTRUCTION_ERROR:
        return new PropagateIgnoreJob(this, item);
    default:
        return nullptr;
    }
}

PropagateItemJob *FarhavenPropagator::createUploadJob(const SyncFileItemPtr &item, bool deleteExisting)
{
    removeFromBulkUploadBlackList(item->_file);
    PropagateUploadFileCommon *job = nullptr;
    if (item->_size > initialChunkSize() && _account->capabilities().chunkingNg())
        job = new PropagateUploadFileNG(this, item);
    else
        job = new PropagateUploadFileV1(this, item);
    job->setDeleteExisting(deleteExisting);
    return job;
}

qint64 FarhavenPropagator::initialChunkSize() const
{
    return _syncOptions._initialChunkSize > 0 ? _syncOptions._initialChunkSize : SyncOptions()._initialChunkSize;
}

void FarhavenPropagator::setDateTimeProvider(std::shared_ptr<DateTimeProvider> clock)
{
    _clock = std::move(clock);
}

QDateTime FarhavenPropagator::currentDateTimeUtc() const
{
    return _clock ? _clock->currentDateTime().toUTC() : QDateTime::currentDateTimeUtc();
}

PropagatorJob *FarhavenPropagator::createBulkJob(const std::deque<SyncFileItemPtr> &items)
{
    return new BulkPropagatorJob(this, items);
}

namespace {

    /// A part header of a bulk request cannot carry such a path.
    bool breaksHeaderLine(const QString &path)
    {
        return path.contains(QLatin1Char('\r')) || path.contains(QLatin1Char('\n')) || path.contains(QChar(0));
    }

    /// Whether the journal marks a folder above `file` as encrypted, whatever the server says today.
    bool hasEncryptedAncestorInJournal(SyncJournalDb *journal, const QString &file)
    {
        if (!journal)
            return false;
        QString path = file;
        for (int slash = path.lastIndexOf(QLatin1Char('/')); slash > 0; slash = path.lastIndexOf(QLatin1Char('/'))) {
            path.truncate(slash);
            SyncJournalFileRecord record;
            if (journal->getFileRecord(path, &record) && record.isValid() && record._isE2eEncrypted)
                return true;
        }
        return false;
    }

} // namespace

bool FarhavenPropagator::isDelayedUploadItem(const SyncFileItemPtr &item) const
{
    // Nothing of an encrypted folder goes into a bulk request: it would reach
    // the server in plain text under its plain name.
    return _account->capabilities().bulkUpload() && !_scheduleDelayedTasks && !item->_isEncrypted && item->_encryptedFileName.isEmpty()
        && item->_size < _syncOptions._minChunkSize && !_bulkUploadBlackList.contains(item->_file) && !breaksHeaderLine(item->_file)
        && !breaksHeaderLine(item->_renameTarget) && !hasEncryptedAncestorInJournal(_journal, item->_file);
}

void FarhavenPropagator::pushDelayedUploadTask(const SyncFileItemPtr &item)
{
    _delayedTasks.push_back(item);
}

void FarhavenPropagator::resetDelayedUploadTasks()
{
    _scheduleDelayedTasks = false;
    _delayedTasks.clear();
}

void FarhavenPropagator::scheduleNextJob()
{
    if (_nextJobScheduled)
        return;
    _nextJobScheduled = true;
    // Right after the events in hand: one pass fills every free slot, so a
    // delay only idles the connections. After an abort the jobs still started
    // do nothing but wait for the tree's abort: they come one by one, slowly.
    QTimer::singleShot(_abortStarted ? 3 : 0, this, &FarhavenPropagator::scheduleNextJobImpl);
}

bool FarhavenPropagator::mayStartAnotherJob() const
{
    const int active = _activeJobList.size();
    const int transferLimit = maximumActiveTransferJob();
    if (active < transferLimit)
        return true;
    if (active >= hardMaximumActiveJob())
        return false;
    // Quick jobs among the first transfers leave room for one more each.
    const int inspected = std::min(transferLimit, active);
    const auto quick = std::count_if(_activeJobList.cbegin(), _activeJobList.cbegin() + inspected,
        [](PropagateItemJob *job) { return job->isExpectedToFinishQuickly(); });
    if (active >= transferLimit + quick)
        return false;
    qCDebug(lcPropagatorTrace) << "Can pump in another request! activeJobs =" << active;
    return true;
}

void FarhavenPropagator::scheduleNextJobImpl()
{
    _nextJobScheduled = false;
    if (!_rootJob)
        return;
    // As many starts as the limits allow, each checked against them anew. Jobs
    // that finish inside their start are deleted from the event loop, so a
    // pass hands back to it after a bounded number and asks for another.
    const int maxStartsPerPass = _abortStarted ? 1 : 64;
    _inPumpPass = true;
    bool more = true;
    for (int started = 0; more && started < maxStartsPerPass; ++started)
        more = mayStartAnotherJob() && _rootJob->scheduleSelfOrChild();
    _inPumpPass = false;
    sendAfterCommit();
    if (more)
        scheduleNextJob();
}

void FarhavenPropagator::commitBeforeTransfer(const QString &context, QObject *owner, std::function<void()> send)
{
    if (_abortStarted) {
        _journal->commit(context);
        send();
        return;
    }
    _commitBeforeSends = context;
    _sendsAfterCommit.emplace_back(owner, std::move(send));
    // Starts that come from queued events (an upload's checksum) wait for
    // those queued with them; a pass's starts wait for its end.
    if (_inPumpPass || _sendsAfterCommitQueued)
        return;
    _sendsAfterCommitQueued = true;
    QMetaObject::invokeMethod(this, &FarhavenPropagator::sendAfterCommit, Qt::QueuedConnection);
}

void FarhavenPropagator::sendAfterCommit()
{
    _sendsAfterCommitQueued = false;
    if (_sendsAfterCommit.empty())
        return;
    _journal->commit(_commitBeforeSends);
    const auto sends = std::exchange(_sendsAfterCommit, {});
    for (const auto &send : sends) {
        if (send.first)
            send.second();
    }
}

int FarhavenPropagator::maximumActiveTransferJob() const
{
    if (_downloadLimit != 0 || _uploadLimit != 0 || _syncOptions._parallelNetworkJobs <= 0)
        return 1; // throttled runs transfer one file at a time
    return std::min(3, static_cast<int>(std::ceil(_syncOptions._parallelNetworkJobs / 2.)));
}

int FarhavenPropagator::hardMaximumActiveJob() const
{
    return _syncOptions._parallelNetworkJobs > 0 ? _syncOptions._parallelNetworkJobs : 1;
}

void FarhavenPropagator::reportProgress(const SyncFileItem &item, qint64 bytes)
{
    emit progress(item, bytes);
}

FarhavenPropagator::DiskSpaceResult FarhavenPropagator::diskSpaceCheck() const
{
    const qint64 freeBytes = Utility::freeDiskSpace(_localPath);
    if (freeBytes < 0)
        return DiskSpaceOk;
    if (freeBytes < criticalFreeSpaceLimit())
        return DiskSpaceCritical;
    if (freeBytes - (_rootJob ? _rootJob->committedDiskSpace() : 0) < freeSpaceLimit())
        return DiskSpaceLow;
    return DiskSpaceOk;
}

void FarhavenPropagator::abort()
{
    if (_abortStarted)
        return;
    // Requests that wait for their commit go out now: the abort ends them as
    // it ends those in flight.
    sendAfterCommit();
    _abortStarted = true;
    if (_rootJob) {
        connect(_rootJob.get(), &PropagatorJob::abortFinished, this, &FarhavenPropagator::emitFinishedStatus);
        QMetaObject::invokeMethod(_rootJob.get(), "abort", Qt::QueuedConnection, Q_ARG(FHC::PropagatorJob::AbortType, PropagatorJob::Asynchronous));
        QTimer::singleShot(_abortTimeout, this, &FarhavenPropagator::abortTimeout);
        return;
    }
    emitFinished(false);
}

void FarhavenPropagator::abortTimeout()
{
    if (_rootJob)
        _rootJob->abort(PropagatorJob::Synchronous);
    emitFinishedStatus(SyncFileItem::NormalError);
}

void FarhavenPropagator::emitFinishedStatus(SyncFileItem::Status status)
{
    emitFinished(status == SyncFileItem::Success);
}

void FarhavenPropagator::emitFinished(bool success)
{
    if (_finishedEmitted)
        return;
    _finishedEmitted = true;
    scheduleUnfinishedMoveSources();
    emit finished(success);
}

void FarhavenPropagator::scheduleUnfinishedMoveSources()
{
    // A move is propagated outside the job of the directory it left, which
    // may have stored its new ETag before the move failed or was never
    // started. Unless that directory is listed again, the next discovery
    // takes it from the journal and never sees what the move left behind.
    const auto parentOf = [](const QString &path) { return path.left(std::max(0, int(path.lastIndexOf(QLatin1Char('/'))))); };
    QSet<QString> sourceFolders;
    for (const auto &item : qAsConst(_renames)) {
        if (item->_status == SyncFileItem::Success)
            continue;
        qCInfo(lcPropagator) << "Move not done, listing its source again next time:" << item->_originalFile << "->" << item->_renameTarget;
        if (item->_direction == SyncFileItem::Up)
            keepRowOfUnmovedSource(*item);
        sourceFolders.insert(parentOf(item->_originalFile));
        sourceFolders.insert(parentOf(item->_file));
        sourceFolders.insert(parentOf(adjustRenamedPath(item->_file)));
    }
    _renames.clear();
    // After the rows above, whose ETags the marks would otherwise spoil.
    // The root is listed in every run.
    sourceFolders.remove(QString());
    for (const QString &folder : qAsConst(sourceFolders))
        _journal->schedulePathForRemoteDiscovery(folder);
}

void FarhavenPropagator::keepRowOfUnmovedSource(const SyncFileItem &item)
{
    // The server still has the file where the move would have taken it from.
    // A folder renamed by the server in the same run drops the rows under its
    // old name, this one too; without it the next run cannot tell the local
    // file for a move and would bring the server's copy back beside it.
    // A folder renamed here in the same run took the source along: the row
    // belongs under its new name, as nothing is left under the old one that
    // would ever clear it.
    // An item that only went along with its folder's move has no source of
    // its own: its _file is where the folder would have taken it, and its row
    // stays with the folder's, wherever the folder's own move left that.
    if (item.isDirectory() || item._file == item._renameTarget)
        return;
    const QString source = adjustRenamedPath(item._file);
    SyncJournalFileRecord existing;
    for (const QString &path : { item._originalFile, item._file, source }) {
        if (!_journal->getFileRecord(path, &existing) || existing.isValid())
            return;
    }
    SyncJournalFileRecord rec;
    rec._path = source.toUtf8();
    rec._type = item._type;
    rec._modtime = item._modtime;
    rec._fileSize = item._size;
    rec._inode = item._inode;
    rec._etag = item._etag;
    rec._fileId = item._fileId;
    rec._remotePerm = item._remotePerm;
    rec._checksumHeader = item._checksumHeader;
    qCInfo(lcPropagator) << "Keeping the row of the source of a move not done:" << source;
    if (!_journal->setFileRecord(rec))
        qCWarning(lcPropagator) << "Could not keep the row of" << source;
}

QString FarhavenPropagator::freeConflictName(const QString &file, qint64 conflictTime, const QString &user) const
{
    // A copy kept from an earlier conflict of the same file in the same second
    // holds the name, or, for a name cut at the length limit, the file itself
    // does (the tag took the place of its old one). The rename never replaces
    // anything, so without another name the conflict would fail in every run:
    // the next free second is taken.
    const int secondsToTry = 3600;
    QString name;
    for (int second = 0; second < secondsToTry; ++second) {
        name = Utility::makeConflictFileName(file, Utility::qDateTimeFromTime_t(conflictTime + second), user);
        if (!FileSystem::fileExists(fullLocalPath(name)))
            break;
    }
    return name;
}

bool FarhavenPropagator::createConflict(const SyncFileItemPtr &item, PropagatorCompositeJob *composite, QString *error)
{
    const QString fullPath = fullLocalPath(item->_file);
    const qint64 conflictTime = FileSystem::getModTime(fullPath);
    if (conflictTime <= 0) {
        *error = tr("Impossible to get modification time for file in conflict %1)").arg(fullPath);
        return false;
    }
    const bool uploadConflictFiles = _account->capabilities().uploadConflictFiles();
    const QString user = uploadConflictFiles ? _account->davDisplayName() : QString();
    const QString conflictName = freeConflictName(item->_file, conflictTime, user);
    const QString conflictPath = fullLocalPath(conflictName);

    emit touchedFile(fullPath);
    emit touchedFile(conflictPath);
    QString renameError;
    // Never onto an existing name: two conflicts in one second must not lose the first copy.
    if (!FileSystem::rename(fullPath, conflictPath, &renameError)) {
        if (FileSystem::isFileLocked(fullPath))
            emit seenLockedFile(fullPath);
        *error = renameError;
        return false;
    }
    qCInfo(lcPropagator) << "Created conflict file" << fullPath << "->" << conflictName;

    ConflictRecord record;
    record._path = conflictName.toUtf8();
    record._baseModtime = item->_previousModtime;
    record._basePath = item->_file.toUtf8();
    SyncJournalFileRecord baseRecord;
    if (_journal->getFileRecord(item->_originalFile, &baseRecord) && baseRecord.isValid()) {
        record._baseEtag = baseRecord._etag;
        record._baseFileId = baseRecord._fileId;
    }
    _journal->setConflictRecord(record);
    // A folder moved aside takes its content with it: nothing below the old
    // path is synced any more, and no run would ever visit rows left there.
    if (QFileInfo(conflictPath).isDir()) {
        _journal->deleteFileRecord(item->_originalFile, true);
        _foldersMovedAside.insert(item->_file, conflictName);
    }

    if (_account->capabilities().uploadConflictFiles() && composite && !QFileInfo(conflictPath).isDir()) {
        auto conflictItem = SyncFileItemPtr::create();
        conflictItem->_file = conflictName;
        conflictItem->_type = ItemTypeFile;
        conflictItem->_direction = SyncFileItem::Up;
        conflictItem->_instruction = TREELAY_INSTRUCTION_NEW;
        conflictItem->_modtime = conflictTime;
        conflictItem->_size = item->_previousSize;
        emit newItem(conflictItem);
        composite->appendTask(conflictItem);
    }
    _resyncNeeded = true;
    return true;
}

Result<Vfs::ConvertToPlaceholderResult, QString> FarhavenPropagator::updateMetadata(const SyncFileItem &item)
{
    return staticUpdateMetadata(item, _localPath, _syncOptions._vfs.data(), _journal);
}

Result<Vfs::ConvertToPlaceholderResult, QString> FarhavenPropagator::staticUpdateMetadata(
    const SyncFileItem &item, const QString &localDir, Vfs *vfs, SyncJournalDb *journal)
{
    // Callers rebuild items from the journal too (poll clean-up): never resolve a path outside localDir.
    const QString problem = ItemPath::problem(item);
    if (!problem.isEmpty())
        return problem;
    const QString path = localDir + item.destination();
    const auto converted = vfs->convertToPlaceholder(path, item);
    if (!converted)
        return converted.error();
    if (*converted == Vfs::ConvertToPlaceholderResult::Locked)
        return Vfs::ConvertToPlaceholderResult::Locked;
    const auto written = journal->setFileRecord(item.toSyncJournalFileRecordWithInode(path));
    if (!written)
        return written.error();
    if (!dropRecordsBelowFile(item, journal))
        return tr("Could not delete file record %1 from local DB").arg(item.destination());
    return Vfs::ConvertToPlaceholderResult::Ok;
}

bool FarhavenPropagator::dropRecordsBelowFile(const SyncFileItem &item, SyncJournalDb *journal)
{
    // A directory that became a file on either side is replaced without a
    // look inside it: nothing else removes the records of its contents.
    if (item.isDirectory())
        return true;
    const QByteArray prefix = item.destination().toUtf8() + '/';
    QByteArrayList below;
    const bool listed = journal->getFilesBelowPath(item.destination().toUtf8(), [&](const SyncJournalFileRecord &rec) {
        if (rec._path.startsWith(prefix))
            below.append(rec._path);
    });
    if (!listed)
        return false;
    for (const QByteArray &path : qAsConst(below)) {
        qCInfo(lcPropagator) << "Dropping the record below the file" << item.destination() << ":" << path;
        if (!journal->deleteFileRecord(QString::fromUtf8(path)))
            return false;
    }
    return true;
}

SyncFileItem::Status FarhavenPropagator::folderGoneOnServer(const QString &path)
{
    _journal->schedulePathForRemoteDiscovery(path);
    return SyncFileItem::SoftError;
}

void FarhavenPropagator::listAgainInNextRun(const QString &path)
{
    _journal->schedulePathForRemoteDiscovery(path);
    _resyncNeeded = true;
}

bool FarhavenPropagator::localFileNameClash(const QString &relFile)
{
    const QString file = _localPath + relFile;
    if (relFile.isEmpty() || !Utility::fsCasePreserving())
        return false;
    qCDebug(lcPropagator) << "CaseClashCheck for " << file;
    const QString onDisk = canonicalPathOnDisk(file);
    if (onDisk.isEmpty())
        return false;
    const QString canonical = onDisk.normalized(QString::NormalizationForm_C);
    if (file == canonical || canonical.endsWith(relFile, Qt::CaseSensitive))
        return false;
    qCWarning(lcPropagator) << "Detected case clash between" << file << "and" << canonical;
    return true;
}

QString FarhavenPropagator::canonicalPathOnDisk(const QString &fullPath) const
{
    const QFileInfo info(fullPath);
    return info.exists() ? info.canonicalFilePath() : QString();
}

QString FarhavenPropagator::adjustRenamedPath(const QString &path) const
{
    return FHC::adjustRenamedPath(_renamedDirs, path);
}

QString FarhavenPropagator::currentLocalPath(const QString &path) const
{
    return FHC::adjustRenamedPath(_foldersMovedAside, adjustRenamedPath(path));
}

void FarhavenPropagator::addToBulkUploadBlackList(const QString &file)
{
    qCDebug(lcPropagatorTrace) << "black list for bulk upload" << file;
    _bulkUploadBlackList.insert(file);
}

void FarhavenPropagator::removeFromBulkUploadBlackList(const QString &file)
{
    qCDebug(lcPropagatorTrace) << "black list for bulk upload" << file;
    _bulkUploadBlackList.remove(file);
}

bool FarhavenPropagator::isInBulkUploadBlackList(const QString &file) const
{
    return _bulkUploadBlackList.contains(file);
}

} // namespace FHC
