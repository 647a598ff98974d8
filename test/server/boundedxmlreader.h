#pragma once

#include <QString>
#include <QXmlStreamReader>

namespace FHC {
namespace TestServer {

/**
 * Reads a request's XML body. A document nested deeper than maxDepth is an
 * error, and no step recurses per level of nesting, so a hostile body costs
 * no stack.
 */
class BoundedXmlReader
{
public:
    // Far more than any WebDAV body needs.
    static constexpr int maxDepth = 256;

    explicit BoundedXmlReader(const QByteArray &data);

    QXmlStreamReader::TokenType readNext();
    // The text inside the current start element, child elements included;
    // ends on its end element.
    QString readElementText();

    bool atEnd() const { return _reader.atEnd(); }
    bool hasError() const { return _reader.hasError(); }
    QString errorString() const { return _reader.errorString(); }
    bool isStartElement() const { return _reader.isStartElement(); }
    bool isEndElement() const { return _reader.isEndElement(); }
    QStringRef name() const { return _reader.name(); }
    QStringRef namespaceUri() const { return _reader.namespaceUri(); }

private:
    QXmlStreamReader _reader;
    int _depth = 0;
};

} // namespace TestServer
} // namespace FHC
