/*
 * Shows a single share as a row of controls and turns the user's actions into calls on the share
 * object. A handler reads the controls and calls one of the share's setters; the share's signals
 * report the outcome, and the connected slots bring the controls back in line with what the share
 * holds. Changing permissions or unsharing disables the row until an answer arrives, while edits
 * of note, date or password run a progress indicator. Which menu entries exist depends on the
 * share type, on file or folder and on the server's capabilities, so code that uses an optional
 * entry must check for it or sit behind the same condition. Once the share is reported deleted,
 * the row folds up, tells its listeners and deletes itself.
 */
#include "sharing/shareuserline.h"

#include "config/theme.h"
#include "desktop/qprogressindicator.h"
#include "network/jobs/avatarjob.h"
#include "settings/elidedlabel.h"
#include "sharing/avatareventfilter.h"
#include "sharing/sharinglogging.h"
#include "sharing/sharingstyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace FHC {

namespace {
    // Milliseconds. One value for the whole process, not one per row; setFoldAwayDuration()
    // changes it.
    int s_foldAwayDuration = 500;
    // Side of the square avatar in pixels. Half of it, 18, serves as corner radius, letter size
    // and icon size, so the number should stay even.
    const int avatarSize = 36;

    // The common minimum width lines up the fields of the note, password and expiry rows, which
    // sit in separate layouts.
    QLabel *fixedLabel(const QString &name, const QString &text, QWidget *parent)
    {
        auto label = new QLabel(text, parent);
        label->setObjectName(name);
        label->setMinimumWidth(78);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return label;
    }

    // The menu owns the returned action. It starts unchecked, so the caller has to set the state
    // that matches the share.
    QAction *checkable(QMenu *menu, const QString &name, const QString &text)
    {
        auto action = menu->addAction(text);
        action->setObjectName(name);
        action->setCheckable(true);
        return action;
    }
}

