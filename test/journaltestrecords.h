#pragma once

// File records for journal tests.

#include "syncjournalfilerecord.h"

#include <QHash>

// A complete record; each path gets its own inode.
inline FHC::SyncJournalFileRecord makeRecord(const QByteArray &path, ItemType type = ItemTypeFile)
{
    FHC::SyncJournalFileRecord rec;
    rec._path = path;
    rec._type = type;
    rec._etag = "etag-" + path;
    rec._fileId = "id-" + path;
    rec._modtime = 1700000000;
    rec._fileSize = 42;
    rec._inode = static_cast<quint64>(qHash(path)) + 1;
    return rec;
}
