/*
 * Lists the configured editors and answers open requests with a URL, through OCS routes bound to
 * this object, which must therefore outlive their use. registerEndpoints has to run before
 * capability is asked with editors set, because it stores the callback that yields the base URL.
 * The routes read the editors and the open URL at request time, so later changes need no new
 * registration.
 */
#include "server/directeditingservice.h"

#include "server/ocsrouter.h"

#include <QCryptographicHash>
#include <QJsonDocument>

namespace FHC {
namespace TestServer {

namespace {
    const char listPath[] = "apps/files/api/v1/directEditing";
}

void DirectEditingService::registerEndpoints(OcsRouter &router, PathExists pathExists, BaseUrl baseUrl)
{
    _baseUrl = std::move(baseUrl);
    router.add("GET", QLatin1String(listPath), [this](OcsRequest &) {
        return OcsReply::ok(QJsonObject { { QStringLiteral("editors"), _editors }, { QStringLiteral("creators"), QJsonObject() } });
    });

    router.add("POST", QLatin1String(listPath) + QStringLiteral("/open"), [this, pathExists](OcsRequest &request) {
        QString path = request.form.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
        const QString editorId = request.form.queryItemValue(QStringLiteral("editorId"), QUrl::FullyDecoded);
        // Recorded before any check and before the slash is added, so refused requests appear too,
        // with the path as the client sent it.
        _opened.append({ path, editorId });
        if (!path.startsWith(QLatin1Char('/')))
            path.prepend(QLatin1Char('/'));
        if (!_editors.contains(editorId))
            return OcsReply::error(400, 400, QStringLiteral("Invalid editor"));
        if (!pathExists(request.user, path))
            return OcsReply::error(404, 404, QStringLiteral("File not found"));
        QString url = _openUrl;
        if (url.isEmpty()) {
            QUrl own = _baseUrl();
            // The running count keeps the URLs distinct: the third open request, for editor
            // "text", gets /index.php/apps/text/edit/3.
            own.setPath(QStringLiteral("/index.php/apps/%1/edit/%2").arg(editorId).arg(_opened.size()));
            url = own.toString();
        }
        return OcsReply::ok(QJsonObject { { QStringLiteral("url"), url } });
    });
}

QJsonObject DirectEditingService::capability() const
{
    if (_editors.isEmpty())
        return QJsonObject();
    QUrl url = _baseUrl();
    url.setPath(QStringLiteral("/ocs/v2.php/") + QLatin1String(listPath));
    // Derived from the editors alone, so it changes when they do.
    const QByteArray etag = QCryptographicHash::hash(QJsonDocument(_editors).toJson(QJsonDocument::Compact), QCryptographicHash::Md5).toHex();
    return QJsonObject { { QStringLiteral("url"), url.toString() }, { QStringLiteral("etag"), QString::fromLatin1(etag) } };
}

} // namespace TestServer
} // namespace FHC
