/*
 * Collects name and value pairs and joins them, in the order added, into one escaped form body.
 */
#include "network/formbody.h"

namespace FHC {

FormBody &FormBody::add(const QString &name, const QByteArray &value)
{
    _fields.append({ name.toUtf8(), value });
    return *this;
}

QByteArray FormBody::toByteArray() const
{
    QByteArray body;
    for (const auto &field : _fields) {
        // Empty only before the first field, since every field adds at least "=".
        if (!body.isEmpty())
            body += '&';
        body += encode(field.first) + '=' + encode(field.second);
    }
    return body;
}

QByteArray FormBody::encode(const QByteArray &value)
{
    // Left unescaped by default: exactly A-Z a-z 0-9 - . _ ~.
    return value.toPercentEncoding();
}

} // namespace FHC
