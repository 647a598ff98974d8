#pragma once

#include "propagation/abstractpropagateremotedeleteencrypted.h"

namespace FHC {

/**
 * Deletes an encrypted folder whose own name is plain, the top of an
 * encrypted tree: the nested items first, the folder last.
 * End-to-end encryption is not part of this version yet: start() fails
 * without touching the server or the journal.
 */
class QUAYSTONESYNC_EXPORT PropagateRemoteDeleteEncryptedRootFolder : public AbstractPropagateRemoteDeleteEncrypted
{
    Q_OBJECT
public:
    PropagateRemoteDeleteEncryptedRootFolder(FarhavenPropagator *propagator, const SyncFileItemPtr &item, QObject *parent);

    void start() override;
};

} // namespace FHC
