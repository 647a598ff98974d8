/*
 * Walks a tree of jobs, starting at most one for each scheduling request. A request goes to the
 * running children first, and only then is the next task turned into a job. When a child ends, its
 * result is folded into a single error status and the propagator is asked for another round. The
 * composite's own result goes out once, either straight from the end of its last child or through
 * a queued check when nothing was left to run.
 */
#include "propagation/propagatorcompositejob.h"

#include "common/asserts.h"
#include "propagation/farhavenpropagator.h"
#include "propagation/propagateitemjob.h"

#include <QLoggingCategory>

namespace FHC {

Q_LOGGING_CATEGORY(lcDirectory, "tidewell.sync.propagator.directory", QtInfoMsg)

PropagatorCompositeJob::PropagatorCompositeJob(FarhavenPropagator *propagator)
    : PropagatorJob(propagator)
{
}

void PropagatorCompositeJob::appendJob(PropagatorJob *job)
{
    job->_parentComposite = this;
    _jobsToRun.append(job);
}

void PropagatorCompositeJob::appendTask(const SyncFileItemPtr &item)
{
    _tasksToRun.append(item);
}

// Statuses not listed here, NoStatus and Success among them, count as no error and never reach
// _errorStatus.
bool PropagatorCompositeJob::isError(SyncFileItem::Status status)
{
    switch (status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::DetailError:
    case SyncFileItem::BlacklistedError:
        return true;
    default:
        return false;
    }
}

// The first running child that restricts parallelism decides for the whole composite; children
// still queued have no say.
PropagatorJob::JobParallelism PropagatorCompositeJob::parallelism()
{
    for (PropagatorJob *job : qAsConst(_runningJobs)) {
        if (job->parallelism() != FullParallelism)
            return job->parallelism();
    }
    return FullParallelism;
}

qint64 PropagatorCompositeJob::committedDiskSpace() const
{
    qint64 needed = 0;
    for (const PropagatorJob *job : _runningJobs)
        needed += job->committedDiskSpace();
    return needed;
}

bool PropagatorCompositeJob::scheduleSelfOrChild()
{
    if (_state == Finished)
        return false;
    if (_state == NotYetStarted)
        _state = Running;

    // Running children first: a directory among them may have more to start.
    for (PropagatorJob *runningJob : qAsConst(_runningJobs)) {
        FHC_ASSERT(runningJob->_state == Running);
        if (possiblyRunNextJob(runningJob))
            return true;
        // This child could start nothing more and has to run alone, so the siblings after it wait.
        if (runningJob->parallelism() == WaitForFinished)
            return false;
    }

    // Tasks that yield no job are skipped within the same call, until one yields a job or none is
    // left.
    while (_jobsToRun.isEmpty() && !_tasksToRun.isEmpty()) {
        const SyncFileItemPtr task = _tasksToRun.takeFirst();
        // Counted before createJob(), which may hold the task back: 3 before and 4 after means
        // delayed, 3 and 3 means dropped and worth a warning.
        const auto heldBack = propagator()->delayedTasks().size();
        PropagatorJob *job = propagator()->createJob(task);
        if (!job) {
            // An upload held back for the bulk request is work for later, nothing to warn about.
            if (propagator()->delayedTasks().size() == heldBack)
                qCWarning(lcDirectory) << "Useless task found for file" << task->destination() << "instruction" << task->_instruction;
            continue;
        }
        appendJob(job);
        break;
    }

    if (!_jobsToRun.isEmpty()) {
        PropagatorJob *next = _jobsToRun.takeFirst();
        // Listed as running before it starts, because slotSubJobFinished() insists on finding it
        // there.
        _runningJobs.append(next);
        return possiblyRunNextJob(next);
    }

    // Never finish from inside the walk: the caller is still iterating.
    if (_tasksToRun.isEmpty() && _runningJobs.isEmpty())
        QMetaObject::invokeMethod(this, "finalizeIfIdle", Qt::QueuedConnection);
    return false;
}

bool PropagatorCompositeJob::possiblyRunNextJob(PropagatorJob *next)
{
    // A running composite is asked again and again; connecting on the first call only keeps its
    // end from being handled twice.
    if (next->_state == NotYetStarted)
        connect(next, &PropagatorJob::finished, this, &PropagatorCompositeJob::slotSubJobFinished);
    return next->scheduleSelfOrChild();
}

void PropagatorCompositeJob::slotSubJobFinished(SyncFileItem::Status status)
{
    auto *subJob = qobject_cast<PropagatorJob *>(sender());
    FHC_ASSERT(subJob);
    // The child is still emitting its signal here, so it may only be queued for deletion.
    if (subJob)
        subJob->deleteLater();

    const int index = _runningJobs.indexOf(subJob);
    FHC_ENFORCE(index >= 0);
    _runningJobs.remove(index);

    // The last error is the composite's, but a fatal one stays: a later,
    // lesser failure must not let the root run deletions after a journal
    // write failed.
    if (isError(status) && _errorStatus != SyncFileItem::FatalError)
        _errorStatus = status;

    if (_jobsToRun.isEmpty() && _tasksToRun.isEmpty() && _runningJobs.isEmpty())
        finalize();
    else
        propagator()->scheduleNextJob();
}

void PropagatorCompositeJob::finalizeIfIdle()
{
    // Several walks may have queued this; work added since (the root's
    // held-back uploads, after the first one ran) keeps the job open.
    if (!_jobsToRun.isEmpty() || !_tasksToRun.isEmpty() || !_runningJobs.isEmpty())
        return;
    finalize();
}

void PropagatorCompositeJob::finalize()
{
    if (_state == Finished)
        return;
    // Set before the signal, so that a call arriving while receivers run cannot emit a second
    // result.
    _state = Finished;
    emit finished(_errorStatus == SyncFileItem::NoStatus ? SyncFileItem::Success : _errorStatus);
}

void PropagatorCompositeJob::abort(PropagatorJob::AbortType abortType)
{
    if (_runningJobs.isEmpty()) {
        if (abortType == Asynchronous)
            emit abortFinished();
        return;
    }
    // The full count has to stand before the first abort: a child may answer at once, and counting
    // up one by one would report completion too early.
    _pendingAborts = static_cast<quint64>(_runningJobs.size());
    // A copy, since a child that finishes while being aborted is removed from _runningJobs.
    const auto running = _runningJobs;
    for (PropagatorJob *job : running) {
        if (abortType == Asynchronous)
            connect(job, &PropagatorJob::abortFinished, this, &PropagatorCompositeJob::slotSubJobAbortFinished);
        job->abort(abortType);
    }
}

void PropagatorCompositeJob::slotSubJobAbortFinished()
{
    // With three children the third answer emits the signal; the test for zero keeps a surplus
    // answer from wrapping the unsigned counter.
    if (_pendingAborts > 0 && --_pendingAborts == 0)
        emit abortFinished();
}

} // namespace FHC
