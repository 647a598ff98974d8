#pragma once

#include "network/jobs/lscoljob.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QMap>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStringList>
#include <QVector>

class QNetworkReply;

namespace FHC {

class AccountState;
class Folder;
class ProgressInfo;

/**
 * The folder list of one account's page: a one-column tree of the account's
 * sync folders, then an add-folder row. Below a folder its remote subfolders,
 * listed level by level when the view expands them, each with a check box
 * for selective sync. A single notice row stands under an entry while its
 * listing is slow or after it failed.
 */
class FolderStatusModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum RowKind {
        FolderRow = 0,
        SubfolderRow = 1,
        AddFolderRow = 2,
        NoticeRow = 3,
    };
    Q_ENUM(RowKind)

    enum DataRole {
        FileIdRole = Qt::UserRole + 1,

        AliasRole = Qt::UserRole + 100,
        RemoteDisplayRole,
        LocalPathRole,
        RemotePathRole,
        ConflictMessagesRole,
        ErrorMessagesRole,
        InfoMessagesRole,
        PausedRole,
        StatusIconRole,
        ConnectedRole,
        OverallPercentRole,
        OverallStatusTextRole,
        ItemProgressTextRole,
        WarningTotalRole,
        RunningRole,
        LastSyncTimeRole,
        AddFolderButtonRole,
        SyncModeTextRole,
    };
    Q_ENUM(DataRole)

    /// One entry of the tree: a sync folder or one of its remote subfolders.
    struct SubFolderInfo
    {
        /// Texts of the current sync run, kept on folder entries.
        struct RunProgress
        {
            QString _itemText;
            QString _overallText;
            int _warnings = 0;
            int _percent = 0;

            bool isNull() const { return _itemText.isEmpty() && _warnings == 0 && _overallText.isEmpty(); }
        };

        Folder *_syncFolder = nullptr;
        QString _displayName;
        QString _relativePath;
        QString _mangledPath;
        QVector<int> _rowPath;
        QVector<SubFolderInfo> _subs;
        qint64 _sizeBytes = 0;
        bool _externalStorage = false;
        bool _encrypted = false;
        bool _listed = false;
        QPointer<LsColJob> _fetchingJob;
        bool _listingFailed = false;
        QString _listingError;
        bool _showsFetchingRow = false;
        bool _awaitingDecision = false;
        QByteArray _serverFileId;
        Qt::CheckState _checkState = Qt::Checked;
        RunProgress _progress;

        /// The entry shows its single notice row (fetching or failed) instead of children.
        bool hasLabel() const { return _listingFailed || _showsFetchingRow; }

        /// Back to unlisted: drops the running job, the notice row and the children.
        void resetSubs(FolderStatusModel *model, const QModelIndex &index);
    };

    explicit FolderStatusModel(QObject *parent = nullptr);
    ~FolderStatusModel() override;

    /// Rebuilds the whole model for `accountState` (null: no folder rows).
    void setAccountState(const AccountState *accountState);
    const AccountState *accountState() const { return _currentAccountState; }

    QModelIndex index(int row, int column = 0, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    void fetchMore(const QModelIndex &parent) override;
    bool canFetchMore(const QModelIndex &parent) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    /// The entry of a folder or subfolder row; null for anything else.
    SubFolderInfo *infoForIndex(const QModelIndex &index) const;
    RowKind classify(const QModelIndex &index) const;
    bool isAnyAncestorEncrypted(const QModelIndex &index) const;
    /// The row of `path` below `folder` ("" is the folder row); only listed levels are found.
    QModelIndex indexForPath(Folder *folder, const QString &path) const;

    /// Lists the entry at `index` afresh.
    void resetAndFetch(const QModelIndex &index);
    /// The black list the check states below `root` stand for.
    QStringList createBlackList(const SubFolderInfo &root, const QStringList &oldBlackList) const;

    bool hasPendingChanges() const { return _hasPendingChanges; }

    /**
     * How long a listing runs before its fetching row shows, and when after
     * the start that is checked. Defaults 800 ms and 1000 ms.
     */
    void setFetchingRowDelay(int thresholdMsec, int checkAfterMsec);

signals:
    void dirtyChanged();
    void suggestExpand(const QModelIndex &index);

public slots:
    void slotUpdateFolderState(FHC::Folder *folder);
    void slotApplySelectiveSync();
    void resetFolders();
    void slotSyncAllPendingBigFolders();
    void slotSyncNoPendingBigFolders();
    void slotSetProgress(const FHC::ProgressInfo &progress);

private slots:
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherPermissions(const QString &href, const QMap<QString, QString> &properties);
    void slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties);
    void slotLscolFinishedWithError(QNetworkReply *reply);
    void slotFolderSyncStateChange(FHC::Folder *folder);
    void slotFolderScheduleQueueChanged();
    void slotNewBigFolder();
    void slotShowFetchProgress();

private:
    int folderRowOf(const Folder *folder) const;
    /// The entry P a listing job lists, or null when its index has gone.
    SubFolderInfo *listedEntryOf(QObject *job, QPersistentModelIndex *indexOut) const;
    void gatherProperty(const char *propertyName, const QString &key, const QString &href,
        const QMap<QString, QString> &properties);
    void computeProgress(const ProgressInfo &progress, SubFolderInfo::RunProgress *pi);
    void emitProgressChanged(int folderRow);
    QVariant folderData(const SubFolderInfo &info, int role) const;
    QVariant subfolderData(const QModelIndex &index, const SubFolderInfo &info, int role) const;

    QVector<SubFolderInfo> _folders;
    const AccountState *_currentAccountState = nullptr;
    bool _hasPendingChanges = false;
    QMap<QPersistentModelIndex, QElapsedTimer> _pendingListings;
    int _fetchingRowThreshold = 800;
    int _fetchingRowCheckAfter = 1000;
};

} // namespace FHC
