#pragma once

#include "common/remotepermissions.h"
#include "common/treelayenums.h"
#include "common/treelayexport.h"

#include <QByteArray>

namespace FHC {

/**
 * One journal row of a file or directory: what the item looked like on both
 * sides after the last successful sync of it.
 */
class TREELAY_EXPORT SyncJournalFileRecord
{
public:
    bool isValid() const { return !_path.isEmpty(); }
    bool isDirectory() const { return _type == ItemTypeDirectory; }

    /// The server's numeric id in front of its instance suffix.
    QByteArray numericFileId() const;

    QByteArray _path;
    quint64 _inode = 0;
    qint64 _modtime = 0;
    ItemType _type = ItemTypeSkip;
    QByteArray _etag;
    QByteArray _fileId;
    qint64 _fileSize = 0;
    RemotePermissions _remotePerm;
    bool _ignoredChildrenRemote = false;
    QByteArray _checksumHeader;
    QByteArray _e2eMangledName;
    bool _isE2eEncrypted = false;
};

// The end-to-end fields take no part: they describe the server's naming, not the item.
TREELAY_EXPORT bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs);
inline bool operator!=(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs)
{
    return !(lhs == rhs);
}

} // namespace FHC
