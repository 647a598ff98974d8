#pragma once

#include "common/treelayenums.h"

#include <QByteArray>
#include <QtGlobal>

/**
 * One local directory entry or one stat result.
 *
 * A fresh record has zero times, size and inode, type ItemTypeSkip (nothing
 * known yet), is_hidden false, null strings and no status error.
 */
struct treelay_file_stat_s
{
    treelay_file_stat_s()
        : type(ItemTypeSkip)
        , is_hidden(false)
    {
    }

    qint64 modtime = 0; // whole seconds since the epoch
    qint64 size = 0;
    quint64 inode = 0;
    ItemType type : 4;
    bool is_hidden : 1;
    QByteArray path; // readdir: the entry's name as stored on disk, not a path
    QByteArray raw_path; // only when the name is not valid UTF-8: the full path as the OS gave it
    int stat_errno = 0; // readdir: why the entry's status could not be read; 0 when it was read
};
typedef struct treelay_file_stat_s treelay_file_stat_t;