// The parameters are moved from, so the profile menu is built from the members `_account` and
// `_share`. Members are initialised in the order of their declaration, not of this list: both must
// stay declared ahead of `_profilePageMenu`. The share must not be null, as it is dereferenced
// right here.
ShareUserLine::ShareUserLine(AccountPtr account, QSharedPointer<UserGroupShare> share, SharePermissions maxSharingPermissions, bool isFile,
    QWidget *parent)
    : QWidget(parent)
    , _account(std::move(account))
    , _share(std::move(share))
    , _isFile(isFile)
    , _profilePageMenu(_account, _share->getShareWith()->shareWith())
{
    // Has to run first: everything below works on the widgets it creates.
    setupForm();
    const auto sharee = _share->getShareWith();
    _sharedWith->setElideMode(Qt::ElideRight);
    // Must be set before loadAvatar() runs, because the default avatar's colour is computed from
    // this text.
    _sharedWith->setText(sharee->format());

    // For a file the update right is enough. For a folder "Can edit" stands for update, create and
    // delete together: a maximum of read, update and create leaves the box disabled, though the
    // single menu entries for change and create stay usable.
    const bool mayEdit = maxSharingPermissions.testFlag(SharePermissionUpdate)
        && (_isFile || (maxSharingPermissions.testFlag(SharePermissionCreate) && maxSharingPermissions.testFlag(SharePermissionDelete)));
    _permissionsEdit->setEnabled(mayEdit);

    // `clicked` here and `triggered` on the menu entries fire for the user's actions but not for
    // setCheckState() or setChecked(). That lets displayPermissions() update the controls without
    // sending the permissions out again.
    connect(_permissionsEdit, &QAbstractButton::clicked, this, &ShareUserLine::slotEditPermissionsChanged);
    connect(_noteConfirmButton, &QAbstractButton::clicked, this, &ShareUserLine::onNoteConfirmButtonClicked);
    // Unlike `clicked`, this signal also fires when code changes the date, which is why
    // showExpireDateOptions() blocks the editor's signals while it fills it.
    connect(_calendar, &QDateEdit::dateChanged, this, &ShareUserLine::setExpireDate);
    connect(_share.data(), &UserGroupShare::noteSet, this, &ShareUserLine::disableProgessIndicatorAnimation);
    connect(_share.data(), &UserGroupShare::noteSetError, this, &ShareUserLine::slotServerError);
    connect(_share.data(), &UserGroupShare::expireDateSet, this, &ShareUserLine::disableProgessIndicatorAnimation);
    connect(_confirmPassword, &QAbstractButton::clicked, this, &ShareUserLine::slotConfirmPasswordClicked);
    connect(_lineEditPassword, &QLineEdit::returnPressed, this, &ShareUserLine::slotLineEditPasswordReturnPressed);

    _menu = new QMenu(this);
    _menu->setObjectName(QStringLiteral("shareUserLineMenu"));
    _permissionReshare = checkable(_menu, QStringLiteral("reshareAction"), tr("Can reshare"));
    // An entry beyond the allowed maximum is still shown, but disabled.
    // slotEditPermissionsChanged() relies on this enabled state to know which rights it may ask
    // for.
    _permissionReshare->setEnabled(maxSharingPermissions.testFlag(SharePermissionShare));
    connect(_permissionReshare, &QAction::triggered, this, &ShareUserLine::slotPermissionsChanged);

    const Share::ShareType type = _share->getShareType();
    showNoteOptions(false);
    // E-mail and conversation shares get no note entry, and their note row stays hidden.
    if (type != Share::TypeEmail && type != Share::TypeRoom) {
        _noteLinkButton = checkable(_menu, QStringLiteral("noteAction"), tr("Note to recipient"));
        connect(_noteLinkButton, &QAction::triggered, this, [this](bool checked) { toggleNoteOptions(checked); });
        if (!_share->getNote().isEmpty()) {
            _noteLinkButton->setChecked(true);
            showNoteOptions(true);
        }
    }

    showExpireDateOptions(false);
    // Without this entry, as for e-mail shares, nothing here opens the expiry row.
    if (type != Share::TypeEmail) {
        _expirationDateLinkButton = checkable(_menu, QStringLiteral("expiryAction"), tr("Set expiration date"));
        connect(_expirationDateLinkButton, &QAction::triggered, this, [this](bool checked) { toggleExpireDateOptions(checked); });
        const QDate expireDate = _share->getExpireDate();
        if (expireDate.isValid()) {
            _expirationDateLinkButton->setChecked(true);
            showExpireDateOptions(true, expireDate);
        }
    }

    _menu->addSeparator();
    _deleteShareButton = _menu->addAction(QIcon::fromTheme(QStringLiteral("user-trash"), QIcon(QStringLiteral(":/client/theme/delete.svg"))), tr("Unshare"));
    _deleteShareButton->setObjectName(QStringLiteral("unshareAction"));
    connect(_deleteShareButton, &QAction::triggered, this, &ShareUserLine::on_deleteShareButton_clicked);

    // These three entries exist for folders only. Code that touches them has to test `_isFile`
    // first, as displayPermissions() and both permission slots do.
    if (!_isFile) {
        _permissionCreate = checkable(_menu, QStringLiteral("createAction"), tr("Can create"));
        _permissionCreate->setEnabled(maxSharingPermissions.testFlag(SharePermissionCreate));
        _permissionChange = checkable(_menu, QStringLiteral("changeAction"), tr("Can change"));
        _permissionChange->setEnabled(maxSharingPermissions.testFlag(SharePermissionUpdate));
        _permissionDelete = checkable(_menu, QStringLiteral("deleteAction"), tr("Can delete"));
        _permissionDelete->setEnabled(maxSharingPermissions.testFlag(SharePermissionDelete));
        for (auto action : { _permissionCreate, _permissionChange, _permissionDelete })
            connect(action, &QAction::triggered, this, &ShareUserLine::slotPermissionsChanged);
    }

    const auto &capabilities = _account->capabilities();
    // A password that is already set brings up the entry even where the server has password
    // protection for e-mail shares switched off, so that it can still be replaced or removed.
    if (type == Share::TypeEmail && (_share->isPasswordSet() || capabilities.shareEmailPasswordEnabled())) {
        _passwordProtectLinkButton = checkable(_menu, QStringLiteral("passwordAction"), tr("Password protect"));
        _passwordProtectLinkButton->setChecked(_share->isPasswordSet());
        // With a password set and passwords enforced, the entry is ticked and locked: the password
        // can be changed but not taken away. With none set, it stays usable so that one can be
        // added.
        _passwordProtectLinkButton->setEnabled(!_share->isPasswordSet() || !capabilities.shareEmailPasswordEnforced());
        connect(_passwordProtectLinkButton, &QAction::triggered, this, &ShareUserLine::slotPasswordCheckboxChanged);
        refreshPasswordLineEditPlaceholder();
        connect(_share.data(), &Share::passwordSet, this, &ShareUserLine::slotPasswordSet);
        connect(_share.data(), &Share::passwordSetError, this, &ShareUserLine::slotPasswordSetError);
    }

    // Called for all share types, since setupForm() leaves the password row visible; for types
    // other than e-mail this hides it.
    refreshPasswordOptions();
    _errorLabel->hide();

    _permissionToolButton->setMenu(_menu);
    _permissionToolButton->setPopupMode(QToolButton::InstantPopup);
    _passwordProgressIndicator->setVisible(false);
    // Needs the menu entries above, folder ones included, because it sets their check marks.
    displayPermissions();

    // For remote shares on servers before 9.1.0 the menu button goes as well, which puts note,
    // expiry and "Unshare" out of reach in this row.
    if (type == Share::TypeRemote && _account->serverVersionInt() < Account::makeServerVersion(9, 1, 0)) {
        _permissionReshare->setVisible(false);
        _permissionToolButton->setVisible(false);
    }

    connect(_share.data(), &Share::permissionsSet, this, &ShareUserLine::slotPermissionsSet);
    connect(_share.data(), &Share::shareDeleted, this, &ShareUserLine::slotShareDeleted);
    connect(_share.data(), &Share::serverError, this, &ShareUserLine::slotServerError);
    // Hides the entry without clearing its check mark. A share that already holds the reshare
    // right therefore keeps it when slotPermissionsChanged() collects the ticked entries.
    if (!capabilities.shareResharing())
        _permissionReshare->setVisible(false);

    auto filter = new AvatarEventFilter(_avatar);
    _avatar->installEventFilter(filter);
    connect(filter, &AvatarEventFilter::contextMenu, this, &ShareUserLine::onAvatarContextMenu);
    loadAvatar();
    customizeStyle();
}

