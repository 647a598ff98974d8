/*
 * Settles what happens to one entry once the server side has been judged, by weighing the local
 * listing, the journal record and the server entry against each other. The verdict is written into
 * the sync item as instruction, direction and type. processFileAnalyzeLocalInfo splits the cases
 * into locally absent, known to the journal, and new; a new entry may turn out to be a move, found
 * through its inode. Moves rely on state shared through _discovery, such as renames, folder moves,
 * dropped folders and removals that can still be cancelled. Most verdicts are finalized at once,
 * but an unproven move waits for a server reply.
 */
#include "engine/processdirectoryjob.h"

#include "common/checksums/checksums.h"
#include "common/checksums/computechecksum.h"
#include "common/journal/syncjournaldb.h"
#include "common/utility.h"
#include "common/vfs/vfs.h"
#include "engine/discoveryphase.h"
#include "network/davnamespaces.h"
#include "network/jobs/lscolxmlparser.h"
#include "network/jobs/propfindjob.h"
#include "network/jobs/requestetagjob.h"

#include <QFile>
#include <QFileInfo>

#include <qplatformdefs.h>

#include <cerrno>
#include <cstring>

namespace FHC {

namespace {
    // Knows just folder and file, so a placeholder would come out as a file; processNewLocalItem,
    // which can meet placeholders, tests for them itself.
    ItemType localItemType(const LocalInfo &localEntry)
    {
        return localEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
    }
}

// Expects item to carry the verdict of the server comparison already: its instruction and type are
// read first and then kept, refined or replaced. The query mode is a by-value copy, so changing it
// here affects just what is handed on for the children.
void ProcessDirectoryJob::processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode serverQueryForChildren)
{
    // With ParentNotChanged the server listing was not fetched, so an empty serverEntry proves
    // nothing and the journal record answers in its place.
    const bool noServerEntry = _serverQuery == ParentNotChanged ? !dbEntry.isValid() : !serverEntry.isValid();
    if (noServerEntry)
        serverQueryForChildren = ParentDontExist;

    // Must be read before the local checks below, because they overwrite the instruction.
    bool serverModified = item->_instruction == TREELAY_INSTRUCTION_NEW || item->_instruction == TREELAY_INSTRUCTION_SYNC
        || item->_instruction == TREELAY_INSTRUCTION_RENAME || item->_instruction == TREELAY_INSTRUCTION_TYPE_CHANGE;
    // If the local directory was not listed, localEntry is empty and the journal's type has to
    // tell whether a placeholder is there.
    const bool localPlaceholder = localEntry.isVirtualFile || (_localQuery == ParentNotChanged && isVirtualType(dbEntry._type));
    const ItemType typeFromRemote = item->_type;

    // A server change of a mere placeholder only refreshes the placeholder.
    if (serverModified && item->_type != ItemTypeVirtualFileDownload && localPlaceholder) {
        item->_instruction = TREELAY_INSTRUCTION_UPDATE_METADATA;
        item->_type = ItemTypeVirtualFile;
        // Cleared so that the steps below neither see a conflict nor mark the parent as having a
        // modified child because of a refresh.
        serverModified = false;
    }
    // A recorded placeholder stays one unless a real local file has taken its place or its
    // download was requested.
    if (isVirtualType(dbEntry._type) && (!localEntry.isValid() || localEntry.isVirtualFile)
        && typeFromRemote != ItemTypeVirtualFileDownload)
        item->_type = ItemTypeVirtualFile;
    if (serverModified)
        _hasModifiedChild = true;

    if (!localEntry.isValid()) {
        // Absence has to be proven only where a record exists and the directory was really listed;
        // otherwise there is no deletion to mistake it for. An entry reported here is not
        // finalized.
        if (dbEntry.isValid() && _localQuery != ParentNotChanged && reportUnlistedLocalEntry(path))
            return;
        // A false result means that just a stale record was cleared, so there is no item to
        // finalize.
        if (processLocalAbsent(item, path, serverEntry, dbEntry, noServerEntry, serverModified))
            finalizeItem(item, path, localEntry, serverEntry, serverQueryForChildren);
        return;
    }
    if (dbEntry.isValid()) {
        processLocalWithRecord(item, path, localEntry, serverEntry, dbEntry, noServerEntry, serverModified);
        finalizeItem(item, path, localEntry, serverEntry, serverQueryForChildren);
        return;
    }

    // No journal record, but a placeholder here and a file on the server. The placeholder branch
    // above has already turned the server's verdict into a metadata update, which the assertions
    // check.
    if (!noServerEntry && localEntry.isVirtualFile) {
        FHC_ASSERT(item->_instruction == TREELAY_INSTRUCTION_UPDATE_METADATA);
        FHC_ASSERT(item->_type == ItemTypeVirtualFile);
        finalizeItem(item, path, localEntry, serverEntry, serverQueryForChildren);
        return;
    }
    if (serverModified) {
        // Appeared on both sides.
        processFileConflict(item, path, localEntry, serverEntry, dbEntry);
        finalizeItem(item, path, localEntry, serverEntry, serverQueryForChildren);
        return;
    }
    // Does its own finalizing, since a possible move may have to wait for the network.
    processNewLocalItem(item, path, localEntry, serverEntry, serverQueryForChildren);
}

