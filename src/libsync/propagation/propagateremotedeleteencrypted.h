#pragma once

#include "propagation/abstractpropagateremotedeleteencrypted.h"

namespace FHC {

/**
 * Deletes an item inside an end-to-end-encrypted folder: the item and its entry
 * in the folder's metadata.
 * End-to-end encryption is not part of this version yet: start() fails
 * without touching the server or the journal.
 */
class QUAYSTONESYNC_EXPORT PropagateRemoteDeleteEncrypted : public AbstractPropagateRemoteDeleteEncrypted
{
    Q_OBJECT
public:
    PropagateRemoteDeleteEncrypted(FarhavenPropagator *propagator, const SyncFileItemPtr &item, QObject *parent);

    void start() override;
};

} // namespace FHC
