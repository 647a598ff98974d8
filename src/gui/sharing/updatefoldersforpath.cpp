#include "sharing/updatefoldersforpath.h"

#include "app/accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"

namespace FHC {

namespace {
    bool folderContains(const QString &folderPath, const QString &path)
    {
        if (!path.startsWith(folderPath))
            return false;
        return path.size() == folderPath.size() || folderPath.endsWith(QLatin1Char('/')) || path.at(folderPath.size()) == QLatin1Char('/');
    }
}

void updateFoldersForPath(const AccountPtr &account, const QString &path)
{
    const FolderMan *folderMan = FolderMan::instance();
    if (!folderMan)
        return;
    const Folder::Map folders = folderMan->map();
    for (Folder *folder : folders) {
        if (!folder->accountState() || folder->accountState()->account() != account)
            continue;
        if (!folderContains(folder->remotePath(), path))
            continue;
        folder->journal()->schedulePathForRemoteDiscovery(path.mid(folder->remotePathTrailingSlash().size()));
        folder->scheduleThisFolderSoon();
    }
}

} // namespace FHC
