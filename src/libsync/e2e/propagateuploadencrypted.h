#pragma once

#include "e2e/encryptedfile.h"
#include "engine/syncfileitem.h"
#include "network/account.h"
#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QObject>
#include <QString>

#include <memory>

class QNetworkReply;

namespace FHC {

class FarhavenPropagator;
class FolderMetadata;

/**
 * Prepares an upload or a new folder inside an end-to-end-encrypted folder:
 * locks the parent folder (whose path on the server is `remoteParentPath`),
 * gives the item a random name in the parent's metadata, encrypts the file
 * into a private temporary copy, stores the metadata and emits `finalized`
 * with what to send; `error` on failure, after the folder was unlocked. The
 * folder token is sent as "e2e-token" by the requests that follow;
 * unlockFolder() releases the lock and emits `folderUnlocked`.
 *
 * The encrypted copy lives as long as the helper, which its owner holds until
 * the upload is over. A helper destroyed while it holds the lock (an aborted
 * run) releases it on its way out. start() and unlockFolder() are virtual so test doubles
 * replace them.
 */
class QUAYSTONESYNC_EXPORT PropagateUploadEncrypted : public QObject
{
    Q_OBJECT
public:
    PropagateUploadEncrypted(FarhavenPropagator *propagator, const QString &remoteParentPath, const SyncFileItemPtr &item, QObject *parent);
    ~PropagateUploadEncrypted() override;

    virtual void start();
    virtual void unlockFolder();

    QByteArray folderToken() const { return _folderToken; }
    bool isFolderLocked() const { return _isFolderLocked; }
    bool isUnlockRunning() const { return _isUnlockRunning; }

    /// How long a refused lock waits before the helper gives up (another client may hold it).
    void setLockRefusedDelay(int milliseconds) { _lockRefusedDelayMs = milliseconds; }

signals:
    /// `path`: the local file to send; `filename`: its remote name relative to the sync root.
    void finalized(const QString &path, const QString &filename, quint64 size);
    void error();
    void folderUnlocked(const QByteArray &folderId, int httpStatus);

private slots:
    void slotFolderEncryptedIdReceived(const QStringList &list);
    void slotFolderEncryptedIdError(QNetworkReply *r);
    void slotFolderLockedSuccessfully(const QByteArray &fileId, const QByteArray &token);
    void slotFolderLockedError(const QByteArray &fileId, int httpErrorCode);
    void slotTryLock(const QByteArray &fileId);
    void slotFolderEncryptedMetadataReceived(const QJsonDocument &json, int statusCode);
    void slotFolderEncryptedMetadataError(const QByteArray &fileId, int httpReturnCode);
    void slotUpdateMetadataSuccess(const QByteArray &fileId);
    void slotUpdateMetadataError(const QByteArray &fileId, int httpReturnCode);

protected:
    FarhavenPropagator *_propagator;
    QString _remoteParentPath;
    SyncFileItemPtr _item;
    QByteArray _folderToken;
    QByteArray _folderId;
    bool _isFolderLocked = false;
    bool _isUnlockRunning = false;

private:
    /// Releases the lock, then reports `error` whatever the unlock's outcome.
    void unlockThenFail();
    bool encryptIntoTemporaryFile(const QString &localPath);
    void removeTemporaryFile();

    AccountPtr _account; // kept: the helper may outlive its propagator's teardown
    bool _unlockFailed = false; // a failed unlock is not tried again
    QElapsedTimer _folderLockFirstTry;
    bool _currentLockingInProgress = false;
    int _lockRefusedDelayMs = 5000;
    std::unique_ptr<FolderMetadata> _metadata;
    EncryptedFile _encryptedFile;
    QString _completeFileName;
    QString _temporaryFile; // the encrypted copy this helper made, removed with it
};

} // namespace FHC
