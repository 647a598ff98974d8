/*
 * Lets the user search for recipients, shares the item with the chosen one and lists the existing
 * shares in the parent's scroll area. Typing starts a timer whose expiry runs a search; the
 * results fill the completer, and picking one leads through slotCompleterActivated to createShare.
 * After a creation the shares are fetched again and the whole list is rebuilt, so the rows follow
 * the server's answer. The search field is disabled while a search or creation is under way, and
 * slotShareesReady, slotSharesFetched or displayError enables it again. _disableCompleterActivated
 * keeps one choice from being acted on twice.
 */
#include "sharing/shareusergroupwidget.h"

#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "desktop/guiutility.h"
#include "desktop/qprogressindicator.h"
#include "prompt/prompter.h"
#include "sharing/shareuserline.h"
#include "sharing/sharinglogging.h"
#include "sharing/sharingstyle.h"
#include "sharing/weblink.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QCompleter>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace FHC {

ShareUserGroupWidget::ShareUserGroupWidget(AccountPtr account, const QString &sharePath, const QString &localPath,
    SharePermissions maxSharingPermissions, const QString &privateLinkUrl, QWidget *parent)
    : QWidget(parent)
    , _account(std::move(account))
    , _sharePath(sharePath)
    , _localPath(localPath)
    , _maxSharingPermissions(maxSharingPermissions)
    , _privateLinkUrl(privateLinkUrl)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("SharingDialogUG"));
    // Creates the field, button, indicator and error label that the rest of the constructor
    // connects, so it has to come first.
    setupForm();

    // A local path that does not exist counts as a folder here, which affects both the search type
    // and the rows.
    _isFile = QFileInfo(localPath).isFile();

    _completer = new QCompleter(this);
    _completerModel = new ShareeModel(_account, _isFile ? QStringLiteral("file") : QStringLiteral("folder"), _completer);
    connect(_completerModel, &ShareeModel::shareesReady, this, &ShareUserGroupWidget::slotShareesReady);
    connect(_completerModel, &ShareeModel::displayErrorMessage, this, &ShareUserGroupWidget::displayError);

    _completer->setModel(_completerModel);
    _completer->setCaseSensitivity(Qt::CaseInsensitive);
    // The model already holds the results of the search, and a match need not begin with the typed
    // text. Filtering again in the completer would hide such entries.
    _completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    _shareeLineEdit->setCompleter(_completer);

    auto searchGloballyAction = new QAction(QIcon(QStringLiteral(":/client/theme/magnifying-glass.svg")), tr("Search globally"), this);
    searchGloballyAction->setObjectName(QStringLiteral("searchGloballyAction"));
    searchGloballyAction->setToolTip(tr("Search globally"));
    // The action starts a global search at once, while the timer below only starts local ones.
    connect(searchGloballyAction, &QAction::triggered, this, [this] { searchForSharees(ShareeModel::GlobalSearch); });
    _shareeLineEdit->addAction(searchGloballyAction, QLineEdit::LeadingPosition);

    _manager = new ShareManager(_account, this);
    connect(_manager, &ShareManager::sharesFetched, this, &ShareUserGroupWidget::slotSharesFetched);
    connect(_manager, &ShareManager::shareCreated, this, &ShareUserGroupWidget::slotShareCreated);
    connect(_manager, &ShareManager::serverError, this, &ShareUserGroupWidget::displayError);

    connect(_shareeLineEdit, &QLineEdit::returnPressed, this, &ShareUserGroupWidget::slotLineEditReturn);
    connect(_confirmShare, &QAbstractButton::clicked, this, &ShareUserGroupWidget::slotLineEditReturn);
    // The completer also writes the chosen text into the line edit when it activates an entry.
    // Queuing lets that happen first, so the clearing in createShare is not overwritten.
    connect(_completer, QOverload<const QModelIndex &>::of(&QCompleter::activated), this, &ShareUserGroupWidget::slotCompleterActivated,
        Qt::QueuedConnection);
    connect(_completer, QOverload<const QModelIndex &>::of(&QCompleter::highlighted), this, &ShareUserGroupWidget::slotCompleterHighlighted,
        Qt::QueuedConnection);
    // QLineEdit emits textEdited before textChanged. Queued, this slot runs after
    // on_shareeLineEdit_textChanged has stopped the timer; called directly, it would start the
    // timer only to have it stopped straight away.
    connect(_shareeLineEdit, &QLineEdit::textEdited, this, &ShareUserGroupWidget::slotLineEditTextEdited, Qt::QueuedConnection);
    connect(_shareeLineEdit, &QLineEdit::textChanged, this, &ShareUserGroupWidget::on_shareeLineEdit_textChanged);
    connect(&_completionTimer, &QTimer::timeout, this, [this] { searchForSharees(ShareeModel::LocalSearch); });

    _completionTimer.setSingleShot(true);
    // Each edit restarts the wait, so letters typed 300 ms apart cause a single search, 600 ms
    // after the last one.
    _completionTimer.setInterval(600);

    _errorLabel->hide();
    // The list area belongs to the parent and is looked up by object name. Without it, searching
    // and sharing still work but no list is shown, so each later use tests the pointer.
    _parentScrollArea = parentWidget() ? parentWidget()->findChild<QScrollArea *>(QStringLiteral("scrollArea")) : nullptr;
    if (!_parentScrollArea)
        qCWarning(lcSharing) << "The user and group share widget has no scroll area to list the shares in";
    // Comes last because it uses both the form's widgets and the scroll area pointer.
    customizeStyle();
}