// Asks the parent to repaint the area the row covered. A row without a parent is allowed.
ShareUserLine::~ShareUserLine()
{
    if (auto parent = parentWidget())
        parent->update();
}

// Builds the rows from top to bottom: sharee and permissions, note, password, expiry, error. The
// widgets are children of this object and the inner layouts belong to the vertical one, so nothing
// needs deleting by hand. Texts and visibility are provisional; the constructor sets them
// according to the share.
void ShareUserLine::setupForm()
{
    setObjectName(QStringLiteral("FHC__ShareUserLine"));
    resize(899, 310);
    setMinimumWidth(360);
    setAutoFillBackground(false);

    auto vertical = new QVBoxLayout(this);
    vertical->setObjectName(QStringLiteral("verticalLayout"));

    auto first = new QHBoxLayout;
    first->setObjectName(QStringLiteral("horizontalLayout_2"));
    first->setContentsMargins(-1, -1, 0, -1);
    _avatar = new QLabel(this);
    _avatar->setObjectName(QStringLiteral("avatar"));
    _avatar->setMinimumSize(40, 40);
    _avatar->setAlignment(Qt::AlignCenter);
    _sharedWith = new ElidedLabel(tr("Username"), this);
    _sharedWith->setObjectName(QStringLiteral("sharedWith"));
    // The name comes from outside this widget, so any markup in it is shown literally instead of
    // being rendered.
    _sharedWith->setTextFormat(Qt::PlainText);
    _progressIndicator = new QProgressIndicator(this);
    _progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    _permissionsEdit = new QCheckBox(tr("Can edit"), this);
    _permissionsEdit->setObjectName(QStringLiteral("permissionsEdit"));
    // A folder share may hold part of the editing rights: the box shows that as its third state.
    _permissionsEdit->setTristate(true);
    _permissionToolButton = new QToolButton(this);
    _permissionToolButton->setObjectName(QStringLiteral("permissionToolButton"));
    _permissionToolButton->setIcon(QIcon(QStringLiteral(":/client/theme/more.svg")));
    _permissionToolButton->setAutoRaise(true);
    first->addWidget(_avatar);
    first->addWidget(_sharedWith);
    first->addWidget(_progressIndicator);
    first->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    first->addWidget(_permissionsEdit);
    first->addWidget(_permissionToolButton);
    vertical->addLayout(first);

    auto note = new QHBoxLayout;
    note->setObjectName(QStringLiteral("horizontalLayout_3"));
    note->setSizeConstraint(QLayout::SetMinimumSize);
    _noteLabel = fixedLabel(QStringLiteral("noteLabel"), tr("Note:"), this);
    _noteTextEdit = new QTextEdit(this);
    _noteTextEdit->setObjectName(QStringLiteral("noteTextEdit"));
    _noteTextEdit->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    _noteTextEdit->setMinimumSize(0, 0);
    // Pasted text loses its formatting, which matches onNoteConfirmButtonClicked(), where the note
    // is read as plain text.
    _noteTextEdit->setAcceptRichText(false);
    _noteConfirmButton = new QToolButton(this);
    _noteConfirmButton->setObjectName(QStringLiteral("noteConfirmButton"));
    _noteConfirmButton->setText(QStringLiteral("…"));
    _noteConfirmButton->setIcon(QIcon(QStringLiteral(":/client/theme/confirm.svg")));
    _noteConfirmButton->setAutoRaise(true);
    note->addWidget(_noteLabel);
    note->addWidget(_noteTextEdit);
    note->addWidget(_noteConfirmButton);
    vertical->addLayout(note);

    auto password = new QHBoxLayout;
    password->setObjectName(QStringLiteral("passwordElementsLayout"));
    _passwordLabel = fixedLabel(QStringLiteral("passwordLabel"), tr("Password:"), this);
    _passwordLabel->setIndent(0);
    _lineEditPassword = new QLineEdit(this);
    _lineEditPassword->setObjectName(QStringLiteral("lineEdit_password"));
    _lineEditPassword->setEchoMode(QLineEdit::Password);
    _confirmPassword = new QToolButton(this);
    _confirmPassword->setObjectName(QStringLiteral("confirmPassword"));
    _confirmPassword->setMinimumSize(28, 28);
    _confirmPassword->setText(QStringLiteral("…"));
    _confirmPassword->setIcon(QIcon(QStringLiteral(":/client/theme/confirm.svg")));
    _passwordProgressIndicator = new QProgressIndicator(this);
    _passwordProgressIndicator->setObjectName(QStringLiteral("passwordProgressIndicator"));
    _passwordProgressIndicator->setMinimumSize(28, 28);
    password->addWidget(_passwordLabel);
    password->addWidget(_lineEditPassword);
    password->addWidget(_confirmPassword);
    password->addWidget(_passwordProgressIndicator);
    vertical->addLayout(password);

    auto expiry = new QHBoxLayout;
    expiry->setObjectName(QStringLiteral("horizontalLayout_4"));
    _expirationLabel = fixedLabel(QStringLiteral("expirationLabel"), tr("Expires:"), this);
    _calendar = new QDateEdit(this);
    _calendar->setObjectName(QStringLiteral("calendar"));
    expiry->addWidget(_expirationLabel);
    expiry->addWidget(_calendar);
    vertical->addLayout(expiry);

    auto error = new QHBoxLayout;
    error->setObjectName(QStringLiteral("horizontalLayout_5"));
    _errorLabel = new QLabel(QStringLiteral("Placeholder for Error text"), this);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    // Messages passed in by the error slots are shown literally, not interpreted as rich text.
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setWordWrap(true);
    _errorLabel->setMinimumSize(0, 0);
    // Near-white text, fainter when disabled, meant for the band that customizeStyle() paints in
    // the window's text colour. The band appears only because the label fills its own background.
    QPalette errorPalette = _errorLabel->palette();
    for (const auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText }) {
        errorPalette.setColor(QPalette::Active, role, QColor(255, 255, 255, 200));
        errorPalette.setColor(QPalette::Inactive, role, QColor(255, 255, 255, 200));
        errorPalette.setColor(QPalette::Disabled, role, QColor(255, 255, 255, 115));
    }
    _errorLabel->setPalette(errorPalette);
    _errorLabel->setAutoFillBackground(true);
    error->addWidget(_errorLabel);
    vertical->addLayout(error);
}

