/*
 * Wraps a stream reader to count open elements: every token passes through readNext, which keeps
 * the depth, and readElementText is built on it, so text collection obeys the same limit.
 */
#include "server/boundedxmlreader.h"

namespace FHC {
namespace TestServer {

BoundedXmlReader::BoundedXmlReader(const QByteArray &data)
    : _reader(data)
{
}

QXmlStreamReader::TokenType BoundedXmlReader::readNext()
{
    const QXmlStreamReader::TokenType token = _reader.readNext();
    // The 256th open element passes; the 257th raises an error.
    if (token == QXmlStreamReader::StartElement && ++_depth > maxDepth)
        _reader.raiseError(QStringLiteral("The XML is nested more than %1 levels deep").arg(maxDepth));
    else if (token == QXmlStreamReader::EndElement)
        --_depth;
    // Asks the reader again because raiseError turns the start element into Invalid.
    return _reader.tokenType();
}

QString BoundedXmlReader::readElementText()
{
    // QXmlStreamReader::readElementText recurses once per child level.
    QString text;
    // Starts at 1 for the element already open: "<a>x<b>y</b></a>" gives "xy". An error ends the
    // loop with the text so far, so check hasError afterwards.
    int open = 1;
    while (open > 0 && !atEnd()) {
        switch (readNext()) {
        case QXmlStreamReader::StartElement:
            ++open;
            break;
        case QXmlStreamReader::EndElement:
            --open;
            break;
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::EntityReference:
            text += _reader.text();
            break;
        default:
            break;
        }
    }
    return text;
}

} // namespace TestServer
} // namespace FHC
