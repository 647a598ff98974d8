#pragma once

#include "quaystonesyncexport.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

namespace FHC {

/**
 * The network access manager through which an account sends its requests.
 * Every request gets the client's User-Agent, "Accept" for any type, a fresh
 * "X-Request-ID" (also on resends, redirects and retries), the PROPFIND
 * content type and the HTTP/2 switch, and is handed to the HTTP logger.
 * A path that Qt would send changed goes out in a form that reaches the
 * server unchanged, or not at all.
 */
class QUAYSTONESYNC_EXPORT AccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit AccessManager(QObject *parent = nullptr);

    /** A new request id: a random UUID, 36 lower-case characters, no braces. */
    static QByteArray generateRequestId();

    /**
     * The URL a request was made for. The request of a reply may carry
     * another form of it: the one handed to Qt so that the server gets this path.
     */
    static QUrl requestedUrl(const QNetworkRequest &request);

protected:
    QNetworkReply *createRequest(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
        QIODevice *outgoingData = nullptr) override;
};

} // namespace FHC
