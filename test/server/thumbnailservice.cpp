/*
 * Serves preview images from memory: tests seed bytes with setThumbnail, and handle finds them
 * again because both build the same key from user and path.
 */
#include "server/thumbnailservice.h"

namespace FHC {
namespace TestServer {

namespace {
    const QString prefix = QStringLiteral("/index.php/apps/files/api/v1/thumbnail/150/150/");

    QString key(const QString &user, QString path)
    {
        // Clients differ on the slash between prefix and path; one or two both name the file.
        while (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
        return user + QLatin1Char('\n') + QLatin1Char('/') + path;
    }
}

bool ThumbnailService::handles(const QString &path)
{
    return path.startsWith(prefix);
}

HttpResponse ThumbnailService::handle(const HttpRequest &request, const QString &user) const
{
    if (request.method != "GET")
        return HttpResponse::text(405, "method not allowed\n");
    // The path must have passed handles(), since the prefix is cut off by length alone.
    const QByteArray image = _images.value(key(user, request.path.mid(prefix.size())));
    // An unknown key yields an empty array, so an image seeded empty is a 404 too.
    if (image.isEmpty())
        return HttpResponse::text(404, "no preview\n");
    const bool png = image.startsWith("\x89PNG");
    return HttpResponse::text(200, image, png ? "image/png" : "image/jpeg");
}

void ThumbnailService::setThumbnail(const QString &user, const QString &path, const QByteArray &image)
{
    _images.insert(key(user, path), image);
}

} // namespace TestServer
} // namespace FHC
