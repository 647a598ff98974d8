#pragma once

#include "network/account.h"

#include <QObject>
#include <QString>

namespace FHC {

/**
 * One existing share as the server reported it. Only what the file-manager
 * integration reads so far; changing a share joins with the share dialog.
 */
class Share : public QObject
{
    Q_OBJECT
public:
    enum ShareType {
        TypeUser = 0,
        TypeGroup = 1,
        TypeLink = 3,
        TypeEmail = 4,
        TypeRemote = 6,
        TypeCircle = 7,
        TypeRoom = 10,
    };
    Q_ENUM(ShareType)

    Share(AccountPtr account, const QString &id, const QString &uidOwner, const QString &ownerDisplayName, const QString &path,
        ShareType shareType, bool isPasswordSet, int permissions);

    AccountPtr account() const { return _account; }
    QString getId() const { return _id; }
    QString getUidOwner() const { return _uidOwner; }
    QString getOwnerDisplayName() const { return _ownerDisplayName; }
    QString path() const { return _path; }
    ShareType getShareType() const { return _shareType; }
    bool isPasswordSet() const { return _isPasswordSet; }
    int getPermissions() const { return _permissions; }

private:
    AccountPtr _account;
    QString _id;
    QString _uidOwner;
    QString _ownerDisplayName;
    QString _path;
    ShareType _shareType;
    bool _isPasswordSet;
    int _permissions;
};

} // namespace FHC
