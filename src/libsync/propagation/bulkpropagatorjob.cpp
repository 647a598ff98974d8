/*
 * Uploads queued files in batches, each as one multi-part request. scheduleSelfOrChild takes up to
 * batchSize items; each passes a checksum and local checks, then is staged or reported as failed.
 * Once none is left in preparation, triggerUpload sends what is in _stagedFiles, and the answers
 * are matched to files by remote path. Outcomes go through done, which reports an item once;
 * checkPropagationIsDone must follow, as it starts the next batch or ends the job. _stagedFiles
 * also describes the request in flight, so no new batch may start before that request is settled.
 */
#include "propagation/bulkpropagatorjob.h"

#include "common/asserts.h"
#include "common/checksums/checksums.h"
#include "common/checksums/computechecksum.h"
#include "common/filesystembase.h"
#include "common/journal/syncjournaldb.h"
#include "common/utility.h"
#include "config/filesystem.h"
#include "engine/syncengine.h"
#include "network/account.h"
#include "network/capabilities.h"
#include "propagation/farhavenpropagator.h"
#include "propagation/networkerrorstatus.h"
#include "propagation/putmultifilejob.h"
#include "propagation/uploaddevice.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

namespace FHC {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)
Q_LOGGING_CATEGORY(lcBulkPropagatorJob, "tidewell.sync.propagator.bulkupload", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBulkPropagatorJobTrace, "trace.tidewell.sync.propagator.bulkupload", QtInfoMsg)

namespace {

    const QString bulkPath = QStringLiteral("/remote.php/dav/bulk");
    const QByteArray recallTag = ".sys.admin#recall#";

    bool isErrorStatus(SyncFileItem::Status status)
    {
        return status == SyncFileItem::FatalError || status == SyncFileItem::NormalError || status == SyncFileItem::SoftError;
    }

} // namespace

BulkPropagatorJob::BulkPropagatorJob(FarhavenPropagator *propagator, const std::deque<SyncFileItemPtr> &items)
    : PropagatorJob(propagator)
    , _queuedItems(items)
{
    _stagedFiles.reserve(batchSize);
    _preparingFiles.reserve(batchSize);
}

bool BulkPropagatorJob::scheduleSelfOrChild()
{
    // One request at a time: a batch taken while one is in flight would send
    // that request's files a second time.
    if (_queuedItems.empty() || !_preparingFiles.isEmpty() || !_runningRequests.empty() || _finishedEmitted)
        return false;

    _state = Running;
    for (int i = 0; i < batchSize && !_queuedItems.empty(); ++i) {
        SyncFileItemPtr item = _queuedItems.front();
        _queuedItems.pop_front();
        // Both containers are filled before the preparation starts, because slotStartUpload and
        // doStartUpload drop a file whose path is not in _preparingFiles.
        _preparingFiles.insert(item->_file);
        _preparingItems.insert(item->_file, item);
        UploadFileInfo info;
        info._relativePath = item->_file;
        info._size = item->_size;
        info._localPath = propagator()->fullLocalPath(item->_file);
        startUploadFile(item, info);
    }
    return _queuedItems.empty() && _stagedFiles.empty();
}

// Emits abortFinished for an asynchronous abort only: at once when no request is running,
// otherwise from checkPropagationIsDone after the answer has been handled.
void BulkPropagatorJob::abort(PropagatorJob::AbortType abortType)
{
    // Files that are not in a request are reported now; their preparation
    // stops silently. A request in flight is not cancelled: an asynchronous
    // abort waits for its answer, which settles its files; a synchronous one
    // reports them too, as the request goes with the job.
    if (!_finishedEmitted)
        reportAbandoned(abortType == Synchronous);
    if (abortType != Asynchronous)
        return;
    if (_runningRequests.empty() || _finishedEmitted)
        emit abortFinished();
    else
        _abortFinishPending = true;
}

