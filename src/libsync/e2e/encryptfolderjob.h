#pragma once

#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;
class SyncJournalDb;

/**
 * Makes an empty remote folder end-to-end encrypted: sets its encrypted flag
 * on the server and in its journal record, locks it, stores a first, empty
 * metadata document and unlocks it. Emits `finished` with Success or Error
 * exactly once; a lock, once taken, is always released.
 *
 * `path` is the folder's journal path; `fileId` its id on the server, of
 * which the API takes the number its leading digits give.
 */
class QUAYSTONESYNC_EXPORT EncryptFolderJob : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Success = 0,
        Error = 1,
    };
    Q_ENUM(Status)

    EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path, const QByteArray &fileId, QObject *parent = nullptr);
    /// Releases a lock still held (the job was dropped midway).
    ~EncryptFolderJob() override;

    virtual void start();
    QString errorString() const { return _errorString; }

signals:
    void finished(int status);

private slots:
    void slotEncryptionFlagSuccess(const QByteArray &folderId);
    void slotEncryptionFlagError(const QByteArray &folderId, int httpReturnCode);
    void slotLockForEncryptionSuccess(const QByteArray &folderId, const QByteArray &token);
    void slotLockForEncryptionError(const QByteArray &folderId, int httpReturnCode);
    void slotUploadMetadataSuccess(const QByteArray &folderId);
    void slotUpdateMetadataError(const QByteArray &folderId, int httpReturnCode);
    void slotUnlockFolderSuccess(const QByteArray &folderId);
    void slotUnlockFolderError(const QByteArray &folderId, int httpReturnCode);

protected:
    void unlockFolder(const QByteArray &folderId);

    AccountPtr _account;
    SyncJournalDb *_journal;
    QString _path;
    QByteArray _fileId;
    QByteArray _folderToken;
    QByteArray _lockedFolderId; // set while the job holds the lock
    QString _errorString;
};

} // namespace FHC
