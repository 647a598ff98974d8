#pragma once

#include "network/account.h"
#include "sharing/linkshare.h"

#include <QWidget>

class QAction;
class QActionGroup;
class QDateEdit;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTextEdit;
class QToolButton;
class QWidgetAction;
class QProgressIndicator;

namespace FHC {

class ElidedLabel;

/**
 * One public-link row of the share dialog. With a link it copies its URL and
 * offers, in its options menu, the link's name, rights, note, password,
 * expiry and deletion; without one it is the row whose button asks for a new
 * link. Each change goes through the link share; a busy indicator stands in
 * for the confirming button until the share answers.
 */
class ShareLinkWidget : public QWidget
{
    Q_OBJECT
public:
    ShareLinkWidget(AccountPtr account, const QString &sharePath, const QString &localPath, SharePermissions maxSharingPermissions,
        QWidget *parent = nullptr);
    ~ShareLinkWidget() override;

    QSharedPointer<LinkShare> getLinkShare() const { return _linkShare; }
    void setLinkShare(QSharedPointer<LinkShare> linkShare);
    void focusPasswordLineEdit();
    void setupUiOptions();
    /// The options menu, once the row holds a link.
    QMenu *optionsMenu() const { return _linkContextMenu; }

signals:
    void createLinkShare();
    void deleteLinkShare();
    void createPassword(const QString &password);
    void createPasswordProcessed();

public slots:
    void slotToggleShareLinkAnimation(bool start);
    void slotServerError(int code, const QString &message);
    void slotDeleteShareFetched();
    void slotCreateShareRequiresPassword(const QString &message);
    void slotStyleChanged();

private slots:
    void slotCreateShareLink(bool clicked);
    void slotCopyLinkShare(bool clicked) const;
    void slotCreatePassword();
    void slotPasswordSet();
    void slotPasswordSetError(int code, const QString &message);
    void slotCreateNote();
    void slotNoteSet();
    void slotSetExpireDate();
    void slotExpireDateSet();
    void slotLinkContextMenuActionTriggered(QAction *action);
    void slotCreateLabel();
    void slotLabelSet();

private:
    void setupForm();
    void togglePasswordOptions(bool enable);
    void toggleExpireDateOptions(bool enable);
    void toggleNoteOptions(bool enable);
    void toggleButtonAnimation(QToolButton *button, QProgressIndicator *progressIndicator, const QAction *checkedAction) const;
    /// Every option's busy indicator stopped and its button back, as after an answer.
    void stopOptionAnimations();
    void displayShareLinkLabel();
    void confirmAndDeleteShare();
    QString shareName() const;
    void customizeStyle();
    /// The expiry editor's range: from tomorrow, up to the server's day count when it gives one.
    void setExpireDateRange();

    AccountPtr _account;
    QString _sharePath;
    QString _localPath;
    QSharedPointer<LinkShare> _linkShare;
    bool _isFile;
    bool _namesSupported = true;

    QMenu *_linkContextMenu = nullptr;
    QAction *_readOnlyLinkAction = nullptr;
    QAction *_allowEditingLinkAction = nullptr;
    QAction *_allowUploadEditingLinkAction = nullptr;
    QAction *_allowUploadLinkAction = nullptr;
    QAction *_passwordProtectLinkAction = nullptr;
    QAction *_expirationDateLinkAction = nullptr;
    QAction *_unshareLinkAction = nullptr;
    QAction *_addAnotherLinkAction = nullptr;
    QAction *_noteLinkAction = nullptr;
    QWidgetAction *_linkTextAction = nullptr;
    QLineEdit *_linkTextEdit = nullptr;
    QToolButton *_linkTextConfirmButton = nullptr;
    QProgressIndicator *_linkTextProgressIndicator = nullptr;
    ElidedLabel *_shareLinkElidedLabel = nullptr;

    QHBoxLayout *_horizontalLayout = nullptr;
    QLabel *_shareLinkIconLabel = nullptr;
    QLabel *_shareLinkLabel = nullptr;
    QProgressIndicator *_sharelinkProgressIndicator = nullptr;
    QPushButton *_enableShareLink = nullptr;
    QToolButton *_shareLinkToolButton = nullptr;
    QLabel *_noteLabel = nullptr;
    QTextEdit *_textEditNote = nullptr;
    QToolButton *_confirmNote = nullptr;
    QProgressIndicator *_noteProgressIndicator = nullptr;
    QLabel *_passwordLabel = nullptr;
    QLineEdit *_lineEditPassword = nullptr;
    QToolButton *_confirmPassword = nullptr;
    QProgressIndicator *_passwordProgressIndicator = nullptr;
    QLabel *_expirationLabel = nullptr;
    QDateEdit *_calendar = nullptr;
    QToolButton *_confirmExpirationDate = nullptr;
    QProgressIndicator *_expirationDateProgressIndicator = nullptr;
    QLabel *_errorLabel = nullptr;
};

} // namespace FHC
