#pragma once

#include "propagation/propagatorjob.h"

#include <memory>

namespace FHC {

class AbstractNetworkJob;
class SyncJournalDb;

/**
 * The job of one item. Subclasses implement start() and end with exactly one
 * done(); done() settles the item's status, keeps the error blacklist,
 * reports the item and aborts the run on a fatal error.
 */
class QUAYSTONESYNC_EXPORT PropagateItemJob : public PropagatorJob
{
    Q_OBJECT
public:
    PropagateItemJob(FarhavenPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateItemJob() override;

    JobParallelism parallelism() override { return _parallelism; }
    bool scheduleSelfOrChild() override;

    virtual void done(FHC::SyncFileItem::Status status, const QString &errorString = QString());

    /// Whether a directory above the item is end-to-end encrypted, as the journal records it.
    bool hasEncryptedAncestor() const;

    SyncFileItemPtr _item;

public slots:
    virtual void start() = 0;

protected slots:
    void slotRestoreJobFinished(FHC::SyncFileItem::Status status);

protected:
    /**
     * Settles `record` on disk and in the journal. On failure ends the item,
     * FatalError or, while the file is in use, SoftError, and returns false.
     */
    bool updateMetadataOrFail(const SyncFileItem &record);

    /// Copies the reply's HTTP status, date and request id into the item; returns the status.
    int recordReply(AbstractNetworkJob &job);

    /// Jobs that touch nothing on disk or on the server may carry any path.
    virtual bool touchesFiles() const { return true; }

    std::unique_ptr<PropagateItemJob> _restoreJob;
    JobParallelism _parallelism = FullParallelism;
};

} // namespace FHC
