#pragma once

#include "accounts/accountstate.h"
#include "sharing/linkshare.h"
#include "sharing/sharedialogstartpage.h"

#include <QDialog>
#include <QPointer>

class QGridLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace FHC {

class ShareLinkWidget;
class ShareManager;
class ShareUserGroupWidget;

/**
 * The window in which the user shares one synchronised file or folder: a
 * header with the item's icon, name and folder, the user and group shares,
 * and one row per own public link (or the row that creates the first one).
 * It asks the server for the item's share permissions and private link
 * before it builds the sharing widgets, follows the account's connection,
 * and closes when the account goes away.
 */
class ShareDialog : public QDialog
{
    Q_OBJECT
public:
    ShareDialog(QPointer<AccountState> accountState, const QString &sharePath, const QString &localPath, SharePermissions maxSharingPermissions,
        const QByteArray &numericFileId, ShareDialogStartPage startPage, QWidget *parent = nullptr);
    ~ShareDialog() override;

    QString sharePath() const { return _sharePath; }
    QString localPath() const { return _localPath; }
    int maxSharingPermissions() const { return int(_maxSharingPermissions); }
    QByteArray numericFileId() const { return _numericFileId; }
    QString privateLinkUrl() const { return _privateLinkUrl; }

signals:
    void toggleShareLinkAnimation(bool start);
    void styleChanged();

public slots:
    void done(int r) override;

private slots:
    void slotPropfindReceived(const QVariantMap &result);
    void slotPropfindError();
    void slotThumbnailFetched(int statusCode, const QByteArray &reply);
    void slotAccountStateChanged(int state);
    void slotSharesFetched(const QList<QSharedPointer<FHC::Share>> &shares);
    void slotAddLinkShareWidget(const QSharedPointer<FHC::LinkShare> &linkShare);
    void slotDeleteShare();
    void slotCreateLinkShare();
    void slotCreatePasswordForLinkShare(const QString &password);
    void slotCreatePasswordForLinkShareProcessed();
    void slotLinkShareRequiresPassword(const QString &message);

protected:
    void changeEvent(QEvent *event) override;

private:
    void setupForm();
    void fillHeader();
    void showSharingUi();
    void initShareManager();
    void initLinkShareWidget();
    ShareLinkWidget *addLinkShareWidget(const QSharedPointer<LinkShare> &linkShare);
    ShareLinkWidget *makeLinkRow();
    /// Enables the sharing widgets exactly while the account is connected.
    void applyAccountState();

    QPointer<AccountState> _accountState;
    AccountPtr _account;
    QString _sharePath;
    QString _localPath;
    SharePermissions _maxSharingPermissions;
    QByteArray _numericFileId;
    QString _privateLinkUrl;
    ShareDialogStartPage _startPage;
    ShareManager *_manager = nullptr;
    QList<ShareLinkWidget *> _linkWidgetList;
    ShareLinkWidget *_emptyShareLinkWidget = nullptr;
    ShareUserGroupWidget *_userGroupWidget = nullptr;
    bool _sharingUiShown = false;

    QVBoxLayout *_verticalLayout = nullptr;
    QGridLayout *_gridLayout = nullptr;
    QLabel *_labelIcon = nullptr;
    QLabel *_labelName = nullptr;
    QLabel *_labelSharePath = nullptr;
    QScrollArea *_scrollArea = nullptr;
};

} // namespace FHC
