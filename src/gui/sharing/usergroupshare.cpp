/*
 * Adds a note and an expiry date to a share and changes them through OCS jobs. Each setter starts
 * a job, and the cached member changes only in the slot for the job's success, just before the
 * matching signal. After a failure the getters therefore still return the old value.
 */
#include "sharing/usergroupshare.h"

#include "sharing/ocssharejob.h"

namespace FHC {

UserGroupShare::UserGroupShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &ownerDisplayName,
    const QString &path, ShareType shareType, bool isPasswordSet, SharePermissions permissions, QSharedPointer<Sharee> shareWith,
    const QDate &expireDate, const QString &note)
    : Share(std::move(account), id, uidOwner, ownerDisplayName, path, shareType, isPasswordSet, permissions, std::move(shareWith))
    , _note(note)
    , _expireDate(expireDate)
{
}

void UserGroupShare::setNote(const QString &note)
{
    auto job = new OcsShareJob(account());
    connect(job, &OcsShareJob::shareJobFinished, this, &UserGroupShare::slotNoteSet);
    // Reported apart from serverError, but with the server's reason, so the row can show it.
    connect(job, &OcsJob::ocsError, this, &UserGroupShare::noteSetError);
    job->setNote(getId(), note);
}

void UserGroupShare::setExpireDate(const QDate &date)
{
    // This path emits before the call returns, so receivers must be connected beforehand. Two null
    // dates also compare equal, so clearing an absent date sends nothing.
    if (date == _expireDate) {
        emit expireDateSet();
        return;
    }
    auto job = new OcsShareJob(account());
    connect(job, &OcsShareJob::shareJobFinished, this, &UserGroupShare::slotExpireDateSet);
    connect(job, &OcsJob::ocsError, this, &UserGroupShare::slotOcsError);
    job->setExpireDate(getId(), date);
}

void UserGroupShare::slotNoteSet(const QJsonDocument &, const QVariant &value)
{
    _note = value.toString();
    emit noteSet();
}

void UserGroupShare::slotExpireDateSet(const QJsonDocument &reply, const QVariant &value)
{
    // Must be stored before the signal, since receivers may read getExpireDate() and the next
    // setExpireDate() compares against it.
    _expireDate = expireDateFromReply(reply, value);
    emit expireDateSet();
}

} // namespace FHC
