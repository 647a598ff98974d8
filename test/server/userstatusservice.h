#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace FHC {
namespace TestServer {

class OcsRouter;

/**
 * The user-status API: each user's online state and status message, and the
 * server's predefined messages. Tests seed and read the stored statuses.
 */
class UserStatusService
{
public:
    UserStatusService();

    void registerEndpoints(OcsRouter &router);

    /** The status document of a user, as the API returns it. */
    QJsonObject status(const QString &user) const;
    /** Replaces fields of the user's status ("status", "message", "icon", "clearAt", ...). */
    void mergeStatus(const QString &user, const QJsonObject &fields);

    QJsonArray predefinedStatuses() const { return _predefined; }
    void setPredefinedStatuses(const QJsonArray &statuses) { _predefined = statuses; }

private:
    QJsonObject predefined(const QString &id) const;

    QHash<QString, QJsonObject> _statuses;
    QJsonArray _predefined;
};

} // namespace TestServer
} // namespace FHC
