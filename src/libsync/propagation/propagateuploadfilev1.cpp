/*
 * Sends a file by PUT under its own remote path, either whole or cut into equal chunks whose names
 * carry a transfer id, the chunk count and the index. doStartUpload fixes the count and the first
 * chunk, startNextChunk sends, and slotPutFinished stores the resume point and asks for more until
 * an answer brings an ETag. _currentChunk counts the chunks started in this run; the index on the
 * server is that count plus _startChunk, modulo _chunkCount. Offsets are computed from the index,
 * so the chunk size must not change during a run.
 */
#include "propagation/propagateuploadfilev1.h"

#include "common/asserts.h"
#include "common/filesystembase.h"
#include "common/journal/syncjournaldb.h"
#include "common/utility.h"
#include "config/filesystem.h"
#include "network/account.h"
#include "network/capabilities.h"
#include "propagation/etagfromreply.h"
#include "propagation/farhavenpropagator.h"
#include "propagation/putfilejob.h"
#include "propagation/uploaddevice.h"

#include <QLoggingCategory>
#include <QNetworkReply>

#include <cmath>

namespace FHC {

Q_LOGGING_CATEGORY(lcPropagateUploadV1, "tidewell.sync.propagator.upload.v1", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropagateUploadV1Trace, "trace.tidewell.sync.propagator.upload.v1", QtInfoMsg)

qint64 PropagateUploadFileV1::chunkSize() const
{
    return propagator()->initialChunkSize();
}

void PropagateUploadFileV1::doStartUpload()
{
    FarhavenPropagator *p = propagator();
    // 25 bytes at a chunk size of 10 give 3 chunks. An empty file gives 0, which is sent whole
    // just like a count of 1.
    _chunkCount = static_cast<int>(std::ceil(static_cast<double>(_fileToUpload._size) / static_cast<double>(chunkSize())));
    _startChunk = 0;
    _transferId = uint(Utility::rand()) ^ uint(_item->_modtime) ^ (uint(_fileToUpload._size) << 16);

    const SyncJournalDb::UploadInfo progressInfo = p->_journal->getUploadInfo(_item->_file);
    // A checksum missing on either side does not prevent a resume; two different ones do, even if
    // time and size agree.
    const bool checksumMatches = progressInfo._contentChecksum == _item->_checksumHeader || progressInfo._contentChecksum.isEmpty()
        || _item->_checksumHeader.isEmpty();
    bool entryWritten = false;
    if (progressInfo._valid && progressInfo._transferid != 0 && progressInfo._modtime == _item->_modtime
        && progressInfo._size == _item->_size && checksumMatches) {
        _startChunk = progressInfo._chunk;
        _transferId = progressInfo._transferid;
        qCInfo(lcPropagateUploadV1) << _item->_file << ": Resuming from chunk " << _startChunk;
    } else if (_chunkCount <= 1 && !_item->_checksumHeader.isEmpty()) {
        // The transfer id 0 keeps a later run from resuming by this entry, as the test above
        // refuses it. What it records is the state and checksum of the content.
        storeUploadInfo(0, 0);
        entryWritten = true;
    }

    _currentChunk = 0;
    p->reportProgress(*_item, 0);
    if (!entryWritten) {
        startNextChunk();
        return;
    }
    // The entry is committed before the PUT goes out, in one commit with the
    // other starts of the scheduler's pass; until then the job holds its
    // transfer slot.
    p->_activeJobList.append(this);
    p->commitBeforeTransfer(QStringLiteral("Upload info"), this, [this] {
        propagator()->_activeJobList.removeOne(this);
        startNextChunk();
    });
}

void PropagateUploadFileV1::storeUploadInfo(int chunk, uint transferId)
{
    SyncJournalDb::UploadInfo info;
    info._valid = true;
    info._chunk = chunk;
    info._transferid = transferId;
    info._modtime = _item->_modtime;
    info._errorCount = 0;
    info._contentChecksum = _item->_checksumHeader;
    info._size = _item->_size;
    propagator()->_journal->setUploadInfo(_item->_file, info);
}

// The first rule that applies decides: the server's capability can only forbid, then a non-empty
// environment variable settles it either way, and the server version counts last. A value other
// than "false" or "0" allows parallel chunks even on an older server.
bool PropagateUploadFileV1::parallelChunksAllowed() const
{
    const AccountPtr account = propagator()->account();
    if (account->capabilities().chunkingParallelUploadDisabled())
        return false;
    const QByteArray env = qgetenv("FARHAVEN_PARALLEL_CHUNK");
    if (!env.isEmpty())
        return env != "false" && env != "0";
    return account->serverVersionInt() >= Account::makeServerVersion(8, 0, 3);
}

// With 5 chunks and a start at 0, chunks 0 to 3 may overlap, while chunk 4 waits until _jobs is
// empty. After a resume the sum stays past that limit once the index has wrapped round, so the
// remaining chunks go one by one.
void PropagateUploadFileV1::startNextChunk()
{
    FarhavenPropagator *p = propagator();
    if (p->_abortStarted)
        return;
    // A chunk that may complete the file travels alone.
    if (!_jobs.isEmpty() && _currentChunk + _startChunk >= _chunkCount - 1)
        return;

    const qint64 size = chunkSize();
    QMap<QByteArray, QByteArray> headers = this->headers();
    headers[QByteArrayLiteral("FH-Total-Length")] = QByteArray::number(_fileToUpload._size);
    headers[QByteArrayLiteral("FH-Chunk-Size")] = QByteArray::number(size);

    QString path = _fileToUpload._relativePath;
    qint64 chunkStart = 0;
    qint64 chunkLength = _fileToUpload._size;
    bool isFinalChunk = true;
    if (_chunkCount > 1) {
        // A resumed upload wraps round: with 5 chunks and a start at 3 the order is 3, 4, 0, 1, 2.
        const int index = (_currentChunk + _startChunk) % _chunkCount;
        // Mixing in the chunk size gives another remote name if a later run uses another size, so
        // chunks cut differently do not meet under one id.
        const uint remoteTransferId = _transferId ^ uint(size);
        qCInfo(lcPropagateUploadV1) << "Upload chunk" << index << "of" << _chunkCount << "transferid(remote)=" << remoteTransferId;
        path += QStringLiteral("-chunking-%1-%2-%3").arg(remoteTransferId).arg(_chunkCount).arg(index);
        headers[QByteArrayLiteral("FH-Chunked")] = QByteArrayLiteral("1");
        chunkStart = size * index;
        chunkLength = size;
        isFinalChunk = index == _chunkCount - 1;
        if (isFinalChunk) {
            // With a size of 10, a file of 25 bytes leaves 5 for the final chunk. For 20 bytes the
            // remainder is 0 and the final chunk is a full 10.
            const qint64 rest = _fileToUpload._size % size;
            chunkLength = rest == 0 ? size : rest;
        }
    }
    qCDebug(lcPropagateUploadV1Trace) << _chunkCount << isFinalChunk << chunkStart << chunkLength;

    if (isFinalChunk && !_transmissionChecksumHeader.isEmpty()) {
        qCDebug(lcPropagateUploadV1Trace) << p->fullRemotePath(path) << _transmissionChecksumHeader;
        headers[QByteArrayLiteral("FH-Checksum")] = _transmissionChecksumHeader;
    }

    std::unique_ptr<UploadDevice> device = openUploadDevice(chunkStart, chunkLength);
    if (!device)
        return;

    UploadDevice *devicePtr = device.get();
    // The job receives the count within this run, not the index on the server; slotPutFinished
    // adds _startChunk when it works out the resume point.
    auto *job = new PUTFileJob(p->account(), p->fullRemotePath(path), device.release(), headers, _currentChunk, this);
    _jobs.append(job);
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileV1::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileV1::slotUploadProgress);
    connect(job, &PUTFileJob::uploadProgress, devicePtr, &UploadDevice::slotJobUploadProgress);
    forgetWhenDestroyed(job);
    if (isFinalChunk)
        adjustLastJobTimeout(job, _fileToUpload._size);
    job->start();
    p->_activeJobList.append(this);
    _currentChunk++;

