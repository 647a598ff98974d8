#pragma once

#include "accounts/accountstate.h"

#include <QAbstractListModel>
#include <QImage>
#include <QList>
#include <QSharedPointer>

#include <memory>

namespace FHC {

class AccountApp;
class ActivityListModel;
class User;
class UserStatusConnector;

/**
 * The tray's users: one per account, in the account manager's order, and
 * which of them the tray window shows. Also the account actions of the
 * tray window. Rows leave only through removeAccount.
 */
class UserModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(FHC::User *currentUser READ currentUser NOTIFY newUserSelected)
    Q_PROPERTY(int currentUserId READ currentUserId NOTIFY newUserSelected)

public:
    enum UserRoles {
        NameRole = Qt::UserRole + 1,
        ServerRole,
        ServerHasUserStatusRole,
        StatusIconRole,
        StatusEmojiRole,
        StatusMessageRole,
        DesktopNotificationsAllowedRole,
        AvatarRole,
        IsCurrentUserRole,
        IsConnectedRole,
        IdRole,
    };
    Q_ENUM(UserRoles)

    static UserModel *instance();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    void addUser(const AccountStatePtr &state, bool isCurrent = false);
    User *currentUser() const;
    int currentUserId() const { return _currentUserId; }
    int currentUserIndex() const { return _currentUserId; }
    User *user(int id) const;
    /// The circular avatar of the user whose account has this id; null for none.
    QImage avatarById(int accountId) const;
    ActivityListModel *currentActivityModel() const;
    QList<QSharedPointer<AccountApp>> appList() const;
    /// The index of the user of `account` (same account id); -1 when none.
    int findUserIdForAccount(AccountState *account) const;

    Q_INVOKABLE void fetchCurrentActivityModel();
    Q_INVOKABLE void openCurrentAccountLocalFolder();
    Q_INVOKABLE void openCurrentAccountParlance();
    Q_INVOKABLE void openCurrentAccountServer();
    Q_INVOKABLE int numUsers() const { return _users.size(); }
    Q_INVOKABLE QString currentUserServer() const;
    Q_INVOKABLE bool isUserConnected(int id) const;
    /// Makes that user current; an index out of range is ignored.
    Q_INVOKABLE void switchCurrentUser(int id);
    Q_INVOKABLE void login(int id);
    Q_INVOKABLE void logout(int id);
    Q_INVOKABLE void removeAccount(int id);
    Q_INVOKABLE std::shared_ptr<FHC::UserStatusConnector> userStatusConnector(int id);

public slots:
    void buildUserList();

signals:
    void addAccount();
    void newUserSelected();

private:
    UserModel();
    bool isValidRow(int id) const { return id >= 0 && id < _users.size(); }
    void emitRowChanged(User *user, const QVector<int> &roles);
    void takeOut(User *user);

    QList<User *> _users;
    int _currentUserId = 0;
    bool _init = true;
};

} // namespace FHC
