#include "server/shareservice.h"

#include "server/ocsrouter.h"

#include <QJsonArray>

namespace FHC {
namespace TestServer {

namespace {
    QString normalPath(QString path)
    {
        if (!path.startsWith(QLatin1Char('/')))
            path.prepend(QLatin1Char('/'));
        return path;
    }
}

void ShareService::registerEndpoints(OcsRouter &router, PathExists pathExists, BaseUrl baseUrl)
{
    _baseUrl = std::move(baseUrl);
    const QString sharesPath = QStringLiteral("apps/files_sharing/api/v1/shares");

    router.add("GET", sharesPath, [this, pathExists](OcsRequest &request) {
        const QString path = normalPath(request.form.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded));
        if (!pathExists(request.user, path))
            return OcsReply::error(404, 404, QStringLiteral("Wrong path, file/folder doesn't exist"));
        const bool reshares = request.form.queryItemValue(QStringLiteral("reshares")) == QLatin1String("true");
        QJsonArray data;
        for (const Share &share : qAsConst(_shares)) {
            if (share.user == request.user && share.path == path && (reshares || share.owner == request.user))
                data.append(toJson(share));
        }
        return OcsReply::ok(data);
    });

    router.add("POST", sharesPath, [this, pathExists](OcsRequest &request) {
        Share share;
        share.user = request.user;
        share.owner = request.user;
        share.path = normalPath(request.formValue(QStringLiteral("path")));
        share.shareType = request.formValue(QStringLiteral("shareType")).toInt();
        share.name = request.formValue(QStringLiteral("name"));
        share.password = request.formValue(QStringLiteral("password"));
        share.shareWith = request.formValue(QStringLiteral("shareWith"));
        if (!pathExists(request.user, share.path))
            return OcsReply::error(404, 404, QStringLiteral("Wrong path, file/folder doesn't exist"));
        if (share.shareType != 3)
            return OcsReply::error(400, 400, QStringLiteral("Only public links are served here"));
        if (_passwordRequired && share.password.isEmpty())
            return OcsReply::error(403, 403, QStringLiteral("Password required"));
        return OcsReply::ok(toJson(addShare(share)));
    });
}

ShareService::Share ShareService::addShare(Share share)
{
    share.id = QString::number(_nextId++);
    share.path = normalPath(share.path);
    if (share.shareType == 3 && share.token.isEmpty())
        share.token = QStringLiteral("tok%1").arg(share.id);
    _shares.append(share);
    return share;
}

QList<ShareService::Share> ShareService::shares(const QString &user) const
{
    QList<Share> out;
    for (const Share &share : _shares) {
        if (share.user == user)
            out.append(share);
    }
    return out;
}

QJsonObject ShareService::toJson(const Share &share) const
{
    QJsonObject object {
        { QStringLiteral("id"), share.id },
        { QStringLiteral("share_type"), share.shareType },
        { QStringLiteral("uid_owner"), share.owner },
        { QStringLiteral("displayname_owner"), share.owner },
        { QStringLiteral("permissions"), share.permissions },
        { QStringLiteral("path"), share.path },
        { QStringLiteral("file_target"), share.path },
        { QStringLiteral("expiration"), QJsonValue() },
        { QStringLiteral("note"), QString() },
        { QStringLiteral("label"), QString() },
    };
    if (share.shareType == 3) {
        // A link's "share_with" carries its password's hash, and is null without one.
        object.insert(QStringLiteral("share_with"), share.password.isEmpty() ? QJsonValue() : QJsonValue(QStringLiteral("***")));
        object.insert(QStringLiteral("name"), share.name);
        object.insert(QStringLiteral("token"), share.token);
        QUrl url = _baseUrl ? _baseUrl() : QUrl();
        url.setPath(QStringLiteral("/index.php/s/") + share.token);
        object.insert(QStringLiteral("url"), url.toString());
    } else {
        object.insert(QStringLiteral("share_with"), share.shareWith);
        object.insert(QStringLiteral("share_with_displayname"), share.shareWith);
        object.insert(QStringLiteral("password"), share.password);
    }
    return object;
}

} // namespace TestServer
} // namespace FHC
