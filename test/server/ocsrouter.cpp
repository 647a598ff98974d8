/*
 * Answers OCS calls by matching the path below the version prefix against a list of endpoints, in
 * the order they were added. handle() expects a path for which isOcsPath() holds: it splits off
 * version and sub-path, picks an endpoint, checks header and login where the endpoint wants a
 * user, decodes the body and runs the handler. Replies, errors included, pass through envelope(),
 * which needs the version to choose the default status code.
 */
#include "server/ocsrouter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace FHC {
namespace TestServer {

namespace {
    // The slash after ".php" is required. "/ocs/v2.php/cloud/user" gives the captures "2" and
    // "cloud/user"; a path with v3 does not match.
    const QRegularExpression ocsPrefix(QStringLiteral("^/ocs/v([12])\\.php/(.*)$"));
}

bool OcsRouter::isOcsPath(const QString &path)
{
    return ocsPrefix.match(path).hasMatch();
}

void OcsRouter::add(const QByteArray &method, const QString &pathPattern, Handler handler, bool needsUser)
{
    // Adding the same method and pattern again replaces the old handler, and the new entry goes to
    // the end of the list.
    remove(method, pathPattern);
    // "cloud/user" also accepts "cloud/user/" but not "cloud/users". The anchors are joined on as
    // plain text, so alternatives in a pattern need a group of their own.
    _endpoints.append({ method, pathPattern, QRegularExpression(QStringLiteral("^") + pathPattern + QStringLiteral("/?$")), std::move(handler), needsUser });
}

void OcsRouter::remove(const QByteArray &method, const QString &pathPattern)
{
    // Backwards, so that a removal does not shift the entries still to be visited.
    for (int i = _endpoints.size() - 1; i >= 0; --i) {
        if (_endpoints.at(i).method == method && _endpoints.at(i).pattern == pathPattern)
            _endpoints.removeAt(i);
    }
}

HttpResponse OcsRouter::envelope(const OcsReply &reply, int apiVersion) const
{
    const bool success = reply.statusCode < 0 || reply.statusCode == 100 || reply.statusCode == 200;
    // A reply without its own code gets 100 for v1 and 200 for v2; an explicit code goes out
    // unchanged in both versions.
    const int code = reply.statusCode >= 0 ? reply.statusCode : (apiVersion == 1 ? 100 : 200);
    QJsonObject meta {
        { QStringLiteral("status"), success ? QStringLiteral("ok") : QStringLiteral("failure") },
        { QStringLiteral("statuscode"), code },
        { QStringLiteral("message"), reply.message },
    };
    QJsonObject ocs { { QStringLiteral("meta"), meta } };
    // Only an undefined value turns into an empty array; a null one is sent as null.
    if (!reply.omitData)
        ocs.insert(QStringLiteral("data"), reply.data.isUndefined() ? QJsonValue(QJsonArray()) : reply.data);
    HttpResponse r = HttpResponse::json(reply.httpStatus, QJsonDocument(QJsonObject { { QStringLiteral("ocs"), ocs } }));
    r.delayMs = reply.delayMs;
    for (const auto &field : reply.headers.fields())
        r.headers.set(field.first, field.second);
    return r;
}

HttpResponse OcsRouter::handle(HttpRequest &request)
{
    const auto prefix = ocsPrefix.match(request.path);
    const int apiVersion = prefix.captured(1).toInt();
    const QString subPath = prefix.captured(2);

    // The first entry that fits both path and method wins, and match then still holds that entry's
    // captures for the handler.
    const Endpoint *found = nullptr;
    QRegularExpressionMatch match;
    bool pathKnown = false;
    for (const auto &endpoint : _endpoints) {
        match = endpoint.re.match(subPath);
        if (!match.hasMatch())
            continue;
        // Remembered apart from found: a path that exists under another method gives 405, an
        // unknown one 404 with OCS code 998.
        pathKnown = true;
        if (endpoint.method == request.method) {
            found = &endpoint;
            break;
        }
    }
    if (!found)
        return envelope(OcsReply::error(pathKnown ? 405 : 404, pathKnown ? 405 : 998, QStringLiteral("Invalid query")), apiVersion);

    QString user;
    if (found->needsUser) {
        // Every authenticated OCS call must declare itself; a browser-made request cannot.
        if (request.headers.value("OCS-APIREQUEST").toLower() != "true")
            return envelope(OcsReply::error(412, 997, QStringLiteral("CSRF check failed: OCS-APIREQUEST header missing")), apiVersion);
        HttpResponse challenge;
        // Without an authenticator the user stays empty, so endpoints that need a user answer 401.
        user = _authenticate ? _authenticate(request, &challenge) : QString();
        if (user.isEmpty()) {
            HttpResponse r = envelope(OcsReply::error(401, 997, QStringLiteral("Current user is not logged in")), apiVersion);
            // Headers the authenticator put into the challenge are carried over to the 401, whose
            // body is the usual envelope.
            for (const auto &field : challenge.headers.fields())
                r.headers.set(field.first, field.second);
            return r;
        }
    }

    // mid(1) drops the whole match, so captures.at(0) is the pattern's first group.
    OcsRequest ocs { request, user, apiVersion, match.capturedTexts().mid(1), request.query, QJsonValue(), {} };
    const QByteArray contentType = request.headers.value("Content-Type").toLower();
    const QByteArray body = request.body.readAll(16 * 1024 * 1024);
    if (contentType.startsWith("application/json")) {
        // An array or unparsable text ends up as an empty object, while a request of another
        // content type leaves jsonBody null.
        ocs.jsonBody = QJsonDocument::fromJson(body).object();
    } else if (contentType.startsWith("application/x-www-form-urlencoded")) {
        const QUrlQuery form(QString::fromUtf8(body).replace(QLatin1Char('+'), QLatin1Char(' ')));
        for (const auto &item : form.queryItems(QUrl::FullyDecoded))
            ocs.form.addQueryItem(item.first, item.second);
        for (const QByteArray &pair : body.split('&')) {
            if (pair.isEmpty())
                continue;
            const int eq = pair.indexOf('=');
            // The plus signs become spaces before percent-decoding, so "a+b%2Bc" gives "a b+c".
            // The other order would turn an encoded plus into a space as well.
            auto decode = [](QByteArray part) { return QString::fromUtf8(QByteArray::fromPercentEncoding(part.replace('+', ' '))); };
            ocs.formBody.append({ decode(eq < 0 ? pair : pair.left(eq)), decode(eq < 0 ? QByteArray() : pair.mid(eq + 1)) });
        }
    }
    return envelope(found->handler(ocs), apiVersion);
}

} // namespace TestServer
} // namespace FHC
