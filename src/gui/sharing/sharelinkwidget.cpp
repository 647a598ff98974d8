/*
 * Runs one row of the share dialog, which either creates a public link or manages an existing one.
 * The constructor builds a create row with its options hidden; setLinkShare followed by
 * setupUiOptions turns it into a link row with a menu, and the main button then copies instead of
 * creating. Menu entries and confirm buttons send changes through _linkShare, whose signals come
 * back to the slots that end an option's busy display. Creating links and setting a new password
 * are left to whoever listens to createLinkShare and createPassword. After a deletion the share is
 * released and deleteLinkShare is emitted.
 */
#include "sharing/sharelinkwidget.h"

#include "config/theme.h"
#include "desktop/qprogressindicator.h"
#include "prompt/prompter.h"
#include "settings/elidedlabel.h"
#include "sharing/sharinglogging.h"
#include "sharing/sharingstyle.h"
#include "sharing/weblink.h"

#include <QActionGroup>
#include <QClipboard>
#include <QDateEdit>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace FHC {

Q_LOGGING_CATEGORY(lcShareLink, "tidewell.gui.sharelink", QtInfoMsg)

namespace {
    // Eight dots stand for any password already set, so the length on screen tells nothing about
    // the real one.
    const QString passwordPlaceholder = QString(8, QChar(0x25CF));

    QLabel *optionLabel(const QString &name, const QString &text, QWidget *parent)
    {
        auto label = new QLabel(text, parent);
        label->setObjectName(name);
        label->setMinimumWidth(78);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setIndent(0);
        return label;
    }

    QToolButton *confirmButton(const QString &name, QWidget *parent)
    {
        auto button = new QToolButton(parent);
        button->setObjectName(name);
        button->setMinimumSize(28, 27);
        button->setIcon(QIcon(QStringLiteral(":/client/theme/confirm.svg")));
        button->setAutoRaise(true);
        return button;
    }

    // Has the same minimum size as confirmButton, since the two take turns in one place and the
    // row should not jump when they swap.
    QProgressIndicator *busyIndicator(const QString &name, QWidget *parent)
    {
        auto indicator = new QProgressIndicator(parent);
        indicator->setObjectName(name);
        indicator->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        indicator->setMinimumSize(28, 27);
        return indicator;
    }
}

ShareLinkWidget::ShareLinkWidget(AccountPtr account, const QString &sharePath, const QString &localPath, SharePermissions maxSharingPermissions,
    QWidget *parent)
    : QWidget(parent)
    , _account(std::move(account))
    , _sharePath(sharePath)
    , _localPath(localPath)
    , _isFile(QFileInfo(localPath).isFile())
{
    setupForm();
    _shareLinkToolButton->hide();

    connect(_enableShareLink, &QPushButton::clicked, this, &ShareLinkWidget::slotCreateShareLink);
    connect(_lineEditPassword, &QLineEdit::returnPressed, this, &ShareLinkWidget::slotCreatePassword);
    connect(_confirmPassword, &QAbstractButton::clicked, this, &ShareLinkWidget::slotCreatePassword);
    connect(_confirmNote, &QAbstractButton::clicked, this, &ShareLinkWidget::slotCreateNote);
    connect(_confirmExpirationDate, &QAbstractButton::clicked, this, &ShareLinkWidget::slotSetExpireDate);
    _errorLabel->hide();

    const auto &capabilities = _account->capabilities();
    if (!capabilities.sharePublicLink())
        qCWarning(lcShareLink) << "Link shares have been disabled";
    else if (!maxSharingPermissions.testFlag(SharePermissionShare))
        qCWarning(lcShareLink) << "The file can not be shared because it was shared without sharing permission.";

    _shareLinkToolButton->setEnabled(false);
    _shareLinkToolButton->hide();
    // Without support for several links, shareName skips the token and falls back to the generic
    // text when the link has no name.
    if (!capabilities.sharePublicLinkMultiple())
        _namesSupported = false;

    // _linkShare is still null here, so these calls only hide the fields and send no removal to
    // the server.
    togglePasswordOptions(false);
    toggleExpireDateOptions(false);
    toggleNoteOptions(false);

    _noteProgressIndicator->hide();
    _passwordProgressIndicator->hide();
    _expirationDateProgressIndicator->hide();
    _sharelinkProgressIndicator->hide();

    if (_sharePath.isEmpty())
        qCWarning(lcShareLink) << "Unable to share files not in a sync folder.";
}

