/*
 * Builds one OCS request from the verb, query items, headers and body collected by the setters,
 * and turns the answer into a JSON document plus a status code. The setters only store values that
 * start() reads, so they have to be called before it. When the reply is in, finished() parses the
 * body, lets ocsStatusCode() work out the code, and emits the header signals before
 * jsonReceived(). A network error also ends in jsonReceived(), so callers can rely on that signal
 * for both outcomes.
 */
#include "network/jobs/jsonapijob.h"

#include "network/account.h"
#include "config/httplogger.h"
#include "common/utility.h"

#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcJsonApiJob, "tidewell.sync.networkjob.jsonapi", QtInfoMsg)

namespace FHC {

JsonApiJob::JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void JsonApiJob::addQueryParams(const QUrlQuery &params)
{
    _additionalParams = params;
}

void JsonApiJob::addRawHeader(const QByteArray &headerName, const QByteArray &value)
{
    _request.setRawHeader(headerName, value);
}

void JsonApiJob::setBody(const QJsonDocument &body)
{
    // A null document means no body: start() then sends the request without one, and no content
    // type is set here.
    _body = body.isNull() ? QByteArray() : body.toJson();
    // Bodies may carry passwords (shares, app passwords): never log them as sent.
    qCDebug(lcJsonApiJob) << "Set body for request:" << HttpLogger::maskJsonSecrets(_body);
    if (!_body.isEmpty())
        _request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
}

void JsonApiJob::setVerb(Verb value)
{
    _verb = value;
}

QByteArray JsonApiJob::verbToString() const
{
    switch (_verb) {
    case Verb::Get:
        return "GET";
    case Verb::Post:
        return "POST";
    case Verb::Put:
        return "PUT";
    case Verb::Delete:
        return "DELETE";
    }
    return "GET";
}

void JsonApiJob::start()
{
    // Set after the caller's headers, so it replaces a value given for the same name through
    // addRawHeader().
    _request.setRawHeader("OCS-APIREQUEST", "true");
    // Works on a copy, so "format=json" does not end up in the stored parameters.
    QUrlQuery query = _additionalParams;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    QUrl url = Utility::concatUrlPath(account()->url(), path(), query);
    // The encoded path is appended to the account's own path and set in strict mode, which keeps
    // its escapes as they are. With the base "/cloud" and "/a%2Fb" the result is "/cloud/a%2Fb",
    // where "%2F" still belongs to one segment. One leading slash is dropped because the base
    // already ends in one.
    if (!_encodedPath.isEmpty()) {
        url = Utility::concatUrlPath(account()->url(), QString(), query);
        QString base = url.path(QUrl::FullyEncoded);
        if (!base.endsWith(QLatin1Char('/')))
            base += QLatin1Char('/');
        url.setPath(base + QString::fromLatin1(_encodedPath.startsWith('/') ? _encodedPath.mid(1) : _encodedPath), QUrl::StrictMode);
    }
    const QByteArray verb = verbToString();
    if (!_body.isEmpty())
        sendRequest(verb, url, _request, _body);
    else
        sendRequest(verb, url, _request);
    AbstractNetworkJob::start();
}

int JsonApiJob::ocsStatusCode(const QByteArray &body, int httpStatus, const QJsonDocument &document)
{
    const QString text = QString::fromUtf8(body);
    // An XML answer cannot be read through the JSON document, so the code comes from the first
    // statuscode element, or is 0 without one.
    if (text.contains(QLatin1String("<?xml version=\"1.0\"?>"))) {
        static const QRegularExpression rex(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
        const auto match = rex.match(text);
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }
    // A 304 carries no body and therefore no OCS code; the HTTP status stands in for it.
    if (text.isEmpty() && httpStatus == 304) {
        qCWarning(lcJsonApiJob) << "Nothing changed so nothing to retrieve - status code: " << httpStatus;
        return httpStatus;
    }

    // The "meta" object of the document says it; a text search could hit a
    // "statuscode" key inside the data.
    const QJsonValue code = document.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("meta")).toObject().value(QLatin1String("statuscode"));
    // JSON numbers are held as doubles, hence this check. A missing key, or a document that failed
    // to parse, gives an undefined value here and leads to the text search below.
    if (code.isDouble())
        return code.toInt();

    // Matches unquoted digits directly after the colon: a cut-off body containing "statuscode":997
    // still gives 997, while a body without a match gives 0.
    static const QRegularExpression rex(QStringLiteral("\"statuscode\":(\\d+)"));
    const auto match = rex.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

bool JsonApiJob::finished()
{
    qCInfo(lcJsonApiJob) << "JsonApiJob of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    // Becomes 0 when the server never answered, since the attribute is then unset.
    const int httpStatusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcJsonApiJob) << "Network error: " << path() << errorString()
                                << reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        emit jsonReceived(QJsonDocument(), httpStatusCode);
        return true;
    }

    // Reading empties the reply, so the bytes are kept for the parser, the status search and the
    // warning.
    const QByteArray body = reply()->readAll();
    QJsonParseError error {};
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);
    const int statusCode = ocsStatusCode(body, httpStatusCode, json);

    // Header names compare case-insensitively: HTTP/2 sends them in lower case.
    if (reply()->hasRawHeader("ETag"))
        emit etagResponseHeaderReceived(reply()->rawHeader("ETag"), statusCode);

    const QByteArray desktopNotificationsAllowed = reply()->rawHeader("X-Tidewell-User-Status");
    // Without the header no signal is sent; with it, any value other than exactly "online" reports
    // false.
    if (!desktopNotificationsAllowed.isEmpty())
        emit allowDesktopNotificationsChanged(desktopNotificationsAllowed == "online");

    // A 304 has an empty body that cannot parse, so it is exempt from the warning. Bad JSON is
    // still passed on below, as a null document.
    if ((error.error != QJsonParseError::NoError || json.isNull()) && httpStatusCode != 304)
        qCWarning(lcJsonApiJob) << "invalid JSON!" << body << error.errorString();

    emit jsonReceived(json, statusCode);
    return true;
}

} // namespace FHC
