/*
 * Keeps one User object per account in a list, exposes it to views as rows, and carries out the
 * tray's account actions on the row asked for. A user's id here is its row number, so ids shift
 * when a row above is removed, and _currentUserId has to be moved along with them. Accounts arrive
 * through buildUserList and addUser, changes in a User come back as dataChanged for its row, and
 * removeAccount ends in takeOut. The methods that act on the current user look it up first and do
 * nothing, or return an empty value, when there is none.
 */
#include "tray/usermodel.h"

#include "accounts/accountapp.h"
#include "accounts/accountmanager.h"
#include "desktop/guiutility.h"
#include "desktop/urlopener.h"
#include "network/account.h"
#include "prompt/prompter.h"
#include "tray/user.h"

#include <QLoggingCategory>
#include <QPointer>

Q_DECLARE_LOGGING_CATEGORY(lcActivity)

namespace FHC {

// Created on the first call and not destroyed by this class. The constructor is private, so this
// is how other code reaches the model.
UserModel *UserModel::instance()
{
    static UserModel *model = new UserModel;
    return model;
}

UserModel::UserModel()
{
    // Accounts loaded before the model exists send no further signal, so they are read here; later
    // ones arrive through accountAdded.
    AccountManager *manager = AccountManager::instance();
    if (!manager->accounts().isEmpty())
        buildUserList();
    connect(manager, &AccountManager::accountAdded, this, &UserModel::buildUserList);
}

QHash<int, QByteArray> UserModel::roleNames() const
{
    return {
        { NameRole, "name" },
        { ServerRole, "server" },
        { ServerHasUserStatusRole, "serverHasUserStatus" },
        { StatusIconRole, "statusIcon" },
        { StatusEmojiRole, "statusEmoji" },
        { StatusMessageRole, "statusMessage" },
        { DesktopNotificationsAllowedRole, "desktopNotificationsAllowed" },
        { AvatarRole, "avatar" },
        { IsCurrentUserRole, "isCurrentUser" },
        { IsConnectedRole, "isConnected" },
        { IdRole, "id" },
    };
}

int UserModel::rowCount(const QModelIndex &) const
{
    return _users.size();
}

QVariant UserModel::data(const QModelIndex &index, int role) const
{
    // An index left over from before a removal may point past the end; it gets an empty variant
    // instead of reaching at().
    if (!isValidRow(index.row()))
        return QVariant();
    const User *user = _users.at(index.row());
    switch (role) {
    case NameRole:
        return user->name();
    case ServerRole:
        return user->server(true);
    case ServerHasUserStatusRole:
        return user->serverHasUserStatus();
    case StatusIconRole:
        return user->statusIcon();
    case StatusEmojiRole:
        return user->statusEmoji();
    case StatusMessageRole:
        return user->statusMessage();
    case DesktopNotificationsAllowedRole:
        return user->isDesktopNotificationsAllowed();
    case AvatarRole:
        return user->avatarUrl();
    case IsCurrentUserRole:
        return user->isCurrentUser();
    case IsConnectedRole:
        return user->isConnected();
    case IdRole:
        // The id is the row itself, the same number that switchCurrentUser, login, logout and
        // removeAccount take.
        return index.row();
    default:
        return QVariant();
    }
}

// Goes through all accounts every time one is added and relies on addUser to skip those already
// listed, so repeated calls do not duplicate rows.
void UserModel::buildUserList()
{
    for (const AccountStatePtr &state : AccountManager::instance()->accounts())
        addUser(state);
    // Only the first build that yields a user marks row 0 as current. After that _init is false,
    // so adding an account does not take the selection away from the user chosen meanwhile.
    if (_init && !_users.isEmpty()) {
        _users.first()->setCurrentUser(true);
        _init = false;
    }
}

void UserModel::addUser(const AccountStatePtr &state, bool isCurrent)
{
    if (!state)
        return;
    // One row per account: a second state for an account already listed is dropped.
    for (const User *user : qAsConst(_users)) {
        if (user->account() == state->account())
            return;
    }
    // The new row goes at the end, so the rows of existing users and _currentUserId stay valid.
    const int row = _users.size();
    beginInsertRows(QModelIndex(), row, row);
    // The handlers below capture the raw pointer, not the row, because the row can change later.
    // takeOut disconnects them before the user is deleted.
    auto user = new User(state, isCurrent);
    connect(user, &User::avatarChanged, this, [this, user] { emitRowChanged(user, { AvatarRole }); });
    connect(user, &User::statusChanged, this, [this, user] {
        emitRowChanged(user, { StatusIconRole, StatusEmojiRole, StatusMessageRole });
    });
    connect(user, &User::desktopNotificationsAllowedChanged, this, [this, user] {
        emitRowChanged(user, { DesktopNotificationsAllowedRole });
    });
    connect(user, &User::accountStateChanged, this, [this, user] { emitRowChanged(user, { IsConnectedRole }); });
    _users.append(user);
    if (isCurrent)
        _currentUserId = row;
    endInsertRows();
    user->setNotificationRefreshInterval(User::pollInterval());
    // Sent even when isCurrent is false: _currentUserId starts at 0, so the first user added turns
    // currentUser() from null into a user without any switch.
    emit newUserSelected();
}

// Turns a change in one user into dataChanged for its row, limited to the given roles so that
// views reread just those.
void UserModel::emitRowChanged(User *user, const QVector<int> &roles)
{
    // The row it has now: rows above may have been removed since.
    const int row = _users.indexOf(user);
    // indexOf gives -1 for a user that is no longer listed; there is no row to report then.
    if (row < 0)
        return;
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, roles);
}