ShareLinkWidget::~ShareLinkWidget() = default;

void ShareLinkWidget::setupForm()
{
    setObjectName(QStringLiteral("FHC__ShareLinkWidget"));
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    resize(365, 238);

    auto vertical = new QVBoxLayout(this);
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    vertical->setSpacing(6);
    vertical->setContentsMargins(11, 11, 11, 11);

    _horizontalLayout = new QHBoxLayout;
    _horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    _horizontalLayout->setSpacing(6);
    _shareLinkIconLabel = new QLabel(this);
    _shareLinkIconLabel->setObjectName(QStringLiteral("shareLinkIconLabel"));
    _shareLinkIconLabel->setPixmap(QIcon(QStringLiteral(":/client/theme/public.svg")).pixmap(16, 16));
    _shareLinkIconLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _shareLinkLabel = new QLabel(tr("Share link"), this);
    _shareLinkLabel->setObjectName(QStringLiteral("shareLinkLabel"));
    _sharelinkProgressIndicator = busyIndicator(QStringLiteral("sharelinkProgressIndicator"), this);
    _enableShareLink = new QPushButton(this);
    _enableShareLink->setObjectName(QStringLiteral("enableShareLink"));
    _enableShareLink->setIcon(QIcon(QStringLiteral(":/client/theme/add.svg")));
    _enableShareLink->setCheckable(false);
    _enableShareLink->setFlat(true);
    _shareLinkToolButton = new QToolButton(this);
    _shareLinkToolButton->setObjectName(QStringLiteral("shareLinkToolButton"));
    _shareLinkToolButton->setEnabled(false);
    _shareLinkToolButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _shareLinkToolButton->setIcon(QIcon(QStringLiteral(":/client/theme/more.svg")));
    _shareLinkToolButton->setPopupMode(QToolButton::InstantPopup);
    _shareLinkToolButton->setAutoRaise(true);
    _horizontalLayout->addWidget(_shareLinkIconLabel);
    _horizontalLayout->addWidget(_shareLinkLabel);
    _horizontalLayout->addSpacerItem(new QSpacerItem(40, 25, QSizePolicy::Expanding, QSizePolicy::Minimum));
    _horizontalLayout->addWidget(_sharelinkProgressIndicator);
    _horizontalLayout->addSpacerItem(new QSpacerItem(40, 25, QSizePolicy::Expanding, QSizePolicy::Minimum));
    _horizontalLayout->addWidget(_enableShareLink);
    _horizontalLayout->addWidget(_shareLinkToolButton);
    vertical->addLayout(_horizontalLayout);

    auto grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(6);
    grid->setContentsMargins(22, -1, -1, -1);
    _noteLabel = optionLabel(QStringLiteral("noteLabel"), tr("Note"), this);
    _noteLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    _textEditNote = new QTextEdit(this);
    _textEditNote->setObjectName(QStringLiteral("textEdit_note"));
    _textEditNote->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _textEditNote->setMinimumHeight(60);
    _textEditNote->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    _textEditNote->setAcceptRichText(false);
    _confirmNote = confirmButton(QStringLiteral("confirmNote"), this);
    _noteProgressIndicator = busyIndicator(QStringLiteral("noteProgressIndicator"), this);
    _passwordLabel = optionLabel(QStringLiteral("passwordLabel"), tr("Set password"), this);
    _passwordLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    _lineEditPassword = new QLineEdit(this);
    _lineEditPassword->setObjectName(QStringLiteral("lineEdit_password"));
    QSizePolicy stretch(QSizePolicy::Minimum, QSizePolicy::Fixed);
    stretch.setHorizontalStretch(1);
    _lineEditPassword->setSizePolicy(stretch);
    _lineEditPassword->setEchoMode(QLineEdit::Password);
    _confirmPassword = confirmButton(QStringLiteral("confirmPassword"), this);
    _passwordProgressIndicator = busyIndicator(QStringLiteral("passwordProgressIndicator"), this);
    _expirationLabel = optionLabel(QStringLiteral("expirationLabel"), tr("Expires"), this);
    _expirationLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    _calendar = new QDateEdit(this);
    _calendar->setObjectName(QStringLiteral("calendar"));
    _calendar->setSizePolicy(stretch);
    _confirmExpirationDate = confirmButton(QStringLiteral("confirmExpirationDate"), this);
    _expirationDateProgressIndicator = busyIndicator(QStringLiteral("expirationDateProgressIndicator"), this);
    grid->addWidget(_noteLabel, 0, 0);
    grid->addWidget(_textEditNote, 0, 1);
    grid->addWidget(_confirmNote, 0, 2);
    // Shares its cell with the confirm button, as do the two indicators below;
    // toggleButtonAnimation shows at most one of each pair.
    grid->addWidget(_noteProgressIndicator, 0, 2);
    grid->addWidget(_passwordLabel, 1, 0);
    grid->addWidget(_lineEditPassword, 1, 1);
    grid->addWidget(_confirmPassword, 1, 2);
    grid->addWidget(_passwordProgressIndicator, 1, 2);
    grid->addWidget(_expirationLabel, 2, 0);
    grid->addWidget(_calendar, 2, 1);
    grid->addWidget(_confirmExpirationDate, 2, 2);
    grid->addWidget(_expirationDateProgressIndicator, 2, 2);
    vertical->addLayout(grid);

    auto errorRow = new QHBoxLayout;
    errorRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    errorRow->setSpacing(6);
    _errorLabel = new QLabel(QStringLiteral("TextLabel"), this);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setPalette(errorLabelPalette(_errorLabel->palette()));
    // Messages from the server are shown literally, so markup in them is not interpreted.
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setWordWrap(true);
    errorRow->addWidget(_errorLabel);
    vertical->addLayout(errorRow);
}