    // Calls itself while transfer slots are free. scheduleNextJob is reached once the next chunk
    // has to travel alone, or when parallel chunks are not allowed.
    if (_currentChunk + _startChunk < _chunkCount - 1 && parallelChunksAllowed()) {
        if (p->_activeJobList.size() < p->maximumActiveTransferJob() && _currentChunk < _chunkCount)
            startNextChunk();
        if (_currentChunk < _chunkCount)
            return;
    }
    p->scheduleNextJob();
}

void PropagateUploadFileV1::slotPutFinished()
{
    PUTFileJob *job = takeAnsweredPut(sender());
    if (!job)
        return;
    FarhavenPropagator *p = propagator();

    recordReply(*job);
    QNetworkReply *reply = job->reply();
    if (reply->error() != QNetworkReply::NoError) {
        commonErrorHandling(job);
        return;
    }

    if (_item->_httpErrorCode == 202) {
        const QString path = QString::fromUtf8(reply->rawHeader("FH-JobStatus-Location"));
        if (path.isEmpty()) {
            done(SyncFileItem::NormalError, tr("Poll URL missing"));
            return;
        }
        _finished = true;
        startPollJob(path);
        return;
    }

    const QByteArray etag = getEtagFromReply(reply);
    // The ETag is the sign that the server holds the complete file; an answer without one leaves
    // the upload open.
    _finished = !etag.isEmpty();

    const QString fullFilePath = p->fullLocalPath(_item->_file);
    if (!FileSystem::fileExists(fullFilePath)) {
        // Only a new discovery can tell the server about the removal.
        p->_resyncNeeded = true;
        if (!_finished) {
            abortWithError(SyncFileItem::SoftError, tr("The local file was removed during sync."));
            return;
        }
    } else if (!FileSystem::verifyFileUnchanged(fullFilePath, _item->_size, _item->_modtime)) {
        p->_resyncNeeded = true;
        if (!_finished) {
            abortWithError(SyncFileItem::SoftError, tr("Local file changed during sync."));
            return;
        }
    }

    if (_finished) {
        const QByteArray fileId = reply->rawHeader("FH-FileID");
        if (!fileId.isEmpty()) {
            if (!_item->_fileId.isEmpty() && _item->_fileId != fileId)
                qCWarning(lcPropagateUploadV1) << "File ID changed!" << _item->_fileId << fileId;
            _item->_fileId = fileId;
        }
        _item->_etag = etag;
        if (reply->rawHeader("X-FH-MTime") != "accepted")
            qCWarning(lcPropagateUploadV1) << "Server does not support X-FH-MTime" << reply->rawHeader("X-FH-MTime");
        finalize();
        return;
    }

    if (_currentChunk < _chunkCount) {
        if (_item->_hasBlacklistEntry) {
            p->_journal->wipeErrorBlacklistEntry(_item->_file);
            _item->_hasBlacklistEntry = false;
        }
        // Finds the last chunk before which nothing is still running. With a start at 0, chunk 3
        // answered and chunk 2 in flight, nextChunk becomes 1 and the entry says 2, so a resume
        // sends chunk 2 again and skips none.
        int nextChunk = job->chunk();
        for (AbstractNetworkJob *running : qAsConst(_jobs)) {
            if (auto *put = qobject_cast<PUTFileJob *>(running))
                nextChunk = qMin(nextChunk, put->chunk() - 1);
        }
        storeUploadInfo((nextChunk + _startChunk + 1) % _chunkCount, _transferId);
        p->_journal->commit(QStringLiteral("Upload info"));
        startNextChunk();
        return;
    }

    // Reached when no chunk is left to start. While others are still running, one of their answers
    // may bring the ETag.
    if (_jobs.isEmpty())
        done(SyncFileItem::NormalError, tr("The server did not acknowledge the last chunk. (No e-tag was present)"));
}

