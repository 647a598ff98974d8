#include "engine/processdirectoryjob.h"

#include "common/journal/syncjournaldb.h"
#include "common/vfs/vfs.h"
#include "engine/discoveryphase.h"

namespace FHC {

void ProcessDirectoryJob::processFileConflict(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    item->_previousSize = localEntry.size;
    item->_previousModtime = localEntry.modtime;

    if (serverEntry.isDirectory && localEntry.isDirectory) {
        // The same directory on both sides.
        item->_instruction = TREELAY_INSTRUCTION_UPDATE_METADATA;
        return;
    }
    if (serverEntry.isDirectory != localEntry.isDirectory) {
        // A file and a folder are never the same version, however alike their sizes and times.
        item->_instruction = TREELAY_INSTRUCTION_CONFLICT;
        item->_direction = SyncFileItem::None;
        return;
    }
    // A conflict involving a placeholder is resolved by downloading.
    if (dbEntry._type == ItemTypeVirtualFile || dbEntry._type == ItemTypeVirtualFileDownload || localEntry.isVirtualFile)
        item->_type = ItemTypeVirtualFileDownload;

    if (serverEntry.checksumHeader.isEmpty()) {
        if (serverEntry.size == localEntry.size && serverEntry.modtime == localEntry.modtime) {
            item->_instruction = TREELAY_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
        } else {
            item->_instruction = TREELAY_INSTRUCTION_CONFLICT;
            item->_direction = SyncFileItem::None;
        }
        return;
    }

    const SyncJournalDb::UploadInfo upload = _discovery->_journal->getUploadInfo(path._originalPath);
    if (upload._valid && upload._contentChecksum == serverEntry.checksumHeader) {
        // An earlier upload reached the server but its answer was lost.
        const bool unchangedSince = upload._modtime == localEntry.modtime && upload._size == localEntry.size;
        item->_instruction = unchangedSince ? TREELAY_INSTRUCTION_NONE : TREELAY_INSTRUCTION_SYNC;
        item->_direction = SyncFileItem::Up;
        if (!unchangedSince) {
            // The file changed since that upload: what goes up now is the
            // local file, and the server's checksum names the bytes it kept.
            item->_checksumHeader.clear();
            item->_size = localEntry.size;
            item->_modtime = localEntry.modtime;
        }

        SyncJournalFileRecord rec;
        if (_discovery->_journal->getFileRecord(path._originalPath, &rec)) {
            // A folder the user turned into this file: its rows below go with it,
            // as nothing lists them again.
            if (rec.isDirectory())
                _discovery->_journal->deleteFileRecord(path._originalPath, true);
            rec._path = path._originalPath.toUtf8();
            rec._etag = serverEntry.etag;
            rec._fileId = serverEntry.fileId;
            rec._modtime = serverEntry.modtime;
            rec._type = item->_type;
            rec._fileSize = serverEntry.size;
            rec._remotePerm = serverEntry.remotePerm;
            rec._checksumHeader = serverEntry.checksumHeader;
            _discovery->_journal->setFileRecord(rec);
        }
        return;
    }

    item->_instruction = TREELAY_INSTRUCTION_CONFLICT;
    item->_direction = SyncFileItem::None;
}

void ProcessDirectoryJob::finalizeItem(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, QueryMode serverQueryForChildren)
{
    bool recurse = item->isDirectory() || localEntry.isDirectory || serverEntry.isDirectory;
    // A file against a directory is settled without looking inside.
    if (item->_instruction == TREELAY_INSTRUCTION_CONFLICT && !item->isDirectory())
        recurse = false;
    if (_localQuery != NormalQuery && _serverQuery != NormalQuery)
        recurse = false;

    QueryMode localQueryForChildren = ParentDontExist;
    if (_localQuery == ParentNotChanged)
        localQueryForChildren = ParentNotChanged;
    else if (localEntry.isDirectory || item->_instruction == TREELAY_INSTRUCTION_RENAME)
        localQueryForChildren = NormalQuery;

    processFileFinalize(item, path, recurse, localQueryForChildren, serverQueryForChildren);
}

void ProcessDirectoryJob::processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse,
    QueryMode localQueryForChildren, QueryMode serverQueryForChildren)
{
    if (isVfsWithSuffix()) {
        if (item->_type == ItemTypeVirtualFile) {
            addVirtualFileSuffix(path._targetPath);
            if (item->_instruction == TREELAY_INSTRUCTION_RENAME)
                addVirtualFileSuffix(item->_renameTarget);
            else
                addVirtualFileSuffix(item->_file);
        }
        if (item->_type == ItemTypeVirtualFileDehydration && item->_instruction == TREELAY_INSTRUCTION_SYNC
            && item->_renameTarget.isEmpty()) {
            item->_renameTarget = item->_file;
            addVirtualFileSuffix(item->_renameTarget);
        }
    }

    if (path._originalPath != path._targetPath
        && (item->_instruction == TREELAY_INSTRUCTION_NONE || item->_instruction == TREELAY_INSTRUCTION_UPDATE_METADATA)) {
        // Inside a renamed directory: the item moves with it.
        FHC_ASSERT(_dirItem && _dirItem->_instruction == TREELAY_INSTRUCTION_RENAME);
        item->_instruction = TREELAY_INSTRUCTION_RENAME;
        item->_renameTarget = path._targetPath;
        item->_direction = _dirItem ? _dirItem->_direction : SyncFileItem::None;
    }

    // Nothing to do is the usual case of a run: only what changed is logged by default.
    if (item->_instruction == TREELAY_INSTRUCTION_NONE)
        qCDebug(lcDisco) << "Discovered" << item->_file << item->_instruction << item->_direction << item->_type;
    else
        qCInfo(lcDisco) << "Discovered" << item->_file << item->_instruction << item->_direction << item->_type;

    if (item->isDirectory() && item->_instruction == TREELAY_INSTRUCTION_SYNC)
        item->_instruction = TREELAY_INSTRUCTION_UPDATE_METADATA;

    const bool removed = item->_instruction == TREELAY_INSTRUCTION_REMOVE;
    if (checkPermissions(item)) {
        if (item->_isRestoration && item->isDirectory())
            recurse = true;
        if (recurse) {
            auto job = new ProcessDirectoryJob(path, item, localQueryForChildren, serverQueryForChildren, _lastSyncTime, this);
            job->_insideEncryptedTree = _insideEncryptedTree || item->_isEncrypted;
            // Inside a directory that is itself being removed, or replaced by a
            // local file, the main tree is done already: looking in at once
            // lets a modified child further down keep this directory and its
            // parent from being deleted.
            const bool insideRemoval = _dirItem
                && (_dirItem->_instruction == TREELAY_INSTRUCTION_REMOVE
                    || (_dirItem->_instruction == TREELAY_INSTRUCTION_TYPE_CHANGE && !_dirItem->isDirectory()));
            if (removed && !insideRemoval) {
                // Held back until the main tree is done, so that a rename can still claim it.
                job->setParent(_discovery);
                _discovery->_queuedDeletedDirectories[path._originalPath] = job;
            } else {
                // Its removal is decided here and now, files and all: a move
                // found later elsewhere can no longer claim it.
                if (removed)
                    _discovery->_startedDeletedDirectories.append(path._originalPath);
                connect(job, &ProcessDirectoryJob::finished, this, [this, job] { subJobFinished(job); });
                _queuedSubJobs.enqueue(job);
            }
            return;
        }
    }
    // A re-created placeholder counts as a deletion for move detection.
    if (removed || (item->_type == ItemTypeVirtualFile && item->_instruction == TREELAY_INSTRUCTION_NEW))
        _discovery->_deletedItems[path._originalPath] = item;
    emit _discovery->itemDiscovered(item);
}

