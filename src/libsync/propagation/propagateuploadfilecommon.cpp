/*
 * Takes one local file from its first checks through to the end of its upload, leaving the actual
 * transfer to a subclass. Control runs from start() through the choice of plain or encrypted
 * source, an optional DELETE of what the server holds, the content and transmission checksums, and
 * a last check of the file, to doStartUpload(). The stages share the item, _fileToUpload and a few
 * flags, and many of them resume from signals, so they look for an abort or a finished state
 * before going on. Once the encrypted copy has been handed over, an ending may have to wait for
 * the folder to be unlocked; its result is parked in _pendingStatus until then. A transfer that
 * succeeds comes back through finalize(), a failed request through commonErrorHandling().
 */
#include "propagation/propagateuploadfilecommon.h"

#include "common/asserts.h"
#include "common/checksums/checksums.h"
#include "common/checksums/computechecksum.h"
#include "common/filesystembase.h"
#include "common/journal/syncjournaldb.h"
#include "common/utility.h"
#include "common/vfs/vfs.h"
#include "config/filesystem.h"
#include "e2e/propagateuploadencrypted.h"
#include "engine/syncengine.h"
#include "network/abstractnetworkjob.h"
#include "network/account.h"
#include "network/capabilities.h"
#include "network/jobs/deletejob.h"
#include "propagation/encryptionjobfactory.h"
#include "propagation/farhavenpropagator.h"
#include "propagation/ifmatchheader.h"
#include "common/parentpath.h"
#include "propagation/networkerrorstatus.h"
#include "propagation/polljob.h"
#include "propagation/putfilejob.h"
#include "propagation/removalprecondition.h"
#include "propagation/uploaddevice.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace FHC {

// With QtInfoMsg as the threshold, the qCDebug lines of both categories stay silent until a
// logging rule enables them.
Q_LOGGING_CATEGORY(lcPropagateUpload, "tidewell.sync.propagator.upload", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropagateUploadTrace, "trace.tidewell.sync.propagator.upload", QtInfoMsg)

namespace {

    /// CR, LF and NUL would end or split a header line.
    bool isSafeHeaderValue(const QByteArray &value)
    {
        return !value.contains('\r') && !value.contains('\n') && !value.contains('\0');
    }

