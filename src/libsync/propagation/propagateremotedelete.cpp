/*
 * Turns a local removal into a delete on the server by one of two routes. A plain item passes
 * through createDeleteJob(), sendDelete() and slotDeleteJobFinished(), where a directory first
 * waits for RemovalPrecondition to supply its ETag. An encrypted item is handed to a helper whose
 * finished signal ends the job. On the plain route the journal row goes only after the server has
 * answered 204 or 404, so a refused or interrupted delete keeps its row.
 */
#include "propagation/propagateremotedelete.h"

#include "common/asserts.h"
#include "common/journal/syncjournaldb.h"
#include "e2e/abstractpropagateremotedeleteencrypted.h"
#include "network/jobs/deletejob.h"
#include "propagation/encryptionjobfactory.h"
#include "propagation/farhavenpropagator.h"
#include "propagation/ifmatchheader.h"
#include "propagation/networkerrorstatus.h"
#include "propagation/removalprecondition.h"

#include <QLoggingCategory>

namespace FHC {

Q_LOGGING_CATEGORY(lcPropagateRemoteDelete, "tidewell.sync.propagator.remotedelete", QtInfoMsg)

PropagateRemoteDelete::PropagateRemoteDelete(FarhavenPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateRemoteDelete::start()
{
    qCInfo(lcPropagateRemoteDelete) << "Start propagate remote delete job for" << _item->_file;
    if (propagator()->_abortStarted)
        return;

    EncryptionJobFactory &factory = propagator()->encryptionJobFactory();
    // The encrypted name is tested first because an item may have both marks: with a name it is
    // deleted as an entry of an encrypted folder, with the flag alone as an encrypted root folder.
    if (!_item->_encryptedFileName.isEmpty()) {
        _deleteEncryptedHelper = factory.createRemoteDeleteEncrypted(propagator(), _item, this);
    } else if (_item->_isEncrypted) {
        _deleteEncryptedHelper = factory.createRemoteDeleteEncryptedRootFolder(propagator(), _item, this);
    } else {
        createDeleteJob(_item->_file);
        return;
    }
    // Connected before start(), so that the result is not missed however soon it comes.
    connect(_deleteEncryptedHelper, &AbstractPropagateRemoteDeleteEncrypted::finished, this, &PropagateRemoteDelete::slotDeleteEncryptedFinished);
    _deleteEncryptedHelper->start();
}

void PropagateRemoteDelete::createDeleteJob(const QString &filename)
{
    qCInfo(lcPropagateRemoteDelete) << "Deleting file, local" << _item->_file << "remote" << filename;
    // Listed from here on, which for a directory includes the wait for its ETag.
    // slotDeleteJobFinished() takes the job off the list, or the base destructor if no reply is
    // handled.
    propagator()->_activeJobList.append(this);
    if (!_item->isDirectory()) {
        sendDelete(filename, _item->_etag);
        return;
    }
    _precondition = new RemovalPrecondition(propagator(), _item, filename, this);
    // `filename` is captured by value: the reference passed in may be gone by the time ready is
    // emitted.
    connect(_precondition.data(), &RemovalPrecondition::ready, this, [this, filename](const QByteArray &etag) { sendDelete(filename, etag); });
    _precondition->start();
}

void PropagateRemoteDelete::sendDelete(const QString &filename, const QByteArray &etag)
{
    // An abort may have begun while a directory waited for its ETag, and no DELETE may leave after
    // that.
    if (propagator()->_abortStarted)
        return;
    _job = new DeleteJob(propagator()->account(), propagator()->fullRemotePath(filename), this);
    _job->setExtraHeaders(ifMatchHeader(etag));
    connect(_job.data(), &DeleteJob::finishedSignal, this, &PropagateRemoteDelete::slotDeleteJobFinished);
    _job->start();
}

void PropagateRemoteDelete::slotDeleteJobFinished()
{
    FarhavenPropagator *p = propagator();
    // Done before the reply is judged, so that no return below leaves a finished job on the list.
    p->_activeJobList.removeOne(this);
    FHC_ASSERT(_job);

    QNetworkReply *reply = _job->reply();
    const QNetworkReply::NetworkError err = reply->error();
    const int httpStatus = recordReply(*_job);

    // Content not found is let through: the item is gone from that path, which is what the delete
    // was for.
    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        const SyncFileItem::Status status = networkErrorStatus(err, httpStatus, &p->_resyncNeeded);
        // 412: changed on the server since discovery. The next run sees the
        // change only if it lists the folders again: their rows may hold
        // ETags that already match the server's.
        if (httpStatus == 412)
            p->listAgainInNextRun(_item->_file);
        done(status, _job->errorString());
        return;
    }

    // A reply without a network error does not yet prove the deletion: a 200, for example, ends
    // here with NormalError and the journal row stays.
    if (httpStatus != 204 && httpStatus != 404) {
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                .arg(httpStatus)
                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        return;
    }

    // A row that cannot be deleted is fatal, and done() then aborts the run.
    if (!p->_journal->deleteFileRecord(_item->_originalFile, _item->isDirectory())) {
        done(SyncFileItem::FatalError, tr("Error writing metadata to the database"));
        return;
    }
    // 404: gone from where discovery saw it. A folder moved on the server
    // since keeps its ETag, and takes the item along: the folders here are
    // listed again, or the item would never be looked at where it went.
    if (httpStatus == 404)
        p->listAgainInNextRun(_item->_file);
    p->_journal->commit(QStringLiteral("Remote Remove"));
    done(SyncFileItem::Success);
}

void PropagateRemoteDelete::slotDeleteEncryptedFinished(bool success)
{
    if (success) {
        done(SyncFileItem::Success);
        return;
    }
    // NormalError stands for failures without a network error. The HTTP status comes from the
    // item, since on this route the job has no reply of its own.
    SyncFileItem::Status status = SyncFileItem::NormalError;
    const QNetworkReply::NetworkError err = _deleteEncryptedHelper->networkError();
    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError)
        status = networkErrorStatus(err, _item->_httpErrorCode, &propagator()->_resyncNeeded);
    done(status, _deleteEncryptedHelper->errorString());
}

void PropagateRemoteDelete::abort(PropagatorJob::AbortType abortType)
{
    // Without the precondition its ready signal can no longer lead to sendDelete(). For a file the
    // pointer is null and the delete does nothing.
    delete _precondition;
    if (_job && _job->reply())
        _job->reply()->abort();
    // Only an asynchronous abort is answered with the signal.
    if (abortType == AbortType::Asynchronous)
        emit abortFinished();
}

} // namespace FHC
