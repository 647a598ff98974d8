#include "e2e/encryptfolderjob.h"

#include "common/journal/syncjournaldb.h"
#include "e2e/e2eapirequest.h"
#include "e2e/foldermetadata.h"
#include "e2e/lockencryptfolderapijob.h"
#include "e2e/setencryptionflagapijob.h"
#include "e2e/storemetadataapijob.h"
#include "e2e/unlockencryptfolderapijob.h"
#include "network/account.h"

#include <QLoggingCategory>

namespace FHC {

Q_LOGGING_CATEGORY(lcEncryptFolderJob, "tidewell.sync.propagator.encryptfolder", QtInfoMsg)

EncryptFolderJob::EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path, const QByteArray &fileId, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journal(journal)
    , _path(path)
    , _fileId(fileId)
{
}

EncryptFolderJob::~EncryptFolderJob()
{
    if (!_lockedFolderId.isEmpty()) {
        qCInfo(lcEncryptFolderJob) << "Releasing the lock of folder" << _lockedFolderId << "left by an interrupted job";
        (new UnlockEncryptFolderApiJob(_account, _lockedFolderId, _folderToken))->start();
    }
}

void EncryptFolderJob::start()
{
    auto *job = new SetEncryptionFlagApiJob(_account, E2eApiRequest::numericFileId(_fileId), SetEncryptionFlagApiJob::Set, this);
    connect(job, &SetEncryptionFlagApiJob::success, this, &EncryptFolderJob::slotEncryptionFlagSuccess);
    connect(job, &SetEncryptionFlagApiJob::error, this, &EncryptFolderJob::slotEncryptionFlagError);
    job->start();
}

void EncryptFolderJob::slotEncryptionFlagSuccess(const QByteArray &folderId)
{
    SyncJournalFileRecord rec;
    if (_journal && _journal->getFileRecord(_path, &rec) && rec.isValid()) {
        rec._isE2eEncrypted = true;
        _journal->setFileRecord(rec);
    }

    auto *lockJob = new LockEncryptFolderApiJob(_account, folderId, this);
    connect(lockJob, &LockEncryptFolderApiJob::success, this, &EncryptFolderJob::slotLockForEncryptionSuccess);
    connect(lockJob, &LockEncryptFolderApiJob::error, this, &EncryptFolderJob::slotLockForEncryptionError);
    lockJob->start();
}

void EncryptFolderJob::slotEncryptionFlagError(const QByteArray &folderId, int httpReturnCode)
{
    qDebug() << "Error on the encryption flag of" << folderId << "HTTP code:" << httpReturnCode;
    emit finished(Error);
}

void EncryptFolderJob::slotLockForEncryptionSuccess(const QByteArray &folderId, const QByteArray &token)
{
    _folderToken = token;
    _lockedFolderId = folderId;

    const FolderMetadata emptyMetadata(_account);
    const QByteArray encryptedMetadata = emptyMetadata.encryptedMetadata();
    if (encryptedMetadata.isEmpty()) {
        _errorString = tr("Could not generate the metadata for encryption, Unlocking the folder.\n"
                          "This can be an issue with your OpenSSL libraries.");
        // The lock is released all the same; the error text decides the result.
        unlockFolder(folderId);
        return;
    }

    auto *storeMetadataJob = new StoreMetaDataApiJob(_account, folderId, encryptedMetadata, this);
    connect(storeMetadataJob, &StoreMetaDataApiJob::success, this, &EncryptFolderJob::slotUploadMetadataSuccess);
    connect(storeMetadataJob, &StoreMetaDataApiJob::error, this, &EncryptFolderJob::slotUpdateMetadataError);
    storeMetadataJob->start();
}

void EncryptFolderJob::slotLockForEncryptionError(const QByteArray &folderId, int httpReturnCode)
{
    qCInfo(lcEncryptFolderJob) << "Locking error for" << folderId << "HTTP code:" << httpReturnCode;
    emit finished(Error);
}

void EncryptFolderJob::slotUploadMetadataSuccess(const QByteArray &folderId)
{
    unlockFolder(folderId);
}

void EncryptFolderJob::slotUpdateMetadataError(const QByteArray &folderId, int httpReturnCode)
{
    qCInfo(lcEncryptFolderJob) << "Storing the first metadata failed for" << folderId << "HTTP code:" << httpReturnCode;
    // A folder flagged as encrypted without metadata cannot be used: that is an error.
    _errorString = tr("Could not store the metadata of the encrypted folder (HTTP %1).").arg(httpReturnCode);
    unlockFolder(folderId);
}

void EncryptFolderJob::unlockFolder(const QByteArray &folderId)
{
    _lockedFolderId.clear();
    // Without a parent: the unlock must reach the server even when the job goes first.
    auto *unlockJob = new UnlockEncryptFolderApiJob(_account, folderId, _folderToken);
    connect(unlockJob, &UnlockEncryptFolderApiJob::success, this, &EncryptFolderJob::slotUnlockFolderSuccess);
    connect(unlockJob, &UnlockEncryptFolderApiJob::error, this, &EncryptFolderJob::slotUnlockFolderError);
    unlockJob->start();
}

void EncryptFolderJob::slotUnlockFolderSuccess(const QByteArray &folderId)
{
    qCInfo(lcEncryptFolderJob) << "Unlocking success for" << folderId;
    emit finished(_errorString.isEmpty() ? Success : Error);
}

void EncryptFolderJob::slotUnlockFolderError(const QByteArray &folderId, int httpReturnCode)
{
    qCInfo(lcEncryptFolderJob) << "Unlocking error for" << folderId << "HTTP code:" << httpReturnCode;
    emit finished(Error);
}

} // namespace FHC