    // The cast to unsigned matters where char is signed: a UTF-8 byte such as 0xC3 would read as
    // -61, fall below 0x20 and be taken for a control character. Tab (0x09) and DEL (0x7f) do
    // count as control characters.
    bool hasControlCharacter(const QByteArray &value)
    {
        return std::any_of(value.cbegin(), value.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    }

} // namespace

PropagateUploadFileCommon::PropagateUploadFileCommon(FarhavenPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

// The bound is exclusive: a file of exactly smallFileSize() bytes does not count as quick.
bool PropagateUploadFileCommon::isExpectedToFinishQuickly()
{
    return _item->_size < propagator()->smallFileSize();
}

QString PropagateUploadFileCommon::invalidModTimeText() const
{
    return tr("File %1 has invalid modified time. Do not upload to the server.").arg(QDir::toNativeSeparators(_item->_file));
}

void PropagateUploadFileCommon::start()
{
    FarhavenPropagator *p = propagator();
    // A rename target that differs from the current name is applied on disk first. The item then
    // takes the new name, because the later stages build their local and remote paths from
    // _item->_file.
    if (!_item->_renameTarget.isEmpty() && _item->_renameTarget != _item->_file) {
        if (!QFile::rename(p->fullLocalPath(_item->_file), p->fullLocalPath(_item->_renameTarget))) {
            done(SyncFileItem::NormalError, QStringLiteral("File contains trailing spaces and couldn't be renamed"));
            return;
        }
        _item->_file = _item->_renameTarget;
        _item->_modtime = FileSystem::getModTime(p->fullLocalPath(_item->_file));
        // Nothing has been set up for encryption at this point, so slotOnErrorStartFolderUnlock()
        // goes straight to done().
        if (_item->_modtime <= 0) {
            qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
            slotOnErrorStartFolderUnlock(SyncFileItem::NormalError, invalidModTimeText());
            return;
        }
    }

    const QString parentFolder = parentPath(_item->_file);
    SyncJournalFileRecord parentRec;
    // A false return means the journal could not be read, and the upload stops because the
    // encryption state of the folder is unknown. A parent without an entry is a different case:
    // the call succeeds and parentRec stays invalid.
    if (!p->_journal->getFileRecord(parentFolder, &parentRec)) {
        done(SyncFileItem::NormalError, tr("Could not read the parent folder's entry from the sync journal."));
        return;
    }

    // The parent's own record is not enough: it may be missing or carry no flag while a folder
    // further up is encrypted, so the ancestors are asked as well.
    const bool parentEncrypted = (parentRec.isValid() && parentRec._isE2eEncrypted) || hasEncryptedAncestor();
    if (!parentEncrypted) {
        setupUnencryptedFile();
        return;
    }
    // A plain copy under its plain name must never land in an encrypted folder.
    if (!p->account()->capabilities().clientSideEncryptionAvailable()) {
        done(SyncFileItem::NormalError,
            tr("The file lies inside an end-to-end encrypted folder, but the server does not offer end-to-end encryption."));
        return;
    }

    // The server knows an encrypted folder by its mangled name; where the record holds none, the
    // plain path is used.
    const QString remoteParentPath = parentRec._e2eMangledName.isEmpty() ? parentFolder : QString::fromUtf8(parentRec._e2eMangledName);
    _encryptionHelper = p->encryptionJobFactory().createUploadEncrypted(p, remoteParentPath, _item, this);
    connect(_encryptionHelper, &PropagateUploadEncrypted::finalized, this, &PropagateUploadFileCommon::setupEncryptedFile);
    // The state is checked because the item may have ended by the time the helper reports its
    // error, and done() must not run a second time.
    connect(_encryptionHelper, &PropagateUploadEncrypted::error, this, [this] {
        qCDebug(lcPropagateUpload) << "Error setting up encryption.";
        if (_state != Finished)
            done(SyncFileItem::FatalError, tr("Failed to upload encrypted file."));
    });
    _encryptionHelper->start();
}

// From here on _fileToUpload and _item name different things: the first is the encrypted copy with
// its remote name and size, the second stays the user's file, which is still the one watched for
// changes. Setting _uploadingEncrypted makes slotOnErrorStartFolderUnlock() and finalize() go
// through the folder unlock.
void PropagateUploadFileCommon::setupEncryptedFile(const QString &path, const QString &filename, quint64 size)
{
    qCDebug(lcPropagateUpload) << "Starting to upload encrypted file" << path << filename << size;
    _uploadingEncrypted = true;
    _fileToUpload._localPath = path;
    _fileToUpload._relativePath = filename;
    _fileToUpload._size = static_cast<qint64>(size);
    startUploadFile();
}

void PropagateUploadFileCommon::setupUnencryptedFile()
{
    _uploadingEncrypted = false;
    _fileToUpload._relativePath = _item->_file;
    _fileToUpload._size = _item->_size;
    _fileToUpload._localPath = propagator()->fullLocalPath(_fileToUpload._relativePath);
    startUploadFile();
}

// Both the plain and the encrypted path meet here. The refusals that need no request, a case clash
// and a known lack of quota, come before the job takes a place in the active list.
void PropagateUploadFileCommon::startUploadFile()
{
    FarhavenPropagator *p = propagator();
    if (p->_abortStarted)
        return;

    if (p->hasCaseClashAccessibilityProblem(_fileToUpload._relativePath)) {
        done(SyncFileItem::NormalError,
            tr("File %1 cannot be uploaded because another file with the same name, differing only in case, exists")
                .arg(QDir::toNativeSeparators(_item->_file)));
        return;
    }

    // Guesses are kept per folder, so a/b.txt is looked up under a, and a file in the sync root
    // under a single dot. A folder without a guess gets the largest qint64 and refuses nothing; a
    // file exactly as large as the guess is still tried.
    const QString quotaKey = QFileInfo(_fileToUpload._relativePath).path();
    const qint64 quotaGuess = p->_folderQuotaGuess.value(quotaKey, std::numeric_limits<qint64>::max());
    if (_fileToUpload._size > quotaGuess) {
        // No request was sent; the code is set so that the item looks the same as one the server
        // refused for lack of space.
        _item->_httpErrorCode = 507;
        emit p->insufficientRemoteStorage();
        done(SyncFileItem::DetailError, tr("Upload of %1 exceeds the quota for the folder").arg(Utility::octetsToString(_fileToUpload._size)));
        return;
    }

    // The place in the active list is held through the DELETE and the hashing, until
    // checkThenTransfer() or done() gives it back.
    p->_activeJobList.append(this);
    if (!_deleteExisting) {
        qCDebug(lcPropagateUploadTrace) << "Running the compute checksum";
        slotComputeContentChecksum();
        return;
    }

    // The signal is connected before start(), and the ETag it delivers becomes the condition of
    // the DELETE.
    _removalPrecondition = new RemovalPrecondition(p, _item, _fileToUpload._relativePath, this);
    connect(_removalPrecondition.data(), &RemovalPrecondition::ready, this, &PropagateUploadFileCommon::deleteExisting);
    _removalPrecondition->start();
}

void PropagateUploadFileCommon::deleteExisting(const QByteArray &etag)
{
    FarhavenPropagator *p = propagator();
    if (p->_abortStarted)
        return;
    qCDebug(lcPropagateUpload) << "Deleting the current";
    auto *job = new DeleteJob(p->account(), p->fullRemotePath(_fileToUpload._relativePath), this);
    // Only what discovery saw goes: a folder that got new content since then
    // answers 412 and is looked at again by the next run.
    job->setExtraHeaders(ifMatchHeader(etag));
    _jobs.append(job);
    // The DELETE is done once it answered: the upload must not wait for its
    // destruction, or a file of one PUT would never be sent.
    connect(job, &DeleteJob::finishedSignal, this, [this, job] {
        _jobs.removeAll(job);
        const QNetworkReply::NetworkError err = job->reply()->error();
        // A path that is not found is as good as deleted, so the upload goes on. Other errors end
        // the item.
        if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
            // The reply is recorded first because commonErrorHandling() reads the HTTP code from
            // the item, not from the job.
            recordReply(*job);
            commonErrorHandling(job);
            return;
        }
        slotComputeContentChecksum();
    });
    forgetWhenDestroyed(job);
    job->start();
}

void PropagateUploadFileCommon::slotComputeContentChecksum()
{
    FarhavenPropagator *p = propagator();
    if (p->_abortStarted)
        return;

    // This modification time is the baseline: checkThenTransfer() reads the time again and gives
    // up if the two differ, which reveals a write made during hashing.
    _item->_modtime = FileSystem::getModTime(p->fullLocalPath(_item->_file));
    if (_item->_modtime <= 0) {
        slotOnErrorStartFolderUnlock(SyncFileItem::NormalError, invalidModTimeText());
        return;
    }

    const QByteArray checksumType = p->account()->capabilities().preferredUploadChecksumType();
    QByteArray existingType;
    QByteArray existingChecksum;
    // A checksum already on the item is reused when its type is the preferred one, which saves a
    // pass over the file. No hash is pending on this path, so the transfer starts from
    // slotStartUpload(), even for a subclass that sends checksums last.
    if (parseChecksumHeader(_item->_checksumHeader, &existingType, &existingChecksum) && existingType == checksumType) {
        slotComputeTransmissionChecksum(existingType, existingChecksum);
        return;
    }

    // The bytes hashed are those of _localPath, so for an encrypted upload the checksum describes
    // the encrypted copy. The second connection frees the helper object after it has delivered its
    // result.
    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(checksumType);
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateUploadFileCommon::slotComputeTransmissionChecksum);
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(_fileToUpload._localPath);
    if (!sendsChecksumsLast())
        return;
    // The pool hashes the file while its bytes go out: the first byte does
    // not wait for a whole pass over the file. Until the hash is in, the
    // item names no checksum, as when hashing fails.
    _checksumsPending = true;
    _item->_checksumHeader.clear();
    checkThenTransfer();
}