// Only stores the share. Call it before setupUiOptions, which uses the pointer without a null
// check.
void ShareLinkWidget::setLinkShare(QSharedPointer<LinkShare> linkShare)
{
    _linkShare = std::move(linkShare);
}

void ShareLinkWidget::focusPasswordLineEdit()
{
    _lineEditPassword->setFocus();
}

// Turns the create row into a link row and is meant to run once for a row: a second call would add
// another menu, another name label and another set of connections. Needs a share from
// setLinkShare. The menu is filled in display order, and the note, password and expiry entries
// take their first state from the share.
void ShareLinkWidget::setupUiOptions()
{
    connect(_linkShare.data(), &LinkShare::noteSet, this, &ShareLinkWidget::slotNoteSet);
    connect(_linkShare.data(), &Share::passwordSet, this, &ShareLinkWidget::slotPasswordSet);
    connect(_linkShare.data(), &Share::passwordSetError, this, &ShareLinkWidget::slotPasswordSetError);
    connect(_linkShare.data(), &LinkShare::labelSet, this, &ShareLinkWidget::slotLabelSet);

    const QDate expireDate = _linkShare->getExpireDate().isValid() ? _linkShare->getExpireDate() : QDate();
    const SharePermissions perm = _linkShare->getPermissions();
    const auto &capabilities = _account->capabilities();

    _linkContextMenu = new QMenu(this);
    _linkContextMenu->setObjectName(QStringLiteral("linkOptionsMenu"));
    auto permissionsGroup = new QActionGroup(this);
    permissionsGroup->setExclusive(true);
    const auto addPermission = [&](const QString &name, const QString &text, bool checked) {
        auto action = permissionsGroup->addAction(text);
        action->setObjectName(name);
        action->setCheckable(true);
        action->setChecked(checked);
        return action;
    };
    if (_isFile) {
        _allowEditingLinkAction = new QAction(tr("Allow editing"), this);
        _allowEditingLinkAction->setObjectName(QStringLiteral("allowEditingAction"));
        _allowEditingLinkAction->setCheckable(true);
        _allowEditingLinkAction->setChecked(perm.testFlag(SharePermissionRead) && perm.testFlag(SharePermissionUpdate));
    } else {
        // The two narrow choices need an exact match, while full access only has to contain the
        // four flags, so extra flags do not matter there. A link with just read and create matches
        // none, and the exclusive group starts with nothing checked.
        const SharePermissions readWrite = SharePermissionRead | SharePermissionUpdate | SharePermissionCreate | SharePermissionDelete;
        _readOnlyLinkAction = addPermission(QStringLiteral("viewOnlyAction"), tr("View only"), perm == SharePermissionRead);
        _allowUploadEditingLinkAction = addPermission(QStringLiteral("uploadEditingAction"), tr("Allow upload and editing"), (perm & readWrite) == readWrite);
        _allowUploadLinkAction = addPermission(QStringLiteral("fileDropAction"), tr("File drop (upload only)"), perm == SharePermissionCreate);
    }

    _shareLinkElidedLabel = new ElidedLabel(this);
    _shareLinkElidedLabel->setObjectName(QStringLiteral("shareLinkNameLabel"));
    _shareLinkElidedLabel->setElideMode(Qt::ElideRight);
    _shareLinkElidedLabel->setTextFormat(Qt::PlainText);
    displayShareLinkLabel();
    // Position 2 is right after the icon and the "Share link" text, ahead of the first spacer.
    _horizontalLayout->insertWidget(2, _shareLinkElidedLabel);

    // A QWidgetAction puts a live line edit into the menu, so the link can be renamed in place.
    // setDefaultWidget hands linkTextWidget over to the action.
    auto linkTextWidget = new QWidget(_linkContextMenu);
    auto linkTextLayout = new QHBoxLayout(linkTextWidget);
    auto linkTextIcon = new QLabel(linkTextWidget);
    linkTextIcon->setPixmap(QIcon(QStringLiteral(":/client/theme/black/edit.svg")).pixmap(16, 16));
    _linkTextEdit = new QLineEdit(linkTextWidget);
    _linkTextEdit->setObjectName(QStringLiteral("linkNameLineEdit"));
    _linkTextEdit->setPlaceholderText(tr("Link name"));
    _linkTextEdit->setText(_linkShare->getLabel());
    connect(_linkTextEdit, &QLineEdit::returnPressed, this, &ShareLinkWidget::slotCreateLabel);
    _linkTextConfirmButton = new QToolButton(linkTextWidget);
    _linkTextConfirmButton->setObjectName(QStringLiteral("linkNameConfirmButton"));
    _linkTextConfirmButton->setIcon(QIcon(QStringLiteral(":/client/theme/confirm.svg")));
    _linkTextConfirmButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    connect(_linkTextConfirmButton, &QAbstractButton::clicked, this, &ShareLinkWidget::slotCreateLabel);
    _linkTextProgressIndicator = busyIndicator(QStringLiteral("linkNameProgressIndicator"), linkTextWidget);
    _linkTextProgressIndicator->hide();
    linkTextLayout->addWidget(linkTextIcon);
    linkTextLayout->addWidget(_linkTextEdit);
    linkTextLayout->addWidget(_linkTextConfirmButton);
    linkTextLayout->addWidget(_linkTextProgressIndicator);
    _linkTextAction = new QWidgetAction(_linkContextMenu);
    _linkTextAction->setObjectName(QStringLiteral("linkNameAction"));
    _linkTextAction->setDefaultWidget(linkTextWidget);
    _linkTextAction->setCheckable(true);
    _linkContextMenu->addAction(_linkTextAction);

    if (_isFile) {
        _linkContextMenu->addAction(_allowEditingLinkAction);
    } else {
        _linkContextMenu->addAction(_readOnlyLinkAction);
        _linkContextMenu->addAction(_allowUploadEditingLinkAction);
        _linkContextMenu->addAction(_allowUploadLinkAction);
    }

    _noteLinkAction = _linkContextMenu->addAction(tr("Note to recipient"));
    _noteLinkAction->setObjectName(QStringLiteral("noteAction"));
    _noteLinkAction->setCheckable(true);
    const QString note = _linkShare->getNote();
    if (!note.isEmpty() && note.isSimpleText()) {
        _textEditNote->setPlainText(note);
        // setChecked does not emit QMenu::triggered, so the fields have to be shown by an explicit
        // call. The password and expiry entries below follow the same pattern.
        _noteLinkAction->setChecked(true);
        toggleNoteOptions(true);
    }

    _passwordProtectLinkAction = _linkContextMenu->addAction(tr("Password protect"));
    _passwordProtectLinkAction->setObjectName(QStringLiteral("passwordAction"));
    _passwordProtectLinkAction->setCheckable(true);
    if (_linkShare->isPasswordSet()) {
        _passwordProtectLinkAction->setChecked(true);
        _lineEditPassword->setPlaceholderText(passwordPlaceholder);
        togglePasswordOptions(true);
    }
    // Locks the entry so that an enforced password cannot be unticked, which would remove it. A
    // link without a password keeps the entry usable, so that one can still be set.
    if (capabilities.sharePublicLinkEnforcePassword() && _linkShare->isPasswordSet()) {
        _passwordProtectLinkAction->setChecked(true);
        _passwordProtectLinkAction->setEnabled(false);
    }

    _expirationDateLinkAction = _linkContextMenu->addAction(tr("Set expiration date"));
    _expirationDateLinkAction->setObjectName(QStringLiteral("expiryAction"));
    _expirationDateLinkAction->setCheckable(true);
    if (expireDate.isValid()) {
        _calendar->setDate(expireDate);
        _expirationDateLinkAction->setChecked(true);
        toggleExpireDateOptions(true);
    }
    // Connected only after the calendar holds the share's own date; otherwise setting up the row
    // would send that date back to the server as a change.
    connect(_calendar, &QDateEdit::dateChanged, this, &ShareLinkWidget::slotSetExpireDate);
    connect(_linkShare.data(), &LinkShare::expireDateSet, this, &ShareLinkWidget::slotExpireDateSet);

    if (capabilities.sharePublicLinkEnforceExpireDate()) {
        if (capabilities.sharePublicLinkExpireDateDays() > 0) {
            // dateChanged is connected by now, and lowering the maximum can move the shown date;
            // with signals blocked that move is not sent.
            const QSignalBlocker blocker(_calendar);
            _calendar->setMaximumDate(QDate::currentDate().addDays(capabilities.sharePublicLinkExpireDateDays()));
        }
        _expirationDateLinkAction->setChecked(true);
        _expirationDateLinkAction->setEnabled(false);
    }

    _unshareLinkAction = _linkContextMenu->addAction(QIcon(QStringLiteral(":/client/theme/delete.svg")), tr("Delete link"));
    _unshareLinkAction->setObjectName(QStringLiteral("deleteLinkAction"));
    _linkContextMenu->addSeparator();
    _addAnotherLinkAction = _linkContextMenu->addAction(QIcon(QStringLiteral(":/client/theme/add.svg")), tr("Add another link"));
    _addAnotherLinkAction->setObjectName(QStringLiteral("addAnotherLinkAction"));

    _enableShareLink->setIcon(QIcon(QStringLiteral(":/client/theme/copy.svg")));
    // The same button now copies. Left connected, the old slot would ask for another link on each
    // copy.
    disconnect(_enableShareLink, &QPushButton::clicked, this, &ShareLinkWidget::slotCreateShareLink);
    connect(_enableShareLink, &QPushButton::clicked, this, &ShareLinkWidget::slotCopyLinkShare);
    connect(_linkContextMenu, &QMenu::triggered, this, &ShareLinkWidget::slotLinkContextMenuActionTriggered);

    _shareLinkToolButton->setMenu(_linkContextMenu);
    _shareLinkToolButton->setEnabled(true);
    _enableShareLink->setEnabled(true);
    _shareLinkToolButton->show();
    customizeStyle();
}

