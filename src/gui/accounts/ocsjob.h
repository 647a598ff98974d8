#pragma once

#include "network/abstractnetworkjob.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QVector>

namespace FHC {

/**
 * Base of the client program's OCS requests: a verb, a path below the account
 * URL, name/value parameters and the OCS status codes that count as success.
 * The reply is judged by the status code of its OCS envelope.
 *
 * Credential failures never mark the account's credentials invalid.
 */
class OcsJob : public AbstractNetworkJob
{
    Q_OBJECT
protected:
    explicit OcsJob(AccountPtr account);

    void setVerb(const QByteArray &verb);
    void addParam(const QString &name, const QString &value);
    void addPassStatusCode(int code);
    /// Appends "/" and the segment, also when the path is empty or ends with "/".
    void appendPath(const QString &segment);
    /**
     * Appends "/" and the segment percent-encoded, so that whatever it holds
     * ("/", "?", "#", "%") stays inside this one segment of the request URL.
     * False, and nothing appended, for a segment that cannot be one: empty,
     * "." or "..".
     */
    bool appendEncodedPathSegment(const QString &segment);

public:
    void addRawHeader(const QByteArray &headerName, const QByteArray &value);

    /// "ocs" → "meta" → "statuscode" (0 when missing) and its "message".
    static int getJsonReturnCode(const QJsonDocument &json, QString &message);

    /// Each byte outside the unreserved set (letters, digits, "-._~") as "%XX".
    static QByteArray percentEncoded(const QString &text);

protected slots:
    void start() override;

signals:
    void jobFinished(const QJsonDocument &reply, int statusCode);
    void ocsError(int statusCode, const QString &message);
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);

private slots:
    bool finished() override;

private:
    QString describeParams() const;
    QUrl requestUrl() const;

    QByteArray _verb;
    QVector<QPair<QString, QString>> _params;
    QVector<int> _passStatusCodes;
    QNetworkRequest _request;
    QByteArray _encodedPathSuffix; // after path(), already encoded
};

} // namespace FHC