// Returns true if the entry exists or if its absence cannot be proven. Only ENOENT and ENOTDIR
// count as proof; with EACCES, for example, the file may well be there, so no deletion is derived
// from it.
bool ProcessDirectoryJob::reportUnlistedLocalEntry(const PathTuple &path)
{
    // The listing leaves out what it cannot sync (a socket, a pipe, a device):
    // such an entry still exists, and taking it for a deletion would remove the file on the server.
    QT_STATBUF st;
    const QByteArray localPath = QFile::encodeName(_discovery->_localDir + path._diskPath);
    const bool exists = QT_LSTAT(localPath.constData(), &st) == 0;
    // Copied at once, because later calls may overwrite errno. The value means something only if
    // the lstat call failed.
    const int statErrno = errno;
    if (!exists && (statErrno == ENOENT || statErrno == ENOTDIR))
        return false;
    // Zero stands for "exists but was not listed"; otherwise the error number tells why the entry
    // could not be examined.
    emitUnsyncableLocalItem(path, exists ? 0 : statErrno);
    return true;
}

// Maps inodes to journal paths so that processNewLocalItem can still recognise a folder whose
// record is gone. Must run before the records are deleted, as it reads the folders below from the
// journal.
void ProcessDirectoryJob::noteDroppedFolders(const SyncJournalFileRecord &folder)
{
    // Folders below it may have been moved out before it went.
    const auto note = [this](const SyncJournalFileRecord &record) {
        // An inode of 0 identifies nothing and would tie unrelated folders together.
        if (record.isDirectory() && record._inode != 0)
            _discovery->_droppedFolderInodes.insert(record._inode, QString::fromUtf8(record._path));
    };
    note(folder);
    _discovery->_journal->getFilesBelowPath(folder._path, note);
}

