/*
 * Drives one file's upload as a chain of network jobs, where the finished signal of one job starts
 * the next step. A fresh transfer goes from MKCOL through the chunk PUTs to the MOVE; a journal
 * entry that still fits the file leads first to a listing of the upload directory and the deletion
 * of stray chunks. These paths meet in startNextChunk, which chooses between more chunks, waiting
 * and the MOVE. The propagator's _activeJobList stands for occupied transfer slots, so a step has
 * to give back its entry before the next one adds its own.
 */
#include "propagation/propagateuploadfileng.h"

#include "common/asserts.h"
#include "common/filesystembase.h"
#include "common/journal/syncjournaldb.h"
#include "common/utility.h"
#include "config/filesystem.h"
#include "engine/syncoptions.h"
#include "network/account.h"
#include "network/jobs/deletejob.h"
#include "network/jobs/lscoljob.h"
#include "network/jobs/mkcoljob.h"
#include "propagation/etagfromreply.h"
#include "propagation/farhavenpropagator.h"
#include "propagation/movejob.h"
#include "propagation/networkerrorstatus.h"
#include "propagation/putfilejob.h"
#include "propagation/uploaddevice.h"

#include <QDir>
#include <QHash>
#include <QLoggingCategory>
#include <QNetworkReply>

#include <algorithm>
#include <limits>
#include <memory>

namespace FHC {

Q_LOGGING_CATEGORY(lcPropagateUploadNG, "tidewell.sync.propagator.upload.ng", QtInfoMsg)
Q_DECLARE_LOGGING_CATEGORY(lcPropagateUpload)
Q_DECLARE_LOGGING_CATEGORY(lcPropagateUploadTrace)

namespace {

    // Gives 0 when the request ended without an HTTP answer, since the attribute is then unset and
    // converts to 0.
    int httpStatusOf(const AbstractNetworkJob &job)
    {
        return job.reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

} // namespace

QUrl PropagateUploadFileNG::uploadDirectoryUrl(const AccountPtr &account, uint transferId)
{
    return Utility::concatUrlPath(
        account->url(), QStringLiteral("remote.php/dav/uploads/") + account->davUser() + QLatin1Char('/') + QString::number(transferId));
}

// Uses _transferId as it stands at the moment of the call, so whoever wants the old directory must
// ask before startNewUpload draws a new id.
QUrl PropagateUploadFileNG::chunkUrl(int chunk) const
{
    const QUrl directory = uploadDirectoryUrl(propagator()->account(), _transferId);
    if (chunk < 0)
        return directory;
    // Zero-padded to 16 digits, so that order by name is order by number: chunk 7 becomes
    // 0000000000000007 and sorts before 0000000000000010.
    return Utility::concatUrlPath(directory, QStringLiteral("%1").arg(chunk, 16, 10, QLatin1Char('0')));
}

qint64 PropagateUploadFileNG::adaptedChunkSize(qint64 currentChunkSize, qint64 pendingChunkSize, qint64 elapsedMs, const SyncOptions &options)
{
    const qint64 target = options._targetChunkUploadDuration.count();
    if (target <= 0)
        return currentChunkSize;

    // A bound of 0 or less would let the size fall to nothing and the upload never end.
    const SyncOptions defaults;
    const qint64 minimum = options._minChunkSize > 0 ? options._minChunkSize : defaults._minChunkSize;
    const qint64 maximum = options._maxChunkSize > 0 ? options._maxChunkSize : defaults._maxChunkSize;

    // The added millisecond keeps the divisions below defined for a chunk answered within 0 ms.
    const qint64 t = elapsedMs + 1;
    // Saturates instead of wrapping round to a negative prediction.
    const qint64 predicted = pendingChunkSize > std::numeric_limits<qint64>::max() / target ? std::numeric_limits<qint64>::max() / t
                                                                                             : (pendingChunkSize * target) / t;
    // Halving before adding keeps the sum from overflowing. With a current size of 10,000,000, a
    // chunk of that size answered after 19,999 ms and a target of 60,000 ms, the prediction is
    // 30,000,000 and the nudged size 20,000,000.
    const qint64 nudged = currentChunkSize / 2 + predicted / 2;
    const qint64 adapted = qMax(minimum, qMin(maximum, nudged));
    qCInfo(lcPropagateUploadNG) << "Chunked upload of" << pendingChunkSize << "bytes took" << t << "ms, desired is" << target
                                << "ms, expected good chunk size is" << predicted << "bytes and nudged next chunk size to " << adapted << "bytes";
    return adapted;
}

// The adapted size is kept in the propagator and not in this job, so what one upload measured also
// serves the others. Until a positive size is stored there, the initial size applies.
qint64 PropagateUploadFileNG::currentChunkSize() const
{
    const qint64 size = propagator()->_chunkSize;
    return size > 0 ? size : propagator()->initialChunkSize();
}

void PropagateUploadFileNG::warnOnInvalidModTime() const
{
    if (_item->_modtime <= 0)
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
}

// Takes the one slot entry that the listing and startNewUpload count on, then chooses between
// resuming and starting afresh. A transfer id of 0 names no directory and is treated like a
// missing entry.
void PropagateUploadFileNG::doStartUpload()
{
    FarhavenPropagator *p = propagator();
    p->_activeJobList.append(this);

    const SyncJournalDb::UploadInfo progressInfo = p->_journal->getUploadInfo(_item->_file);
    warnOnInvalidModTime();
    if (progressInfo._valid && progressInfo._transferid != 0) {
        _transferId = progressInfo._transferid;
        if (progressInfo._modtime == _item->_modtime && progressInfo._size == _item->_size) {
            startListing();
            return;
        }
        // Chunks of an older state of the file must never be mixed into this one.
        deleteUploadDirectory();
    }
    startNewUpload();
}

// The job is not put in _jobs and no slot listens for its result, so a failed deletion does not
// hold up the upload. It has to be called before startNewUpload replaces _transferId, or it would
// aim at the new directory.
void PropagateUploadFileNG::deleteUploadDirectory()
{
    (new DeleteJob(propagator()->account(), chunkUrl(), this))->start();
}

void PropagateUploadFileNG::startListing()
{
    auto *job = new LsColJob(propagator()->account(), chunkUrl(), this);
    _jobs.append(job);
    job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArrayLiteral("getcontentlength") });
    connect(job, &LsColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotPropfindFinished);
    connect(job, &LsColJob::finishedWithError, this, &PropagateUploadFileNG::slotPropfindFinishedWithError);
    forgetWhenDestroyed(job);
    connect(job, &LsColJob::directoryListingIterated, this, &PropagateUploadFileNG::slotPropfindIterate);
    job->start();
}

