/*
 * Runs the sharing dialog in stages. The constructor builds the form, fills the header from the
 * paths and starts a PROPFIND; its reply or its failure leads to showSharingUi, which adds the
 * user and group part and fetches the link shares through the share manager. Own links become rows
 * in _linkWidgetList, and a creation row stands in when there are none. Rows report back through
 * signals, and the account state enables or disables them. The manager is created only under
 * certain conditions, so its users test it for null.
 */
#include "sharing/sharedialog.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "desktop/guiutility.h"
#include "e2e/wordlist.h"
#include "network/davnamespaces.h"
#include "network/jobs/propfindjob.h"
#include "prompt/prompter.h"
#include "sharing/passwordinputdialog.h"
#include "sharing/sharelinkwidget.h"
#include "sharing/sharemanager.h"
#include "sharing/shareusergroupwidget.h"
#include "sharing/sharinglogging.h"
#include "sharing/thumbnailjob.h"
#include "sharing/weblink.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace FHC {

namespace {
    // Edge of the file icon and height of the server thumbnail, equal to the icon label's minimum
    // size.
    const int thumbnailSize = 40;

    // Joins namespace and property name with a colon, so the name "fileid" gives the namespace
    // followed by ":fileid".
    QByteArray sharedProperty(const char *ns, const char *name)
    {
        return QByteArray(ns) + ':' + name;
    }
}

ShareDialog::ShareDialog(QPointer<AccountState> accountState, const QString &sharePath, const QString &localPath,
    SharePermissions maxSharingPermissions, const QByteArray &numericFileId, ShareDialogStartPage startPage, QWidget *parent)
    : QDialog(parent)
    , _accountState(accountState)
    , _sharePath(sharePath)
    , _localPath(localPath)
    , _maxSharingPermissions(maxSharingPermissions)
    , _numericFileId(numericFileId)
    , _startPage(startPage)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The dialog deletes itself when closed, so it must be created with new and not on the stack.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("SharingDialog"));
    // Creates the labels and the grid that fillHeader works on, so it has to run first.
    setupForm();
    ConfigFile().restoreGeometry(this);
    fillHeader();
    setWindowTitle(tr("%1 Sharing").arg(Theme::instance()->appNameGUI()));

    if (!_accountState) {
        qCWarning(lcSharing) << "No account for the share dialog of" << _sharePath;
        // Queued so that it runs from the event loop, after the constructor has returned; a direct
        // close would come before the caller could show the dialog.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    _account = _accountState->account();
    // A fallback address, replaced in slotPropfindReceived when the server sends a usable private
    // link, or a file id without a link.
    _privateLinkUrl = _account->deprecatedPrivateLinkUrl(numericFileId).toString(QUrl::FullyEncoded);
    connect(_accountState.data(), &AccountState::stateChanged, this, &ShareDialog::slotAccountStateChanged);
    // Without its account the dialog has nothing left to show; whatever is still under way goes with it.
    connect(_accountState.data(), &QObject::destroyed, this, &QWidget::close);

    // Without the share API only the header remains: no request starts, so showSharingUi is not
    // reached.
    if (!_account->capabilities().shareAPI())
        return;

    // Folders get no thumbnail, nor does a path that is missing on disk, because isFile() is false
    // for both.
    if (QFileInfo(_localPath).isFile()) {
        auto job = new ThumbnailJob(_sharePath, _account, this);
        connect(job, &ThumbnailJob::jobFinished, this, &ShareDialog::slotThumbnailFetched);
        job->start();
    }

    auto job = new PropfindJob(_account, _sharePath, this);
    job->setProperties({ sharedProperty(twNamespaceUri, "share-permissions"), sharedProperty(fhNamespaceUri, "fileid"),
        sharedProperty(fhNamespaceUri, "privatelink") });
    job->setTimeout(10 * 1000);
    // Both outcomes end in showSharingUi, so a failed lookup still offers sharing with the values
    // given to the constructor.
    connect(job, &PropfindJob::result, this, &ShareDialog::slotPropfindReceived);
    connect(job, &PropfindJob::finishedWithError, this, &ShareDialog::slotPropfindError);
    job->start();

    // Tried here with the constructor's permissions and again in showSharingUi, because the reply
    // may grant the share permission that was lacking.
    initShareManager();
}

ShareDialog::~ShareDialog()
{
    // Empties the list without deleting the rows, which are child widgets of the dialog.
    _linkWidgetList.clear();
}

