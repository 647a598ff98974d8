#pragma once

#include "treelay/excludedfiles.h"
#include "network/account.h"

#include <QStringList>
#include <QWidget>

class QLabel;
class QNetworkReply;
class QTreeWidget;
class QTreeWidgetItem;

namespace FHC {

/**
 * The folder tree of one remote folder, listed level by level, with a check
 * box and a size per folder. Produces the black list: the folders, relative
 * to the listed one and each ending in "/", that are not to be synchronised.
 */
class SelectiveSyncWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SelectiveSyncWidget(AccountPtr account, QWidget *parent = nullptr);

    /// Lists `folderPath` afresh; listings still under way for an earlier call are dropped.
    void setFolderInfo(const QString &folderPath, const QString &rootName, const QStringList &oldBlackList = QStringList());

    /// The black list of the subtree at `root` (null: the whole tree).
    QStringList createBlackList(QTreeWidgetItem *root = nullptr) const;
    QStringList oldBlackList() const { return _previousBlackList; }
    /// Bytes that stay selected below `root` (null: the whole tree); -1 when unknown.
    qint64 estimatedSize(QTreeWidgetItem *root = nullptr) const;

    QSize sizeHint() const override;

    /// The tree, for the pages that embed the widget.
    QTreeWidget *tree() const { return _tree; }

private slots:
    void slotUpdateDirectories(QStringList list);
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotItemChanged(QTreeWidgetItem *item, int column);
    void slotLscolFinishedWithError(QNetworkReply *reply);
    void slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties);

private:
    void refreshFolders();
    void dropListings();
    void recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, QString path, qint64 size);
    void showStatus(const QString &text);
    QString davRootPath() const;
    QString listingPrefix() const;

    AccountPtr _serverAccount;
    QString _listedPath;
    QString _rootLabel;
    QStringList _previousBlackList;
    bool _insertingItems = false;
    QLabel *_statusLabel;
    QTreeWidget *_tree;
    ExcludedFiles _excludes;
    // Encrypted folders relative to the listed folder, each ending in "/".
    QStringList _encryptedFolderPaths;
};

} // namespace FHC
