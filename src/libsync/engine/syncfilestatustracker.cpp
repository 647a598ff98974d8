/*
 * Turns the events of a sync engine into a status per path and announces it through
 * fileStatusChanged. Three pieces of state feed a status: paths touched on disk, problems by path,
 * and counts of pending work that also cover parent directories. The start of propagation rebuilds
 * the problems, drops the touched paths and raises the counts; completed items update the problems
 * and lower the counts; the end of the run clears what is left. Statuses are computed from this
 * state at the moment of the signal, so the state has to be changed before the signal is emitted.
 */
#include "engine/syncfilestatustracker.h"

#include "common/asserts.h"
#include "common/journal/syncjournaldb.h"
#include "common/journal/syncjournalfilerecord.h"
#include "common/parentpath.h"
#include "common/utility.h"
#include "engine/syncengine.h"
#include "treelay/excludedfiles.h"

#include <QLoggingCategory>

#include <utility>

namespace FHC {

namespace {
    // The QtInfoMsg threshold keeps the qCDebug lines of this category silent unless a logging
    // rule enables them.
    Q_LOGGING_CATEGORY(lcStatusTrackerTrace, "trace.tidewell.sync.statustracker", QtInfoMsg)

    // Problems follow the file system's notion of "the same name"; touched paths and counts never do.
    Qt::CaseSensitivity problemCaseSensitivity()
    {
        return Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    }

    bool isErrorItem(const SyncFileItem &item)
    {
        // A SoftError status is not in this list, so such an item counts as an error only through
        // its instruction or a blacklist entry.
        switch (item._status) {
        case SyncFileItem::NormalError:
        case SyncFileItem::FatalError:
        case SyncFileItem::DetailError:
        case SyncFileItem::BlacklistedError:
            return true;
        default:
            return item._instruction == TREELAY_INSTRUCTION_ERROR || item._hasBlacklistEntry;
        }
    }

    // Only meaningful for items that are not error items: an error wins.
    bool isExcludedItem(const SyncFileItem &item)
    {
        switch (item._status) {
        case SyncFileItem::FileIgnored:
        case SyncFileItem::Conflict:
        case SyncFileItem::Restoration:
        case SyncFileItem::FileLocked:
            return true;
        default:
            return item._instruction == TREELAY_INSTRUCTION_IGNORE;
        }
    }