// Leaves the header at index 0 of _verticalLayout with the scroll area below it; later code
// inserts its widgets by index, so a new item here shifts those positions.
void ShareDialog::setupForm()
{
    auto outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("shareDialogVerticalLayout"));
    // Ties the dialog to its size hint: it follows the rows as they come and go, and the user
    // cannot resize it.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    _verticalLayout = new QVBoxLayout;
    _verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    _verticalLayout->setSizeConstraint(QLayout::SetFixedSize);
    outer->addLayout(_verticalLayout);

    _gridLayout = new QGridLayout;
    _gridLayout->setObjectName(QStringLiteral("gridLayout"));
    _gridLayout->setSpacing(10);
    // The style's bottom margin is read before the margins are overwritten, so just the other
    // three sides become 0.
    const int bottom = _gridLayout->contentsMargins().bottom();
    _gridLayout->setContentsMargins(0, 0, 0, bottom);
    _labelIcon = new QLabel(tr("Icon"), this);
    _labelIcon->setObjectName(QStringLiteral("label_icon"));
    _labelIcon->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    _labelIcon->setMinimumSize(40, 40);
    const auto headerLabel = [this](const QString &name, const QString &text) {
        auto label = new QLabel(text, this);
        label->setObjectName(name);
        label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
        label->setMinimumWidth(315);
        // Shows names literally: a file called "<b>a</b>" would otherwise be rendered as rich
        // text.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        return label;
    };
    _labelName = headerLabel(QStringLiteral("label_name"), tr("share label"));
    _labelSharePath = headerLabel(QStringLiteral("label_sharePath"), tr("Tidewell Path:"));
    QFont pathFont = _labelSharePath->font();
    pathFont.setWeight(QFont::Normal);
    _labelSharePath->setFont(pathFont);
    _gridLayout->addWidget(_labelIcon, 0, 0, 2, 1);
    _gridLayout->addWidget(_labelName, 0, 1);
    _gridLayout->addWidget(_labelSharePath, 1, 1);
    _verticalLayout->insertLayout(0, _gridLayout);

    _scrollArea = new QScrollArea(this);
    _scrollArea->setObjectName(QStringLiteral("scrollArea"));
    _scrollArea->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _scrollArea->setFrameShape(QFrame::NoFrame);
    _scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scrollArea->setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    _scrollArea->setWidgetResizable(true);
    auto contents = new QWidget;
    contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    auto contentsLayout = new QVBoxLayout(contents);
    contentsLayout->setObjectName(QStringLiteral("scrollAreaVerticalLayout"));
    // The scroll area takes ownership of the contents, which were made without a parent; Qt wants
    // their layout in place before this call.
    _scrollArea->setWidget(contents);
    _verticalLayout->addWidget(_scrollArea);
}

void ShareDialog::fillHeader()
{
    const QPixmap icon = QFileIconProvider().icon(QFileInfo(_localPath)).pixmap(thumbnailSize, thumbnailSize);
    // A null pixmap has width 0; the label then keeps its text.
    if (icon.width() > 0)
        _labelIcon->setPixmap(icon);

    // Takes what follows the last slash: "/Photos/2020/a.jpg" gives "a.jpg".
    const QString fileName = _sharePath.section(QLatin1Char('/'), -1);
    _labelName->setText(tr("%1").arg(fileName));
    QFont font = _labelName->font();
    // Enlarges the name by 1.4 and rounds: 10 points become 14, and 9 become 13 (12.6).
    font.setPointSize(qRound(font.pointSize() * 1.4));
    _labelName->setFont(font);

    // Cuts off the file name, then the outer slashes: "/Photos/2020/a.jpg" becomes "/Photos/2020/"
    // and then "Photos/2020", while "/a.jpg" ends up empty.
    QString folder = _sharePath.left(_sharePath.size() - fileName.size());
    folder.replace(QRegularExpression(QStringLiteral("^/*")), QString());
    folder.replace(QRegularExpression(QStringLiteral("/*$")), QString());
    // Both labels leave the grid first, so that the name can be placed again with a different row
    // span.
    _gridLayout->removeWidget(_labelName);
    _gridLayout->removeWidget(_labelSharePath);
    if (folder.isEmpty()) {
        // At the top level there is no folder to show, so the name spans both rows beside the
        // icon.
        _gridLayout->addWidget(_labelName, 0, 1, 2, 1);
        _labelSharePath->setText(QString());
    } else {
        _gridLayout->addWidget(_labelName, 0, 1);
        _gridLayout->addWidget(_labelSharePath, 1, 1);
        // A lone %2 works because arg() replaces the lowest-numbered marker present.
        _labelSharePath->setText(tr("Folder: %2").arg(folder));
    }
}

