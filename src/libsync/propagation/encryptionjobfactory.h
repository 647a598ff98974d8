#pragma once

#include "engine/syncfileitem.h"
#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>

class QObject;

namespace FHC {

class AbstractPropagateRemoteDeleteEncrypted;
class Account;
using AccountPtr = QSharedPointer<Account>;
class EncryptFolderJob;
class FarhavenPropagator;
class PropagateDownloadEncrypted;
class PropagateUploadEncrypted;
class SyncJournalDb;

/**
 * Makes the end-to-end-encryption helpers the propagation jobs use. The
 * propagator holds one; a replacement (a test's fakes) is set with
 * FarhavenPropagator::setEncryptionJobFactory. Products are QObjects owned
 * by `parent`.
 */
class QUAYSTONESYNC_EXPORT EncryptionJobFactory
{
public:
    virtual ~EncryptionJobFactory();

    /// Deletes an item that has an encrypted file name.
    virtual AbstractPropagateRemoteDeleteEncrypted *createRemoteDeleteEncrypted(
        FarhavenPropagator *propagator, const SyncFileItemPtr &item, QObject *parent);
    /// Deletes an encrypted folder whose own name is plain, with everything below it.
    virtual AbstractPropagateRemoteDeleteEncrypted *createRemoteDeleteEncryptedRootFolder(
        FarhavenPropagator *propagator, const SyncFileItemPtr &item, QObject *parent);
    virtual PropagateUploadEncrypted *createUploadEncrypted(
        FarhavenPropagator *propagator, const QString &remoteParentPath, const SyncFileItemPtr &item, QObject *parent);
    /// Reads the item's entry from the metadata of its encrypted parent folder `parentPath`.
    virtual PropagateDownloadEncrypted *createDownloadEncrypted(
        FarhavenPropagator *propagator, const QString &parentPath, const SyncFileItemPtr &item, QObject *parent);
    virtual EncryptFolderJob *createEncryptFolderJob(
        const AccountPtr &account, SyncJournalDb *journal, const QString &path, const QByteArray &fileId, QObject *parent);
};

} // namespace FHC
