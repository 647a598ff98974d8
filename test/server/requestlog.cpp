/*
 * Keeps a record for each request and fills in the answer later. record() copies the request and
 * returns an id; the set methods use that id to find the entry again and do nothing when it is
 * gone. Ids keep rising across clear(), so a late answer to a cleared request cannot land on a
 * newer one. overlaps() and peakInFlight() work on the recorded times and treat an unanswered
 * request as open-ended.
 */
#include "server/requestlog.h"

#include "server/httprequest.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace FHC {
namespace TestServer {

quint64 RequestLog::record(const HttpRequest &request)
{
    // The id 0 is not given to a record, so the set methods ignore it and callers need no check of
    // their own.
    if (!_enabled)
        return 0;
    RecordedRequest r;
    r.id = _nextId++;
    r.time = QDateTime::currentDateTimeUtc();
    r.method = request.method;
    r.path = request.path;
    r.rawPath = request.rawPath;
    r.rawQuery = request.rawQuery;
    r.query = request.query;
    r.headers = request.headers;
    r.bodySize = request.body.size();
    // A body of 262144 bytes is kept whole, one of 262145 not at all; its size is recorded either
    // way.
    if (r.bodySize <= keptBodySize)
        r.body = request.body.readAll(keptBodySize);
    r.bodySha1 = request.body.sha1Hex();
    r.connectionId = request.connectionId;
    r.clientCertificate = request.peerCertificate;
    r.receivedNs = request.receivedNs;
    _requests.append(r);
    return r.id;
}

RecordedRequest *RequestLog::find(quint64 id)
{
    // Ids ascend through the list; the log may have been cleared since.
    const auto it = std::lower_bound(_requests.begin(), _requests.end(), id, [](const RecordedRequest &r, quint64 id) { return r.id < id; });
    // lower_bound gives the first id not below the wanted one, which may be a later record, hence
    // the comparison. The pointer holds only until the list changes.
    return it != _requests.end() && it->id == id ? &*it : nullptr;
}

void RequestLog::setOutcome(quint64 id, const QString &user, int status)
{
    if (auto r = find(id)) {
        r->user = user;
        r->status = status;
    }
}

void RequestLog::setAnswerTimes(quint64 id, qint64 firstByteNs, qint64 lastByteNs)
{
    if (auto r = find(id)) {
        r->firstAnswerByteNs = firstByteNs;
        r->lastAnswerByteNs = lastByteNs;
    }
}

void RequestLog::setAnswerBodyBytes(quint64 id, qint64 bytes)
{
    if (auto r = find(id))
        r->answerBodyBytes = bytes;
}

bool RecordedRequest::overlaps(const RecordedRequest &other) const
{
    const auto endOf = [](const RecordedRequest &r) { return r.answered() ? r.lastAnswerByteNs : std::numeric_limits<qint64>::max(); };
    // Both comparisons are strict. Requests running 10 to 20 and 20 to 30 do not overlap, since 20
    // < 20 is false; 10 to 21 and 20 to 30 do.
    return receivedNs < endOf(other) && other.receivedNs < endOf(*this);
}

int RequestLog::peakInFlight(const QList<RecordedRequest> &requests)
{
    // +1 at receipt, -1 at the last answer byte; at equal times the end
    // comes first, as overlaps() does not count touching intervals.
    std::vector<std::pair<qint64, int>> events;
    for (const auto &r : requests) {
        events.emplace_back(r.receivedNs, +1);
        // An unanswered request gets no end event, so it counts as in flight from its receipt on.
        if (r.answered())
            events.emplace_back(r.lastAnswerByteNs, -1);
    }
    // Pairs sort by time and then by the second value, which puts -1 before +1. For 10 to 20 and
    // 20 to 30 the count runs 1, 0, 1, 0 and the peak is 1.
    std::sort(events.begin(), events.end());
    int current = 0;
    int peak = 0;
    for (const auto &e : events) {
        current += e.second;
        peak = std::max(peak, current);
    }
    return peak;
}

QList<RecordedRequest> RequestLog::matching(const QByteArray &method, const QString &pathPattern) const
{
    QList<RecordedRequest> result;
    const QRegularExpression re(pathPattern);
    for (const auto &r : _requests) {
        // An empty method or pattern leaves that criterion out; with both empty the whole log is
        // returned.
        if (!method.isEmpty() && r.method != method)
            continue;
        // The pattern is tested against the decoded path and may match anywhere in it, so anchor
        // it with "^" and "$" to mean the full path.
        if (!pathPattern.isEmpty() && !re.match(r.path).hasMatch())
            continue;
        result.append(r);
    }
    return result;
}

} // namespace TestServer
} // namespace FHC
