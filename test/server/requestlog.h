#pragma once

#include "server/httpheaders.h"

#include <QDateTime>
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
    HttpHeaders headers;
    QByteArray body; // empty when the body was larger than the log keeps
    qint64 bodySize = 0;
    QByteArray bodySha1; // hex, of the whole body
    QString user; // authenticated user, if any
    int status = 0;
    quint64 connectionId = 0;

    QByteArray header(const QByteArray &name) const { return headers.value(name); }
};

/** The list of requests, for tests to read back. */
class RequestLog
{
public:
    static constexpr qint64 keptBodySize = 256 * 1024;

    void setEnabled(bool on) { _enabled = on; }
    bool isEnabled() const { return _enabled; }

    // Returns the index of the new record, or -1 when logging is off.
    int record(const HttpRequest &request);
    void setOutcome(int index, const QString &user, int status);

    const QList<RecordedRequest> &requests() const { return _requests; }
    QList<RecordedRequest> matching(const QByteArray &method, const QString &pathPattern = QString()) const;
    void clear() { _requests.clear(); }

private:
    bool _enabled = true;
    quint64 _nextId = 1;
    QList<RecordedRequest> _requests;
};

} // namespace TestServer
} // namespace FHC
