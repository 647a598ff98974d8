/*
 * Provides the steps for deleting end-to-end encrypted items on the server while their folder is
 * locked. Control runs from the folder's id through the lock to its metadata, which is handed to
 * slotFolderEncryptedMetadataReceived; updateMetadata, deleteRemoteItem and unlockFolder serve
 * what follows. Requests are asynchronous and continue in a slot or lambda. Failures go to
 * taskFailed, which first gives back a lock that is held. _folderLocked, _folderId and
 * _folderToken describe that lock and are set together when it is granted.
 */
#include "e2e/abstractpropagateremotedeleteencrypted.h"

#include "common/journal/syncjournaldb.h"
#include "e2e/getmetadataapijob.h"
#include "e2e/lockencryptfolderapijob.h"
#include "e2e/unlockencryptfolderapijob.h"
#include "e2e/updatemetadataapijob.h"
#include "network/davnamespaces.h"
#include "network/jobs/deletejob.h"
#include "network/jobs/lscoljob.h"
#include "propagation/farhavenpropagator.h"

namespace FHC {

Q_LOGGING_CATEGORY(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED, "tidewell.sync.propagator.remove.encrypted", QtInfoMsg)

AbstractPropagateRemoteDeleteEncrypted::AbstractPropagateRemoteDeleteEncrypted(
    FarhavenPropagator *propagator, const SyncFileItemPtr &item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _item(item)
    , _account(propagator->account())
{
}

// Covers a helper destroyed between lock and unlock, which would otherwise leave the folder locked
// on the server. An unlock already under way has no parent and survives, so no second one is sent.
AbstractPropagateRemoteDeleteEncrypted::~AbstractPropagateRemoteDeleteEncrypted()
{
    if (_folderLocked && !_isUnlockRunning) {
        qCInfo(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Releasing the lock of folder" << _folderId << "left by an interrupted delete";
        (new UnlockEncryptFolderApiJob(_account, _folderId, _folderToken))->start();
    }
}

// NoError doubles as "nothing stored yet": the first failure stays, and later ones, which may just
// follow from it, do not hide it.
void AbstractPropagateRemoteDeleteEncrypted::storeFirstError(QNetworkReply::NetworkError error)
{
    if (_networkError == QNetworkReply::NoError)
        _networkError = error;
}

// An empty text counts as nothing stored, so a later message can still fill the gap.
void AbstractPropagateRemoteDeleteEncrypted::storeFirstErrorString(const QString &errorString)
{
    if (_errorString.isEmpty())
        _errorString = errorString;
}

// First step when the folder's id is not known yet. Before the lock is taken, an error here leads
// straight to finished(false).
void AbstractPropagateRemoteDeleteEncrypted::startLsColJob(const QString &path)
{
    qCDebug(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Folder is encrypted, let's get the Id from it.";
    auto *job = new LsColJob(_account, _propagator->fullRemotePath(path), this);
    // The file id is requested by its namespace-qualified name; slotFolderEncryptedIdReceived
    // needs it to address the lock.
    job->setProperties({ "resourcetype", QByteArray(fhNamespaceUri) + ":fileid" });
    connect(job, &LsColJob::directoryListingSubfolders, this, &AbstractPropagateRemoteDeleteEncrypted::slotFolderEncryptedIdReceived);
    connect(job, &LsColJob::finishedWithError, this, [this] {
        storeFirstErrorString(tr("Could not read the encrypted folder on the server."));
        taskFailed();
    });
    job->start();
}

void AbstractPropagateRemoteDeleteEncrypted::slotFolderEncryptedIdReceived(const QStringList &list)
{
    qCDebug(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Received id of folder, trying to lock it so we can prepare the metadata";
    auto *job = qobject_cast<LsColJob *>(sender());
    // The id is looked up under the first listed path, which is taken to be the folder itself. The
    // lookup relies on sender(), so this slot has to be reached through the signal of the
    // LsColJob; otherwise the cast gives null and the id is empty.
    const QByteArray folderId = job && !list.isEmpty() ? job->_extraInfoByPath.value(list.first()).fileId : QByteArray();
    slotTryLock(folderId);
}

// _folderLocked stays false until the success signal, so a refusal makes taskFailed emit
// finished(false) without sending an unlock.
void AbstractPropagateRemoteDeleteEncrypted::slotTryLock(const QByteArray &folderId)
{
    auto *lockJob = new LockEncryptFolderApiJob(_account, folderId, this);
    connect(lockJob, &LockEncryptFolderApiJob::success, this, &AbstractPropagateRemoteDeleteEncrypted::slotFolderLockedSuccessfully);
    // A refused lock is not tried again: another client is changing the folder.
    connect(lockJob, &LockEncryptFolderApiJob::error, this, [this](const QByteArray &, int httpErrorCode) {
        storeFirstErrorString(tr("Could not lock the encrypted folder (HTTP %1).").arg(httpErrorCode));
        taskFailed();
    });
    lockJob->start();
}

void AbstractPropagateRemoteDeleteEncrypted::slotFolderLockedSuccessfully(const QByteArray &folderId, const QByteArray &token)
{
    qCDebug(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Folder id" << folderId << "Locked Successfully for Upload, Fetching Metadata";
    // Recorded before the next request goes out: from here on a failure has to pass through the
    // unlock, and the destructor depends on the same fields.
    _folderLocked = true;
    _folderToken = token;
    _folderId = folderId;

    auto *job = new GetMetadataApiJob(_account, _folderId);
    connect(job, &GetMetadataApiJob::jsonReceived, this, &AbstractPropagateRemoteDeleteEncrypted::slotFolderEncryptedMetadataReceived);
    connect(job, &GetMetadataApiJob::error, this, [this](const QByteArray &fileId, int httpReturnCode) {
        // A folder without metadata on the server is no failure at this point. The receiver gets
        // an empty document together with the 404 and has to handle that pair.
        if (httpReturnCode == 404) {
            slotFolderEncryptedMetadataReceived(QJsonDocument(), httpReturnCode);
            return;
        }
        qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Fetching the metadata of" << fileId << "failed with" << httpReturnCode;
        storeFirstErrorString(tr("Could not fetch the metadata of the encrypted folder (HTTP %1).").arg(httpReturnCode));
        taskFailed();
    });
    job->start();
}

// Sends the metadata with the token of the current lock and runs onSuccess once the server has
// accepted it. The lock is still held then, so onSuccess has to lead on to unlockFolder. It must
// hold a callable, as calling an empty std::function throws.
void AbstractPropagateRemoteDeleteEncrypted::updateMetadata(const QByteArray &encryptedMetadata, const std::function<void()> &onSuccess)
{
    if (encryptedMetadata.isEmpty()) {
        // Nothing may go out that would replace the folder's metadata with less.
        qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "The metadata of folder" << _folderId << "cannot be written";
        storeFirstErrorString(tr("The metadata of the encrypted folder could not be read or written."));
        taskFailed();
        return;
    }
    qCDebug(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Metadata updated, sending to the server.";
    auto *job = new UpdateMetadataApiJob(_account, _folderId, encryptedMetadata, _folderToken);
    connect(job, &UpdateMetadataApiJob::success, this, [onSuccess] { onSuccess(); });
    connect(job, &UpdateMetadataApiJob::error, this, [this](const QByteArray &, int httpReturnCode) {
        storeFirstErrorString(tr("Could not update the metadata of the encrypted folder (HTTP %1).").arg(httpReturnCode));
        taskFailed();
    });
    job->start();
}

// Marks the lock as gone, so the destructor sends no further unlock. This slot does not emit
// finished itself.
void AbstractPropagateRemoteDeleteEncrypted::slotFolderUnLockedSuccessfully(const QByteArray &folderId)
{
    qCDebug(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Folder id" << folderId << "successfully unlocked";
    _folderLocked = false;
    _folderToken.clear();
}

// With a lock held, the failure is noted in _isTaskFailed and the unlock request goes out first;
// without one, finished(false) follows at once.
void AbstractPropagateRemoteDeleteEncrypted::taskFailed()
{
    qCDebug(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Task failed for job" << sender();
    _isTaskFailed = true;
    if (_folderLocked)
        unlockFolder();
    else
        emit finished(false);
}

// Without a lock there is nothing to wait for and success is reported directly. taskFailed calls
// this only while a lock is held, so its failures do not come out as finished(true) here.
void AbstractPropagateRemoteDeleteEncrypted::unlockFolder()
{
    if (!_folderLocked) {
        emit finished(true);
        return;
    }
    qCDebug(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Unlocking folder" << _folderId;
    // Without a parent: the unlock must reach the server even when the helper goes first.
    _isUnlockRunning = true;
    auto *unlockJob = new UnlockEncryptFolderApiJob(_account, _folderId, _folderToken);
    connect(unlockJob, &UnlockEncryptFolderApiJob::success, this, [this](const QByteArray &folderId) {
        _isUnlockRunning = false;
        slotFolderUnLockedSuccessfully(folderId);
    });
    connect(unlockJob, &UnlockEncryptFolderApiJob::error, this, [this](const QByteArray &folderId, int httpStatus) {
        _isUnlockRunning = false;
        // The lock is treated as gone although the unlock failed. Otherwise taskFailed would call
        // unlockFolder again, and a lasting error would repeat without end; this way it emits
        // finished(false).
        _folderLocked = false;
        _folderToken.clear();
        _item->_httpErrorCode = quint16(httpStatus);
        // Assigned directly instead of through storeFirstErrorString, so a failed unlock replaces
        // the message of an earlier error.
        _errorString = tr("\"%1 Failed to unlock encrypted folder %2\".").arg(httpStatus).arg(QString::fromUtf8(folderId));
        _item->_errorString = _errorString;
        taskFailed();
    });
    unlockJob->start();
}

void AbstractPropagateRemoteDeleteEncrypted::deleteRemoteItem(const QString &filename)
{
    qCInfo(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Deleting nested encrypted item" << filename;
    // Unlike the unlock job, this one is a child of the helper and is destroyed with it.
    auto *deleteJob = new DeleteJob(_account, _propagator->fullRemotePath(filename), this);
    deleteJob->setFolderToken(_folderToken);
    connect(deleteJob, &DeleteJob::finishedSignal, this, &AbstractPropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished);
    deleteJob->start();
}

void AbstractPropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished()
{
    auto *deleteJob = qobject_cast<DeleteJob *>(sender());
    if (!deleteJob) {
        qCCritical(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Sender is not a DeleteJob instance.";
        taskFailed();
        return;
    }

    QNetworkReply *reply = deleteJob->reply();
    const QNetworkReply::NetworkError err = reply->error();
    // Code, time stamp and request id go to the item before the checks, so a failed delete carries
    // them too. Without an HTTP response the attribute is invalid and the code becomes 0.
    const int httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_httpErrorCode = quint16(httpErrorCode);
    _item->_responseTimeStamp = deleteJob->responseTimestamp();
    _item->_requestId = deleteJob->requestId();

    // An item already missing on the server counts as deleted. Qt reports a 404 as
    // ContentNotFoundError, so that error passes here and its code passes the next check.
    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        storeFirstErrorString(deleteJob->errorString());
        storeFirstError(err);
        taskFailed();
        return;
    }

    // A reply without a network error can still be the wrong one: a 200 passes the check above but
    // fails here, with _networkError left as it was.
    if (httpErrorCode != 204 && httpErrorCode != 404) {
        storeFirstErrorString(tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                                  .arg(httpErrorCode)
                                  .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        taskFailed();
        return;
    }

    // The record is dropped only after the server's answer was accepted, so a failed delete leaves
    // it in place. The commit comes before the unlock: if that fails, an error is reported but the
    // removal stays recorded.
    _propagator->_journal->deleteFileRecord(_item->_originalFile, _item->isDirectory());
    _propagator->_journal->commit(QStringLiteral("Remote Remove"));
    unlockFolder();
}

} // namespace FHC
