#pragma once

#include "propagation/propagateuploadfilecommon.h"

namespace FHC {

/**
 * Uploads a file in one PUT, or in the legacy scheme of numbered chunk PUTs
 * that the server joins once it holds them all. A chunked upload resumes
 * from the journal's upload entry; chunks may travel in parallel, the final
 * one always alone.
 */
class QUAYSTONESYNC_EXPORT PropagateUploadFileV1 : public PropagateUploadFileCommon
{
    Q_OBJECT
public:
    using PropagateUploadFileCommon::PropagateUploadFileCommon;

    /// The propagator's initial chunk size, never 0 or less.
    qint64 chunkSize() const;

public slots:
    void abort(FHC::PropagatorJob::AbortType abortType) override;

protected:
    void doStartUpload() override;

private slots:
    void startNextChunk();
    void slotPutFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

private:
    bool parallelChunksAllowed() const;
    void storeUploadInfo(int chunk, uint transferId);

    int _startChunk = 0;
    int _currentChunk = 0;
    int _chunkCount = 0;
    uint _transferId = 0;
};

} // namespace FHC
