#include "folders/folderwatcher_linux.h"

#include "folders/folderwatcher.h"

namespace FHC {

FolderWatcherPrivate::FolderWatcherPrivate(FolderWatcher *parent, const QString &path)
    : _parent(parent)
    , _folder(path)
{
}

FolderWatcherPrivate::~FolderWatcherPrivate() = default;

} // namespace FHC
