// The context menu: which entries the extension shows for a selection.

#include "socketapi/socketapi.h"

#include "common/utility.h"
#include "common/vfs/vfs.h"
#include "config/theme.h"
#include "desktop/guiutility.h"
#include "folders/folderman.h"
#include "socketapi/socketlistener.h"

#include <QFileInfo>

#include <optional>

namespace FHC {

namespace {
    QString flagged(bool enabled)
    {
        return enabled ? QStringLiteral("::") : QStringLiteral(":d:");
    }

    void sendItem(SocketListener *listener, const char *command, bool enabled, const QString &text)
    {
        listener->sendMessage(QStringLiteral("MENU_ITEM:") + QLatin1String(command) + flagged(enabled) + text);
    }

    VfsItemAvailability combined(VfsItemAvailability lhs, VfsItemAvailability rhs)
    {
        if (lhs == rhs)
            return lhs;
        const auto either = [&](VfsItemAvailability a, VfsItemAvailability b) { return (lhs == a && rhs == b) || (lhs == b && rhs == a); };
        if (either(VfsItemAvailability::AlwaysLocal, VfsItemAvailability::AllHydrated))
            return VfsItemAvailability::AllHydrated;
        if (either(VfsItemAvailability::AllDehydrated, VfsItemAvailability::OnlineOnly))
            return VfsItemAvailability::AllDehydrated;
        return VfsItemAvailability::Mixed;
    }
}

void SocketApi::command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:BEGIN"));
    const QStringList files = splitPaths(argument);

    // Entries only for a selection within one folder.
    Folder *syncFolder = nullptr;
    const auto folderMan = FolderMan::instance();
    for (const QString &file : files) {
        Folder *folder = folderMan ? folderMan->folderForPath(file) : nullptr;
        if (folder == syncFolder)
            continue;
        if (syncFolder) {
            syncFolder = nullptr;
            break;
        }
        syncFolder = folder;
    }

    if (syncFolder) {
        if (files.size() == 1 && syncFolder->accountState()->isConnected()) {
            const FileData fileData = FileData::get(argument);
            const SyncJournalFileRecord record = fileData.journalRecord();
            const bool isOnTheServer = record.isValid();
            const bool isEncrypted = record._isE2eEncrypted || !record._e2eMangledName.isEmpty();
            const bool enabled = isOnTheServer && !isEncrypted;

            if (!QFileInfo(fileData.localPath).isDir())
                sendItem(listener, "ACTIVITY", enabled, tr("Activity"));
            if (getDirectEditorForLocalFile(fileData.localPath))
                sendItem(listener, "EDIT", enabled, tr("Edit"));
            else
                sendItem(listener, "OPEN_PRIVATE_LINK", enabled, tr("Open in browser"));
            sendSharingContextMenuOptions(fileData, listener, !isEncrypted);
            sendConflictMenuOptions(fileData, listener);
        }
        if (syncFolder->virtualFilesEnabled() && syncFolder->vfs()->socketApiPinStateActionsShown())
            sendPinStateMenuOptions(syncFolder, files, listener);
    }
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:END"));
}

void SocketApi::sendSharingContextMenuOptions(const FileData &fileData, SocketListener *listener, bool enabled)
{
    const SyncJournalFileRecord record = fileData.journalRecord();
    const bool itemEnabled = record.isValid() && enabled;
    const Capabilities &capabilities = fileData.folder->accountState()->account()->capabilities();
    const auto theme = Theme::instance();
    const bool publicLinks = theme->linkSharing() && capabilities.sharePublicLink();
    if (!capabilities.shareAPI() || !(theme->userGroupSharing() || publicLinks))
        return;

    if (record.isValid() && !record._remotePerm.isNull() && !record._remotePerm.hasPermission(RemotePermissions::MayReshare)) {
        listener->sendMessage(QStringLiteral("MENU_ITEM:DISABLED:d:")
            + (record.isDirectory() ? tr("Resharing this folder is not allowed") : tr("Resharing this file is not allowed")));
    } else {
        sendItem(listener, "SHARE", itemEnabled, tr("Share options"));
        if (publicLinks) {
            const bool linkNeedsSettings = capabilities.sharePublicLinkEnforceExpireDate()
                || capabilities.sharePublicLinkAskOptionalPassword() || capabilities.sharePublicLinkEnforcePassword();
            sendItem(listener, linkNeedsSettings ? "MANAGE_PUBLIC_LINKS" : "COPY_PUBLIC_LINK", itemEnabled, tr("Copy public link"));
        }
    }
    sendItem(listener, "COPY_PRIVATE_LINK", itemEnabled, tr("Copy internal link"));
}

void SocketApi::sendConflictMenuOptions(const FileData &fileData, SocketListener *listener)
{
    const SyncJournalFileRecord record = fileData.journalRecord();
    const bool isOnTheServer = record.isValid();
    const bool isConflict = Utility::isConflictFile(fileData.folderRelativePath);
    if (!isConflict && isOnTheServer)
        return;

    const QFileInfo info(fileData.localPath);
    const SyncJournalFileRecord parentRecord = fileData.parentFolder().journalRecord();
    const bool directoryAccepts = !parentRecord.isValid()
        || (info.isFile() && parentRecord._remotePerm.hasPermission(RemotePermissions::MayAddFile))
        || (info.isDir() && parentRecord._remotePerm.hasPermission(RemotePermissions::MayAddSubDirectories));
    const bool mayChange = !isOnTheServer
        || (record._remotePerm.hasPermission(RemotePermissions::MayDelete) && record._remotePerm.hasPermission(RemotePermissions::MayMove)
            && record._remotePerm.hasPermission(RemotePermissions::MayRename));

    if (isConflict && mayChange) {
        if (directoryAccepts) {
            sendItem(listener, "RESOLVE_CONFLICT", true, tr("Resolve conflict …"));
        } else {
            sendItem(listener, "MOVE_ITEM", true, isOnTheServer ? tr("Move and rename …") : tr("Move, rename and upload …"));
            sendItem(listener, "DELETE_ITEM", true, tr("Delete local changes"));
        }
    }
    if (!isConflict && !isOnTheServer && !directoryAccepts) {
        sendItem(listener, "MOVE_ITEM", true, tr("Move and upload …"));
        sendItem(listener, "DELETE_ITEM", true, tr("Delete"));
    }
}

void SocketApi::sendPinStateMenuOptions(Folder *folder, const QStringList &files, SocketListener *listener)
{
    std::optional<VfsItemAvailability> merged;
    for (const QString &file : files) {
        const auto availability = folder->vfs()->availability(FileData::get(file).folderRelativePath);
        VfsItemAvailability value = VfsItemAvailability::Mixed;
        if (availability)
            value = *availability;
        else if (availability.error() == Vfs::NoSuchItem)
            continue;
        merged = merged ? combined(*merged, value) : value;
    }
    if (!merged)
        return;

    const bool allLocal = *merged == VfsItemAvailability::AlwaysLocal;
    const bool allOnline = *merged == VfsItemAvailability::AllDehydrated || *merged == VfsItemAvailability::OnlineOnly;
    sendItem(listener, "CURRENT_PIN", false, Utility::vfsCurrentAvailabilityText(*merged));
    if (!Theme::instance()->enforceVirtualFilesSyncFolder())
        sendItem(listener, "MAKE_AVAILABLE_LOCALLY", !allLocal, Utility::vfsPinActionText());
    sendItem(listener, "MAKE_ONLINE_ONLY", !allOnline, Utility::vfsFreeSpaceActionText());
}

} // namespace FHC
