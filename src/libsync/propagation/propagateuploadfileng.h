#pragma once

#include "propagation/propagateuploadfilecommon.h"

#include <QHash>
#include <QMap>
#include <QSharedPointer>
#include <QUrl>

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;
class PUTFileJob;
class SyncOptions;

/**
 * Uploads a large file in chunks into an upload directory on the server and
 * lets the server assemble them with a MOVE of its ".file". Several chunk PUTs
 * may be in flight at once, each in a transfer slot of the propagator. The
 * transfer id in the journal's upload entry names the directory, so a later
 * run resumes from the unbroken run of chunks the server already holds.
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
    /// Starts chunks while bytes remain and transfer slots are free, or the MOVE once every chunk is on the server.
    void startNextChunk();
    /// One chunk PUT; `inFlightLimit` is how many chunks may be in flight.
    void startChunk(int inFlightLimit);
    /// Bytes on the server plus those of the chunks in flight that Qt reports sent.
    qint64 progressBytes() const;
    void startMove();
    void deleteUploadDirectory();
    void warnOnInvalidModTime() const;
    qint64 currentChunkSize() const;

    struct ChunkInFlight
    {
        int index = 0;
        qint64 size = 0;
        qint64 sent = 0;
    };

    /// Bytes on the server or whose PUT has been started.
    qint64 _sent = 0;
    /// Bytes of the chunks the server has confirmed, those of an earlier run included.
    qint64 _confirmed = 0;
    uint _transferId = 0;
    int _currentChunk = 0;
    QHash<const PUTFileJob *, ChunkInFlight> _chunksInFlight;
    bool _deleteFailed = false;
    /// Every chunk is out and the MOVE waits for the checksum.
    bool _moveWaitsForChecksums = false;
    QMap<qint64, RemoteChunk> _remoteChunks;
};

} // namespace FHC
