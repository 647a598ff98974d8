#pragma once

#include "sharing/share.h"

#include <QDate>

namespace FHC {

/** A share with a user, group, e-mail address, remote user, circle or conversation. */
class UserGroupShare : public Share
{
    Q_OBJECT
public:
    UserGroupShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &ownerDisplayName,
        const QString &path, ShareType shareType, bool isPasswordSet, SharePermissions permissions,
        QSharedPointer<Sharee> shareWith, const QDate &expireDate, const QString &note);

    QString getNote() const { return _note; }
    QDate getExpireDate() const { return _expireDate; }

    void setNote(const QString &note);
    /// The current date again sends nothing and reports success at once.
    void setExpireDate(const QDate &date);

signals:
    void noteSet();
    void noteSetError(int statusCode, const QString &message);
    void expireDateSet();

private slots:
    void slotNoteSet(const QJsonDocument &reply, const QVariant &value);
    void slotExpireDateSet(const QJsonDocument &reply, const QVariant &value);

private:
    QString _note;
    QDate _expireDate;
};

} // namespace FHC
