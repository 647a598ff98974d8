#pragma once

#include "engine/syncfileitem.h"
#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace FHC {

class FarhavenPropagator;

/**
 * Prepares an upload or a new folder inside an end-to-end-encrypted folder:
 * locks the parent folder (whose path on the server is `remoteParentPath`),
 * gives the item a random name in the parent's metadata and emits
 * `finalized` with what to send; `error` on failure. The folder token is
 * sent as "e2e-token" by the requests that follow; unlockFolder() releases
 * the lock and emits `folderUnlocked`.
 *
 * End-to-end encryption is not part of this version yet: start() reports
 * `error` without touching the server. Every step is virtual so the real
 * helper, and test doubles, replace it.
 */
class QUAYSTONESYNC_EXPORT PropagateUploadEncrypted : public QObject
{
    Q_OBJECT
public:
    PropagateUploadEncrypted(FarhavenPropagator *propagator, const QString &remoteParentPath, const SyncFileItemPtr &item, QObject *parent);

    virtual void start();
    virtual void unlockFolder();

    QByteArray folderToken() const { return _folderToken; }
    bool isFolderLocked() const { return _isFolderLocked; }
    bool isUnlockRunning() const { return _isUnlockRunning; }

signals:
    /// `path`: the local file to send; `filename`: its remote name relative to the sync root.
    void finalized(const QString &path, const QString &filename, quint64 size);
    void error();
    void folderUnlocked(const QByteArray &folderId, int httpStatus);

protected:
    FarhavenPropagator *_propagator;
    QString _remoteParentPath;
    SyncFileItemPtr _item;
    QByteArray _folderToken;
    QByteArray _folderId;
    bool _isFolderLocked = false;
    bool _isUnlockRunning = false;
};

} // namespace FHC