// The range-checked lookup behind the other methods: a negative id, or one at or past the end,
// gives null.
User *UserModel::user(int id) const
{
    return isValidRow(id) ? _users.at(id) : nullptr;
}

// Null while the list is empty: _currentUserId is then 0, which is no valid row.
User *UserModel::currentUser() const
{
    return user(_currentUserId);
}

QImage UserModel::avatarById(int accountId) const
{
    // Account ids are strings, while the caller has a number, so the number is converted once
    // before the comparison.
    const QString id = QString::number(accountId);
    for (const User *user : _users) {
        if (user->account()->id() == id)
            return user->avatar();
    }
    return QImage();
}

QString UserModel::currentUserServer() const
{
    const User *current = currentUser();
    return current ? current->server(true) : QString();
}

ActivityListModel *UserModel::currentActivityModel() const
{
    const User *current = currentUser();
    return current ? current->getActivityModel() : nullptr;
}

QList<QSharedPointer<AccountApp>> UserModel::appList() const
{
    const User *current = currentUser();
    return current ? current->appList() : QList<QSharedPointer<AccountApp>>();
}

bool UserModel::isUserConnected(int id) const
{
    const User *row = user(id);
    return row && row->isConnected();
}

int UserModel::findUserIdForAccount(AccountState *account) const
{
    if (!account)
        return -1;
    // Compares id texts rather than pointers, so a different state object of the same account
    // still finds its row.
    const QString id = account->account()->id();
    for (int i = 0; i < _users.size(); ++i) {
        if (_users.at(i)->account()->id() == id)
            return i;
    }
    return -1;
}

void UserModel::fetchCurrentActivityModel()
{
    if (User *current = currentUser())
        current->slotRefresh();
}

void UserModel::openCurrentAccountLocalFolder()
{
    if (User *current = currentUser())
        current->openLocalFolder();
}

void UserModel::openCurrentAccountServer()
{
    const User *current = currentUser();
    if (!current)
        return;
    // The server text may come without a scheme, and without one QUrl would not read it as a web
    // address. Text that already starts with http or https is left as it is.
    QString url = current->server(false);
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
        url.prepend(QStringLiteral("https://"));
    UrlOpener::open(QUrl(url, QUrl::TolerantMode));
}

