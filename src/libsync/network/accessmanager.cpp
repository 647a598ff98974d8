#include "network/accessmanager.h"

#include "network/cookiejar.h"
#include "network/refusedreply.h"
#include "config/httplogger.h"
#include "common/utility.h"

#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

Q_LOGGING_CATEGORY(lcAccessManager, "tidewell.sync.accessmanager", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAccessManagerTrace, "trace.tidewell.sync.accessmanager", QtInfoMsg)

namespace FHC {

namespace {

    // Read once, at the first https request of the process.
    bool http2Enabled()
    {
        static const bool enabled = qEnvironmentVariableIntValue("FARHAVEN_HTTP2_ENABLED") == 1;
        return enabled;
    }

    constexpr QNetworkRequest::Attribute RequestedUrlAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);

    // The path of the request line Qt writes for this URL.
    QString pathQtSends(const QUrl &url)
    {
        return url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded);
    }

    // Qt normalises the path it sends, and Qt 5.15 gets one case wrong: a
    // segment of a dot and one character vanishes when another segment follows
    // ("/a/.x/f" goes out as "/a//f"). It stays when the segment after it is
    // one that ".." takes back, a form every sound normalisation reads as the
    // same path: "/a/.x/.x/../f" goes out as "/a/.x/f".
    QString withDotSegmentsKept(const QString &encodedPath)
    {
        const QStringList segments = encodedPath.split(QLatin1Char('/'));
        QStringList kept;
        for (int i = 0; i < segments.size(); ++i) {
            const QString &segment = segments.at(i);
            kept.append(segment);
            const bool followed = i + 1 < segments.size() && !segments.at(i + 1).isEmpty();
            if (followed && segment.startsWith(QLatin1Char('.')))
                kept << segment << QStringLiteral("..");
        }
        return kept.join(QLatin1Char('/'));
    }

    // The URL to hand to Qt so that the server gets the path of \a url; invalid when there is none.
    QUrl sendableUrl(const QUrl &url)
    {
        const QString path = url.path(QUrl::FullyEncoded);
        if (pathQtSends(url) == path)
            return url;
        QUrl kept(url);
        kept.setPath(withDotSegmentsKept(path), QUrl::StrictMode);
        return pathQtSends(kept) == path ? kept : QUrl();
    }

} // namespace

AccessManager::AccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
    QNetworkProxy proxy = this->proxy();
    proxy.setHostName(QStringLiteral(" "));
    setProxy(proxy);

    setCookieJar(new CookieJar);
}

QByteArray AccessManager::generateRequestId()
{
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

QUrl AccessManager::requestedUrl(const QNetworkRequest &request)
{
    // A request copied from a reply carries the form that was sent.
    const QUrl requested = request.attribute(RequestedUrlAttribute).toUrl();
    if (requested.isValid() && sendableUrl(requested) == request.url())
        return requested;
    return request.url();
}

QNetworkReply *AccessManager::createRequest(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
    QIODevice *outgoingData)
{
    QNetworkRequest newRequest(request);

    if (newRequest.header(QNetworkRequest::UserAgentHeader).isNull())
        newRequest.setHeader(QNetworkRequest::UserAgentHeader, Utility::userAgentString());

    newRequest.setRawHeader("Accept", "*/*");

    const QByteArray verb = newRequest.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    if (verb == "PROPFIND")
        newRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml; charset=utf-8"));

    const QByteArray requestId = generateRequestId();
    const QUrl url = requestedUrl(newRequest);
    // A query can carry a token (direct download links): it stays out of the log.
    qCDebug(lcAccessManagerTrace) << op << verb << url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery) << "has X-Request-ID" << requestId;
    newRequest.setRawHeader("X-Request-ID", requestId);

    if (url.scheme() == QLatin1String("https"))
        newRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, http2Enabled());

    const QUrl sendable = sendableUrl(url);
    if (!sendable.isValid()) {
        // It would reach another file than the one meant.
        qCWarning(lcAccessManager) << "Refusing a request whose path would reach the server changed:" << url.path();
        return new RefusedReply(op, newRequest, QNetworkReply::ContentOperationNotPermittedError,
            tr("The path \"%1\" cannot be sent to the server unchanged, so it is not synced.").arg(url.path()), this);
    }
    newRequest.setUrl(sendable);
    newRequest.setAttribute(RequestedUrlAttribute, url);

    auto reply = QNetworkAccessManager::createRequest(op, newRequest, outgoingData);
    HttpLogger::logRequest(reply, op, outgoingData);
    return reply;
}

} // namespace FHC
