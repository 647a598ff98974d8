#include "sharing/linkshare.h"

#include "sharing/ocssharejob.h"

namespace FHC {

LinkShare::LinkShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &ownerDisplayName,
    const QString &path, const QString &name, const QString &token, SharePermissions permissions, bool isPasswordSet,
    const QUrl &url, const QDate &expireDate, const QString &note, const QString &label)
    : Share(std::move(account), id, uidOwner, ownerDisplayName, path, TypeLink, isPasswordSet, permissions, QSharedPointer<Sharee>())
    , _name(name)
    , _token(token)
    , _note(note)
    , _expireDate(expireDate)
    , _url(url)
    , _label(label)
{
}

QUrl LinkShare::getDirectDownloadLink() const
{
    QUrl url = _url;
    url.setPath(url.path(QUrl::FullyDecoded) + QStringLiteral("/download"), QUrl::DecodedMode);
    return url;
}

void LinkShare::setName(const QString &name)
{
    makeShareJob(&LinkShare::slotNameSet)->setName(getId(), name);
}

void LinkShare::setNote(const QString &note)
{
    makeShareJob(&LinkShare::slotNoteSet)->setNote(getId(), note);
}

void LinkShare::setExpireDate(const QDate &date)
{
    makeShareJob(&LinkShare::slotExpireDateSet)->setExpireDate(getId(), date);
}

void LinkShare::setLabel(const QString &label)
{
    makeShareJob(&LinkShare::slotLabelSet)->setLabel(getId(), label);
}

OcsShareJob *LinkShare::makeShareJob(void (LinkShare::*handler)(const QJsonDocument &, const QVariant &))
{
    auto job = new OcsShareJob(account());
    connect(job, &OcsShareJob::shareJobFinished, this, handler);
    connect(job, &OcsJob::ocsError, this, &LinkShare::slotOcsError);
    return job;
}

void LinkShare::slotNameSet(const QJsonDocument &, const QVariant &value)
{
    _name = value.toString();
    emit nameSet();
}

void LinkShare::slotNoteSet(const QJsonDocument &, const QVariant &value)
{
    _note = value.toString();
    emit noteSet();
}

void LinkShare::slotExpireDateSet(const QJsonDocument &reply, const QVariant &value)
{
    _expireDate = expireDateFromReply(reply, value);
    emit expireDateSet();
}

void LinkShare::slotLabelSet(const QJsonDocument &, const QVariant &value)
{
    if (_label == value.toString())
        return;
    _label = value.toString();
    emit labelSet();
}

} // namespace FHC
