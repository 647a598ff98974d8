/*
 * Keeps a list of notifications, a change counter and an optional status header for each user, and
 * answers HTTP requests from them. Tests fill this state through the setters or through control(),
 * which calls the same setters. A change to a user's list raises the counter the ETag is made
 * from, so a client polling with the old ETag gets the list again instead of a 304. The form and
 * code of dismissal and action replies are shared by all users.
 */
#include "server/notificationservice.h"

#include <QJsonObject>

namespace FHC {
namespace TestServer {

namespace {
    // 100 and 200 both count as success; any other code, 404 for one, gives "failure". The data is
    // included either way.
    QJsonObject envelope(int statusCode, const QJsonValue &data)
    {
        const bool ok = statusCode == 100 || statusCode == 200;
        return QJsonObject { { QStringLiteral("ocs"), QJsonObject {
            { QStringLiteral("meta"), QJsonObject {
                { QStringLiteral("status"), ok ? QStringLiteral("ok") : QStringLiteral("failure") },
                { QStringLiteral("statuscode"), statusCode },
                { QStringLiteral("message"), ok ? QStringLiteral("OK") : QStringLiteral("failed") },
            } },
            { QStringLiteral("data"), data },
        } } };
    }
}

bool NotificationService::handles(const QString &path)
{
    // The slash is part of the second test, so a longer name that merely begins with the list path
    // does not match.
    return path == QLatin1String(listPath) || path.startsWith(QLatin1String(listPath) + QLatin1Char('/'))
        || path.startsWith(QLatin1String(actionPrefix));
}

// The counter rises even when the new array equals the old one, so setting the same list again
// also forces a fresh reply.
void NotificationService::setNotifications(const QString &user, const QJsonArray &notifications)
{
    _notifications[user] = notifications;
    ++_generations[user];
}

// A user whose list never changed has counter 0 and the tag "notifications-0"; the quotes are part
// of the value.
QByteArray NotificationService::etag(const QString &user) const
{
    return QStringLiteral("\"notifications-%1\"").arg(_generations.value(user)).toLatin1();
}

// The parts are independent and may come together. The reply form is checked first, so an unknown
// one returns its message before anything has been changed.
QString NotificationService::control(const QString &user, const QJsonObject &body)
{
    if (body.contains(QStringLiteral("actionReply"))) {
        const QJsonObject reply = body.value(QStringLiteral("actionReply")).toObject();
        const QString form = reply.value(QStringLiteral("form")).toString();
        const QHash<QString, ReplyForm> forms { { QStringLiteral("xml"), ReplyForm::XmlPlain },
            { QStringLiteral("xml-encoding"), ReplyForm::XmlWithEncoding }, { QStringLiteral("json"), ReplyForm::Json } };
        if (!forms.contains(form))
            return QStringLiteral("actionReply.form: xml, xml-encoding or json");
        // A missing or non-numeric status code counts as 200.
        setActionReply(forms.value(form), reply.value(QStringLiteral("statusCode")).toInt(200));
    }
    if (body.contains(QStringLiteral("notifications")))
        setNotifications(user, body.value(QStringLiteral("notifications")).toArray());
    if (body.contains(QStringLiteral("userStatus"))) {
        const QJsonValue status = body.value(QStringLiteral("userStatus"));
        setUserStatusHeader(user, status.isNull() ? QByteArray() : status.toString().toUtf8());
    }
    return QString();
}

HttpResponse NotificationService::handle(HttpRequest &request, const QString &user)
{
    if (request.path.startsWith(QLatin1String(actionPrefix)))
        return actionReply();
    if (request.path == QLatin1String(listPath)) {
        if (request.method != "GET")
            return HttpResponse::text(405, "method not allowed\n");
        return list(request, user);
    }
    if (request.method != "DELETE")
        return HttpResponse::text(405, "method not allowed\n");
    // Skips the path and its slash: ".../notifications/7" gives "7". This relies on handles()
    // having let through only paths with that slash.
    const QString id = request.path.mid(int(qstrlen(listPath)) + 1);
    QJsonArray &notifications = _notifications[user];
    for (int i = 0; i < notifications.size(); ++i) {
        // Compared as text, so an id stored as the number 7 and one stored as "7" both match.
        if (notifications.at(i).toObject().value(QStringLiteral("notification_id")).toVariant().toString() == id) {
            notifications.removeAt(i);
            ++_generations[user];
            // Only the first match goes. An unknown id leaves list and ETag alone and still gets
            // the usual reply.
            break;
        }
    }
    return actionReply();
}

HttpResponse NotificationService::list(HttpRequest &request, const QString &user) const
{
    HttpResponse response;
    if (request.headers.value("If-None-Match") == etag(user)) {
        response = HttpResponse::empty(304);
    } else {
        response = HttpResponse::json(200, QJsonDocument(envelope(200, _notifications.value(user))));
    }
    // Set on the 304 as well, and so is the user status, so a client sees a new status even when
    // the list is unchanged.
    response.headers.set("ETag", etag(user));
    const QByteArray status = _userStatus.value(user);
    if (!status.isNull())
        response.headers.set("X-Tidewell-User-Status", status);
    return response;
}

HttpResponse NotificationService::actionReply() const
{
    // Only codes from 400 to 599 become the HTTP status: 404 is sent as HTTP 404, while 100 or 998
    // travels in the body of an HTTP 200.
    const int httpStatus = (_statusCode >= 400 && _statusCode < 600) ? _statusCode : 200;
    if (_form == ReplyForm::Json)
        return HttpResponse::json(httpStatus, QJsonDocument(envelope(_statusCode, QJsonArray())));
    const QByteArray declaration = _form == ReplyForm::XmlPlain ? "<?xml version=\"1.0\"?>\n" : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    return HttpResponse::xml(httpStatus, declaration + "<ocs><meta><status>" + (httpStatus == 200 ? "ok" : "failure")
            + "</status><statuscode>" + QByteArray::number(_statusCode) + "</statuscode><message/></meta><data/></ocs>\n");
}

} // namespace TestServer
} // namespace FHC
