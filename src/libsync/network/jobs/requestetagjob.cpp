/*
 * Asks the server for the ETag of one path with a PROPFIND and reads it out of the XML answer.
 * start() sends the fixed body of requestBody(), and finished() checks the status, parses the
 * reply and rejects a broken or empty result. Each way through finished() emits
 * finishedWithResult() once, with either the ETag or an HttpError; etagRetrieved() comes before
 * it, on success alone.
 */
#include "network/jobs/requestetagjob.h"

#include "network/jobs/lscolxmlparser.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QXmlStreamReader>

Q_LOGGING_CATEGORY(lcEtagJob, "tidewell.sync.networkjob.etag", QtInfoMsg)

namespace FHC {

RequestEtagJob::RequestEtagJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

QByteArray RequestEtagJob::requestBody()
{
    return QByteArrayLiteral("<?xml version=\"1.0\" ?>\n"
                             "<d:propfind xmlns:d=\"DAV:\">\n"
                             "  <d:prop>\n"
                             "    <d:getetag/>\n"
                             "  </d:prop>\n"
                             "</d:propfind>\n");
}

void RequestEtagJob::start()
{
    QNetworkRequest req;
    // Depth 0 limits the answer to the path itself. With its children included, finished() would
    // join their ETags to this one.
    req.setRawHeader("Depth", "0");

    // Owned by the job, because the upload reads the buffer after start() has returned.
    auto buf = new QBuffer(this);
    buf->setData(requestBody());
    buf->open(QIODevice::ReadOnly);
    sendRequest("PROPFIND", makeDavUrl(path()), req, buf);

    if (reply()->error() != QNetworkReply::NoError)
        qCWarning(lcEtagJob) << "request network error: " << reply()->errorString();
    AbstractNetworkJob::start();
}

bool RequestEtagJob::finished()
{
    qCInfo(lcEtagJob) << "Request Etag of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const int httpCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpCode != 207) {
        emit finishedWithResult(HttpError { httpCode, errorString() });
        return true;
    }

    QXmlStreamReader reader(reply());
    // Lets the reader accept the prefix "d" even where the answer does not declare it.
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), QStringLiteral("DAV:")));
    QByteArray etag;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType type = reader.readNext();
        // Compares the namespace and not the prefix, so a server may choose its own prefix.
        if (type == QXmlStreamReader::StartElement && reader.namespaceUri() == QLatin1String("DAV:")
            && reader.name() == QLatin1String("getetag")) {
            const QByteArray etagText = reader.readElementText().toUtf8();
            const QByteArray parsed = parseEtag(etagText.constData());
            // When parseEtag() yields nothing, the text is kept as the server sent it.
            etag += parsed.isEmpty() ? etagText : parsed;
        }
    }

    // A half-read answer or one without an ETag would make the caller think
    // the folder changed (or did not): neither may pass as a success.
    if (reader.hasError() || etag.isEmpty()) {
        const QString message = reader.hasError() ? tr("The server sent an unreadable answer: %1").arg(reader.errorString())
                                                  : tr("The server sent no ETag");
        qCWarning(lcEtagJob) << "No valid ETag for" << reply()->request().url() << message;
        // httpCode is 207 here, so a receiver has to tell the failure by the HttpError itself and
        // its message, not by the code.
        emit finishedWithResult(HttpError { httpCode, message });
        return true;
    }

    // A missing Date only leaves the time invalid; responseTimestamp() would report it as a fault.
    const QDateTime time = QDateTime::fromString(QString::fromLatin1(reply()->rawHeader("Date")), Qt::RFC2822Date);
    emit etagRetrieved(etag, time);
    emit finishedWithResult(etag);
    return true;
}

} // namespace FHC
