#pragma once

#include "common/filesystembase.h"
#include "quaystonesyncexport.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace FHC {

/**
 * File helpers of the sync library: content comparison, size and
 * modification time, change detection, recursive removal and inode.
 * They add to the base operations of the common library.
 */
namespace FileSystem {

    /// Whether both files can be read and have the same content.
    QUAYSTONESYNC_EXPORT bool fileEquals(const QString &fn1, const QString &fn2);

    /// The file's size; 0 for a missing file.
    QUAYSTONESYNC_EXPORT qint64 getSize(const QString &filename);

    /// Modification time in seconds since the epoch, without following a final symlink.
    QUAYSTONESYNC_EXPORT qint64 getModTime(const QString &filename);

    /// Sets access and modification time to `modTime` seconds.
    QUAYSTONESYNC_EXPORT bool setModTime(const QString &filename, qint64 modTime);

    /// Whether the file differs from what was remembered; a file that cannot be read has changed.
    QUAYSTONESYNC_EXPORT bool fileChanged(const QString &fileName, qint64 previousSize, qint64 previousMtime);

    /**
     * Whether the file is still as remembered. A file that cannot be read or
     * whose size differs has changed; times are compared only when a previous
     * time is known (greater than 0).
     */
    QUAYSTONESYNC_EXPORT bool verifyFileUnchanged(const QString &fileName, qint64 previousSize, qint64 previousMtime);

    /**
     * Removes a directory tree. Symbolic links are removed as links, never
     * followed; a `path` that is itself a symbolic link is refused.
     * `onDeleted(path, isDir)` is called for every removed entry, children
     * before their directory. Messages for the user are appended to `errors`.
     * An entry for which `keep(path, isDir)` answers true is left with all it
     * holds and its parents, without a message of its own.
     * Returns true only when everything was removed.
     */
    QUAYSTONESYNC_EXPORT bool removeRecursively(const QString &path,
        const std::function<void(const QString &path, bool isDir)> &onDeleted = nullptr,
        QStringList *errors = nullptr,
        const std::function<bool(const QString &path, bool isDir)> &keep = nullptr);

    /// Stores the inode number of the path (not following a final symlink) in `inode`.
    QUAYSTONESYNC_EXPORT bool getInode(const QString &filename, quint64 *inode);

    /**
     * Creates a directory with its missing parents; each directory this call
     * creates is owner-only (0700) from the start. True when `path` is a
     * directory afterwards.
     */
    QUAYSTONESYNC_EXPORT bool makePrivatePath(const QString &path);

} // namespace FileSystem

} // namespace FHC
