#pragma once

#include "engine/syncfileitem.h"
#include "quaystonesyncexport.h"

namespace FHC {

namespace ItemPath {

    /**
     * Why the item's path or rename target must not be used on disk or on the
     * server: empty, absolute, with an empty, "." or ".." segment, or with a
     * NUL. Empty when both are sound relative paths.
     */
    QUAYSTONESYNC_EXPORT QString problem(const SyncFileItem &item);

    QUAYSTONESYNC_EXPORT bool isSoundRelativePath(const QString &path);

} // namespace ItemPath

} // namespace FHC
