/*
 * Turns one locally created directory into a chain of server requests, each started from the reply
 * to the one before: an optional DELETE, the MKCOL, a PROPFIND for the permissions and, where
 * needed, the encryption of the folder. The plain and the encrypted MKCOL meet again in
 * slotMkcolJobFinished(), and success() writes the journal row only at the end of the chain. The
 * job enters the propagator's active job list in start(), leaves it when the MKCOL has ended and
 * enters it anew for each later request; it must have left the list before done() is called.
 */
#include "propagation/propagateremotemkdir.h"

#include "common/asserts.h"
#include "common/journal/syncjournaldb.h"
#include "common/parentpath.h"
#include "e2e/encryptfolderjob.h"
#include "e2e/propagateuploadencrypted.h"
#include "network/account.h"
#include "network/capabilities.h"
#include "network/davnamespaces.h"
#include "network/jobs/deletejob.h"
#include "network/jobs/mkcoljob.h"
#include "network/jobs/propfindjob.h"
#include "propagation/encryptionjobfactory.h"
#include "propagation/farhavenpropagator.h"
#include "propagation/ifmatchheader.h"
#include "propagation/networkerrorstatus.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace FHC {

Q_LOGGING_CATEGORY(lcPropagateRemoteMkdir, "tidewell.sync.propagator.remotemkdir", QtInfoMsg)

PropagateRemoteMkdir::PropagateRemoteMkdir(FarhavenPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateRemoteMkdir::start()
{
    FarhavenPropagator *p = propagator();
    if (p->_abortStarted)
        return;

    qCDebug(lcPropagateRemoteMkdir) << _item->_file;
    p->_activeJobList.append(this);
    // The MKCOL has to wait for the reply to the DELETE, because the path is still taken until
    // then.
    if (!_deleteExisting) {
        slotMkdir();
        return;
    }

    auto *job = new DeleteJob(p->account(), p->fullRemotePath(_item->_file), this);
    // A file changed on the server since discovery answers 412 and is not lost.
    job->setExtraHeaders(ifMatchHeader(_item->_etag));
    _job = job;
    connect(job, &DeleteJob::finishedSignal, this, [this, job] { slotDeleteFinished(job); });
    job->start();
}

void PropagateRemoteMkdir::slotDeleteFinished(DeleteJob *job)
{
    // The MKCOL cannot answer for a failed DELETE: meeting the file still
    // there it says 405, which reads as a folder that already exists.
    const QNetworkReply::NetworkError err = job->reply()->error();
    // A 404 counts as success, since the path is free already. A 423 for a locked file, for
    // example, fails the item and no MKCOL is sent, while a 404 goes on to slotMkdir().
    const int httpStatus = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (err != QNetworkReply::NoError && httpStatus != 404) {
        recordReply(*job);
        propagator()->_activeJobList.removeOne(this);
        // The If-Match condition failed, so the server's file differs from the one discovery saw,
        // and only another run can compare it again.
        if (httpStatus == 412)
            propagator()->_resyncNeeded = true;
        done(networkErrorStatus(err, httpStatus, &propagator()->_resyncNeeded), job->errorString());
        return;
    }
    slotMkdir();
}

// Meant for steps that still have the job in the active list. finalizeMkColJob() and success() run
// after it was taken out and call done() directly.
void PropagateRemoteMkdir::fail(const QString &errorString)
{
    propagator()->_activeJobList.removeOne(this);
    done(SyncFileItem::NormalError, errorString);
}

void PropagateRemoteMkdir::slotMkdir()
{
    FarhavenPropagator *p = propagator();
    const QString parentPath = FHC::parentPath(_item->_file);

    SyncJournalFileRecord parentRec;
    // An unreadable row ends the item, since going on with an empty record would treat the parent
    // as having no encrypted name.
    if (!p->_journal->getFileRecord(parentPath, &parentRec)) {
        fail(tr("Could not read the parent folder's entry from the sync journal."));
        return;
    }

    if (!hasEncryptedAncestor()) {
        slotStartMkcolJob();
        return;
    }

    // A plain name must never appear inside an encrypted folder.
    if (!p->account()->capabilities().clientSideEncryptionAvailable()) {
        fail(tr("The folder lies inside an end-to-end encrypted folder, but the server does not offer end-to-end encryption."));
        return;
    }

    // The helper needs the parent's path as the server knows it. For the parent "Docs/Private"
    // with a row that holds "Docs/5e1f" it gets "Docs/5e1f"; with an empty mangled name the local
    // path is used.
    const QString remoteParentPath = parentRec._e2eMangledName.isEmpty() ? parentPath : QString::fromUtf8(parentRec._e2eMangledName);
    _uploadEncryptedHelper = p->encryptionJobFactory().createUploadEncrypted(p, remoteParentPath, _item, this);
    // Both signals are connected before start(), so an answer given at once is not missed.
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::finalized, this, &PropagateRemoteMkdir::slotStartEncryptedMkcolJob);
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::error, this, &PropagateRemoteMkdir::slotEncryptionSetupFailed);
    _uploadEncryptedHelper->start();
}

