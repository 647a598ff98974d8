#pragma once

#include "tray/activity.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>

namespace FHC {

class AccountState;

/**
 * Fetches one account's server notifications once, as activity rows with
 * their actions and a dismiss action, then deletes itself. Keeps the
 * account's notifications ETag and its desktop-notifications switch up to
 * date. A reply for an account state that is gone is dropped.
 */
class ServerNotificationHandler : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *notificationsPath = "ocs/v2.php/apps/notifications/api/v2/notifications";

    explicit ServerNotificationHandler(AccountState *accountState, QObject *parent = nullptr);

signals:
    void newNotificationList(const FHC::ActivityList &list);

public slots:
    void slotFetchNotifications();

private slots:
    void slotNotificationsReceived(const QJsonDocument &json, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);
    void slotAllowDesktopNotificationsChanged(bool isAllowed);

private:
    Activity notificationFromJson(const QJsonObject &json) const;

    QPointer<AccountState> _accountState;
};

} // namespace FHC