QSharedPointer<Share> ShareUserLine::share() const
{
    return _share;
}

// Affects animations started afterwards, in any row; one already running keeps its duration.
void ShareUserLine::setFoldAwayDuration(int msec)
{
    s_foldAwayDuration = msec;
}

// False also when the share has no password entry, so callers need no null check of their own.
bool ShareUserLine::passwordChecked() const
{
    return _passwordProtectLinkButton && _passwordProtectLinkButton->isChecked();
}

// Sets the controls from the share, never the other way round. Read and update on a file tick "Can
// edit"; the same rights on a folder give the partial state, since create and delete are missing;
// read alone clears the box. If not even read is held, the box keeps its previous state.
void ShareUserLine::displayPermissions()
{
    const SharePermissions perm = _share->getPermissions();
    const bool update = perm.testFlag(SharePermissionUpdate);
    const bool createAndDelete = perm.testFlag(SharePermissionCreate) && perm.testFlag(SharePermissionDelete);
    const bool anyWrite = update || perm.testFlag(SharePermissionCreate) || perm.testFlag(SharePermissionDelete);
    if (update && (_isFile || createAndDelete))
        _permissionsEdit->setCheckState(Qt::Checked);
    else if (!_isFile && anyWrite)
        _permissionsEdit->setCheckState(Qt::PartiallyChecked);
    else if (perm.testFlag(SharePermissionRead))
        _permissionsEdit->setCheckState(Qt::Unchecked);

    // Both ways: the entry never shows a reshare right the share does not hold.
    _permissionReshare->setChecked(perm.testFlag(SharePermissionShare));

    if (!_isFile) {
        _permissionCreate->setChecked(perm.testFlag(SharePermissionCreate));
        _permissionChange->setChecked(perm.testFlag(SharePermissionUpdate));
        _permissionDelete->setChecked(perm.testFlag(SharePermissionDelete));
    }
}

