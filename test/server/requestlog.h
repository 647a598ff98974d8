#pragma once

#include "server/httpheaders.h"

#include <QDateTime>
#include <QSslCertificate>
#include <QList>
#include <QString>
#include <QUrlQuery>

namespace FHC {
namespace TestServer {

struct HttpRequest;

/** What the server saw of one request, and what it answered. */
struct RecordedRequest
{
    quint64 id = 0;
    QDateTime time;
    QByteArray method;
    QString path; // decoded
    QByteArray rawPath;
    QUrlQuery query;
    QByteArray rawQuery; // as sent, after the "?"
    HttpHeaders headers;
    QByteArray body; // empty when the body was larger than the log keeps
    qint64 bodySize = 0;
    QByteArray bodySha1; // hex, of the whole body
    QString user; // authenticated user, if any
    int status = 0;
    quint64 connectionId = 0;
    QSslCertificate clientCertificate; // what the client presented over TLS; null: none
    // Monotonic, on HttpRequest::clockNs(): when the request was complete and
    // when the first and last bytes of the answer went to the socket; -1 for
    // bytes never written (held, still being answered, or cut off before).
    qint64 receivedNs = -1;
    qint64 firstAnswerByteNs = -1;
    qint64 lastAnswerByteNs = -1;
    // Body bytes handed to the socket; fewer than the answer's length when
    // the client hung up or a fault cut the body.
    qint64 answerBodyBytes = 0;

    QByteArray header(const QByteArray &name) const { return headers.value(name); }
    bool answered() const { return lastAnswerByteNs >= 0; }
    // In flight from receipt to the last answer byte; one never answered stays in flight.
    bool overlaps(const RecordedRequest &other) const;
};

/** The list of requests, for tests to read back. */
class RequestLog
{
public:
    static constexpr qint64 keptBodySize = 256 * 1024;

    void setEnabled(bool on) { _enabled = on; }
    bool isEnabled() const { return _enabled; }

    // Returns the id of the new record, or 0 when logging is off.
    quint64 record(const HttpRequest &request);
    void setOutcome(quint64 id, const QString &user, int status);
    void setAnswerTimes(quint64 id, qint64 firstByteNs, qint64 lastByteNs);
    void setAnswerBodyBytes(quint64 id, qint64 bytes);

    const QList<RecordedRequest> &requests() const { return _requests; }
    QList<RecordedRequest> matching(const QByteArray &method, const QString &pathPattern = QString()) const;
    void clear() { _requests.clear(); }

    // The most of these requests that were in flight at one time.
    static int peakInFlight(const QList<RecordedRequest> &requests);

private:
    RecordedRequest *find(quint64 id);

    bool _enabled = true;
    quint64 _nextId = 1;
    QList<RecordedRequest> _requests;
};

} // namespace TestServer
} // namespace FHC
