/*
 * Adds one fixed header to each request of the web profile it is installed on, before the request
 * leaves.
 */
#include "creds/webviewpageurlrequestinterceptor.h"

namespace FHC {

WebViewPageUrlRequestInterceptor::WebViewPageUrlRequestInterceptor(QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
{
}

void WebViewPageUrlRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    info.setHttpHeader(QByteArrayLiteral("OCS-APIREQUEST"), QByteArrayLiteral("true"));
}

} // namespace FHC