ShareUserGroupWidget::~ShareUserGroupWidget() = default;

// Builds the owner line, the search row and the error label from top to bottom. The constructor
// hides the error label until there is something to report.
void ShareUserGroupWidget::setupForm()
{
    resize(350, 70);
    auto vertical = new QVBoxLayout(this);
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    vertical->setSpacing(6);
    vertical->setContentsMargins(11, 11, 11, 11);

    _mainOwnerLabel = new QLabel(this);
    _mainOwnerLabel->setObjectName(QStringLiteral("mainOwnerLabel"));
    _mainOwnerLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The owner's name comes from the server.
    _mainOwnerLabel->setTextFormat(Qt::PlainText);
    vertical->addWidget(_mainOwnerLabel);

    auto shareeRow = new QHBoxLayout;
    shareeRow->setObjectName(QStringLiteral("shareeHorizontalLayout"));
    shareeRow->setSpacing(6);
    shareeRow->setContentsMargins(0, 0, 0, 0);
    _shareeLineEdit = new QLineEdit(this);
    _shareeLineEdit->setObjectName(QStringLiteral("shareeLineEdit"));
    _shareeLineEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _shareeLineEdit->setPlaceholderText(tr("Share with users or groups …"));
    _confirmShare = new QToolButton(this);
    _confirmShare->setObjectName(QStringLiteral("confirmShare"));
    _confirmShare->setIcon(QIcon(QStringLiteral(":/client/theme/confirm.svg")));
    _confirmShare->setAutoRaise(true);
    _pi_sharee = new QProgressIndicator(this);
    _pi_sharee->setObjectName(QStringLiteral("shareeProgressIndicator"));
    _pi_sharee->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    shareeRow->addWidget(_shareeLineEdit);
    shareeRow->addWidget(_pi_sharee);
    shareeRow->addWidget(_confirmShare);
    vertical->addLayout(shareeRow);

    _errorLabel = new QLabel(QStringLiteral("Placeholder for Error text"), this);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    // With the horizontal hint ignored, a long message wraps instead of widening the dialog.
    _errorLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Messages can come from the server, so markup in them is shown as text.
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setWordWrap(true);
    _errorLabel->setPalette(errorLabelPalette(_errorLabel->palette()));
    vertical->addWidget(_errorLabel);
}

// Runs on each change of the text, including those made by code. That is why moving through the
// pop-up or clearing the field cancels a pending search instead of starting one.
void ShareUserGroupWidget::on_shareeLineEdit_textChanged(const QString &)
{
    _completionTimer.stop();
    emit togglePublicLinkShare(false);
}

// Runs only for edits by the user. Such an edit sends togglePublicLinkShare(false) from the
// textChanged slot and then true from here; emptying the field leaves it at false.
void ShareUserGroupWidget::slotLineEditTextEdited(const QString &text)
{
    _disableCompleterActivated = false;
    if (text.isEmpty())
        return;
    _completionTimer.start();
    emit togglePublicLinkShare(true);
}

