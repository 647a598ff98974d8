#pragma once

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>

namespace FHC {
namespace TestServer {

class OcsRouter;

/**
 * Direct editing: the editors with their MIME types, listed at the URL the
 * capabilities name once a test has set any, and the open request that
 * answers the editor's URL for a file.
 */
class DirectEditingService
{
public:
    using PathExists = std::function<bool(const QString &user, const QString &path)>;
    using BaseUrl = std::function<QUrl()>;

    void registerEndpoints(OcsRouter &router, PathExists pathExists, BaseUrl baseUrl);

    /// Editors keyed by id, each {"id", "name", "mimetypes", "optionalMimetypes"}.
    void setEditors(const QJsonObject &editors) { _editors = editors; }
    QJsonObject editors() const { return _editors; }
    /// What the capabilities say about direct editing; empty without editors.
    QJsonObject capability() const;

    /// The URL the open request answers; by default one on this server per request.
    void setOpenUrl(const QString &url) { _openUrl = url; }
    /// (path, editor id) of each open request, in order.
    QList<QPair<QString, QString>> openRequests() const { return _opened; }

private:
    QJsonObject _editors;
    QString _openUrl;
    QList<QPair<QString, QString>> _opened;
    BaseUrl _baseUrl;
};

} // namespace TestServer
} // namespace FHC
