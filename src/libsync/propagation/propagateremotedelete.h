#pragma once

#include "propagation/propagateitemjob.h"

#include <QPointer>

namespace FHC {

class AbstractPropagateRemoteDeleteEncrypted;
class DeleteJob;
class RemovalPrecondition;

/**
 * Removes on the server an item removed locally: one DELETE for a plain file
 * or directory tree, or an encrypted delete for items of encrypted folders.
 * The DELETE carries the ETag discovery saw, or the one a folder has after
 * this run's own moves out of it, so that a change made on the server since
 * then is not deleted unseen.
 */
class QUAYSTONESYNC_EXPORT PropagateRemoteDelete : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateRemoteDelete(FarhavenPropagator *propagator, const SyncFileItemPtr &item);

    bool isExpectedToFinishQuickly() override { return !_item->isDirectory(); }
    void abort(FHC::PropagatorJob::AbortType abortType) override;

    /// Sends the plain DELETE of `filename`, relative to the remote root.
    void createDeleteJob(const QString &filename);

public slots:
    void start() override;

private slots:
    void slotDeleteJobFinished();
    void slotDeleteEncryptedFinished(bool success);

private:
    void sendDelete(const QString &filename, const QByteArray &etag);

    QPointer<RemovalPrecondition> _precondition;
    QPointer<DeleteJob> _job;
    AbstractPropagateRemoteDeleteEncrypted *_deleteEncryptedHelper = nullptr;
};

} // namespace FHC
