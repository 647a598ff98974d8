#pragma once

#include "server/httpheaders.h"
#include "server/requestbody.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QString>
#include <QUrlQuery>

#include <chrono>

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
    qint64 receivedNs = -1; // on clockNs(), when the request was complete
    quint64 logId = 0; // its record in the request log; 0: not logged

    // Monotonic nanoseconds, comparable across connections and servers.
    static qint64 clockNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    // "http(s)://host:port" as the client addressed the server.
    QString baseUrl() const;
    // Percent-decodes a path as UTF-8 in full: a NUL stays in, so callers can refuse it.
    static QString decodedPath(const QByteArray &encoded);
};

} // namespace TestServer
} // namespace FHC