// Starts a lookup for the current text and locks the field until slotShareesReady or displayError
// unlocks it. Empty text does nothing, so the field is not locked without an answer to come.
void ShareUserGroupWidget::searchForSharees(ShareeModel::LookupMode lookupMode)
{
    if (_shareeLineEdit->text().isEmpty())
        return;
    _shareeLineEdit->setEnabled(false);
    _completionTimer.stop();
    _pi_sharee->startAnimation();

    // Leaves out the current user and the recipients who already have a row, so the results offer
    // only new ones. The rows are those of the list last built by slotSharesFetched.
    ShareeModel::ShareeSet blacklist;
    // An account may have no credentials object; the user name is then empty.
    const QString currentUser = _account->credentials() ? _account->credentials()->user() : QString();
    blacklist << QSharedPointer<Sharee>(new Sharee(currentUser, QString(), Sharee::User));
    if (_parentScrollArea) {
        for (const auto row : _parentScrollArea->findChildren<ShareUserLine *>())
            blacklist << row->share()->getShareWith();
    }
    _errorLabel->hide();
    // Kept so that slotShareesReady can name the searched term if nothing is found.
    _searchText = _shareeLineEdit->text();
    _completerModel->fetch(_searchText, blacklist, lookupMode);
}

// Unlocks the field and shows the results. An empty result is reported through displayError with
// code 0, as no server error is involved.
void ShareUserGroupWidget::slotShareesReady()
{
    activateShareeLineEdit();
    _pi_sharee->stopAnimation();
    if (_completerModel->rowCount() == 0)
        displayError(0, tr("No results for \"%1\"").arg(_searchText));
    // Opens the pop-up with the results, or closes it when there are none.
    _completer->complete();
}

void ShareUserGroupWidget::slotCompleterHighlighted(const QModelIndex &index)
{
    // setText emits textChanged but not textEdited, so highlighting an entry does not start a new
    // search.
    _shareeLineEdit->setText(index.data(Qt::DisplayRole).toString());
}

// Handles Return and the confirm button alike. Text that matches a loaded result shares with it
// immediately; other text starts the timer, so a search follows 600 ms later.
void ShareUserGroupWidget::slotLineEditReturn()
{
    _disableCompleterActivated = false;
    const QString text = _shareeLineEdit->text();
    for (int i = 0; i < _completerModel->rowCount(); ++i) {
        const auto sharee = _completerModel->getSharee(i);
        // Accepts the formatted entry, the display name or the bare share id, compared exactly and
        // with case. The first matching row is taken.
        if (sharee && (sharee->format() == text || sharee->displayName() == text || sharee->shareWith() == text)) {
            slotCompleterActivated(_completerModel->index(i));
            // The completer activates the same entry once more, queued: that one is ignored.
            _disableCompleterActivated = true;
            return;
        }
    }
    _completionTimer.start();
}

// Shares with the entry behind the index. It is reached from the completer's queued signal and
// directly from slotLineEditReturn.
void ShareUserGroupWidget::slotCompleterActivated(const QModelIndex &index)
{
    if (_disableCompleterActivated)
        return;
    // An index without a stored sharee gives a null pointer, and nothing is shared.
    const auto sharee = index.data(Qt::UserRole).value<QSharedPointer<Sharee>>();
    if (!sharee)
        return;
    // Forgets the share remembered from an earlier creation, so its row is not given the focus
    // when the list is rebuilt for this one.
    _lastCreatedShareId.clear();
    // When the server enforces passwords for email shares, the password has to be sent with the
    // creation, so it is asked for first.
    if (sharee->type() == Sharee::Email && _account->capabilities().shareEmailPasswordEnforced()) {
        _shareeLineEdit->clear();
        askEmailSharePassword(sharee);
        return;
    }
    createShare(sharee, QString());
}

// Asks again as long as the answer is accepted but empty; only cancelling ends it without a share.
// The callback holds its own reference to the sharee, so the sharee outlives this call.
void ShareUserGroupWidget::askEmailSharePassword(const QSharedPointer<Sharee> &sharee)
{
    Prompter::TextRequest request;
    request.title = tr("Password for share required");
    request.label = tr("Please enter a password for your email share:");
    request.password = true;
    Prompter::instance()->askText(request, this, [this, sharee](bool accepted, const QString &password) {
        if (!accepted)
            return; // nothing is shared; the field stays empty and usable
        if (password.isEmpty()) {
            askEmailSharePassword(sharee);
            return;
        }
        createShare(sharee, password);
    });
}

// Requests the maximum permissions, which the manager may narrow to those received. The field
// stays locked until the new list arrives or an error is shown.
void ShareUserGroupWidget::createShare(const QSharedPointer<Sharee> &sharee, const QString &password)
{
    // The cast relies on Sharee::Type and Share::ShareType using the same numbers for the same
    // kind of recipient.
    _manager->createShare(_sharePath, Share::ShareType(sharee->type()), sharee->shareWith(), _maxSharingPermissions, password);
    _shareeLineEdit->setEnabled(false);
    _shareeLineEdit->clear();
}

