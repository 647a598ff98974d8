#pragma once

#include "propagation/propagateitemjob.h"

#include <QPointer>

namespace FHC {

class MoveJob;
class SyncJournalDb;

/**
 * Moves on the server an item moved locally, then moves its journal row,
 * pin state and, for a directory, the selective-sync entries below it.
 * Items carried along by a directory moved earlier in the run send nothing.
 * The MOVE never replaces a destination that appeared on the server since
 * discovery.
 */
class QUAYSTONESYNC_EXPORT PropagateRemoteMove : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateRemoteMove(FarhavenPropagator *propagator, const SyncFileItemPtr &item);

    JobParallelism parallelism() override;
    void abort(FHC::PropagatorJob::AbortType abortType) override;

    static bool adjustSelectiveSync(SyncJournalDb *journal, const QString &from_, const QString &to_);

public slots:
    void start() override;

private slots:
    void slotMoveJobFinished();
    void finalize();

private:
    /// The carried item's encrypted name below its parent's new encrypted path; false when the parent row is unreadable.
    bool adjustCarriedEncryptedName();
    /// Brings back the local name discovery saw when the user changed the placeholder suffix; false after done().
    bool restoreSuffixedTarget(QString *source, QString *destination);

    QPointer<MoveJob> _job;
};

} // namespace FHC
