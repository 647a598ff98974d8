#pragma once

#include "common/journal/syncjournalfilerecord.h"
#include "e2e/abstractpropagateremotedeleteencrypted.h"

#include <QMap>

namespace FHC {

QUAYSTONESYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER)

/**
 * Deletes an encrypted folder whose own name is plain, the top of an
 * encrypted tree: under the folder's lock its metadata is emptied and every
 * child the journal knows is deleted; then, unlocked, the folder's encrypted
 * flag is cleared and the folder itself deleted.
 */
class QUAYSTONESYNC_EXPORT PropagateRemoteDeleteEncryptedRootFolder : public AbstractPropagateRemoteDeleteEncrypted
{
    Q_OBJECT
public:
    PropagateRemoteDeleteEncryptedRootFolder(FarhavenPropagator *propagator, const SyncFileItemPtr &item, QObject *parent);

    void start() override;

private:
    void slotFolderUnLockedSuccessfully(const QByteArray &folderId) override;
    void slotFolderEncryptedMetadataReceived(const QJsonDocument &json, int statusCode) override;
    void slotDeleteNestedRemoteItemFinished();

    void deleteNestedRemoteItems();
    void deleteNestedRemoteItem(const QString &filename);
    void decryptAndRemoteDelete();

    QMap<QString, SyncJournalFileRecord> _nestedItems; // encrypted name -> record
};

} // namespace FHC
