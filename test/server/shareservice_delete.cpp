/*
 * Removes one of the requesting user's shares, brings all that depends on it up to date and
 * answers with an empty array.
 */
#include "server/shareservice.h"

#include "server/ocsrouter.h"

#include <QJsonArray>

namespace FHC {
namespace TestServer {

// DELETE shares/<id>.
void ShareService::registerDelete(OcsRouter &router)
{
    router.add("DELETE", QStringLiteral("apps/files_sharing/api/v1/shares/(.+)"), [this](OcsRequest &request) {
        const int index = addressedShare(request);
        if (index < 0)
            return OcsReply::error(404, 404, QStringLiteral("Wrong share ID, share doesn't exist"));
        const Share removed = _shares.takeAt(index);
        // Follows takeAt(), so that only the remaining shares count.
        updateShareTypes(removed.user, removed.path);
        tellRecipient(removed);
        store();
        return OcsReply::ok(QJsonArray());
    });
}

} // namespace TestServer
} // namespace FHC
