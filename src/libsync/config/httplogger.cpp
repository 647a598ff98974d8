/*
 * Turns each HTTP exchange into a request line and a response line of text, with credentials
 * masked before anything is written. The request is logged at once, and a handler on the reply's
 * finished signal logs the response later. Both go through one formatter, which tells them apart
 * by whether the device it is given is itself a network reply. Headers, URL and JSON body each
 * have their own masking step, while other bodies are shown as text or only as a size, depending
 * on the content type.
 */
#include "config/httplogger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QRegularExpression>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcNetworkHttp, "sync.httplogger", QtWarningMsg)

namespace {

// Upper bound on how much of a body is copied into one log line.
constexpr qint64 PeekSize = 1024 * 1024;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

const QByteArray redactedMark = QByteArrayLiteral("[redacted]");

// The media type must end the string or be followed by a semicolon: "application/json;
// charset=utf-8" counts as text, "application/jsonp" does not. An empty content type is not text,
// so such a body is logged by size only.
bool isTextBody(const QString &contentType)
{
    static const QRegularExpression textual(
        QStringLiteral("^(text/.*|(application/(xml|json|x-www-form-urlencoded)(;|$)))"));
    return textual.match(contentType).hasMatch();
}

bool isFormBody(const QString &contentType)
{
    return contentType.startsWith(QLatin1String("application/x-www-form-urlencoded"), Qt::CaseInsensitive);
}

bool isJsonBody(const QString &contentType)
{
    static const QRegularExpression json(QStringLiteral("^application/json(;|$)"),
        QRegularExpression::CaseInsensitiveOption);
    return json.match(contentType).hasMatch();
}

// Matches anywhere in the key and in any letter case, so "requesttoken" is masked and so is a
// harmless "monkey". Masking too much is accepted here.
bool isSecretKey(const QString &key)
{
    static const QRegularExpression secret(QStringLiteral("password|passwd|token|secret|key"),
        QRegularExpression::CaseInsensitiveOption);
    return secret.match(key).hasMatch();
}

// Declared ahead because objects and arrays nest in each other: maskObject and maskValue call one
// another.
QJsonValue maskValue(const QJsonValue &value);

// A public link's share JSON carries its password's hash as the recipient.
bool isLinkRecipientKey(const QJsonObject &object, const QString &key)
{
    // The prefix also covers keys such as "share_with_displayname". Going through QVariant accepts
    // the type as the number 3 or the string "3"; a missing type becomes 0 and does not match.
    return key.startsWith(QLatin1String("share_with")) && object.value(QStringLiteral("share_type")).toVariant().toInt() == 3;
}

QJsonObject maskObject(const QJsonObject &object)
{
    QJsonObject result;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const bool secret = isSecretKey(it.key()) || isLinkRecipientKey(object, it.key());
        // A secret key loses its whole value, even an object or array; other values are searched
        // further down.
        result.insert(it.key(), secret ? QJsonValue(QString::fromLatin1(redactedMark)) : maskValue(it.value()));
    }
    return result;
}

QJsonValue maskValue(const QJsonValue &value)
{
    if (value.isObject())
        return maskObject(value.toObject());
    if (value.isArray()) {
        QJsonArray result;
        const auto array = value.toArray();
        for (const auto &element : array)
            result.append(maskValue(element));
        return result;
    }
    return value;
}

void logHttp(const QByteArray &verb, const QString &url, const QByteArray &id, const QString &contentType,
    const HeaderList &header, QIODevice *device)
{
    const auto reply = qobject_cast<QNetworkReply *>(device);
    // For a sequential device such as a reply, this is the number of bytes waiting to be read. A
    // request without a body may pass a null device and gets empty data.
    const qint64 contentLength = device ? device->size() : 0;

    QString msg;
    QTextStream stream(&msg);
    stream << id << ": ";
    stream << (reply ? "Response: " : "Request: ") << verb;
    if (reply)
        stream << " " << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    stream << " " << url << " Header: { ";
    for (const auto &it : header)
        stream << it.first << ": " << FHC::HttpLogger::redactedHeaderValue(it.first, it.second) << ", ";
    stream << "} Data: [";
    if (contentLength > 0) {
        if (isTextBody(contentType) && !isFormBody(contentType)) {
            if (!device->isOpen())
                device->open(QIODevice::ReadOnly);
            // Peeking leaves the bytes in the device, so the upload or the reply's reader still
            // gets the full body.
            QByteArray excerpt = device->peek(PeekSize);
            // Masking runs after the cut, so a JSON body longer than the limit no longer parses
            // and takes the textual path of maskJsonSecrets.
            if (isJsonBody(contentType))
                excerpt = FHC::HttpLogger::maskJsonSecrets(excerpt);
            stream << excerpt;
            // Counts bytes of the original body: for 1500000 bytes, 1048576 are peeked and 451424
            // reported as elided.
            if (contentLength > PeekSize)
                stream << "...(" << (contentLength - PeekSize) << "bytes elided)";
        } else {
            stream << contentLength << " bytes of " << contentType << " data";
        }
    }
    stream << "]";
    stream.flush();
    if (lcNetworkHttp().isInfoEnabled())
        qCInfo(lcNetworkHttp) << msg;
}

