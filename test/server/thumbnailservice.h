#pragma once

#include "server/httprequest.h"
#include "server/httpresponse.h"

#include <QHash>
#include <QString>

namespace FHC {
namespace TestServer {

/** Previews of files at "index.php/apps/files/api/v1/thumbnail/150/150/<path>", for the files tests seed. */
class ThumbnailService
{
public:
    static bool handles(const QString &path);
    HttpResponse handle(const HttpRequest &request, const QString &user) const;

    /// PNG or JPEG bytes, told apart by their signature.
    void setThumbnail(const QString &user, const QString &path, const QByteArray &image);

private:
    QHash<QString, QByteArray> _images; // by user + "\n" + path
};

} // namespace TestServer
} // namespace FHC
