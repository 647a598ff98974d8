#include "network/accessmanager.h"

#include "network/cookiejar.h"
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

    auto reply = QNetworkAccessManager::createRequest(op, newRequest, outgoingData);
    HttpLogger::logRequest(reply, op, outgoingData);
    return reply;
}

} // namespace FHC