// Runs after Qt has already flipped a checkable entry, so isChecked gives the new state. The three
// folder permissions act only when checked. The password, expiry and note entries merely show
// their fields when ticked, with the value sent later, while unticking removes a stored value at
// once.
void ShareLinkWidget::slotLinkContextMenuActionTriggered(QAction *action)
{
    const bool checked = action->isChecked();
    if (action == _addAnotherLinkAction) {
        emit createLinkShare();
    } else if (action == _readOnlyLinkAction && checked) {
        _linkShare->setPermissions(SharePermissionRead);
    } else if (action == _allowEditingLinkAction) {
        // Switching editing off makes the link read-only again.
        _linkShare->setPermissions(checked ? SharePermissions(SharePermissionRead | SharePermissionUpdate) : SharePermissions(SharePermissionRead));
    } else if (action == _allowUploadEditingLinkAction && checked) {
        _linkShare->setPermissions(SharePermissionRead | SharePermissionUpdate | SharePermissionCreate | SharePermissionDelete);
    } else if (action == _allowUploadLinkAction && checked) {
        _linkShare->setPermissions(SharePermissionCreate);
    } else if (action == _passwordProtectLinkAction) {
        togglePasswordOptions(checked);
    } else if (action == _expirationDateLinkAction) {
        toggleExpireDateOptions(checked);
    } else if (action == _noteLinkAction) {
        toggleNoteOptions(checked);
    } else if (action == _unshareLinkAction) {
        confirmAndDeleteShare();
    }
}

