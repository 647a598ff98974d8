#pragma once

#include "network/services/userstatusconnector.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSharedPointer>
#include <QWeakPointer>

#include <memory>

namespace FHC {

class Account;
class DateTimeProvider;
class JsonApiJob;
using AccountPtr = QSharedPointer<Account>;

/**
 * The user-status connector over the server's OCS user-status API.
 *
 * Refuses a second fetch or set of the same kind while one runs. The
 * account's user-status support is read once, at construction.
 */
class QUAYSTONESYNC_EXPORT OcsUserStatusConnector : public UserStatusConnector
{
public:
    explicit OcsUserStatusConnector(AccountPtr account, QObject *parent = nullptr);
    ~OcsUserStatusConnector() override;

    void fetchUserStatus() override;
    void fetchPredefinedStatuses() override;
    void setUserStatus(const UserStatus &userStatus) override;
    void clearMessage() override;
    UserStatus userStatus() const override;

    /** Replaces the clock that clear times are computed from. */
    void setDateTimeProvider(std::unique_ptr<DateTimeProvider> dateTimeProvider);

    /** Seconds since the epoch at which a message with @p clearAt is cleared, seen at @p now. */
    static quint64 clearAtToTimestamp(const ClearAt &clearAt, const QDateTime &now);

private:
    void onUserStatusFetched(const QJsonDocument &json, int statusCode);
    void onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode);
    void onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode);
    void onUserStatusMessageSet(const QJsonDocument &json, int statusCode);
    void onMessageCleared(const QJsonDocument &json, int statusCode);

    void logResponse(const QString &message, const QJsonDocument &json, int statusCode);
    void startFetchUserStatusJob();
    void startFetchPredefinedStatuses();
    void setUserStatusOnlineStatus(UserStatus::OnlineStatus onlineStatus);
    void setUserStatusMessage(const UserStatus &userStatus);
    void setUserStatusMessagePredefined(const UserStatus &userStatus);
    void setUserStatusMessageCustom(const UserStatus &userStatus);
    QJsonValue clearAtToJson(const Optional<ClearAt> &clearAt) const;
    JsonApiJob *makeJob(const QString &path, QObject *parent);
    using AnswerSlot = void (OcsUserStatusConnector::*)(const QJsonDocument &, int);
    /// Sends a PUT of the JSON body; the answer goes to onAnswer. Null when the account is gone.
    JsonApiJob *startPut(const QString &path, const QJsonObject &body, AnswerSlot onAnswer);

    // Weak: the account holds this connector, a strong reference would keep
    // both alive for ever.
    QWeakPointer<Account> _account;

    bool _userStatusSupported = false;
    bool _userStatusEmojisSupported = false;

    QPointer<JsonApiJob> _clearMessageJob;
    QPointer<JsonApiJob> _setMessageJob;
    QPointer<JsonApiJob> _setOnlineStatusJob;
    QPointer<JsonApiJob> _getPredefinedStausesJob;
    QPointer<JsonApiJob> _getUserStatusJob;

    UserStatus _userStatus;
    std::unique_ptr<DateTimeProvider> _dateTimeProvider;
};

} // namespace FHC
