#pragma once

#include "accounts/accountstate.h"
#include "accounts/userinfo.h"
#include "common/pinstate.h"
#include "settings/folderstatusmodel.h"

#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>

#include <optional>

class KMessageWidget;
class QAction;
class QHBoxLayout;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;

namespace FHC {

class Folder;
class FolderStatusDelegate;
class FolderStatusView;
class SslButton;

/**
 * An account's page of the settings window: the connection line, the
 * encryption banner, the quota, the tree of sync folders with their remote
 * subfolders, the selective-sync apply bar and the big-folder notice, and
 * the folder actions behind the tree's menus.
 */
class AccountSettings : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(FHC::AccountState *accountState MEMBER _accountState)
public:
    explicit AccountSettings(AccountState *accountState, QWidget *parent = nullptr);
    ~AccountSettings() override;

    FolderStatusModel *model() const { return _model; }
    FolderStatusView *folderList() const;

    /**
     * The menu of a sync folder row, each entry bound to that row's folder.
     * Parented to the tree and deleted when closed; null for other rows.
     */
    QMenu *createFolderMenu(const QModelIndex &index);
    /// The menu of a subfolder row, bound to that row; parentless, the caller deletes it.
    QMenu *createSubfolderMenu(const QModelIndex &index);

signals:
    void folderChanged();
    void openFolderAlias(const QString &alias);
    void showIssuesList(FHC::AccountState *account);
    void requestMnemonic();
    void styleChanged();

public slots:
    void slotUpdateQuota(qint64 total, qint64 used);
    void slotAccountStateChanged();
    void slotStyleChanged();
    AccountState *accountsState() const { return _accountState; }
    void slotHideSelectiveSyncWidget();

protected slots:
    void slotAddFolder();
    void slotEnableCurrentFolder(bool terminate = false);
    void slotScheduleCurrentFolder();
    void slotScheduleCurrentFolderForceRemoteDiscovery();
    void slotForceSyncCurrentFolder();
    void slotRemoveCurrentFolder();
    void slotOpenCurrentFolder();
    void slotOpenCurrentLocalSubFolder();
    void slotEditCurrentIgnoredFiles();
    void slotOpenMakeFolderDialog();
    void slotEditCurrentLocalIgnoredFiles();
    void slotEnableVfsCurrentFolder();
    void slotDisableVfsCurrentFolder();
    void slotSetCurrentFolderAvailability(FHC::PinState state);
    void slotSetSubFolderAvailability(FHC::Folder *folder, const QString &path, FHC::PinState state);
    void slotFolderWizardAccepted();
    void slotFolderWizardRejected();
    void slotDeleteAccount();
    void slotToggleSignInState();
    void refreshSelectiveSyncStatus();
    void slotMarkSubfolderEncrypted(FHC::FolderStatusModel::SubFolderInfo *folderInfo);
    void slotSubfolderContextMenuRequested(const QModelIndex &idx, const QPoint &point);
    void slotCustomContextMenuRequested(const QPoint &pos);
    void slotFolderListClicked(const QModelIndex &indx);
    void doExpand();
    void slotLinkActivated(const QString &link);
    void slotShowMnemonic(const QString &mnemonic);
    void slotNewMnemonicGenerated();
    void slotEncryptFolderFinished(int status);
    void slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles);

protected:
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showConnectionLabel(const QString &message, QStringList errors = QStringList());
    bool canEncryptOrDecrypt(const FolderStatusModel::SubFolderInfo *folderInfo);
    void openIgnoredFilesDialog(const QString &absFolderPath);
    void customizeStyle();
    void wireEncryptionBanner();
    void buildForm();

    QString selectedFolderAlias() const;
    Folder *selectedFolder() const;

    // The folder actions, on the folder they are given.
    void enableFolder(Folder *folder, bool terminate);
    void scheduleWithRemoteDiscovery(Folder *folder);
    void forceSync(Folder *folder);
    void removeFolder(Folder *folder);
    void openMakeFolderDialog(const QString &basePath);
    void enableVfs(Folder *folder);
    void disableVfs(Folder *folder);
    void setFolderAvailability(Folder *folder, PinState state);
    /// Runs `step` now, or once when the folder's running sync finished.
    void afterRunningSync(Folder *folder, std::function<void()> step);

    struct Ui
    {
        QWidget *accountStatus = nullptr;
        SslButton *sslButton = nullptr;
        QLabel *connectLabel = nullptr;
        KMessageWidget *encryptionMessage = nullptr;
        QLabel *quotaInfoLabel = nullptr;
        QProgressBar *quotaProgressBar = nullptr;
        FolderStatusView *folderList = nullptr;
        QWidget *selectiveSyncStatus = nullptr;
        QLabel *selectiveSyncLabel = nullptr;
        QWidget *selectiveSyncButtons = nullptr;
        QPushButton *selectiveSyncCancel = nullptr;
        QPushButton *selectiveSyncApply = nullptr;
        QWidget *bigFolderUi = nullptr;
        QLabel *selectiveSyncNotification = nullptr;
        QPushButton *bigFolderSyncAll = nullptr;
        QPushButton *bigFolderSyncNone = nullptr;
        QPushButton *bigFolderApply = nullptr;
    };
    Ui *_ui;
    // Where the last click on the tree was released: clicks are hit-tested there, not at the cursor.
    std::optional<QPoint> _clickPos;
    FolderStatusModel *_model;
    FolderStatusDelegate *_delegate = nullptr;
    AccountState *_accountState;
    UserInfo _userInfo;
    // Encryption was enabled from the banner: later connections leave it hidden.
    bool _encryptionBannerDismissed = false;
};

/// The warning before encrypting a folder that has virtual files; `onAccept` runs when the user goes on.
void showEnableE2eeWithVirtualFilesWarningDialog(std::function<void()> onAccept);

} // namespace FHC
