/*
 * Decides what a sync does with a directory entry by comparing what the disk, the server and the
 * journal say about it. processFile builds an item from the journal record, drops or ignores
 * special cases, then sends an entry with server data through the remote analysis and the rest
 * straight to the local one. An entry known to neither journal nor disk is first tried as a
 * rename, matched by file id. The ETag request for a rename source and the selective sync check
 * for a new folder answer through callbacks; _pendingOperations counts them meanwhile, and the
 * callbacks finish the item themselves. The steps fill in the same item, so later ones depend on
 * the type and instruction set before.
 */
#include "engine/processdirectoryjob.h"

#include "common/filesystembase.h"
#include "common/journal/syncjournaldb.h"
#include "common/vfs/vfs.h"
#include "engine/discoveryphase.h"
#include "network/jobs/requestetagjob.h"
#include "treelay/vio/treelay_vio_local.h"

#include <QFileInfo>

namespace FHC {

namespace {
    // Encrypted content carries a 16-byte authentication tag after the data.
    constexpr qint64 e2eTagSize = 16;

    // A folder whose removal is decided already had its contents decided as
    // removals with it, so it cannot move any more. A file's own removal can
    // still be called off, or is not decided yet, so it may still move.
    bool removalHoldsSource(const DiscoveryPhase &discovery, const SyncJournalFileRecord &source)
    {
        return source.isDirectory() && discovery.isInsideStartedDeletion(QString::fromUtf8(source._path));
    }
}

// A side that was not queried because its parent is unchanged counts as the same, since the
// journal stands in for it. processFile uses the answer just to choose a log level, not to decide
// about syncing.
bool ProcessDirectoryJob::looksUnchanged(const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry) const
{
    if (!dbEntry.isValid())
        return false;
    // A directory needs only to still be a directory; its time and size are not compared. A file
    // must match in both: recorded as 100 bytes and now 101, it counts as changed even with the
    // same time.
    const bool localSame = _localQuery == ParentNotChanged
        || (localEntry.isValid() && localEntry.isDirectory == dbEntry.isDirectory()
            && (localEntry.isDirectory || (localEntry.modtime == dbEntry._modtime && localEntry.size == dbEntry._fileSize)));
    const bool serverSame = _serverQuery == ParentNotChanged || (serverEntry.isValid() && serverEntry.etag == dbEntry._etag);
    return localSame && serverSame;
}

void ProcessDirectoryJob::processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
    const SyncJournalFileRecord &dbEntry)
{
    // "db" marks a side that was not queried, so that the log does not make it look like a missing
    // entry.
    const auto valid = [](bool isValid, QueryMode mode) {
        return isValid ? QStringLiteral("true") : (mode == ParentNotChanged ? QStringLiteral("db") : QStringLiteral("false"));
    };
    // A run over a large folder that finds one change must not log a line per
    // file: what the journal stands for unchanged goes to the debug level, which
    // is off by default for this category.
    const bool unchanged = looksUnchanged(localEntry, serverEntry, dbEntry);
    // The level is tested before the text is built, which spares the formatting for entries that
    // would not be logged.
    if (unchanged ? lcDisco().isDebugEnabled() : lcDisco().isInfoEnabled()) {
        QString line;
        QDebug(&line).nospace()
            << "Processing " << path._originalPath << " | valid: " << dbEntry.isValid() << "/"
            << valid(localEntry.isValid(), _localQuery) << "/" << valid(serverEntry.isValid(), _serverQuery)
            << " | mtime: " << dbEntry._modtime << "/" << localEntry.modtime << "/" << serverEntry.modtime
            << " | size: " << dbEntry._fileSize << "/" << localEntry.size << "/" << serverEntry.size
            << " | etag: " << dbEntry._etag << "//" << serverEntry.etag << " | checksum: " << dbEntry._checksumHeader
            << "//" << serverEntry.checksumHeader << " | perm: " << dbEntry._remotePerm.toString() << "//"
            << serverEntry.remotePerm.toString() << " | fileid: " << dbEntry._fileId << "//" << serverEntry.fileId
            << " | inode: " << dbEntry._inode << "/" << localEntry.inode << " | type: " << dbEntry._type << "/"
            << localEntry.type << "/" << (serverEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile)
            << " | e2ee: " << dbEntry._isE2eEncrypted << "/" << serverEntry.isE2eEncrypted
            << " | e2eeMangledName: " << dbEntry._e2eMangledName << "/" << serverEntry.e2eMangledName;
        if (unchanged)
            qCDebug(lcDisco).noquote() << line;
        else
            qCInfo(lcDisco).noquote() << line;
    }

    // This only warns, and processing goes on: a file copied in with its old time kept looks just
    // like this and is still handled as a local file.
    if (localEntry.isValid() && !serverEntry.isValid() && !dbEntry.isValid() && localEntry.modtime < _lastSyncTime) {
        qCWarning(lcDisco) << "File" << path._originalPath
                           << "was modified before the last sync run and is not in the sync journal and server";
    }

    // The entry was already matched to a new path. Going on would take its absence here for a
    // removal and work against the rename. The opposite order, removal seen first, is covered by
    // findAndCancelDeletedJob in detectRemoteRename.
    if (_discovery->isRenameSource(path._originalPath)) {
        qCDebug(lcDisco) << "Ignoring renamed" << path._originalPath;
        return;
    }

    // Starting from the journal record means a field that no later step sets keeps its last synced
    // value.
    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path._targetPath;
    item->_originalFile = path._originalPath;
    item->_previousSize = dbEntry._fileSize;
    item->_previousModtime = dbEntry._modtime;
    // renameName is a bare name, so the parent's path is put in front: "b.txt" in folder "A"
    // becomes "A/b.txt". At the root there is no _dirItem and the name stands alone.
    if (!localEntry.renameName.isEmpty())
        item->_renameTarget = _dirItem ? _dirItem->_file + QLatin1Char('/') + localEntry.renameName : localEntry.renameName;

    // The placeholder was replaced by the real file.
    if (dbEntry._type == ItemTypeVirtualFile && localEntry.type == ItemTypeFile && localEntry.modtime == dbEntry._modtime)
        item->_type = ItemTypeFile;
    // Hydration and dehydration requests are decided anew.
    if (item->_type == ItemTypeVirtualFileDownload)
        item->_type = ItemTypeVirtualFile;
    if (item->_type == ItemTypeVirtualFileDehydration)
        item->_type = ItemTypeFile;

    // In suffix mode the name marks a placeholder, so a real file with that ending could not be
    // told from one. This catches such a name on the server, and a local placeholder whose journal
    // record is a real file that already bears the suffix.
    if (isVfsWithSuffix()
        && (hasVirtualFileSuffix(serverEntry.name)
            || (localEntry.isVirtualFile && !isVirtualType(dbEntry._type) && hasVirtualFileSuffix(QString::fromUtf8(dbEntry._path))))) {
        item->_instruction = TREELAY_INSTRUCTION_IGNORE;
        item->_errorString = tr("File has extension reserved for virtual files.");
        // The folder holds something that is not synced, so it must be kept.
        _hasIgnoredChild = true;
        emit _discovery->itemDiscovered(item);
        return;
    }

    if (serverEntry.isValid()) {
        processFileAnalyzeRemoteInfo(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    // With the server folder not listed there is no server entry, and the remote analysis that
    // normally turns a download request into a sync is skipped. The request is therefore honoured
    // here, provided the placeholder is on disk or the disk was not queried.
    if (_serverQuery == ParentNotChanged && dbEntry.isValid()
        && (dbEntry._type == ItemTypeVirtualFileDownload || localEntry.type == ItemTypeVirtualFileDownload)
        && (localEntry.isValid() || _localQuery == ParentNotChanged)) {
        item->_direction = SyncFileItem::Down;
        item->_instruction = TREELAY_INSTRUCTION_SYNC;
        item->_type = ItemTypeVirtualFileDownload;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQuery);
}

// The order of the cases matters: missing data, no journal record, changed type, requested
// download, changed content, and last the checks on metadata. The first that fits sets the
// instruction.
void ProcessDirectoryJob::processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    // From here on the item holds the server's values in place of the journal's, so the
    // comparisons below must read dbEntry and not the item.
    item->_checksumHeader = serverEntry.checksumHeader;
    item->_fileId = serverEntry.fileId;
    item->_remotePerm = serverEntry.remotePerm;
    item->_type = serverEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
    item->_etag = serverEntry.etag;
    item->_directDownloadUrl = serverEntry.directDownloadUrl;
    item->_directDownloadCookies = serverEntry.directDownloadCookies;
    item->_isEncrypted = serverEntry.isE2eEncrypted;
    // The cut is one less than the length of _remoteFolder to suit a mangled name without a
    // leading slash: for "/Docs/" five characters go, and "Docs/x/y" becomes "x/y".
    item->_encryptedFileName = serverEntry.e2eMangledName.isEmpty()
        ? QString()
        : serverEntry.e2eMangledName.mid(_discovery->_remoteFolder.size() - 1);

    // The gaps are gathered first so that one message names them together. The entry then stops
    // here, because the comparisons below need the ETag and permissions, and the rename search
    // needs the file id.
    QStringList missing;
    if (serverEntry.size == -1)
        missing.append(tr("size"));
    if (serverEntry.remotePerm.isNull())
        missing.append(tr("permission"));
    if (serverEntry.etag.isEmpty())
        missing.append(QStringLiteral("ETag"));
    if (serverEntry.fileId.isEmpty())
        missing.append(tr("file id"));
    if (!missing.isEmpty()) {
        item->_instruction = TREELAY_INSTRUCTION_ERROR;
        item->_errorString = tr("Server reported no %1").arg(missing.join(QStringLiteral(", ")));
        _hasIgnoredChild = true;
        emit _discovery->itemDiscovered(item);
        return;
    }

    const bool e2ePlaceholder = isVirtualType(dbEntry._type) && !dbEntry._e2eMangledName.isEmpty();
    // The placeholder should show the size of the plain data: 116 bytes on the server give 100.
    // The bound keeps the result from going negative: 16 gives 0, while 15 is left as it is.
    const qint64 sizeOnServer = e2ePlaceholder && serverEntry.size > 15 ? serverEntry.size - e2eTagSize : serverEntry.size;
    // A journal size equal to the server's still includes the tag. With 116 on the server, a
    // record of 116 needs the update and one of 100 does not.
    const bool placeholderSizeNeedsUpdate = e2ePlaceholder && serverEntry.size > 15 && serverEntry.size == dbEntry._fileSize;

    if (!dbEntry.isValid()) {
        item->_instruction = TREELAY_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_modtime = serverEntry.modtime;
        item->_size = serverEntry.size;
        // Something already on disk under this name rules out moving another file here, so the
        // rename search is left to entries the disk lacks.
        if (localEntry.isValid())
            processFileNewOnServer(item, path, localEntry, serverEntry, dbEntry);
        else
            detectRemoteRename(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    // A disk that was not queried counts as present, because its unchanged parent lets the journal
    // speak for it.
    const bool localPresent = localEntry.isValid() || _localQuery == ParentNotChanged;
    // This comes first because the later cases take both sides to be of the same kind.
    if (serverEntry.isDirectory != (dbEntry._type == ItemTypeDirectory)) {
        item->_instruction = TREELAY_INSTRUCTION_TYPE_CHANGE;
        item->_direction = SyncFileItem::Down;
        item->_modtime = serverEntry.modtime;
        item->_size = sizeOnServer;
    } else if ((dbEntry._type == ItemTypeVirtualFileDownload || localEntry.type == ItemTypeVirtualFileDownload) && localPresent) {
        // A requested download comes before the ETag check, so it happens even if the server's
        // version is unchanged. A placeholder that is gone from disk does not get here.
        item->_direction = SyncFileItem::Down;
        item->_instruction = TREELAY_INSTRUCTION_SYNC;
        item->_type = ItemTypeVirtualFileDownload;
        // What comes down is the listed version, which may be newer than the placeholder.
        item->_size = sizeOnServer;
    } else if (dbEntry._etag != serverEntry.etag || (dbEntry._modtime <= 0 && serverEntry.modtime > 0)) {
        item->_direction = SyncFileItem::Down;
        item->_modtime = serverEntry.modtime;
        item->_size = sizeOnServer;
        // A folder only takes over new metadata, as its children are judged on their own. A file
        // changed on the server but missing on disk becomes new, so the server's change wins over
        // the local removal.
        if (serverEntry.isDirectory)
            item->_instruction = TREELAY_INSTRUCTION_UPDATE_METADATA;
        else
            item->_instruction = localPresent ? TREELAY_INSTRUCTION_SYNC : TREELAY_INSTRUCTION_NEW;
    } else if (dbEntry._remotePerm == serverEntry.remotePerm && dbEntry._fileId == serverEntry.fileId && !placeholderSizeNeedsUpdate) {
        // Unchanged on the server: a sub-directory needs no listing there.
        QueryMode serverQueryForChildren = ParentNotChanged;
        // Encrypted folders may hold placeholders recorded with the tag included, yet an unchanged
        // folder would not be listed and their sizes would stay. The sum below finds such folders.
        // A real file of 100 bytes counts as 116 and an old placeholder as its recorded 116,
        // giving 232, the server's folder size. Had the placeholder been recorded as 100, the sum
        // would be 216 and no listing is asked for.
        if (_discovery->_syncOptions._vfs->mode() != Vfs::Off && dbEntry._type == ItemTypeDirectory && dbEntry._isE2eEncrypted) {
            qint64 localFolderSize = 0;
            const bool ok = _discovery->_journal->listFilesInPath(dbEntry._path, [&](const SyncJournalFileRecord &rec) {
                if (rec._type == ItemTypeFile || rec._type == ItemTypeVirtualFileDehydration)
                    localFolderSize += rec._fileSize + e2eTagSize;
                else if (isVirtualType(rec._type))
                    localFolderSize += rec._fileSize;
            });
            // A failed journal read gives an incomplete sum, and a sum of zero would match an
            // empty folder; neither may cause a listing.
            if (ok && localFolderSize != 0 && localFolderSize == serverEntry.sizeOfFolder) {
                qCInfo(lcDisco) << "Migration of E2EE folder " << path._originalPath
                                << " from older version to the one, supporting the implicit VFS hydration.";
                // Listing the children gives them server entries, which the size check for
                // placeholders needs.
                serverQueryForChildren = NormalQuery;
            }
        }
        processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, serverQueryForChildren);
        return;
    } else if (placeholderSizeNeedsUpdate) {
        qCDebug(lcDisco) << "Migrating the E2EE VFS placeholder " << path._originalPath << " from older version. The old size is "
                         << item->_size << ". The new size is " << sizeOnServer;
        item->_size = sizeOnServer;
        item->_instruction = TREELAY_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
    } else {
        // Permissions or file id changed.
        item->_instruction = TREELAY_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQuery);
}

// Looks for journal records with the new entry's file id and takes one as the source if it is
// unchanged on disk and gone from the server. Without such a source the item stays new and is
// handled as a download.
void ProcessDirectoryJob::detectRemoteRename(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    bool done = false;
    bool async = false;
    // Setting done ends the search, while a plain return only rejects this record and lets another
    // with the same file id be tried.
    const auto examine = [&](const SyncJournalFileRecord &base) {
        if (done || !base.isValid())
            return;
        if (base._type == ItemTypeVirtualFileDehydration) {
            done = true;
            return;
        }
        // The type is carried over so that processFileNewOnServer, which turns only plain files
        // into placeholders, leaves the requested download in place.
        if (base._type == ItemTypeVirtualFileDownload) {
            item->_type = ItemTypeVirtualFileDownload;
            done = true;
            return;
        }
        if (base.isDirectory() != item->isDirectory()) {
            qCInfo(lcDisco) << "file types different, not a rename";
            done = true;
            return;
        }
        // A file must have the same content to count as moved. For a folder the ETag may differ,
        // since changes inside it can alter it.
        if (!serverEntry.isDirectory && base._etag != serverEntry.etag) {
            qCInfo(lcDisco) << "file etag different, not a rename";
            done = true;
            return;
        }
        const QString sourcePath = QString::fromUtf8(base._path);
        if (_discovery->isRenameSource(sourcePath)) {
            qCInfo(lcDisco) << "folder already has a rename entry, skipping";
            return;
        }
        if (removalHoldsSource(*_discovery, base)) {
            qCInfo(lcDisco) << "Source's removal already looked into, not a rename" << sourcePath;
            done = true;
            return;
        }
        if (!base._e2eMangledName.isEmpty()) {
            qCWarning(lcDisco) << "Encrypted file can not rename";
            done = true;
            return;
        }
        // The journal holds the path from before this run's renames; the adjusted path is where
        // the source is looked for on disk.
        const QString adjustedSource = _discovery->adjustRenamedPath(sourcePath, SyncFileItem::Up);
        const QString localSource = _discovery->_localDir + adjustedSource;
        if (base.isDirectory()) {
            if (!QFileInfo(localSource).isDir()) {
                qCInfo(lcDisco) << "Local directory does not exist anymore." << adjustedSource;
                return;
            }
        } else {
            treelay_file_stat_t stat;
            if (treelay_vio_local_stat(localSource, &stat) != 0) {
                qCInfo(lcDisco) << "Local file does not exist anymore." << adjustedSource;
                return;
            }
            // A file edited since the last sync must not be moved as if it held the server's
            // content. Either a different time or a different size is enough to reject it.
            if (stat.modtime != base._modtime || stat.size != base._fileSize || stat.type == ItemTypeDirectory) {
                qCInfo(lcDisco) << "File has changed locally, not a rename." << sourcePath;
                return;
            }
        }
        if (isVirtualType(base._type))
            item->_type = ItemTypeVirtualFile;

        // Set before the outcome is known, so that no second record starts a request or a rename
        // while this one is open.
        done = true;
        // A removal already found for the source shows that it is gone, so the server need not be
        // asked. Cancelling it keeps the file on disk for the move.
        if (_discovery->findAndCancelDeletedJob(sourcePath).first) {
            performRemoteRename(item, path, base);
            return;
        }

        // Only a source that is gone on the server makes this a rename.
        async = true;
        ++_pendingOperations;
        auto job = new RequestEtagJob(_discovery->_account, _discovery->_remoteFolder + sourcePath, this);
        // The answer comes after this function has returned, so the lambda copies what it uses,
        // the journal record included. It is mutable because performRemoteRename rewrites its copy
        // of the path.
        connect(job, &RequestEtagJob::finishedWithResult, this,
            [=](const HttpResult<QByteArray> &etag) mutable {
                --_pendingOperations;
                scheduleMoreJobsSoon();
                // Only a 404 proves that the source is gone; success means it still exists, and
                // other errors leave it open. The last two checks are repeated because another
                // entry may have claimed the source, or its folder's removal may have started,
                // during the wait.
                if (etag || etag.error().code != 404 || _discovery->isRenameSource(sourcePath) || removalHoldsSource(*_discovery, base)) {
                    processFileNewOnServer(item, path, localEntry, serverEntry, dbEntry);
                    return;
                }
                // The source's removal may have been found while the request was out, and must be
                // withdrawn before the rename is entered.
                _discovery->findAndCancelDeletedJob(sourcePath);
                performRemoteRename(item, path, base);
                // Something arrived here: a folder replaced by a file or deleted locally must come back.
                _hasModifiedChild = true;
                processFileFinalize(item, path, item->isDirectory(), NormalQuery, _serverQuery);
            });
        job->start();
    };

    if (!_discovery->_journal->getFileRecordsByFileId(serverEntry.fileId, examine)) {
        dbError();
        return;
    }
    // The callback now finishes the item; going on here would process it twice.
    if (async)
        return;
    // An instruction that is still new means no record qualified, as performRemoteRename would
    // have replaced it.
    if (item->_instruction == TREELAY_INSTRUCTION_NEW) {
        processFileNewOnServer(item, path, localEntry, serverEntry, dbEntry);
        return;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQuery);
}

// Turns the new item into a move of the local source. The path is taken by reference because the
// caller must go on with the source's original and disk paths, while _targetPath keeps the new
// place.
void ProcessDirectoryJob::performRemoteRename(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base)
{
    const QString sourcePath = QString::fromUtf8(base._path);
    const QString adjustedSource = _discovery->adjustRenamedPath(sourcePath, SyncFileItem::Up);
    // The key is the journal path, not the adjusted one, matching what isRenameSource is asked
    // with.
    _discovery->_remoteRenames.insert(sourcePath, path._targetPath);
    // The file on disk is moved, not downloaded, so its recorded time and inode still apply.
    item->_modtime = base._modtime;
    item->_inode = base._inode;
    item->_instruction = TREELAY_INSTRUCTION_RENAME;
    item->_direction = SyncFileItem::Down;
    item->_renameTarget = path._targetPath;
    item->_file = adjustedSource;
    item->_originalFile = sourcePath;
    path._originalPath = sourcePath;
    path._diskPath = adjustedSource;
    qCInfo(lcDisco) << "Rename detected (down) " << item->_file << " -> " << item->_renameTarget;
}

void ProcessDirectoryJob::processFileNewOnServer(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    if (serverEntry.isDirectory) {
        // Raised before the call, so that the count is right even if the callback runs at once.
        ++_pendingOperations;
        _discovery->checkSelectiveSyncNewFolder(path._serverPath, serverEntry.remotePerm, [=](bool heldBack) {
            --_pendingOperations;
            // A folder held back gets no further analysis in this run, so neither it nor its
            // contents are fetched from here.
            if (!heldBack)
                processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQuery);
            scheduleMoreJobsSoon();
        });
        return;
    }

    const Vfs::Mode vfsMode = _discovery->_syncOptions._vfs->mode();
    // Only a plain file that is not yet on disk becomes a placeholder. A folder pinned as always
    // local needs the content, and so does an exclude file, whose rules must be readable.
    if (!localEntry.isValid() && item->_type == ItemTypeFile && vfsMode != Vfs::Off && _folderPinState != PinState::AlwaysLocal
        && !FileSystem::isExcludeFile(item->_file)) {
        item->_type = ItemTypeVirtualFile;
        if (isVfsWithSuffix())
            addVirtualFileSuffix(path._originalPath);
    }
    // Records the size without the tag, 100 for 116 on the server, so the size update for older
    // placeholders does not apply to it on a later run.
    if (vfsMode != Vfs::Off && !item->_encryptedFileName.isEmpty())
        item->_size = serverEntry.size - e2eTagSize;
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQuery);
}

} // namespace FHC
