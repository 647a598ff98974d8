/*
 * Looks up and edits header fields in a plain list by linear scan, so order and repeated names
 * survive. Lookups and removal share one case-insensitive name test; add() appends without
 * looking.
 */
#include "server/httpheaders.h"

namespace FHC {
namespace TestServer {

namespace {
    bool sameName(const QByteArray &a, const QByteArray &b)
    {
        return a.size() == b.size() && qstricmp(a.constData(), b.constData()) == 0;
    }
}

bool HttpHeaders::contains(const QByteArray &name) const
{
    for (const auto &field : _fields) {
        if (sameName(field.first, name))
            return true;
    }
    return false;
}

QByteArray HttpHeaders::value(const QByteArray &name, const QByteArray &defaultValue) const
{
    for (const auto &field : _fields) {
        if (sameName(field.first, name))
            return field.second;
    }
    return defaultValue;
}

QList<QByteArray> HttpHeaders::values(const QByteArray &name) const
{
    QList<QByteArray> result;
    for (const auto &field : _fields) {
        if (sameName(field.first, name))
            result.append(field.second);
    }
    return result;
}

void HttpHeaders::set(const QByteArray &name, const QByteArray &value)
{
    // Dropping the old fields first moves the name to the end: setting A in the list A, B gives B,
    // A.
    remove(name);
    _fields.append({ name, value });
}

void HttpHeaders::add(const QByteArray &name, const QByteArray &value)
{
    _fields.append({ name, value });
}

void HttpHeaders::remove(const QByteArray &name)
{
    // Walks backwards so that removeAt() shifts only entries already checked; walking forwards
    // would skip the neighbour of a removed field.
    for (int i = _fields.size() - 1; i >= 0; --i) {
        if (sameName(_fields.at(i).first, name))
            _fields.removeAt(i);
    }
}

} // namespace TestServer
} // namespace FHC
