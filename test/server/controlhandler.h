#pragma once

#include "server/httprequest.h"
#include "server/httpresponse.h"

#include <QJsonObject>

namespace FHC {
namespace TestServer {

class Server;

/**
 * The JSON control endpoint under /__control/, for tests and benchmarks that
 * run the client as a separate program: seed and inspect trees, change them
 * as another client would, inject faults and read the request log.
 */
class ControlHandler
{
public:
    explicit ControlHandler(Server *server);
    HttpResponse handle(HttpRequest &request);

private:
    HttpResponse files(HttpRequest &request, const QJsonObject &body);
    HttpResponse log(HttpRequest &request);
    QJsonObject describe(const QString &user, const QString &path, bool withContent, bool withChildren);

    Server *_server;
};

} // namespace TestServer
} // namespace FHC
