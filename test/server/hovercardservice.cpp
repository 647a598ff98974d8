/*
 * Answers hovercard requests for a user name with the actions stored for it, or 404 if the
 * callback doesn't know the user. The route captures this object, which must therefore live as
 * long as the router uses it.
 */
#include "server/hovercardservice.h"

#include "server/ocsrouter.h"

#include <QJsonObject>

namespace FHC {
namespace TestServer {

void HovercardService::registerEndpoints(OcsRouter &router, UserExists userExists)
{
    router.add("GET", QStringLiteral("hovercard/v1/([^/]+)"), [this, userExists](OcsRequest &request) {
        const QString target = request.captures.value(0);
        if (!userExists(target))
            return OcsReply::error(404, 404, QString());
        return OcsReply::ok(QJsonObject {
            { QStringLiteral("userId"), target },
            { QStringLiteral("displayName"), target },
            { QStringLiteral("actions"), _actions.value(target) },
        });
    });
}

} // namespace TestServer
} // namespace FHC