// Returns true if the caller is to finalize the item. Where no branch matches, the item keeps the
// verdict of the server comparison.
bool ProcessDirectoryJob::processLocalAbsent(const SyncFileItemPtr &item, const PathTuple &path, const RemoteInfo &serverEntry,
    const SyncJournalFileRecord &dbEntry, bool noServerEntry, bool serverModified)
{
    Q_UNUSED(serverEntry)
    if (_localQuery == ParentNotChanged && dbEntry.isValid()) {
        // Not listed because its directory did not change: absence says nothing.
        if (noServerEntry) {
            qCInfo(lcDisco) << "File" << item->_file << "is not anymore on server. Going to delete it locally.";
            item->_instruction = TREELAY_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (dbEntry._type == ItemTypeVirtualFileDehydration) {
            item->_direction = SyncFileItem::Down;
            item->_instruction = TREELAY_INSTRUCTION_SYNC;
            item->_type = ItemTypeVirtualFileDehydration;
        }
        return true;
    }

    if (noServerEntry) {
        // Missing on both sides, so there is nothing to transfer and just the journal needs
        // tidying.
        qCInfo(lcDisco) << "Stale DB entry";
        if (dbEntry.isDirectory())
            noteDroppedFolders(dbEntry);
        _discovery->_journal->deleteFileRecord(path._originalPath, true);
        return false;
    }
    if (dbEntry._type == ItemTypeVirtualFile && isVfsWithSuffix()) {
        // A deleted placeholder comes back.
        item->_instruction = TREELAY_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_type = ItemTypeVirtualFile;
    } else if (!serverModified && !dbEntry._ignoredChildrenRemote) {
        // A deletion goes up only if the server copy is unchanged. If the file was edited there
        // meanwhile, serverModified is true, this branch is skipped and the server's version comes
        // back down.
        qCInfo(lcDisco) << "File" << item->_file << "was deleted locally. Going to delete it on the server.";
        item->_instruction = TREELAY_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Up;
    }
    return true;
}

// The order of the checks matters: placeholders first, then unchanged entries, then a removed
// suffix, then conflicts, and local changes last. Each later check relies on the earlier ones
// having returned.
void ProcessDirectoryJob::processLocalWithRecord(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool noServerEntry, bool serverModified)
{
    item->_inode = localEntry.inode;
    // True if exactly one of the two is a folder, so a file that became a folder counts as much as
    // the reverse.
    const bool typeChange = localEntry.isDirectory != (dbEntry._type == ItemTypeDirectory);
    const bool dbVirtual = isVirtualType(dbEntry._type);
    // Both values must match exactly: a journal record of 500 bytes and a local file of 501 bytes
    // with the same time stamp count as changed.
    const bool sameMetadata = dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size;

    if (!typeChange && localEntry.isVirtualFile) {
        if (noServerEntry) {
            item->_instruction = TREELAY_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (!dbVirtual && isVfsWithSuffix()) {
            // The same time and size show that the file holds no unsynced edit, so its content may
            // be given up. With any difference the entry is left alone, as dropping the content
            // could lose work.
            if (sameMetadata) {
                qCInfo(lcDisco) << "Base file was renamed to virtual file:" << item->_file;
                item->_direction = SyncFileItem::Down;
                item->_instruction = TREELAY_INSTRUCTION_SYNC;
                item->_type = ItemTypeVirtualFileDehydration;
                addVirtualFileSuffix(item->_file);
                item->_renameTarget = item->_file;
            } else {
                qCInfo(lcDisco) << "Virtual file with non-virtual db entry, ignoring:" << item->_file;
                item->_instruction = TREELAY_INSTRUCTION_IGNORE;
            }
        }
        return;
    }

    // Time and size are not compared for folders, because they change as entries come and go; the
    // entries inside are judged on their own.
    if (!typeChange && (sameMetadata || localEntry.isDirectory)) {
        // Unchanged locally.
        if (noServerEntry) {
            qCInfo(lcDisco) << "File" << item->_file << "is not anymore on server. Going to delete it locally.";
            item->_instruction = TREELAY_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (dbEntry._type == ItemTypeVirtualFileDehydration || localEntry.type == ItemTypeVirtualFileDehydration) {
            item->_direction = SyncFileItem::Down;
            item->_instruction = TREELAY_INSTRUCTION_SYNC;
            item->_type = ItemTypeVirtualFileDehydration;
        } else if (!serverModified
            && (dbEntry._inode != localEntry.inode || _discovery->_syncOptions._vfs->needsMetadataUpdate(*item))) {
            // For instance a file replaced by a copy with the same time and size: the content
            // counts as unchanged, but the new inode must reach the journal or a later move would
            // not be recognised. Left out if the server changed, since this would replace the
            // pending download.
            item->_instruction = TREELAY_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
        }
        return;
    }

    // A suffix placeholder is one byte long. Same inode, same time and size 1 therefore mean it
    // was merely renamed, not replaced by real content.
    if (!typeChange && isVfsWithSuffix() && dbVirtual && !localEntry.isVirtualFile && dbEntry._inode == localEntry.inode
        && dbEntry._modtime == localEntry.modtime && localEntry.size == 1) {
        // The suffix was taken off a placeholder: its content is wanted.
        item->_direction = SyncFileItem::Down;
        if (noServerEntry) {
            // There is no content left on the server to fetch, so the one-byte remainder is
            // removed, as a plain file because it no longer bears the suffix.
            item->_instruction = TREELAY_INSTRUCTION_REMOVE;
            item->_type = ItemTypeFile;
        } else {
            item->_instruction = TREELAY_INSTRUCTION_SYNC;
            item->_type = ItemTypeVirtualFileDownload;
            item->_previousSize = 1;
        }
        return;
    }

    // Either both sides changed, or real content stands where the journal has a suffix
    // placeholder. Type changes with a modified server entry end here too, so the branch below
    // sees only those the server knows nothing of.
    if (serverModified || (isVfsWithSuffix() && dbVirtual)) {
        processFileConflict(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    if (typeChange) {
        item->_instruction = TREELAY_INSTRUCTION_TYPE_CHANGE;
        item->_direction = SyncFileItem::Up;
        // The checksum belonged to the former content and must not be sent with the new one.
        item->_checksumHeader.clear();
        item->_size = localEntry.size;
        item->_modtime = localEntry.modtime;
        item->_type = localItemType(localEntry);
        _hasModifiedChild = true;
        return;
    }

    // A time stamp of zero or less, where the journal has a real one, counts as lost. With 500
    // bytes in the journal, a local file of 300 bytes becomes a conflict, while one of 500 bytes
    // just gets the journal's time back.
    if (dbEntry._modtime > 0 && localEntry.modtime <= 0) {
        _hasModifiedChild = true;
        if (localEntry.size != dbEntry._fileSize) {
            // Other content under a lost time stamp: keep it as a conflict copy rather than overwrite it.
            item->_instruction = TREELAY_INSTRUCTION_CONFLICT;
            item->_direction = SyncFileItem::None;
            item->_previousSize = localEntry.size;
            item->_previousModtime = localEntry.modtime;
            return;
        }
        // Only the time stamp was lost: put the journal's back.
        item->_instruction = TREELAY_INSTRUCTION_SYNC;
        item->_direction = SyncFileItem::Down;
        item->_size = localEntry.size > 0 ? localEntry.size : dbEntry._fileSize;
        item->_modtime = dbEntry._modtime;
        item->_previousModtime = dbEntry._modtime;
        item->_type = localItemType(localEntry);
        return;
    }

    // Changed locally; deleted on the server meanwhile: uploaded again.
    item->_instruction = noServerEntry ? TREELAY_INSTRUCTION_NEW : TREELAY_INSTRUCTION_SYNC;
    item->_direction = SyncFileItem::Up;
    item->_checksumHeader.clear();
    item->_size = localEntry.size;
    item->_modtime = localEntry.modtime;
    _hasModifiedChild = true;

    // A mail file may get a new time stamp without new content. The cheap tests stand first, so
    // the file is read and hashed only if name, size and a recorded checksum make a match
    // possible.
    if (localEntry.name.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive) && localEntry.size == dbEntry._fileSize
        && !dbEntry._checksumHeader.isEmpty()
        && computeLocalChecksum(dbEntry._checksumHeader, _discovery->_localDir + path._diskPath, item)
        && item->_checksumHeader == dbEntry._checksumHeader) {
        qCInfo(lcDisco) << "NOTE: Checksums are identical, file did not actually change: " << path._diskPath;
        item->_instruction = TREELAY_INSTRUCTION_UPDATE_METADATA;
    }
}

// Hashes with the type named in the given header, so that the two headers can be compared
// directly. On false the item's checksum is untouched; on true it holds the new one, even if that
// differs from the given header.
bool ProcessDirectoryJob::computeLocalChecksum(const QByteArray &header, const QString &path, const SyncFileItemPtr &item) const
{
    const QByteArray type = parseChecksumHeaderType(header);
    if (type.isEmpty())
        return false;
    const QByteArray checksum = ComputeChecksum::computeNowOnFile(path, type);
    if (checksum.isEmpty())
        return false;
    item->_checksumHeader = makeChecksumHeader(type, checksum);
    return true;
}

// Ends in one of three ways: upload as new, a move settled at once because the source's removal
// was already queued, or a move settled later in the callback of confirmMoveSource.
void ProcessDirectoryJob::processNewLocalItem(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, QueryMode serverQueryForChildren)
{
    item->_instruction = TREELAY_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Up;
    item->_checksumHeader.clear();
    item->_size = localEntry.size;
    item->_modtime = localEntry.modtime;
    item->_type = localEntry.isDirectory ? ItemTypeDirectory : (localEntry.isVirtualFile ? ItemTypeVirtualFile : ItemTypeFile);
    _hasModifiedChild = true;

    SyncJournalFileRecord base;
    // A move within a file system keeps the inode, so a record with the same inode names the
    // likely source. Without a match base stays invalid.
    if (!_discovery->_journal->getFileRecordByInode(localEntry.inode, &base)) {
        dbError();
        return;
    }
    const QString sourcePath = QString::fromUtf8(base._path);
    // Captures by reference, so it must not outlive this call; the callback at the end repeats its
    // steps on copies.
    const auto finalizeAsNew = [&] {
        postProcessLocalNew(item, path, localEntry);
        finalizeItem(item, path, localEntry, serverEntry, serverQueryForChildren);
    };

    if (!base.isValid() && localEntry.isDirectory) {
        // Its record went earlier in this discovery; whatever the folder held,
        // partial downloads included, is here now all the same.
        const auto dropped = _discovery->_droppedFolderInodes.constFind(localEntry.inode);
        if (dropped != _discovery->_droppedFolderInodes.cend())
            _discovery->_localFolderMoves.insert(dropped.value(), path._diskPath);
    }
    if (!isMoveCandidate(item, path, localEntry, base, sourcePath)) {
        // Encrypted entries are never treated as moves, so the flag is carried over to the new
        // upload here.
        if (base._isE2eEncrypted)
            item->_isEncrypted = true;
        finalizeAsNew();
        return;
    }
    // The folder and all in it is at the new place, even if the server
    // never hears of the move.
    if (item->isDirectory())
        _discovery->_localFolderMoves.insert(sourcePath, path._diskPath);

    const MoveRights rights = checkMovePermissions(base._remotePerm, sourcePath, item->isDirectory());
    if (!rights.sourceOk || !rights.targetOk) {
        const auto text = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
        qCInfo(lcDisco) << "Move without permission to rename base file, "
                        << "source:" << text(rights.sourceOk) << ", target:" << text(rights.targetOk)
                        << ", targetNew:" << text(rights.targetNewOk);
        // Without the right to move, the entry is treated as new. If creating is allowed at the
        // target, upload and ordinary removal of the source replace the move; if not, the source's
        // removal has to be prevented below.
        finalizeAsNew();
        if (rights.targetNewOk)
            return;
        // Neither moved nor uploaded: the source must stay on the server.
        if (_discovery->findAndCancelDeletedJob(sourcePath).first) {
            qCInfo(lcDisco) << "Undid remove instruction on source" << sourcePath;
            _discovery->_journal->deleteFileRecord(sourcePath, true);
            // The next run brings it back from where it is on the server now:
            // a folder above it the server moved keeps no ETag that hides it.
            _discovery->_journal->schedulePathForRemoteDiscovery(_discovery->adjustRenamedPath(sourcePath, SyncFileItem::Down));
            _discovery->_anotherSyncNeeded = true;
        } else {
            qCInfo(lcDisco) << "Preventing future remove on source" << sourcePath;
            _discovery->_forbiddenDeletes.insert(sourcePath + QLatin1Char('/'), true);
        }
        return;
    }

    const auto cancelled = _discovery->findAndCancelDeletedJob(sourcePath);
    if (cancelled.first) {
        // With an unchanged ETag nothing below the folder changed on the server, so the children
        // can be compared with the journal without listing them.
        serverQueryForChildren = cancelled.second == base._etag ? ParentNotChanged : NormalQuery;
        // Must precede finalizing: it rewrites path to the source's journal and server paths.
        performLocalRename(item, path, base, sourcePath);
        finalizeItem(item, path, localEntry, serverEntry, serverQueryForChildren);
        return;
    }

    // Confirm on the server that the source is what the journal knows.
    ++_pendingOperations;
    // The server may have moved a parent folder in this same run, so the source is looked up where
    // it is now.
    QString serverSource = _discovery->_remoteFolder + _discovery->adjustRenamedPath(sourcePath, SyncFileItem::Down);
    // The placeholder suffix exists only locally; the server knows the plain name.
    if (isVfsWithSuffix() && isVirtualType(base._type))
        chopVirtualFileSuffix(serverSource);
    // Runs after this method has returned, hence the copies; mutable because performLocalRename
    // changes its copy of path.
    confirmMoveSource(serverSource, base, item->isDirectory(), [=](bool sameItem, const QByteArray &etag) mutable {
        QueryMode childrenQuery = serverQueryForChildren;
        // Another entry may have claimed the source while the request was under way, so the
        // earlier check in isMoveCandidate is not enough.
        if (sameItem && !_discovery->isMoveSourceTaken(sourcePath)) {
            // The source's directory may have been visited during the wait and its removal queued,
            // which would now delete what is being moved.
            _discovery->findAndCancelDeletedJob(sourcePath);
            performLocalRename(item, path, base, sourcePath);
            childrenQuery = etag == base._etag ? ParentNotChanged : NormalQuery;
        } else {
            qCInfo(lcDisco) << "Can't rename because the etag has changed or the directory is gone" << sourcePath;
            postProcessLocalNew(item, path, localEntry);
        }
        processFileFinalize(item, path, item->isDirectory(), NormalQuery, childrenQuery);
        --_pendingOperations;
        scheduleMoreJobsSoon();
    });
}

// Files are confirmed by an unchanged ETag, folders by their id. The callback also receives the
// current ETag, from which the caller sees whether the folder's children changed.
void ProcessDirectoryJob::confirmMoveSource(const QString &serverSource, const SyncJournalFileRecord &base, bool isDirectory,
    const std::function<void(bool sameItem, const QByteArray &etag)> &answer)
{
    if (!isDirectory) {
        auto job = new RequestEtagJob(_discovery->_account, serverSource, this);
        connect(job, &RequestEtagJob::finishedWithResult, this, [=](const HttpResult<QByteArray> &etag) {
            answer(etag && *etag == base._etag, etag ? *etag : QByteArray());
        });
        job->start();
        return;
    }
    // A folder's ETag changes with anything below it, so it cannot tell
    // whether the folder is still there: its file id does. A file or another
    // folder that took the old name must not be moved in its place.
    const QByteArray idProperty = QByteArray(fhNamespaceUri) + ":id";
    auto job = new PropfindJob(_discovery->_account, serverSource, this);
    job->setProperties({ QByteArrayLiteral("getetag"), idProperty });
    connect(job, &PropfindJob::result, this, [=](const QVariantMap &values) {
        const QByteArray etagText = values.value(QStringLiteral("getetag")).toByteArray();
        const QByteArray etag = parseEtag(etagText.constData());
        const QByteArray fileId = values.value(QStringLiteral("id")).toByteArray();
        // A missing id on either side cannot disprove the match and is accepted; only two known,
        // different ids do.
        const bool sameId = fileId.isEmpty() || base._fileId.isEmpty() || fileId == base._fileId;
        answer(!etag.isEmpty() && sameId, etag);
    });
    // Any failure counts as "not the same", and the entry is then uploaded as new.
    connect(job, &PropfindJob::finishedWithError, this, [=] { answer(false, QByteArray()); });
    job->start();
}

// Rules out a move at the first mismatch. An inode alone is not enough, since file systems reuse
// the number once a file is deleted. As a side effect the item may receive a freshly computed
// checksum.
bool ProcessDirectoryJob::isMoveCandidate(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
    const SyncJournalFileRecord &base, const QString &sourcePath)
{
    if (!base.isValid()) {
        qCInfo(lcDisco) << "Not a move, no item in db with inode" << localEntry.inode;
        return false;
    }
    if (base._isE2eEncrypted || _insideEncryptedTree)
        return false;
    if (base.isDirectory() != item->isDirectory()) {
        qCInfo(lcDisco) << "Not a move, types don't match" << base._type << item->_type << localEntry.type;
        return false;
    }
    // Folders and placeholders are exempt: a folder's time changes with its entries, and a
    // placeholder's local size is not that of its content.
    if (!localEntry.isDirectory && !isVirtualType(base._type)
        && (base._modtime != localEntry.modtime || base._fileSize != localEntry.size)) {
        qCInfo(lcDisco) << "Not a move, mtime or size differs, "
                        << "modtime:" << base._modtime << localEntry.modtime << ", "
                        << "size:" << base._fileSize << localEntry.size;
        return false;
    }
    if (QFileInfo::exists(_discovery->_localDir + sourcePath)) {
        // On a case-preserving file system "Photo.jpg" still seems to exist after a rename to
        // "photo.jpg", because both names reach the same file.
        const bool caseOnlyRename = Utility::fsCasePreserving()
            && sourcePath.compare(path._diskPath, Qt::CaseInsensitive) == 0 && sourcePath != path._diskPath;
        if (!caseOnlyRename) {
            qCInfo(lcDisco) << "Not a move, base file still exists at" << sourcePath;
            return false;
        }
    }
    if (!base._checksumHeader.isEmpty() && base._type == ItemTypeFile && item->_type == ItemTypeFile) {
        // If the checksum cannot be computed, the test is passed over and the move stays possible.
        if (computeLocalChecksum(base._checksumHeader, _discovery->_localDir + path._originalPath, item)) {
            qCInfo(lcDisco) << "checking checksum of potential rename " << path._originalPath << item->_checksumHeader
                            << base._checksumHeader;
            if (item->_checksumHeader != base._checksumHeader) {
                qCInfo(lcDisco) << "Not a move, checksums differ";
                return false;
            }
        }
    }
    // Hard links share an inode, so two new entries can point to one source; the first takes it
    // and the next is uploaded as new.
    if (_discovery->isRenameSource(sourcePath)) {
        qCInfo(lcDisco) << "Not a move, base path already renamed";
        return false;
    }
    // Its removal is decided already, with all that was in its folder.
    if (_discovery->isInsideStartedDeletion(sourcePath)) {
        qCInfo(lcDisco) << "Not a move, the source's removal was already looked into";
        return false;
    }
    return true;
}

// Changes path as well as item. If A/x was moved locally to C/x while the server renamed A to B,
// _file becomes B/x, _originalFile A/x and the rename target C/x.
void ProcessDirectoryJob::performLocalRename(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base,
    const QString &sourcePath)
{
    const QString adjustedSource = _discovery->adjustRenamedPath(sourcePath, SyncFileItem::Down);
    _discovery->_localRenames.insert(sourcePath, path._targetPath);
    item->_renameTarget = path._targetPath;
    path._serverPath = adjustedSource;
    item->_file = adjustedSource;
    path._originalPath = sourcePath;
    item->_originalFile = sourcePath;
    item->_modtime = base._modtime;
    item->_inode = base._inode;
    item->_instruction = TREELAY_INSTRUCTION_RENAME;
    item->_direction = SyncFileItem::Up;
    item->_fileId = base._fileId;
    item->_remotePerm = base._remotePerm;
    item->_etag = base._etag;
    item->_type = base._type;
    // Pending requests are not carried by the rename: a requested download falls back to
    // placeholder, a requested dehydration to a full file.
    if (item->_type == ItemTypeVirtualFileDownload)
        item->_type = ItemTypeVirtualFile;
    if (item->_type == ItemTypeVirtualFileDehydration)
        item->_type = ItemTypeFile;
    qCInfo(lcDisco) << "Rename detected (up) " << item->_file << " -> " << item->_renameTarget;
}

// Catches new entries that hold no content to upload, namely placeholders without a journal
// record. Must run before finalizing, as it may turn the upload into a local removal or an ignored
// item.
void ProcessDirectoryJob::postProcessLocalNew(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry)
{
    Vfs *vfs = _discovery->_syncOptions._vfs.data();
    if (vfs->mode() == Vfs::Off)
        return;
    const bool isFile = localEntry.isVirtualFile && !localEntry.isDirectory;
    const bool isCfApiDirectory = localEntry.isDirectory && vfs->mode() == Vfs::WindowsCfApi;
    if (!isFile && !isCfApiDirectory)
        return;
    if (item->_instruction != TREELAY_INSTRUCTION_NEW) {
        qCWarning(lcDisco) << "Trying to wipe a virtual item" << path._diskPath << " with item->_instruction" << item->_instruction;
        return;
    }

    bool dehydrated = false;
    Optional<VfsItemAvailability> availability;
    Optional<PinState> pinState;
    if (isFile) {
        dehydrated = vfs->isDehydratedPlaceholder(_discovery->_localDir + path._diskPath);
        // For files the pin state plays no part; a fixed value keeps them from leaving at the
        // "nothing known" check below.
        pinState = PinState::Unspecified;
    } else {
        const auto result = vfs->availability(path._diskPath);
        // A failed query leaves availability empty, which the checks below treat as unknown.
        if (result)
            availability = *result;
        pinState = vfs->pinState(path._diskPath);
    }

    const bool pinnedOnlineOnly = pinState && *pinState == PinState::OnlineOnly;
    const auto wipe = [&](bool folder) {
        if (folder) {
            qCInfo(lcDisco) << "Wiping virtual folder without db entry for" << path._diskPath;
            emit _discovery->addErrorToGui(SyncFileItem::SoftError,
                tr("Conflict when uploading a folder. It's going to get cleared!"), path._diskPath);
        } else {
            qCInfo(lcDisco) << "Wiping virtual file without db entry for" << path._diskPath;
            emit _discovery->addErrorToGui(SyncFileItem::SoftError,
                tr("Conflict when uploading a file. It's going to get removed!"), path._diskPath);
        }
        item->_instruction = TREELAY_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
        _hasModifiedChild = false;
    };

    // Reached only by folders about which nothing could be learned; they stay new and are
    // uploaded.
    if (!dehydrated && !availability && !pinState)
        return;
    if (availability && *availability == VfsItemAvailability::OnlineOnly) {
        wipe(true);
        return;
    }
    // Takes the cases in which content may be present. A folder with known availability stays new
    // and is uploaded; a file that is not dehydrated, or a folder of unknown availability not
    // pinned online-only, is ignored.
    if (!dehydrated && (availability || !pinnedOnlineOnly)) {
        if (isFile || !availability) {
            qCWarning(lcDisco) << "Virtual file without db entry for" << path._diskPath << "but looks odd, keeping";
            item->_instruction = TREELAY_INSTRUCTION_IGNORE;
        } else {
            qCInfo(lcDisco) << "Virtual directory without db entry for" << path._diskPath
                            << "but it contains hydrated file(s), so let's keep it and reupload.";
        }
        return;
    }
    if (!availability && pinnedOnlineOnly) {
        wipe(true);
        return;
    }
    // Only dehydrated files get this far, as all folder cases have returned above.
    wipe(false);
}

} // namespace FHC
