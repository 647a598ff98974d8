/*
 * Builds the default encryption helpers, one per create method, and passes `parent` on to each
 * constructor. Callers see only the factory's virtual methods, so a subclass can replace a single
 * helper and inherit the rest.
 */
#include "propagation/encryptionjobfactory.h"

#include "e2e/encryptfolderjob.h"
#include "e2e/propagatedownloadencrypted.h"
#include "e2e/propagateremotedeleteencrypted.h"
#include "e2e/propagateremotedeleteencryptedrootfolder.h"
#include "e2e/propagateuploadencrypted.h"

namespace FHC {

EncryptionJobFactory::~EncryptionJobFactory() = default;

AbstractPropagateRemoteDeleteEncrypted *EncryptionJobFactory::createRemoteDeleteEncrypted(
    FarhavenPropagator *propagator, const SyncFileItemPtr &item, QObject *parent)
{
    // The header only forward-declares these types; converting to the abstract return type needs
    // the full class from the include above.
    return new PropagateRemoteDeleteEncrypted(propagator, item, parent);
}

AbstractPropagateRemoteDeleteEncrypted *EncryptionJobFactory::createRemoteDeleteEncryptedRootFolder(
    FarhavenPropagator *propagator, const SyncFileItemPtr &item, QObject *parent)
{
    return new PropagateRemoteDeleteEncryptedRootFolder(propagator, item, parent);
}

PropagateUploadEncrypted *EncryptionJobFactory::createUploadEncrypted(
    FarhavenPropagator *propagator, const QString &remoteParentPath, const SyncFileItemPtr &item, QObject *parent)
{
    return new PropagateUploadEncrypted(propagator, remoteParentPath, item, parent);
}

PropagateDownloadEncrypted *EncryptionJobFactory::createDownloadEncrypted(
    FarhavenPropagator *propagator, const QString &parentPath, const SyncFileItemPtr &item, QObject *parent)
{
    return new PropagateDownloadEncrypted(propagator, parentPath, item, parent);
}

EncryptFolderJob *EncryptionJobFactory::createEncryptFolderJob(
    const AccountPtr &account, SyncJournalDb *journal, const QString &path, const QByteArray &fileId, QObject *parent)
{
    // Unlike the other helpers, this one gets the account and journal directly, so it can be made
    // without a propagator.
    return new EncryptFolderJob(account, journal, path, fileId, parent);
}

} // namespace FHC
