#pragma once

#include "engine/syncfileitem.h"
#include "engine/syncoptions.h"
#include "quaystonesyncexport.h"

#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;
class SyncJournalDb;

/// The free space that downloads must leave on the local disk.
QUAYSTONESYNC_EXPORT qint64 freeSpaceLimit();
/// The free space below which syncing stops; never above freeSpaceLimit().
QUAYSTONESYNC_EXPORT qint64 criticalFreeSpaceLimit();

/**
 * Carries out one sync run's decisions. The engine creates one per run,
 * gives it the options and limits, hands it the sorted items with start()
 * and hears the end of the run through `finished`, which comes once.
 *
 * The job tree that moves files is not built yet: start() completes an
 * empty run and refuses any other, so that nothing is reported as done
 * that was not done.
 */
class QUAYSTONESYNC_EXPORT FarhavenPropagator : public QObject
{
    Q_OBJECT
public:
    FarhavenPropagator(AccountPtr account, const QString &localDir, const QString &remoteFolder, SyncJournalDb *journal,
        QSet<QString> &bulkUploadBlackList);
    ~FarhavenPropagator() override;

    void setSyncOptions(const SyncOptions &options);
    const SyncOptions &syncOptions() const { return _syncOptions; }
    AccountPtr account() const { return _account; }

    virtual void start(SyncFileItemVector &&items);
    virtual void abort();

    QString localPath() const { return _localPath; }
    QString remotePath() const { return _remotePath; }
    QString fullLocalPath(const QString &path) const { return _localPath + path; }
    QString fullRemotePath(const QString &path) const { return _remotePath + path; }

    SyncJournalDb *const _journal;
    int _downloadLimit = 0;
    int _uploadLimit = 0;
    bool _abortStarted = false;
    bool _resyncNeeded = false;
    qint64 _chunkSize = 10 * 1000 * 1000;

signals:
    void newItem(const FHC::SyncFileItemPtr &item);
    void itemCompleted(const FHC::SyncFileItemPtr &item);
    void progress(const FHC::SyncFileItem &item, qint64 bytes);
    void finished(bool success);
    void seenLockedFile(const QString &fileName);
    void touchedFile(const QString &fileName);
    void insufficientLocalStorage();
    void insufficientRemoteStorage();

protected:
    /// Emits `finished` unless it was emitted before.
    void emitFinished(bool success);
    QSet<QString> &bulkUploadBlackList() { return _bulkUploadBlackList; }

private:
    bool _finishedEmitted = false;
    bool _started = false;
    AccountPtr _account;
    SyncOptions _syncOptions;
    QString _localPath;
    QString _remotePath;
    QSet<QString> &_bulkUploadBlackList;
};

} // namespace FHC
