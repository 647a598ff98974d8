#pragma once

#include "common/treelayexport.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace FHC {

/**
 * What the server allows for one item, from its permission letters.
 *
 * A null set means nothing is known (no listing, no journal entry); a
 * non-null set may still grant nothing. Stored in the journal as the letters
 * of the granted permissions, or a single space for "known, none granted".
 */
class TREELAY_EXPORT RemotePermissions
{
public:
    // Values are bit numbers; bit 0 marks the set as not null.
    enum Permission {
        MayWrite = 1, // W
        MayDelete = 2, // D
        MayRename = 3, // N
        MayMove = 4, // V
        MayAddFile = 5, // C
        MayAddSubDirectories = 6, // K
        MayReshare = 7, // R
        IsShared = 8, // S
        IsMountPoint = 9, // M
        IsInsideMount = 10, // m
        PermissionsCount = IsInsideMount
    };

    RemotePermissions() = default;

    bool isNull() const { return _value == 0; }
    bool hasPermission(Permission p) const { return _value & (1 << p); }
    void setPermission(Permission p) { _value |= (1 << p) | notNullMask; }
    void unsetPermission(Permission p) { _value &= ~(1 << p); }

    QByteArray toDbValue() const;
    QString toString() const;

    static RemotePermissions fromDbValue(const QByteArray &value);
    static RemotePermissions fromServerString(const QString &value);

    friend bool operator==(RemotePermissions a, RemotePermissions b) { return a._value == b._value; }
    friend bool operator!=(RemotePermissions a, RemotePermissions b) { return !(a == b); }

private:
    static constexpr quint16 notNullMask = 1;
    quint16 _value = 0;
};

} // namespace FHC
