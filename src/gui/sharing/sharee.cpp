/*
 * Builds one share recipient and the text that shows it, the display name plus a suffix for its
 * kind.
 */
#include "sharing/sharee.h"

namespace FHC {

Sharee::Sharee(const QString &shareWith, const QString &displayName, Type type)
    : _shareWith(shareWith)
    , _displayName(displayName)
    , _type(type)
{
}

QString Sharee::format() const
{
    switch (_type) {
    case Group:
        return _displayName + QStringLiteral(" (group)");
    case Email:
        return _displayName + QStringLiteral(" (email)");
    case Remote:
        return _displayName + QStringLiteral(" (remote)");
    case Circle:
        return _displayName + QStringLiteral(" (circle)");
    case Room:
        return _displayName + QStringLiteral(" (conversation)");
    // Users keep the bare name, and so does a type number without a case here.
    case User:
        break;
    }
    return _displayName;
}

} // namespace FHC