// Collects entries whose name is a number. Other names fail the conversion and are neither resumed
// from nor deleted.
void PropagateUploadFileNG::slotPropfindIterate(const QString &name, const QMap<QString, QString> &properties)
{
    if (name == chunkUrl().path(QUrl::FullyDecoded))
        return; // the upload directory itself
    const QString chunkName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    bool ok = false;
    const qint64 chunkId = chunkName.toLongLong(&ok, 10);
    if (!ok)
        return;
    bool sizeOk = false;
    qint64 size = properties.value(QStringLiteral("getcontentlength")).toLongLong(&sizeOk);
    if (!sizeOk)
        size = 0;
    // The name is kept as the server gave it, because a deletion needs the exact name with its
    // padding, which the number no longer shows.
    _remoteChunks.insert(chunkId, RemoteChunk { size, chunkName });
}

// Walks up from chunk 0 and stops at the first gap. With chunks 0, 1 and 3 of 10 bytes each, _sent
// becomes 20 and _currentChunk 2, while chunk 3 stays in the map as a stray.
void PropagateUploadFileNG::slotPropfindFinished()
{
    auto *job = qobject_cast<LsColJob *>(sender());
    FHC_ASSERT(job);
    FarhavenPropagator *p = propagator();
    // slotDeleteJobFinished takes an empty _jobs as the sign that the last deletion has answered,
    // so the listing must be forgotten before deletions join the list.
    slotJobDestroyed(job);
    // The listing's slot is given back here. The branches that go on without a PUT add the entry
    // again, since startNewUpload asserts exactly one.
    p->_activeJobList.removeOne(this);

    _currentChunk = 0;
    _sent = 0;
    for (auto it = _remoteChunks.find(_currentChunk); it != _remoteChunks.end(); it = _remoteChunks.find(_currentChunk)) {
        _sent += it->size;
        _remoteChunks.erase(it);
        ++_currentChunk;
    }
    _confirmed = _sent;

    if (_sent > _fileToUpload._size) {
        qCCritical(lcPropagateUploadNG) << "Inconsistency while resuming " << _item->_file << ": the size on the server (" << _sent
                                        << ") is bigger than the size of the file (" << _fileToUpload._size << ")";
        deleteUploadDirectory();
        p->_activeJobList.append(this);
        startNewUpload();
        return;
    }

    qCInfo(lcPropagateUploadNG) << "Resuming " << _item->_file << " from chunk " << _currentChunk << "; sent =" << _sent;
    if (_remoteChunks.isEmpty()) {
        startNextChunk();
        return;
    }

    // Chunk sizes vary with the measured speed, so a stray of the earlier run need not begin where
    // the new chunk of that number will. It has to go before more chunks are sent, or bytes of two
    // layouts would lie side by side.
    qCInfo(lcPropagateUploadNG) << "To Delete" << _remoteChunks.keys();
    p->_activeJobList.append(this);
    _deleteFailed = false;
    const QMap<qint64, RemoteChunk> strays = _remoteChunks;
    _remoteChunks.clear();
    for (const RemoteChunk &chunk : strays) {
        auto *deleteJob = new DeleteJob(p->account(), Utility::concatUrlPath(chunkUrl(), chunk.name), this);
        connect(deleteJob, &DeleteJob::finishedSignal, this, &PropagateUploadFileNG::slotDeleteJobFinished);
        _jobs.append(deleteJob);
        deleteJob->start();
    }
}