void BulkPropagatorJob::reportAbandoned(bool withRequestInFlight)
{
    const QString error = tr("The sync was stopped before the file was uploaded; it will be uploaded in the next sync.");
    // The containers are copied or moved out and emptied before done is called, since done emits
    // itemCompleted and its receivers should find no file here that is already being reported.
    // Emptying _preparingFiles is also what makes a checksum that arrives later go unused.
    const auto preparing = _preparingItems;
    _preparingFiles.clear();
    _preparingItems.clear();
    for (const auto &item : preparing)
        done(item, SyncFileItem::SoftError, error);
    const auto queued = std::move(_queuedItems);
    _queuedItems.clear();
    for (const auto &item : queued)
        done(item, SyncFileItem::SoftError, error);
    // While a request is running, the staged files are the ones it carries. They keep their place
    // so that slotPutFinished can still match the answers to them.
    if (!_runningRequests.empty() && !withRequestInFlight)
        return;
    const auto staged = std::move(_stagedFiles);
    _stagedFiles.clear();
    for (const auto &file : staged)
        done(file._item, SyncFileItem::SoftError, error);
}

void BulkPropagatorJob::startUploadFile(SyncFileItemPtr item, UploadFileInfo fileToUpload)
{
    if (propagator()->_abortStarted)
        return;
    slotComputeTransmissionChecksum(item, fileToUpload);
}

// Continues in slotStartUpload when the checksum is ready. The lambda holds its own copies of the
// item and the file info, so both outlive this call, and the helper object deletes itself after
// its signal.
void BulkPropagatorJob::slotComputeTransmissionChecksum(SyncFileItemPtr item, UploadFileInfo fileToUpload)
{
    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(uploadChecksumEnabled() ? QByteArray("MD5") : QByteArray());
    connect(computeChecksum, &ComputeChecksum::done, this, [this, item, fileToUpload](const QByteArray &type, const QByteArray &checksum) {
        slotStartUpload(item, fileToUpload, type, checksum);
    });
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(fileToUpload._localPath);
}

// Ends the preparation of one file with an error. The path must leave _preparingFiles before
// checkPropagationIsDone runs, or that check would still see a file in preparation and wait for
// it.
void BulkPropagatorJob::stopPreparing(const QString &takenPath, const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error)
{
    _preparingFiles.remove(takenPath);
    _preparingItems.remove(takenPath);
    slotOnErrorStartFolderUnlock(item, status, error);
    checkPropagationIsDone();
}

