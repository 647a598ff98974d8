/*
 * Answers one GET route in two ways, chosen by "shared_with_me". Listing by path goes through the
 * user's own shares and needs an existing path; listing what was received joins the seeded items
 * with the user shares others made, and ignores the path. Both build their share objects with
 * toJson().
 */
#include "server/shareservice.h"

#include "server/ocsrouter.h"

#include <QJsonArray>

namespace FHC {
namespace TestServer {

// GET shares: a path's shares, or with "shared_with_me" what others shared with the user.
void ShareService::registerList(OcsRouter &router)
{
    router.add("GET", QStringLiteral("apps/files_sharing/api/v1/shares"), [this](OcsRequest &request) {
        if (request.form.queryItemValue(QStringLiteral("shared_with_me")) == QLatin1String("true"))
            return listReceived(request);
        return listShares(request);
    });
}

OcsReply ShareService::listShares(const OcsRequest &request) const
{
    QString path = request.form.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    if (!_pathExists(request.user, path))
        return OcsReply::error(404, 404, QStringLiteral("Wrong path, file/folder doesn't exist"));
    const bool reshares = request.form.queryItemValue(QStringLiteral("reshares")) == QLatin1String("true");
    QJsonArray data;
    for (const Share &share : _shares) {
        // Without "reshares", a share in the user's tree that someone else owns is left out.
        if (share.user == request.user && share.path == path && (reshares || share.owner == request.user))
            data.append(toJson(share));
    }
    if (!data.isEmpty())
        return OcsReply::ok(data);
    // An existing path without shares is answered with 404 as well; only the message and, if
    // switched on, the missing "data" tell it from a wrong path.
    OcsReply none = OcsReply::error(404, 404, QStringLiteral("No shares for this path"));
    none.omitData = _noSharesWithoutData;
    return none;
}

OcsReply ShareService::listReceived(const OcsRequest &request) const
{
    QJsonArray data;
    for (const Received &received : _received) {
        if (received.user != request.user)
            continue;
        data.append(QJsonObject {
            { QStringLiteral("share_type"), 0 },
            { QStringLiteral("uid_owner"), QStringLiteral("someone") },
            { QStringLiteral("file_target"), received.fileTarget },
            { QStringLiteral("permissions"), received.permissions },
        });
    }
    // As the recipient sees them: at their place among the recipient's files.
    for (const Share &share : sharedWith(request.user)) {
        // toJson() gives the path in the owner's tree, so it is replaced by the target: an owner's
        // "/docs/a.txt" may show as "/a.txt".
        QJsonObject object = toJson(share);
        object.insert(QStringLiteral("path"), share.target);
        object.insert(QStringLiteral("file_target"), share.target);
        data.append(object);
    }
    return OcsReply::ok(data);
}

} // namespace TestServer
} // namespace FHC
