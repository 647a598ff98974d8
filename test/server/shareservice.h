#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

namespace FHC {
namespace TestServer {

class OcsRouter;

/**
 * The OCS share API: the shares of a path (reshares on request) and new
 * public links with name and password. Tests seed shares, read what was
 * created and can make the server demand a password for every new link.
 */
class ShareService
{
public:
    struct Share
    {
        QString id; // set by the service
        QString user; // whose tree holds the path
        QString owner; // who shared it; another user makes it a reshare
        QString path;
        int shareType = 3;
        int permissions = 1;
        QString shareWith;
        QString name;
        QString token; // set by the service for links
        QString password;
    };
    using PathExists = std::function<bool(const QString &user, const QString &path)>;
    using BaseUrl = std::function<QUrl()>;

    void registerEndpoints(OcsRouter &router, PathExists pathExists, BaseUrl baseUrl);

    /// Seeds a share; returns it with its id (and token).
    Share addShare(Share share);
    /// The shares of a user's tree, oldest first.
    QList<Share> shares(const QString &user) const;

    /// New links without a password are refused with OCS 403.
    void setLinkPasswordRequired(bool required) { _passwordRequired = required; }

private:
    QJsonObject toJson(const Share &share) const;

    QList<Share> _shares;
    int _nextId = 1;
    bool _passwordRequired = false;
    BaseUrl _baseUrl;
};

} // namespace TestServer
} // namespace FHC