// The content checksum goes on the item. If the server supports its type, it doubles as the
// transmission checksum; otherwise the file is hashed a second time with the type the server wants
// for uploads, or with an empty type when upload checksums are turned off.
void PropagateUploadFileCommon::slotComputeTransmissionChecksum(const QByteArray &contentChecksumType, const QByteArray &contentChecksum)
{
    _item->_checksumHeader = makeChecksumHeader(contentChecksumType, contentChecksum);

    const Capabilities &capabilities = propagator()->account()->capabilities();
    if (capabilities.supportedChecksumTypes().contains(contentChecksumType)) {
        slotStartUpload(contentChecksumType, contentChecksum);
        return;
    }

    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(uploadChecksumEnabled() ? capabilities.uploadChecksumType() : QByteArray());
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateUploadFileCommon::slotStartUpload);
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(_fileToUpload._localPath);
}

// Reached in two situations. Normally the transfer has been waiting for this result and starts
// now. With _checksumsPending set, checkThenTransfer() has already run, so the result is only
// stored and the subclass is told through checksumsArrived().
void PropagateUploadFileCommon::slotStartUpload(const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum)
{
    _transmissionChecksumHeader = makeChecksumHeader(transmissionChecksumType, transmissionChecksum);
    // An item without a content checksum falls back to the transmission checksum.
    if (_item->_checksumHeader.isEmpty())
        _item->_checksumHeader = _transmissionChecksumHeader;
    if (!_checksumsPending) {
        checkThenTransfer();
        return;
    }

    // Cleared before checksumsArrived(), so a subclass that asks checksumsPending() from there
    // sees that the wait is over.
    _checksumsPending = false;
    FarhavenPropagator *p = propagator();
    // Failed checks before the transfer have ended the item already, or will once the folder is unlocked.
    if (_state == Finished || p->_abortStarted || !_transferStarted)
        return;
    // A checksum of content that changed while it was hashed names neither version.
    _checksumsStale = !FileSystem::verifyFileUnchanged(p->fullLocalPath(_item->_file), _item->_size, _item->_modtime);
    checksumsArrived();
}

