#pragma once

#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QNetworkAccessManager>

class QIODevice;
class QNetworkReply;
class QNetworkRequest;

namespace FHC {

/**
 * One log line per HTTP request and one per response, paired by the
 * "X-Request-ID" header. Silent unless "sync.httplogger" is enabled at info
 * level. Credentials never reach the log: authorization and cookie headers
 * and "e2e-token" are redacted whatever their letter case, form bodies are
 * not written, and JSON values of keys named like password, token, secret or
 * key are masked, as is a public link's recipient (its password hash).
 */
namespace HttpLogger {
    QUAYSTONESYNC_EXPORT void logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *device);

    QUAYSTONESYNC_EXPORT QByteArray requestVerb(QNetworkAccessManager::Operation operation, const QNetworkRequest &request);

    /** The header value as it may be logged. */
    QUAYSTONESYNC_EXPORT QByteArray redactedHeaderValue(const QByteArray &name, const QByteArray &value);

    /** A JSON text with the values of secret-looking keys replaced by "[redacted]". */
    QUAYSTONESYNC_EXPORT QByteArray maskJsonSecrets(const QByteArray &json);
}

} // namespace FHC
