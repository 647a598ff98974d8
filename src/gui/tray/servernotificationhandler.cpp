/*
 * Asks the server for an account's notifications and turns the JSON answer into a list of
 * activities. slotFetchNotifications() checks that the account can be asked, connects the job's
 * signals and starts it; the reply then comes back through the slots, which store the ETag and the
 * desktop switch in the account state and emit the list. The stored ETag goes out with the next
 * fetch, so an unchanged list costs only a 304. The account state may disappear while the request
 * runs, so each slot that uses it tests the pointer first.
 */
#include "tray/servernotificationhandler.h"

#include "accounts/accountstate.h"
#include "common/utility.h"
#include "creds/abstractcredentials.h"
#include "network/jobs/jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcServerNotification, "tidewell.gui.servernotification", QtInfoMsg)

namespace FHC {

namespace {
    /// A link without host is the account's; a link elsewhere stays as the server wrote it.
    QUrl completedLink(const QString &text, const QUrl &accountUrl)
    {
        QUrl link(text, QUrl::TolerantMode);
        // An empty link stays empty, so a notification without one doesn't end up pointing at the
        // server's root.
        if (link.isEmpty() || !link.host().isEmpty())
            return link;
        link.setScheme(accountUrl.scheme());
        link.setHost(accountUrl.host());
        // port() is -1 when the account URL names no port, and setPort() takes -1 as "none", so
        // the scheme's default stays in force. A link "index.php/f/7" then gets the path
        // "/index.php/f/7" below.
        link.setPort(accountUrl.port());
        // With a host the path must be absolute, or the URL is invalid.
        if (!link.path().startsWith(QLatin1Char('/')))
            link.setPath(QLatin1Char('/') + link.path());
        return link;
    }
}

ServerNotificationHandler::ServerNotificationHandler(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
}

void ServerNotificationHandler::slotFetchNotifications()
{
    // Each early return schedules the deletion itself, since without a job
    // slotNotificationsReceived() would never run to do it.
    if (!_accountState || !_accountState->isConnected()) {
        deleteLater();
        return;
    }
    const AccountPtr account = _accountState->account();
    if (!account || !account->credentials() || !account->credentials()->ready()) {
        deleteLater();
        return;
    }
    // Capabilities that aren't valid don't stop the fetch; only valid ones that lack notifications
    // do.
    if (account->capabilities().isValid() && !account->capabilities().notificationsAvailable()) {
        qCInfo(lcServerNotification) << "Account" << account->displayName() << "does not have notifications enabled.";
        deleteLater();
        return;
    }
    auto job = new JsonApiJob(account, QString::fromLatin1(notificationsPath), this);
    connect(job, &JsonApiJob::jsonReceived, this, &ServerNotificationHandler::slotNotificationsReceived);
    connect(job, &JsonApiJob::etagResponseHeaderReceived, this, &ServerNotificationHandler::slotEtagResponseHeaderReceived);
    connect(job, &JsonApiJob::allowDesktopNotificationsChanged, this, &ServerNotificationHandler::slotAllowDesktopNotificationsChanged);
    job->addRawHeader("If-None-Match", _accountState->notificationsEtagResponseHeader());
    job->start();
}

void ServerNotificationHandler::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    // Only the ETag of a full answer is kept: it has to describe a list that was really delivered,
    // because the next fetch sends it as If-None-Match.
    if (statusCode != 200 || !_accountState)
        return;
    qCWarning(lcServerNotification) << "New Notification ETag Response Header received " << value;
    _accountState->setNotificationsEtagResponseHeader(value);
}

void ServerNotificationHandler::slotAllowDesktopNotificationsChanged(bool isAllowed)
{
    if (_accountState)
        _accountState->setDesktopNotificationsAllowed(isAllowed);
}

// Uses _accountState without a test, so the caller must have checked it, as
// slotNotificationsReceived() does. Missing JSON keys give empty texts, and a missing id gives 0.
Activity ServerNotificationHandler::notificationFromJson(const QJsonObject &json) const
{
    const AccountPtr account = _accountState->account();
    Activity a;
    a._type = Activity::NotificationType;
    a._accountName = account->displayName();
    a._id = json.value(QStringLiteral("notification_id")).toVariant().toLongLong();
    a._objectType = json.value(QStringLiteral("object_type")).toString();
    a._subject = json.value(QStringLiteral("subject")).toString();
    a._message = json.value(QStringLiteral("message")).toString();
    a._icon = json.value(QStringLiteral("icon")).toString();
    a._link = completedLink(json.value(QStringLiteral("link")).toString(), account->url());
    a._dateTime = QDateTime::fromString(json.value(QStringLiteral("datetime")).toString(), Qt::ISODate);

    for (const QJsonValue &value : json.value(QStringLiteral("actions")).toArray()) {
        const QJsonObject action = value.toObject();
        ActivityLink link;
        // Labels are percent-decoded: "Mark%20read" is shown as "Mark read".
        link._label = QUrl::fromPercentEncoding(action.value(QStringLiteral("label")).toString().toUtf8());
        link._link = action.value(QStringLiteral("link")).toString();
        link._verb = action.value(QStringLiteral("type")).toString().toUtf8();
        link._primary = action.value(QStringLiteral("primary")).toBool();
        a._links.append(link);
    }
    ActivityLink dismiss;
    dismiss._label = tr("Dismiss");
    // The dismiss action is built here, not taken from the server's list: for id 42 it is a DELETE
    // on the notifications path followed by "/42". It is appended last, after the server's own
    // actions.
    dismiss._link = Utility::concatUrlPath(account->url(), QString::fromLatin1(notificationsPath) + QLatin1Char('/') + QString::number(a._id)).toString();
    dismiss._verb = "DELETE";
    a._links.append(dismiss);
    return a;
}

void ServerNotificationHandler::slotNotificationsReceived(const QJsonDocument &json, int statusCode)
{
    // Placed first so that every return below is covered. The deletion waits for the event loop,
    // so the object still lives while the list is emitted.
    deleteLater();
    // A 304 emits nothing, not an empty list, so receivers can tell "unchanged" from "no
    // notifications".
    if (statusCode == 304) {
        qCWarning(lcServerNotification) << "Status code " << statusCode << " Not Modified - No new notifications.";
        return;
    }
    if (statusCode != 200) {
        qCWarning(lcServerNotification) << "Notifications failed with status code" << statusCode;
        return;
    }
    if (!_accountState) {
        qCInfo(lcServerNotification) << "Dropping notifications of an account that is gone";
        return;
    }
    ActivityList list;
    const QJsonArray notifications = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    for (const QJsonValue &value : notifications)
        list.append(notificationFromJson(value.toObject()));
    emit newNotificationList(list);
}

} // namespace FHC