void BulkPropagatorJob::slotStartUpload(SyncFileItemPtr item, UploadFileInfo fileToUpload, const QByteArray &transmissionChecksumType,
    const QByteArray &transmissionChecksum)
{
    // The key under which the file was entered in _preparingFiles, kept apart from the item so
    // that it can be removed again under the same name.
    const QString takenPath = item->_file;
    // A file reported abandoned by an abort stops here, its checksum unused.
    if (propagator()->_abortStarted || !_preparingFiles.contains(takenPath))
        return;
    item->_checksumHeader = makeChecksumHeader(transmissionChecksumType, transmissionChecksum);
    const QString fullFilePath = propagator()->fullLocalPath(item->_file);

    if (!FileSystem::fileExists(fileToUpload._localPath)) {
        stopPreparing(takenPath, item, SyncFileItem::SoftError, tr("File Removed (start upload) %1").arg(fileToUpload._localPath));
        return;
    }
    // The time found when the item was created is compared with the one on disk now. A difference
    // means the content may no longer be what was discovered, so the file is left for another
    // sync.
    const qint64 prevModtime = item->_modtime;
    item->_modtime = FileSystem::getModTime(fullFilePath);
    if (item->_modtime <= 0) {
        stopPreparing(takenPath, item, SyncFileItem::NormalError,
            tr("File %1 has invalid modified time. Do not upload to the server.").arg(QDir::toNativeSeparators(item->_file)));
        return;
    }
    if (prevModtime != item->_modtime) {
        propagator()->_resyncNeeded = true;
        qCDebug(lcBulkPropagatorJob) << "trigger another sync after checking modified time of item" << item->_file << "prevModtime"
                                     << prevModtime << "Curr" << item->_modtime;
        stopPreparing(takenPath, item, SyncFileItem::SoftError, tr("Local file changed during syncing. It will be resumed."));
        return;
    }

    // The sizes are read again after the time check, because they later serve as the part's
    // Content-Length and as the reference for checkFileChanged.
    fileToUpload._size = FileSystem::getSize(fileToUpload._localPath);
    item->_size = FileSystem::getSize(fullFilePath);

    // Holds back files modified too recently, which may still be being written. Times up to 9999
    // ms in the future count as recent too: 5 seconds ahead gives an age of -5000 and waits, while
    // an hour ahead gives -3600000 and passes, so a wrong clock does not block a file until that
    // time comes.
    const qint64 age = Utility::qDateTimeFromTime_t(item->_modtime).msecsTo(QDateTime::currentDateTimeUtc());
    if (age >= -9999 && age < SyncEngine::minimumFileAgeForUpload.count()) {
        propagator()->_resyncNeeded = true;
        stopPreparing(takenPath, item, SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }
    doStartUpload(item, fileToUpload, transmissionChecksum);
}

// Records the upload in the journal, builds the part's headers, renames the local file where the
// item asks for it and stages the result. The last file to get here sends the whole batch.
void BulkPropagatorJob::doStartUpload(SyncFileItemPtr item, UploadFileInfo fileToUpload, const QByteArray &transmissionChecksum)
{
    // A rename below changes item->_file, while _preparingFiles and _preparingItems still hold the
    // old path. Removing by the new name would leave the old entry behind, and the batch would
    // never be sent.
    const QString takenPath = item->_file;
    // A file reported abandoned by an abort stops here, its checksum unused.
    if (propagator()->_abortStarted || !_preparingFiles.contains(takenPath))
        return;

    SyncJournalDb::UploadInfo pi;
    pi._valid = true;
    pi._chunk = 0;
    pi._transferid = 0;
    pi._modtime = item->_modtime;
    pi._errorCount = 0;
    pi._contentChecksum = item->_checksumHeader;
    pi._size = item->_size;
    propagator()->_journal->setUploadInfo(item->_file, pi);
    propagator()->_journal->commit(QStringLiteral("Upload info"));

    QMap<QByteArray, QByteArray> partHeaders = headers(item);
    partHeaders["Content-Length"] = QByteArray::number(fileToUpload._size);

    // The file is renamed on disk before it is staged. From here on the item, the local path and
    // the remote path must all use the new name, since the answer is looked up by remote path and
    // the later file checks use item->_file.
    if (!item->_renameTarget.isEmpty() && item->_file != item->_renameTarget) {
        const QString from = propagator()->fullLocalPath(item->_file);
        const QString to = propagator()->fullLocalPath(item->_renameTarget);
        if (!QFile::rename(from, to)) {
            _preparingFiles.remove(takenPath);
            _preparingItems.remove(takenPath);
            done(item, SyncFileItem::NormalError, QStringLiteral("File contains trailing spaces and couldn't be renamed"));
            checkPropagationIsDone();
            return;
        }
        qCWarning(lcBulkPropagatorJob) << item->_file << item->_renameTarget;
        fileToUpload._relativePath = item->_renameTarget;
        fileToUpload._localPath = to;
        item->_file = item->_renameTarget;
        item->_modtime = FileSystem::getModTime(to);
        if (item->_modtime <= 0) {
            _preparingFiles.remove(takenPath);
            _preparingItems.remove(takenPath);
            done(item, SyncFileItem::NormalError,
                tr("File %1 has invalid modified time. Do not upload to the server.").arg(QDir::toNativeSeparators(item->_file)));
            checkPropagationIsDone();
            return;
        }
    }

    const QString remotePath = propagator()->fullRemotePath(fileToUpload._relativePath);
    partHeaders["X-File-MD5"] = transmissionChecksum;
    _stagedFiles.push_back(
        { propagator()->account(), item, fileToUpload, remotePath, fileToUpload._localPath, fileToUpload._size, partHeaders });
    // Counts files staged since the last request, unlike _stagedFiles, which can also hold files
    // that an earlier request left unanswered. checkPropagationIsDone relies on the difference.
    ++_stagedSinceLastRequest;
    qCDebug(lcBulkPropagatorJobTrace) << remotePath << "transmission checksum" << transmissionChecksum << fileToUpload._localPath;

    _preparingFiles.remove(takenPath);
    _preparingItems.remove(takenPath);
    // Earlier files of the batch wait here for the slower ones. If the last one fails instead of
    // being staged, this line is not reached for it and checkPropagationIsDone takes over.
    if (_preparingFiles.isEmpty())
        triggerUpload();
}

// Builds the headers of one part, not of the whole request. Content-Length, the checksum and the
// remote path are added later by doStartUpload and triggerUpload.
QMap<QByteArray, QByteArray> BulkPropagatorJob::headers(const SyncFileItemPtr &item) const
{
    QMap<QByteArray, QByteArray> result;
    result["Content-Type"] = "application/octet-stream";
    result["X-File-Mtime"] = QByteArray::number(qint64(item->_modtime));
    if (qEnvironmentVariableIntValue("FARHAVEN_LAZYOPS"))
        result["FH-LazyOps"] = "true";
    if (item->_file.contains(QLatin1String(recallTag)))
        result["FH-Tag"] = recallTag;
    // The upload is made conditional on the ETag known from the last sync, so that a newer version
    // on the server is not overwritten. New items and items whose type changed have no earlier
    // version to match, so they go without the condition.
    if (!item->_etag.isEmpty() && item->_etag != "empty_etag" && item->_instruction != TREELAY_INSTRUCTION_NEW
        && item->_instruction != TREELAY_INSTRUCTION_TYPE_CHANGE) {
        result["If-Match"] = '"' + item->_etag + '"';
    }

    // A conflict file carries along what the journal knows of its base version. Each field is sent
    // only if it is set; for the modification time -1 means unset, as 0 is a possible value.
    const ConflictRecord conflict = propagator()->_journal->conflictRecord(item->_file.toUtf8());
    if (conflict.isValid()) {
        result["FH-Conflict"] = "1";
        if (!conflict._basePath.isEmpty())
            result["FH-ConflictInitialBasePath"] = conflict._basePath;
        if (!conflict._baseFileId.isEmpty())
            result["FH-ConflictBaseFileId"] = conflict._baseFileId;
        if (conflict._baseModtime != -1)
            result["FH-ConflictBaseMtime"] = QByteArray::number(conflict._baseModtime);
        if (!conflict._baseEtag.isEmpty())
            result["FH-ConflictBaseEtag"] = conflict._baseEtag;
    }
    return result;
}

// Sends all staged files in one request. Files that cannot be opened are reported and left out, so
// that afterwards _stagedFiles lists exactly the parts that were handed over.
void BulkPropagatorJob::triggerUpload()
{
    // Reset before anything else, so that files kept after this request do not make
    // checkPropagationIsDone send them again by themselves.
    _stagedSinceLastRequest = 0;
    std::vector<UploadFilePart> parts;
    parts.reserve(_stagedFiles.size());
    std::vector<BulkUploadItem> sent;
    qint64 totalSize = 0;
    for (auto &file : _stagedFiles) {
        // Each device covers its file from offset 0 to the size measured during preparation and is
        // tied to the bandwidth manager of the run.
        auto device = std::make_unique<UploadDevice>(file._localPath, 0, file._fileSize, &propagator()->_bandwidthManager);
        if (!device->open(QIODevice::ReadOnly)) {
            // Only this file fails; the others of the batch still go.
            qCWarning(lcBulkPropagatorJob) << "Could not prepare upload device: " << device->errorString();
            abortWithError(file._item, SyncFileItem::NormalError, device->errorString());
            continue;
        }
        // The server gets the target path of each part from this header; the same string is the
        // key to its result in slotPutFinished.
        file._headers["X-File-Path"] = file._remotePath.toUtf8();
        parts.push_back({ std::move(device), file._headers });
        totalSize += file._fileSize;
        sent.push_back(file);
    }
    _stagedFiles = std::move(sent);
    // With no file left there is no request whose end would continue the job, so the check has to
    // be made here.
    if (_stagedFiles.empty()) {
        checkPropagationIsDone();
        return;
    }

    const QUrl url = Utility::concatUrlPath(propagator()->account()->url(), bulkPath, {});
    // The job takes over the devices together with the headers. _stagedFiles keeps its own copy of
    // the headers and paths, which is needed when the answer comes.
    auto *job = new PutMultiFileJob(propagator()->account(), url, std::move(parts), this);
    connect(job, &PutMultiFileJob::finishedSignal, this, &BulkPropagatorJob::slotPutFinished);
    for (const auto &file : _stagedFiles) {
        const SyncFileItemPtr item = file._item;
        connect(job, &PutMultiFileJob::uploadProgress, this, [this, item](qint64 sent, qint64 total) { slotUploadProgress(item, sent, total); });
    }
    // The typed pointer, kept here: the destroyed object is no job any more.
    connect(job, &QObject::destroyed, this, [this, networkJob = static_cast<AbstractNetworkJob *>(job)] { slotJobDestroyed(networkJob); });
    adjustLastJobTimeout(job, totalSize);
    // Listed before the start, so that a request that ends at once finds its entry to remove.
    _runningRequests.push_back(job);
    job->start();
}

// Allows three minutes per 10^9 bytes, at most 30 minutes, and never shortens the timeout the job
// already has. A batch of 2 * 10^9 bytes gives 360000 ms, and from 10^10 bytes on the limit of
// 1800000 ms applies.
void BulkPropagatorJob::adjustLastJobTimeout(AbstractNetworkJob *job, qint64 size)
{
    constexpr double threeMinutes = 3.0 * 60 * 1000;
    const qint64 scaled = std::llround(threeMinutes * static_cast<double>(size) / 1e9);
    job->setTimeout(qMax(job->timeoutMsec(), qMin<qint64>(scaled, 30 * 60 * 1000)));
}

void BulkPropagatorJob::slotPutFinished()
{
    auto *job = qobject_cast<PutMultiFileJob *>(sender());
    FHC_ASSERT(job);
    if (!job)
        return;
    // The request must leave the list before its files are handled. Otherwise
    // checkPropagationIsDone would still see it running, and neither the next batch nor the end of
    // the job would follow.
    slotJobDestroyed(job);

    if (job->requestFailed()) {
        failRequest(job);
        return;
    }
    const auto &results = job->results();
    // Collects the remote paths the answer mentions. Files it leaves out are not failed here;
    // finalize keeps them staged.
    QSet<QString> named;
    for (const auto &file : _stagedFiles) {
        const auto it = results.constFind(file._remotePath);
        if (it == results.constEnd())
            continue;
        named.insert(file._remotePath);
        slotPutFinishedOneFile(file, job, *it);
    }
    finalize(named);
}

void BulkPropagatorJob::failRequest(PutMultiFileJob *job)
{
    // Every file of the request is reported with what ended it; none is lost.
    QNetworkReply *reply = job->reply();
    // Without a reply the status code is 0 and the error NoError; networkErrorStatus then decides
    // from these.
    const QNetworkReply::NetworkError error = reply ? reply->error() : QNetworkReply::NoError;
    const int httpStatus = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    const SyncFileItem::Status status = networkErrorStatus(error, httpStatus, &propagator()->_resyncNeeded, job->replyBody());
    const QString errorText = httpStatus >= 400 ? job->errorStringParsingBody() : job->errorString();
    qCWarning(lcBulkPropagatorJob) << "The request of" << _stagedFiles.size() << "files failed:" << httpStatus << errorText;
    const auto results = job->results();
    const auto failed = std::move(_stagedFiles);
    _stagedFiles.clear();
    for (const auto &file : failed) {
        file._item->_httpErrorCode = static_cast<quint16>(httpStatus);
        // A file with a result of its own, even though the request failed, gets that message and a
        // normal error instead of the error of the whole request.
        const auto notSent = results.constFind(file._remotePath);
        if (notSent != results.constEnd())
            done(file._item, SyncFileItem::NormalError, notSent->_message);
        else
            done(file._item, status, errorText);
    }
    checkPropagationIsDone();
}

// Evaluates the answer for one file. Failures are reported at once, while a success only fills in
// the item; finalize then updates the metadata and reports it.
void BulkPropagatorJob::slotPutFinishedOneFile(const BulkUploadItem &file, PutMultiFileJob *job, const UploadFileResult &fileReply)
{
    const SyncFileItemPtr &item = file._item;
    if (fileReply._error || fileReply._notSent)
        qCInfo(lcBulkPropagatorJob) << item->_file << "file headers" << fileReply._error << fileReply._message << fileReply._etag;
    else
        qCDebug(lcBulkPropagatorJobTrace) << item->_file << "file headers" << fileReply._error << fileReply._message << fileReply._etag;

    if (fileReply._notSent) {
        abortWithError(item, SyncFileItem::NormalError, fileReply._message);
        return;
    }
    // The result has just an error flag and a message, so an error on a single file is handled as
    // 412, a failed precondition.
    item->_httpErrorCode = fileReply._error ? 412 : 200;
    item->_responseTimeStamp = job->responseTimestamp();
    item->_requestId = job->requestId();
    if (item->_httpErrorCode == 412) {
        // As for a single upload: what the server holds there differs from the
        // journal, and only a new listing of the folder shows what.
        propagator()->listAgainInNextRun(item->_file);
        commonErrorHandling(item, fileReply._message);
        return;
    }

    item->_status = SyncFileItem::Success;
    const QByteArray etag = fileReply._etag;
    // An ETag in the answer shows that the server has stored the file. The two checks below use
    // this to tell a change after the upload from one that spoiled it.
    const bool finished = !etag.isEmpty();
    const QString fullFilePath = propagator()->fullLocalPath(item->_file);
    if (!checkFileStillExists(item, finished, fullFilePath))
        return;
    if (!checkFileChanged(item, finished, fullFilePath))
        return;

    if (!fileReply._fileId.isEmpty()) {
        if (!item->_fileId.isEmpty() && item->_fileId != fileReply._fileId)
            qCWarning(lcBulkPropagatorJob) << "File ID changed!" << item->_fileId << fileReply._fileId;
        item->_fileId = fileReply._fileId;
    }
    item->_etag = etag;
    if (fileReply._mtime != QLatin1String("accepted"))
        qCWarning(lcBulkPropagatorJob) << "Server does not support X-FH-MTime" << fileReply._mtime;
}

// Returns whether handling may go on. If the file has vanished but the server has stored it, the
// upload counts and another sync deals with the removal; otherwise the file is reported with a
// soft error.
bool BulkPropagatorJob::checkFileStillExists(const SyncFileItemPtr &item, bool finished, const QString &fullFilePath)
{
    if (FileSystem::fileExists(fullFilePath))
        return true;
    if (finished) {
        propagator()->_resyncNeeded = true;
        return true;
    }
    abortWithError(item, SyncFileItem::SoftError, tr("The local file was removed during sync."));
    return false;
}

// Compares size and modification time with the values taken before sending. A changed file always
// asks for another sync, but only fails here if the server gave no ETag.
bool BulkPropagatorJob::checkFileChanged(const SyncFileItemPtr &item, bool finished, const QString &fullFilePath)
{
    if (FileSystem::verifyFileUnchanged(fullFilePath, item->_size, item->_modtime))
        return true;
    propagator()->_resyncNeeded = true;
    if (finished)
        return true;
    abortWithError(item, SyncFileItem::SoftError, tr("Local file changed during sync."));
    return false;
}

// Completes the files that the answer named and keeps the others staged. Those go along with the
// next batch if items are still queued; otherwise reportLeftOver reports them at the end.
void BulkPropagatorJob::finalize(const QSet<QString> &named)
{
    std::vector<BulkUploadItem> remaining;
    for (const auto &file : _stagedFiles) {
        if (!named.contains(file._remotePath)) {
            remaining.push_back(file);
            continue;
        }
        // Files that failed in slotPutFinishedOneFile are already reported and must not have their
        // metadata written.
        if (isReported(file._item))
            continue;
        if (!isErrorStatus(file._item->_status) && file._item->_errorString.isEmpty())
            finalizeOneFile(file);
        // finalizeOneFile reports its own failures, so a file that is still unreported has passed
        // and gets the status it was given before.
        if (!isReported(file._item))
            done(file._item, file._item->_status, QString());
    }
    _stagedFiles = std::move(remaining);
    checkPropagationIsDone();
}

void BulkPropagatorJob::finalizeOneFile(const BulkUploadItem &file)
{
    const SyncFileItemPtr &item = file._item;
    const auto result = propagator()->updateMetadata(*item);
    // Reported as fatal, which makes handleJobDoneErrors abort the whole run, whereas a locked
    // file below costs only this one upload.
    if (!result) {
        done(item, SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()));
        return;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(item, SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(item->_file));
        return;
    }
    // A new file that is pinned as online-only has its pin state set back to unspecified. A
    // failure to do so is logged and does not fail the upload.
    if (item->_instruction == TREELAY_INSTRUCTION_NEW || item->_instruction == TREELAY_INSTRUCTION_TYPE_CHANGE) {
        Vfs *vfs = propagator()->syncOptions()._vfs.data();
        if (vfs) {
            const auto pin = vfs->pinState(item->_file);
            if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(item->_file, PinState::Unspecified))
                qCWarning(lcBulkPropagatorJob) << "Could not set pin state of" << item->_file << "to unspecified";
        }
    }
    // Storing a default record clears the upload info. The error paths return earlier and leave it
    // in place.
    propagator()->_journal->setUploadInfo(item->_file, SyncJournalDb::UploadInfo());
    propagator()->_journal->commit(QStringLiteral("upload file start"));
}