void UserModel::openCurrentAccountParlance()
{
    const User *current = currentUser();
    if (!current)
        return;
    if (const AccountApp *app = current->parlanceApp())
        Utility::openBrowser(app->url());
    else
        qCWarning(lcActivity) << "The Parlance app is not enabled on" << current->server(true);
}

void UserModel::switchCurrentUser(int id)
{
    // Both ends inside the list: no user outside it is touched.
    if (!isValidRow(_currentUserId) || !isValidRow(id))
        return;
    // The old user is unmarked before the new one is marked, so two users are not current at once.
    // The signal comes last, when _currentUserId already gives the new user.
    _users.at(_currentUserId)->setCurrentUser(false);
    _users.at(id)->setCurrentUser(true);
    _currentUserId = id;
    emit newUserSelected();
}

void UserModel::login(int id)
{
    if (User *row = user(id))
        row->login();
}

void UserModel::logout(int id)
{
    if (User *row = user(id))
        row->logout();
}

// Asks first and removes in the callback. The row can have moved or gone by then, so the callback
// looks it up again.
void UserModel::removeAccount(int id)
{
    User *asked = user(id);
    if (!asked)
        return;
    Prompter::ChoiceRequest question;
    question.title = tr("Confirm Account Removal");
    // The question is shown as rich text, so the name is escaped; a name containing < or & would
    // otherwise be read as markup.
    question.text = tr("<p>Do you really want to remove the connection to the account <i>%1</i>?</p>"
                       "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
                        .arg(asked->name().toHtmlEscaped());
    question.richText = true;
    question.buttons = QStringList { tr("Remove connection"), tr("Cancel") };
    question.acceptButton = -1;
    // The answer comes later: the user, not the row, is what was asked about.
    Prompter::instance()->askChoice(question, asked, [this, guard = QPointer<User>(asked)](int button) {
        // Button 0 is the first in the list, the removal. The guard is null if the user was
        // deleted while the question was open.
        if (button != 0 || !guard)
            return;
        // A user already taken out can still exist until its deferred deletion runs, so being
        // alive is not enough; it must still be listed.
        int row = _users.indexOf(guard.data());
        if (row < 0)
            return;
        // Another user becomes current while both are still in the list, as switchCurrentUser
        // needs two valid rows. The neighbour is row 1 when row 0 goes, otherwise row 0.
        if (row == _currentUserId && _users.size() >= 2) {
            switchCurrentUser(row == 0 ? 1 : 0);
        }
        User *removed = guard.data();
        // No sign-out first: the account's app token is revoked while its credentials still exist.
        removed->removeAccount();
        beginRemoveRows(QModelIndex(), row, row);
        _users.removeAt(row);
        // Keeps the index on the same user after the rows move up. Removing current row 0 of three
        // first switches to 1, and this brings it back to 0; removing current row 2 switches to 0,
        // which stays.
        if (_currentUserId > row)
            --_currentUserId;
        endRemoveRows();
        takeOut(removed);
    });
}

// Ends the life of a user whose row is already gone; removeAccount has to remove the row first, so
// that currentUser() no longer returns it.
void UserModel::takeOut(User *user)
{
    user->retire();
    // From here on no change of this user reaches the model, although the object lives a little
    // longer.
    disconnect(user, nullptr, this, nullptr);
    if (user->isCurrentUser()) {
        // The only user: the tray shows no activity model of it any more.
        user->setCurrentUser(false);
        emit newUserSelected();
    }
    // Deleted from the event loop rather than at once, so that code of this user still on the call
    // stack can finish.
    user->deleteLater();
}

// Null for an id outside the list, which callers have to expect.
std::shared_ptr<UserStatusConnector> UserModel::userStatusConnector(int id)
{
    const User *row = user(id);
    return row ? row->account()->userStatusConnector() : nullptr;
}

} // namespace FHC
