/*
 * Builds the base URL for a request and turns percent-encoded paths into text.
 */
#include "server/httprequest.h"

namespace FHC {
namespace TestServer {

QString HttpRequest::baseUrl() const
{
    QString host = QString::fromLatin1(headers.value("Host"));
    if (host.isEmpty())
        host = QStringLiteral("127.0.0.1:%1").arg(localPort);
    return (secure ? QStringLiteral("https://") : QStringLiteral("http://")) + host;
}

QString HttpRequest::decodedPath(const QByteArray &encoded)
{
    // QString::fromUtf8(QByteArray) would stop at the first NUL.
    const QByteArray bytes = QByteArray::fromPercentEncoding(encoded);
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

} // namespace TestServer
} // namespace FHC
