/*
 * Runs the top-level directory jobs in sequence and answers questions about paths from the state
 * gathered so far. startJob() takes the first job; slotRootJobFinished() then starts the held-back
 * deletions one by one and emits finished() when none is left. The rename and deletion maps are
 * public, and no method here inserts into them: they are only looked up or, when a deletion is
 * cancelled or started, erased from. A rename has to claim its source before the deletion job of
 * that directory starts, because from then on isMoveSourceTaken() refuses it.
 */
#include "engine/discoveryphase.h"

#include "common/asserts.h"
#include "common/vfs/vfs.h"
#include "engine/journalreadahead.h"
#include "engine/processdirectoryjob.h"
#include "network/account.h"
#include "network/davnamespaces.h"
#include "network/jobs/propfindjob.h"

#include <QLoggingCategory>

#include <algorithm>

namespace FHC {

namespace {
    Q_LOGGING_CATEGORY(lcDiscoveryPhase, "tidewell.sync.discovery", QtInfoMsg)

    /**
     * Whether `path` lies in one of the folders of a sorted list (entries end
     * in "/"). Every "/"-bounded ancestor is looked up: with nested entries the
     * nearest one alone could hide the one that contains it.
     */
    bool findPathInList(const QStringList &list, const QString &path)
    {
        // The prefixes tried below come from a relative path, so they would not produce a bare
        // "/"; the entry for the whole tree needs its own test.
        if (list.size() == 1 && list.first() == QLatin1String("/"))
            return true;
        const QString pathSlash = path + QLatin1Char('/');
        // For "a/b" this looks up "a/" and then "a/b/". The binary search relies on the list
        // staying sorted.
        for (int slash = pathSlash.indexOf(QLatin1Char('/')); slash != -1; slash = pathSlash.indexOf(QLatin1Char('/'), slash + 1)) {
            if (std::binary_search(list.cbegin(), list.cend(), pathSlash.left(slash + 1)))
                return true;
        }
        return false;
    }