void PropagateRemoteMkdir::slotEncryptionSetupFailed()
{
    qCDebug(lcPropagateRemoteMkdir) << "Error setting up encryption.";
    // Errors after the MKCOL went out are judged with its outcome.
    if (_state == Finished || _encryptedMkcolStarted)
        return;
    fail(tr("Error setting up encryption."));
}

void PropagateRemoteMkdir::slotStartMkcolJob()
{
    FarhavenPropagator *p = propagator();
    if (p->_abortStarted)
        return;

    qCDebug(lcPropagateRemoteMkdir) << _item->_file;
    auto *job = new MkColJob(p->account(), p->fullRemotePath(_item->_file), this);
    _job = job;
    // Both outcomes go to one slot, because a 405 arrives as an error and may still end in
    // success.
    connect(job, &MkColJob::finishedWithError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    job->start();
}

// The path sent is the helper's filename and not _item->_file, which keeps the plain name off the
// server.
void PropagateRemoteMkdir::slotStartEncryptedMkcolJob(const QString &path, const QString &filename, quint64 size)
{
    Q_UNUSED(path)
    Q_UNUSED(size)
    FarhavenPropagator *p = propagator();
    // The item may have ended while the helper was working, and a MKCOL sent now would create a
    // folder that nothing records.
    if (p->_abortStarted || _state == Finished)
        return;

    qCDebug(lcPropagateRemoteMkdir) << filename;
    // Set before the request starts, so that a helper error arriving during it is left to
    // slotMkcolJobFinished() and does not finish the item early.
    _encryptedMkcolStarted = true;
    const QMap<QByteArray, QByteArray> headers { { QByteArrayLiteral("e2e-token"), _uploadEncryptedHelper->folderToken() } };
    auto *job = new MkColJob(p->account(), p->fullRemotePath(filename), headers, this);
    _job = job;
    connect(job, &MkColJob::finishedWithError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    job->start();
}

void PropagateRemoteMkdir::slotMkcolJobFinished()
{
    propagator()->_activeJobList.removeOne(this);
    // sender() is set only while a signal invokes this slot, so a direct call would fail the
    // assertion below.
    auto *job = qobject_cast<MkColJob *>(sender());
    FHC_ASSERT(job);

    // What finalizeMkColJob() needs is copied out of the reply here, because the unlocking below
    // may outlast the job and its reply.
    QNetworkReply *reply = job->reply();
    const QNetworkReply::NetworkError err = reply->error();
    const int httpStatus = recordReply(*job);
    _item->_fileId = reply->rawHeader("FH-FileId");
    // Only a failure's text belongs to the item: a 405 still ends in success.
    if (err != QNetworkReply::NoError && httpStatus != 405)
        _item->_errorString = job->errorString();
    const QString reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QString jobPath = job->path();

    if (_uploadEncryptedHelper && _uploadEncryptedHelper->isFolderLocked() && !_uploadEncryptedHelper->isUnlockRunning()) {
        // The parent is unlocked whatever the MKCOL's outcome, and before it is judged.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::folderUnlocked, this, [this, connection, err, reasonPhrase, jobPath] {
            // Dropped on the first call, so that a later folderUnlocked cannot judge the MKCOL a
            // second time. The handle sits in shared memory because connect() returns it only
            // after the lambda has been made.
            disconnect(*connection);
            finalizeMkColJob(err, reasonPhrase, jobPath);
        });
        _uploadEncryptedHelper->unlockFolder();
        return;
    }
    finalizeMkColJob(err, reasonPhrase, jobPath);
}

void PropagateRemoteMkdir::finalizeMkColJob(QNetworkReply::NetworkError err, const QString &reasonPhrase, const QString &jobPath)
{
    const int httpStatus = _item->_httpErrorCode;
    // Tested before the network error, since a 405 comes with one too. Whether a folder is really
    // there is settled in readPermissions().
    if (httpStatus == 405) {
        qCDebug(lcPropagateRemoteMkdir) << "Folder" << jobPath << "already exists.";
    } else if (err != QNetworkReply::NoError) {
        SyncFileItem::Status status = networkErrorStatus(err, httpStatus, &propagator()->_resyncNeeded);
        // A 409 to a MKCOL says that the parent is missing, so the parent's path is handed on:
        // "a/b" for the item "a/b/c".
        if (httpStatus == 409)
            status = propagator()->folderGoneOnServer(QFileInfo(_item->_file).path());
        done(status, _item->_errorString);
        return;
    } else if (httpStatus != 201) {
        // A reply without a network error still has to be a 201 to prove that the folder was
        // created; a 200, for instance, fails the item.
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".").arg(httpStatus).arg(reasonPhrase));
        return;
    }
    readPermissions(jobPath);
}

