// What a run keeps in order around itself: the error blacklist, stale journal
// rows with their leftovers, conflict records, the files the run wrote, the
// local discovery options, and switching a folder's virtual files.

#include "engine/syncengine.h"
#include "engine/discoveryphase.h"

#include "common/asserts.h"
#include "common/filesystembase.h"
#include "common/journal/syncjournaldb.h"
#include "common/vfs/vfs.h"
#include "network/account.h"
#include "network/capabilities.h"
#include "network/jobs/deletejob.h"
#include "propagation/farhavenpropagator.h"
#include "propagation/propagateuploadfileng.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace FHC {

namespace {

    bool isFileTransfer(SyncInstructions instruction)
    {
        return instruction == TREELAY_INSTRUCTION_NEW || instruction == TREELAY_INSTRUCTION_CONFLICT || instruction == TREELAY_INSTRUCTION_SYNC
            || instruction == TREELAY_INSTRUCTION_TYPE_CHANGE;
    }

    QSet<QString> transferredFiles(const SyncFileItemVector &items, SyncFileItem::Direction direction)
    {
        QSet<QString> paths;
        for (const auto &item : items) {
            if (item->_direction != direction || item->_type != ItemTypeFile || !isFileTransfer(item->_instruction))
                continue;
            paths.insert(item->_file);
            // Below a folder that moves in this run, the entry is still known
            // by the old name; the folder's move carries it over.
            if (!item->_originalFile.isEmpty())
                paths.insert(item->_originalFile);
        }
        return paths;
    }

    /**
     * Where a journal-named path lies on disk now: folders the user moved
     * locally are already at their new place while the journal still names
     * the old one (the move is carried over later in the run, or not at all
     * when the server may not take it). The deepest moved folder wins, since
     * a moved folder's subfolders are moves too.
     */
    QString currentLocalPath(const QMap<QString, QString> &localFolderMoves, const QString &journalPath)
    {
        QString source;
        for (auto it = localFolderMoves.cbegin(); it != localFolderMoves.cend(); ++it) {
            if (journalPath.startsWith(it.key() + QLatin1Char('/')) && it.key().size() > source.size())
                source = it.key();
        }
        if (source.isEmpty())
            return journalPath;
        return localFolderMoves.value(source) + journalPath.mid(source.size());
    }

    /**
     * Deletes a file whose path came from the journal, but only a regular file
     * that really lies inside `localRoot`: a damaged or forged row must not
     * reach a directory, a link or anything outside the folder.
     */
    void removeJournalNamedFile(const QString &localRoot, const QString &relativePath)
    {
        const QString root = QDir::cleanPath(localRoot);
        const QString path = QDir::cleanPath(root + QLatin1Char('/') + relativePath);
        const QFileInfo info(path);
        const QString canonicalRoot = QDir(root).canonicalPath();
        const QString canonicalParent = info.dir().canonicalPath();
        const bool inside = path.startsWith(root + QLatin1Char('/')) && !canonicalRoot.isEmpty()
            && (canonicalParent == canonicalRoot || canonicalParent.startsWith(canonicalRoot + QLatin1Char('/')));
        if (!inside || info.isSymLink() || !info.isFile()) {
            qCWarning(lcEngine) << "Not deleting" << relativePath << "- not a regular file inside" << localRoot;
            return;
        }
        FileSystem::remove(path);
    }

} // namespace