// A stale result does not end the item when it arrives: checksumsArrived() is still called, and
// the item ends once the subclass asks here. A subclass therefore has to ask before it sends the
// checksums.
bool PropagateUploadFileCommon::checksumsHold()
{
    if (!_checksumsStale)
        return true;
    propagator()->_resyncNeeded = true;
    abortWithError(SyncFileItem::SoftError, tr("Local file changed during syncing. It will be resumed."));
    return false;
}

// Existence is checked on the file whose bytes go out, modification time on the user's own file.
// For an encrypted upload these are two files, and it is a change to the second that makes the
// copy outdated.
void PropagateUploadFileCommon::checkThenTransfer()
{
    FarhavenPropagator *p = propagator();
    p->_activeJobList.removeOne(this);

    const QString fullFilePath = p->fullLocalPath(_item->_file);
    if (!FileSystem::fileExists(_fileToUpload._localPath)) {
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("File Removed (start upload) %1").arg(_fileToUpload._localPath));
        return;
    }
    const qint64 prevModtime = _item->_modtime;
    if (prevModtime <= 0) {
        slotOnErrorStartFolderUnlock(SyncFileItem::NormalError, invalidModTimeText());
        return;
    }
    _item->_modtime = FileSystem::getModTime(fullFilePath);
    if (_item->_modtime <= 0) {
        slotOnErrorStartFolderUnlock(SyncFileItem::NormalError, invalidModTimeText());
        return;
    }
    // Times are in whole seconds, so two writes within one second look alike here; the age check
    // further down holds back files written that recently. _resyncNeeded is set because this
    // version of the file remains to be sent.
    if (prevModtime != _item->_modtime) {
        p->_resyncNeeded = true;
        qCDebug(lcPropagateUpload) << "prevModtime" << prevModtime << "Curr" << _item->_modtime;
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("Local file changed during syncing. It will be resumed."));
        return;
    }

    // Sizes are read after the time comparison and replace the earlier ones. For a plain upload
    // one read serves both; for an encrypted one the copy and the original are measured
    // separately.
    _fileToUpload._size = FileSystem::getSize(_fileToUpload._localPath);
    _item->_size = fullFilePath == _fileToUpload._localPath ? _fileToUpload._size : FileSystem::getSize(fullFilePath);

    // A file written to right now is left for the next run; a time far in
    // the future never settles, so it goes now.
    const qint64 age = QDateTime::fromSecsSinceEpoch(_item->_modtime, Qt::UTC).msecsTo(p->currentDateTimeUtc());
    // The age is in milliseconds and negative for a time in the future. A file dated 5 seconds
    // ahead has an age near -5000 and is held back; one dated 10 seconds ahead has -10000, lies
    // outside the range and goes now.
    if (age >= -9999 && age < SyncEngine::minimumFileAgeForUpload.count()) {
        p->_resyncNeeded = true;
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }

    // On false the item is already being ended by the check itself, so returning is enough.
    if (!checkEtagForHeader())
        return;
    // Set before doStartUpload() because slotStartUpload() ignores a late checksum unless the
    // transfer has started.
    _transferStarted = true;
    doStartUpload();
}

