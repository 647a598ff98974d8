#pragma once

#include "accounts/ocsjob.h"
#include "sharing/share.h"

#include <QDate>
#include <QJsonDocument>
#include <QVariant>

namespace FHC {

/**
 * Requests of the OCS share API; one request per job. A change request
 * carries the value it sets, handed back with the reply, so that the
 * receiver updates its copy without reading the reply.
 *
 * The share id is sent as one encoded path segment; an id that cannot be one
 * sends nothing and fails with status 0.
 */
class OcsShareJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsShareJob(AccountPtr account);

    /// The shares of a server path, reshares included; OCS 404 (no such path) is an answer.
    void getShares(const QString &path);
    /// The items others shared with the user, with the permissions they gave.
    void getSharedWithMe();
    /// A new public link; OCS 403 (the server wants a password) is an answer.
    void createLinkShare(const QString &path, const QString &name, const QString &password);
    /// Permissions are sent unless they hold the "default" marker; then the server decides.
    void createShare(const QString &path, Share::ShareType shareType, const QString &shareWith, SharePermissions permissions,
        const QString &password);
    void deleteShare(const QString &id);
    /// A null date removes the expiry.
    void setExpireDate(const QString &id, const QDate &date);
    void setPassword(const QString &id, const QString &password);
    void setNote(const QString &id, const QString &note);
    void setPublicUpload(const QString &id, bool publicUpload);
    void setName(const QString &id, const QString &name);
    void setPermissions(const QString &id, SharePermissions permissions);
    void setLabel(const QString &id, const QString &label);

signals:
    void shareJobFinished(const QJsonDocument &reply, const QVariant &value);

private slots:
    void jobDone(const QJsonDocument &reply);

private:
    void changeShare(const QString &id, const QString &name, const QString &text, const QVariant &value);
    void failUnsendable();

    QVariant _value;
};

} // namespace FHC
