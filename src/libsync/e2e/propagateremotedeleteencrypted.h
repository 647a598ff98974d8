#pragma once

#include "e2e/abstractpropagateremotedeleteencrypted.h"

namespace FHC {

QUAYSTONESYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(PROPAGATE_REMOVE_ENCRYPTED)

/**
 * Deletes an item inside an end-to-end-encrypted folder, under the folder's
 * lock: its entry in the folder's metadata first, then the item itself.
 */
class QUAYSTONESYNC_EXPORT PropagateRemoteDeleteEncrypted : public AbstractPropagateRemoteDeleteEncrypted
{
    Q_OBJECT
public:
    PropagateRemoteDeleteEncrypted(FarhavenPropagator *propagator, const SyncFileItemPtr &item, QObject *parent);

    void start() override;

private:
    void slotFolderUnLockedSuccessfully(const QByteArray &folderId) override;
    void slotFolderEncryptedMetadataReceived(const QJsonDocument &json, int statusCode) override;
};

} // namespace FHC