    bool isPropagatedItem(const SyncFileItem &item)
    {
        // Decides both whether slotAboutToPropagate() raises the count and whether
        // slotItemCompleted() lowers it. The counts balance only if an item gets the same answer
        // both times, so an instruction that changes in between leaves a count behind until the
        // run finishes.
        switch (item._instruction) {
        case TREELAY_INSTRUCTION_NONE:
        case TREELAY_INSTRUCTION_UPDATE_METADATA:
        case TREELAY_INSTRUCTION_IGNORE:
        case TREELAY_INSTRUCTION_ERROR:
            return false;
        default:
            return true;
        }
    }
} // namespace

bool SyncFileStatusTracker::PathComparator::operator()(const QString &lhs, const QString &rhs) const
{
    // Has to use the same case sensitivity as lookupProblem(), which relies on this order to find
    // its starting point. Where case is ignored, "A.txt" and "a.txt" share one entry.
    return lhs.compare(rhs, problemCaseSensitivity()) < 0;
}

SyncFileStatusTracker::SyncFileStatusTracker(SyncEngine *syncEngine)
    : _syncEngine(syncEngine)
{
    // At the end of a run the counts are cleared and re-announced before the root is.
    connect(syncEngine, &SyncEngine::aboutToPropagate, this, &SyncFileStatusTracker::slotAboutToPropagate);
    connect(syncEngine, &SyncEngine::itemCompleted, this, &SyncFileStatusTracker::slotItemCompleted);
    // Qt calls directly connected slots in connection order, so this connection must stay ahead of
    // the next one to finished. Otherwise the root would be resolved while leftover counts could
    // still make it read syncing.
    connect(syncEngine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncFinished);
    connect(syncEngine, &SyncEngine::started, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
    connect(syncEngine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
}

SyncFileStatusTracker::~SyncFileStatusTracker() = default;

SyncFileStatus SyncFileStatusTracker::fileStatus(const QString &relativePath)
{
    FHC_ASSERT(!relativePath.endsWith(QLatin1Char('/')));

    // The root skips the exclusion, touched and journal checks and is taken as known and not
    // shared.
    if (relativePath.isEmpty())
        return resolveSyncAndErrorStatus(QString(), NotShared, PathKnown);

    const QString localPath = _syncEngine->localPath();
    if (_syncEngine->excludedFiles().isExcluded(localPath + relativePath, localPath, _syncEngine->ignoreHiddenFiles()))
        return SyncFileStatus::StatusExcluded;

    // Exclusion is tested before this and wins over a touch; a touch in turn wins over the
    // recorded problems, which are consulted only further down.
    if (_touchedPaths.contains(relativePath))
        return SyncFileStatus::StatusSyncing;

    SyncJournalFileRecord record;
    if (_syncEngine->journal()->getFileRecord(relativePath, &record) && record.isValid()) {
        const bool shared = record._remotePerm.hasPermission(RemotePermissions::IsShared);
        return resolveSyncAndErrorStatus(relativePath, shared ? Shared : NotShared, PathKnown);
    }
    // A failed read counts as a path the journal does not know.
    return resolveSyncAndErrorStatus(relativePath, NotShared, PathUnknown);
}

void SyncFileStatusTracker::slotPathTouched(const QString &fileName)
{
    const QString folderPath = _syncEngine->localPath();
    FHC_ASSERT(fileName.startsWith(folderPath));
    // Cutting the folder's length off a foreign path would name some unrelated path of this folder.
    if (!fileName.startsWith(folderPath))
        return;

    // With a local path of "/data/sync/", the file "/data/sync/a/b.txt" is stored as "a/b.txt",
    // the relative form that items and fileStatus() use.
    _touchedPaths.insert(fileName.mid(folderPath.size()));
    emit fileStatusChanged(fileName, SyncFileStatus::StatusSyncing);
}

void SyncFileStatusTracker::slotAddSilentlyExcluded(const QString &folderPath)
{
    _syncProblems[folderPath] = SyncFileStatus::StatusExcluded;
    // The status is resolved rather than sent as excluded outright, because a path with pending
    // work still has to read syncing.
    emit fileStatusChanged(getSystemDestination(folderPath), resolveSyncAndErrorStatus(folderPath, NotShared, PathKnown));
}

void SyncFileStatusTracker::slotAboutToPropagate(SyncFileItemVector &items)
{
    FHC_ASSERT(_syncCount.isEmpty());

    ProblemsMap oldProblems;
    // The map is refilled from this run's items alone; the old entries are kept aside to find the
    // problems that have gone or changed.
    std::swap(_syncProblems, oldProblems);

    for (const SyncFileItemPtr &item : qAsConst(items)) {
        const QString destination = item->destination();
        qCDebug(lcStatusTrackerTrace) << "Investigating" << destination << SyncFileItem::Status(item->_status) << item->_instruction;
        // The item now speaks for this path, so the loop over leftover touched paths must not
        // announce it a second time.
        _touchedPaths.remove(destination);

        if (isErrorItem(*item)) {
            _syncProblems[destination] = SyncFileStatus::StatusError;
            invalidateParentPaths(destination);
        } else if (isExcludedItem(*item)) {
            _syncProblems[destination] = SyncFileStatus::StatusExcluded;
        }

        if (isPropagatedItem(*item)) {
            incSyncCountAndEmitStatusChanged(destination, sharedFlagOf(*item));
        } else {
            emit fileStatusChanged(getSystemDestination(destination),
                resolveSyncAndErrorStatus(destination, sharedFlagOf(*item), PathKnown));
        }
    }

    // Touched on disk but no item of this run: the journal's view holds again.
    const QSet<QString> touchedPaths = std::exchange(_touchedPaths, {});
    // The set is emptied before this loop, because fileStatus() would otherwise still find the
    // path in it and answer syncing.
    for (const QString &path : touchedPaths)
        emit fileStatusChanged(getSystemDestination(path), fileStatus(path));

    // Reduces oldProblems to the entries this run did not report again. The lookup goes through
    // PathComparator, so where case is ignored a problem that returns in another spelling is still
    // the same problem.
    for (auto it = oldProblems.begin(); it != oldProblems.end();) {
        const auto current = _syncProblems.find(it->first);
        if (current == _syncProblems.end()) {
            ++it;
            continue;
        }
        // An error that became an exclusion leaves no warning behind on its parents.
        if (it->second == SyncFileStatus::StatusError && current->second != SyncFileStatus::StatusError)
            invalidateParentPaths(it->first);
        it = oldProblems.erase(it);
    }

    // Problems that went away without an item of their own, such as an erroneous file deleted from disk.
    for (const auto &problem : oldProblems) {
        // Only errors show on parent directories, as warnings, so a vanished exclusion needs no
        // announcement above its own path.
        if (problem.second == SyncFileStatus::StatusError)
            invalidateParentPaths(problem.first);
        emit fileStatusChanged(getSystemDestination(problem.first), fileStatus(problem.first));
    }
}

void SyncFileStatusTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    const QString destination = item->destination();
    qCDebug(lcStatusTrackerTrace) << "Item completed" << destination << SyncFileItem::Status(item->_status) << item->_instruction;

    if (isErrorItem(*item)) {
        _syncProblems[destination] = SyncFileStatus::StatusError;
        invalidateParentPaths(destination);
    } else {
        const auto previous = _syncProblems.find(destination);
        // Read before the map is changed below, since the old value decides whether the parents
        // need refreshing.
        const bool wasError = previous != _syncProblems.end() && previous->second == SyncFileStatus::StatusError;
        if (isExcludedItem(*item))
            _syncProblems[destination] = SyncFileStatus::StatusExcluded;
        else if (previous != _syncProblems.end())
            _syncProblems.erase(previous);
        // The parents showed the former error as a warning.
        if (wasError)
            invalidateParentPaths(destination);
    }

    // The problem map is already up to date here, so when the count drops to zero the path is
    // announced with its final status, an error included. Parents announced above may still have
    // read syncing; the decrement announces them again once their own count reaches zero.
    if (isPropagatedItem(*item)) {
        decSyncCountAndEmitStatusChanged(destination, sharedFlagOf(*item));
    } else {
        emit fileStatusChanged(getSystemDestination(destination),
            resolveSyncAndErrorStatus(destination, sharedFlagOf(*item), PathKnown));
    }
}

void SyncFileStatusTracker::slotSyncFinished()
{
    // Also repairs counts that increments and decrements left unbalanced.
    const QHash<QString, int> counted = std::exchange(_syncCount, {});
    // _syncCount is already empty, so fileStatus() no longer reads these paths as syncing because
    // of a leftover count.
    for (auto it = counted.keyBegin(); it != counted.keyEnd(); ++it) {
        if (!it->endsWith(QLatin1Char('/')))
            emit fileStatusChanged(getSystemDestination(*it), fileStatus(*it));
    }
}

void SyncFileStatusTracker::slotSyncEngineRunningChanged()
{
    emit fileStatusChanged(getSystemDestination(QString()), resolveSyncAndErrorStatus(QString(), NotShared, PathKnown));
}

// An exact match returns its own problem, while an error further down turns into a warning.
// Looking up "a" among errors at "a.txt" and "a/x" starts at "a.txt", which shares the prefix but
// has no slash after it and is passed over; "a/x" then yields the warning. An exclusion below the
// path is passed over as well.
SyncFileStatus::SyncFileStatusTag SyncFileStatusTracker::lookupProblem(const QString &pathToMatch, const ProblemsMap &problemMap)
{
    const Qt::CaseSensitivity sensitivity = problemCaseSensitivity();
    // Keys below the path follow it directly; siblings such as "a b" or "a.txt" sort in between.
    for (auto it = problemMap.lower_bound(pathToMatch); it != problemMap.end(); ++it) {
        const QString &problemPath = it->first;
        if (problemPath.compare(pathToMatch, sensitivity) == 0)
            return it->second;
        if (!problemPath.startsWith(pathToMatch, sensitivity))
            break;
        // For the root the prefix is empty and no slash follows it, so it needs its own case: any
        // key other than the root's own lies below it.
        const bool below = pathToMatch.isEmpty()
            || (problemPath.size() > pathToMatch.size() && problemPath.at(pathToMatch.size()) == QLatin1Char('/'));
        if (it->second == SyncFileStatus::StatusError && below)
            return SyncFileStatus::StatusWarning;
    }
    return SyncFileStatus::StatusNone;
}

SyncFileStatusTracker::SharedFlag SyncFileStatusTracker::sharedFlagOf(const SyncFileItem &item)
{
    return item._remotePerm.hasPermission(RemotePermissions::IsShared) ? Shared : NotShared;
}

SyncFileStatus SyncFileStatusTracker::resolveSyncAndErrorStatus(const QString &relativePath, SharedFlag sharedFlag, PathKnownFlag isPathKnown)
{
    SyncFileStatus status(isPathKnown == PathKnown ? SyncFileStatus::StatusUpToDate : SyncFileStatus::StatusNone);

    // Syncing wins over every problem.
    if (_syncCount.value(relativePath) != 0) {
        status.set(SyncFileStatus::StatusSyncing);
    } else {
        const auto problem = lookupProblem(relativePath, _syncProblems);
        if (problem != SyncFileStatus::StatusNone)
            status.set(problem);
    }

    FHC_ASSERT_X(sharedFlag != UnknownShared,
        "The shared status needs to have been fetched from a SyncFileItem or the DB at this point.");
    if (sharedFlag == Shared)
        status.setShared(true);
    return status;
}

void SyncFileStatusTracker::invalidateParentPaths(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Runs from the root down and stops short of the path itself: "a/b/c" announces "", "a" and
    // "a/b".
    for (int i = 0; i < parts.size(); ++i) {
        const QString parent = parts.mid(0, i).join(QLatin1Char('/'));
        emit fileStatusChanged(getSystemDestination(parent), fileStatus(parent));
    }
}

QString SyncFileStatusTracker::getSystemDestination(const QString &relativePath) const
{
    // The pieces are joined without a separator, so the local path has to end in a slash. For the
    // root that slash is cut off again.
    QString systemPath = _syncEngine->localPath() + relativePath;
    if (systemPath.endsWith(QLatin1Char('/')))
        systemPath.chop(1);
    return systemPath;
}

void SyncFileStatusTracker::incSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag)
{
    // With "a/b.txt" and "a/c.txt" pending, the first raises itself, "a" and the root to 1; the
    // second raises itself to 1 and "a" to 2, where the climb stops. The root therefore counts its
    // busy children, not the files below them.
    const int count = ++_syncCount[relativePath];
    if (count == 0) {
        // A negative count came back to balance; the finish of the run announces the path.
        _syncCount.remove(relativePath);
        return;
    }
    if (count != 1)
        return;

    emitStatusChanged(relativePath, sharedFlag);
    FHC_ASSERT(!relativePath.endsWith('/'));
    // Only the transitions reach the parent, so a busy directory is announced once.
    if (!relativePath.isEmpty())
        incSyncCountAndEmitStatusChanged(parentPath(relativePath), UnknownShared);
}

void SyncFileStatusTracker::decSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag)
{
    // A path without an entry starts at 0 and goes to -1, which a later increment cancels. In the
    // balanced case the entry is removed before the signal, so the path no longer resolves as
    // syncing.
    const int count = --_syncCount[relativePath];
    // Below zero the path stays counted, and reads syncing, until the run finishes.
    if (count != 0)
        return;
    _syncCount.remove(relativePath);

    emitStatusChanged(relativePath, sharedFlag);
    FHC_ASSERT(!relativePath.endsWith('/'));
    if (!relativePath.isEmpty())
        decSyncCountAndEmitStatusChanged(parentPath(relativePath), UnknownShared);
}

void SyncFileStatusTracker::emitStatusChanged(const QString &relativePath, SharedFlag sharedFlag)
{
    // Parents reached by the recursion have no item at hand to tell whether they are shared, so
    // fileStatus() takes that from the journal. An item's own path uses the flag it brought and
    // counts as known, even if the journal has no row for it yet.
    const SyncFileStatus status = sharedFlag == UnknownShared
        ? fileStatus(relativePath)
        : resolveSyncAndErrorStatus(relativePath, sharedFlag, PathKnown);
    emit fileStatusChanged(getSystemDestination(relativePath), status);
}

} // namespace FHC
