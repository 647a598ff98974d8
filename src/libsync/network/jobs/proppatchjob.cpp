/*
 * Sends the properties set on the job as one WebDAV PROPPATCH request and reduces the reply to
 * success() or finishedWithError(). setProperties() has to come before start(), which builds the
 * body from _properties at that moment. proppatchBody() checks and escapes what it writes and
 * gives back an empty array for a name it refuses, which start() takes as the order not to send.
 * finished() judges the reply by its status code.
 */
#include "network/jobs/proppatchjob.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcProppatchJob, "tidewell.sync.networkjob.proppatch", QtInfoMsg)

namespace FHC {

namespace {

    // An XML local name: a letter, "_" or non-ASCII first, then also digits, "-" and ".".
    bool isXmlLocalName(const QByteArray &name)
    {
        // A key that ends in a colon leaves an empty local name and is refused here.
        if (name.isEmpty())
            return false;
        for (int i = 0; i < name.size(); ++i) {
            // Plain char may be signed; without the cast a UTF-8 byte such as 0xC3 would be
            // negative and fail the test against 0x80.
            const uchar c = static_cast<uchar>(name.at(i));
            const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
            const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
            // "a-1" passes, while "1a" and "-a" fail at i == 0.
            if (!start && (i == 0 || !other))
                return false;
        }
        return true;
    }

    // Makes text fit for element content and for a double-quoted attribute value. Each input
    // character is replaced once, so the ampersand of an inserted entity is not escaped again.
    QByteArray xmlEscaped(const QByteArray &text)
    {
        QByteArray out;
        out.reserve(text.size());
        for (const char c : text) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
            }
        }
        return out;
    }

} // namespace

ProppatchJob::ProppatchJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void ProppatchJob::setProperties(QMap<QByteArray, QByteArray> properties)
{
    _properties = properties;
}

QMap<QByteArray, QByteArray> ProppatchJob::properties() const
{
    return _properties;
}

QByteArray ProppatchJob::proppatchBody(const QMap<QByteArray, QByteArray> &properties)
{
    QByteArray propStr;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        const QByteArray &keyName = it.key();
        // The namespace URI may hold colons itself, so the last one separates: "DAV::displayname"
        // splits into "DAV:" and "displayname".
        const int colIdx = keyName.lastIndexOf(':');
        const QByteArray keyNs = colIdx >= 0 ? keyName.left(colIdx) : QByteArray();
        const QByteArray localName = colIdx >= 0 ? keyName.mid(colIdx + 1) : keyName;
        // The local name is written as a tag, where escaping cannot help, so it must be valid as
        // it stands. One bad name drops the whole body; a body that was built is never empty,
        // because of its fixed frame.
        if (!isXmlLocalName(localName)) {
            qCWarning(lcProppatchJob) << "Refusing property that is not an XML name:" << keyName;
            return QByteArray();
        }
        propStr += "    <" + localName;
        if (!keyNs.isEmpty())
            propStr += " xmlns=\"" + xmlEscaped(keyNs) + "\" ";
        propStr += ">" + xmlEscaped(it.value()) + "</" + localName + ">\n";
    }
    return QByteArrayLiteral("<?xml version=\"1.0\" ?>\n"
                             "<d:propertyupdate xmlns:d=\"DAV:\">\n"
                             "  <d:set><d:prop>\n")
        + propStr + "  </d:prop></d:set>\n" + "</d:propertyupdate>\n";
}

void ProppatchJob::start()
{
    if (_properties.isEmpty())
        qCWarning(lcProppatchJob) << "Proppatch with no properties!";

    const QByteArray body = proppatchBody(_properties);
    // finished() does not run on this path, so the job has to delete itself.
    if (body.isEmpty()) {
        // Nothing is sent; the caller still hears the outcome, after start() returned.
        QTimer::singleShot(0, this, [this] {
            emit finishedWithError();
            deleteLater();
        });
        return;
    }

    // The body is read after start() has returned, so the buffer belongs to the job and not to
    // this scope.
    auto buf = new QBuffer(this);
    buf->setData(body);
    buf->open(QIODevice::ReadOnly);
    sendRequest("PROPPATCH", makeDavUrl(path()), QNetworkRequest(), buf);
    AbstractNetworkJob::start();
}

bool ProppatchJob::finished()
{
    qCInfo(lcProppatchJob) << "PROPPATCH of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const int httpResultCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Success means 207 Multi-Status exactly; a 200 or 204 ends as an error too.
    if (httpResultCode == 207) {
        emit success();
    } else {
        const QString location = httpResultCode == 302 ? reply()->header(QNetworkRequest::LocationHeader).toString() : QString();
        qCWarning(lcProppatchJob) << "*not* successful, http result code is" << httpResultCode << location;
        emit finishedWithError();
    }
    return true;
}

} // namespace FHC
