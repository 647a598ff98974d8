#pragma once

#include <QWebEngineUrlRequestInterceptor>

namespace FHC {

/**
 * Marks every request of the login web view as coming from the client, so
 * the server's login pages answer as they do for the client. Called on the
 * web engine's I/O thread: it keeps no state.
 */
class WebViewPageUrlRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    explicit WebViewPageUrlRequestInterceptor(QObject *parent = nullptr);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};

} // namespace FHC
