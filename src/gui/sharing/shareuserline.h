/*
 * Declares the widget for one row of a share list. The row holds its share by shared pointer, and
 * the private slots and helpers below work on that share and on the controls kept as member
 * pointers. Deletion is split over two slots, one for the server's answer and one for the end of
 * the animation, so a deleted share's row can still exist for a while. The signals tell the
 * surroundings when the row has visually gone and when it wants another size.
 */
#pragma once

#include "network/account.h"
#include "sharing/profilepagemenu.h"
#include "sharing/usergroupshare.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

// Only pointers to these types appear below, so declarations are enough and files that include
// this header do not pull in the widget headers.
class QAction;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QTextEdit;
class QToolButton;
class QProgressIndicator;

namespace FHC {

class ElidedLabel;

/**
 * One share with a user, group, e-mail address, remote user or conversation:
 * its avatar, name, permissions and the note, password and expiry panels.
 * Every change goes through the share; the row follows its answers and
 * folds itself away once the server has deleted the share.
 */
class ShareUserLine : public QWidget
{
    Q_OBJECT
public:
    // Unlike isFile, maxSharingPermissions has no member that keeps it, so whatever depends on it
    // has to be settled during construction.
    ShareUserLine(AccountPtr account, QSharedPointer<UserGroupShare> share, SharePermissions maxSharingPermissions, bool isFile,
        QWidget *parent = nullptr);
    ~ShareUserLine() override;

    // Shares ownership under the base type: a caller that keeps the result keeps the share object
    // alive even after the row is destroyed.
    QSharedPointer<Share> share() const;
    /// How long rows fold away after their share was deleted (500 ms unless set); for tests.
    static void setFoldAwayDuration(int msec);
    // Points at a member held by value, so callers must neither delete it nor use it after the row
    // is gone.
    ProfilePageMenu *profilePageMenu() { return &_profilePageMenu; }

signals:
    void visualDeletionDone();
    void resizeRequested();

public slots:
    void slotStyleChanged();
    void focusPasswordLineEdit();

private slots:
    void on_deleteShareButton_clicked();
    void slotPermissionsChanged();
    void slotEditPermissionsChanged();
    void slotPasswordCheckboxChanged();
    void slotDeleteAnimationFinished();
    void refreshPasswordOptions();
    void refreshPasswordLineEditPlaceholder();
    void slotPasswordSet();
    void slotPasswordSetError(int statusCode, const QString &message);
    void slotShareDeleted();
    void slotPermissionsSet();
    void slotAvatarLoaded(QImage avatar);
    void setPasswordConfirmed();
    void slotLineEditPasswordReturnPressed();
    void slotConfirmPasswordClicked();
    void onAvatarContextMenu(const QPoint &globalPosition);
    // Takes the same arguments as UserGroupShare::noteSetError. That signal is separate from
    // serverError, so a failed note needs its own connection to reach the row.
    void slotServerError(int code, const QString &message);

private:
    void setupForm();
    void loadAvatar();
    void setDefaultAvatar(int avatarSize);
    void customizeStyle();
    QColor backgroundColorForShareeType(Sharee::Type type) const;
    QPixmap pixmapForShareeType(Sharee::Type type, const QColor &backgroundColor) const;
    void displayPermissions();
    void showNoteOptions(bool show);
    void toggleNoteOptions(bool enable);
    void onNoteConfirmButtonClicked();
    void setNote(const QString &note);
    // Without a date the default is a null QDate, for which isValid() is false.
    void showExpireDateOptions(bool show, const QDate &initialDate = QDate());
    void toggleExpireDateOptions(bool enable);
    void setExpireDate();
    void togglePasswordSetProgressAnimation(bool show);
    void enableProgessIndicatorAnimation(bool enable);
    void disableProgessIndicatorAnimation();
    bool enforceExpirationDateForShare(Share::ShareType type) const;
    QDate maxExpirationDateForShare(Share::ShareType type, const QDate &fallbackDate) const;
    bool passwordChecked() const;

    AccountPtr _account;
    // Kept as the derived type because the note and the expiry date are declared in
    // UserGroupShare.
    QSharedPointer<UserGroupShare> _share;
    bool _isFile;
    ProfilePageMenu _profilePageMenu;

    // The actions and widgets from here on start as null, so nothing may use one before it has
    // been created.
    QAction *_permissionReshare = nullptr;
    QAction *_deleteShareButton = nullptr;
    QAction *_permissionCreate = nullptr;
    QAction *_permissionChange = nullptr;
    QAction *_permissionDelete = nullptr;
    QAction *_noteLinkButton = nullptr;
    QAction *_expirationDateLinkButton = nullptr;
    QAction *_passwordProtectLinkButton = nullptr;
    QMenu *_menu = nullptr;

    QLabel *_avatar = nullptr;
    ElidedLabel *_sharedWith = nullptr;
    QProgressIndicator *_progressIndicator = nullptr;
    QCheckBox *_permissionsEdit = nullptr;
    QToolButton *_permissionToolButton = nullptr;
    QLabel *_noteLabel = nullptr;
    QTextEdit *_noteTextEdit = nullptr;
    QToolButton *_noteConfirmButton = nullptr;
    QLabel *_passwordLabel = nullptr;
    QLineEdit *_lineEditPassword = nullptr;
    QToolButton *_confirmPassword = nullptr;
    QProgressIndicator *_passwordProgressIndicator = nullptr;
    QLabel *_expirationLabel = nullptr;
    QDateEdit *_calendar = nullptr;
    QLabel *_errorLabel = nullptr;
};

} // namespace FHC
