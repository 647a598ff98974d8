#include "tray/usermodel.h"

#include "app/accountmanager.h"
#include "network/account.h"

namespace FHC {

UserModel *UserModel::instance()
{
    static UserModel *model = new UserModel;
    return model;
}

UserModel::UserModel()
{
    AccountManager *manager = AccountManager::instance();
    for (const AccountStatePtr &account : manager->accounts())
        addUser(account.data());
    connect(manager, &AccountManager::accountAdded, this, &UserModel::addUser);
    connect(manager, &AccountManager::accountRemoved, this, &UserModel::removeUser);
}

int UserModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : _users.size();
}

QVariant UserModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _users.size() || role != Qt::DisplayRole)
        return {};
    return _users.at(index.row())->account()->displayName();
}

int UserModel::findUserIdForAccount(AccountState *account) const
{
    if (!account)
        return -1;
    const QString id = account->account()->id();
    for (int i = 0; i < _users.size(); ++i) {
        if (_users.at(i)->account()->id() == id)
            return i;
    }
    return -1;
}

void UserModel::switchCurrentUser(int id)
{
    if (id < 0 || id >= _users.size())
        return;
    _currentUserId = id;
    emit newUserSelected();
}

void UserModel::addUser(AccountState *account)
{
    if (!account || findUserIdForAccount(account) >= 0)
        return;
    beginInsertRows(QModelIndex(), _users.size(), _users.size());
    _users.append(AccountStatePtr(account));
    endInsertRows();
}

void UserModel::removeUser(AccountState *account)
{
    const int row = findUserIdForAccount(account);
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    _users.removeAt(row);
    endRemoveRows();
    if (_currentUserId >= _users.size())
        _currentUserId = qMax(0, _users.size() - 1);
}

} // namespace FHC