// Hiding the fields also removes a password the share has, by passing an empty string. Nothing is
// sent when no password is set, so closing an unused option costs no request. The field itself
// cannot remove a password, since slotCreatePassword ignores empty text.
void ShareLinkWidget::togglePasswordOptions(bool enable)
{
    _passwordLabel->setVisible(enable);
    _lineEditPassword->setVisible(enable);
    _confirmPassword->setVisible(enable);
    _lineEditPassword->setFocus();
    if (!enable && _linkShare && _linkShare->isPasswordSet())
        _linkShare->setPassword(QString());
}

// Selectable dates start tomorrow. With a limit of 7 days and today as 1 March, the calendar
// accepts 2 to 8 March. Signals are blocked because a new limit can move the shown date, and that
// must not reach slotSetExpireDate.
void ShareLinkWidget::setExpireDateRange()
{
    const QSignalBlocker blocker(_calendar);
    _calendar->setMinimumDate(QDate::currentDate().addDays(1));
    // Without a day count from the server there is no upper limit.
    const int days = _account->capabilities().sharePublicLinkExpireDateDays();
    if (days > 0)
        _calendar->setMaximumDate(QDate::currentDate().addDays(days));
    else
        _calendar->clearMaximumDate();
}

// Ticking shows the share's date, or tomorrow when it has none, and sends nothing yet. Unticking
// puts the calendar on tomorrow and clears the stored date by passing an invalid QDate, but only
// if the share has a valid one.
void ShareLinkWidget::toggleExpireDateOptions(bool enable)
{
    _expirationLabel->setVisible(enable);
    _calendar->setVisible(enable);
    _confirmExpirationDate->setVisible(enable);
    {
        // Dates the row sets itself are not the user's choice and are not sent.
        const QSignalBlocker blocker(_calendar);
        const QDate shareDate = _linkShare ? _linkShare->getExpireDate() : QDate();
        _calendar->setDate(enable && shareDate.isValid() ? shareDate : QDate::currentDate().addDays(1));
    }
    setExpireDateRange();
    _calendar->setFocus();
    if (!enable && _linkShare && _linkShare->getExpireDate().isValid())
        _linkShare->setExpireDate(QDate());
}

