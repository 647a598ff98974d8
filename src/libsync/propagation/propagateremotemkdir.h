#pragma once

#include "propagation/propagateitemjob.h"

#include <QNetworkReply>
#include <QPointer>

namespace FHC {

class AbstractNetworkJob;
class DeleteJob;
class PropagateUploadEncrypted;

/**
 * Creates on the server a directory created locally: optionally deletes what
 * occupies the path (a type change), sends MKCOL (under a random name inside
 * an encrypted folder), reads the new directory's permissions, encrypts it
 * when it lies in an encrypted folder and records it without an ETag.
 */
class QUAYSTONESYNC_EXPORT PropagateRemoteMkdir : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateRemoteMkdir(FarhavenPropagator *propagator, const SyncFileItemPtr &item);

    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }

    bool isExpectedToFinishQuickly() override { return true; }
    void abort(FHC::PropagatorJob::AbortType abortType) override;

public slots:
    void start() override;

private slots:
    void slotMkdir();
    void slotStartMkcolJob();
    void slotStartEncryptedMkcolJob(const QString &path, const QString &filename, quint64 size);
    void slotMkcolJobFinished();
    void slotEncryptFolderFinished(int status);
    void success();
    void slotEncryptionSetupFailed();

private:
    void slotDeleteFinished(DeleteJob *job);
    void finalizeMkColJob(QNetworkReply::NetworkError err, const QString &reasonPhrase, const QString &jobPath);
    void readPermissions(const QString &jobPath);
    void encryptFolder(const QString &jobPath);
    /// Leaves the active job list and fails the item.
    void fail(const QString &errorString);

    QPointer<AbstractNetworkJob> _job;
    bool _deleteExisting = false;
    PropagateUploadEncrypted *_uploadEncryptedHelper = nullptr;
    bool _encryptedMkcolStarted = false;
};

} // namespace FHC