// The single exit for an item: it sets the status, updates the blacklists and the job's overall
// status, then emits itemCompleted. It does not check whether the job is over, so callers have to
// run checkPropagationIsDone once their own state is consistent.
void BulkPropagatorJob::done(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString)
{
    if (isReported(item)) {
        qCWarning(lcBulkPropagatorJob) << "Not reporting" << item->_file << "a second time";
        return;
    }
    // Marked first, so that a nested call for the same item, for example through the abort after a
    // fatal error, returns above.
    _reported.insert(item.data());
    item->_status = status;
    item->_errorString = errorString;
    qCDebug(lcBulkPropagatorJobTrace) << "Item completed" << item->destination() << item->_status << item->_instruction << item->_errorString;

    handleFileRestoration(item, errorString);
    // Once the run is being stopped, an error may be due to the stop itself and is reduced to a
    // soft one. This comes before handleJobDoneErrors, so a fatal error then does not trigger a
    // second abort.
    if (propagator()->_abortStarted && (item->_status == SyncFileItem::NormalError || item->_status == SyncFileItem::FatalError))
        item->_status = SyncFileItem::SoftError;
    if (item->_status == SyncFileItem::Success || item->_status == SyncFileItem::Restoration)
        forgetEarlierFailure(item);
    if (item->_status != SyncFileItem::Success)
        handleBulkUploadBlackList(item);
    handleJobDoneErrors(item, status);
    emit propagator()->itemCompleted(item);
}

