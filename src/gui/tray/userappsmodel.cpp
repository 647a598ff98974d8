/*
 * Offers the apps from UserModel's list to a view, leaving out the current user's parlanceApp. The
 * rows are a snapshot: they change only when buildAppList runs, which empties the list and refills
 * it.
 */
#include "tray/userappsmodel.h"

#include "accounts/accountapp.h"
#include "desktop/guiutility.h"
#include "tray/user.h"
#include "tray/usermodel.h"

namespace FHC {

UserAppsModel *UserAppsModel::instance()
{
    static UserAppsModel *model = new UserAppsModel;
    return model;
}

QHash<int, QByteArray> UserAppsModel::roleNames() const
{
    return {
        { NameRole, "appName" },
        { UrlRole, "appUrl" },
        { IconUrlRole, "appIconUrl" },
    };
}

int UserAppsModel::rowCount(const QModelIndex &) const
{
    return _apps.size();
}

QVariant UserAppsModel::data(const QModelIndex &index, int role) const
{
    // An invalid index has row -1 and ends here too, before _apps is accessed.
    if (index.row() < 0 || index.row() >= _apps.size())
        return QVariant();
    const AccountApp *app = _apps.at(index.row()).data();
    switch (role) {
    case NameRole:
        return app->name();
    case UrlRole:
        return app->url();
    case IconUrlRole:
        return app->iconUrl().toString();
    default:
        return QVariant();
    }
}

void UserAppsModel::buildAppList()
{
    // An empty list has to skip the removal, since its range would be 0 to -1, which
    // beginRemoveRows does not accept.
    if (!_apps.isEmpty()) {
        beginRemoveRows(QModelIndex(), 0, _apps.size() - 1);
        _apps.clear();
        endRemoveRows();
    }
    UserModel *users = UserModel::instance();
    const QList<QSharedPointer<AccountApp>> apps = users->appList();
    if (apps.isEmpty())
        return;
    const AccountApp *parlance = users->currentUser() ? users->currentUser()->parlanceApp() : nullptr;
    for (const QSharedPointer<AccountApp> &app : apps) {
        if (parlance && app->id() == parlance->id())
            continue;
        // The new row's index is the size before the append, so a skipped app leaves no gap.
        beginInsertRows(QModelIndex(), _apps.size(), _apps.size());
        _apps.append(app);
        endInsertRows();
    }
}

void UserAppsModel::openAppUrl(const QUrl &url)
{
    Utility::openBrowser(url);
}

} // namespace FHC
