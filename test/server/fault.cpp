/*
 * Describes ways for the server to misbehave and carries them out on its answers. The static
 * functions and fromJson fill in a Fault, matches decides by method and path whether it concerns a
 * request, and then applyTo alters an existing answer or replacement builds one from the fault
 * alone. Both end in misbehave, which sets delays, early closes and throttling on the response.
 * times, ignoresRange and interruptRequestBodyAfter are only filled in here; neither applyTo nor
 * replacement reads them.
 */
#include "server/fault.h"

#include "server/dialect.h"
#include "server/httpresponse.h"

#include <QJsonArray>

#include <algorithm>

namespace FHC {
namespace TestServer {

namespace {
    Fault base(const QByteArray &method, const QString &pathPattern)
    {
        // Fields not set here keep their defaults. The pattern is not anchored: "/a" also matches
        // "/x/a/b".
        Fault f;
        f.method = method;
        f.path = QRegularExpression(pathPattern);
        return f;
    }

    // "bytes a-b/size" moved by delta; anything else stays as it is.
    QByteArray shiftedContentRange(const QByteArray &value, qint64 delta)
    {
        static const QRegularExpression form(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\S+)$"));
        const auto m = form.match(QString::fromLatin1(value.trimmed()));
        if (!m.hasMatch())
            return value;
        // The length is kept while the start stops at 0: "bytes 100-199/1000" moved by 50 becomes
        // "bytes 150-249/1000", moved by -200 it becomes "bytes 0-99/1000". The total stays the
        // same, so the range may run past it.
        const qint64 from = qMax<qint64>(0, m.captured(1).toLongLong() + delta);
        const qint64 last = from + m.captured(2).toLongLong() - m.captured(1).toLongLong();
        return "bytes " + QByteArray::number(from) + '-' + QByteArray::number(last) + '/' + m.captured(3).toLatin1();
    }