// If-Match makes the server refuse the PUT when its version is not the one the item knows. It is
// left out where there is no version to match: for a new file, a type change, or after the DELETE,
// when the condition would fail for want of a resource. The literal empty_etag counts as no ETag.
bool PropagateUploadFileCommon::sendsIfMatch() const
{
    return !_item->_etag.isEmpty() && _item->_etag != "empty_etag" && _item->_instruction != TREELAY_INSTRUCTION_NEW
        && _item->_instruction != TREELAY_INSTRUCTION_TYPE_CHANGE && !_deleteExisting;
}

// Uses the same sendsIfMatch() condition as headers(), so an ETag that would not be sent anyway
// does not fail the item.
bool PropagateUploadFileCommon::checkEtagForHeader()
{
    if (!sendsIfMatch() || !hasControlCharacter(_item->_etag))
        return true;
    // Sent on, it would split the request or match nothing the server knows.
    qCWarning(lcPropagateUpload) << "ETag with control characters for" << _item->_file;
    slotOnErrorStartFolderUnlock(SyncFileItem::NormalError, tr("The server reported an invalid ETag for %1.").arg(QDir::toNativeSeparators(_item->_file)));
    return false;
}

QMap<QByteArray, QByteArray> PropagateUploadFileCommon::headers()
{
    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("Content-Type")] = QByteArrayLiteral("application/octet-stream");
    if (_item->_modtime <= 0)
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    headers[QByteArrayLiteral("X-FH-Mtime")] = QByteArray::number(_item->_modtime);
    // An unset variable, or one that is not a number, reads as 0 and adds no header.
    if (qEnvironmentVariableIntValue("FARHAVEN_LAZYOPS"))
        headers[QByteArrayLiteral("FH-LazyOps")] = QByteArrayLiteral("true");
    if (_item->_file.contains(QLatin1String(".sys.admin#recall#")))
        headers[QByteArrayLiteral("FH-Tag")] = QByteArrayLiteral(".sys.admin#recall#");

    // HTTP wants the tag in double quotes, so an ETag stored as abc goes out with quotes around
    // it.
    if (sendsIfMatch() && !hasControlCharacter(_item->_etag))
        headers[QByteArrayLiteral("If-Match")] = '"' + _item->_etag + '"';

    const ConflictRecord conflict = propagator()->_journal->conflictRecord(_item->_file.toUtf8());
    if (conflict.isValid()) {
        headers[QByteArrayLiteral("FH-Conflict")] = QByteArrayLiteral("1");
        // A value that would break the header line is left out, not sent.
        const auto addIfSafe = [&headers](const QByteArray &name, const QByteArray &value) {
            if (!value.isEmpty() && isSafeHeaderValue(value))
                headers[name] = value;
        };
        addIfSafe(QByteArrayLiteral("FH-ConflictInitialBasePath"), conflict._basePath);
        addIfSafe(QByteArrayLiteral("FH-ConflictBaseFileId"), conflict._baseFileId);
        // Here -1 means that the base time is not known; a time of 0 is still sent.
        if (conflict._baseModtime != -1)
            headers[QByteArrayLiteral("FH-ConflictBaseMtime")] = QByteArray::number(conflict._baseModtime);
        addIfSafe(QByteArrayLiteral("FH-ConflictBaseEtag"), conflict._baseEtag);
    }

    // Added once the helper holds a folder token, so requests into a locked folder carry it.
    if (_encryptionHelper && !_encryptionHelper->folderToken().isEmpty())
        headers[QByteArrayLiteral("e2e-token")] = _encryptionHelper->folderToken();
    return headers;
}

// For an upload whose outcome must be polled for. The poll address, time and size are committed to
// the journal before the job starts, so they outlast the process if it ends during the wait.
void PropagateUploadFileCommon::startPollJob(const QString &path)
{
    FarhavenPropagator *p = propagator();
    auto *job = new PollJob(p->account(), path, _item, p->_journal, p->localPath(), this);
    job->setTiming(p->pollTiming());
    connect(job, &PollJob::finishedSignal, this, &PropagateUploadFileCommon::slotPollFinished);

    SyncJournalDb::PollInfo info;
    info._file = _item->_file;
    info._url = path;
    if (_item->_modtime <= 0)
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    info._modtime = _item->_modtime;
    info._fileSize = _item->_size;
    p->_journal->setPollInfo(info);
    p->_journal->commit(QStringLiteral("add poll info"));

    // The job counts as active while it polls; slotPollFinished() takes it off again.
    p->_activeJobList.append(this);
    job->start();
}