void BulkPropagatorJob::forgetEarlierFailure(const SyncFileItemPtr &item) const
{
    // On the server at last: its error blacklist row goes now, as for a
    // single upload, not a run later with the rows nobody looks at.
    if (!item->_hasBlacklistEntry)
        return;
    // An item renamed during preparation can have its row under the old name, so both names are
    // cleared.
    SyncJournalDb *journal = propagator()->_journal;
    journal->wipeErrorBlacklistEntry(item->_file);
    if (item->_originalFile != item->_file)
        journal->wipeErrorBlacklistEntry(item->_originalFile);
}

// Turns a successful restoration into its own status and adds a note to the error text of a failed
// one. It must run before done looks at the status to choose the blacklist handling.
void BulkPropagatorJob::handleFileRestoration(const SyncFileItemPtr &item, const QString &errorString) const
{
    if (item->_isRestoration) {
        if (item->_status == SyncFileItem::Success || item->_status == SyncFileItem::Conflict)
            item->_status = SyncFileItem::Restoration;
        else
            item->_errorString += tr("; Restoration Failed: %1").arg(errorString);
    } else if (item->_errorString.isEmpty()) {
        item->_errorString = errorString;
    }
}

void BulkPropagatorJob::handleBulkUploadBlackList(const SyncFileItemPtr &item) const
{
    // The path is noted as unsuitable for bulk upload and a further sync is requested, so that the
    // file gets another try.
    propagator()->addToBulkUploadBlackList(item->_file);
    propagator()->_resyncNeeded = true;
}

