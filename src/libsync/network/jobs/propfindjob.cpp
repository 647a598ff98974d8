/*
 * Asks for chosen properties of a single resource with a PROPFIND of depth 0 and delivers them as
 * one map from local name to text. The properties have to be set before start(), which writes them
 * into the body. In finished() the answer is streamed through an XML reader, with a stack of open
 * element names showing when the reader is directly inside a prop element. The map is emitted only
 * after the document was read without an error.
 */
#include "network/jobs/propfindjob.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QXmlStreamReader>

Q_LOGGING_CATEGORY(lcPropfindJob, "tidewell.sync.networkjob.propfind", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropfindLsCol, "tidewell.sync.networkjob.lscol", QtInfoMsg)

namespace FHC {

namespace {

    /// The local names of the current element's children, space-separated; leaves the reader at its end.
    QString childElementNames(QXmlStreamReader &reader)
    {
        QStringList names;
        // Skipping the rest of each child moves the reader to its end tag, so the next round finds
        // a sibling and not a grandchild. A resourcetype holding one collection element gives
        // "collection", an empty one gives an empty text.
        while (reader.readNextStartElement()) {
            names.append(reader.name().toString());
            reader.skipCurrentElement();
        }
        return names.join(QLatin1Char(' '));
    }

} // namespace

PropfindJob::PropfindJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void PropfindJob::setProperties(QList<QByteArray> properties)
{
    _requestedProperties = properties;
}

QList<QByteArray> PropfindJob::properties() const
{
    return _requestedProperties;
}

QByteArray PropfindJob::propfindBody(const QList<QByteArray> &properties)
{
    QByteArray propStr;
    for (const QByteArray &prop : properties) {
        const int colIdx = prop.lastIndexOf(':');
        if (colIdx < 0)
            propStr += "    <d:" + prop + " />\n";
        else
            propStr += "    <" + prop.mid(colIdx + 1) + " xmlns=\"" + prop.left(colIdx) + "\" />\n";
    }
    return QByteArrayLiteral("<?xml version=\"1.0\" ?>\n"
                             "<d:propfind xmlns:d=\"DAV:\">\n"
                             "  <d:prop>\n")
        + propStr + "  </d:prop>\n" + "</d:propfind>\n";
}

void PropfindJob::start()
{
    if (_requestedProperties.isEmpty())
        qCWarning(lcPropfindLsCol) << "Propfind with no properties!";

    QNetworkRequest req;
    // Depth 0 limits the answer to the resource itself, which is why finished() can put everything
    // into one map without looking at hrefs.
    req.setRawHeader("Depth", "0");
    req.setPriority(QNetworkRequest::HighPriority);

    // Owned by the job, since the body is still being read after this method returns.
    auto buf = new QBuffer(this);
    buf->setData(propfindBody(_requestedProperties));
    buf->open(QIODevice::ReadOnly);
    sendRequest("PROPFIND", makeDavUrl(path()), req, buf);
    AbstractNetworkJob::start();
}

bool PropfindJob::finished()
{
    qCInfo(lcPropfindJob) << "PROPFIND of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const int httpResultCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Other success codes, such as a plain 200, are errors here as well, because a PROPFIND answer
    // is a 207 multistatus. The redirect target is fetched just for the log.
    if (httpResultCode != 207) {
        const QString location = httpResultCode == 302 ? reply()->header(QNetworkRequest::LocationHeader).toString() : QString();
        qCWarning(lcPropfindJob) << "*not* successful, http result code is" << httpResultCode << location;
        emit finishedWithError(reply());
        return true;
    }

    QXmlStreamReader reader(reply());
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), QStringLiteral("DAV:")));

    QVariantMap items;
    QStringList stack; // local names of the open elements
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType type = reader.readNext();
        if (type == QXmlStreamReader::StartElement) {
            // Elements directly inside prop are read up to and including their end tag, so they
            // never reach the stack and "prop" stays on top for the next one. With multistatus,
            // response, propstat and prop open, a getetag element with the text "abc" adds getetag
            // = "abc". Keys are local names without a namespace, so a repeated name overwrites the
            // earlier value.
            if (!stack.isEmpty() && stack.last() == QLatin1String("prop")) {
                const QString name = reader.name().toString();
                // A resource type is told by its child elements ("collection"), not by text.
                items.insert(name, name == QLatin1String("resourcetype") ? childElementNames(reader) : reader.readElementText(QXmlStreamReader::SkipChildElements));
            } else {
                stack.append(reader.name().toString());
            }
        } else if (type == QXmlStreamReader::EndElement) {
            // Closing prop uncovers propstat again, and elements that follow are then treated as
            // structure, not as properties.
            if (!stack.isEmpty() && stack.last() == reader.name())
                stack.removeLast();
        }
    }

    // Broken or truncated XML discards the properties collected so far, so receivers never get a
    // partial map.
    if (reader.hasError()) {
        qCWarning(lcPropfindJob) << "XML parser error: " << reader.errorString();
        emit finishedWithError(reply());
    } else {
        emit result(items);
    }
    return true;
}

} // namespace FHC