void PropagateUploadFileCommon::slotPollFinished()
{
    propagator()->_activeJobList.removeOne(this);
    // The poll job was given the same item, so the outcome is read from the item rather than from
    // signal arguments.
    if (_item->_status == SyncFileItem::Success) {
        finalize();
        return;
    }
    done(_item->_status, _item->_errorString);
}

// The success path. The order counts: old rows are removed before the new metadata is stored, the
// resume data is cleared before the commit, and done() comes last, after the unlock for an
// encrypted folder.
void PropagateUploadFileCommon::finalize()
{
    FarhavenPropagator *p = propagator();
    const QString quotaKey = QFileInfo(_item->_file).path();
    auto guess = p->_folderQuotaGuess.find(quotaKey);
    // Keeps the guess in step with what was just stored: a guess of 1000 bytes becomes 700 after a
    // 300-byte file, and an 800-byte file is then refused by startUploadFile() without a request.
    // A folder without a guess gets none.
    if (guess != p->_folderQuotaGuess.end())
        *guess -= _fileToUpload._size;

    // The folder this file replaced is gone from the server; no run would
    // ever visit the rows of what it held.
    if (_deleteExisting)
        p->_journal->deleteFileRecord(_item->_originalFile, true);
    // On false this returns without calling done(), so ending the item is left to
    // updateMetadataOrFail().
    if (!updateMetadataOrFail(*_item))
        return;

    // The bytes were just read from disk, so a pin of OnlineOnly would contradict a file whose
    // content is local. Failing to change it is logged and does not fail the upload.
    if (_item->_instruction == TREELAY_INSTRUCTION_NEW || _item->_instruction == TREELAY_INSTRUCTION_TYPE_CHANGE) {
        Vfs *vfs = p->syncOptions()._vfs.data();
        if (vfs) {
            const auto pin = vfs->pinState(_item->_file);
            if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(_item->_file, PinState::Unspecified))
                qCWarning(lcPropagateUpload) << "Could not set pin state of" << _item->_file << "to unspecified";
        }
    }

    // An empty UploadInfo replaces the stored state of the transfer, including the error count
    // kept by checkResettingErrors().
    p->_journal->setUploadInfo(_item->_file, SyncJournalDb::UploadInfo());
    // A plain upload's record rides on the next commit (the next upload's, or
    // the run's end): killed before it, the next run finds the server's file
    // equal to the local one and only writes the record. Removed rows, an
    // encrypted folder and placeholders are committed at once.
    const auto &vfs = p->syncOptions()._vfs;
    if (_deleteExisting || _uploadingEncrypted || (vfs && vfs->mode() != Vfs::Off))
        p->_journal->commit(QStringLiteral("upload file start"));

    if (_uploadingEncrypted) {
        // Success is parked rather than reported; slotFolderUnlocked() passes it to done() when
        // the helper answers.
        _pendingStatus = { SyncFileItem::Success, QString() };
        unlockFolderThenFinish();
        return;
    }
    done(SyncFileItem::Success);
}

void PropagateUploadFileCommon::commonErrorHandling(AbstractNetworkJob *job)
{
    FarhavenPropagator *p = propagator();
    QByteArray body;
    QString errorString = job->errorStringParsingBody(&body);
    qCDebug(lcPropagateUpload) << body;

    // Taken from the item, so the caller must have recorded the reply beforehand.
    const int httpCode = _item->_httpErrorCode;
    if (httpCode == 412)
        p->listAgainInNextRun(_item->_file);
    checkResettingErrors();

    // A job without a reply is classified as an unknown network error.
    const QNetworkReply::NetworkError error = job->reply() ? job->reply()->error() : QNetworkReply::UnknownNetworkError;
    SyncFileItem::Status status = networkErrorStatus(error, httpCode, &p->_resyncNeeded, body);

    if (httpCode == 409) // marking the file's path marks every folder above it
        status = p->folderGoneOnServer(_item->_file);
    if (httpCode == 507) {
        const QString key = QFileInfo(_item->_file).path();
        // The refused size minus one is the most that could still fit. After a 500-byte file
        // fails, the guess is 499: another 500-byte file is refused locally, a 499-byte one is
        // tried. A lower guess already stored, say 300, is kept by qMin.
        const qint64 guess = _fileToUpload._size - 1;
        p->_folderQuotaGuess[key] = qMin(p->_folderQuotaGuess.value(key, guess), guess);
        status = SyncFileItem::DetailError;
        errorString = tr("Upload of %1 exceeds the quota for the folder").arg(Utility::octetsToString(_fileToUpload._size));
        emit p->insufficientRemoteStorage();
    }
    abortWithError(status, errorString);
}

