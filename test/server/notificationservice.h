#pragma once

#include "server/httprequest.h"
#include "server/httpresponse.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace FHC {
namespace TestServer {

/**
 * The notifications API with its ETag and user-status header, the dismissal
 * of one notification, and an endpoint that takes any notification action
 * (any verb, at "/apps/notification-action/..."). Dismissals and actions
 * answer in the form tests choose; the request log records them.
 */
class NotificationService
{
public:
    enum class ReplyForm {
        XmlPlain, // <?xml version="1.0"?>
        XmlWithEncoding, // <?xml version="1.0" encoding="UTF-8"?>
        Json,
    };

    static constexpr const char *listPath = "/ocs/v2.php/apps/notifications/api/v2/notifications";
    static constexpr const char *actionPrefix = "/apps/notification-action/";

    static bool handles(const QString &path);
    HttpResponse handle(HttpRequest &request, const QString &user);

    /** Objects with "notification_id", "subject", "link", "actions" ...; any JSON goes. The ETag changes. */
    void setNotifications(const QString &user, const QJsonArray &notifications);
    QByteArray etag(const QString &user) const;
    /** The "X-Tidewell-User-Status" of the list's replies; null: no such header. */
    void setUserStatusHeader(const QString &user, const QByteArray &value) { _userStatus[user] = value; }
    /** How dismissals and actions answer: the form and the OCS status code in it. */
    void setActionReply(ReplyForm form, int statusCode)
    {
        _form = form;
        _statusCode = statusCode;
    }

    /**
     * The control call: any of "notifications" (array), "userStatus" (text;
     * null: no header) and "actionReply" ({"form": "xml", "xml-encoding" or
     * "json", "statusCode": number}). An error message, or empty.
     */
    QString control(const QString &user, const QJsonObject &body);

private:
    HttpResponse list(HttpRequest &request, const QString &user) const;
    HttpResponse actionReply() const;

    QHash<QString, QJsonArray> _notifications;
    QHash<QString, int> _generations;
    QHash<QString, QByteArray> _userStatus;
    ReplyForm _form = ReplyForm::Json;
    int _statusCode = 200;
};

} // namespace TestServer
} // namespace FHC
