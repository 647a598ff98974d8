#pragma once

#include "network/account.h"
#include "sharing/sharee.h"

#include <QDate>
#include <QJsonDocument>
#include <QJsonValue>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

namespace FHC {

// The server's permission bits of a share.
enum SharePermission {
    SharePermissionRead = 1,
    SharePermissionUpdate = 2,
    SharePermissionCreate = 4,
    SharePermissionDelete = 8,
    SharePermissionShare = 16,
    // Nothing chosen: the share manager works out what a new share gets.
    SharePermissionDefault = 1 << 30,
};
Q_DECLARE_FLAGS(SharePermissions, SharePermission)
Q_DECLARE_OPERATORS_FOR_FLAGS(SharePermissions)

/**
 * One existing share as the server reported it. Each change is one request;
 * the local copy changes only once the server has accepted it, and every
 * outcome is a signal. A reply that arrives after the share is gone is
 * dropped.
 */
class Share : public QObject
{
    Q_OBJECT
public:
    // The server's share type numbers.
    enum ShareType {
        TypeUser = Sharee::User,
        TypeGroup = Sharee::Group,
        TypeLink = 3,
        TypeEmail = Sharee::Email,
        TypeRemote = Sharee::Remote,
        TypeCircle = Sharee::Circle,
        TypeRoom = Sharee::Room,
    };
    Q_ENUM(ShareType)

    Share(AccountPtr account, const QString &id, const QString &uidOwner, const QString &ownerDisplayName, const QString &path,
        ShareType shareType, bool isPasswordSet, SharePermissions permissions, QSharedPointer<Sharee> shareWith);

    AccountPtr account() const { return _account; }
    QString path() const { return _path; }
    QString getId() const { return _id; }
    QString getUidOwner() const { return _uidOwner; }
    QString getOwnerDisplayName() const { return _ownerDisplayName; }
    ShareType getShareType() const { return _shareType; }
    QSharedPointer<Sharee> getShareWith() const { return _shareWith; }
    bool isPasswordSet() const { return _isPasswordSet; }
    SharePermissions getPermissions() const { return _permissions; }

    /// User, group, e-mail, remote and conversation shares: the types with a UserGroupShare.
    static bool isShareTypeUserGroupEmailRoomOrRemote(ShareType type);
    /// A server's "expiration": a date only when it is a string "yyyy-MM-dd 00:00:00".
    static QDate expireDateFromJson(const QJsonValue &expiration);

    /// An empty password removes it.
    void setPassword(const QString &password);
    void setPermissions(SharePermissions permissions);
    void deleteShare();

signals:
    void permissionsSet();
    void shareDeleted();
    void serverError(int code, const QString &message);
    void passwordSet();
    void passwordSetError(int statusCode, const QString &message);

protected:
    /// The expiry date a successful change leaves: the server's, else the one asked for.
    static QDate expireDateFromReply(const QJsonDocument &reply, const QVariant &requested);

protected slots:
    void slotOcsError(int statusCode, const QString &message);

private slots:
    void slotPasswordSet(const QJsonDocument &reply, const QVariant &value);
    void slotSetPasswordError(int statusCode, const QString &message);
    void slotPermissionsSet(const QJsonDocument &reply, const QVariant &value);
    void slotDeleted(const QJsonDocument &reply, const QVariant &value);

private:
    AccountPtr _account;
    QString _id;
    QString _uidOwner;
    QString _ownerDisplayName;
    QString _path;
    ShareType _shareType;
    bool _isPasswordSet;
    SharePermissions _permissions;
    QSharedPointer<Sharee> _shareWith;
};

} // namespace FHC

Q_DECLARE_METATYPE(QSharedPointer<FHC::Share>)
