#pragma once

#include "treelay/vio/treelay_file_stat.h"
#include "common/treelayexport.h"

#include <QString>

#include <memory>

struct timeval;

namespace FHC {
class Vfs;
}

/// An open local directory; created by treelay_vio_local_opendir, freed by treelay_vio_local_closedir.
struct treelay_vio_handle_t;

/**
 * Opens a local directory for listing. Returns null when it cannot be opened
 * (errno tells why). Paths go to the OS as UTF-8 without any normalisation.
 */
TREELAY_EXPORT treelay_vio_handle_t *treelay_vio_local_opendir(const QString &name);

/**
 * Returns the next entry ("." and ".." skipped), or null at the end of the
 * directory and on a read error. Callers tell the two apart by clearing errno
 * before the call: this function leaves errno as readdir(3) set it.
 *
 * Symbolic links are not followed; sockets count as symbolic links. An entry
 * whose status cannot be read comes back with ItemTypeSkip and lstat(2)'s
 * errno in stat_errno: ENOENT means it vanished meanwhile, anything else that
 * it exists but cannot be read. A name that is not valid UTF-8 comes back
 * with a null path, the full path in raw_path and no status. When vfs is
 * given it may reclassify the entry.
 */
TREELAY_EXPORT std::unique_ptr<treelay_file_stat_t> treelay_vio_local_readdir(treelay_vio_handle_t *handle, FHC::Vfs *vfs);

/// Closes the directory and frees the handle in any case; returns closedir(3)'s result.
TREELAY_EXPORT int treelay_vio_local_closedir(treelay_vio_handle_t *handle);

/**
 * Reads the status of a path without following a final symbolic link.
 * Returns 0 and fills modtime, size, inode and type; returns -1 (errno set)
 * and leaves the record untouched when the status cannot be read.
 */
TREELAY_EXPORT int treelay_vio_local_stat(const QString &uri, treelay_file_stat_t *buf);

/// Sets access and modification time (utimes(2) semantics); returns utimes' result.
TREELAY_EXPORT int c_utimes(const QString &uri, const struct timeval *times);