    QStringList sorted(QStringList list)
    {
        std::sort(list.begin(), list.end());
        return list;
    }
}

QString adjustRenamedPath(const QMap<QString, QString> &renames, const QString &path)
{
    int slash = path.size();
    // Works from the deepest parent upwards: with a -> x, "a/b/c" tries "a/b", then "a", and gives
    // "x/b/c". Stopping at 0 matters as well, since a start position of -1 would make
    // lastIndexOf() begin again from the end.
    while ((slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) > 0) {
        const auto it = renames.constFind(path.left(slash));
        if (it != renames.constEnd())
            return *it + path.mid(slash);
    }
    return path;
}

DiscoveryPhase::DiscoveryPhase(QObject *parent)
    : QObject(parent)
{
}

// A listing still on the pool reads no journal rows from here on.
DiscoveryPhase::~DiscoveryPhase()
{
    endJournalReadAhead();
}

void DiscoveryPhase::endJournalReadAhead()
{
    // The closed object is kept, so a later journalReadAhead() hands out the same one and does not
    // reopen the journal.
    if (_journalReadAhead)
        _journalReadAhead->close();
}

std::shared_ptr<JournalReadAhead> DiscoveryPhase::journalReadAhead()
{
    // Created on first request with the journal set at that moment, so _journal has to be filled
    // in before.
    if (!_journalReadAhead)
        _journalReadAhead = std::make_shared<JournalReadAhead>(_journal);
    return _journalReadAhead;
}

void DiscoveryPhase::setSelectiveSyncBlackList(const QStringList &list)
{
    _selectiveSyncBlackList = sorted(list);
}

void DiscoveryPhase::setSelectiveSyncWhiteList(const QStringList &list)
{
    _selectiveSyncWhiteList = sorted(list);
}

bool DiscoveryPhase::isInSelectiveSyncBlackList(const QString &path) const
{
    return !_selectiveSyncBlackList.isEmpty() && findPathInList(_selectiveSyncBlackList, path);
}

void DiscoveryPhase::checkSelectiveSyncNewFolder(const QString &path, RemotePermissions rp, std::function<void(bool)> callback)
{
    const bool vfsOff = _syncOptions._vfs->mode() == Vfs::Off;
    if (_syncOptions._confirmExternalStorage && vfsOff && rp.hasPermission(RemotePermissions::IsMountPoint)) {
        // An exact match, unlike the size check below: accepting "a/" does not accept a mount
        // point at "a/b".
        if (_selectiveSyncWhiteList.contains(path + QLatin1Char('/')))
            return callback(false);
        emit newBigFolder(path, true);
        return callback(true);
    }

    const qint64 limit = _syncOptions._newBigFolderSizeLimit;
    // A negative limit switches the size check off, and so does any virtual files mode, whatever
    // the folder's size.
    if (findPathInList(_selectiveSyncWhiteList, path) || limit < 0 || !vfsOff)
        return callback(false);

    auto job = new PropfindJob(_account, _remoteFolder + path, this);
    job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArray(fhNamespaceUri) + ":size" });
    // A size we cannot learn is no reason to hold a folder back.
    connect(job, &PropfindJob::finishedWithError, this, [callback] { callback(false); });
    connect(job, &PropfindJob::result, this, [this, path, limit, callback](const QVariantMap &values) {
        const qint64 size = values.value(QStringLiteral("size")).toLongLong();
        // A folder exactly at the limit is held back, and a limit of 0 holds back all of them. A
        // reply without a size reads as 0.
        if (size < limit) {
            QString entry = path;
            if (!entry.endsWith(QLatin1Char('/')))
                entry += QLatin1Char('/');
            // Inserted at its sorted place, because findPathInList() searches by halves. Once "a/"
            // is in, a new "a/b" passes without a size query of its own.
            _selectiveSyncWhiteList.insert(std::upper_bound(_selectiveSyncWhiteList.begin(), _selectiveSyncWhiteList.end(), entry), entry);
            callback(false);
            return;
        }
        emit newBigFolder(path, false);
        callback(true);
    });
    job->start();
}

QString DiscoveryPhase::adjustRenamedPath(const QString &path, SyncFileItem::Direction d) const
{
    return FHC::adjustRenamedPath(d == SyncFileItem::Down ? _remoteRenames : _localRenames, path);
}

bool DiscoveryPhase::isRenameSource(const QString &path) const
{
    return _localRenames.contains(path) || _remoteRenames.contains(path);
}

bool DiscoveryPhase::isInsideStartedDeletion(const QString &path) const
{
    for (const QString &directory : _startedDeletedDirectories) {
        // The added "/" keeps "ab" from counting as part of a deleted "a".
        if (path == directory || path.startsWith(directory + QLatin1Char('/')))
            return true;
    }
    return false;
}

bool DiscoveryPhase::isMoveSourceTaken(const QString &path) const
{
    return isRenameSource(path) || isInsideStartedDeletion(path);
}