// Turns the "Can edit" box into a full set of permissions, starting from read. The row stays
// disabled until slotPermissionsSet() or slotServerError() enables it again, so no second change
// can start meanwhile.
void ShareUserLine::slotEditPermissionsChanged()
{
    setEnabled(false);
    // A tristate box steps from unchecked to partial to checked on successive clicks. The partial
    // state only reports a mixture and can't be requested, so a click on an unchecked box is taken
    // as a wish for full editing.
    if (_permissionsEdit->checkState() == Qt::PartiallyChecked)
        _permissionsEdit->setCheckState(Qt::Checked);

    SharePermissions permissions = SharePermissionRead;
    if (_permissionsEdit->checkState() == Qt::Checked) {
        if (_isFile) {
            permissions |= SharePermissionUpdate;
        } else {
            // An action's enabled state is independent of the row just disabled above; it still
            // tells what the maximum permissions allow. If delete isn't allowed, ticking the box
            // asks for update and create only, and the answer then shows as partial.
            if (_permissionChange->isEnabled())
                permissions |= SharePermissionUpdate;
            if (_permissionCreate->isEnabled())
                permissions |= SharePermissionCreate;
            if (_permissionDelete->isEnabled())
                permissions |= SharePermissionDelete;
        }
    }
    // A change of "Can edit" keeps the reshare right the entry shows, for folders as for files.
    if (_permissionReshare->isEnabled() && _permissionReshare->isChecked())
        permissions |= SharePermissionShare;
    _share->setPermissions(permissions);
}

// The counterpart for the menu entries: collects the ticked ones into a complete new set, because
// the share is given all permissions at once and not a difference. With "Can change" and "Can
// create" ticked on a folder, it sends read, update and create.
void ShareUserLine::slotPermissionsChanged()
{
    setEnabled(false);
    SharePermissions permissions = SharePermissionRead;
    if (_permissionReshare->isChecked())
        permissions |= SharePermissionShare;
    if (_isFile) {
        // A file has no "Can change" entry, so its update right is taken from the box.
        if (_permissionsEdit->checkState() == Qt::Checked)
            permissions |= SharePermissionUpdate;
    } else {
        if (_permissionChange->isChecked())
            permissions |= SharePermissionUpdate;
        if (_permissionCreate->isChecked())
            permissions |= SharePermissionCreate;
        if (_permissionDelete->isChecked())
            permissions |= SharePermissionDelete;
    }
    _share->setPermissions(permissions);
}

// Shows the permissions the share now holds, which need not be those asked for, before the user
// can act again.
void ShareUserLine::slotPermissionsSet()
{
    displayPermissions();
    setEnabled(true);
}

// Handles failed notes as well as the share's general errors. It must undo whatever a handler may
// have started: the disabled row and the running indicator.
void ShareUserLine::slotServerError(int code, const QString &message)
{
    qCWarning(lcSharing) << "Error from server" << code << message;
    // The controls show again what the share holds, and the row is usable again.
    displayPermissions();
    setEnabled(true);
    enableProgessIndicatorAnimation(false);
    _errorLabel->setText(message);
    _errorLabel->show();
    emit resizeRequested();
}

// Opening loads the note held by the share, so text typed earlier but not confirmed is replaced.
// Listeners are told last, when the row's new height is settled.
void ShareUserLine::showNoteOptions(bool show)
{
    _noteLabel->setVisible(show);
    _noteTextEdit->setVisible(show);
    _noteConfirmButton->setVisible(show);
    if (show) {
        _noteTextEdit->setPlainText(_share->getNote());
        _noteTextEdit->setFocus();
    }
    emit resizeRequested();
}

// Unticking clears the share's note at once. Ticking only opens the editor; nothing is sent until
// the confirm button is clicked.
void ShareUserLine::toggleNoteOptions(bool enable)
{
    showNoteOptions(enable);
    if (!enable)
        setNote(QString());
}

void ShareUserLine::onNoteConfirmButtonClicked()
{
    setNote(_noteTextEdit->toPlainText());
}

// The indicator started here stops on `noteSet` or, after a failure, in slotServerError().
void ShareUserLine::setNote(const QString &note)
{
    enableProgessIndicatorAnimation(true);
    _share->setNote(note);
}