bool SyncEngine::checkErrorBlacklisting(SyncFileItem &item)
{
    if (!_journal) {
        qCCritical(lcEngine) << "Journal is undefined!";
        return false;
    }

    const SyncJournalErrorBlacklistRecord entry = _journal->errorBlacklistEntry(item._file);
    item._hasBlacklistEntry = false;
    if (!entry.isValid())
        return false;
    item._hasBlacklistEntry = true;

    const qint64 now = _blacklistClock() / 1000;
    if (now >= entry._lastTryTime + entry._ignoreDuration) {
        qCInfo(lcEngine) << "blacklist entry for " << item._file << " has expired!";
        return false;
    }
    // Room on the server comes for all refused uploads at once: they are
    // tried again together, as soon as the first of them is due.
    if (_refusedUploadsDue && entry._errorCategory == SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage) {
        qCInfo(lcEngine) << "blacklist entry for " << item._file << " is tried again with the other uploads refused for want of space";
        return false;
    }

    if (item._direction == SyncFileItem::Up) {
        if (item._modtime == 0 || entry._lastTryModtime == 0)
            return false;
        if (item._modtime != entry._lastTryModtime) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed mtime!";
            return false;
        }
        if (item._renameTarget != entry._renameTarget) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but rename target changed from" << entry._renameTarget;
            return false;
        }
    } else if (item._direction == SyncFileItem::Down) {
        if (item._etag.isEmpty() || entry._lastTryEtag.isEmpty()) {
            qCInfo(lcEngine) << item._file << "one ETag is empty, no blacklisting";
            return false;
        }
        if (item._etag != entry._lastTryEtag) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed etag!";
            return false;
        }
    }

    const qint64 waitSeconds = entry._lastTryTime + entry._ignoreDuration - now;
    qCInfo(lcEngine) << "Item is on blacklist: " << entry._file << "retries:" << entry._retryCount << "for another" << waitSeconds << "s";
    item._instruction = TREELAY_INSTRUCTION_IGNORE;
    item._status = SyncFileItem::BlacklistedError;
    item._errorString = tr("%1 (skipped due to earlier error, trying again in %2)")
                            .arg(entry._errorString, Utility::durationToDescriptiveString1(static_cast<quint64>(waitSeconds) * 1000));
    // An upload held back for want of space is reported at the run's end, with
    // its wait (reportRefusedUploads): the tray drops what a run says before
    // its reconcile phase.
    return true;
}

void SyncEngine::deleteStaleDownloadInfos(const SyncFileItemVector &items)
{
    QMap<QString, QString> localFolderMoves;
    if (_discovery)
        localFolderMoves = _discovery->_localFolderMoves;
    for (const auto &item : items) {
        if (item->_instruction == TREELAY_INSTRUCTION_RENAME && item->_direction == SyncFileItem::Up && item->isDirectory())
            localFolderMoves.insert(item->_originalFile, item->_renameTarget);
    }
    const auto deleted = _journal->getAndDeleteStaleDownloadInfos(transferredFiles(items, SyncFileItem::Down));
    for (const auto &info : deleted) {
        const QString tmpfile = currentLocalPath(localFolderMoves, info._tmpfile);
        qCInfo(lcEngine) << "Deleting stale temporary file: " << _propagator->fullLocalPath(tmpfile);
        removeJournalNamedFile(_propagator->localPath(), tmpfile);
    }
}

void SyncEngine::deleteStaleUploadInfos(const SyncFileItemVector &items)
{
    const auto transferIds = _journal->deleteStaleUploadInfos(transferredFiles(items, SyncFileItem::Up));
    if (!_account->capabilities().chunkingNg())
        return;
    for (const uint transferId : transferIds) {
        if (transferId == 0)
            continue;
        // The same directory the chunked upload named, or the DELETE misses it.
        (new DeleteJob(_account, PropagateUploadFileNG::uploadDirectoryUrl(_account, transferId), this))->start();
    }
}

void SyncEngine::deleteStaleErrorBlacklistEntries(const SyncFileItemVector &items)
{
    QSet<QString> keep;
    for (const auto &item : items) {
        if (item->_hasBlacklistEntry)
            keep.insert(item->_file);
    }
    _journal->deleteStaleErrorBlacklistEntries(keep);
}

void SyncEngine::conflictRecordMaintenance()
{
    const QByteArrayList recordedPaths = _journal->conflictRecordPaths();
    for (const QByteArray &path : recordedPaths) {
        if (!QFileInfo::exists(_propagator->fullLocalPath(QString::fromUtf8(path))))
            _journal->deleteConflictRecord(path);
    }

    for (const QString &conflictFile : qAsConst(_conflictFilesSeen)) {
        FHC_ASSERT(Utility::isConflictFile(conflictFile));
        const QByteArray path = conflictFile.toUtf8();
        if (recordedPaths.contains(path))
            continue;
        ConflictRecord record;
        record._path = path;
        record._basePath = Utility::conflictFileBaseNameFromPattern(path);
        SyncJournalFileRecord baseRecord;
        if (_journal->getFileRecord(record._basePath, &baseRecord) && baseRecord.isValid())
            record._baseFileId = baseRecord._fileId;
        _journal->setConflictRecord(record);
    }
}

