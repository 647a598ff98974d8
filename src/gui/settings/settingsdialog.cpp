/*
 * Builds a window with a toolbar of checkable page buttons above a widget stack. The buttons share
 * one exclusive group, whose triggered signal leads to slotSwitchPage; that looks the page up in
 * _pageForAction and raises it. The account manager's signals add and remove an account's button
 * and page together, while _accountActions finds the button again when the avatar or display name
 * changes. A style change recolours the toolbar first and is then passed on to the pages that
 * listen. An action must be in the group and the map before it is triggered, or its page does not
 * appear.
 */
#include "settings/settingsdialog.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "app/farhavengui.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "desktop/guiutility.h"
#include "network/account.h"
#include "network/jobs/avatarjob.h"
#include "settings/accountsettings.h"
#include "settings/generalsettings.h"
#include "settings/networksettings.h"
#include "settings/toolbuttonaction.h"
#include "tray/systray.h"
#include "tray/usermodel.h"

#include <QActionGroup>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QPixmap>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace FHC {

namespace {
    // Dynamic property with the resource path of an icon that can be recoloured;
    // createActionWithIcon sets it and customizeStyle reads it back.
    const char iconPathProperty[] = "iconPath";

    // Gives two lines, the user above the host. The login name from the credentials stands in when
    // the account has no display name.
    QString accountIconText(const Account *account, int width)
    {
        QString user = account->davDisplayName();
        if (user.isEmpty() && account->credentials())
            user = account->credentials()->user();
        const QUrl url = account->url();
        QString host = url.host(QUrl::FullyDecoded);
        const int port = url.port();
        // QUrl reports -1 when the address names no port, so that case is left out along with 80
        // and 443. Port 8443, for instance, adds ":8443" to the host.
        if (port > 0 && port != 80 && port != 443)
            host += QLatin1Char(':') + QString::number(port);
        // A width of zero or less leaves both lines uncut. The host is cut in the middle, which
        // favours its beginning and the port at its end.
        if (width > 0) {
            const QFontMetrics metrics { QFont() };
            host = metrics.elidedText(host, Qt::ElideMiddle, width);
            user = metrics.elidedText(user, Qt::ElideRight, width);
        }
        // Both values go into a single arg call, so a "%2" inside a user name is not taken for a
        // placeholder.
        return QStringLiteral("%1\n%2").arg(user, host);
    }

    QIcon circularAvatar(const QImage &avatar)
    {
        return QIcon(QPixmap::fromImage(AvatarJob::makeCircularAvatar(avatar)));
    }
}

SettingsDialog::SettingsDialog(farHavenGui *gui, QWidget *parent)
    : QDialog(parent)
    , _controller(gui)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("FHC__SettingsDialog"));
    resize(516, 457);
    setWindowTitle(tr("Settings"));
    auto grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    _stack = new QStackedWidget(this);
    _stack->setObjectName(QStringLiteral("stack"));
    _stack->setLineWidth(0);
    grid->addWidget(_stack, 0, 0, 1, 1);

    _pageBar = new QToolBar;
    _pageBar->setIconSize(QSize(32, 32));
    _pageBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // In the layout's menu bar slot the toolbar sits above the grid and takes no cell; the layout
    // also gives it the dialog as its parent.
    layout()->setMenuBar(_pageBar);

    auto closeWindowAction = new QAction(this);
    closeWindowAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
    connect(closeWindowAction, &QAction::triggered, this, &SettingsDialog::accept);
    addAction(closeWindowAction);

    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(tr("%1 Settings").arg(Theme::instance()->appNameGUI()));

    AccountManager *accountManager = AccountManager::instance();
    connect(accountManager, &AccountManager::accountAdded, this, &SettingsDialog::accountAdded);
    connect(accountManager, &AccountManager::accountRemoved, this, &SettingsDialog::accountRemoved);

    _pageActionGroup = new QActionGroup(this);
    _pageActionGroup->setExclusive(true);
    connect(_pageActionGroup, &QActionGroup::triggered, this, &SettingsDialog::slotSwitchPage);

    // Account buttons are inserted at the front of the bar, so this gap stays between them and
    // "General".
    auto spacer = new QWidget;
    spacer->setMinimumWidth(10);
    spacer->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    _pageBar->addWidget(spacer);

    QAction *generalAction = createColorAwareAction(QStringLiteral(":/client/theme/settings.svg"), tr("General"));
    _pageActionGroup->addAction(generalAction);
    _pageBar->addAction(generalAction);
    auto generalSettings = new GeneralSettings;
    _stack->addWidget(generalSettings);
    connect(this, &SettingsDialog::styleChanged, generalSettings, &GeneralSettings::slotStyleChanged);

    QAction *networkAction = createColorAwareAction(QStringLiteral(":/client/theme/network.svg"), tr("Network"));
    _pageActionGroup->addAction(networkAction);
    _pageBar->addAction(networkAction);
    auto networkSettings = new NetworkSettings;
    _stack->addWidget(networkSettings);

    _pageForAction.insert(generalAction, generalSettings);
    _pageForAction.insert(networkAction, networkSettings);

    // Accounts that exist already are added by hand, as the signal connected above reports later
    // ones only. The group, its connection and the stack must be ready by now, because
    // accountAdded triggers the new button.
    for (const AccountStatePtr &account : accountManager->accounts())
        accountAdded(account.data());

    // Runs from the event loop once the constructor is done. With accounts present the leftmost
    // button is the one added last.
    QTimer::singleShot(1, this, &SettingsDialog::showFirstPage);

    auto showLogWindow = new QAction(this);
    showLogWindow->setShortcut(QKeySequence(Qt::Key_F12));
    connect(showLogWindow, &QAction::triggered, gui, &farHavenGui::slotToggleLogBrowser);
    addAction(showLogWindow);

    auto showLogWindow2 = new QAction(this);
    showLogWindow2->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_L));
    connect(showLogWindow2, &QAction::triggered, gui, &farHavenGui::slotToggleLogBrowser);
    addAction(showLogWindow2);

    connect(this, &SettingsDialog::onActivate, gui, &farHavenGui::slotSettingsDialogActivated);

    customizeStyle();

    // Changing the flags of a visible window hides it, so this belongs here, before the dialog is
    // first shown.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ConfigFile().restoreGeometry(this);
}

