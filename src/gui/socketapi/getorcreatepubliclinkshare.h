#pragma once

#include "network/account.h"
#include "sharing/sharemanager.h"

#include <QObject>

namespace FHC {

/**
 * Finds the public link the context menu made for a server path, or makes
 * it, and reports its URL once. Deletes itself after its report.
 */
class GetOrCreatePublicLinkShare : public QObject
{
    Q_OBJECT
public:
    GetOrCreatePublicLinkShare(const AccountPtr &account, const QString &serverPath, QObject *parent);

    void run();

signals:
    void done(const QString &link);
    void error(const QString &message);

private slots:
    void sharesFetched(const QList<QSharedPointer<FHC::Share>> &shares);
    void linkShareCreated(const QSharedPointer<FHC::LinkShare> &share);
    void linkShareRequiresPassword(const QString &message);
    void serverError(int code, const QString &message);

private:
    void success(const QString &link);
    void failure(const QString &message);

    AccountPtr _account;
    ShareManager _shareManager;
    QString _serverPath;
};

} // namespace FHC
