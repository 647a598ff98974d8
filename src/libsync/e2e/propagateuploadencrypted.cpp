/*
 * Prepares an encrypted upload as a chain of asynchronous requests in which each reply starts the
 * next step: folder id, lock, metadata, local encryption, metadata upload, then finalized. The
 * folder id and token gained with the lock stay in members, because the later requests, the unlock
 * and the destructor need them. A failure before the lock emits error directly, while a failure
 * after it goes through unlockThenFail(), so error then follows the unlock reply. Success leaves
 * the folder locked: the owner calls unlockFolder() when the transfer is over.
 */
#include "e2e/propagateuploadencrypted.h"

#include "common/asserts.h"
#include "config/logger.h"
#include "e2e/encryptionhelper.h"
#include "e2e/foldermetadata.h"
#include "e2e/getmetadataapijob.h"
#include "e2e/lockencryptfolderapijob.h"
#include "e2e/storemetadataapijob.h"
#include "e2e/unlockencryptfolderapijob.h"
#include "e2e/updatemetadataapijob.h"
#include "network/davnamespaces.h"
#include "network/jobs/lscoljob.h"
#include "propagation/farhavenpropagator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QTemporaryFile>
#include <QTimer>

namespace FHC {

Q_LOGGING_CATEGORY(lcPropagateUploadEncrypted, "tidewell.sync.propagator.upload.encrypted", QtInfoMsg)

PropagateUploadEncrypted::PropagateUploadEncrypted(
    FarhavenPropagator *propagator, const QString &remoteParentPath, const SyncFileItemPtr &item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _remoteParentPath(remoteParentPath)
    , _item(item)
    , _account(propagator->account())
{
}

// Deletes the encrypted copy, then sends an unlock only if the lock is still held and no unlock
// was tried. With _isUnlockRunning set, the earlier request is already on its way and has no
// parent, so it survives this object. The new job has no parent for the same reason.
PropagateUploadEncrypted::~PropagateUploadEncrypted()
{
    removeTemporaryFile();
    if (_isFolderLocked && !_isUnlockRunning && !_unlockFailed) {
        // Nobody else could change the folder until the server let the lock expire.
        qCInfo(lcPropagateUploadEncrypted) << "Releasing the lock of folder" << _folderId << "left by an interrupted upload";
        (new UnlockEncryptFolderApiJob(_account, _folderId, _folderToken))->start();
    }
}

void PropagateUploadEncrypted::start()
{
    QString folderPath = _propagator->remotePath();
    if (folderPath.startsWith(QLatin1Char('/')))
        folderPath.remove(0, 1);
    // No slash is added here, so the remote path has to end with one. For example "/Docs/" and
    // "A/B" give "Docs/A/B", and "/Docs/" with an empty parent path gives "Docs" after the final
    // slash is cut.
    folderPath += _remoteParentPath;
    if (folderPath.endsWith(QLatin1Char('/')))
        folderPath.chop(1);

    qCDebug(lcPropagateUploadEncrypted) << "Folder is encrypted, let's get the Id from it.";
    auto *job = new LsColJob(_account, folderPath, this);
    job->setProperties({ "resourcetype", QByteArray(fhNamespaceUri) + ":fileid" });
    connect(job, &LsColJob::directoryListingSubfolders, this, &PropagateUploadEncrypted::slotFolderEncryptedIdReceived);
    connect(job, &LsColJob::finishedWithError, this, &PropagateUploadEncrypted::slotFolderEncryptedIdError);
    job->start();
}

void PropagateUploadEncrypted::slotFolderEncryptedIdReceived(const QStringList &list)
{
    qCDebug(lcPropagateUploadEncrypted) << "Received id of folder, trying to lock it so we can prepare the metadata";
    auto *job = qobject_cast<LsColJob *>(sender());
    // The first listed path is taken as the folder itself, and its id is looked up in the job that
    // sent the signal. sender() works only while a signal is being delivered, so this slot cannot
    // be called directly.
    const QByteArray folderId = job && !list.isEmpty() ? job->_extraInfoByPath.value(list.first()).fileId : QByteArray();
    _folderLockFirstTry.start();
    slotTryLock(folderId);
}

void PropagateUploadEncrypted::slotFolderEncryptedIdError(QNetworkReply *r)
{
    Q_UNUSED(r);
    qCDebug(lcPropagateUploadEncrypted) << "Error retrieving the Id of the encrypted folder.";
    emit error();
}

void PropagateUploadEncrypted::slotTryLock(const QByteArray &fileId)
{
    auto *lockJob = new LockEncryptFolderApiJob(_account, fileId, this);
    connect(lockJob, &LockEncryptFolderApiJob::success, this, &PropagateUploadEncrypted::slotFolderLockedSuccessfully);
    connect(lockJob, &LockEncryptFolderApiJob::error, this, &PropagateUploadEncrypted::slotFolderLockedError);
    lockJob->start();
}

void PropagateUploadEncrypted::slotFolderLockedSuccessfully(const QByteArray &fileId, const QByteArray &token)
{
    qCDebug(lcPropagateUploadEncrypted) << "Folder" << fileId << "Locked Successfully for Upload, Fetching Metadata";
    _currentLockingInProgress = true;
    // From here on the folder is locked on the server, so a new failure path has to end in
    // unlockThenFail() rather than emit error itself. The token is stored before the metadata
    // request because the update and the unlock both send it.
    _folderToken = token;
    _folderId = fileId;
    _isFolderLocked = true;

    auto *job = new GetMetadataApiJob(_account, _folderId);
    connect(job, &GetMetadataApiJob::jsonReceived, this, &PropagateUploadEncrypted::slotFolderEncryptedMetadataReceived);
    connect(job, &GetMetadataApiJob::error, this, &PropagateUploadEncrypted::slotFolderEncryptedMetadataError);
    job->start();
}

// Nothing is unlocked here because no lock was obtained. The timer uses this object as its
// context, so destroying the helper during the delay cancels the pending error.
void PropagateUploadEncrypted::slotFolderLockedError(const QByteArray &fileId, int httpErrorCode)
{
    qCDebug(lcPropagateUploadEncrypted) << "Folder" << fileId << "Coundn't be locked." << httpErrorCode;
    // Another client holds the lock; it is not tried again, the sequence ends.
    QTimer::singleShot(_lockRefusedDelayMs, this, [this] {
        qCDebug(lcPropagateUploadEncrypted) << "Error locking the folder while no other update is locking it up.";
        qCDebug(lcPropagateUploadEncrypted) << "Perhaps another client locked it.";
        qCDebug(lcPropagateUploadEncrypted) << "Abort";
        emit error();
    });
}

void PropagateUploadEncrypted::slotFolderEncryptedMetadataError(const QByteArray &fileId, int httpReturnCode)
{
    if (httpReturnCode != 404) {
        // Going on would write metadata without the folder's other entries.
        qCWarning(lcPropagateUploadEncrypted) << "Error getting the encrypted metadata of" << fileId << "HTTP code:" << httpReturnCode;
        unlockThenFail();
        return;
    }
    qCDebug(lcPropagateUploadEncrypted) << "Error Getting the encrypted metadata. Pretend we got empty metadata.";
    // The 404 is passed on as well as the empty document, because the next method uses it to
    // choose between storing first metadata and updating existing metadata.
    slotFolderEncryptedMetadataReceived(QJsonDocument(), httpReturnCode);
}

void PropagateUploadEncrypted::slotFolderEncryptedMetadataReceived(const QJsonDocument &json, int statusCode)
{
    qCDebug(lcPropagateUploadEncrypted) << "Metadata Received, Preparing it for the new file.";
    _metadata = std::make_unique<FolderMetadata>(_account, json.toJson(QJsonDocument::Compact), statusCode);
    if (!_metadata->isValid()) {
        qCWarning(lcPropagateUploadEncrypted) << "The metadata of folder" << _folderId << "cannot be read; nothing is uploaded";
        unlockThenFail();
        return;
    }

    const QString localPath = _propagator->fullLocalPath(_item->_file);
    const QFileInfo info(localPath);
    const QString fileName = info.fileName();

    // The last usable entry of this plain name: a name from the metadata is
    // used on the server only when it cannot leave its folder.
    bool found = false;
    // The loop has no break, so with two usable entries of the same plain name the later one wins.
    // Reusing an entry keeps its key and its random name, so a changed file goes to the same
    // remote name instead of leaving a second copy.
    for (const EncryptedFile &file : _metadata->files()) {
        if (file.originalFilename == fileName && FolderMetadata::isUsableName(file.encryptedFilename)) {
            _encryptedFile = file;
            found = true;
        }
    }
    if (!found) {
        _encryptedFile = EncryptedFile();
        _encryptedFile.encryptionKey = EncryptionHelper::generateRandom(EncryptionHelper::symmetricKeyLength);
        _encryptedFile.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        _encryptedFile.fileVersion = 1;
        _encryptedFile.metadataKey = 1;
        _encryptedFile.originalFilename = fileName;
        QByteArray mimetype = QMimeDatabase().mimeTypeForFile(info).name().toUtf8();
        // The MIME database's name for a directory is replaced by the one that WebDAV servers
        // commonly report for collections.
        if (mimetype == "inode/directory")
            mimetype = "httpd/unix-directory";
        _encryptedFile.mimetype = mimetype;
    }
    // Renewed even when an entry is reused: its key stays the same, and AES-GCM loses both secrecy
    // and authenticity if one key encrypts two contents with the same initialization vector.
    _encryptedFile.initializationVector = EncryptionHelper::generateRandom(EncryptionHelper::symmetricKeyLength);
    // Reused entries pass through this check too, so an entry from the server with an empty key
    // stops the upload here.
    if (_encryptedFile.encryptionKey.isEmpty() || _encryptedFile.initializationVector.isEmpty()
        || _encryptedFile.encryptedFilename.isEmpty()) {
        qCWarning(lcPropagateUploadEncrypted) << "No random key or name could be made; aborting upload.";
        unlockThenFail();
        return;
    }

    _item->_encryptedFileName = _remoteParentPath + QLatin1Char('/') + _encryptedFile.encryptedFilename;
    _item->_isEncrypted = true;

    qCDebug(lcPropagateUploadEncrypted) << "Creating the encrypted file.";
    // A directory has no content to encrypt, so only its random name is kept and no temporary file
    // is made. A file must be encrypted before the metadata is built, since encryption yields the
    // authentication tag that belongs in its entry.
    if (info.isDir()) {
        _completeFileName = _encryptedFile.encryptedFilename;
    } else if (!encryptIntoTemporaryFile(localPath)) {
        qCDebug(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload.";
        unlockThenFail();
        return;
    }

    qCDebug(lcPropagateUploadEncrypted) << "Creating the metadata for the encrypted file.";
    _metadata->addEncryptedFile(_encryptedFile);

    const QByteArray encryptedMetadata = _metadata->encryptedMetadata();
    if (encryptedMetadata.isEmpty()) {
        qCWarning(lcPropagateUploadEncrypted) << "The metadata could not be encrypted; aborting upload.";
        unlockThenFail();
        return;
    }
    qCDebug(lcPropagateUploadEncrypted) << "Metadata created, sending to the server.";
    // A 404 means the folder has no metadata document yet, so one is created. Any other status
    // that gets this far updates the existing document under the folder token. Both jobs report to
    // the same two slots.
    if (statusCode == 404) {
        auto *job = new StoreMetaDataApiJob(_account, _folderId, encryptedMetadata);
        connect(job, &StoreMetaDataApiJob::success, this, &PropagateUploadEncrypted::slotUpdateMetadataSuccess);
        connect(job, &StoreMetaDataApiJob::error, this, &PropagateUploadEncrypted::slotUpdateMetadataError);
        job->start();
    } else {
        auto *job = new UpdateMetadataApiJob(_account, _folderId, encryptedMetadata, _folderToken);
        connect(job, &UpdateMetadataApiJob::success, this, &PropagateUploadEncrypted::slotUpdateMetadataSuccess);
        connect(job, &UpdateMetadataApiJob::error, this, &PropagateUploadEncrypted::slotUpdateMetadataError);
        job->start();
    }
}

bool PropagateUploadEncrypted::encryptIntoTemporaryFile(const QString &localPath)
{
    const QString directory = Logger::privateDirPath();
    if (directory.isEmpty()) {
        qCWarning(lcPropagateUploadEncrypted) << "No private temporary directory for the encrypted copy";
        return false;
    }
    // Created exclusively and owner-only, so nobody can put a file of theirs in its place.
    QTemporaryFile output(directory + QLatin1Char('/') + _encryptedFile.encryptedFilename + QStringLiteral(".XXXXXX"));
    // Without this, the QTemporaryFile destructor would delete the file when this method returns,
    // before it could be uploaded. removeTemporaryFile() takes over that duty.
    output.setAutoRemove(false);
    if (!output.open()) {
        qCWarning(lcPropagateUploadEncrypted) << "Could not create the encrypted copy:" << output.errorString();
        return false;
    }
    // The real name, with the X characters replaced, is known only after open(). It is recorded
    // before encrypting so that a failure, or the destructor, can find the file.
    _temporaryFile = output.fileName();
    output.close();

    QFile input(localPath);
    QFile encrypted(_temporaryFile);
    QByteArray tag;
    if (!EncryptionHelper::fileEncryption(_encryptedFile.encryptionKey, _encryptedFile.initializationVector, &input, &encrypted, tag)) {
        removeTemporaryFile();
        return false;
    }
    _encryptedFile.authenticationTag = tag;
    _completeFileName = _temporaryFile;
    return true;
}

void PropagateUploadEncrypted::removeTemporaryFile()
{
    if (_temporaryFile.isEmpty())
        return;
    // A file that is already gone counts as removed and gives no warning. The name is cleared in
    // either case, so a second call does nothing.
    if (!QFile::remove(_temporaryFile) && QFile::exists(_temporaryFile))
        qCWarning(lcPropagateUploadEncrypted) << "Could not remove the encrypted copy" << _temporaryFile;
    _temporaryFile.clear();
}

void PropagateUploadEncrypted::slotUpdateMetadataSuccess(const QByteArray &fileId)
{
    Q_UNUSED(fileId);
    qCDebug(lcPropagateUploadEncrypted) << "Uploading of the metadata success, Encrypting the file";
    // For a file this is the temporary copy and its encrypted size. For a directory it is a bare
    // name: "3f2a" has the path ".", so finalized carries "./3f2a", and the size is 0 when nothing
    // of that name exists in the working directory.
    const QFileInfo outputInfo(_completeFileName);
    qCDebug(lcPropagateUploadEncrypted) << "Encrypted Info:" << outputInfo.path() << outputInfo.fileName() << outputInfo.size();
    qCDebug(lcPropagateUploadEncrypted) << "Finalizing the upload part, now the actuall uploader will take over";
    emit finalized(outputInfo.path() + QLatin1Char('/') + outputInfo.fileName(), _remoteParentPath + QLatin1Char('/') + _encryptedFile.encryptedFilename,
        quint64(outputInfo.size()));
}

void PropagateUploadEncrypted::slotUpdateMetadataError(const QByteArray &fileId, int httpReturnCode)
{
    qCDebug(lcPropagateUploadEncrypted) << "Update metadata error for folder" << fileId << "with error" << httpReturnCode;
    qCDebug(lcPropagateUploadEncrypted()) << "Unlocking the folder.";
    unlockThenFail();
}

void PropagateUploadEncrypted::unlockThenFail()
{
    // Connected before the unlock starts, because an override of unlockFolder() may emit
    // folderUnlocked at once. The signal's id and status are dropped, so a failed unlock also
    // leads to error.
    connect(this, &PropagateUploadEncrypted::folderUnlocked, this, &PropagateUploadEncrypted::error);
    unlockFolder();
}

void PropagateUploadEncrypted::unlockFolder()
{
    FHC_ASSERT(!_isUnlockRunning);
    if (_isUnlockRunning) {
        qWarning() << "Double-call to unlockFolder.";
        return;
    }
    _isUnlockRunning = true;
    qDebug() << "Calling Unlock";
    // Without a parent: the unlock must reach the server even when the helper goes first.
    auto *unlockJob = new UnlockEncryptFolderApiJob(_account, _folderId, _folderToken);
    // With this object as context, the handler is dropped if the helper is destroyed while the
    // request goes on. The members are cleared before the signal, so listeners see the folder as
    // unlocked, while isUnlockRunning() stays true until they return. The id passed on is the
    // job's own copy, not the cleared member.
    connect(unlockJob, &UnlockEncryptFolderApiJob::success, this, [this](const QByteArray &folderId) {
        qDebug() << "Successfully Unlocked";
        _folderToken.clear();
        _folderId.clear();
        _isFolderLocked = false;
        emit folderUnlocked(folderId, 200);
        _isUnlockRunning = false;
    });
    connect(unlockJob, &UnlockEncryptFolderApiJob::error, this, [this](const QByteArray &folderId, int httpStatus) {
        qDebug() << "Unlock Error";
        // The token and _isFolderLocked keep their values, since the server did not confirm the
        // release. This flag is what stops the destructor from sending another unlock.
        _unlockFailed = true;
        emit folderUnlocked(folderId, httpStatus);
        _isUnlockRunning = false;
    });
    unlockJob->start();
}

} // namespace FHC
