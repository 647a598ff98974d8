/*
 * Converts sync items to and from journal rows and defines the order in which items are sorted. A
 * finished item becomes a row under its destination, with the type of its finished state and an
 * inode reread from disk; a row becomes a fresh item that carries the stored metadata but no
 * decision yet. The two conversions are not exact inverses, because a rename target and a
 * transitional type do not survive the trip through a row.
 */
#include "engine/syncfileitem.h"

#include "common/journal/syncjournalfilerecord.h"
#include "config/filesystem.h"

#include <QLoggingCategory>

#include <algorithm>

namespace FHC {

Q_LOGGING_CATEGORY(lcFileItem, "tidewell.sync.fileitem", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFileItemTrace, "trace.tidewell.sync.fileitem", QtInfoMsg)

SyncFileItem::SyncFileItem()
    : _type(ItemTypeSkip)
    , _direction(None)
    , _serverHasIgnoredFiles(false)
    , _hasBlacklistEntry(false)
    , _errorMayBeBlacklisted(false)
    , _status(NoStatus)
    , _isRestoration(false)
    , _isSelectiveSync(false)
    , _isEncrypted(false)
{
}

namespace {

    // A hydration in progress is a file once done; a dehydration is a placeholder.
    ItemType journalType(ItemType type)
    {
        // Stored unmapped, a transitional type would come back through fromSyncJournalFileRecord()
        // as though the transfer were still pending.
        switch (type) {
        case ItemTypeVirtualFileDownload:
            return ItemTypeFile;
        case ItemTypeVirtualFileDehydration:
            return ItemTypeVirtualFile;
        default:
            return type;
        }
    }

} // namespace

SyncJournalFileRecord SyncFileItem::toSyncJournalFileRecordWithInode(const QString &localFileName) const
{
    SyncJournalFileRecord rec;
    // A renamed item is stored under its new path, since destination() prefers _renameTarget over
    // _file.
    rec._path = destination().toUtf8();
    rec._modtime = _modtime;
    rec._type = journalType(_type);
    rec._etag = _etag;
    rec._fileId = _fileId;
    rec._fileSize = _size;
    rec._remotePerm = _remotePerm;
    rec._ignoredChildrenRemote = _serverHasIgnoredFiles;
    rec._checksumHeader = _checksumHeader;
    rec._e2eMangledName = _encryptedFileName.toUtf8();
    rec._isE2eEncrypted = _isEncrypted;
    rec._inode = _inode;

    // The file may have been replaced since discovery read its inode.
    if (FileSystem::getInode(localFileName, &rec._inode)) {
        qCDebug(lcFileItemTrace) << localFileName << "Retrieved inode" << rec._inode << "(previous item inode: " << _inode << ")";
    } else {
        qCWarning(lcFileItem) << "Failed to query the 'inode' for file " << localFileName;
    }
    return rec;
}

SyncFileItemPtr SyncFileItem::fromSyncJournalFileRecord(const SyncJournalFileRecord &rec)
{
    auto item = SyncFileItemPtr::create();
    // _renameTarget stays empty, so destination() of the new item is the row's path.
    item->_file = QString::fromUtf8(rec._path);
    item->_inode = rec._inode;
    item->_modtime = rec._modtime;
    item->_type = rec._type;
    item->_etag = rec._etag;
    item->_fileId = rec._fileId;
    item->_size = rec._fileSize;
    item->_remotePerm = rec._remotePerm;
    item->_serverHasIgnoredFiles = rec._ignoredChildrenRemote;
    item->_checksumHeader = rec._checksumHeader;
    item->_encryptedFileName = QString::fromUtf8(rec._e2eMangledName);
    item->_isEncrypted = rec._isE2eEncrypted;
    return item;
}

bool operator<(const SyncFileItem &item1, const SyncFileItem &item2)
{
    const QString a = item1.destination();
    const QString b = item2.destination();
    // Bounding the search by the shorter string keeps it from reading past either end. For "dir/x"
    // and "dir x" it yields 3, and the slash tests below then put "dir/x" first, although a space
    // sorts before "/" by character code.
    const int common = int(std::mismatch(a.begin(), a.begin() + qMin(a.size(), b.size()), b.begin()).first - a.begin());

    if (common == b.size())
        return false; // equal, or b is a prefix of a
    if (common == a.size())
        return true;
    if (a.at(common) == QLatin1Char('/'))
        return true;
    if (b.at(common) == QLatin1Char('/'))
        return false;
    return a.at(common) < b.at(common);
}

} // namespace FHC
