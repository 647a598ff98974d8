#pragma once

#include "app/accountstate.h"

#include <QAbstractListModel>

namespace FHC {

/**
 * The tray's users: one per account, in the account manager's order, and
 * which of them the tray window shows.
 */
class UserModel : public QAbstractListModel
{
    Q_OBJECT
public:
    static UserModel *instance();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    /// The index of the user of `account` (same account id); -1 when none.
    int findUserIdForAccount(AccountState *account) const;
    int currentUserId() const { return _currentUserId; }
    /// Makes that user current; an index out of range is ignored.
    void switchCurrentUser(int id);

signals:
    void newUserSelected();

private slots:
    void addUser(FHC::AccountState *account);
    void removeUser(FHC::AccountState *account);

private:
    UserModel();

    QList<AccountStatePtr> _users;
    int _currentUserId = 0;
};

} // namespace FHC
