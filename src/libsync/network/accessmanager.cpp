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

namespace FHC {

namespace {

    // Read once, at the first https request of the process.
    bool http2Enabled()
    {
        static const bool enabled = qEnvironmentVariableIntValue("FARHAVEN_HTTP2_ENABLED") == 1;
        return enabled;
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
    // A query can carry a token (direct download links): it stays out of the log.
    qCInfo(lcAccessManager) << op << verb << newRequest.url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery) << "has X-Request-ID"
                            << requestId;
    newRequest.setRawHeader("X-Request-ID", requestId);

    if (newRequest.url().scheme() == QLatin1String("https"))
        newRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, http2Enabled());

    // Qt normalises the path it sends, and Qt 5.15 gets one case wrong: a
    // segment of a dot and one character vanishes ("/a/.x/f" goes out as
    // "/a//f"). Such a request would reach another file than the one meant.
    const QUrl url = newRequest.url();
    if (url.adjusted(QUrl::NormalizePathSegments).path() != url.path()) {
        qCWarning(lcAccessManager) << "Refusing a request whose path would reach the server changed:" << url.path();
        return new RefusedReply(op, newRequest, QNetworkReply::ContentOperationNotPermittedError,
            tr("The path \"%1\" cannot be sent to the server unchanged, so it is not synced.").arg(url.path()), this);
    }

    auto reply = QNetworkAccessManager::createRequest(op, newRequest, outgoingData);
    HttpLogger::logRequest(reply, op, outgoingData);
    return reply;
}

} // namespace FHC
