#pragma once

#include "accounts/accountstate.h"
#include "network/account.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>

class QNetworkReply;

namespace FHC {

/**
 * Asks the server, once the account's credentials were refused, whether this
 * device is to be wiped. On a wipe order it deletes the account, has the
 * sync folders wiped (authorized) and, once they are, tells the server.
 *
 * Its requests carry only the app password as token: none of the account's
 * authentication, cookies or headers.
 *
 * Its owner, the account state, goes with the wiped account, before the
 * server has answered the report: the owner lets go with release(), and the
 * object deletes itself once no report is under way.
 */
class RemoteWipe : public QObject
{
    Q_OBJECT
public:
    explicit RemoteWipe(AccountPtr account, QObject *parent = nullptr);

    /// The owner lets go: deleted from the event loop now, or after the report's answer.
    void release();

signals:
    /// The server ordered a wipe and the account has been deleted.
    void authorized(FHC::AccountState *accountState);

public slots:
    void startCheckJobWithAppPassword(QString appPassword);
    /// The folders of `accountState` were wiped (or not): tells the server when they were ours.
    void notifyServerSuccessJob(FHC::AccountState *accountState, bool dataWiped);

private slots:
    void checkJobSlot();
    void notifyServerSuccessJobSlot();

private:
    QNetworkReply *postToken(const QString &path);
    /// The warning for a failed or unreadable answer; empty when the answer is usable.
    static QString replyProblem(QNetworkReply *reply, const QJsonObject &json, const QJsonParseError &parseError,
        const QString &endpoint);
    AccountStatePtr findOwnState() const;

    AccountPtr _account;
    QString _appPassword;
    bool _accountRemoved = false;
    QNetworkAccessManager _networkManager;
    QPointer<QNetworkReply> _networkReplyCheck;
    QPointer<QNetworkReply> _networkReplySuccess;
    bool _released = false;
};

} // namespace FHC
