/*
 * Sends a PROPFIND of depth 1 and hands the multistatus answer to LsColXMLParser, whose signals
 * are passed straight on as the job's own. The properties have to be set before start(), which
 * writes them into the request body. In finished() an unsuitable answer is reported as an error
 * without being parsed; otherwise the parser runs to its end inside that call and fills
 * _extraInfoByPath on the way.
 */
#include "network/jobs/lscoljob.h"

#include "network/davnamespaces.h"

#include <QBuffer>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLsColJob, "tidewell.sync.networkjob.lscol", QtInfoMsg)

namespace FHC {

LsColJob::LsColJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

LsColJob::LsColJob(AccountPtr account, const QUrl &url, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _fullUrl(url)
{
}

void LsColJob::setProperties(QList<QByteArray> properties)
{
    _requestedProperties = properties;
}

QList<QByteArray> LsColJob::properties() const
{
    return _requestedProperties;
}

QByteArray LsColJob::propfindBody(const QList<QByteArray> &properties)
{
    QByteArray propStr;
    for (const QByteArray &prop : properties) {
        const int colIdx = prop.lastIndexOf(':');
        if (colIdx < 0) {
            propStr += "    <d:" + prop + " />\n";
            continue;
        }
        const QByteArray ns = prop.left(colIdx);
        const QByteArray name = prop.mid(colIdx + 1);
        if (ns == fhNamespaceUri)
            propStr += "    <fh:" + name + " />\n";
        else
            propStr += "    <" + name + " xmlns=\"" + ns + "\" />\n";
    }
    return QByteArrayLiteral("<?xml version=\"1.0\" ?>\n")
        + "<d:propfind xmlns:d=\"DAV:\" xmlns:fh=\"" + QByteArray(fhNamespaceUri) + "\">\n"
        + "  <d:prop>\n"
        + propStr
        + "  </d:prop>\n"
        + "</d:propfind>\n";
}

void LsColJob::start()
{
    // An empty list is only warned about; the request still goes out with an empty prop element.
    if (_requestedProperties.isEmpty())
        qCWarning(lcLsColJob) << "Propfind with no properties!";

    QNetworkRequest req;
    req.setRawHeader("Depth", "1");

    // The buffer is read while the request is being sent, after this method has returned, so it
    // belongs to the job rather than the stack.
    auto buf = new QBuffer(this);
    buf->setData(propfindBody(_requestedProperties));
    buf->open(QIODevice::ReadOnly);

    sendRequest("PROPFIND", _fullUrl.isValid() ? _fullUrl : makeDavUrl(path()), req, buf);
    AbstractNetworkJob::start();
}

bool LsColJob::finished()
{
    qCInfo(lcLsColJob) << "LSCOL of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const QString contentType = reply()->header(QNetworkRequest::ContentTypeHeader).toString();
    const int httpCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Both conditions must hold: a 207 with another content type, such as an HTML page, counts as
    // a failure too.
    if (httpCode != 207 || !contentType.contains(QLatin1String("application/xml; charset=utf-8"))) {
        emit finishedWithError(reply());
        return true;
    }

    LsColXMLParser parser;
    // Connected before parse(), which emits during the call; the parser is a local object and gone
    // when this method returns.
    connect(&parser, &LsColXMLParser::directoryListingSubfolders, this, &LsColJob::directoryListingSubfolders);
    connect(&parser, &LsColXMLParser::directoryListingIterated, this, &LsColJob::directoryListingIterated);
    connect(&parser, &LsColXMLParser::directoryListingInvalidName, this, &LsColJob::directoryListingInvalidName);
    connect(&parser, &LsColXMLParser::finishedWithError, this, &LsColJob::finishedWithError);
    connect(&parser, &LsColXMLParser::finishedWithoutError, this, &LsColJob::finishedWithoutError);

    const QString expectedPath = reply()->request().url().path(QUrl::FullyDecoded);
    // On failure parse() returns false without emitting finishedWithError() itself, so it is
    // emitted here. Entries read before the failure may already have been reported, so receivers
    // must not treat a listing as complete until finishedWithoutError() arrives.
    if (!parser.parse(reply()->readAll(), &_extraInfoByPath, expectedPath))
        emit finishedWithError(reply());
    return true;
}

} // namespace FHC