// An error that is not fatal merely means that nothing can be resumed, so a fresh upload begins.
// The slot entry from doStartUpload stays in place on that path, because startNewUpload expects
// it.
void PropagateUploadFileNG::slotPropfindFinishedWithError()
{
    auto *job = qobject_cast<LsColJob *>(sender());
    FHC_ASSERT(job);
    FarhavenPropagator *p = propagator();
    slotJobDestroyed(job);
    const SyncFileItem::Status status = networkErrorStatus(job->reply()->error(), httpStatusOf(*job), &p->_resyncNeeded);
    if (status == SyncFileItem::FatalError) {
        _item->_requestId = job->requestId();
        p->_activeJobList.removeOne(this);
        abortWithError(status, job->errorStringParsingBody());
        return;
    }
    startNewUpload();
}

// Gathers the answers until _jobs is empty. A failure that is not fatal is only noted in
// _deleteFailed, so the decision falls once and not per chunk.
void PropagateUploadFileNG::slotDeleteJobFinished()
{
    auto *job = qobject_cast<DeleteJob *>(sender());
    FHC_ASSERT(job);
    FarhavenPropagator *p = propagator();
    _jobs.removeAll(job);

    const QNetworkReply::NetworkError error = job->reply()->error();
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        const SyncFileItem::Status status = networkErrorStatus(error, httpStatusOf(*job));
        if (status == SyncFileItem::FatalError) {
            _item->_requestId = job->requestId();
            abortWithError(status, job->errorString());
            return;
        }
        qCWarning(lcPropagateUploadNG) << "DeleteJob errored out" << job->errorString() << job->reply()->url();
        _deleteFailed = true;
    }

    if (!_jobs.isEmpty())
        return;
    p->_activeJobList.removeOne(this);
    // A stray that may still be there could end up in the assembled file, so the upload moves to a
    // new directory.
    if (_deleteFailed) {
        p->_activeJobList.append(this);
        startNewUpload();
        return;
    }
    startNextChunk();
}

void PropagateUploadFileNG::startNewUpload()
{
    FarhavenPropagator *p = propagator();
    FHC_ASSERT(p->_activeJobList.count(this) == 1);

    warnOnInvalidModTime();
    // The random number is mixed with time, size and path, which makes it unlikely that two
    // uploads share a directory.
    _transferId = uint(Utility::rand()) ^ uint(_item->_modtime) ^ (uint(_fileToUpload._size) << 16) ^ qHash(_fileToUpload._relativePath, 0);
    _sent = 0;
    _confirmed = 0;
    _currentChunk = 0;
    p->reportProgress(*_item, 0);

    warnOnInvalidModTime();
    SyncJournalDb::UploadInfo info;
    info._valid = true;
    // The chunk number stays 0 here: the resume point comes from listing the directory, not from
    // the journal.
    info._chunk = 0;
    info._transferid = _transferId;
    info._modtime = _item->_modtime;
    info._size = _item->_size;
    info._errorCount = 0;
    info._contentChecksum = _item->_checksumHeader;
    // Committed before the MKCOL goes out, so that a run cut short from here on leaves the id by
    // which the next one finds the directory.
    p->_journal->setUploadInfo(_item->_file, info);
    p->_journal->commit(QStringLiteral("Upload info"));

    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("FH-Total-Length")] = QByteArray::number(_fileToUpload._size);
    // Not in _jobs: an abort lets it finish, and the abort flag then stops the upload.
    auto *job = new MkColJob(p->account(), chunkUrl(), headers, this);
    connect(job, &MkColJob::finishedWithError, this, &PropagateUploadFileNG::slotMkColFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotMkColFinished);
    forgetWhenDestroyed(job);
    job->start();
}