void ShareUserGroupWidget::slotShareCreated(const QSharedPointer<Share> &share)
{
    const auto &capabilities = _account->capabilities();
    // Remembers the share only where an email password is possible but optional. slotSharesFetched
    // then moves the focus to that row's password field.
    if (share && capabilities.shareEmailPasswordEnabled() && !capabilities.shareEmailPasswordEnforced())
        _lastCreatedShareId = share->getId();
    // The created share is not added by hand: fetching the list again supplies the expiry and note
    // that a row needs.
    getShares();
}

// Also called when a row reports its deletion as done, so the list is rebuilt from the server then
// as well.
void ShareUserGroupWidget::getShares()
{
    _manager->fetchShares(_sharePath);
}

// Builds a complete new list widget and swaps it in at the end. User and group shares become rows,
// followed by a label for each link made by somebody else. The height is measured while entries
// are added: with five rows and no labels it stays at that of three, and the rest is reached by
// scrolling.
void ShareUserGroupWidget::slotSharesFetched(const QList<QSharedPointer<Share>> &shares)
{
    if (!_parentScrollArea)
        return;
    auto newViewPort = new QWidget(_parentScrollArea);
    auto layout = new QVBoxLayout(newViewPort);
    layout->setContentsMargins(0, 0, 0, 0);
    // Counts the entries shown, rows and labels together; it decides the height limits and the
    // frame.
    int x = 0;
    int height = 0;
    QStringList linkOwners;
    ShareUserLine *justCreatedShareThatNeedsPassword = nullptr;
    const QString currentUser = _account->credentials() ? _account->credentials()->user() : QString();
    const auto &capabilities = _account->capabilities();

    for (const auto &share : shares) {
        // Links get no row here. Only the owner's name is kept, and only when the link belongs to
        // another user.
        if (share->getShareType() == Share::TypeLink) {
            if (!share->getUidOwner().isEmpty() && share->getUidOwner() != share->account()->davUser())
                linkOwners.append(share->getOwnerDisplayName());
            continue;
        }
        // Tested only until the first row has been added, so later shares do not replace the
        // owner's name.
        if (x == 0 && !share->getUidOwner().isEmpty() && share->getUidOwner() != currentUser)
            _mainOwnerLabel->setText(QStringLiteral("Shared with you by ") + share->getOwnerDisplayName());

        // The manager creates a UserGroupShare only for the types it recognises as such. Other
        // entries are plain shares, give null here and are skipped.
        const auto userGroupShare = share.objectCast<UserGroupShare>();
        if (!userGroupShare)
            continue;
        auto row = new ShareUserLine(_account, userGroupShare, _maxSharingPermissions, _isFile, _parentScrollArea);
        connect(row, &ShareUserLine::resizeRequested, this, &ShareUserGroupWidget::slotAdjustScrollWidgetSize);
        connect(row, &ShareUserLine::visualDeletionDone, this, &ShareUserGroupWidget::getShares);
        connect(this, &ShareUserGroupWidget::styleChanged, row, &ShareUserLine::slotStyleChanged);
        // The count is read before the row is added: the first row sees 0 and gets Base, the
        // second sees 1 and gets AlternateBase.
        row->setBackgroundRole(layout->count() % 2 == 0 ? QPalette::Base : QPalette::AlternateBase);
        layout->addWidget(row);

        // Clearing the id makes this a one-time match, so a later refresh does not take the focus
        // again.
        if (!_lastCreatedShareId.isEmpty() && share->getId() == _lastCreatedShareId) {
            _lastCreatedShareId.clear();
            if (capabilities.shareEmailPasswordEnabled() && !capabilities.shareEmailPasswordEnforced())
                justCreatedShareThatNeedsPassword = row;
        }
        ++x;
        if (x <= 3)
            height = newViewPort->sizeHint().height();
    }

    // Labels count on from the rows. With two rows and five labels, the height is last measured at
    // the sixth entry, and the total of seven gives the area a frame.
    for (const QString &owner : qAsConst(linkOwners)) {
        auto ownerLabel = new QLabel(owner + QStringLiteral(" shared via link"));
        ownerLabel->setTextFormat(Qt::PlainText);
        // The label was created without a parent; adding it to the layout makes it a child of the
        // new list widget.
        layout->addWidget(ownerLabel);
        ownerLabel->setVisible(true);
        ++x;
        if (x <= 6)
            height = newViewPort->sizeHint().height();
    }

    _parentScrollArea->setFrameShape(x > 6 ? QFrame::StyledPanel : QFrame::NoFrame);
    _parentScrollArea->setVisible(!shares.isEmpty());
    _parentScrollArea->setFixedHeight(height);
    // The scroll area takes ownership of the new widget and deletes the previous one together with
    // its rows.
    _parentScrollArea->setWidget(newViewPort);

    _disableCompleterActivated = false;
    activateShareeLineEdit();
    // Has to follow activateShareeLineEdit, which would otherwise pull the focus back to the
    // search field.
    if (justCreatedShareThatNeedsPassword)
        justCreatedShareThatNeedsPassword->focusPasswordLineEdit();
}

