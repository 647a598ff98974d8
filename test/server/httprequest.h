#pragma once

#include "server/httpheaders.h"
#include "server/requestbody.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QString>
#include <QUrlQuery>

namespace FHC {
namespace TestServer {

/** One parsed request, with its body fully received. */
struct HttpRequest
{
    QByteArray method;
    QByteArray target; // as on the request line
    QByteArray rawPath; // percent-encoded
    QString path; // percent-decoded
    QByteArray rawQuery;
    QUrlQuery query;
    QByteArray version;
    HttpHeaders headers;
    RequestBody body;
    bool secure = false;
    quint16 localPort = 0;
    QHostAddress peerAddress;
    QSslCertificate peerCertificate;
    quint64 connectionId = 0;

    // "http(s)://host:port" as the client addressed the server.
    QString baseUrl() const;
    // Percent-decodes a path as UTF-8 in full: a NUL stays in, so callers can refuse it.
    static QString decodedPath(const QByteArray &encoded);
};

} // namespace TestServer
} // namespace FHC
