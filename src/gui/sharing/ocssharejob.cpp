#include "sharing/ocssharejob.h"

namespace FHC {

OcsShareJob::OcsShareJob(AccountPtr account)
    : OcsJob(account)
{
    setPath(QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares"));
    connect(this, &OcsJob::jobFinished, this, &OcsShareJob::jobDone);
}

void OcsShareJob::getShares(const QString &path)
{
    setVerb("GET");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("reshares"), QStringLiteral("true"));
    addPassStatusCode(404);
    start();
}

void OcsShareJob::getSharedWithMe()
{
    setVerb("GET");
    addParam(QStringLiteral("shared_with_me"), QStringLiteral("true"));
    start();
}

void OcsShareJob::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(Share::TypeLink));
    if (!name.isEmpty())
        addParam(QStringLiteral("name"), name);
    if (!password.isEmpty())
        addParam(QStringLiteral("password"), password);
    addPassStatusCode(403);
    start();
}

void OcsShareJob::createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
    SharePermissions permissions, const QString &password)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(shareType));
    addParam(QStringLiteral("shareWith"), shareWith);
    // Without it the server's default applies, which may be more than the user may give.
    if (!permissions.testFlag(SharePermissionDefault))
        addParam(QStringLiteral("permissions"), QString::number(uint(permissions)));
    if (!password.isEmpty())
        addParam(QStringLiteral("password"), password);
    start();
}

void OcsShareJob::deleteShare(const QString &id)
{
    setVerb("DELETE");
    if (!appendEncodedPathSegment(id))
        return failUnsendable();
    start();
}

void OcsShareJob::setExpireDate(const QString &id, const QDate &date)
{
    changeShare(id, QStringLiteral("expireDate"), date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString(), date);
}

void OcsShareJob::setPassword(const QString &id, const QString &password)
{
    changeShare(id, QStringLiteral("password"), password, password);
}

void OcsShareJob::setNote(const QString &id, const QString &note)
{
    changeShare(id, QStringLiteral("note"), note, note);
}

void OcsShareJob::setPublicUpload(const QString &id, bool publicUpload)
{
    changeShare(id, QStringLiteral("publicUpload"), publicUpload ? QStringLiteral("true") : QStringLiteral("false"), publicUpload);
}

void OcsShareJob::setName(const QString &id, const QString &name)
{
    changeShare(id, QStringLiteral("name"), name, name);
}

void OcsShareJob::setPermissions(const QString &id, SharePermissions permissions)
{
    changeShare(id, QStringLiteral("permissions"), QString::number(uint(permissions)), int(permissions));
}

void OcsShareJob::setLabel(const QString &id, const QString &label)
{
    changeShare(id, QStringLiteral("label"), label, label);
}

void OcsShareJob::changeShare(const QString &id, const QString &name, const QString &text, const QVariant &value)
{
    setVerb("PUT");
    if (!appendEncodedPathSegment(id))
        return failUnsendable();
    addParam(name, text);
    _value = value;
    start();
}

void OcsShareJob::failUnsendable()
{
    // Reported like any failed request, after the caller has connected.
    QMetaObject::invokeMethod(this, [this] {
        emit ocsError(0, tr("The share has no usable id"));
        deleteLater();
    }, Qt::QueuedConnection);
}

void OcsShareJob::jobDone(const QJsonDocument &reply)
{
    emit shareJobFinished(reply, _value);
}

} // namespace FHC