// Ticking reloads the stored note and unticking empties the field, so text that was typed but not
// confirmed is dropped. Unticking also clears a stored note by passing an empty one; without a
// stored note no request is made.
void ShareLinkWidget::toggleNoteOptions(bool enable)
{
    _noteLabel->setVisible(enable);
    _textEditNote->setVisible(enable);
    _confirmNote->setVisible(enable);
    _textEditNote->setPlainText(enable && _linkShare ? _linkShare->getNote() : QString());
    if (!enable && _linkShare && !_linkShare->getNote().isEmpty())
        _linkShare->setNote(QString());
}

// Works as a switch that reads its state from the indicator: with the option ticked, the call
// before a request hides the button and starts the animation, and the call on the answer reverses
// this. An unticked or null action always leads to the idle state with the button hidden, which is
// what the answer to a removal needs.
void ShareLinkWidget::toggleButtonAnimation(QToolButton *button, QProgressIndicator *progressIndicator, const QAction *checkedAction) const
{
    const bool checked = checkedAction && checkedAction->isChecked();
    if (!progressIndicator->isAnimated() && checked) {
        progressIndicator->startAnimation();
        button->hide();
        progressIndicator->show();
    } else {
        progressIndicator->stopAnimation();
        button->setVisible(checked);
        progressIndicator->hide();
    }
}

void ShareLinkWidget::stopOptionAnimations()
{
    const struct {
        QToolButton *button;
        QProgressIndicator *indicator;
        QAction *action;
    } options[] = {
        { _confirmNote, _noteProgressIndicator, _noteLinkAction },
        { _confirmPassword, _passwordProgressIndicator, _passwordProtectLinkAction },
        { _confirmExpirationDate, _expirationDateProgressIndicator, _expirationDateLinkAction },
        { _linkTextConfirmButton, _linkTextProgressIndicator, _linkTextAction },
    };
    // The name field's widgets are created in setupUiOptions, so a row without a link has none to
    // reset.
    for (const auto &option : options) {
        // Only a running indicator is touched, because toggleButtonAnimation would start an idle
        // one whose option is ticked.
        if (option.button && option.indicator && option.indicator->isAnimated())
            toggleButtonAnimation(option.button, option.indicator, option.action);
    }
}