// E-mail shares follow the server's rule for public links, remote shares have their own, and the
// remaining types use the internal one. maxExpirationDateForShare() has to pick by the same
// grouping, or a limit would be enforced with another type's number of days.
bool ShareUserLine::enforceExpirationDateForShare(Share::ShareType type) const
{
    const auto &capabilities = _account->capabilities();
    switch (type) {
    case Share::TypeEmail:
        return capabilities.sharePublicLinkEnforceExpireDate();
    case Share::TypeRemote:
        return capabilities.shareRemoteEnforceExpireDate();
    default:
        return capabilities.shareInternalEnforceExpireDate();
    }
}

// Counts from today: a limit of 7 days on 1 March gives 8 March. Zero or a negative number means
// no usable limit, and the fallback is returned.
QDate ShareUserLine::maxExpirationDateForShare(Share::ShareType type, const QDate &fallbackDate) const
{
    const auto &capabilities = _account->capabilities();
    int days = 0;
    switch (type) {
    case Share::TypeEmail:
        days = capabilities.sharePublicLinkExpireDateDays();
        break;
    case Share::TypeRemote:
        days = capabilities.shareRemoteExpireDateDays();
        break;
    default:
        days = capabilities.shareInternalExpireDateDays();
        break;
    }
    return days > 0 ? QDate::currentDate().addDays(days) : fallbackDate;
}

// Shows or hides the expiry row. Showing it also hands the resulting date to the share, including
// when the constructor opens the row for a date already set; hiding changes nothing on the share.
void ShareUserLine::showExpireDateOptions(bool show, const QDate &initialDate)
{
    _expirationLabel->setVisible(show);
    _calendar->setVisible(show);
    if (show) {
        // The editor's own moves while its range is set are not the user's choice.
        const QSignalBlocker blocker(_calendar);
        // Tomorrow is the earliest choice. It doubles as the default when no valid initial date is
        // given, as when the user ticks the menu entry.
        _calendar->setMinimumDate(QDate::currentDate().addDays(1));
        _calendar->setDate(initialDate.isValid() ? initialDate : _calendar->minimumDate());
        _calendar->setFocus();
        const Share::ShareType type = _share->getShareType();
        if (enforceExpirationDateForShare(type)) {
            // Setting the maximum after the date pulls a later date back to the limit. With a
            // limit of 1 day, minimum and maximum are both tomorrow. Passing the present maximum
            // as fallback leaves the range as it was when the server names no number of days.
            _calendar->setMaximumDate(maxExpirationDateForShare(type, _calendar->maximumDate()));
            // Where an expiry date is enforced, the entry is locked in its ticked state so that
            // the date can't be removed.
            if (_expirationDateLinkButton) {
                _expirationDateLinkButton->setChecked(true);
                _expirationDateLinkButton->setEnabled(false);
            }
        }
    }
    emit resizeRequested();
    // The blocked editor reported no change, so the date is passed on explicitly. It is read back
    // from the editor because the range may have altered it.
    if (show)
        _share->setExpireDate(_calendar->date());
}

// A null date stands for no expiry, just as the constructor reads an invalid date from the share.
void ShareUserLine::toggleExpireDateOptions(bool enable)
{
    showExpireDateOptions(enable);
    if (!enable)
        _share->setExpireDate(QDate());
}

// Runs on every date change of the editor that isn't blocked; there is no confirm step as there is
// for the note.
void ShareUserLine::setExpireDate()
{
    enableProgessIndicatorAnimation(true);
    _share->setExpireDate(_calendar->date());
}

void ShareUserLine::enableProgessIndicatorAnimation(bool enable)
{
    setBusy(_progressIndicator, enable);
}

void ShareUserLine::disableProgessIndicatorAnimation()
{
    enableProgessIndicatorAnimation(false);
}

// Eight dots hint that a password exists. Being a placeholder, they are not part of the field's
// text, so confirming an untouched field counts as empty and sends nothing.
void ShareUserLine::refreshPasswordLineEditPlaceholder()
{
    _lineEditPassword->setPlaceholderText(_share->isPasswordSet() ? QString(8, QChar(0x25CF)) : QString());
}

// The single place that decides whether the password row shows: only for an e-mail share whose
// entry is ticked. Call it after changing either the entry or the share's password.
void ShareUserLine::refreshPasswordOptions()
{
    const bool show = _share->getShareType() == Share::TypeEmail && passwordChecked();
    _passwordLabel->setVisible(show);
    _lineEditPassword->setVisible(show);
    _lineEditPassword->setEnabled(show);
    _confirmPassword->setVisible(show);
    emit resizeRequested();
}

// Confirm button and indicator take turns. When the indicator stops, the button returns only if
// the entry is still ticked, so it stays away after a password was removed.
void ShareUserLine::togglePasswordSetProgressAnimation(bool show)
{
    _confirmPassword->setVisible(!show && passwordChecked());
    _passwordProgressIndicator->setVisible(show);
    setBusy(_passwordProgressIndicator, show);
}