// Accepting and rejecting both pass through here, and closing a visible dialog rejects it, so the
// geometry is saved on each of these ways out, before the base class hides the window.
void ShareDialog::done(int r)
{
    ConfigFile().saveGeometry(this);
    QDialog::done(r);
}

void ShareDialog::slotPropfindReceived(const QVariantMap &result)
{
    const QString permissions = result.value(QStringLiteral("share-permissions")).toString();
    if (!permissions.isEmpty()) {
        // Text that is not a number turns into 0, which holds no share permission; a missing
        // property keeps the earlier value.
        _maxSharingPermissions = SharePermissions(permissions.toInt());
        qCInfo(lcSharing) << "Received sharing permissions for" << _sharePath << _maxSharingPermissions;
    }
    const QString privateLinkUrl = result.value(QStringLiteral("privatelink")).toString();
    const QString numericFileId = result.value(QStringLiteral("fileid")).toString();
    // A private link takes precedence over the file id. If the link is refused, the fallback from
    // the constructor stays, even when a file id came too.
    if (!privateLinkUrl.isEmpty()) {
        if (isWebLink(QUrl(privateLinkUrl))) {
            qCInfo(lcSharing) << "Received private link url for" << _sharePath << privateLinkUrl;
            _privateLinkUrl = privateLinkUrl;
        } else {
            qCWarning(lcSharing) << "Ignoring a private link that is not an absolute web address:" << privateLinkUrl;
        }
    } else if (!numericFileId.isEmpty()) {
        qCInfo(lcSharing) << "Received numeric file id for" << _sharePath << numericFileId;
        _privateLinkUrl = _account->deprecatedPrivateLinkUrl(numericFileId.toUtf8()).toString(QUrl::FullyEncoded);
    }
    // Comes last because the widgets receive the permissions and the private link when they are
    // constructed.
    showSharingUi();
}

void ShareDialog::slotPropfindError()
{
    showSharingUi();
}

void ShareDialog::slotThumbnailFetched(int statusCode, const QByteArray &reply)
{
    if (statusCode != 200) {
        qCWarning(lcSharing) << "Thumbnail status code: " << statusCode;
        return;
    }
    // Whatever format the server sent: it is told by its bytes.
    const QImage image = QImage::fromData(reply);
    if (image.isNull()) {
        qCWarning(lcSharing) << "Thumbnail could not be decoded";
        return;
    }
    // Scaling by height keeps the proportions: an image of 400 by 200 becomes 80 by 40.
    _labelIcon->setPixmap(QPixmap::fromImage(image.scaledToHeight(thumbnailSize, Qt::SmoothTransformation)));
    _labelIcon->show();
}

// Creates the manager at most once, and only if public links are enabled and the share permission
// is held. Otherwise _manager stays null, which callers must expect.
void ShareDialog::initShareManager()
{
    if (!_account->capabilities().sharePublicLink()) {
        qCWarning(lcSharing) << "Link shares have been disabled";
        return;
    }
    if (!_maxSharingPermissions.testFlag(SharePermissionShare)) {
        qCWarning(lcSharing) << "The file cannot be shared because it does not have sharing permission.";
        return;
    }
    // A second manager would repeat the connections below and leave the first one still reporting
    // to this dialog.
    if (_manager)
        return;
    _manager = new ShareManager(_account, this);
    connect(_manager, &ShareManager::sharesFetched, this, &ShareDialog::slotSharesFetched);
    connect(_manager, &ShareManager::linkShareCreated, this, &ShareDialog::slotAddLinkShareWidget);
    connect(_manager, &ShareManager::linkShareRequiresPassword, this, &ShareDialog::slotLinkShareRequiresPassword);
}