SettingsDialog::~SettingsDialog() = default;

QWidget *SettingsDialog::currentPage() const
{
    return _stack->currentWidget();
}

void SettingsDialog::changeEvent(QEvent *event)
{
    // The toolbar gets its new colours before styleChanged lets the pages update theirs.
    // ActivationChange arrives on losing focus as well as on gaining it, hence the isActiveWindow
    // test.
    if (Utility::isStyleChange(event)) {
        customizeStyle();
        emit styleChanged();
    } else if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        emit onActivate();
    }
    QDialog::changeEvent(event);
}

// An action without a page in the map yields null and leaves the current page in place.
void SettingsDialog::slotSwitchPage(QAction *action)
{
    if (QWidget *page = _pageForAction.value(action))
        _stack->setCurrentWidget(page);
}

// Goes through trigger() and not straight to the stack, so the button's checked state and the
// visible page change together.
void SettingsDialog::showFirstPage()
{
    const QList<QAction *> actions = _pageBar->actions();
    if (!actions.isEmpty())
        actions.first()->trigger();
}

// The issues are shown in the tray window, which first has to be switched to this account's user.
void SettingsDialog::showIssuesList(AccountState *account)
{
    UserModel *users = UserModel::instance();
    users->switchCurrentUser(users->findUserIdForAccount(account));
    Systray::instance()->showWindow();
}

// Widest text, in pixels, allowed under an account icon, in proportion to the bar's height: a
// height of 60 gives 97, the fraction being dropped.
int SettingsDialog::iconTextWidth() const
{
    return static_cast<int>(static_cast<float>(_pageBar->sizeHint().height()) * 1.618f);
}

// Puts the account's button and page in front of the existing ones, selects them and connects the
// account's signals. It serves both the constructor's loop and accounts added later.
void SettingsDialog::accountAdded(AccountState *s)
{
    const int width = iconTextWidth();
    const bool brandingSingleAccount = !Theme::instance()->multiAccount();
    Account *account = s->account().data();
    const QImage avatar = account->avatar();
    const QString actionText = brandingSingleAccount ? tr("Account") : account->displayName();

    // Only the fallback icon records a resource path; an avatar is an image and has no path to
    // recolour from.
    QAction *accountAction = avatar.isNull()
        ? createColorAwareAction(QStringLiteral(":/client/theme/account.svg"), actionText)
        : createActionWithIcon(circularAvatar(avatar), actionText);
    // With a single-account theme the button just reads "Account", so neither the user and host
    // lines nor the tooltip are set.
    if (!brandingSingleAccount) {
        accountAction->setToolTip(account->displayName());
        accountAction->setIconText(accountIconText(account, width));
    }

    // Inserting before a null action appends, which covers an empty bar.
    const QList<QAction *> actions = _pageBar->actions();
    _pageBar->insertAction(actions.isEmpty() ? nullptr : actions.first(), accountAction);

    auto accountSettings = new AccountSettings(s, this);
    accountSettings->setObjectName(QStringLiteral("accountSettings_") + account->displayName());
    _stack->insertWidget(0, accountSettings);

    // These entries must precede trigger(): the group forwards the signal, and slotSwitchPage
    // needs the map to find the page.
    _pageActionGroup->addAction(accountAction);
    _pageForAction.insert(accountAction, accountSettings);
    _accountActions.insert(account, accountAction);
    accountAction->trigger();

    connect(accountSettings, &AccountSettings::folderChanged, _controller, &farHavenGui::slotFoldersChanged);
    connect(accountSettings, &AccountSettings::openFolderAlias, _controller, &farHavenGui::slotFolderOpenAction);
    connect(accountSettings, &AccountSettings::showIssuesList, this, &SettingsDialog::showIssuesList);
    // Connected straight from the account, as the receiving slots use sender() to learn which
    // account changed.
    connect(account, &Account::accountChangedAvatar, this, &SettingsDialog::slotAccountAvatarChanged);
    connect(account, &Account::accountChangedDisplayName, this, &SettingsDialog::slotAccountDisplayNameChanged);
    connect(this, &SettingsDialog::styleChanged, accountSettings, &AccountSettings::slotStyleChanged);
}

