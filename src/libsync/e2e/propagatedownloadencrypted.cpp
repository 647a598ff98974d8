/*
 * Finds the key for one encrypted file and later decrypts the downloaded body with it. The lookup
 * is a chain of replies: a listing of the parent folder gives its id, the id gives the metadata,
 * and the entry with the file's encrypted name is kept in _encryptedInfo. A failure on the way
 * ends in failed(). decryptFile() reads that stored entry, so it has to come after
 * fileMetadataFound.
 */
#include "e2e/propagatedownloadencrypted.h"

#include "e2e/encryptionhelper.h"
#include "e2e/foldermetadata.h"
#include "e2e/getmetadataapijob.h"
#include "network/davnamespaces.h"
#include "network/jobs/lscoljob.h"
#include "propagation/downloadtmpfilename.h"
#include "propagation/farhavenpropagator.h"

#include <QFile>
#include <QLoggingCategory>

namespace FHC {

Q_LOGGING_CATEGORY(lcPropagateDownloadEncrypted, "tidewell.sync.propagator.download.encrypted", QtInfoMsg)

PropagateDownloadEncrypted::PropagateDownloadEncrypted(
    FarhavenPropagator *propagator, const QString &parentPath, const SyncFileItemPtr &item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _parentPath(parentPath)
    , _item(item)
    , _info(_item->_file)
{
}

void PropagateDownloadEncrypted::start()
{
    // The server knows the file by its encrypted path; the plain one is used only if no encrypted
    // name is recorded.
    const QString serverName = _item->_encryptedFileName.isEmpty() ? _item->_file : _item->_encryptedFileName;
    QString remotePath = _propagator->remotePath();
    if (remotePath.startsWith(QLatin1Char('/')))
        remotePath.remove(0, 1);
    // With a remote path of "/Docs/" and the name "a/b1f", this gives "Docs/a/b1f", and the folder
    // to list is "Docs/a".
    const QString serverPath = remotePath + serverName;
    const QString parentPath = serverPath.left(serverPath.lastIndexOf(QLatin1Char('/')));

    auto *job = new LsColJob(_propagator->account(), parentPath, this);
    // The file id has to be requested here, because checkFolderId() reads it from the job's extra
    // information.
    job->setProperties({ "resourcetype", QByteArray(fhNamespaceUri) + ":fileid" });
    connect(job, &LsColJob::directoryListingSubfolders, this, &PropagateDownloadEncrypted::checkFolderId);
    connect(job, &LsColJob::finishedWithError, this, &PropagateDownloadEncrypted::folderIdError);
    job->start();
}

void PropagateDownloadEncrypted::folderIdError()
{
    qCDebug(lcPropagateDownloadEncrypted) << "Failed to get encrypted metadata of folder";
    emit failed();
}

void PropagateDownloadEncrypted::checkFolderId(const QStringList &list)
{
    // The ids are held by the job, not by the signal, so this slot works only when called through
    // the listing job's signal. The first path listed is taken as the folder itself.
    auto *job = qobject_cast<LsColJob *>(sender());
    const QString folderPath = list.isEmpty() ? QString() : list.first();
    qCDebug(lcPropagateDownloadEncrypted) << "Received id of folder" << folderPath;
    const QByteArray folderId = job && !list.isEmpty() ? job->_extraInfoByPath.value(folderPath).fileId : QByteArray();

    auto *metadataJob = new GetMetadataApiJob(_propagator->account(), folderId);
    connect(metadataJob, &GetMetadataApiJob::jsonReceived, this, &PropagateDownloadEncrypted::checkFolderEncryptedMetadata);
    connect(metadataJob, &GetMetadataApiJob::error, this, &PropagateDownloadEncrypted::folderEncryptedMetadataError);
    metadataJob->start();
}

void PropagateDownloadEncrypted::folderEncryptedMetadataError(const QByteArray &fileId, int httpReturnCode)
{
    qCCritical(lcPropagateDownloadEncrypted) << "Failed to find encrypted metadata information of remote file" << _info.fileName()
                                             << fileId << httpReturnCode;
    emit failed();
}

void PropagateDownloadEncrypted::checkFolderEncryptedMetadata(const QJsonDocument &json)
{
    qCDebug(lcPropagateDownloadEncrypted) << "Metadata Received reading" << _item->_instruction << _item->_file << _item->_encryptedFileName;
    // A null document serialises to no bytes, which together with -1 counts as new, empty
    // metadata. It has no entries, so that case ends in failed() below.
    const FolderMetadata metadata(_propagator->account(), json.toJson(QJsonDocument::Compact), -1);
    // Entries carry a bare name while the item holds a path, so only the last part is compared:
    // "a/b1f" becomes "b1f".
    const QString wantedName = _item->_encryptedFileName.section(QLatin1Char('/'), -1);
    if (!wantedName.isEmpty()) {
        for (const EncryptedFile &file : metadata.files()) {
            if (file.encryptedFilename == wantedName) {
                if (file.encryptionKey.isEmpty())
                    break; // an entry this account cannot read: nothing to decrypt with
                // Kept as a copy, since the metadata object is gone when this slot returns and
                // decryptFile() needs the key and the initialization vector later.
                _encryptedInfo = file;
                qCDebug(lcPropagateDownloadEncrypted) << "Found matching encrypted metadata for file, starting download";
                emit fileMetadataFound();
                return;
            }
        }
    }
    emit failed();
    qCCritical(lcPropagateDownloadEncrypted) << "Failed to find encrypted metadata information of remote file" << _info.fileName();
}

// Decrypts into a second temporary file, and swaps `file` over to it only after the decryption has
// succeeded and the encrypted download is removed.
bool PropagateDownloadEncrypted::decryptFile(QFile &file)
{
    const QString tmpFileName = createDownloadTmpFileName(_item->_file + QStringLiteral("_dec"));
    qCDebug(lcPropagateDownloadEncrypted) << "Content Checksum Computed starting decryption" << tmpFileName;

    // An entry that did not decrypt has no key: nothing is decrypted with an empty one.
    if (_encryptedInfo.encryptionKey.isEmpty() || _encryptedInfo.initializationVector.isEmpty()) {
        _errorString = tr("The encryption key of %1 is missing or damaged.").arg(_info.fileName());
        return false;
    }

    // Closing writes out what is still buffered, so no part of the download is missing on disk
    // when it is decrypted.
    file.close();
    QFile output(_propagator->fullLocalPath(tmpFileName));
    if (!EncryptionHelper::fileDecryption(_encryptedInfo.encryptionKey, _encryptedInfo.initializationVector, &file, &output)) {
        output.close();
        // Whatever was written is unauthenticated: it must not be used.
        output.remove();
        _errorString = tr("The downloaded file %1 could not be decrypted.").arg(_info.fileName());
        return false;
    }
    qCDebug(lcPropagateDownloadEncrypted) << "Decryption finished" << file.fileName() << output.fileName();
    file.close();
    output.close();

    // If the encrypted download cannot be removed, the plain copy goes instead, so that no
    // decrypted content is left behind by a failed call.
    if (!file.remove()) {
        qCDebug(lcPropagateDownloadEncrypted) << "Failed to remove temporary file" << file.errorString();
        _errorString = file.errorString();
        output.remove();
        return false;
    }
    // QFile must be closed when its name changes, which it is after remove(). The caller gets it
    // back closed and has to open it to read the plain content.
    file.setFileName(output.fileName());
    return true;
}

} // namespace FHC
