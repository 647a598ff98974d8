#pragma once

#include "network/abstractnetworkjob.h"
#include "propagation/propagatorjob.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include <deque>
#include <vector>

namespace FHC {

class AbstractNetworkJob;
class PutMultiFileJob;
struct UploadFileResult;

/**
 * The held-back small uploads of a run, sent after the main tree in requests
 * of up to 100 files each. Each file is checksummed and checked before it is
 * staged; a batch goes out once all its files are prepared. Reports every
 * item itself, exactly once, and puts each failed one on the bulk-upload
 * blacklist so the next run sends it on its own.
 */
class QUAYSTONESYNC_EXPORT BulkPropagatorJob : public PropagatorJob
{
    Q_OBJECT
public:
    static constexpr int batchSize = 100;

    struct UploadFileInfo
    {
        QString _relativePath;
        QString _localPath;
        qint64 _size = 0;
    };

    struct BulkUploadItem
    {
        AccountPtr _account;
        SyncFileItemPtr _item;
        UploadFileInfo _fileInfo;
        QString _remotePath;
        QString _localPath;
        qint64 _fileSize = 0;
        QMap<QByteArray, QByteArray> _headers;
    };

    BulkPropagatorJob(FarhavenPropagator *propagator, const std::deque<SyncFileItemPtr> &items);

    JobParallelism parallelism() override { return FullParallelism; }
    bool scheduleSelfOrChild() override;
    void abort(PropagatorJob::AbortType abortType) override;

    /// The part headers that depend on the item.
    QMap<QByteArray, QByteArray> headers(const SyncFileItemPtr &item) const;
    /// Raises the time-out for a batch of `size` bytes: 3 minutes per 10^9 bytes, at most 30 minutes, never lower.
    static void adjustLastJobTimeout(AbstractNetworkJob *job, qint64 size);

private slots:
    void startUploadFile(FHC::SyncFileItemPtr item, FHC::BulkPropagatorJob::UploadFileInfo fileToUpload);
    void slotComputeTransmissionChecksum(FHC::SyncFileItemPtr item, FHC::BulkPropagatorJob::UploadFileInfo fileToUpload);
    void slotStartUpload(FHC::SyncFileItemPtr item, FHC::BulkPropagatorJob::UploadFileInfo fileToUpload,
        const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum);
    void slotOnErrorStartFolderUnlock(FHC::SyncFileItemPtr item, FHC::SyncFileItem::Status status, const QString &errorString);
    void slotPutFinished();
    void slotUploadProgress(FHC::SyncFileItemPtr item, qint64 sent, qint64 total);
    void slotJobDestroyed(FHC::AbstractNetworkJob *job);

private:
    void doStartUpload(SyncFileItemPtr item, UploadFileInfo fileToUpload, const QByteArray &transmissionChecksum);
    void stopPreparing(const QString &takenPath, const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error);
    void triggerUpload();
    void failRequest(PutMultiFileJob *job);
    void slotPutFinishedOneFile(const BulkUploadItem &file, PutMultiFileJob *job, const UploadFileResult &fileReply);
    bool checkFileStillExists(const SyncFileItemPtr &item, bool finished, const QString &fullFilePath);
    bool checkFileChanged(const SyncFileItemPtr &item, bool finished, const QString &fullFilePath);
    void finalize(const QSet<QString> &named);
    void finalizeOneFile(const BulkUploadItem &file);
    void done(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString);
    void forgetEarlierFailure(const SyncFileItemPtr &item) const;
    void handleFileRestoration(const SyncFileItemPtr &item, const QString &errorString) const;
    void handleBulkUploadBlackList(const SyncFileItemPtr &item) const;
    void handleJobDoneErrors(const SyncFileItemPtr &item, SyncFileItem::Status status);
    void commonErrorHandling(const SyncFileItemPtr &item, const QString &errorMessage);
    void checkResettingErrors(const SyncFileItemPtr &item) const;
    void abortWithError(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error);
    void reportLeftOver(const QString &error);
    void reportAbandoned(bool withRequestInFlight);
    void checkPropagationIsDone();
    bool isReported(const SyncFileItemPtr &item) const { return _reported.contains(item.data()); }

    std::deque<SyncFileItemPtr> _queuedItems;
    std::vector<AbstractNetworkJob *> _runningRequests;
    QSet<QString> _preparingFiles;
    /// The items of `_preparingFiles`, reported if the run stops while they are prepared.
    QHash<QString, SyncFileItemPtr> _preparingItems;
    std::vector<BulkUploadItem> _stagedFiles;
    SyncFileItem::Status _overallStatus = SyncFileItem::NoStatus;
    QSet<const SyncFileItem *> _reported;
    /// Files staged since the last request went out.
    int _stagedSinceLastRequest = 0;
    bool _finishedEmitted = false;
    /// An asynchronous abort waits for the request in flight: its answer settles its files.
    bool _abortFinishPending = false;
};

} // namespace FHC