// A lock token may travel as a query item too (metadata updates).
QString loggedUrl(const QUrl &url)
{
    QUrl shown(url);
    QUrlQuery query(shown);
    if (query.hasQueryItem(QStringLiteral("e2e-token"))) {
        // Items are read fully encoded so that an escape such as %26 inside a value survives the
        // rebuild and does not split the item.
        const auto items = query.queryItems(QUrl::FullyEncoded);
        QUrlQuery masked;
        for (const auto &item : items) {
            const bool secret = item.first.compare(QLatin1String("e2e-token"), Qt::CaseInsensitive) == 0;
            masked.addQueryItem(item.first, secret ? QString::fromLatin1(redactedMark) : item.second);
        }
        shown.setQuery(masked);
    }
    // A password in the URL's user info is dropped, while a user name stays visible.
    return shown.toString(QUrl::RemovePassword);
}

} // namespace

namespace FHC {

QByteArray HttpLogger::redactedHeaderValue(const QByteArray &name, const QByteArray &value)
{
    const QByteArray lower = name.toLower();
    if (lower == "authorization" || lower == "proxy-authorization") {
        const bool bearer = value.toLower().startsWith("bearer ");
        // Keeps the scheme for diagnosis and drops the credential: "bearer abc" becomes "Bearer
        // [redacted]".
        return (bearer ? QByteArrayLiteral("Bearer") : QByteArrayLiteral("Basic")) + " " + redactedMark;
    }
    if (lower == "cookie" || lower == "set-cookie" || lower == "e2e-token")
        return redactedMark;
    return value;
}

QByteArray HttpLogger::maskJsonSecrets(const QByteArray &json)
{
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(json, &error);
    if (error.error == QJsonParseError::NoError) {
        if (doc.isObject())
            return QJsonDocument(maskObject(doc.object())).toJson(QJsonDocument::Compact);
        if (doc.isArray())
            return QJsonDocument(maskValue(doc.array()).toArray()).toJson(QJsonDocument::Compact);
        return json;
    }

    // A cut-off or broken document: mask "key": value pairs textually. A
    // value that cannot be delimited masks the rest of the excerpt. Whether a
    // share is a link cannot be told here, so every share recipient is masked.
    static const QRegularExpression pair(QStringLiteral(
        "(\"(?:[^\"\\\\]|\\\\.)*(?:password|passwd|token|secret|key|share_with)(?:[^\"\\\\]|\\\\.)*\"\\s*:\\s*)"
        "(\"(?:[^\"\\\\]|\\\\.)*\"|[^,}\\]\"\\s][^,}\\]]*|\"(?:[^\"\\\\]|\\\\.)*$|[\\[{].*$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QString text = QString::fromUtf8(json);
    // Group 1, the key with its colon, is put back and only the value replaced:
    // {"token":"abc","n":1 becomes {"token":"[redacted]","n":1. A string cut off before its
    // closing quote is matched up to the end of the text.
    text.replace(pair, QStringLiteral("\\1\"[redacted]\""));
    return text.toUtf8();
}

QByteArray HttpLogger::requestVerb(QNetworkAccessManager::Operation operation, const QNetworkRequest &request)
{
    switch (operation) {
    case QNetworkAccessManager::HeadOperation:
        return QByteArrayLiteral("HEAD");
    case QNetworkAccessManager::GetOperation:
        return QByteArrayLiteral("GET");
    case QNetworkAccessManager::PutOperation:
        return QByteArrayLiteral("PUT");
    case QNetworkAccessManager::PostOperation:
        return QByteArrayLiteral("POST");
    case QNetworkAccessManager::DeleteOperation:
        return QByteArrayLiteral("DELETE");
    case QNetworkAccessManager::CustomOperation:
        // Custom operations have no fixed verb; it comes from the attribute set on the request,
        // and is empty if none was set.
        return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    case QNetworkAccessManager::UnknownOperation:
        break;
    }
    return QByteArray();
}

void HttpLogger::logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *device)
{
    const auto request = reply->request();
    // Leaving here also skips the connection below, so a request sent while logging is off gets no
    // response line even if logging is enabled before it finishes.
    if (!lcNetworkHttp().isInfoEnabled())
        return;

    HeaderList header;
    const auto names = request.rawHeaderList();
    for (const auto &name : names)
        header << qMakePair(name, request.rawHeader(name));

    logHttp(requestVerb(operation, request), loggedUrl(request.url()), request.rawHeader("X-Request-ID"),
        request.header(QNetworkRequest::ContentTypeHeader).toString(), header, device);

    // The reply is also the context object, so the handler goes away with it and never sees a
    // dangling pointer. URL and headers are read only on finishing, when the response's values are
    // known.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        logHttp(requestVerb(reply->operation(), reply->request()), loggedUrl(reply->url()),
            reply->request().rawHeader("X-Request-ID"), reply->header(QNetworkRequest::ContentTypeHeader).toString(),
            reply->rawHeaderPairs(), reply);
    });
}

} // namespace FHC