// Counts the errors that may mean the stored transfer state is no longer usable: 412 and the codes
// the server lists. The count lives in the journal, so it adds up over runs. The first three
// errors store 1, 2 and 3; the fourth discards the whole entry, so that the next attempt starts
// afresh.
void PropagateUploadFileCommon::checkResettingErrors()
{
    const int httpCode = _item->_httpErrorCode;
    if (httpCode != 412 && !propagator()->account()->capabilities().httpErrorCodesThatResetFailingChunkedUploads().contains(httpCode))
        return;
    SyncJournalDb *journal = propagator()->_journal;
    SyncJournalDb::UploadInfo info = journal->getUploadInfo(_item->_file);
    info._errorCount += 1;
    if (info._errorCount > 3) {
        qCInfo(lcPropagateUpload) << "Reset transfer of" << _item->_file << "due to repeated error" << httpCode;
        info = SyncJournalDb::UploadInfo();
    } else {
        qCInfo(lcPropagateUpload) << "Error count for maybe-reset error" << httpCode << "on file" << _item->_file << "is" << info._errorCount;
    }
    journal->setUploadInfo(_item->_file, info);
    journal->commit(QStringLiteral("Upload info"));
}

// Ends the upload because of an error, stopping its other requests first. The result goes to
// done() at once, or after the unlock when the helper holds a locked folder.
void PropagateUploadFileCommon::abortWithError(SyncFileItem::Status status, const QString &error)
{
    // Aborting a reply makes it finish, and its handler may report an error of its own. The guard
    // keeps such a follow-up error from replacing the first one.
    if (_aborting)
        return;
    abort(AbortType::Synchronous);
    // A failed upload into an encrypted folder must not leave the folder
    // locked against every other client.
    if (_uploadingEncrypted && _encryptionHelper && _encryptionHelper->isFolderLocked() && !_encryptionHelper->isUnlockRunning()) {
        slotOnErrorStartFolderUnlock(status, error);
        return;
    }
    done(status, error);
}

void PropagateUploadFileCommon::abortNetworkJobs(
    PropagatorJob::AbortType abortType, const std::function<bool(AbstractNetworkJob *job)> &mayAbort)
{
    if (_aborting)
        return;
    _aborting = true;
    // Without this, a ready signal arriving later could still start the DELETE. Deleting is
    // harmless when there is no such object, and the QPointer becomes null afterwards.
    delete _removalPrecondition;

    // Shared with the lambdas below, which can run after this function has returned.
    auto runningCount = std::make_shared<int>(0);
    // Iterates over a copy, because handlers triggered by abort() may take jobs off _jobs.
    const QVector<AbstractNetworkJob *> jobs = _jobs;
    for (AbstractNetworkJob *job : jobs) {
        QNetworkReply *reply = job->reply();
        if (!reply || !reply->isRunning())
            continue;
        // Counted before the predicate is asked: a running request that may not be aborted gets no
        // handler and keeps the count above zero. With two running and one spared, the count falls
        // from 2 to 1.
        ++*runningCount;
        if (!mayAbort(job))
            continue;
        if (abortType == AbortType::Asynchronous) {
            // Connected before abort(), because aborting a reply emits finished.
            connect(reply, &QNetworkReply::finished, this, [this, runningCount] {
                if (--*runningCount == 0)
                    emit abortFinished(SyncFileItem::NormalError);
            });
        }
        reply->abort();
    }
    if (*runningCount == 0 && abortType == AbortType::Asynchronous)
        emit abortFinished(SyncFileItem::NormalError);
}

// The allowance is 180000 ms per 10^9 bytes. A file of 2 * 10^9 bytes gets 360000 ms, one of 20 *
// 10^9 would get an hour and is cut to 30 minutes. A job with a timeout of 300000 ms keeps it for
// a file of 10^9 bytes, whose share is just 180000 ms.
void PropagateUploadFileCommon::adjustLastJobTimeout(AbstractNetworkJob *job, qint64 fileSize)
{
    const double perGigabyte = 3.0 * 60 * 1000;
    const qint64 scaled = std::llround(perGigabyte * static_cast<double>(fileSize) / 1e9);
    job->setTimeout(qMax(job->timeoutMsec(), qMin(scaled, qint64(30 * 60 * 1000))));
}

