#pragma once

#include "common/journal/conflictrecord.h"
#include "propagation/propagateitemjob.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QPointer>

namespace FHC {

class ChecksumStream;
class GETFileJob;
class PropagateDownloadEncrypted;
class Vfs;

/**
 * Brings one remote file to the local disk: the content goes into a hidden
 * temporary file beside the target, created exclusively, with a journal
 * entry that lets a later run resume it; after the transmission checksum
 * is validated one rename puts it in place and the journal records it.
 */
class QUAYSTONESYNC_EXPORT PropagateDownloadFile : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateDownloadFile(FarhavenPropagator *propagator, const SyncFileItemPtr &item);

    bool isExpectedToFinishQuickly() override;
    qint64 committedDiskSpace() const override;
    void setDeleteExistingFolder(bool enabled) { _deleteExisting = enabled; }

    /// Whether `tmpName`, read back from the journal, is a temporary download
    /// name in the directory of `itemPath`: only such a file may be reused or removed.
    static bool isOwnTemporaryName(const QString &itemPath, const QString &tmpName);

public slots:
    void start() override;
    void abort(FHC::PropagatorJob::AbortType abortType) override;

private slots:
    void startDownload();
    void conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void slotDownloadProgress(qint64 received, qint64 total);
    void hashWhileWriting();
    void slotGetFinished();
    void transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum);
    void slotChecksumFail(const QString &errMsg);
    void contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);

protected:
    /// A fresh temporary name for the item; a seam for tests of name collisions.
    virtual QString drawTemporaryName() const;

private:
    void sendGetRequest(const QByteArray &expectedEtagForResume);
    void startEncryptedDownload(const QString &parentPath);
    void startAfterIsEncryptedIsChecked();
    /// Turns the local file back into a placeholder.
    void dehydrate();
    void createPlaceholder();
    /// The common end of dehydration and placeholder creation.
    void placeholderWritten();
    void deleteExistingFolder();
    void forgetReplacedFolder();
    /// Creates a new temporary file that did not exist before; false after done().
    bool createTemporaryFile();
    /// Decrypts an encrypted download, then puts the file in place.
    void decryptAndFinish();
    void downloadFinished();
    void updateMetadata(bool isConflict);
    /// In suffix mode: a hydrated file's placeholder goes, and its pin stays with the file.
    void settleSuffixPlaceholder(Vfs &vfs);
    /// Removes the temporary file and its resume entry: the next run starts afresh.
    void discardTemporaryFile();
    bool dropTemporaryFileMovedAway();
    void validateTransmissionChecksum(const QByteArray &checksumHeader, qint64 fileSize);

    qint64 _resumeStart = 0;
    qint64 _downloadProgress = 0;
    QPointer<GETFileJob> _job;
    QFile _tmpFile;
    bool _deleteExisting = false;
    bool _isEncrypted = false;
    ConflictRecord _conflictRecord;
    QElapsedTimer _stopwatch;
    PropagateDownloadEncrypted *_downloadEncryptedHelper = nullptr;
    /// The body's checksums, computed while it is written; null when the file is read after the transfer.
    QPointer<ChecksumStream> _bodyChecksums;
    QMap<QByteArray, QByteArray> _bodyChecksumValues;
};

} // namespace FHC
