/*
 * Marks a changed server path for rediscovery in the sync folders of one account that contain it,
 * and schedules those folders.
 */
#include "sharing/updatefoldersforpath.h"

#include "accounts/accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"

namespace FHC {

void updateFoldersForPath(const AccountPtr &account, const QString &path)
{
    const FolderMan *folderMan = FolderMan::instance();
    if (!folderMan)
        return;
    const Folder::Map folders = folderMan->map();
    for (Folder *folder : folders) {
        if (!folder->accountState() || folder->accountState()->account() != account)
            continue;
        // Whole path components: "/Docs" does not contain "/Documents".
        if (path != folder->remotePath() && !path.startsWith(folder->remotePathTrailingSlash()))
            continue;
        // The journal takes paths relative to the folder: with "/Docs/", "/Docs/a.txt" becomes
        // "a.txt". For "/Docs" itself mid(6) lies past the end and gives an empty path.
        folder->journal()->schedulePathForRemoteDiscovery(path.mid(folder->remotePathTrailingSlash().size()));
        folder->scheduleThisFolderSoon();
    }
}

} // namespace FHC
