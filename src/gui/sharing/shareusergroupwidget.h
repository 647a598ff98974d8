#pragma once

#include "network/account.h"
#include "sharing/sharemanager.h"
#include "sharing/shareemodel.h"

#include <QModelIndex>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QCompleter;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QProgressIndicator;

namespace FHC {

class ShareUserLine;

/**
 * The upper half of the share dialog: the search for recipients, and the
 * list of the item's user, group, e-mail, remote and conversation shares in
 * the dialog's scroll area. Every change rebuilds the whole list.
 */
class ShareUserGroupWidget : public QWidget
{
    Q_OBJECT
public:
    ShareUserGroupWidget(AccountPtr account, const QString &sharePath, const QString &localPath, SharePermissions maxSharingPermissions,
        const QString &privateLinkUrl, QWidget *parent = nullptr);
    ~ShareUserGroupWidget() override;

    void activateShareeLineEdit();
    /// The pause after the last keystroke before a search starts (600 ms unless set).
    void setSearchPause(int msec) { _completionTimer.setInterval(msec); }
    QCompleter *completer() const { return _completer; }

signals:
    void togglePublicLinkShare(bool);
    void styleChanged();

public slots:
    void getShares();
    void slotShareCreated(const QSharedPointer<FHC::Share> &share);
    void slotStyleChanged();

private slots:
    void slotSharesFetched(const QList<QSharedPointer<FHC::Share>> &shares);
    void on_shareeLineEdit_textChanged(const QString &text);
    void searchForSharees(FHC::ShareeModel::LookupMode lookupMode);
    void slotLineEditTextEdited(const QString &text);
    void slotLineEditReturn();
    void slotCompleterActivated(const QModelIndex &index);
    void slotCompleterHighlighted(const QModelIndex &index);
    void slotShareesReady();
    void slotAdjustScrollWidgetSize();
    void slotPrivateLinkShare();
    void displayError(int code, const QString &message);
    void slotPrivateLinkOpenBrowser();
    void slotPrivateLinkCopy();
    void slotPrivateLinkEmail();

private:
    void setupForm();
    void customizeStyle();
    /// Asks for an e-mail share's password until one is given; empty `accepted` false on cancel.
    void askEmailSharePassword(const QSharedPointer<Sharee> &sharee);
    void createShare(const QSharedPointer<Sharee> &sharee, const QString &password);
    /// The private link, when it is an address that may be handed to the desktop.
    bool privateLinkUsable() const;

    QLabel *_mainOwnerLabel = nullptr;
    QLineEdit *_shareeLineEdit = nullptr;
    QToolButton *_confirmShare = nullptr;
    QLabel *_errorLabel = nullptr;

    QScrollArea *_parentScrollArea = nullptr;
    AccountPtr _account;
    QString _sharePath;
    QString _localPath;
    SharePermissions _maxSharingPermissions;
    QString _privateLinkUrl;
    QCompleter *_completer = nullptr;
    ShareeModel *_completerModel = nullptr;
    QTimer _completionTimer;
    bool _isFile = false;
    bool _disableCompleterActivated = false;
    ShareManager *_manager = nullptr;
    QProgressIndicator *_pi_sharee = nullptr;
    QString _lastCreatedShareId;
    QString _searchText; // of the search under way or last answered
};

} // namespace FHC