bool ProcessDirectoryJob::checkPermissions(const SyncFileItemPtr &item)
{
    if (item->_direction != SyncFileItem::Up)
        return true;

    switch (item->_instruction) {
    case TREELAY_INSTRUCTION_TYPE_CHANGE:
    case TREELAY_INSTRUCTION_NEW: {
        const RemotePermissions perms = effectiveFolderPermissions();
        if (perms.isNull())
            return true;
        if (item->isDirectory() && !perms.hasPermission(RemotePermissions::MayAddSubDirectories)) {
            qCWarning(lcDisco) << "checkForPermission: ERROR" << item->_file;
            item->_instruction = TREELAY_INSTRUCTION_ERROR;
            item->_errorString = tr("Not allowed because you don't have permission to add subfolders to that folder");
            return false;
        }
        if (!item->isDirectory() && !perms.hasPermission(RemotePermissions::MayAddFile)) {
            qCWarning(lcDisco) << "checkForPermission: ERROR" << item->_file;
            item->_instruction = TREELAY_INSTRUCTION_ERROR;
            item->_errorString = tr("Not allowed because you don't have permission to add files in that folder");
            return false;
        }
        return true;
    }
    case TREELAY_INSTRUCTION_SYNC: {
        const RemotePermissions perms = item->_remotePerm;
        if (perms.isNull() || perms.hasPermission(RemotePermissions::MayWrite))
            return true;
        item->_instruction = TREELAY_INSTRUCTION_CONFLICT;
        item->_errorString = tr("Not allowed to upload this file because it is read-only on the server, restoring");
        item->_direction = SyncFileItem::Down;
        item->_isRestoration = true;
        qCWarning(lcDisco) << "checkForPermission: RESTORING" << item->_file << item->_errorString;
        // Carry the server's values.
        std::swap(item->_size, item->_previousSize);
        std::swap(item->_modtime, item->_previousModtime);
        return false;
    }
    case TREELAY_INSTRUCTION_REMOVE: {
        // Sources are held by their journal path: the server may have moved a folder above them since.
        if (_discovery->isForbiddenDelete(item->_file) || _discovery->isForbiddenDelete(item->_originalFile)) {
            restoreInsteadOfRemoving(item, tr("Moved to invalid target, restoring"));
            return true;
        }
        const RemotePermissions perms = item->_remotePerm;
        if (!perms.isNull() && !perms.hasPermission(RemotePermissions::MayDelete))
            restoreInsteadOfRemoving(item, tr("Not allowed to remove, restoring"));
        return true;
    }
    default:
        return true;
    }
}

