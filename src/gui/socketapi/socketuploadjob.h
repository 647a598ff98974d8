#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QStringList>

#include <memory>

class QTemporaryFile;

namespace FHC {

class SocketApiJobV2;
class SyncEngine;
class SyncJournalDb;

/**
 * Uploads the files of a local directory that match a pattern into a new
 * folder on the server: one sync run of its own, with a journal in a
 * temporary file, outside the folder manager. It answers its request once
 * and then goes, its temporary journal with it.
 */
class SocketUploadJob : public QObject
{
    Q_OBJECT
public:
    explicit SocketUploadJob(const QSharedPointer<SocketApiJobV2> &job);
    ~SocketUploadJob() override;

    /// Creates the server folder and runs the sync; does nothing after a refused request.
    void start();

private slots:
    void slotAnswered();
    /// Starts the run once no folder and no other upload syncs; folders wait meanwhile.
    void startSyncWhenFree();

private:
    /// The failure text for a request that cannot run, or an empty text.
    QString refusal() const;
    void answerFailure(const QString &message);
    void answerSuccess();
    void removeJournal();
    void holdFolders();
    void releaseFolders();

    QSharedPointer<SocketApiJobV2> _apiJob;
    QString _localPath;
    QString _remotePath;
    QString _pattern;
    QString _accountName;
    std::unique_ptr<QTemporaryFile> _tmp;
    SyncJournalDb *_db = nullptr;
    SyncEngine *_engine = nullptr;
    QStringList _syncedFiles;
    bool _holdsFolders = false;
};

} // namespace FHC