void ShareDialog::showSharingUi()
{
    // The sharing part is built once; another call would insert the widgets again.
    if (_sharingUiShown)
        return;
    _sharingUiShown = true;
    if (!_maxSharingPermissions.testFlag(SharePermissionShare)) {
        auto label = new QLabel(tr("The file cannot be shared because it does not have sharing permission."), this);
        label->setObjectName(QStringLiteral("noSharingPermissionLabel"));
        label->setWordWrap(true);
        // Index 1 is directly below the header and above the scroll area.
        _verticalLayout->insertWidget(1, label);
        return;
    }

    const Theme *theme = Theme::instance();
    if (theme->userGroupSharing() && _account->serverVersionInt() >= Account::makeServerVersion(8, 2, 0)) {
        _userGroupWidget = new ShareUserGroupWidget(_account, _sharePath, _localPath, _maxSharingPermissions, _privateLinkUrl, this);
        connect(this, &ShareDialog::styleChanged, _userGroupWidget, &ShareUserGroupWidget::slotStyleChanged);
        _verticalLayout->insertWidget(1, _userGroupWidget);
        _userGroupWidget->getShares();
    }

    // Repeats the attempt with the permissions from the reply; it does nothing if the constructor
    // already made the manager.
    initShareManager();
    if (theme->linkSharing() && _manager)
        _manager->fetchShares(_sharePath);
    // New widgets have not seen an earlier stateChanged, so the present state is applied to them
    // here.
    applyAccountState();
}

void ShareDialog::slotSharesFetched(const QList<QSharedPointer<Share>> &shares)
{
    emit toggleShareLinkAnimation(true);
    qCInfo(lcSharing) << _account->serverVersion() << "Fetched" << shares.count() << "shares";
    for (const auto &share : shares) {
        // Skips other share types and links owned by someone else, for instance reshares; just the
        // user's own links get a row.
        if (share->getShareType() != Share::TypeLink || share->getUidOwner() != share->account()->davUser())
            continue;
        // The cast gives null if the object is not a LinkShare, whatever type it reports.
        if (const auto linkShare = share.objectCast<LinkShare>())
            addLinkShareWidget(linkShare);
    }
    initLinkShareWidget();
    emit toggleShareLinkAnimation(false);
}

// Does the work common to share rows and the creation row. The row is already in _linkWidgetList
// on return, but the caller still has to put it into the layout.
ShareLinkWidget *ShareDialog::makeLinkRow()
{
    auto row = new ShareLinkWidget(_account, _sharePath, _localPath, _maxSharingPermissions, this);
    _linkWidgetList.append(row);
    connect(this, &ShareDialog::toggleShareLinkAnimation, row, &ShareLinkWidget::slotToggleShareLinkAnimation);
    connect(row, &ShareLinkWidget::createLinkShare, this, &ShareDialog::slotCreateLinkShare);
    connect(row, &ShareLinkWidget::createPassword, this, &ShareDialog::slotCreatePasswordForLinkShare);
    // Every row hears the manager's refusals, the creation row included: none keeps spinning.
    if (_manager)
        connect(_manager, &ShareManager::serverError, row, &ShareLinkWidget::slotServerError);
    return row;
}

ShareLinkWidget *ShareDialog::addLinkShareWidget(const QSharedPointer<LinkShare> &linkShare)
{
    auto row = makeLinkRow();
    // The share is set before its signals are connected and before setupUiOptions, which follows
    // once the row is in the layout.
    row->setLinkShare(linkShare);
    connect(linkShare.data(), &Share::serverError, row, &ShareLinkWidget::slotServerError);
    connect(linkShare.data(), &Share::shareDeleted, row, &ShareLinkWidget::slotDeleteShareFetched);
    connect(row, &ShareLinkWidget::deleteLinkShare, this, &ShareDialog::slotDeleteShare);
    connect(this, &ShareDialog::styleChanged, row, &ShareLinkWidget::slotStyleChanged);
    // The list already counts this row: with the user and group widget at index 1, the first row
    // goes to index 2 and the second to 3, above the scroll area.
    _verticalLayout->insertWidget(_linkWidgetList.size() + 1, row);
    row->setupUiOptions();
    applyAccountState();
    return row;
}

// Switches the creation row on or off: an empty list brings it in, and otherwise an existing one
// is taken out. That row counts as a list entry itself, so call this after real rows have been
// added or removed.
void ShareDialog::initLinkShareWidget()
{
    if (_linkWidgetList.isEmpty()) {
        _emptyShareLinkWidget = makeLinkRow();
        _emptyShareLinkWidget->setObjectName(QStringLiteral("linkCreationRow"));
        _verticalLayout->insertWidget(_linkWidgetList.size() + 1, _emptyShareLinkWidget);
        _emptyShareLinkWidget->show();
        applyAccountState();
    } else if (_emptyShareLinkWidget) {
        // The row is hidden and forgotten, not deleted here; as a child widget it goes with the
        // dialog.
        _emptyShareLinkWidget->hide();
        _verticalLayout->removeWidget(_emptyShareLinkWidget);
        _linkWidgetList.removeAll(_emptyShareLinkWidget);
        _emptyShareLinkWidget = nullptr;
    }
}