void PropagateUploadFileV1::slotUploadProgress(qint64 sent, qint64 total)
{
    if (sent == 0 && total == 0)
        return;
    const qint64 size = chunkSize();
    // _currentChunk already counts the chunk in flight, hence the 1 taken off. Once the index has
    // wrapped round, the chunks before _startChunk are being sent again, so just those of this run
    // count.
    qint64 progressChunk = _currentChunk + _startChunk - 1;
    if (progressChunk >= _chunkCount)
        progressChunk = _currentChunk - 1;
    qint64 amount = progressChunk * size;

    if (QObject *senderJob = sender())
        senderJob->setProperty("byteWritten", sent);
    if (_jobs.size() > 1) {
        // Takes the other running chunks off as well and adds what each reported. With a size of
        // 10, three chunks started from 0 and two running with 4 and 2 bytes written, 20 - 10 + 6
        // gives 16.
        amount -= (_jobs.size() - 1) * size;
        for (AbstractNetworkJob *job : qAsConst(_jobs))
            amount += job->property("byteWritten").toULongLong();
    } else {
        amount += sent;
    }
    propagator()->reportProgress(*_item, amount);
}

void PropagateUploadFileV1::abort(PropagatorJob::AbortType abortType)
{
    // The modulo is 0 when the chunk started last was the final one: with 5 chunks and a start at
    // 3, that holds after two starts. The test of _chunkCount comes first because an empty file
    // has a count of 0.
    abortNetworkJobs(abortType, [this, abortType](AbstractNetworkJob *job) {
        auto *put = qobject_cast<PUTFileJob *>(job);
        // The final chunk whose bytes all went out may still bring the ETag.
        if (put && abortType == AbortType::Asynchronous && _chunkCount > 0 && (_startChunk + _currentChunk) % _chunkCount == 0
            && put->device() && put->device()->atEnd())
            return false;
        return true;
    });
}

} // namespace FHC