void PropagateRemoteMkdir::readPermissions(const QString &jobPath)
{
    FarhavenPropagator *p = propagator();
    p->_activeJobList.append(this);
    auto *job = new PropfindJob(p->account(), jobPath, this);
    // The resource type is asked for along with the permissions because, after a 405, it tells a
    // folder from a file.
    job->setProperties({ QByteArray(fhNamespaceUri) + ":permissions", "resourcetype" });
    connect(job, &PropfindJob::result, this, [this, jobPath](const QVariantMap &result) {
        propagator()->_activeJobList.removeOne(this);
        // Splitting at spaces lets only a whole word count, so a longer word that contains
        // "collection" does not match.
        const bool isFolder = result.value(QStringLiteral("resourcetype")).toString().split(QLatin1Char(' ')).contains(QLatin1String("collection"));
        if (_item->_httpErrorCode == 405 && !isFolder) {
            // A 405 said something is there, and it is no folder: recording one would hide the server's file for good.
            // Soft: the next run, which lists the parent again, sees the clash and resolves it.
            propagator()->listAgainInNextRun(parentPath(_item->_file));
            done(SyncFileItem::SoftError, tr("A file on the server is in the place of the new folder."));
            return;
        }
        _item->_remotePerm = RemotePermissions::fromServerString(result.value(QStringLiteral("permissions")).toString());
        // A helper exists only when the folder lies inside an encrypted one, so the new folder has
        // to be encrypted too. An item already marked as encrypted takes the same way.
        if (_uploadEncryptedHelper || _item->_isEncrypted)
            encryptFolder(jobPath);
        else
            success();
    });
    connect(job, &PropfindJob::finishedWithError, this, [this] {
        // The directory exists; without a journal row the next run finds it again.
        fail(tr("Could not read the permissions of the new folder."));
    });
    job->start();
}

void PropagateRemoteMkdir::encryptFolder(const QString &jobPath)
{
    FarhavenPropagator *p = propagator();
    p->_activeJobList.append(this);
    // mid(1) drops the first character, so "/Docs/New" is passed on as "Docs/New".
    EncryptFolderJob *job = p->encryptionJobFactory().createEncryptFolderJob(p->account(), p->_journal, jobPath.mid(1), _item->_fileId, this);
    connect(job, &EncryptFolderJob::finished, this, &PropagateRemoteMkdir::slotEncryptFolderFinished);
    job->start();
}

void PropagateRemoteMkdir::slotEncryptFolderFinished(int status)
{
    auto *job = qobject_cast<EncryptFolderJob *>(sender());
    if (status != EncryptFolderJob::Success) {
        // A plain folder must not be recorded as encrypted.
        const QString error = job ? job->errorString() : QString();
        // The job's own text is preferred; the general one is used when that is empty or the
        // sender is no EncryptFolderJob.
        fail(error.isEmpty() ? tr("Could not make the new folder end-to-end encrypted.") : error);
        return;
    }
    qCDebug(lcPropagateRemoteMkdir) << "Success making the new folder encrypted";
    propagator()->_activeJobList.removeOne(this);
    // Set before success(), because the journal row is written from a copy of the item made there.
    _item->_isEncrypted = true;
    success();
}

void PropagateRemoteMkdir::success()
{
    // The row never carries an ETag: the next discovery lists the new directory.
    SyncFileItem itemCopy(*_item);
    itemCopy._etag.clear();
    const auto result = propagator()->updateMetadata(itemCopy);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error writing metadata to the database: %1").arg(result.error()));
        return;
    }
    // Locked is a value and not an error, so it passes the check above and has to be caught here
    // before the item counts as done.
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::FatalError, tr("The file %1 is currently in use").arg(_item->_file));
        return;
    }
    done(SyncFileItem::Success);
}

void PropagateRemoteMkdir::abort(PropagatorJob::AbortType abortType)
{
    // _job is a QPointer and turns null when its DELETE or MKCOL job is destroyed. An asynchronous
    // abort is reported at once, without waiting here for the reply to finish.
    if (_job && _job->reply())
        _job->reply()->abort();
    if (abortType == AbortType::Asynchronous)
        emit abortFinished();
}

} // namespace FHC