// Ticking only opens the field; the password is sent once confirmed. Unticking depends on the
// share: if no password was set, the typed text is dropped locally, otherwise an empty password is
// sent to remove the existing one and slotPasswordSet() closes the row.
void ShareUserLine::slotPasswordCheckboxChanged()
{
    if (passwordChecked()) {
        refreshPasswordOptions();
        // A widget counts as visible only when its parents are shown too, so the focus isn't moved
        // while the row itself is hidden.
        if (_lineEditPassword->isVisible() && _lineEditPassword->isEnabled())
            focusPasswordLineEdit();
        return;
    }
    _errorLabel->hide();
    _errorLabel->clear();
    if (!_share->isPasswordSet()) {
        _lineEditPassword->clear();
        refreshPasswordOptions();
        return;
    }
    togglePasswordSetProgressAnimation(true);
    _share->setPassword(QString());
}

// Reached from the confirm button and from the Return key. Empty input is ignored because an empty
// password is the request for removal, which belongs to unticking the entry.
void ShareUserLine::setPasswordConfirmed()
{
    if (_lineEditPassword->text().isEmpty())
        return;
    // Both ways of confirming are shut until slotPasswordSet() or slotPasswordSetError() opens
    // them, so the same password isn't sent twice.
    _lineEditPassword->setEnabled(false);
    _confirmPassword->setEnabled(false);
    _errorLabel->hide();
    _errorLabel->clear();
    togglePasswordSetProgressAnimation(true);
    _share->setPassword(_lineEditPassword->text());
}

void ShareUserLine::slotLineEditPasswordReturnPressed()
{
    setPasswordConfirmed();
}

void ShareUserLine::slotConfirmPasswordClicked()
{
    setPasswordConfirmed();
}

// Answers both setting and removing. The typed password is cleared from the field and the
// placeholder takes over. refreshPasswordOptions() must come last: after a removal the entry is
// unticked, and it disables and hides the field that was just enabled above.
void ShareUserLine::slotPasswordSet()
{
    togglePasswordSetProgressAnimation(false);
    _lineEditPassword->setEnabled(true);
    _confirmPassword->setEnabled(true);
    _lineEditPassword->clear();
    _passwordProtectLinkButton->setEnabled(!_share->isPasswordSet() || !_account->capabilities().shareEmailPasswordEnforced());
    refreshPasswordLineEditPlaceholder();
    refreshPasswordOptions();
}

// Unlike the success case, this leaves the typed text in the field, so the user can correct it
// instead of starting over.
void ShareUserLine::slotPasswordSetError(int statusCode, const QString &message)
{
    qCWarning(lcSharing) << "Error from server" << statusCode << message;
    togglePasswordSetProgressAnimation(false);
    _lineEditPassword->setEnabled(true);
    _confirmPassword->setEnabled(true);
    refreshPasswordLineEditPlaceholder();
    refreshPasswordOptions();
    focusPasswordLineEdit();
    _errorLabel->setText(message);
    _errorLabel->show();
    emit resizeRequested();
}

void ShareUserLine::focusPasswordLineEdit()
{
    _lineEditPassword->setFocus(Qt::OtherFocusReason);
}

// The row stays disabled until the deletion is reported, or until slotServerError() makes it
// usable again.
void ShareUserLine::on_deleteShareButton_clicked()
{
    setEnabled(false);
    _share->deleteShare();
}

// Shrinks the row by its maximum height. The start value has to be the actual height, since the
// property's default is a huge number and the first part of the animation would show no movement.
// Each step asks for a resize so that the surroundings can follow.
void ShareUserLine::slotShareDeleted()
{
    auto animation = new QPropertyAnimation(this, "maximumHeight", this);
    animation->setDuration(s_foldAwayDuration);
    animation->setStartValue(height());
    animation->setEndValue(0);
    connect(animation, &QAbstractAnimation::finished, this, &ShareUserLine::slotDeleteAnimationFinished);
    connect(animation, &QVariantAnimation::valueChanged, this, &ShareUserLine::resizeRequested);
    animation->start();
}

// Runs inside a signal of the animation, which is a child of this row, so the row must not be
// deleted directly. The listeners are told first, while it still exists.
void ShareUserLine::slotDeleteAnimationFinished()
{
    emit resizeRequested();
    emit visualDeletionDone();
    deleteLater();
}