// Does not set the password itself: createPassword passes the text to a listener, and the share's
// passwordSet or passwordSetError signal ends the animation started here.
void ShareLinkWidget::slotCreatePassword()
{
    if (!_linkShare || _lineEditPassword->text().isEmpty())
        return;
    toggleButtonAnimation(_confirmPassword, _passwordProgressIndicator, _passwordProtectLinkAction);
    _errorLabel->hide();
    emit createPassword(_lineEditPassword->text());
}

void ShareLinkWidget::slotCreateNote()
{
    const QString note = _textEditNote->toPlainText();
    // An empty or unchanged note is ignored before the animation starts, since no request would
    // follow to end it. A note is removed by unticking its option instead.
    if (!_linkShare || note.isEmpty() || note == _linkShare->getNote())
        return;
    toggleButtonAnimation(_confirmNote, _noteProgressIndicator, _noteLinkAction);
    _errorLabel->hide();
    _linkShare->setNote(note);
}

// Called for each date change and by the confirm button. The button is needed to accept the date
// of tomorrow that toggleExpireDateOptions offers, because that date is filled in with signals
// blocked and so reports no change.
void ShareLinkWidget::slotSetExpireDate()
{
    if (!_linkShare)
        return;
    toggleButtonAnimation(_confirmExpirationDate, _expirationDateProgressIndicator, _expirationDateLinkAction);
    _errorLabel->hide();
    _linkShare->setExpireDate(_calendar->date());
}

void ShareLinkWidget::slotCreateLabel()
{
    const QString label = _linkTextEdit->text();
    if (!_linkShare || label.isEmpty() || label == _linkShare->getLabel())
        return;
    // toggleButtonAnimation shows the indicator only for a checked action. With the name entry
    // unticked it would take the idle branch and hide the confirm button during the request.
    _linkTextAction->setChecked(true);
    toggleButtonAnimation(_linkTextConfirmButton, _linkTextProgressIndicator, _linkTextAction);
    _errorLabel->hide();
    _linkShare->setLabel(label);
}

// If the option is still ticked, the confirm button returns in place of the indicator; if it was
// unticked to remove the note, the button stays hidden.
void ShareLinkWidget::slotNoteSet()
{
    toggleButtonAnimation(_confirmNote, _noteProgressIndicator, _noteLinkAction);
}

void ShareLinkWidget::slotExpireDateSet()
{
    toggleButtonAnimation(_confirmExpirationDate, _expirationDateProgressIndicator, _expirationDateLinkAction);
}

void ShareLinkWidget::slotLabelSet()
{
    toggleButtonAnimation(_linkTextConfirmButton, _linkTextProgressIndicator, _linkTextAction);
    displayShareLinkLabel();
}

void ShareLinkWidget::slotPasswordSet()
{
    toggleButtonAnimation(_confirmPassword, _passwordProgressIndicator, _passwordProtectLinkAction);
    // The typed password is dropped once the share reports success, and the dots show that one
    // exists. After a removal the placeholder is empty.
    _lineEditPassword->clear();
    _lineEditPassword->setPlaceholderText(_linkShare && _linkShare->isPasswordSet() ? passwordPlaceholder : QString());
    emit createPasswordProcessed();
}

void ShareLinkWidget::slotPasswordSetError(int code, const QString &message)
{
    // Ends the animation that slotCreatePassword started; slotServerError then finds this
    // indicator idle and does not switch it again.
    toggleButtonAnimation(_confirmPassword, _passwordProgressIndicator, _passwordProtectLinkAction);
    slotServerError(code, message);
    // Shows the fields again for another try; passing true never sends a removal.
    togglePasswordOptions(true);
    _lineEditPassword->setFocus();
    // Emitted on failure as well, so a listener waiting for the outcome hears about it in both
    // cases.
    emit createPasswordProcessed();
}

// Needs both the share and the label widget, so setupUiOptions creates the widget first. A link
// labelled Team shows as "(Team)", and one without a label shows nothing.
void ShareLinkWidget::displayShareLinkLabel()
{
    _shareLinkElidedLabel->clear();
    if (!_linkShare->getLabel().isEmpty())
        _shareLinkElidedLabel->setText(QStringLiteral("(%1)").arg(_linkShare->getLabel()));
}

