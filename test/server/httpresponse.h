#pragma once

#include "server/httpheaders.h"

#include <QByteArray>
#include <QIODevice>
#include <QJsonDocument>

#include <memory>

namespace FHC {
namespace TestServer {

/**
 * One answer. The body is either bytes or a device read in pieces while the
 * socket drains, so large files stream from disk.
 */
struct HeldAnswer;

struct HttpResponse
{
    int status = 200;
    QByteArray reason; // empty: the standard phrase
    HttpHeaders headers;
    QByteArray body;
    std::shared_ptr<QIODevice> bodyDevice;
    qint64 bodyOffset = 0;
    qint64 bodyLength = -1; // with a device: bytes to send from the offset

    // Misbehaviour, set by fault injection.
    int delayMs = 0;
    qint64 closeAfterBodyBytes = -1;
    bool closeWithoutAnswer = false;
    bool closeConnection = false;
    // No Content-Length of our own: the body ends when the connection does.
    // Also set when a fault claims a length of its own, so the wrong framing
    // cannot spill into the next answer.
    bool closeDelimited = false;
    qint64 bytesPerSecond = 0; // > 0: the body goes out at this rate
    // Set by a gate: no answer yet; the connection waits for its release.
    std::shared_ptr<HeldAnswer> held;

    qint64 contentLength() const;

    static QByteArray standardReason(int status);
    static HttpResponse empty(int status);
    static HttpResponse text(int status, const QByteArray &body, const QByteArray &contentType = "text/plain; charset=utf-8");
    static HttpResponse xml(int status, const QByteArray &body);
    static HttpResponse json(int status, const QJsonDocument &doc);
    // The XML error document of the WebDAV layer.
    static HttpResponse davError(int status, const QString &exception, const QString &message);
};

} // namespace TestServer
} // namespace FHC
