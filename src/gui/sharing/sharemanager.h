#pragma once

#include "network/account.h"
#include "sharing/linkshare.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSharedPointer>

namespace FHC {

/**
 * The shares of one account over the OCS share API: fetches a path's shares
 * and creates public links, handing out share objects built fresh from each
 * answer. It keeps no list of its own.
 */
class ShareManager : public QObject
{
    Q_OBJECT
public:
    explicit ShareManager(AccountPtr account, QObject *parent = nullptr);

    void fetchShares(const QString &path);
    void createLinkShare(const QString &path, const QString &name, const QString &password);

signals:
    void sharesFetched(const QList<QSharedPointer<FHC::Share>> &shares);
    void linkShareCreated(const QSharedPointer<FHC::LinkShare> &share);
    void linkShareRequiresPassword(const QString &message);
    void serverError(int code, const QString &message);

private slots:
    void slotSharesFetched(const QJsonDocument &reply);
    void slotLinkShareCreated(const QJsonDocument &reply);
    void slotOcsError(int statusCode, const QString &message);

private:
    QSharedPointer<Share> parseShare(const QJsonObject &data) const;
    QSharedPointer<LinkShare> parseLinkShare(const QJsonObject &data) const;
    QUrl linkUrl(const QJsonObject &data) const;

    AccountPtr _account;
};

} // namespace FHC

Q_DECLARE_METATYPE(QSharedPointer<FHC::Share>)
Q_DECLARE_METATYPE(QSharedPointer<FHC::LinkShare>)
