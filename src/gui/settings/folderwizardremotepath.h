#pragma once

#include "network/account.h"
#include "settings/formatwarningswizardpage.h"

#include <QMap>
#include <QTimer>

class QFrame;
class QLabel;
class QLineEdit;
class QNetworkReply;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace FHC {

class LsColJob;

/**
 * The folder wizard's second page: the server folder the new sync folder
 * pairs with. The tree is listed one level at a time; a typed path is looked
 * up after a pause in typing; a new folder can be made on the server.
 */
class FolderWizardRemotePath : public FormatWarningsWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardRemotePath(const AccountPtr &account);

    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;

    /// How long after the last keystroke a typed path is looked up (500 ms).
    void setListingDelay(int msec) { _listingDelayTimer.setInterval(msec); }

    QTreeWidget *folderTree() const { return _ui.folderTreeWidget; }
    QLineEdit *folderEntry() const { return _ui.folderEntry; }
    QPushButton *addFolderButton() const { return _ui.addFolderButton; }
    QPushButton *refreshButton() const { return _ui.refreshButton; }
    QFrame *warnFrame() const { return _ui.warnFrame; }
    QLabel *warnLabel() const { return _ui.warnLabel; }

    /// Why `name` cannot be a new remote folder's name; empty when it can.
    static QString invalidFolderNameReason(const QString &name);

protected slots:
    void showWarn(const QString &message = QString()) const;
    void slotAddRemoteFolder();
    void slotCreateRemoteFolder(const QString &folder);
    void slotCreateRemoteFolderFinished();
    void slotHandleMkdirNetworkError(QNetworkReply *reply);
    void slotHandleLsColNetworkError(QNetworkReply *reply);
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties);
    void slotRefreshFolders();
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotCurrentItemChanged(QTreeWidgetItem *item);
    void slotFolderEntryEdited(const QString &text);
    void slotLsColFolderEntry();
    void slotTypedPathFound(const QStringList &subpaths);

private:
    LsColJob *runLsColJob(const QString &path);
    void recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, const QString &path);
    bool selectByPath(QString path);
    /// The path part of the WebDAV root, fully decoded, ending with '/'.
    QString webDavRootPath() const;

    struct Ui
    {
        QTreeWidget *folderTreeWidget = nullptr;
        QPushButton *addFolderButton = nullptr;
        QPushButton *refreshButton = nullptr;
        QLineEdit *folderEntry = nullptr;
        QFrame *warnFrame = nullptr;
        QLabel *warnLabel = nullptr;
    };
    Ui _ui;
    AccountPtr _account;
    QTimer _listingDelayTimer;
    QStringList _encryptedFolderPaths;
};

} // namespace FHC