void BulkPropagatorJob::handleJobDoneErrors(const SyncFileItemPtr &item, SyncFileItem::Status status)
{
    if (isErrorStatus(item->_status)) {
        qCWarning(lcPropagator) << "Could not complete propagation of" << item->destination() << "by" << this << "with status" << item->_status
                                << "and error:" << item->_errorString;
    } else {
        qCInfo(lcPropagator) << "Completed propagation of" << item->destination() << "by" << this << "with status" << item->_status;
    }
    if (item->_status == SyncFileItem::FatalError)
        propagator()->abort();
    // The order of failures does not matter: soft then normal ends as NormalError, and normal then
    // soft does too, because the second condition fails and the else branch is taken.
    if (item->_status != SyncFileItem::Success) {
        // A soft error (a file too young to go, say) stays one, as for a
        // single upload; any other failure of the batch outweighs it.
        if (item->_status == SyncFileItem::SoftError && _overallStatus != SyncFileItem::NormalError)
            _overallStatus = SyncFileItem::SoftError;
        else
            _overallStatus = SyncFileItem::NormalError;
        qCInfo(lcPropagator) << "modify final status" << _overallStatus << status;
    }
}

// The upload record is updated before the item is reported, so receivers of itemCompleted find the
// journal current.
void BulkPropagatorJob::commonErrorHandling(const SyncFileItemPtr &item, const QString &errorMessage)
{
    checkResettingErrors(item);
    abortWithError(item, SyncFileItem::NormalError, errorMessage);
}

