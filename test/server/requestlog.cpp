#include "server/requestlog.h"

#include "server/httprequest.h"

#include <QRegularExpression>

namespace FHC {
namespace TestServer {

int RequestLog::record(const HttpRequest &request)
{
    if (!_enabled)
        return -1;
    RecordedRequest r;
    r.id = _nextId++;
    r.time = QDateTime::currentDateTimeUtc();
    r.method = request.method;
    r.path = request.path;
    r.rawPath = request.rawPath;
    r.query = request.query;
    r.headers = request.headers;
    r.bodySize = request.body.size();
    if (r.bodySize <= keptBodySize)
        r.body = request.body.readAll(keptBodySize);
    r.bodySha1 = request.body.sha1Hex();
    r.connectionId = request.connectionId;
    _requests.append(r);
    return _requests.size() - 1;
}

void RequestLog::setOutcome(int index, const QString &user, int status)
{
    if (index < 0 || index >= _requests.size())
        return;
    _requests[index].user = user;
    _requests[index].status = status;
}

QList<RecordedRequest> RequestLog::matching(const QByteArray &method, const QString &pathPattern) const
{
    QList<RecordedRequest> result;
    const QRegularExpression re(pathPattern);
    for (const auto &r : _requests) {
        if (!method.isEmpty() && r.method != method)
            continue;
        if (!pathPattern.isEmpty() && !re.match(r.path).hasMatch())
            continue;
        result.append(r);
    }
    return result;
}

} // namespace TestServer
} // namespace FHC
