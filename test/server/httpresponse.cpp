/*
 * Builds ready-made answers and works out how long a body is. The factories stack: davError() goes
 * through xml(), and xml() and json() go through text(), which sets the status, body and
 * Content-Type in one place. They fill only the in-memory body; a caller that wants to stream sets
 * bodyDevice itself.
 */
#include "server/httpresponse.h"

#include "server/dialect.h"

namespace FHC {
namespace TestServer {

qint64 HttpResponse::contentLength() const
{
    // A device takes precedence over the bytes in body. A bodyLength of 0 or more is used as it
    // stands; a negative one means everything from the offset on, so a device of 100 bytes with
    // offset 30 gives 70. An offset past the end gives 0, not a negative length.
    if (bodyDevice)
        return bodyLength >= 0 ? bodyLength : qMax<qint64>(0, bodyDevice->size() - bodyOffset);
    return body.size();
}

QByteArray HttpResponse::standardReason(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 423: return "Locked";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 507: return "Insufficient Storage";
    default: return "Unknown";
    }
}

HttpResponse HttpResponse::empty(int status)
{
    HttpResponse r;
    r.status = status;
    return r;
}

HttpResponse HttpResponse::text(int status, const QByteArray &body, const QByteArray &contentType)
{
    HttpResponse r;
    r.status = status;
    r.body = body;
    r.headers.set("Content-Type", contentType);
    return r;
}

HttpResponse HttpResponse::xml(int status, const QByteArray &body)
{
    return text(status, body, "application/xml; charset=utf-8");
}

HttpResponse HttpResponse::json(int status, const QJsonDocument &doc)
{
    return text(status, doc.toJson(QJsonDocument::Compact), "application/json; charset=utf-8");
}

HttpResponse HttpResponse::davError(int status, const QString &exception, const QString &message)
{
    // Both texts land inside XML elements, so markup characters must become entities: a<b goes out
    // as a&lt;b. UTF-8 matches the encoding declared in the prologue.
    auto escape = [](const QString &s) { return s.toHtmlEscaped().toUtf8(); };
    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<d:error xmlns:d=\"DAV:\" xmlns:s=\"";
    body += Dialect::sabreNamespace;
    body += "\">\n  <s:exception>" + escape(exception) + "</s:exception>\n  <s:message>" + escape(message)
        + "</s:message>\n</d:error>\n";
    return xml(status, body);
}

} // namespace TestServer
} // namespace FHC
