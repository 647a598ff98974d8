#pragma once

#include "engine/syncfileitem.h"
#include "quaystonesyncexport.h"

#include <QObject>

namespace FHC {

class FarhavenPropagator;
class PropagatorCompositeJob;

/**
 * A node of a run's job tree. The propagator's pump asks the root to start
 * one job at a time (scheduleSelfOrChild); every job ends with one
 * `finished` and is deleted by whoever ran it.
 */
class QUAYSTONESYNC_EXPORT PropagatorJob : public QObject
{
    Q_OBJECT
public:
    enum AbortType {
        Synchronous = 0, ///< stop at once; no completion signal follows
        Asynchronous = 1, ///< stop and emit abortFinished when done
    };
    Q_ENUM(AbortType)

    enum JobState {
        NotYetStarted = 0,
        Running = 1,
        Finished = 2,
    };
    Q_ENUM(JobState)

    enum JobParallelism {
        FullParallelism = 0,
        WaitForFinished = 1, ///< nothing after this job starts until it has finished
    };
    Q_ENUM(JobParallelism)

    explicit PropagatorJob(FarhavenPropagator *propagator);

    virtual JobParallelism parallelism() { return FullParallelism; }
    virtual bool isExpectedToFinishQuickly() { return false; }
    /// Disk space the job will still need but does not use yet.
    virtual qint64 committedDiskSpace() const { return 0; }

    FarhavenPropagator *propagator() const;

    JobState _state = NotYetStarted;
    /// The composite that runs this job; a directory's own job gets the directory's children.
    PropagatorCompositeJob *_parentComposite = nullptr;

public slots:
    virtual void abort(FHC::PropagatorJob::AbortType abortType);
    /// Starts this job or one below it; true when a job was started.
    virtual bool scheduleSelfOrChild() = 0;

signals:
    void finished(FHC::SyncFileItem::Status status);
    void abortFinished(FHC::SyncFileItem::Status status = FHC::SyncFileItem::NormalError);
};

} // namespace FHC
