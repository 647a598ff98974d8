/*
 * Carries one item from scheduling to its final report. scheduleSelfOrChild() moves the state from
 * NotYetStarted to Running, checks the path and invokes the subclass's start(); done() moves it to
 * Finished, settling the status first, then the blacklist, then the signals. The outcome lives in
 * _item, a shared pointer that is also handed to the listeners. updateMetadataOrFail() and
 * slotRestoreJobFinished() call done() themselves, so a caller must simply return after a failure
 * they report.
 */
#include "propagation/propagateitemjob.h"

#include "common/asserts.h"
#include "common/journal/syncjournaldb.h"
#include "common/vfs/vfs.h"
#include "network/abstractnetworkjob.h"
#include "propagation/blacklist.h"
#include "propagation/farhavenpropagator.h"
#include "propagation/itempath.h"

#include <QLoggingCategory>
#include <QNetworkReply>

#include <algorithm>

namespace FHC {

Q_LOGGING_CATEGORY(lcPropagator, "tidewell.sync.propagator", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropagatorTrace, "trace.tidewell.sync.propagator", QtInfoMsg)

PropagateItemJob::PropagateItemJob(FarhavenPropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
{
    // A job inside an encrypted folder runs alone: the folder's lock and metadata are shared.
    _parallelism = (_item->_isEncrypted || hasEncryptedAncestor()) ? WaitForFinished : FullParallelism;
}

// A job that was aborted or deleted while its request was running may still be listed, and the
// list must not keep a pointer to it. The propagator may already be gone here.
PropagateItemJob::~PropagateItemJob()
{
    if (auto *p = propagator())
        p->_activeJobList.removeAll(this);
}

bool PropagateItemJob::scheduleSelfOrChild()
{
    // False tells the scheduler that nothing was started, so start() is invoked at most once per
    // job.
    if (_state != NotYetStarted)
        return false;
    qCDebug(lcPropagatorTrace) << "Starting" << _item->_instruction << "propagation of" << _item->destination() << "by" << this;
    _state = Running;

    // Paths come from disk, the server and the journal: one that could leave
    // the folder or name nothing ends the item before anything is touched.
    if (touchesFiles()) {
        const QString problem = ItemPath::problem(*_item);
        if (!problem.isEmpty()) {
            done(SyncFileItem::NormalError, problem);
            return true;
        }
    }
    // start() is looked up by name and must stay a slot or invokable. In the job's own thread it
    // runs at once, so the job may already be finished when true is returned.
    QMetaObject::invokeMethod(this, "start");
    return true;
}

void PropagateItemJob::done(SyncFileItem::Status status, const QString &errorString)
{
    // A second done() would report the item twice and emit finished() again.
    FHC_ENFORCE(_state != Finished);
    _state = Finished;

    _item->_status = status;
    // A successful restoration ends as Restoration and drops errorString. A failed one extends the
    // text that is there: "A" with the error "B" becomes "A; Restoration Failed: B".
    if (_item->_isRestoration) {
        if (status == SyncFileItem::Success || status == SyncFileItem::Conflict)
            _item->_status = SyncFileItem::Restoration;
        else
            _item->_errorString += tr("; Restoration Failed: %1").arg(errorString);
    } else if (_item->_errorString.isEmpty()) {
        // The first text wins: one already on the item is kept and errorString is dropped.
        _item->_errorString = errorString;
    }

    FarhavenPropagator *p = propagator();
    // Errors that arrive during an abort are softened before the switch and before finalStatus is
    // taken, so a fatal one does not call p->abort() again below.
    if (p->_abortStarted && (_item->_status == SyncFileItem::NormalError || _item->_status == SyncFileItem::FatalError))
        _item->_status = SyncFileItem::SoftError;

    // Errors update the blacklist, and success clears it under both names, since a renamed item
    // may have its entry under the old one. Conflict, FileIgnored and the like leave an existing
    // entry alone.
    switch (_item->_status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::DetailError:
        blacklistUpdate(p->_journal, *_item);
        break;
    case SyncFileItem::Success:
    case SyncFileItem::Restoration:
        if (_item->_hasBlacklistEntry) {
            p->_journal->wipeErrorBlacklistEntry(_item->_file);
            if (_item->_originalFile != _item->_file)
                p->_journal->wipeErrorBlacklistEntry(_item->_originalFile);
        }
        break;
    default:
        break;
    }

    const SyncFileItem::Status finalStatus = _item->_status;
    if (finalStatus == SyncFileItem::FatalError || finalStatus == SyncFileItem::NormalError || finalStatus == SyncFileItem::SoftError
        || !_item->_errorString.isEmpty()) {
        qCWarning(lcPropagator) << "Could not complete propagation of" << _item->destination() << "by" << this << "with status"
                                << finalStatus << "and error:" << _item->_errorString;
    } else {
        qCInfo(lcPropagator) << "Completed propagation of" << _item->destination() << "by" << this << "with status" << finalStatus;
    }

    // The order matters: listeners get the settled item first, then the job ends, and the abort
    // comes last, when the failing item has already been reported.
    emit p->itemCompleted(_item);
    emit finished(finalStatus);

    if (finalStatus == SyncFileItem::FatalError)
        p->abort();
}

bool PropagateItemJob::updateMetadataOrFail(const SyncFileItem &record)
{
    const auto result = propagator()->updateMetadata(record);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()));
        return false;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(record._file));
        return false;
    }
    return true;
}

