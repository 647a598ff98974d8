#pragma once

#include "common/remotepermissions.h"
#include "engine/syncfileitem.h"
#include "engine/syncoptions.h"
#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QRegularExpression>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class ExcludedFiles;

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;
class FolderMetadataSource;
class JournalReadAhead;
class ProcessDirectoryJob;
class SyncJournalDb;

/**
 * `path` mapped through `renames` (old path -> new path): the longest renamed
 * parent directory wins; `path` itself is never looked up.
 */
QUAYSTONESYNC_EXPORT QString adjustRenamedPath(const QMap<QString, QString> &renames, const QString &path);

/**
 * The shared state of one discovery run: its inputs, the renames and
 * deletions found so far, the selective-sync lists, and the signals through
 * which the tree of directory jobs reports to the engine.
 *
 * Top-level jobs run one after another: first the sync root, then each
 * deleted directory whose processing was held back, in path order, so that
 * a directory that was really moved is claimed by its rename first.
 */
class QUAYSTONESYNC_EXPORT DiscoveryPhase : public QObject
{
    Q_OBJECT
public:
    explicit DiscoveryPhase(QObject *parent = nullptr);
    ~DiscoveryPhase() override;

    QPointer<ProcessDirectoryJob> _currentRootJob;

    // Journal path of an item found as a deletion (or a re-created placeholder) -> the item.
    QMap<QString, SyncFileItemPtr> _deletedItems;
    // Journal path of a deleted directory -> the job that processes its content later.
    QMap<QString, ProcessDirectoryJob *> _queuedDeletedDirectories;
    // Journal paths of deleted directories whose content has been looked into:
    // the removals below them are decided and no rename can take them back.
    QStringList _startedDeletedDirectories;
    // Renames found on the server (carried out locally) and locally (carried out on the server).
    QMap<QString, QString> _remoteRenames;
    QMap<QString, QString> _localRenames;
    // Journal path of a folder the user moved locally -> its path on disk now,
    // whether or not the run carries the move to the server.
    QMap<QString, QString> _localFolderMoves;
    // Inode -> journal path of folders whose records discovery already dropped
    // as gone on both sides: one of them found locally elsewhere was moved there.
    QMap<quint64, QString> _droppedFolderInodes;
    // Path prefixes ending in "/" below which nothing may be deleted on the server.
    QMap<QString, bool> _forbiddenDeletes;

    int _currentlyActiveJobs = 0;

    // Inputs, filled before the first job starts.
    QString _localDir; // absolute, ending in "/"
    QString _remoteFolder; // below the WebDAV root, beginning and ending in "/"
    SyncJournalDb *_journal = nullptr;
    AccountPtr _account;
    SyncOptions _syncOptions;
    ExcludedFiles *_excludes = nullptr;
    QRegularExpression _invalidFilenameRegex;
    QStringList _serverBlacklistedFiles;
    bool _ignoreHiddenFiles = false;
    std::function<bool(const QString &)> _shouldDiscoverLocally = [](const QString &) { return true; };
    // Plain names of encrypted folders; none: such entries keep their encrypted names.
    FolderMetadataSource *_folderMetadataSource = nullptr;

    /// Lends the journal to the local listings on the pool while this discovery lives.
    std::shared_ptr<JournalReadAhead> journalReadAhead();
    /// Takes the journal back from the pool, waiting for a read in progress.
    void endJournalReadAhead();

    // Outputs.
    QByteArray _dataFingerprint;
    bool _anotherSyncNeeded = false;

    void setSelectiveSyncBlackList(const QStringList &list);
    void setSelectiveSyncWhiteList(const QStringList &list);
    bool isInSelectiveSyncBlackList(const QString &path) const;

    /**
     * Decides whether a folder new on the server waits for the user's
     * confirmation: `callback(true)` means it is not synced. May answer later,
     * after a size query. `path` is folder-relative, without a trailing "/".
     */
    void checkSelectiveSyncNewFolder(const QString &path, RemotePermissions rp, std::function<void(bool)> callback);

    /// `path` through the server's renames for `Down`, through the local ones otherwise.
    QString adjustRenamedPath(const QString &path, SyncFileItem::Direction d) const;

    /// Whether `path` is the source of a rename found in this run, on either side.
    bool isRenameSource(const QString &path) const;

    /**
     * Cancels a pending deletion of a rename's source: whether there was
     * one, and the source's old ETag.
     */
    QPair<bool, QByteArray> findAndCancelDeletedJob(const QString &sourcePath);

    /// Whether `path` lies at or below a deleted directory whose content has been looked into.
    bool isInsideStartedDeletion(const QString &path) const;

    /// Whether `path` can no longer be a move's source: it is one already, or its removal is decided.
    bool isMoveSourceTaken(const QString &path) const;

    /// Whether `path` lies at or below a move source that must not be deleted on the server.
    bool isForbiddenDelete(const QString &path) const;

    void startJob(ProcessDirectoryJob *job);

public slots:
    void scheduleMoreJobs();

signals:
    void fatalError(const QString &errorString);
    void itemDiscovered(const FHC::SyncFileItemPtr &item);
    void finished();
    void newBigFolder(const QString &folder, bool isExternal);
    void silentlyExcluded(const QString &folderPath);
    void addErrorToGui(FHC::SyncFileItem::Status status, const QString &errorMessage, const QString &subject);

private slots:
    void slotRootJobFinished();

private:
    QStringList _selectiveSyncBlackList;
    QStringList _selectiveSyncWhiteList;
    std::shared_ptr<JournalReadAhead> _journalReadAhead;
};

} // namespace FHC
