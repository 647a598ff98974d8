#pragma once

#include "propagation/propagateitemjob.h"

#include <QByteArray>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

namespace FHC {

class AbstractNetworkJob;
class PUTFileJob;
class UploadDevice;
class PropagateUploadEncrypted;
class RemovalPrecondition;

/**
 * Sends one local file to the server. Settles what is sent (the file, or the
 * encrypted copy inside an encrypted folder), checks the file, computes the
 * checksums and the common headers; a subclass carries out the transfer in
 * doStartUpload() and ends through finalize(), startPollJob(),
 * commonErrorHandling(), abortWithError() or done().
 */
class QUAYSTONESYNC_EXPORT PropagateUploadFileCommon : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateUploadFileCommon(FarhavenPropagator *propagator, const SyncFileItemPtr &item);

    /// A DELETE of what the server holds at the path goes first (a type change).
    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }

    bool isExpectedToFinishQuickly() override;
    void done(FHC::SyncFileItem::Status status, const QString &errorString = QString()) override;

    /// The headers of every upload PUT; a fresh map on every call.
    QMap<QByteArray, QByteArray> headers();

    /// The request carrying the last bytes of a file gets 3 minutes per 10^9 bytes, at most 30 minutes, never less than it has.
    static void adjustLastJobTimeout(AbstractNetworkJob *job, qint64 fileSize);

public slots:
    void start() override;

protected slots:
    void slotComputeContentChecksum();
    void slotComputeTransmissionChecksum(const QByteArray &contentChecksumType, const QByteArray &contentChecksum);
    void slotStartUpload(const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum);
    void slotFolderUnlocked(const QByteArray &folderId, int httpReturnCode);
    void slotOnErrorStartFolderUnlock(FHC::SyncFileItem::Status status, const QString &errorString);
    void slotJobDestroyed(FHC::AbstractNetworkJob *job);
    void slotPollFinished();

protected:
    struct UploadFileInfo
    {
        QString _relativePath; ///< the name it is sent under, relative to the sync root
        QString _localPath; ///< where its bytes are read from
        qint64 _size = 0;
    };

    /// Sends _fileToUpload; called once the file is checked and, unless
    /// sendsChecksumsLast(), its checksums are known.
    virtual void doStartUpload() = 0;
    /// Whether the checksums go only with the request that ends the transfer:
    /// then the file is hashed while its bytes go out.
    virtual bool sendsChecksumsLast() const { return false; }
    /// The checksums of an upload that did not wait for them are in the
    /// headers now; checksumsHold() tells whether they may be sent.
    virtual void checksumsArrived() { }
    bool checksumsPending() const { return _checksumsPending; }
    /// False, with the item ended, when the file changed while it was hashed.
    bool checksumsHold();

    void startPollJob(const QString &path);
    void finalize();
    /// Classifies the failed request `job` (its HTTP code already on the item) and ends the item.
    void commonErrorHandling(AbstractNetworkJob *job);
    /// Takes `job` off _jobs once it is destroyed.
    void forgetWhenDestroyed(AbstractNetworkJob *job);
    void checkResettingErrors();
    void abortWithError(FHC::SyncFileItem::Status status, const QString &error);
    /// A device over `length` bytes of the file from `start`; null, with the item ended, when it cannot be opened.
    std::unique_ptr<UploadDevice> openUploadDevice(qint64 start, qint64 length);
    /// The PUT that answered (the sender), out of the running lists; null when the upload already ended.
    PUTFileJob *takeAnsweredPut(QObject *sender);
    /// Aborts the running requests the predicate allows.
    void abortNetworkJobs(PropagatorJob::AbortType abortType, const std::function<bool(AbstractNetworkJob *job)> &mayAbort);

    QVector<AbstractNetworkJob *> _jobs;
    QPointer<RemovalPrecondition> _removalPrecondition;
    bool _finished = false;
    bool _deleteExisting = false;
    bool _aborting = false;
    UploadFileInfo _fileToUpload;
    QByteArray _transmissionChecksumHeader;
    PropagateUploadEncrypted *_encryptionHelper = nullptr;
    bool _uploadingEncrypted = false;
    /// The transfer goes on while the file is being hashed.
    bool _checksumsPending = false;
    bool _checksumsStale = false;
    bool _transferStarted = false;
    struct PendingStatus
    {
        SyncFileItem::Status status = SyncFileItem::NoStatus;
        QString errorString;
    } _pendingStatus;

private:
    void setupEncryptedFile(const QString &path, const QString &filename, quint64 size);
    void setupUnencryptedFile();
    void startUploadFile();
    /// The last checks of the file, then the transfer.
    void checkThenTransfer();
    void deleteExisting(const QByteArray &etag);
    void unlockFolderThenFinish();
    QString invalidModTimeText() const;
    /// The headers a PUT must not carry unchecked: an ETag that cannot go into If-Match fails the item.
    bool checkEtagForHeader();
    bool sendsIfMatch() const;
};

} // namespace FHC
