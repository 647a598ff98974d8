#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSharedPointer>
#include <QUrl>

namespace FHC {

class AccountApp;

/** The current user's server apps for the tray's apps menu; the chat app has a button of its own. */
class UserAppsModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum UserAppsRoles {
        NameRole = Qt::UserRole + 1,
        UrlRole,
        IconUrlRole,
    };
    Q_ENUM(UserAppsRoles)

    static UserAppsModel *instance();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    void buildAppList();

public slots:
    void openAppUrl(const QUrl &url);

private:
    UserAppsModel() = default;

    // Shared with the account state that fetched them.
    QList<QSharedPointer<AccountApp>> _apps;
};

} // namespace FHC
