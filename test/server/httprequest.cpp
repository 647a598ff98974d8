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

} // namespace TestServer
} // namespace FHC
