#pragma once

#include "propagation/propagateuploadfilecommon.h"

#include <QMap>
#include <QSharedPointer>
#include <QUrl>

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;
class PUTFileJob;
class SyncOptions;

/**
 * Uploads a large file in chunks into an upload directory on the server,
 * one PUT after the other, and lets the server assemble them with a MOVE of
 * its ".file". The transfer id in the journal's upload entry names the
 * directory, so a later run resumes from the chunks the server already holds.
 */
class QUAYSTONESYNC_EXPORT PropagateUploadFileNG : public PropagateUploadFileCommon
{
    Q_OBJECT
public:
    using PropagateUploadFileCommon::PropagateUploadFileCommon;

    /// The upload directory named by a transfer id; the engine's clean-up of stale uploads uses it too.
    static QUrl uploadDirectoryUrl(const AccountPtr &account, uint transferId);

    /**
     * The chunk size for the next chunk once a chunk of `pendingChunkSize`
     * bytes took `elapsedMs`: half-way towards the size that would take the
     * target duration, within the options' bounds. Bounds of 0 or less are
     * taken as the defaults, so the result is always positive.
     */
    static qint64 adaptedChunkSize(qint64 currentChunkSize, qint64 pendingChunkSize, qint64 elapsedMs, const SyncOptions &options);

    /// The upload directory (chunk < 0) or one chunk in it, for the current transfer id.
    QUrl chunkUrl(int chunk = -1) const;

public slots:
    void abort(FHC::PropagatorJob::AbortType abortType) override;

protected:
    void doStartUpload() override;
    /// The checksum goes with the MOVE alone: the chunks go out while the file is hashed.
    bool sendsChecksumsLast() const override { return true; }
    void checksumsArrived() override;

private slots:
    void slotPropfindIterate(const QString &name, const QMap<QString, QString> &properties);
    void slotPropfindFinished();
    void slotPropfindFinishedWithError();
    void slotDeleteJobFinished();
    void slotMkColFinished();
    void slotPutFinished();
    void slotMoveJobFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

private:
    struct RemoteChunk
    {
        qint64 size = 0;
        QString name;
    };

    void startListing();
    void startNewUpload();
    void startNextChunk();
    void startMove();
    void deleteUploadDirectory();
    void warnOnInvalidModTime() const;
    qint64 currentChunkSize() const;

    qint64 _sent = 0;
    uint _transferId = 0;
    int _currentChunk = 0;
    qint64 _pendingChunkSize = 0;
    bool _deleteFailed = false;
    /// Every chunk is out and the MOVE waits for the checksum.
    bool _moveWaitsForChecksums = false;
    QMap<qint64, RemoteChunk> _remoteChunks;
};

} // namespace FHC