    // What both a replaced and a changed answer get.
    void misbehave(const Fault &f, HttpResponse &response)
    {
        const bool dropsLength = std::any_of(f.droppedHeaders.begin(), f.droppedHeaders.end(),
            [](const QByteArray &name) { return name.compare("Content-Length", Qt::CaseInsensitive) == 0; });
        // Once the Content-Length is gone or made up, only the closing of the connection can tell
        // where the body ends.
        if (dropsLength || f.headers.contains("Content-Length"))
            response.closeDelimited = true;
        if (f.contentRangeShift != 0 && response.status == 206 && response.headers.contains("Content-Range"))
            response.headers.set("Content-Range", shiftedContentRange(response.headers.value("Content-Range"), f.contentRangeShift));
        // Assigned without a check for defaults: a second fault applied to the same response
        // overwrites the values of the first.
        response.delayMs = f.delayMs;
        response.closeAfterBodyBytes = f.closeAfterBodyBytes;
        response.closeWithoutAnswer = f.closeWithoutAnswer;
        response.bytesPerSecond = f.bytesPerSecond;
        if (f.transform)
            f.transform(response);
    }
}

bool Fault::matches(const QByteArray &requestMethod, const QString &requestPath) const
{
    // An empty method or "*" stands for any; otherwise the comparison is case-sensitive. An empty
    // path pattern likewise fits every path.
    if (!method.isEmpty() && method != "*" && method != requestMethod)
        return false;
    return path.pattern().isEmpty() || path.match(requestPath).hasMatch();
}

void Fault::applyTo(HttpResponse &response) const
{
    // status and body play no part in this function; they take effect in replacement. A body that
    // comes from a device is read into memory only when its bytes must change.
    if (!replacements.isEmpty() || truncateBodyTo >= 0) {
        if (response.bodyDevice) {
            const qint64 length = response.contentLength();
            response.bodyDevice->seek(response.bodyOffset);
            response.body = response.bodyDevice->read(length);
            response.bodyDevice.reset();
            response.bodyOffset = 0;
            response.bodyLength = -1;
        }
        if (!replacements.isEmpty()) {
            // Bytes that are not valid UTF-8 become replacement characters on the way through
            // QString, so a binary body changes beyond the matches. Each replacement works on the
            // result of the one before.
            QString text = QString::fromUtf8(response.body);
            for (const auto &replacement : replacements)
                text.replace(replacement.first, replacement.second);
            response.body = text.toUtf8();
        }
        // Counts the bytes left after the replacements; a limit beyond the end changes nothing, 0
        // empties the body.
        if (truncateBodyTo >= 0)
            response.body.truncate(static_cast<int>(truncateBodyTo));
    }
    // Dropping comes before setting, so a header named in both ends up set, and a Content-Type in
    // headers wins over contentType. In replacement it is the other way round in both cases.
    for (const auto &name : droppedHeaders)
        response.headers.remove(name);
    if (!contentType.isEmpty())
        response.headers.set("Content-Type", contentType);
    for (const auto &field : headers.fields())
        response.headers.set(field.first, field.second);
    misbehave(*this, response);
}

HttpResponse Fault::replacement() const
{
    HttpResponse r;
    // The body goes out as given: replacements and truncateBodyTo are not used here.
    r.status = status.value_or(500);
    r.body = body;
    if (!body.isEmpty() && !headers.contains("Content-Type"))
        r.headers.set("Content-Type", body.startsWith("<?xml") ? "application/xml; charset=utf-8" : "text/plain; charset=utf-8");
    for (const auto &field : headers.fields())
        r.headers.set(field.first, field.second);
    if (!contentType.isEmpty())
        r.headers.set("Content-Type", contentType);
    for (const auto &name : droppedHeaders)
        r.headers.remove(name);
    misbehave(*this, r);
    return r;
}

Fault Fault::respond(const QByteArray &method, const QString &pathPattern, int status, const QByteArray &body, const HttpHeaders &headers)
{
    Fault f = base(method, pathPattern);
    f.status = status;
    f.body = body;
    f.headers = headers;
    return f;
}

Fault Fault::errorString(const QByteArray &method, const QString &pathPattern, int status, const QString &text)
{
    Fault f = respond(method, pathPattern, status);
    f.headers.set("FH-ErrorString", text.toUtf8());
    return f;
}

Fault Fault::davError(const QByteArray &method, const QString &pathPattern, int status, const QString &exception, const QString &message)
{
    const HttpResponse error = HttpResponse::davError(status, exception, message);
    return respond(method, pathPattern, status, error.body, error.headers);
}

Fault Fault::maintenance(const QByteArray &method, const QString &pathPattern, bool withMarker)
{
    // Both variants answer 503, so only the exception and message tell maintenance from a storage
    // outage.
    if (withMarker)
        return davError(method, pathPattern, 503, QString::fromLatin1(Dialect::maintenanceException), QStringLiteral("System in maintenance mode."));
    return davError(method, pathPattern, 503, QStringLiteral("Sabre\\DAV\\Exception\\ServiceUnavailable"),
        QStringLiteral("Storage is temporarily not available"));
}

Fault Fault::redirect(const QByteArray &method, const QString &pathPattern, int status, const QString &location)
{
    Fault f = respond(method, pathPattern, status);
    f.headers.set("Location", location.toUtf8());
    return f;
}

Fault Fault::delay(const QByteArray &method, const QString &pathPattern, int milliseconds)
{
    Fault f = base(method, pathPattern);
    f.delayMs = milliseconds;
    return f;
}

Fault Fault::closeMidBody(const QByteArray &method, const QString &pathPattern, qint64 afterBytes)
{
    Fault f = base(method, pathPattern);
    // The body stays whole and only its sending is cut off, whereas truncateBody shortens the body
    // itself.
    f.closeAfterBodyBytes = afterBytes;
    return f;
}

Fault Fault::closeConnection(const QByteArray &method, const QString &pathPattern)
{
    Fault f = base(method, pathPattern);
    f.closeWithoutAnswer = true;
    return f;
}

Fault Fault::truncateBody(const QByteArray &method, const QString &pathPattern, qint64 bytes)
{
    Fault f = base(method, pathPattern);
    f.truncateBodyTo = bytes;
    return f;
}

Fault Fault::wrongContentType(const QByteArray &method, const QString &pathPattern, const QByteArray &contentType)
{
    Fault f = base(method, pathPattern);
    f.contentType = contentType;
    return f;
}

Fault Fault::replaceInBody(const QByteArray &method, const QString &pathPattern, const QString &regex, const QString &replacement)
{
    Fault f = base(method, pathPattern);
    // The dot does not match line breaks here, unlike in the patterns fromJson reads. The
    // replacement may refer to captures, as in \1.
    f.replacements.append({ QRegularExpression(regex), replacement });
    return f;
}

Fault Fault::dropXmlElement(const QByteArray &method, const QString &pathPattern, const QString &localName)
{
    const QString name = QRegularExpression::escape(localName);
    // Finds the element under any prefix or none, self-closing or with content. After the name
    // only white space, "/>" or ">" may follow, so "size" does not match an element "sizes". The
    // lazy middle part ends at the first closing tag of that name: with elements a, b, a in a row,
    // dropping a leaves b.
    const QString element = QStringLiteral("<(?:[A-Za-z0-9_-]+:)?%1(?:\\s[^>]*)?(?:/>|>.*?</(?:[A-Za-z0-9_-]+:)?%1>)").arg(name);
    Fault f = base(method, pathPattern);
    f.replacements.append({ QRegularExpression(element, QRegularExpression::DotMatchesEverythingOption), QString() });
    return f;
}

Fault Fault::throttle(const QByteArray &method, const QString &pathPattern, qint64 bytesPerSecond)
{
    Fault f = base(method, pathPattern);
    f.bytesPerSecond = bytesPerSecond;
    return f;
}

Fault Fault::ignoreRange(const QByteArray &method, const QString &pathPattern)
{
    Fault f = base(method, pathPattern);
    f.ignoresRange = true;
    return f;
}

Fault Fault::shiftContentRange(const QByteArray &method, const QString &pathPattern, qint64 delta)
{
    Fault f = base(method, pathPattern);
    // Shows only on 206 answers that have a Content-Range. The body is left alone, so the header
    // then claims another position than its bytes have.
    f.contentRangeShift = delta;
    return f;
}

Fault Fault::dropHeader(const QByteArray &method, const QString &pathPattern, const QByteArray &name)
{
    Fault f = base(method, pathPattern);
    f.droppedHeaders.append(name);
    return f;
}

Fault Fault::setHeader(const QByteArray &method, const QString &pathPattern, const QByteArray &name, const QByteArray &value)
{
    Fault f = base(method, pathPattern);
    f.headers.set(name, value);
    return f;
}

Fault Fault::closeMidRequestBody(const QByteArray &method, const QString &pathPattern, qint64 afterBytes)
{
    Fault f = base(method, pathPattern);
    // answerMidRequestBody sets the same limit but adds a status and body; here no answer is
    // described.
    f.interruptRequestBodyAfter = afterBytes;
    return f;
}

Fault Fault::answerMidRequestBody(const QByteArray &method, const QString &pathPattern, int status, qint64 afterBytes)
{
    const HttpResponse error = status == 507
        ? HttpResponse::davError(status, QStringLiteral("Sabre\\DAV\\Exception\\InsufficientStorage"), QStringLiteral("Insufficient storage"))
        : HttpResponse::davError(status, QStringLiteral("Sabre\\DAV\\Exception"), QStringLiteral("The request body was refused"));
    Fault f = respond(method, pathPattern, status, error.body, error.headers);
    f.interruptRequestBodyAfter = afterBytes;
    return f;
}

std::optional<Fault> Fault::fromJson(const QJsonObject &json, QString *error)
{
    Fault f;
    f.method = json.value(QStringLiteral("method")).toString().toLatin1();
    f.path = QRegularExpression(json.value(QStringLiteral("path")).toString());
    if (!f.path.isValid()) {
        *error = QStringLiteral("invalid path pattern: ") + f.path.errorString();
        return std::nullopt;
    }
    f.times = json.value(QStringLiteral("times")).toInt(1);
    // Checked for presence, as toInt would make a missing status 0 rather than leave it unset.
    if (json.contains(QStringLiteral("status")))
        f.status = json.value(QStringLiteral("status")).toInt();
    const auto headers = json.value(QStringLiteral("headers")).toObject();
    // Values have to be JSON strings: a bare number such as 5 becomes an empty header value.
    for (auto it = headers.begin(); it != headers.end(); ++it)
        f.headers.set(it.key().toUtf8(), it.value().toString().toUtf8());
    if (json.contains(QStringLiteral("bodyBase64")))
        f.body = QByteArray::fromBase64(json.value(QStringLiteral("bodyBase64")).toString().toLatin1());
    else
        f.body = json.value(QStringLiteral("body")).toString().toUtf8();
    f.delayMs = json.value(QStringLiteral("delayMs")).toInt();
    // Read through QVariant, as toInt cannot hold counts beyond 32 bits. A missing key would give
    // 0, which is a limit of its own, so -1 is put in its place.
    f.closeAfterBodyBytes = json.value(QStringLiteral("closeAfterBodyBytes")).toVariant().toLongLong();
    if (!json.contains(QStringLiteral("closeAfterBodyBytes")))
        f.closeAfterBodyBytes = -1;
    f.closeWithoutAnswer = json.value(QStringLiteral("closeWithoutAnswer")).toBool();
    f.truncateBodyTo = json.contains(QStringLiteral("truncateBodyTo")) ? json.value(QStringLiteral("truncateBodyTo")).toVariant().toLongLong() : -1;
    f.contentType = json.value(QStringLiteral("contentType")).toString().toUtf8();
    for (const auto &value : json.value(QStringLiteral("replace")).toArray()) {
        const auto pair = value.toObject();
        const QRegularExpression re(pair.value(QStringLiteral("from")).toString(), QRegularExpression::DotMatchesEverythingOption);
        if (!re.isValid()) {
            *error = QStringLiteral("invalid replacement pattern: ") + re.errorString();
            return std::nullopt;
        }
        // A missing "to" is an empty string and deletes the matches. Order counts, as applyTo runs
        // the replacements one after another.
        f.replacements.append({ re, pair.value(QStringLiteral("to")).toString() });
    }
    for (const auto &name : json.value(QStringLiteral("dropHeaders")).toArray())
        f.droppedHeaders.append(name.toString().toLatin1());
    f.bytesPerSecond = json.value(QStringLiteral("bytesPerSecond")).toVariant().toLongLong();
    f.ignoresRange = json.value(QStringLiteral("ignoreRange")).toBool();
    f.contentRangeShift = json.value(QStringLiteral("contentRangeShift")).toVariant().toLongLong();
    if (json.contains(QStringLiteral("interruptRequestBodyAfter")))
        f.interruptRequestBodyAfter = json.value(QStringLiteral("interruptRequestBodyAfter")).toVariant().toLongLong();
    if (json.contains(QStringLiteral("dropElement"))) {
        // Builds a throwaway fault for the sake of its pattern. Being appended last, the pattern
        // works on text the other replacements have already changed.
        const Fault drop = dropXmlElement(QByteArray(), QString(), json.value(QStringLiteral("dropElement")).toString());
        f.replacements.append(drop.replacements);
    }
    return f;
}

} // namespace TestServer
} // namespace FHC
