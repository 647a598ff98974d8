#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace FHC {
namespace TestServer {

/**
 * An ordered list of header fields. Names compare case-insensitively; the
 * spelling of the first use is kept for the wire.
 */
class HttpHeaders
{
public:
    using Field = QPair<QByteArray, QByteArray>;

    bool contains(const QByteArray &name) const;
    // The value of the first field of that name, or a null byte array.
    QByteArray value(const QByteArray &name, const QByteArray &defaultValue = QByteArray()) const;
    QList<QByteArray> values(const QByteArray &name) const;
    // Replaces every field of that name by one.
    void set(const QByteArray &name, const QByteArray &value);
    void add(const QByteArray &name, const QByteArray &value);
    void remove(const QByteArray &name);
    const QList<Field> &fields() const { return _fields; }
    bool isEmpty() const { return _fields.isEmpty(); }

private:
    QList<Field> _fields;
};

} // namespace TestServer
} // namespace FHC
