/*
 * Deletes an encrypted top folder from the inside out. start() collects the children from the
 * journal into _nestedItems, the metadata slot empties the metadata, and one delete request is
 * sent per child. Each reply takes its child out of _nestedItems, and the reply that empties the
 * map either fails the task or unlocks the folder. After the unlock the encryption flag is
 * cleared, and the folder itself is deleted last.
 */
#include "e2e/propagateremotedeleteencryptedrootfolder.h"

#include "common/journal/syncjournaldb.h"
#include "e2e/e2eapirequest.h"
#include "e2e/foldermetadata.h"
#include "e2e/setencryptionflagapijob.h"
#include "network/jobs/deletejob.h"
#include "propagation/farhavenpropagator.h"

namespace FHC {

Q_LOGGING_CATEGORY(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER, "tidewell.sync.propagator.remove.encrypted.rootfolder", QtInfoMsg)

namespace {
    // Name of the dynamic property that carries a child's encrypted name from the delete job's
    // start to its finished slot.
    const char encryptedFileNameProperty[] = "encryptedFileName";
}

PropagateRemoteDeleteEncryptedRootFolder::PropagateRemoteDeleteEncryptedRootFolder(FarhavenPropagator *propagator, const SyncFileItemPtr &item, QObject *parent)
    : AbstractPropagateRemoteDeleteEncrypted(propagator, item, parent)
{
}

void PropagateRemoteDeleteEncryptedRootFolder::start()
{
    const bool listed = _propagator->_journal->listFilesInPath(_item->_file.toUtf8(), [this](const SyncJournalFileRecord &record) {
        if (record._e2eMangledName.isEmpty()) {
            // Its name on the server is unknown; the folder's own delete takes it along.
            qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "Nested item without an encrypted name is left to the folder's delete:" << record._path;
            return;
        }
        // The key doubles as the remote path of the delete request, while the record keeps the
        // plain path needed to clean up the journal.
        _nestedItems[QString::fromUtf8(record._e2eMangledName)] = record;
    });

    // With no child to delete, the metadata step is skipped and the work starts at clearing the
    // flag.
    if (!listed || _nestedItems.isEmpty()) {
        decryptAndRemoteDelete();
        return;
    }
    startLsColJob(_item->_file);
}

void PropagateRemoteDeleteEncryptedRootFolder::slotFolderEncryptedMetadataReceived(const QJsonDocument &json, int statusCode)
{
    if (statusCode == 404) {
        qCDebug(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "There is no metadata for this folder. Just remove it's nested items.";
        deleteNestedRemoteItems();
        return;
    }

    FolderMetadata metadata(_account, json.toJson(QJsonDocument::Compact), statusCode);
    qCDebug(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "It's a root encrypted folder. Let's remove nested items first.";
    if (!metadata.isValid()) {
        storeFirstErrorString(tr("The metadata of the encrypted folder could not be read."));
        taskFailed();
        return;
    }
    // Drops the entries only; the metadata object stays valid and is written back as a folder
    // without files.
    metadata.removeAllEncryptedFiles();
    updateMetadata(metadata.encryptedMetadata(), [this] { deleteNestedRemoteItems(); });
}

// Needs at least one nested item, which start() ensures: the unlock is triggered by a delete that
// finishes, so with none the folder would stay locked.
void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItems()
{
    // Loops over a copy of the keys, because the finished slot takes entries out of the map. The
    // deletes are all started without waiting for one another.
    const QStringList names = _nestedItems.keys();
    for (const QString &name : names)
        deleteNestedRemoteItem(name);
}

void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItem(const QString &filename)
{
    qCInfo(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "Deleting nested encrypted remote item" << filename;
    auto *deleteJob = new DeleteJob(_account, _propagator->fullRemotePath(filename), this);
    // The folder is still locked at this point, so each delete carries the token of that lock.
    deleteJob->setFolderToken(_folderToken);
    deleteJob->setProperty(encryptedFileNameProperty, filename);
    connect(deleteJob, &DeleteJob::finishedSignal, this, &PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished);
    deleteJob->start();
}

void PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished()
{
    auto *deleteJob = qobject_cast<DeleteJob *>(sender());
    if (!deleteJob)
        return;
    const QString encryptedFileName = deleteJob->property(encryptedFileNameProperty).toString();
    // Taken out whatever the outcome, so the map holds just the deletes still awaited. With three
    // children, the third reply leaves it empty and moves the task on. An unknown name would give
    // a default record, which the isValid() check below passes over.
    const SyncJournalFileRecord record = _nestedItems.take(encryptedFileName);

    QNetworkReply *reply = deleteJob->reply();
    const QNetworkReply::NetworkError err = reply->error();
    const int httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_responseTimeStamp = deleteJob->responseTimestamp();
    _item->_requestId = deleteJob->requestId();

    // A child that is already gone counts as deleted, so 404 passes both checks. A 200 is no
    // network error, but it fails the second check, which accepts only 204 and 404.
    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        storeFirstError(err);
        storeFirstErrorString(deleteJob->errorString());
        qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "Delete nested item finished with error" << err << ".";
    } else if (httpErrorCode != 204 && httpErrorCode != 404) {
        storeFirstErrorString(tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                                  .arg(httpErrorCode)
                                  .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        // The first unexpected status is kept; later replies do not overwrite it.
        if (_item->_httpErrorCode == 0)
            _item->_httpErrorCode = quint16(httpErrorCode);
        qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "Delete nested item finished with error" << httpErrorCode << ".";
    } else if (record.isValid()) {
        // Only a child that is gone on the server loses its record: a failed one is found again.
        _propagator->_journal->deleteFileRecord(QString::fromUtf8(record._path), record._type == ItemTypeDirectory);
        // Committed for each child, so the journal keeps what was deleted even if a later child
        // fails.
        _propagator->_journal->commit(QStringLiteral("Remote Remove"));
    }

    if (!_nestedItems.isEmpty())
        return;
    // Both are checked because a wrong status without a network error shows up only in
    // _httpErrorCode. Failures are judged here, after the last reply, so one failed child does not
    // stop the others from being deleted.
    if (networkError() != QNetworkReply::NoError || _item->_httpErrorCode != 0) {
        qCCritical(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "Delete of nested items finished with error"
                                                          << (networkError() != QNetworkReply::NoError ? int(networkError()) : int(_item->_httpErrorCode))
                                                          << ". Failing the entire sequence.";
        taskFailed();
        return;
    }
    unlockFolder();
}

// Reached after a failed task as well, which ends here. Success is not reported yet, because the
// folder itself still has to be deleted.
void PropagateRemoteDeleteEncryptedRootFolder::slotFolderUnLockedSuccessfully(const QByteArray &folderId)
{
    AbstractPropagateRemoteDeleteEncrypted::slotFolderUnLockedSuccessfully(folderId);
    if (_isTaskFailed) {
        emit finished(false);
        return;
    }
    decryptAndRemoteDelete();
}

// Runs either after the unlock or straight from start() when there are no nested items.
void PropagateRemoteDeleteEncryptedRootFolder::decryptAndRemoteDelete()
{
    // The API takes the number; the item's id may carry the server's instance after it.
    auto *job = new SetEncryptionFlagApiJob(_account, E2eApiRequest::numericFileId(_item->_fileId), SetEncryptionFlagApiJob::Clear, this);
    // The folder is deleted only once the server has confirmed that the flag is cleared; if that
    // fails, the folder stays and the task fails.
    connect(job, &SetEncryptionFlagApiJob::success, this, [this] { deleteRemoteItem(_item->_file); });
    connect(job, &SetEncryptionFlagApiJob::error, this, [this](const QByteArray &fileId, int httpReturnCode) {
        qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "Clearing the encrypted flag of" << fileId << "failed with" << httpReturnCode;
        _item->_httpErrorCode = quint16(httpReturnCode);
        taskFailed();
    });
    job->start();
}

} // namespace FHC