// Serves both outcomes of the MKCOL. Only 201 says that the directory was newly created, so
// another success code ends the upload as well.
void PropagateUploadFileNG::slotMkColFinished()
{
    auto *job = qobject_cast<MkColJob *>(sender());
    FHC_ASSERT(job);
    FarhavenPropagator *p = propagator();
    p->_activeJobList.removeOne(this);

    const int httpStatus = httpStatusOf(*job);
    _item->_httpErrorCode = static_cast<quint16>(httpStatus);
    if (job->reply()->error() != QNetworkReply::NoError || httpStatus != 201) {
        _item->_requestId = job->requestId();
        const SyncFileItem::Status status = networkErrorStatus(job->reply()->error(), httpStatus, &p->_resyncNeeded);
        abortWithError(status, job->errorStringParsingBody());
        return;
    }
    startNextChunk();
}

// Called whenever a step has cleared the way: directory created, listing read, strays deleted,
// chunk answered. A file of 0 bytes meets _sent == fileSize at once and reaches the MOVE without a
// chunk.
void PropagateUploadFileNG::startNextChunk()
{
    FarhavenPropagator *p = propagator();
    if (p->_abortStarted)
        return;

    const qint64 fileSize = _fileToUpload._size;
    FHC_ENFORCE_X(_sent <= fileSize, "Sent data exceeds file size");
    if (_sent == fileSize) {
        if (!_chunksInFlight.isEmpty())
            return; // the MOVE waits for the last of them
        if (checksumsPending()) {
            // Counted as running while it waits, as while the file was hashed before the transfer.
            _moveWaitsForChecksums = true;
            p->_activeJobList.append(this);
            return;
        }
        if (checksumsHold())
            startMove();
        return;
    }

    // Qt hands a body to its network thread in small pieces, one round trip
    // between threads each: several chunks in flight keep the wire busy. The
    // first always goes; the others only into free transfer slots.
    const int inFlightLimit = p->account()->capabilities().chunkingParallelUploadDisabled() ? 1 : p->maximumActiveTransferJob();
    // The list counts the jobs of the whole propagator, not just this file's. A started PUT adds
    // an entry, so with a limit of 6 and 4 entries present two chunks start here.
    do {
        startChunk(inFlightLimit);
    } while (inFlightLimit > 1 && !_finished && _sent < fileSize && p->_activeJobList.size() < inFlightLimit);
}

void PropagateUploadFileNG::startChunk(int inFlightLimit)
{
    FarhavenPropagator *p = propagator();
    const qint64 remaining = _fileToUpload._size - _sent;
    // The rest is shared among the transfer slots, so that no large last chunk
    // goes out alone; a share is never below the size the chunks start with.
    const qint64 share = qMax(p->initialChunkSize(), (remaining + inFlightLimit - 1) / inFlightLimit);
    const qint64 chunkSize = qMin(qMin(currentChunkSize(), share), remaining);
    std::unique_ptr<UploadDevice> device = openUploadDevice(_sent, chunkSize);
    if (!device)
        return;

    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("FH-Chunk-Offset")] = QByteArray::number(_sent);
    // Moves on when the PUT is set up, not when it is answered, so that the next chunk started
    // meanwhile takes the adjoining bytes. The offset header above needs the value from before.
    _sent += chunkSize;

    UploadDevice *devicePtr = device.get();
    auto *job = new PUTFileJob(p->account(), chunkUrl(_currentChunk), device.release(), headers, _currentChunk, this);
    _jobs.append(job);
    _chunksInFlight.insert(job, ChunkInFlight { _currentChunk, chunkSize, 0 });
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileNG::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileNG::slotUploadProgress);
    connect(job, &PUTFileJob::uploadProgress, devicePtr, &UploadDevice::slotJobUploadProgress);
    forgetWhenDestroyed(job);
    job->start();
    p->_activeJobList.append(this);
    _currentChunk++;
}

void PropagateUploadFileNG::checksumsArrived()
{
    // While chunks remain, the check after each of them notices a changed file.
    if (!_moveWaitsForChecksums)
        return;
    _moveWaitsForChecksums = false;
    // Gives back the entry that startNextChunk added for the wait; startMove takes its own.
    propagator()->_activeJobList.removeOne(this);
    if (checksumsHold())
        startMove();
}

