/*
 * Drives the top of the job tree: scheduleSelfOrChild() offers a job of the current stage and goes
 * on to the next stage only when the main composite is Finished. The held-back uploads are
 * appended to that same composite, so it can finish twice, and slotSubJobsFinished() tells the two
 * endings apart by whether delayed tasks remain. A non-fatal failure of the main tree is kept in
 * _mainTreeStatus while the remaining deletions run, and slotDirDeletionJobsFinished() brings it
 * back at the end.
 */
#include "propagation/propagaterootdirectory.h"

#include "propagation/deletionhold.h"
#include "propagation/farhavenpropagator.h"
#include "propagation/propagateitemjob.h"

#include <QLoggingCategory>

#include <algorithm>
#include <memory>

namespace FHC {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)
Q_LOGGING_CATEGORY(lcRootDirectory, "tidewell.sync.propagator.root.directory", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRootDirectoryTrace, "trace.tidewell.sync.propagator.root.directory", QtInfoMsg)

namespace {

    // A deferred deletion is a directory's job, or a file's that replaces a directory.
    SyncFileItemPtr deletionItem(PropagatorJob *job)
    {
        if (auto *directory = qobject_cast<PropagateDirectory *>(job))
            return directory->_item;
        if (auto *itemJob = qobject_cast<PropagateItemJob *>(job))
            return itemJob->_item;
        // A job of another kind gives a null item, and holdBackConcernedDeletions() then leaves
        // that job in the list.
        return {};
    }

} // namespace

PropagateRootDirectory::PropagateRootDirectory(FarhavenPropagator *propagator)
    : PropagateDirectory(propagator, SyncFileItemPtr::create())
    , _dirDeletionJobs(propagator)
{
    connect(&_dirDeletionJobs, &PropagatorJob::finished, this, &PropagateRootDirectory::slotDirDeletionJobsFinished);
}

qint64 PropagateRootDirectory::committedDiskSpace() const
{
    return _subJobs.committedDiskSpace() + _dirDeletionJobs.committedDiskSpace();
}

bool PropagateRootDirectory::scheduleSelfOrChild()
{
    const auto pendingUploads = propagator()->delayedTasks().size();
    qCDebug(lcRootDirectoryTrace) << "scheduleSelfOrChild" << _state << "pending uploads" << pendingUploads << "subjobs state" << _subJobs._state;

    if (_state == Finished)
        return false;
    if (_state == NotYetStarted)
        _state = Running;

    // While uploads are held back a started job is not reported, so the pump
    // waits for the next completion instead of asking again at once.
    if (PropagateDirectory::scheduleSelfOrChild() && propagator()->delayedTasks().empty())
        return true;

    // Deletions wait until the main tree is Finished, so that whatever it moves out of a directory
    // has left before that directory is deleted.
    if (_subJobs._state != Finished)
        return false;

    if (!propagator()->delayedTasks().empty())
        return scheduleDelayedJobs();
    return _dirDeletionJobs.scheduleSelfOrChild();
}

bool PropagateRootDirectory::scheduleDelayedJobs()
{
    qCInfo(lcPropagator) << "PropagateRootDirectory::scheduleDelayedJobs";
    FarhavenPropagator *p = propagator();
    p->setScheduleDelayedTasks(true);
    PropagatorJob *bulkJob = p->createBulkJob(p->delayedTasks());
    // Emptied after the bulk job was built from the list and before that job runs; otherwise the
    // next finish would build another one. With three uploads held back, the first finish sees 3
    // and comes here, the second sees 0 and goes on.
    p->clearDelayedTasks();
    _subJobs.appendJob(bulkJob);
    // The composite may have finished already, so it is set back to Running before it is asked for
    // the appended job.
    _subJobs._state = Running;
    return _subJobs.scheduleSelfOrChild();
}

void PropagateRootDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    const auto pendingUploads = propagator()->delayedTasks().size();
    qCInfo(lcRootDirectory) << status << "slotSubJobsFinished" << _state << "pending uploads" << pendingUploads << "subjobs state"
                            << _subJobs._state;

    if (pendingUploads > 0) {
        scheduleDelayedJobs();
        return;
    }
    // Only a non-fatal error without an abort goes on with part of the deletions. The failure has
    // to be remembered first, and scheduleNextJob() then gets the remaining deletions going.
    if (PropagatorCompositeJob::isError(status) && status != SyncFileItem::FatalError && !propagator()->_abortStarted) {
        _mainTreeStatus = status;
        holdBackConcernedDeletions();
        propagator()->scheduleNextJob();
        return;
    }
    continueAfter(status, "PropagateRootDirectory::slotSubJobsFinished");
}

void PropagateRootDirectory::holdBackConcernedDeletions()
{
    const DeletionHold hold(propagator()->items());
    auto &jobs = _dirDeletionJobs._jobsToRun;
    const auto held = [&hold](PropagatorJob *job) {
        const SyncFileItemPtr item = deletionItem(job);
        const SyncFileItemPtr holder = item ? hold.holderOf(*item) : SyncFileItemPtr();
        if (holder)
            qCInfo(lcRootDirectory) << "Deletion of" << item->_file << "waits for" << holder->destination() << holder->_status;
        return bool(holder);
    };
    // Jobs that never run go with the propagator.
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(), held), jobs.end());
}

void PropagateRootDirectory::slotDirDeletionJobsFinished(SyncFileItem::Status status)
{
    // An error among the deletions is reported as it is; otherwise the main tree's failure comes
    // through. NormalError there and Success here, for example, end in NormalError.
    if (!PropagatorCompositeJob::isError(status) && _mainTreeStatus != SyncFileItem::NoStatus)
        status = _mainTreeStatus;
    finishWith(status, "PropagateRootDirectory::slotDirDeletionJobsFinished");
}

void PropagateRootDirectory::abort(PropagatorJob::AbortType abortType)
{
    // Stopped synchronously in either case, so it has no part in the two reports awaited below.
    if (_firstJob)
        _firstJob->abort(Synchronous);

    if (abortType == Asynchronous) {
        struct Pair
        {
            bool mainTreeAborted = false;
            bool deletionsAborted = false;
        };
        // The flags live in shared memory because the lambdas outlast this call. The first report
        // only sets its flag, the second emits abortFinished. Both connections are made before the
        // abort() calls below, since a job may report while abort() is still running.
        auto pair = std::make_shared<Pair>();
        const auto reportWhenBoth = [this, pair] {
            if (pair->mainTreeAborted && pair->deletionsAborted)
                emit abortFinished();
        };
        connect(&_subJobs, &PropagatorJob::abortFinished, this, [pair, reportWhenBoth] {
            pair->mainTreeAborted = true;
            reportWhenBoth();
        });
        connect(&_dirDeletionJobs, &PropagatorJob::abortFinished, this, [pair, reportWhenBoth] {
            pair->deletionsAborted = true;
            reportWhenBoth();
        });
    }
    _subJobs.abort(abortType);
    _dirDeletionJobs.abort(abortType);
}

} // namespace FHC
