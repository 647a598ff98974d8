#pragma once

#include "network/abstractnetworkjob.h"

#include <QJsonDocument>
#include <QUrlQuery>

namespace FHC {

/**
 * One request to the server's OCS API with a JSON answer. Reports the parsed
 * document with the OCS status code of the answer (on a failed request: an
 * empty document and the HTTP status).
 */
class QUAYSTONESYNC_EXPORT JsonApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum class Verb {
        Get,
        Post,
        Put,
        Delete,
    };

    /// `path` is relative to the account URL, e.g. "/ocs/v2.php/cloud/capabilities".
    explicit JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    /// Replaces the query items sent before "format=json".
    void addQueryParams(const QUrlQuery &params);
    void addRawHeader(const QByteArray &headerName, const QByteArray &value);

    void setBody(const QJsonDocument &body);
    /// `path` given with its segments already percent-encoded, so a "/" inside one stays inside it.
    void setEncodedPath(const QByteArray &path) { _encodedPath = path; }

    void setVerb(Verb value);
    QByteArray verbToString() const;

    /// The OCS status code of an answer body (0 when it has none).
    static int ocsStatusCode(const QByteArray &body, int httpStatus, const QJsonDocument &document);

public slots:
    void start() override;

signals:
    /// The last signal of every job that got an answer.
    void jsonReceived(const QJsonDocument &json, int statusCode);
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);
    void allowDesktopNotificationsChanged(bool isAllowed);

private:
    bool finished() override;

    QByteArray _body;
    QByteArray _encodedPath; // empty: path() is used, decoded
    QUrlQuery _additionalParams;
    QNetworkRequest _request;
    Verb _verb = Verb::Get;
};

} // namespace FHC
