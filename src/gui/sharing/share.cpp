#include "sharing/share.h"

#include "sharing/ocssharejob.h"
#include "sharing/updatefoldersforpath.h"

#include <QJsonObject>

namespace FHC {

Share::Share(AccountPtr account, const QString &id, const QString &uidOwner, const QString &ownerDisplayName, const QString &path,
    ShareType shareType, bool isPasswordSet, SharePermissions permissions, QSharedPointer<Sharee> shareWith)
    : _account(std::move(account))
    , _id(id)
    , _uidOwner(uidOwner)
    , _ownerDisplayName(ownerDisplayName)
    , _path(path)
    , _shareType(shareType)
    , _isPasswordSet(isPasswordSet)
    , _permissions(permissions)
    , _shareWith(std::move(shareWith))
{
}

bool Share::isShareTypeUserGroupEmailRoomOrRemote(ShareType type)
{
    switch (type) {
    case TypeUser:
    case TypeGroup:
    case TypeEmail:
    case TypeRemote:
    case TypeRoom:
        return true;
    case TypeLink:
    case TypeCircle:
        break;
    }
    return false;
}

void Share::setPassword(const QString &password)
{
    auto job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotPasswordSet);
    connect(job, &OcsJob::ocsError, this, &Share::slotSetPasswordError);
    job->setPassword(_id, password);
}

void Share::setPermissions(SharePermissions permissions)
{
    auto job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotPermissionsSet);
    connect(job, &OcsJob::ocsError, this, &Share::slotOcsError);
    job->setPermissions(_id, permissions);
}

void Share::deleteShare()
{
    auto job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotDeleted);
    connect(job, &OcsJob::ocsError, this, &Share::slotOcsError);
    job->deleteShare(_id);
}

QDate Share::expireDateFromJson(const QJsonValue &expiration)
{
    return expiration.isString() ? QDate::fromString(expiration.toString(), QStringLiteral("yyyy-MM-dd 00:00:00")) : QDate();
}

QDate Share::expireDateFromReply(const QJsonDocument &reply, const QVariant &requested)
{
    const QJsonValue expiration = reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("expiration"));
    return expiration.isString() ? expireDateFromJson(expiration) : requested.toDate();
}

void Share::slotOcsError(int statusCode, const QString &message)
{
    emit serverError(statusCode, message);
}

void Share::slotPasswordSet(const QJsonDocument &, const QVariant &value)
{
    _isPasswordSet = !value.toString().isEmpty();
    emit passwordSet();
}

void Share::slotSetPasswordError(int statusCode, const QString &message)
{
    emit passwordSetError(statusCode, message);
}

void Share::slotPermissionsSet(const QJsonDocument &, const QVariant &value)
{
    _permissions = SharePermissions(value.toInt());
    emit permissionsSet();
}

void Share::slotDeleted(const QJsonDocument &, const QVariant &)
{
    updateFoldersForPath(_account, _path);
    emit shareDeleted();
}

} // namespace FHC