// A source may be recorded as a deleted item, as a queued directory job, or as both; each record
// found is removed. With both, the ETag returned is the one from the job's item.
QPair<bool, QByteArray> DiscoveryPhase::findAndCancelDeletedJob(const QString &sourcePath)
{
    bool result = false;
    QByteArray oldEtag;
    const auto it = _deletedItems.find(sourcePath);
    if (it != _deletedItems.end()) {
        const SyncFileItemPtr item = *it;
        const bool placeholderInError = item->_instruction == TREELAY_INSTRUCTION_IGNORE && item->_type == ItemTypeVirtualFile;
        // A placeholder in error keeps its IGNORE instruction, yet its entry is still erased below
        // and counts as cancelled.
        if (!placeholderInError) {
            const bool isRemove = item->_instruction == TREELAY_INSTRUCTION_REMOVE;
            const bool isRecreatedPlaceholder = item->_instruction == TREELAY_INSTRUCTION_NEW && item->_type == ItemTypeVirtualFile;
            const bool isRestoration = item->_instruction == TREELAY_INSTRUCTION_NEW && item->_isRestoration;
            if (!isRemove && !isRecreatedPlaceholder && !isRestoration) {
                qCWarning(lcDiscoveryPhase) << "ENFORCE(FAILING)" << sourcePath;
                qCWarning(lcDiscoveryPhase) << "instruction == REMOVE" << isRemove;
                qCWarning(lcDiscoveryPhase) << "instruction == NEW && type == ItemTypeVirtualFile" << isRecreatedPlaceholder;
                qCWarning(lcDiscoveryPhase) << "instruction == NEW && isRestoration" << isRestoration;
                qCWarning(lcDiscoveryPhase) << "instruction" << item->_instruction << "type" << item->_type
                                            << "isRestoration" << item->_isRestoration;
                emit addErrorToGui(SyncFileItem::FatalError, tr("Error while canceling delete of a file"), sourcePath);
                emit fatalError(tr("Error while canceling delete of %1").arg(sourcePath));
            }
            // Reached after the fatal error too, so the item is neutralised in either case.
            item->_instruction = TREELAY_INSTRUCTION_NONE;
        }
        oldEtag = item->_etag;
        _deletedItems.erase(it);
        result = true;
    }

    const auto queued = _queuedDeletedDirectories.find(sourcePath);
    if (queued != _queuedDeletedDirectories.end()) {
        ProcessDirectoryJob *job = *queued;
        _queuedDeletedDirectories.erase(queued);
        // Read before the job is deleted, as the item is reached through it.
        oldEtag = job->_dirItem->_etag;
        delete job;
        result = true;
    }
    return qMakePair(result, oldEtag);
}

bool DiscoveryPhase::isForbiddenDelete(const QString &path) const
{
    if (_forbiddenDeletes.isEmpty())
        return false;
    // Every ancestor counts: a nested entry must not hide the one above it.
    const QString key = path + QLatin1Char('/');
    for (int slash = key.indexOf(QLatin1Char('/')); slash != -1; slash = key.indexOf(QLatin1Char('/'), slash + 1)) {
        if (_forbiddenDeletes.contains(key.left(slash + 1)))
            return true;
    }
    return false;
}

void DiscoveryPhase::startJob(ProcessDirectoryJob *job)
{
    // One top-level job at a time: slotRootJobFinished() clears the pointer before it starts the
    // next.
    FHC_ENFORCE(!_currentRootJob);
    connect(job, &ProcessDirectoryJob::finished, this, &DiscoveryPhase::slotRootJobFinished);
    // Set before start(), so that a scheduleMoreJobs() call made meanwhile already finds the job.
    _currentRootJob = job;
    job->start();
}

void DiscoveryPhase::slotRootJobFinished()
{
    FHC_ENFORCE(_currentRootJob == sender());
    ProcessDirectoryJob *job = _currentRootJob;
    _currentRootJob = nullptr;
    if (job->_dirItem)
        emit itemDiscovered(job->_dirItem);
    // The job is the sender of the signal being handled, so it must outlive this slot.
    job->deleteLater();

    if (_queuedDeletedDirectories.isEmpty()) {
        emit finished();
        return;
    }
    // QMap iterates in key order, so a queued "a" is started before "a/b".
    const auto first = _queuedDeletedDirectories.begin();
    ProcessDirectoryJob *next = *first;
    // Recorded before the job starts, so that no rename can claim anything below it any more. The
    // key has to be read before erase() invalidates the iterator.
    _startedDeletedDirectories.append(first.key());
    _queuedDeletedDirectories.erase(first);
    startJob(next);
}

void DiscoveryPhase::scheduleMoreJobs()
{
    // At least one job is allowed, or a setting of 0 would stall discovery. With a limit of 6 and
    // 4 active jobs, 2 more are asked for.
    const int limit = qMax(1, _syncOptions._parallelNetworkJobs);
    if (_currentRootJob && _currentlyActiveJobs < limit)
        _currentRootJob->processSubJobs(limit - _currentlyActiveJobs);
}

} // namespace FHC