int PropagateItemJob::recordReply(AbstractNetworkJob &job)
{
    // Without an HTTP answer the attribute is empty and toInt() gives 0, so callers see 0 for a
    // connection that failed early.
    const int httpStatus = job.reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_httpErrorCode = static_cast<quint16>(httpStatus);
    // A reply cut off before its headers has no time stamp to keep.
    if (job.reply()->hasRawHeader("Date"))
        _item->_responseTimeStamp = job.responseTimestamp();
    _item->_requestId = job.requestId();
    return httpStatus;
}

bool PropagateItemJob::hasEncryptedAncestor() const
{
    // Read from the journal whatever the server says today: a folder once
    // encrypted must never receive a plain-named child.
    const FarhavenPropagator *p = propagator();
    if (!p || !p->_journal)
        return false;
    const int lastSlash = _item->_file.lastIndexOf(QLatin1Char('/'));
    // For "a/b/c.txt" the loop asks the journal about "a/b" and then "a"; the item itself is not
    // looked up. A top-level item gives one empty component, which is skipped.
    QStringList components = lastSlash < 0 ? QStringList { QString() } : _item->_file.left(lastSlash).split(QLatin1Char('/'));
    while (!components.isEmpty()) {
        const QString path = components.join(QLatin1Char('/'));
        SyncJournalFileRecord record;
        if (!path.isEmpty() && p->_journal->getFileRecord(path, &record) && record.isValid() && record._isE2eEncrypted)
            return true;
        components.removeLast();
    }
    return false;
}

void PropagateItemJob::slotRestoreJobFinished(SyncFileItem::Status status)
{
    // The text has to be read before it is cleared below. Even a restoration that worked ends this
    // item with SoftError, so the original change does not count as done.
    QString message;
    if (_restoreJob) {
        if (_restoreJob->_item->_isRestoration)
            message = _restoreJob->_item->_errorString;
        _restoreJob->_item->_isRestoration = true;
        _restoreJob->_item->_errorString.clear();
    }
    if (status == SyncFileItem::Success || status == SyncFileItem::Conflict || status == SyncFileItem::Restoration)
        done(SyncFileItem::SoftError, message);
    else
        done(status, tr("A file or folder was removed from a read only share, but restoring failed: %1").arg(message));
}

} // namespace FHC
