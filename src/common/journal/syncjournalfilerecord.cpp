/*
 * Compares journal records field by field and extracts the leading digits of a file id.
 */
#include "common/journal/syncjournalfilerecord.h"

namespace FHC {

QByteArray SyncJournalFileRecord::numericFileId() const
{
    // The id "00000123ocab" gives "00000123", leading zeros included. An id that starts with a
    // non-digit gives an empty array, one of digits only comes back whole.
    for (int i = 0; i < _fileId.size(); ++i) {
        if (_fileId[i] < '0' || _fileId[i] > '9')
            return _fileId.left(i);
    }
    return _fileId;
}

bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs)
{
    return lhs._path == rhs._path
        && lhs._inode == rhs._inode
        && lhs._modtime == rhs._modtime
        && lhs._type == rhs._type
        && lhs._etag == rhs._etag
        && lhs._fileId == rhs._fileId
        && lhs._fileSize == rhs._fileSize
        && lhs._remotePerm == rhs._remotePerm
        && lhs._ignoredChildrenRemote == rhs._ignoredChildrenRemote
        && lhs._checksumHeader == rhs._checksumHeader;
}

} // namespace FHC