void PropagateUploadFileNG::startMove()
{
    FarhavenPropagator *p = propagator();
    const qint64 fileSize = _fileToUpload._size;
    _finished = true;

    // The entry names the content, so that the next run recognises this
    // upload on the server should the answer to the MOVE be lost.
    SyncJournalDb::UploadInfo info = p->_journal->getUploadInfo(_item->_file);
    // The transfer id is compared so that an entry belonging to another upload of this path does
    // not receive this checksum.
    if (info._valid && info._transferid == _transferId && info._contentChecksum != _item->_checksumHeader) {
        info._contentChecksum = _item->_checksumHeader;
        p->_journal->setUploadInfo(_item->_file, info);
        p->_journal->commit(QStringLiteral("Upload info"));
    }

    const QString destination
        = QDir::cleanPath(p->account()->davUrl().path(QUrl::FullyDecoded) + p->fullRemotePath(_fileToUpload._relativePath));
    QMap<QByteArray, QByteArray> headers = this->headers();
    // The request URL of a MOVE is its source, so If-Match would test the uploaded ".file". The
    // WebDAV If header can name the destination instead, and carries the same ETag in brackets.
    const QByteArray ifMatch = headers.take(QByteArrayLiteral("If-Match"));
    if (!ifMatch.isEmpty())
        headers[QByteArrayLiteral("If")] = "<" + QUrl::toPercentEncoding(destination, "/") + "> ([" + ifMatch + "])";
    if (!_transmissionChecksumHeader.isEmpty()) {
        qCDebug(lcPropagateUploadTrace) << destination << _transmissionChecksumHeader;
        headers[QByteArrayLiteral("FH-Checksum")] = _transmissionChecksumHeader;
    }
    headers[QByteArrayLiteral("FH-Total-Length")] = QByteArray::number(fileSize);

    auto *job = new MoveJob(p->account(), Utility::concatUrlPath(chunkUrl(), QStringLiteral("/.file")), destination, headers, this);
    _jobs.append(job);
    connect(job, &MoveJob::finishedSignal, this, &PropagateUploadFileNG::slotMoveJobFinished);
    forgetWhenDestroyed(job);
    p->_activeJobList.append(this);
    adjustLastJobTimeout(job, fileSize);
    job->start();
}

void PropagateUploadFileNG::slotPutFinished()
{
    // The entry goes even if the answer is then ignored, because startNextChunk holds the MOVE
    // back while _chunksInFlight has entries.
    const ChunkInFlight chunk = _chunksInFlight.take(qobject_cast<PUTFileJob *>(sender()));
    PUTFileJob *job = takeAnsweredPut(sender());
    // The chunks still in flight when one of them failed are cancelled inside its error handling.
    if (!job || _aborting)
        return;
    FarhavenPropagator *p = propagator();

    if (job->reply()->error() != QNetworkReply::NoError) {
        _item->_httpErrorCode = static_cast<quint16>(httpStatusOf(*job));
        _item->_requestId = job->requestId();
        commonErrorHandling(job);
        return;
    }

    FHC_ENFORCE_X(_sent <= _fileToUpload._size, "can't send more than size");
    _confirmed += chunk.size;
    p->_chunkSize = adaptedChunkSize(currentChunkSize(), chunk.size, job->msSinceStart(), p->syncOptions());

    // What is sent may be an encrypted copy of another size than the item.
    _finished = _confirmed == _fileToUpload._size;

    const QString path = p->fullLocalPath(_item->_file);
    // Checked after each successful chunk, so that a vanished or altered file stops the transfer
    // early. Once the last byte is confirmed, the checks just ask for a resync and leave the
    // decision on the MOVE to startNextChunk.
    if (!FileSystem::fileExists(path)) {
        // Only a new discovery can tell the server about the removal.
        p->_resyncNeeded = true;
        if (!_finished) {
            abortWithError(SyncFileItem::SoftError, tr("The local file was removed during sync."));
            return;
        }
    }
    warnOnInvalidModTime();
    if (!FileSystem::verifyFileUnchanged(path, _item->_size, _item->_modtime)) {
        p->_resyncNeeded = true;
        if (!_finished) {
            abortWithError(SyncFileItem::SoftError, tr("Local file changed during sync."));
            return;
        }
    }

    // Only a chunk that extends the unbroken run from chunk 0 is progress a later run keeps.
    const bool extendsRun = std::none_of(_chunksInFlight.cbegin(), _chunksInFlight.cend(),
        [&chunk](const ChunkInFlight &other) { return other.index < chunk.index; });
    // If chunk 5 is answered while chunk 4 is still in flight, nothing is reset, as a later run
    // would stop at the gap and delete chunk 5. When chunk 4 is answered before the file is
    // complete, the error count and the blacklist entry are cleared.
    if (!_finished && extendsRun) {
        if (_item->_hasBlacklistEntry) {
            p->_journal->wipeErrorBlacklistEntry(_item->_file);
            _item->_hasBlacklistEntry = false;
        }
        // Read back and changed in one field, so that the transfer id and file state needed for
        // resuming remain.
        SyncJournalDb::UploadInfo info = p->_journal->getUploadInfo(_item->_file);
        info._errorCount = 0;
        p->_journal->setUploadInfo(_item->_file, info);
        p->_journal->commit(QStringLiteral("Upload info"));
    }
    startNextChunk();
}