// Finds the page by its account state. The cast gives null for the general and network pages,
// which are thereby skipped.
void SettingsDialog::accountRemoved(AccountState *s)
{
    for (auto it = _pageForAction.begin(); it != _pageForAction.end(); ++it) {
        auto page = qobject_cast<AccountSettings *>(it.value());
        if (!page || page->accountsState() != s)
            continue;
        QAction *action = it.key();
        // The button leaves the bar before showFirstPage runs, which could otherwise pick the very
        // page that is going away.
        _pageBar->removeAction(action);
        if (_stack->currentWidget() == page)
            showFirstPage();
        // Deletion waits for the event loop, so both objects stay valid for the rest of this call.
        // Erasing invalidates the iterator, so the loop must end right after it.
        action->deleteLater();
        page->deleteLater();
        _pageForAction.erase(it);
        break;
    }
    // The key is a raw pointer, so it must not outlive the account here. A late signal from the
    // account then finds no action and is ignored.
    _accountActions.remove(s->account().data());

    if (AccountManager::instance()->accounts().isEmpty())
        hide();
}

// Works only as the target of an account's signal: in a direct call sender() is null, no action is
// found and nothing happens. A null avatar keeps the present icon.
void SettingsDialog::slotAccountAvatarChanged()
{
    auto account = static_cast<Account *>(sender());
    QAction *action = _accountActions.value(account);
    if (!action)
        return;
    const QImage avatar = account->avatar();
    if (!avatar.isNull())
        action->setIcon(circularAvatar(avatar));
}

void SettingsDialog::slotAccountDisplayNameChanged()
{
    auto account = static_cast<Account *>(sender());
    QAction *action = _accountActions.value(account);
    if (!action)
        return;
    action->setText(account->displayName());
    // The elided text is computed anew, since setText alone would not replace an icon text that
    // was set explicitly.
    action->setIconText(accountIconText(account, iconTextWidth()));
}

// Ctrl+W ends here, and reject() does the same for Escape. The geometry is stored before the base
// class hides the window.
void SettingsDialog::accept()
{
    ConfigFile().saveGeometry(this);
    QDialog::accept();
}

void SettingsDialog::reject()
{
    ConfigFile().saveGeometry(this);
    QDialog::reject();
}

// The dialog owns the action. It is checkable so that the exclusive group can mark the current
// page; an empty iconPath leaves the action out of later recolouring.
QAction *SettingsDialog::createActionWithIcon(const QIcon &icon, const QString &text, const QString &iconPath)
{
    QAction *action = new ToolButtonAction(this);
    action->setIcon(icon);
    action->setText(text);
    action->setCheckable(true);
    if (!iconPath.isEmpty())
        action->setProperty(iconPathProperty, iconPath);
    return action;
}

QAction *SettingsDialog::createColorAwareAction(const QString &iconPath, const QString &text)
{
    return createActionWithIcon(Theme::createColorAwareIcon(iconPath, palette()), text, iconPath);
}

// Fills the style sheet from the current palette: %1 is the base colour, %2 the dark border, %3
// and %4 the background and text of the checked button. Must run again after each palette change,
// as the colours are written in as fixed names.
void SettingsDialog::customizeStyle()
{
    const QString highlightColor = palette().highlight().color().name();
    const QString highlightTextColor = palette().highlightedText().color().name();
    const QString dark = palette().dark().color().name();
    const QString background = palette().base().color().name();
    _pageBar->setStyleSheet(QStringLiteral("QToolBar { background: %1; margin: 0; padding: 0; border: none; border-bottom: 1px solid %2; spacing: 0; } "
                                           "QToolBar QToolButton { background: %1; border: none; border-bottom: 1px solid %2; margin: 0; padding: 5px; } "
                                           "QToolBar QToolBarExtension { padding:0; } "
                                           "QToolBar QToolButton:checked { background: %3; color: %4; }")
                                .arg(background, dark, highlightColor, highlightTextColor));

    for (QAction *action : _pageActionGroup->actions()) {
        const QString iconPath = action->property(iconPathProperty).toString();
        if (iconPath.isEmpty())
            continue;
        const QIcon icon = Theme::createColorAwareIcon(iconPath, palette());
        action->setIcon(icon);
        // The cast also covers a null widget; in that case only the action gets the new icon.
        if (auto button = qobject_cast<QToolButton *>(_pageBar->widgetForAction(action)))
            button->setIcon(icon);
    }
}

} // namespace FHC
