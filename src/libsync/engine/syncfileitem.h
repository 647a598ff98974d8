#pragma once

#include "common/remotepermissions.h"
#include "common/treelayenums.h"
#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <type_traits>

namespace FHC {

class SyncFileItem;
class SyncJournalFileRecord;
using SyncFileItemPtr = QSharedPointer<SyncFileItem>;

/**
 * One file or directory of a sync run: what discovery decided for it and,
 * once propagated, how that went. Items travel as SyncFileItemPtr and are
 * shared, never copied, between the stages of a run.
 */
class QUAYSTONESYNC_EXPORT SyncFileItem
{
    Q_GADGET
public:
    // Fixed values; the unsigned type keeps them positive in the packed fields below.
    enum Direction : quint8 {
        None = 0,
        Up = 1,
        Down = 2,
    };
    Q_ENUM(Direction)

    enum Status : quint8 {
        NoStatus = 0,
        FatalError = 1,
        NormalError = 2,
        SoftError = 3,
        Success = 4,
        Conflict = 5,
        FileIgnored = 6,
        FileLocked = 7,
        Restoration = 8,
        FileNameInvalid = 9,
        DetailError = 10,
        BlacklistedError = 11,
    };
    Q_ENUM(Status)

    SyncFileItem();

    /// The new item of a journal row; what was decided about it starts afresh.
    static SyncFileItemPtr fromSyncJournalFileRecord(const SyncJournalFileRecord &rec);

    /**
     * The journal row of the item once it is done. `localFileName` is the
     * absolute local path of destination(); its inode is read from disk and
     * replaces _inode when it can be read.
     */
    SyncJournalFileRecord toSyncJournalFileRecordWithInode(const QString &localFileName) const;

    /// Where the item is after the run: the rename target, else the file.
    QString destination() const { return _renameTarget.isEmpty() ? _file : _renameTarget; }

    bool isDirectory() const { return _type == ItemTypeDirectory; }

    QString _file;
    QString _renameTarget;
    QString _originalFile;
    QString _encryptedFileName;

    // Packed into one 16-bit word: a run holds one item per reported path.
    ItemType _type : 3;
    Direction _direction : 3;
    bool _serverHasIgnoredFiles : 1;
    bool _hasBlacklistEntry : 1;
    bool _errorMayBeBlacklisted : 1;
    Status _status : 4;
    bool _isRestoration : 1;
    bool _isSelectiveSync : 1;
    bool _isEncrypted : 1;

    quint16 _httpErrorCode = 0;
    RemotePermissions _remotePerm;
    QString _errorString;
    QByteArray _responseTimeStamp;
    QByteArray _requestId;
    quint32 _affectedItems = 1;

    SyncInstructions _instruction = TREELAY_INSTRUCTION_NONE;
    qint64 _modtime = 0;
    QByteArray _etag;
    qint64 _size = 0;
    quint64 _inode = 0;
    QByteArray _fileId;
    QByteArray _checksumHeader;

    qint64 _previousSize = 0;
    qint64 _previousModtime = 0;

    QString _directDownloadUrl;
    QString _directDownloadCookies;
};

// A signed type would read values with the top bit set back as negative.
static_assert(std::is_unsigned<std::underlying_type<ItemType>::type>::value, "ItemType must be unsigned to be packed");

/**
 * Orders by destination, with "/" before every other character, so that a
 * directory's contents follow it directly: "foo" < "foo/bar" < "foo-bar".
 */
QUAYSTONESYNC_EXPORT bool operator<(const SyncFileItem &item1, const SyncFileItem &item2);

/// Orders the items pointed to, not the pointers: sorting an item list must not depend on addresses.
inline bool operator<(const SyncFileItemPtr &item1, const SyncFileItemPtr &item2)
{
    return *item1 < *item2;
}

using SyncFileItemVector = QVector<SyncFileItemPtr>;

} // namespace FHC

Q_DECLARE_METATYPE(FHC::SyncFileItemPtr)