// The default avatar goes in first and stays unless a picture arrives. Pictures are requested for
// users only; other sharees keep the coloured icon or letter.
void ShareUserLine::loadAvatar()
{
    _avatar->setMinimumSize(avatarSize, avatarSize);
    _avatar->setMaximumSize(avatarSize, avatarSize);
    _avatar->setAlignment(Qt::AlignCenter);
    setDefaultAvatar(avatarSize);
    const auto sharee = _share->getShareWith();
    if (sharee->type() != Sharee::User)
        return;
    auto job = new AvatarJob(_account, sharee->shareWith(), avatarSize, this);
    connect(job, &AvatarJob::avatarPixmap, this, &ShareUserLine::slotAvatarLoaded);
    job->start();
}

// For a size of 36 the radius is 18 pixels, which rounds the square into a circle. Without an icon
// for the type, the capitalised first letter of the display name is used: "anna" gives "A", and an
// empty name gives an empty disc.
void ShareUserLine::setDefaultAvatar(int avatarSize)
{
    const auto type = _share->getShareWith()->type();
    const QColor background = backgroundColorForShareeType(type);
    const QString half = QString::number(avatarSize / 2);
    _avatar->setStyleSheet(QStringLiteral("* {color: #fff;background-color: %1;border-radius: %2px;text-align: center;line-height: %2px;font-size: %2px;}")
                               .arg(background.name(), half));
    const QPixmap pixmap = pixmapForShareeType(type, background);
    if (!pixmap.isNull()) {
        _avatar->setPixmap(pixmap);
        return;
    }
    qCDebug(lcSharing) << "pixmap is null for share type:" << type;
    _avatar->setTextFormat(Qt::PlainText);
    _avatar->setText(_share->getShareWith()->displayName().left(1).toUpper());
}

// Apart from e-mail and conversation, the colour follows from the name: the first byte of its MD5
// digest becomes the hue, so 51 gives 51 / 255 = 0.2. The same name thus keeps its colour between
// runs. The full text is hashed, as the elided one would vary with the row's width.
QColor ShareUserLine::backgroundColorForShareeType(Sharee::Type type) const
{
    switch (type) {
    case Sharee::Email:
        return Theme::instance()->wizardHeaderTitleColor();
    case Sharee::Room:
        return Theme::instance()->wizardHeaderBackgroundColor();
    default:
        break;
    }
    const QByteArray digest = QCryptographicHash::hash(_sharedWith->fullText().toUtf8(), QCryptographicHash::Md5);
    const double hue = static_cast<quint8>(digest.at(0)) / 255.0;
    return QColor::fromHslF(hue, 0.7, 0.68, 1.0);
}

// A null pixmap is the agreed sign for "no icon", on which setDefaultAvatar() falls back to a
// letter.
QPixmap ShareUserLine::pixmapForShareeType(Sharee::Type type, const QColor &backgroundColor) const
{
    QString name;
    if (type == Sharee::Email)
        name = QStringLiteral(":/client/theme/email.svg");
    else if (type == Sharee::Room)
        name = QStringLiteral(":/client/theme/parlance-app.svg");
    else
        return QPixmap();
    // Black icons, turned white on a dark background.
    QImage image = QIcon(name).pixmap(avatarSize / 2, avatarSize / 2).toImage();
    // Inverts the colours but not the alpha channel, so the icon's transparent area stays
    // transparent.
    if (Theme::isDarkColor(backgroundColor))
        image.invertPixels(QImage::InvertRgb);
    return QPixmap::fromImage(image);
}

// A null image leaves the default avatar in place. Otherwise the style sheet is cleared too, or
// the coloured disc would remain behind the round picture.
void ShareUserLine::slotAvatarLoaded(QImage avatar)
{
    if (avatar.isNull())
        return;
    avatar = AvatarJob::makeCircularAvatar(avatar);
    _avatar->setPixmap(QPixmap::fromImage(avatar));
    _avatar->setStyleSheet(QString());
}

// The profile menu was built for the sharee's id and is offered for shares with a user only.
void ShareUserLine::onAvatarContextMenu(const QPoint &globalPosition)
{
    if (_share->getShareType() == Share::TypeUser)
        _profilePageMenu.exec(globalPosition);
}

void ShareUserLine::slotStyleChanged()
{
    customizeStyle();
}

// Replaces the fixed icons from setupForm() with ones that suit the current colours, and runs
// again on each style change. It needs the "Unshare" action, so the constructor can call it only
// after the menu has been built.
void ShareUserLine::customizeStyle()
{
    _permissionToolButton->setIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/more.svg")));
    _deleteShareButton->setIcon(QIcon::fromTheme(QStringLiteral("user-trash"), Theme::createColorAwareIcon(QStringLiteral(":/client/theme/delete.svg"))));
    _noteConfirmButton->setIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/confirm.svg")));
    _progressIndicator->setColor(QGuiApplication::palette().color(QPalette::WindowText));
    _errorLabel->setBackgroundRole(QPalette::WindowText);
}

} // namespace FHC