void SyncEngine::slotAddTouchedFile(const QString &fn)
{
    const qint64 now = _touchedFileClock();
    auto it = _touchedFiles.begin();
    while (it != _touchedFiles.end() && now - it->first > 3000) {
        // Writes of one time expire together, so the path's newest is gone when it matches.
        const auto newest = _touchedFileTimes.constFind(it->second);
        if (newest != _touchedFileTimes.constEnd() && *newest == it->first)
            _touchedFileTimes.erase(newest);
        it = _touchedFiles.erase(it);
    }
    const QString path = QDir::cleanPath(fn);
    _touchedFiles.emplace(now, path);
    const auto known = _touchedFileTimes.find(path);
    if (known == _touchedFileTimes.end())
        _touchedFileTimes.insert(path, now);
    else
        *known = std::max(*known, now);
}

bool SyncEngine::wasFileTouched(const QString &fn) const
{
    const auto newest = _touchedFileTimes.constFind(fn);
    return newest != _touchedFileTimes.constEnd() && _touchedFileClock() - *newest <= 3000;
}

void SyncEngine::slotClearTouchedFiles()
{
    _touchedFiles.clear();
    _touchedFileTimes.clear();
}

namespace {

    /// Whether `path` lies below `parent`; every code unit below "0" counts as a separator.
    bool isInside(const QString &path, const QString &parent)
    {
        if (!path.startsWith(parent))
            return false;
        return parent.endsWith(QLatin1Char('/')) || (path.size() > parent.size() && path.at(parent.size()) < QLatin1Char('0'));
    }

} // namespace

void SyncEngine::setLocalDiscoveryOptions(LocalDiscoveryStyle style, std::set<QString> paths)
{
    _localDiscoveryStyle = style;
    _localDiscoveryPaths = std::move(paths);

    const QString *previous = nullptr;
    for (auto it = _localDiscoveryPaths.begin(); it != _localDiscoveryPaths.end();) {
        if (previous && isInside(*it, *previous)) {
            it = _localDiscoveryPaths.erase(it);
        } else {
            previous = &*it;
            ++it;
        }
    }
}

bool SyncEngine::shouldDiscoverLocally(const QString &path) const
{
    if (_localDiscoveryStyle == LocalDiscoveryStyle::FullScan)
        return true;

    auto it = _localDiscoveryPaths.lower_bound(path);
    if (it != _localDiscoveryPaths.end() && it->startsWith(path)) {
        if (*it == path || path.isEmpty())
            return true;
        // A listed path below `path` makes it a directory on the way there.
        for (; it != _localDiscoveryPaths.end() && it->startsWith(path); ++it) {
            if (it->size() > path.size() && it->at(path.size()) == QLatin1Char('/'))
                return true;
        }
        return false;
    }
    if (it == _localDiscoveryPaths.begin())
        return false;
    --it;
    return isInside(path, *it);
}

void SyncEngine::wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Wiping virtual files inside" << localPath;
    QVector<QByteArray> virtualPaths;
    journal.getFilesBelowPath(QByteArray(), [&virtualPaths](const SyncJournalFileRecord &record) {
        if (record._type == ItemTypeVirtualFile || record._type == ItemTypeVirtualFileDownload)
            virtualPaths.append(record._path);
    });
    for (const QByteArray &recordPath : qAsConst(virtualPaths)) {
        const QString path = QString::fromUtf8(recordPath);
        qCDebug(lcEngine) << "Removing db record for" << path;
        journal.deleteFileRecord(path);
        const QString localFile = localPath + path;
        if (QFileInfo::exists(localFile) && vfs.isDehydratedPlaceholder(localFile)) {
            qCDebug(lcEngine) << "Removing local dehydrated placeholder" << path;
            removeJournalNamedFile(localPath, path);
        }
    }
    journal.forceRemoteDiscoveryNextSync();
}

void SyncEngine::switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Convert to virtual files inside" << localPath;
    journal.getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        const QString path = QString::fromUtf8(record._path);
        if (FileSystem::isExcludeFile(path.section(QLatin1Char('/'), -1)))
            return;
        const QString localFile = localPath + path;
        const auto result = vfs.convertToPlaceholder(localFile, SyncFileItem(), localFile);
        if (!result)
            qCWarning(lcEngine) << "Could not convert file to placeholder" << result.error();
    });
}

} // namespace FHC