void ProcessDirectoryJob::restoreInsteadOfRemoving(const SyncFileItemPtr &item, const QString &why)
{
    item->_instruction = TREELAY_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Down;
    item->_isRestoration = true;
    item->_errorString = why;
    qCWarning(lcDisco) << "checkForPermission: RESTORING" << item->_file << item->_errorString;
    // What comes back needs its folder: the folder's own removal or
    // replacement by a file must not delete it on the server. A restored
    // folder's content is looked into only after the main tree, too late to
    // say so itself.
    _hasModifiedChild = true;
}

ProcessDirectoryJob::MoveRights ProcessDirectoryJob::checkMovePermissions(RemotePermissions sourcePermissions,
    const QString &sourcePath, bool isDirectory) const
{
    const RemotePermissions targetPerms = effectiveFolderPermissions();
    const QString &dirPath = _folderPaths._originalPath;
    // A rename stays in this directory; at the root every change of place is checked as a move.
    const bool isRename = sourcePath.startsWith(dirPath) && sourcePath.lastIndexOf(QLatin1Char('/')) == dirPath.size();

    MoveRights rights;
    rights.targetNewOk = targetPerms.isNull()
        || targetPerms.hasPermission(isDirectory ? RemotePermissions::MayAddSubDirectories : RemotePermissions::MayAddFile);
    rights.targetOk = isRename || rights.targetNewOk;
    rights.sourceOk = sourcePermissions.isNull()
        || sourcePermissions.hasPermission(isRename ? RemotePermissions::MayRename : RemotePermissions::MayMove);
    return rights;
}

void ProcessDirectoryJob::computePinState(PinState parentState)
{
    _folderPinState = parentState;
    if (_localQuery == ParentDontExist)
        return;
    if (const auto state = _discovery->_syncOptions._vfs->pinState(_folderPaths._originalPath))
        _folderPinState = *state;
}

void ProcessDirectoryJob::setupDbPinStateActions(SyncJournalFileRecord &record)
{
    // Other modes report these requests through the local entry's type.
    if (!isVfsWithSuffix())
        return;
    PinState pin = _folderPinState;
    const auto raw = _discovery->_journal->internalPinStates().rawForPath(record._path);
    if (raw && *raw != PinState::Inherited)
        pin = *raw;
    if (record._type == ItemTypeFile && pin == PinState::OnlineOnly)
        record._type = ItemTypeVirtualFileDehydration;
    else if (record._type == ItemTypeVirtualFile && pin == PinState::AlwaysLocal)
        record._type = ItemTypeVirtualFileDownload;
}

} // namespace FHC
