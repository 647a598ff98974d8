#pragma once

#include "quaystonesyncexport.h"

#include <QNetworkAccessManager>

namespace FHC {

/**
 * The network access manager through which an account sends its requests.
 * Every request gets the client's User-Agent, "Accept" for any type, a fresh
 * "X-Request-ID" (also on resends, redirects and retries), the PROPFIND
 * content type and the HTTP/2 switch, and is handed to the HTTP logger.
 */
class QUAYSTONESYNC_EXPORT AccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit AccessManager(QObject *parent = nullptr);

    /** A new request id: a random UUID, 36 lower-case characters, no braces. */
    static QByteArray generateRequestId();

protected:
    QNetworkReply *createRequest(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
        QIODevice *outgoingData = nullptr) override;
};

} // namespace FHC
