#pragma once

#include "sharing/share.h"

#include <QDate>
#include <QUrl>

namespace FHC {

class OcsShareJob;

/** A public link. */
class LinkShare : public Share
{
    Q_OBJECT
public:
    LinkShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &ownerDisplayName, const QString &path,
        const QString &name, const QString &token, SharePermissions permissions, bool isPasswordSet, const QUrl &url,
        const QDate &expireDate, const QString &note, const QString &label);

    QString getName() const { return _name; }
    QString getToken() const { return _token; }
    QString getNote() const { return _note; }
    QDate getExpireDate() const { return _expireDate; }
    QString getLabel() const { return _label; }
    QUrl getLink() const { return _url; }
    /// The link with "/download" appended to its path.
    QUrl getDirectDownloadLink() const;
    bool getPublicUpload() const { return getPermissions().testFlag(SharePermissionCreate); }
    bool getShowFileListing() const { return getPermissions().testFlag(SharePermissionRead); }

    void setName(const QString &name);
    void setNote(const QString &note);
    /// A null date removes the expiry.
    void setExpireDate(const QDate &date);
    void setLabel(const QString &label);

signals:
    void expireDateSet();
    void noteSet();
    void nameSet();
    void labelSet();

private slots:
    void slotNameSet(const QJsonDocument &reply, const QVariant &value);
    void slotNoteSet(const QJsonDocument &reply, const QVariant &value);
    void slotExpireDateSet(const QJsonDocument &reply, const QVariant &value);
    void slotLabelSet(const QJsonDocument &reply, const QVariant &value);

private:
    OcsShareJob *makeShareJob(void (LinkShare::*handler)(const QJsonDocument &, const QVariant &));

    QString _name;
    QString _token;
    QString _note;
    QDate _expireDate;
    QUrl _url;
    QString _label;
};

} // namespace FHC

Q_DECLARE_METATYPE(QSharedPointer<FHC::LinkShare>)