void PropagateUploadFileNG::slotMoveJobFinished()
{
    auto *job = qobject_cast<MoveJob *>(sender());
    FHC_ASSERT(job);
    propagator()->_activeJobList.removeOne(this);
    _jobs.removeAll(job);

    const int httpStatus = recordReply(*job);
    QNetworkReply *reply = job->reply();
    if (reply->error() != QNetworkReply::NoError) {
        commonErrorHandling(job);
        return;
    }

    // With 202 the server has accepted the MOVE but not completed it, so the result is polled from
    // the path it names. Without that path the outcome cannot be learned.
    if (httpStatus == 202) {
        const QString pollPath = QString::fromUtf8(reply->rawHeader("FH-JobStatus-Location"));
        if (pollPath.isEmpty()) {
            done(SyncFileItem::NormalError, tr("Poll URL missing"));
            return;
        }
        _finished = true;
        startPollJob(pollPath);
        return;
    }
    // A WebDAV MOVE answers 201 when the destination is new and 204 when it replaced an existing
    // file.
    if (httpStatus != 201 && httpStatus != 204) {
        abortWithError(SyncFileItem::NormalError, tr("Unexpected return code from server (%1)").arg(httpStatus));
        return;
    }

    // Unlike a changed file id, which is logged and taken over, a missing id or ETag ends the
    // upload with an error before finalize.
    const QByteArray fileId = reply->rawHeader("FH-FileID");
    if (fileId.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return a FH-FileID" << _item->_file;
        abortWithError(SyncFileItem::NormalError, tr("Missing File ID from server"));
        return;
    }
    if (!_item->_fileId.isEmpty() && _item->_fileId != fileId)
        qCWarning(lcPropagateUploadNG) << "File ID changed!" << _item->_fileId << fileId;
    _item->_fileId = fileId;

    _item->_etag = getEtagFromReply(reply);
    if (_item->_etag.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return an ETAG" << _item->_file;
        abortWithError(SyncFileItem::NormalError, tr("Missing ETag from server"));
        return;
    }
    finalize();
}

void PropagateUploadFileNG::slotUploadProgress(qint64 sent, qint64 total)
{
    if (sent == 0 && total == 0)
        return;
    // An answered chunk has left the hash and its bytes are in _confirmed, so a late report must
    // not count them again.
    const auto it = _chunksInFlight.find(qobject_cast<PUTFileJob *>(sender()));
    if (it == _chunksInFlight.end())
        return;
    // A request Qt sends again counts from 0: what was reported stays.
    it->sent = qBound(it->sent, sent, it->size);
    propagator()->reportProgress(*_item, progressBytes());
}

qint64 PropagateUploadFileNG::progressBytes() const
{
    // With 20 bytes confirmed and two chunks in flight that report 4 and 7, the result is 31.
    qint64 bytes = _confirmed;
    for (const ChunkInFlight &chunk : _chunksInFlight)
        bytes += chunk.sent;
    return bytes;
}

// The filter returns false for a job that is to run on. In an asynchronous abort that is the MOVE;
// with another abort type the MOVE is cancelled too.
void PropagateUploadFileNG::abort(PropagatorJob::AbortType abortType)
{
    abortNetworkJobs(abortType, [abortType](AbstractNetworkJob *job) {
        // The assembly may already be under way on the server: let it answer.
        return abortType != AbortType::Asynchronous || !qobject_cast<MoveJob *>(job);
    });
}

} // namespace FHC