void ShareDialog::slotCreateLinkShare()
{
    if (!_manager)
        return;
    QString password;
    if (_account->capabilities().sharePublicLinkAskOptionalPassword()) {
        // Builds the password from first letters: "apple" and "river" would add "ar". Each word
        // must have at least one character.
        for (const QString &word : WordList::getRandomWords(10))
            password.append(word.at(0));
    }
    _manager->createLinkShare(_sharePath, QString(), password);
}

void ShareDialog::slotAddLinkShareWidget(const QSharedPointer<LinkShare> &linkShare)
{
    emit toggleShareLinkAnimation(true);
    // The new row has to be in the list before initLinkShareWidget runs, which then sees a filled
    // list and removes the creation row.
    auto row = addLinkShareWidget(linkShare);
    initLinkShareWidget();
    if (linkShare->isPasswordSet())
        row->focusPasswordLineEdit();
    emit toggleShareLinkAnimation(false);
}

void ShareDialog::slotLinkShareRequiresPassword(const QString &message)
{
    auto dialog = new PasswordInputDialog(tr("Please enter a password for your link share:"), message, this);
    dialog->setWindowTitle(tr("Password for share required"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Accepting repeats the creation with the typed password, and another demand from the manager
    // opens a new dialog with its message. Cancelling creates nothing and only switches the rows'
    // animation off.
    Prompter::instance()->askDialog(dialog, this, [this, dialog](int result) {
        if (result == QDialog::Accepted && _manager) {
            _manager->createLinkShare(_sharePath, QString(), dialog->password());
            return;
        }
        emit toggleShareLinkAnimation(false);
    });
}

void ShareDialog::slotCreatePasswordForLinkShare(const QString &password)
{
    // sender() is set only while a signal is being delivered, so a direct call ends in the error
    // branch.
    const auto row = qobject_cast<ShareLinkWidget *>(sender());
    if (!row || !row->getLinkShare()) {
        qCCritical(lcSharing) << "shareLinkWidget is not a sender!";
        return;
    }
    // Connected for the length of one password change, and before setPassword, so that the row
    // hears a refusal of this request.
    if (_manager)
        connect(_manager, &ShareManager::linkShareRequiresPassword, row, &ShareLinkWidget::slotCreateShareRequiresPassword);
    connect(row, &ShareLinkWidget::createPasswordProcessed, this, &ShareDialog::slotCreatePasswordForLinkShareProcessed);
    row->getLinkShare()->setPassword(password);
}

void ShareDialog::slotCreatePasswordForLinkShareProcessed()
{
    const auto row = qobject_cast<ShareLinkWidget *>(sender());
    if (!row) {
        qCCritical(lcSharing) << "shareLinkWidget is not a sender!";
        return;
    }
    // Undoes both temporary connections; if they stayed, the next password change would add a
    // second pair and each slot would run twice.
    if (_manager)
        disconnect(_manager, &ShareManager::linkShareRequiresPassword, row, &ShareLinkWidget::slotCreateShareRequiresPassword);
    disconnect(row, &ShareLinkWidget::createPasswordProcessed, this, &ShareDialog::slotCreatePasswordForLinkShareProcessed);
}

void ShareDialog::slotDeleteShare()
{
    const auto row = qobject_cast<ShareLinkWidget *>(sender());
    if (!row)
        return;
    row->hide();
    _verticalLayout->removeWidget(row);
    _linkWidgetList.removeAll(row);
    // When the last link has gone the list is empty, and this brings the creation row back.
    initLinkShareWidget();
}

void ShareDialog::slotAccountStateChanged(int state)
{
    // Only Connected enables the widgets; each other state disables them.
    const bool enabled = state == AccountState::Connected;
    qCDebug(lcSharing) << "Account connected?" << enabled;
    if (_userGroupWidget)
        _userGroupWidget->setEnabled(enabled);
    // The const view keeps the loop from detaching, and so copying, the shared Qt list.
    for (const auto row : qAsConst(_linkWidgetList))
        row->setEnabled(enabled);
    // The user and group shares are listed there, apart from their widget.
    if (_userGroupWidget)
        _scrollArea->setEnabled(enabled);
}

// Brings widgets made since the last stateChanged into line with the current state; once the
// account state is gone it does nothing.
void ShareDialog::applyAccountState()
{
    if (_accountState)
        slotAccountStateChanged(_accountState->state());
}

void ShareDialog::changeEvent(QEvent *event)
{
    if (Utility::isStyleChange(event))
        emit styleChanged();
    QDialog::changeEvent(event);
}

} // namespace FHC
