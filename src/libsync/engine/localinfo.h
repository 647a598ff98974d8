#pragma once

#include "common/treelayenums.h"

#include <QMetaType>
#include <QString>

namespace FHC {

/**
 * One entry of a local directory listing, as discovery reads it.
 * An entry is valid when its name is not null.
 */
struct LocalInfo
{
    /// The entry's file name, without a directory part.
    QString name;
    /// A replacement name chosen later by discovery; the listing leaves it empty.
    QString renameName;
    qint64 modtime = 0;
    qint64 size = 0;
    quint64 inode = 0;
    ItemType type = ItemTypeSkip;
    bool isDirectory = false;
    bool isHidden = false;
    bool isVirtualFile = false;
    bool isSymLink = false;
    /**
     * Non-zero when the entry exists but its status could not be read (the
     * errno of lstat(2)); only the name is known then. Such an entry must
     * not count as absent, or the sync would delete it on the server.
     */
    int statErrno = 0;

    bool isValid() const { return !name.isNull(); }
};

} // namespace FHC

Q_DECLARE_METATYPE(FHC::LocalInfo)
