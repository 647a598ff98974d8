/*
 * Extends Share with the data that only a link has, filled by the constructor and read through
 * by-value getters. The class declares no setters of its own, so these values stay as constructed.
 */
#pragma once

#include "sharing/share.h"

#include <QDate>
#include <QUrl>

namespace FHC {

/** A public link share. */
class LinkShare : public Share
{
    Q_OBJECT
public:
    LinkShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &ownerDisplayName, const QString &path,
        const QString &name, const QString &token, int permissions, bool isPasswordSet, const QUrl &url, const QDate &expireDate,
        const QString &note, const QString &label);

    QString getName() const { return _name; }
    QString getToken() const { return _token; }
    QUrl getLink() const { return _url; }
    QDate getExpireDate() const { return _expireDate; }
    QString getNote() const { return _note; }
    QString getLabel() const { return _label; }

private:
    QString _name;
    QString _token;
    QUrl _url;
    // Not checked on the way in: a null QDate is stored and returned as it is.
    QDate _expireDate;
    QString _note;
    QString _label;
};

} // namespace FHC
