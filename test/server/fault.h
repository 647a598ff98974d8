#pragma once

#include "server/httpheaders.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QString>

#include <functional>
#include <optional>

namespace FHC {
namespace TestServer {

struct HttpResponse;

/**
 * One way to misbehave on requests that match a method and a path pattern,
 * once, a number of times, or always. A fault either replaces the answer
 * (a status with headers and body) or changes the real one (delay, cut-off,
 * truncation, rate, headers, ranges, content type, text replacements, or any
 * function).
 */
struct Fault
{
    QByteArray method; // empty: any
    QRegularExpression path; // matched against the decoded path; empty pattern: any
    int times = 1; // -1: every time

    std::optional<int> status;
    HttpHeaders headers;
    QByteArray body;

    int delayMs = 0;
    qint64 closeAfterBodyBytes = -1;
    bool closeWithoutAnswer = false;
    qint64 truncateBodyTo = -1;
    QByteArray contentType;
    QList<QPair<QRegularExpression, QString>> replacements; // on the body as UTF-8 text
    QList<QByteArray> droppedHeaders; // removed from the answer before `headers` are set
    qint64 bytesPerSecond = 0; // > 0: the body goes out at this rate
    bool ignoresRange = false; // the request is answered as if it had no Range
    qint64 contentRangeShift = 0; // a 206 claims to start this many bytes off
    std::function<void(HttpResponse &)> transform;
    // >= 0: acts on the request body once this many bytes of it have arrived,
    // before the request is handled: with `status` that answer goes out at
    // once, without one the connection closes. A body that ends sooner is
    // handled as usual.
    qint64 interruptRequestBodyAfter = -1;

    bool actsOnRequestBody() const { return interruptRequestBodyAfter >= 0; }

    bool matches(const QByteArray &requestMethod, const QString &requestPath) const;
    // Changes an answer that the server made.
    void applyTo(HttpResponse &response) const;
    // The answer when the fault replaces it.
    HttpResponse replacement() const;

    // Ready-made faults.
    static Fault respond(const QByteArray &method, const QString &pathPattern, int status, const QByteArray &body = QByteArray(),
        const HttpHeaders &headers = HttpHeaders());
    static Fault errorString(const QByteArray &method, const QString &pathPattern, int status, const QString &text);
    static Fault davError(const QByteArray &method, const QString &pathPattern, int status, const QString &exception, const QString &message);
    static Fault maintenance(const QByteArray &method, const QString &pathPattern, bool withMarker = true);
    static Fault redirect(const QByteArray &method, const QString &pathPattern, int status, const QString &location);
    static Fault delay(const QByteArray &method, const QString &pathPattern, int milliseconds);
    static Fault closeMidBody(const QByteArray &method, const QString &pathPattern, qint64 afterBytes);
    static Fault closeConnection(const QByteArray &method, const QString &pathPattern);
    static Fault truncateBody(const QByteArray &method, const QString &pathPattern, qint64 bytes);
    static Fault wrongContentType(const QByteArray &method, const QString &pathPattern, const QByteArray &contentType);
    static Fault replaceInBody(const QByteArray &method, const QString &pathPattern, const QString &regex, const QString &replacement);
    // Drops every element of that local name (any prefix) from an XML answer.
    static Fault dropXmlElement(const QByteArray &method, const QString &pathPattern, const QString &localName);
    // The body at that many bytes per second, each answer on its own.
    static Fault throttle(const QByteArray &method, const QString &pathPattern, qint64 bytesPerSecond);
    // 200 with the whole body where a range was asked for.
    static Fault ignoreRange(const QByteArray &method, const QString &pathPattern);
    // A 206 whose Content-Range claims a start `delta` bytes off the bytes it carries.
    static Fault shiftContentRange(const QByteArray &method, const QString &pathPattern, qint64 delta);
    // A header of the real answer left out, or set to this value. Touching
    // Content-Length makes the answer end with the connection.
    static Fault dropHeader(const QByteArray &method, const QString &pathPattern, const QByteArray &name);
    static Fault setHeader(const QByteArray &method, const QString &pathPattern, const QByteArray &name, const QByteArray &value);
    // The connection closes once that many bytes of the request body have arrived.
    static Fault closeMidRequestBody(const QByteArray &method, const QString &pathPattern, qint64 afterBytes);
    // A WebDAV error with this status (507: insufficient storage) once that
    // many bytes of the request body have arrived; the rest is read and dropped.
    static Fault answerMidRequestBody(const QByteArray &method, const QString &pathPattern, int status, qint64 afterBytes);

    // The declarative form used by the control endpoint.
    static std::optional<Fault> fromJson(const QJsonObject &json, QString *error);
};

/**
 * What a bulk upload answers for one path instead of storing that part. The
 * other parts of the request are stored as usual.
 */
struct BulkOutcome
{
    enum class Kind {
        Error, // "error": true with the message
        NoEntry, // the path is missing from the answer
        NoErrorMember, // an entry with the message but without "error"
    };
    Kind kind = Kind::Error;
    QString message;
};

} // namespace TestServer
} // namespace FHC
