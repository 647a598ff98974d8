/*
 * Deletes one encrypted item by first taking its entry out of the parent folder's metadata. The
 * listing begun in start() leads to the metadata slot, which rewrites the metadata if it holds the
 * entry and then deletes the item. The result is reported once the folder is unlocked.
 */
#include "e2e/propagateremotedeleteencrypted.h"

#include "e2e/foldermetadata.h"
#include "propagation/farhavenpropagator.h"

namespace FHC {

Q_LOGGING_CATEGORY(PROPAGATE_REMOVE_ENCRYPTED, "tidewell.sync.propagator.remove.encrypted", QtInfoMsg)

PropagateRemoteDeleteEncrypted::PropagateRemoteDeleteEncrypted(FarhavenPropagator *propagator, const SyncFileItemPtr &item, QObject *parent)
    : AbstractPropagateRemoteDeleteEncrypted(propagator, item, parent)
{
}

void PropagateRemoteDeleteEncrypted::start()
{
    const QString &name = _item->_encryptedFileName;
    // The parent is cut from the encrypted path, as the server knows it: "a/b1f" gives "a".
    startLsColJob(name.left(name.lastIndexOf(QLatin1Char('/'))));
}

void PropagateRemoteDeleteEncrypted::slotFolderEncryptedMetadataReceived(const QJsonDocument &json, int statusCode)
{
    if (statusCode == 404) {
        qCDebug(PROPAGATE_REMOVE_ENCRYPTED) << "Metadata not found, but let's proceed with removing the file anyway.";
        deleteRemoteItem(_item->_encryptedFileName);
        return;
    }

    FolderMetadata metadata(_account, json.toJson(QJsonDocument::Compact), statusCode);
    qCDebug(PROPAGATE_REMOVE_ENCRYPTED) << "Metadata Received, preparing it for removal of the file";
    if (!metadata.isValid()) {
        // Without its metadata the folder's other entries would be lost on writing.
        storeFirstErrorString(tr("The metadata of the encrypted folder could not be read."));
        taskFailed();
        return;
    }

    // The entry of this very item: its encrypted name, not a plain name that two entries may share.
    const QString encryptedName = _item->_encryptedFileName.section(QLatin1Char('/'), -1);
    // files() returns a copy, so removing the entry from the metadata does not disturb this loop
    // or the `file` reference.
    for (const EncryptedFile &file : metadata.files()) {
        if (file.encryptedFilename != encryptedName)
            continue;
        metadata.removeEncryptedFile(file);
        // The delete is handed over as the step to follow the metadata update, not started beside
        // it.
        updateMetadata(metadata.encryptedMetadata(), [this] { deleteRemoteItem(_item->_encryptedFileName); });
        return;
    }
    // No entry has this name, so the metadata needs no rewriting and only the item is left to
    // delete.
    deleteRemoteItem(_item->_encryptedFileName);
}

void PropagateRemoteDeleteEncrypted::slotFolderUnLockedSuccessfully(const QByteArray &folderId)
{
    AbstractPropagateRemoteDeleteEncrypted::slotFolderUnLockedSuccessfully(folderId);
    // Reported here for both outcomes: an unlock after a failed task also arrives in this slot,
    // and _isTaskFailed tells the two apart.
    emit finished(!_isTaskFailed);
}

} // namespace FHC
