#pragma once

#include "server/httprequest.h"
#include "server/httpresponse.h"

#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QStringList>

#include <functional>
#include <optional>

namespace FHC {
namespace TestServer {

struct OcsRequest
{
    HttpRequest &http;
    QString user; // empty for endpoints open to anyone
    int apiVersion = 2; // 1 or 2
    QStringList captures; // of the endpoint's path pattern
    QUrlQuery form; // query items, and url-encoded body fields
    QJsonValue jsonBody; // a JSON body, when one was sent
    // The url-encoded body's fields, each decoded exactly once ("%25" gives "%").
    QList<QPair<QString, QString>> formBody;

    /// The first body field of that name; empty when none.
    QString formValue(const QString &name) const
    {
        for (const auto &field : formBody) {
            if (field.first == name)
                return field.second;
        }
        return QString();
    }
};

struct OcsReply
{
    int httpStatus = 200;
    int statusCode = -1; // -1: 100 (v1) or 200 (v2)
    QString message = QStringLiteral("OK");
    QJsonValue data;
    bool omitData = false; // the envelope without "data", as some servers answer errors
    int delayMs = 0; // the answer goes out this much later
    HttpHeaders headers;

    static OcsReply ok(const QJsonValue &data) { OcsReply r; r.data = data; return r; }
    static OcsReply error(int httpStatus, int statusCode, const QString &message)
    {
        OcsReply r;
        r.httpStatus = httpStatus;
        r.statusCode = statusCode;
        r.message = message;
        return r;
    }
};

/**
 * The OCS API under /ocs/v1.php and /ocs/v2.php. Each endpoint is one
 * handler: a method, a path pattern after the version prefix, and a function
 * from request to reply; the router adds authentication, the
 * "OCS-APIREQUEST" check and the JSON envelope.
 */
class OcsRouter
{
public:
    using Handler = std::function<OcsReply(OcsRequest &)>;
    using Authenticate = std::function<QString(HttpRequest &, HttpResponse *challenge)>;

    void setAuthenticator(Authenticate authenticate) { _authenticate = std::move(authenticate); }
    // pathPattern is anchored, e.g. "cloud/user" or "apps/files_sharing/api/v1/shares/(\\d+)".
    void add(const QByteArray &method, const QString &pathPattern, Handler handler, bool needsUser = true);
    void remove(const QByteArray &method, const QString &pathPattern);

    static bool isOcsPath(const QString &path);
    HttpResponse handle(HttpRequest &request);

private:
    struct Endpoint
    {
        QByteArray method;
        QString pattern;
        QRegularExpression re;
        Handler handler;
        bool needsUser;
    };
    HttpResponse envelope(const OcsReply &reply, int apiVersion) const;

    QList<Endpoint> _endpoints;
    Authenticate _authenticate;
};

} // namespace TestServer
} // namespace FHC