// Changes the upload record for 412 whatever the server's capabilities say, and for other codes
// only if the capabilities list them.
void BulkPropagatorJob::checkResettingErrors(const SyncFileItemPtr &item) const
{
    if (item->_httpErrorCode != 412
        && !propagator()->account()->capabilities().httpErrorCodesThatResetFailingChunkedUploads().contains(item->_httpErrorCode)) {
        return;
    }
    SyncJournalDb::UploadInfo uploadInfo = propagator()->_journal->getUploadInfo(item->_file);
    uploadInfo._errorCount += 1;
    if (uploadInfo._errorCount > 3) {
        qCInfo(lcBulkPropagatorJob) << "Reset transfer of" << item->_file << "due to repeated error" << item->_httpErrorCode;
        uploadInfo = SyncJournalDb::UploadInfo();
    } else {
        qCInfo(lcBulkPropagatorJob) << "Error count for maybe-reset error" << item->_httpErrorCode << "on file" << item->_file << "is"
                                    << uploadInfo._errorCount;
    }
    propagator()->_journal->setUploadInfo(item->_file, uploadInfo);
    propagator()->_journal->commit(QStringLiteral("Upload info"));
}

void BulkPropagatorJob::abortWithError(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error)
{
    // Ends this one file; the job's own abort is for stopping the run.
    done(item, status, error);
}

