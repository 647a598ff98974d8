#pragma once

#include "app/accountstate.h"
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
 */
class RemoteWipe : public QObject
{
    Q_OBJECT
public:
    explicit RemoteWipe(AccountPtr account, QObject *parent = nullptr);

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
    // Held from the wipe decision until the server has heard of the wiped folders.
    AccountStatePtr _wipedState;
};

} // namespace FHC
