#include "common/remotepermissions.h"

#include <cstring>

namespace FHC {

namespace {
    // Position in this table is the bit number; the space at 0 stands for "not null".
    constexpr char letters[] = " WDNVCKRSMm";
}

QByteArray RemotePermissions::toDbValue() const
{
    QByteArray result;
    if (isNull())
        return result;
    result.reserve(PermissionsCount + 1);
    for (int bit = 1; bit <= PermissionsCount; ++bit) {
        if (_value & (1 << bit))
            result.append(letters[bit]);
    }
    if (result.isEmpty())
        result.append(' '); // known, but nothing granted
    return result;
}

QString RemotePermissions::toString() const
{
    return QString::fromUtf8(toDbValue());
}

RemotePermissions RemotePermissions::fromDbValue(const QByteArray &value)
{
    RemotePermissions perm;
    if (value.isEmpty())
        return perm;
    perm._value = notNullMask;
    for (const char c : value) {
        if (c == '\0')
            break;
        if (const char *found = std::strchr(letters, c))
            perm._value |= 1 << (found - letters);
    }
    return perm;
}

RemotePermissions RemotePermissions::fromServerString(const QString &value)
{
    // Never null: the server did answer, even if it granted nothing.
    RemotePermissions perm;
    perm._value = notNullMask;
    for (const QChar c : value) {
        const ushort u = c.unicode();
        if (u == 0 || u == ' ' || u > 127)
            continue;
        if (const char *found = std::strchr(letters, char(u)))
            perm._value |= 1 << (found - letters);
    }
    return perm;
}

} // namespace FHC
