#pragma once

#include "server/httprequest.h"
#include "server/httpresponse.h"

#include <QByteArray>
#include <QString>

#include <map>

namespace FHC {
namespace TestServer {

class Server;

/**
 * Files handed out at a direct-download URL, as a storage front or CDN would:
 * no account login, only the cookies the listing announced. The content is
 * either a user's file, read when asked, or bytes given outright, so another
 * server instance can stand in for a foreign origin.
 */
class DirectDownloadHandler
{
public:
    explicit DirectDownloadHandler(Server *server);

    // path: the decoded URL path; requiredCookies: "a=1; b=2", every pair must come along.
    void serveFile(const QString &path, const QString &user, const QString &filePath, const QString &requiredCookies);
    void serveContent(const QString &path, const QByteArray &content, const QString &requiredCookies, const QByteArray &contentType);
    void stop(const QString &path) { _entries.erase(path); }

    bool handles(const QString &path) const { return _entries.count(path) > 0; }
    HttpResponse handle(const HttpRequest &request) const;

private:
    struct Entry
    {
        QString user; // empty: the content below
        QString filePath;
        QByteArray content;
        QString requiredCookies;
        QByteArray contentType = QByteArrayLiteral("application/octet-stream");
    };

    static bool hasCookies(const HttpRequest &request, const QString &required);

    Server *_server;
    std::map<QString, Entry> _entries;
};

} // namespace TestServer
} // namespace FHC