void ShareLinkWidget::slotCopyLinkShare(bool) const
{
    if (!_linkShare)
        return;
    const QUrl link = _linkShare->getLink();
    // Anything isWebLink rejects is logged and leaves the clipboard as it was.
    if (!isWebLink(link)) {
        qCWarning(lcShareLink) << "Not copying a link that is not an absolute web address:" << link.toString();
        return;
    }
    QGuiApplication::clipboard()->setText(link.toString());
}

void ShareLinkWidget::slotToggleShareLinkAnimation(bool start)
{
    _sharelinkProgressIndicator->setVisible(start);
    setBusy(_sharelinkProgressIndicator, start);
}

// Starts the animation without ending it: that takes a call of slotToggleShareLinkAnimation with
// false, such as the one in slotServerError.
void ShareLinkWidget::slotCreateShareLink(bool)
{
    slotToggleShareLinkAnimation(true);
    emit createLinkShare();
}

// With an empty message the animation runs and the error label is left as it is; with a message
// the animation stops and the text appears. The password fields are shown in both cases.
void ShareLinkWidget::slotCreateShareRequiresPassword(const QString &message)
{
    slotToggleShareLinkAnimation(message.isEmpty());
    if (!message.isEmpty()) {
        _errorLabel->setText(message);
        _errorLabel->show();
    }
    _passwordLabel->show();
    _lineEditPassword->show();
    _confirmPassword->show();
    _lineEditPassword->setFocus();
}

void ShareLinkWidget::confirmAndDeleteShare()
{
    Prompter::ChoiceRequest request;
    request.title = tr("Confirm Link Share Deletion");
    // The name comes from the server: escaped, since the question is rich text.
    request.text = tr("<p>Do you really want to delete the public link share <i>%1</i>?</p><p>Note: This action cannot be undone.</p>")
                       .arg(shareName().toHtmlEscaped());
    request.richText = true;
    request.buttons = QStringList { tr("Delete"), tr("Cancel") };
    request.acceptButton = 0;
    Prompter::instance()->askChoice(request, this, [this](int button) {
        // Button 0 is Delete, its position in the buttons list. The share is tested again because
        // slotDeleteShareFetched may have released it while the question was open.
        if (button != 0 || !_linkShare)
            return;
        slotToggleShareLinkAnimation(true);
        _linkShare->deleteShare();
    });
}

// Picks the first that applies: the link's name, its token if names are supported, then the
// generic text. Without a share only the last is left.
QString ShareLinkWidget::shareName() const
{
    const QString name = _linkShare ? _linkShare->getName() : QString();
    if (!name.isEmpty())
        return name;
    if (_namesSupported && _linkShare)
        return _linkShare->getToken();
    return tr("Public link");
}

void ShareLinkWidget::slotDeleteShareFetched()
{
    slotToggleShareLinkAnimation(false);
    // Released before the three toggles on purpose: while a share is held, switching an option off
    // also sends the removal of its stored value, here for a link that has just been deleted.
    _linkShare.reset();
    togglePasswordOptions(false);
    toggleNoteOptions(false);
    toggleExpireDateOptions(false);
    emit deleteLinkShare();
}

// Serves failed option changes as well as failed creation or deletion: whichever animation is
// running is ended, then the message is shown. It stays visible until the next password, note,
// date or name is submitted.
void ShareLinkWidget::slotServerError(int code, const QString &message)
{
    slotToggleShareLinkAnimation(false);
    // A refused change must not leave its option waiting for an answer that will not come.
    stopOptionAnimations();
    qCWarning(lcSharing) << "Error from server" << code << message;
    _errorLabel->setText(message);
    _errorLabel->show();
}

void ShareLinkWidget::slotStyleChanged()
{
    customizeStyle();
}

void ShareLinkWidget::customizeStyle()
{
    // The delete and add entries exist only once setupUiOptions has built the menu, while a style
    // change can come earlier.
    if (_unshareLinkAction)
        _unshareLinkAction->setIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/delete.svg")));
    if (_addAnotherLinkAction)
        _addAnotherLinkAction->setIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/add.svg")));
    _enableShareLink->setIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/copy.svg")));
    _shareLinkIconLabel->setPixmap(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/public.svg")).pixmap(16, 16));
    _shareLinkToolButton->setIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/more.svg")));
    for (auto button : { _confirmNote, _confirmPassword, _confirmExpirationDate })
        button->setIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/confirm.svg")));
    _passwordProgressIndicator->setColor(QGuiApplication::palette().color(QPalette::Text));
}

} // namespace FHC