std::unique_ptr<UploadDevice> PropagateUploadFileCommon::openUploadDevice(qint64 start, qint64 length)
{
    FarhavenPropagator *p = propagator();
    auto device = std::make_unique<UploadDevice>(_fileToUpload._localPath, start, length, &p->_bandwidthManager);
    if (device->open(QIODevice::ReadOnly))
        return device;
    qCWarning(lcPropagateUpload) << "Could not prepare upload device: " << device->errorString();
    // A file locked by another program is also reported to the propagator, in addition to the soft
    // error that ends this item.
    if (FileSystem::isFileLocked(_fileToUpload._localPath))
        emit p->seenLockedFile(_fileToUpload._localPath);
    abortWithError(SyncFileItem::SoftError, device->errorString());
    return nullptr;
}

// To be called with the sender of a PUT's answer; another type of object trips the assertion. The
// bookkeeping is done before _finished is looked at, so a late reply leaves the lists too.
PUTFileJob *PropagateUploadFileCommon::takeAnsweredPut(QObject *sender)
{
    auto *job = qobject_cast<PUTFileJob *>(sender);
    FHC_ASSERT(job);
    _jobs.removeAll(job);
    propagator()->_activeJobList.removeOne(this);
    return _finished ? nullptr : job; // a late reply after the upload ended is dropped
}

void PropagateUploadFileCommon::slotJobDestroyed(AbstractNetworkJob *job)
{
    _jobs.removeAll(job);
}

void PropagateUploadFileCommon::forgetWhenDestroyed(AbstractNetworkJob *job)
{
    // The typed pointer, kept here: the destroyed object is no job any more.
    connect(job, &QObject::destroyed, this, [this, job] { slotJobDestroyed(job); });
}

// The single exit for errors that can occur before or after encryption was set up. For an
// encrypted upload it returns with the item still open, and done() follows from
// slotFolderUnlocked(), so callers must return right after it.
void PropagateUploadFileCommon::slotOnErrorStartFolderUnlock(SyncFileItem::Status status, const QString &errorString)
{
    if (!_uploadingEncrypted) {
        done(status, errorString);
        return;
    }
    _pendingStatus = { status, errorString };
    unlockFolderThenFinish();
}

void PropagateUploadFileCommon::unlockFolderThenFinish()
{
    // UniqueConnection keeps a second call from connecting the slot twice, which would make it run
    // twice per answer. It depends on the slot being a member function; a lambda could not be
    // recognised as a duplicate.
    connect(_encryptionHelper, &PropagateUploadEncrypted::folderUnlocked, this, &PropagateUploadFileCommon::slotFolderUnlocked,
        Qt::UniqueConnection);
    _encryptionHelper->unlockFolder();
}

void PropagateUploadFileCommon::slotFolderUnlocked(const QByteArray &folderId, int httpReturnCode)
{
    qCDebug(lcPropagateUpload) << "Failed to unlock encrypted folder" << folderId;
    if (httpReturnCode != 200)
        qCWarning(lcPropagateUpload) << "Unlocking the encrypted folder" << folderId << "answered" << httpReturnCode;
    // The item may have ended while the unlock was under way, and it must not be ended again.
    if (_state == Finished)
        return;
    // A parked status takes precedence over the unlock's own result: a pending SoftError stays a
    // SoftError even if unlocking answered 500. A failed unlock becomes the item's error when
    // nothing was parked.
    if (_pendingStatus.status == SyncFileItem::NoStatus && httpReturnCode != 200) {
        done(SyncFileItem::FatalError, tr("Failed to unlock encrypted folder."));
        return;
    }
    done(_pendingStatus.status, _pendingStatus.errorString);
}

void PropagateUploadFileCommon::done(SyncFileItem::Status status, const QString &errorString)
{
    // Set before the base class ends the item, so that takeAnsweredPut() drops replies arriving
    // from then on.
    _finished = true;
    // Whatever stage ended the upload, it holds no transfer slot any more.
    propagator()->_activeJobList.removeAll(this);
    PropagateItemJob::done(status, errorString);
}

} // namespace FHC
