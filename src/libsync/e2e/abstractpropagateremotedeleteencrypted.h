#pragma once

#include "engine/syncfileitem.h"
#include "network/account.h"
#include "quaystonesyncexport.h"

#include <QJsonDocument>
#include <functional>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QObject>
#include <QString>

namespace FHC {

class FarhavenPropagator;

QUAYSTONESYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED)

/**
 * Common base of the deletes inside end-to-end-encrypted folders: finds the
 * folder's id, locks it, fetches its metadata, deletes with the lock's token,
 * updates the journal and unlocks. start() runs the whole removal; `finished`
 * is emitted once at the end, after a held lock was released. The first
 * network error and the first error text decide how the item fails.
 */
class QUAYSTONESYNC_EXPORT AbstractPropagateRemoteDeleteEncrypted : public QObject
{
    Q_OBJECT
public:
    AbstractPropagateRemoteDeleteEncrypted(FarhavenPropagator *propagator, const SyncFileItemPtr &item, QObject *parent);
    /// Releases a lock still held (an aborted run).
    ~AbstractPropagateRemoteDeleteEncrypted() override;

    virtual void start() = 0;

    QNetworkReply::NetworkError networkError() const { return _networkError; }
    QString errorString() const { return _errorString; }

signals:
    void finished(bool success);

protected slots:
    virtual void slotFolderUnLockedSuccessfully(const QByteArray &folderId);
    virtual void slotFolderEncryptedMetadataReceived(const QJsonDocument &json, int statusCode) = 0;
    void slotFolderEncryptedIdReceived(const QStringList &list);
    void slotTryLock(const QByteArray &folderId);
    void slotFolderLockedSuccessfully(const QByteArray &folderId, const QByteArray &token);
    void slotDeleteRemoteItemFinished();
    void taskFailed();

protected:
    /// Keeps only the first error, which is the cause of the later ones.
    void storeFirstError(QNetworkReply::NetworkError error);
    void storeFirstErrorString(const QString &errorString);

    void startLsColJob(const QString &path);
    void deleteRemoteItem(const QString &filename);
    void unlockFolder();
    /// Sends the metadata with the lock's token; `onSuccess` runs after the server took it.
    void updateMetadata(const QByteArray &encryptedMetadata, const std::function<void()> &onSuccess);

    FarhavenPropagator *_propagator;
    SyncFileItemPtr _item;
    AccountPtr _account; // kept: the helper may outlive its propagator's teardown
    QByteArray _folderToken;
    QByteArray _folderId;
    bool _folderLocked = false;
    bool _isTaskFailed = false;

private:
    bool _isUnlockRunning = false;
    QNetworkReply::NetworkError _networkError = QNetworkReply::NoError;
    QString _errorString;
};

} // namespace FHC