// Refits the area when a row asks for a new size. Only ShareUserLine rows are counted here, not
// the link labels.
void ShareUserGroupWidget::slotAdjustScrollWidgetSize()
{
    if (!_parentScrollArea)
        return;
    const auto rows = _parentScrollArea->findChildren<ShareUserLine *>();
    for (const auto row : rows)
        row->adjustSize();
    const int n = rows.size();
    _parentScrollArea->setVisible(n > 0);
    // Up to three rows the area grows and shrinks with its content. From four on it keeps the
    // height set by slotSharesFetched.
    if (n >= 1 && n <= 3 && _parentScrollArea->widget())
        _parentScrollArea->setFixedHeight(_parentScrollArea->widget()->sizeHint().height());
    _parentScrollArea->setFrameShape(n >= 4 ? QFrame::StyledPanel : QFrame::NoFrame);
}

// Common end for errors from the manager and the sharee search, and for searches without results.
// It stops the indicator and unlocks the field, so the user can try again.
void ShareUserGroupWidget::displayError(int code, const QString &message)
{
    _pi_sharee->stopAnimation();
    qCWarning(lcSharing) << "Sharing error from server" << code << message;
    _errorLabel->setText(message);
    _errorLabel->show();
    activateShareeLineEdit();
}

void ShareUserGroupWidget::activateShareeLineEdit()
{
    _shareeLineEdit->setEnabled(true);
    _shareeLineEdit->setFocus(Qt::OtherFocusReason);
}

// Checked before each use of the private link. An address that isWebLink refuses is logged, and
// the copy, browser or email action then does nothing.
bool ShareUserGroupWidget::privateLinkUsable() const
{
    if (isWebLink(QUrl(_privateLinkUrl, QUrl::TolerantMode)))
        return true;
    qCWarning(lcSharing) << "Not using a private link that is not an absolute web address:" << _privateLinkUrl;
    return false;
}

void ShareUserGroupWidget::slotPrivateLinkShare()
{
    auto menu = new QMenu(this);
    // The menu deletes itself when it closes, so repeated calls do not pile up children on this
    // widget.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/copy.svg")), tr("Copy link"), this,
        &ShareUserGroupWidget::slotPrivateLinkCopy);
    menu->exec(QCursor::pos());
}

void ShareUserGroupWidget::slotPrivateLinkOpenBrowser()
{
    if (privateLinkUsable())
        Utility::openBrowser(QUrl(_privateLinkUrl, QUrl::TolerantMode), this);
}

void ShareUserGroupWidget::slotPrivateLinkCopy()
{
    if (privateLinkUsable())
        QGuiApplication::clipboard()->setText(_privateLinkUrl);
}

void ShareUserGroupWidget::slotPrivateLinkEmail()
{
    if (privateLinkUsable())
        Utility::openEmailComposer(tr("I shared something with you"), _privateLinkUrl, this);
}

// Updates this widget's own icons first, then passes the change on to the rows connected in
// slotSharesFetched.
void ShareUserGroupWidget::slotStyleChanged()
{
    customizeStyle();
    emit styleChanged();
}

void ShareUserGroupWidget::customizeStyle()
{
    // The icon is made anew because its colour depends on the palette in force when it is created.
    _confirmShare->setIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/confirm.svg")));
    const QColor textColor = QGuiApplication::palette().color(QPalette::Text);
    _pi_sharee->setColor(textColor);
    if (_parentScrollArea) {
        // Covers the indicators inside the rows as well, since findChildren searches the whole
        // tree below the area.
        for (const auto indicator : _parentScrollArea->findChildren<QProgressIndicator *>())
            indicator->setColor(textColor);
    }
}

} // namespace FHC
