/*
 * Creates shares from a posted form. The handler fills a Share, runs its checks and only then
 * calls addShare(), so a refused request changes nothing. The answer is built from the share that
 * addShare() returns, as the local one lacks the id, token and target given there.
 */
#include "server/shareservice.h"

#include "server/ocsrouter.h"

namespace FHC {
namespace TestServer {

// POST shares: a public link, or a share with a recipient.
void ShareService::registerCreate(OcsRouter &router)
{
    router.add("POST", QStringLiteral("apps/files_sharing/api/v1/shares"), [this](OcsRequest &request) {
        Share share;
        share.user = request.user;
        share.owner = request.user;
        share.path = request.formValue(QStringLiteral("path"));
        if (!share.path.startsWith(QLatin1Char('/')))
            share.path.prepend(QLatin1Char('/'));
        share.shareType = request.formValue(QStringLiteral("shareType")).toInt();
        share.name = request.formValue(QStringLiteral("name"));
        share.password = request.formValue(QStringLiteral("password"));
        share.shareWith = request.formValue(QStringLiteral("shareWith"));
        if (!_pathExists(request.user, share.path))
            return OcsReply::error(404, 404, QStringLiteral("Wrong path, file/folder doesn't exist"));

        const QString permissions = request.formValue(QStringLiteral("permissions"));
        // An empty value takes the default, 1 for a link and 31 for other types; text that is not
        // a number becomes 0.
        share.permissions = !permissions.isEmpty() ? permissions.toInt() : share.shareType == 3 ? 1 : 31;
        if (share.shareType == 3) {
            if (_passwordRequired && share.password.isEmpty())
                return OcsReply::error(403, 403, QStringLiteral("Password required"));
        } else if (share.shareWith.isEmpty()) {
            return OcsReply::error(404, 404, QStringLiteral("Please specify a valid recipient"));
        }
        // As a real server: no share may give more than the user has.
        if (share.permissions & ~grantable(request.user, share.path))
            return OcsReply::error(404, 404, QStringLiteral("Cannot increase permissions of %1").arg(share.path));
        // Reached when no requested bit is missing from the grantable ones: 3 against 1 leaves 2
        // and is refused, 1 against 3 passes.
        return OcsReply::ok(toJson(addShare(share)));
    });
}

} // namespace TestServer
} // namespace FHC