// Logs and reports the item through done and does nothing else; stopPreparing runs the check for
// the end of the job afterwards.
void BulkPropagatorJob::slotOnErrorStartFolderUnlock(SyncFileItemPtr item, SyncFileItem::Status status, const QString &errorString)
{
    qCInfo(lcBulkPropagatorJob) << status << errorString;
    done(item, status, errorString);
}

void BulkPropagatorJob::slotUploadProgress(SyncFileItemPtr item, qint64 sent, qint64 total)
{
    if (sent == 0 && total == 0)
        return;
    // The request's progress, shared out in proportion to the item's size.
    const qint64 share = total > 0 ? static_cast<qint64>(static_cast<double>(sent) / static_cast<double>(total) * static_cast<double>(item->_size)) : 0;
    propagator()->reportProgress(*item, share);
}

// Called both when a request finishes and when its object is destroyed, so it has to accept a
// pointer that is no longer in the list.
void BulkPropagatorJob::slotJobDestroyed(AbstractNetworkJob *job)
{
    _runningRequests.erase(std::remove(_runningRequests.begin(), _runningRequests.end(), job), _runningRequests.end());
}

void BulkPropagatorJob::reportLeftOver(const QString &error)
{
    const auto staged = std::move(_stagedFiles);
    _stagedFiles.clear();
    for (const auto &file : staged)
        done(file._item, SyncFileItem::SoftError, error);
    const auto queued = std::move(_queuedItems);
    _queuedItems.clear();
    for (const auto &item : queued)
        done(item, SyncFileItem::SoftError, error);
}

// Decides how the job goes on and is the only place that emits finished. It may be called at any
// time: while files are being prepared or a request is running it changes nothing.
void BulkPropagatorJob::checkPropagationIsDone()
{
    if (_finishedEmitted)
        return;
    // Files staged by a batch whose last file failed are not sent yet if more items are queued;
    // they stay in _stagedFiles and travel with the next batch.
    if (!_queuedItems.empty() && !propagator()->_abortStarted) {
        scheduleSelfOrChild();
        return;
    }
    if (!_runningRequests.empty() || !_preparingFiles.isEmpty())
        return;
    // The batch's last file to be prepared failed its checks: the files
    // staged before it still go.
    if (_stagedSinceLastRequest > 0 && !propagator()->_abortStarted) {
        triggerUpload();
        return;
    }
    // Files the server's answers never named, or left when the run stopped:
    // reported once, so nothing is dropped; the next run sends them again.
    reportLeftOver(tr("The file was not uploaded; it will be retried."));
    // Set before the signal, so that a call made by a receiver returns at the top and finished is
    // not emitted twice.
    _finishedEmitted = true;
    qCInfo(lcBulkPropagatorJob) << "final status" << _overallStatus;
    emit finished(_overallStatus);
    propagator()->scheduleNextJob();
    // A waiting asynchronous abort is answered last, after each remaining file has been reported
    // and finished has been emitted.
    if (_abortFinishPending) {
        _abortFinishPending = false;
        emit abortFinished();
    }
}

} // namespace FHC
