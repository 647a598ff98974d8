/*
 * Turns a verb, a path and name/value parameters into one OCS request and judges the answer by the
 * status code in its JSON envelope. A subclass sets everything up first and then calls start(),
 * which builds the URL and the body and sends them; finished() reads the reply and ends in either
 * jobFinished or ocsError. The path has two parts: path() is plain text, while _encodedPathSuffix
 * holds segments that are already encoded, and requestUrl() joins them both for sending and for
 * logging.
 */
#include "accounts/ocsjob.h"

#include "common/urlpathsegment.h"
#include "common/utility.h"
#include "network/account.h"

#include <QBuffer>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcOcs, "tidewell.gui.sharing.ocs", QtInfoMsg)

namespace FHC {

OcsJob::OcsJob(AccountPtr account)
    : AbstractNetworkJob(account, QString())
{
    _passStatusCodes = { 100, 200, 304 };
    setIgnoreCredentialFailure(true);
}

void OcsJob::setVerb(const QByteArray &verb)
{
    _verb = verb;
}

void OcsJob::addParam(const QString &name, const QString &value)
{
    _params.append(qMakePair(name, value));
}

void OcsJob::addPassStatusCode(int code)
{
    _passStatusCodes.append(code);
}

void OcsJob::appendPath(const QString &segment)
{
    setPath(path() + QLatin1Char('/') + segment);
}

bool OcsJob::appendEncodedPathSegment(const QString &segment)
{
    const QByteArray encoded = encodedUrlPathSegment(segment);
    if (encoded.isEmpty())
        return false;
    _encodedPathSuffix += '/' + encoded;
    return true;
}

QUrl OcsJob::requestUrl() const
{
    QUrl url = Utility::concatUrlPath(account()->url(), path());
    // StrictMode takes the text as already encoded: a segment "a/b" kept as "/a%2Fb" stays that
    // way, where the default mode would encode its "%" again as "%25".
    if (!_encodedPathSuffix.isEmpty())
        url.setPath(url.path(QUrl::FullyEncoded) + QString::fromLatin1(_encodedPathSuffix), QUrl::StrictMode);
    return url;
}

void OcsJob::addRawHeader(const QByteArray &headerName, const QByteArray &value)
{
    _request.setRawHeader(headerName, value);
}

QByteArray OcsJob::percentEncoded(const QString &text)
{
    // QUrl's default exclusions are exactly the unreserved characters.
    return QUrl::toPercentEncoding(text);
}

QString OcsJob::describeParams() const
{
    // Values may carry passwords (share passwords): names only.
    QStringList names;
    for (const auto &param : _params)
        names.append(param.first);
    return names.join(QLatin1Char(','));
}

void OcsJob::start()
{
    // Set at the start of sending, so these two replace headers of the same name given through
    // addRawHeader().
    _request.setRawHeader("Ocs-APIREQUEST", "true");
    _request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");

    auto buffer = new QBuffer;

    // Encoded by hand so that "+", "&", "=" and "%" arrive as they were.
    QByteArray query;
    const auto appendPair = [](QByteArray &out, const QString &name, const QString &value) {
        if (!out.isEmpty())
            out += '&';
        out += percentEncoded(name) + '=' + percentEncoded(value);
    };
    // GET carries the parameters in the query, POST and PUT in the body. A GET with absolute=true
    // ends in "?absolute=true&format=json", while a POST with the same pair has just
    // "?format=json" in its URL.
    if (_verb == "GET") {
        for (const auto &param : qAsConst(_params))
            appendPair(query, param.first, param.second);
    } else if (_verb == "POST" || _verb == "PUT") {
        QByteArray body;
        for (const auto &param : qAsConst(_params))
            appendPair(body, param.first, param.second);
        buffer->setData(body);
    }
    appendPair(query, QStringLiteral("format"), QStringLiteral("json"));

    QUrl url = requestUrl();
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    sendRequest(_verb, url, _request, buffer);
    AbstractNetworkJob::start();
}

bool OcsJob::finished()
{
    const QByteArray replyData = reply()->readAll();

    QJsonParseError error;
    QString message;
    int statusCode = 0;
    const QJsonDocument json = QJsonDocument::fromJson(replyData, &error);
    const QUrl url = requestUrl();

    // A body that is not JSON leaves the decision to the HTTP status, so a 304, which has no body,
    // still passes and delivers an empty document.
    if (error.error != QJsonParseError::NoError) {
        statusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        qCWarning(lcOcs) << "Could not parse reply to" << _verb << url << describeParams() << error.errorString()
                         << ":" << replyData.size() << "bytes";
    } else {
        statusCode = getJsonReturnCode(json, message);
    }

    if (_passStatusCodes.contains(statusCode)) {
        // Header names are compared without regard to letter case: HTTP/2 lower-cases them.
        if (reply()->hasRawHeader("ETag"))
            emit etagResponseHeaderReceived(reply()->rawHeader("ETag"), statusCode);
        // The ETag signal has gone out by now, so a listener knows the tag before it handles the
        // document.
        emit jobFinished(json, statusCode);
    } else {
        qCWarning(lcOcs) << "Reply to" << _verb << url << describeParams() << "has unexpected status code:" << statusCode
                         << replyData.size() << "bytes";
        emit ocsError(statusCode, message);
    }
    return true;
}

// A missing level reads as an empty object, so a reply without the envelope gives 0, and so does a
// code sent as text, such as "200". As 0 is not among the default pass codes, such a reply ends in
// ocsError unless a subclass accepts 0.
int OcsJob::getJsonReturnCode(const QJsonDocument &json, QString &message)
{
    const QJsonObject meta = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("meta")).toObject();
    const QJsonValue code = meta.value(QStringLiteral("statuscode"));
    const QJsonValue text = meta.value(QStringLiteral("message"));
    message = text.isString() ? text.toString() : QString();
    return code.isDouble() ? code.toInt() : 0;
}

} // namespace FHC
