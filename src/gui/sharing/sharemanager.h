#pragma once

#include "network/account.h"
#include "sharing/linkshare.h"
#include "sharing/usergroupshare.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSharedPointer>

namespace FHC {

/**
 * The shares of one account over the OCS share API: fetches a path's shares,
 * creates public links and shares with recipients, and hands out share
 * objects built fresh from each answer. It keeps no list of its own; the
 * objects it hands out outlive it, and replies that come after it is gone
 * are dropped.
 */
class ShareManager : public QObject
{
    Q_OBJECT
public:
    explicit ShareManager(AccountPtr account, QObject *parent = nullptr);

    void fetchShares(const QString &path);
    void createLinkShare(const QString &path, const QString &name, const QString &password);
    /**
     * Asks first what the item was shared with the user, so that the new
     * share gets no more than that; `permissions` may be the "default"
     * marker, which takes over what the user was given.
     */
    void createShare(const QString &path, Share::ShareType shareType, const QString &shareWith, SharePermissions permissions,
        const QString &password);

signals:
    void shareCreated(const QSharedPointer<FHC::Share> &share);
    void linkShareCreated(const QSharedPointer<FHC::LinkShare> &share);
    void sharesFetched(const QList<QSharedPointer<FHC::Share>> &shares);
    void serverError(int code, const QString &message);
    void linkShareRequiresPassword(const QString &message);

private slots:
    void slotSharesFetched(const QJsonDocument &reply);
    void slotLinkShareCreated(const QJsonDocument &reply);
    void slotShareCreated(const QJsonDocument &reply);
    void slotOcsError(int statusCode, const QString &message);

private:
    void createShareWithin(const QJsonDocument &sharedWithMe, const QString &path, Share::ShareType shareType,
        const QString &shareWith, SharePermissions permissions, const QString &password);
    QSharedPointer<Share> parseShare(const QJsonObject &data) const;
    QSharedPointer<LinkShare> parseLinkShare(const QJsonObject &data) const;
    QSharedPointer<UserGroupShare> parseUserGroupShare(const QJsonObject &data) const;
    QUrl linkUrl(const QJsonObject &data) const;

    AccountPtr _account;
};

} // namespace FHC
