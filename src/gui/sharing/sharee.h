#pragma once

#include <QMetaType>
#include <QSharedPointer>
#include <QString>

namespace FHC {

/** A possible or actual recipient of a share; immutable, held by shared pointer. */
class Sharee
{
public:
    // The server's share type numbers.
    enum Type {
        User = 0,
        Group = 1,
        Email = 4,
        Remote = 6,
        Circle = 7,
        Room = 10,
    };

    Sharee(const QString &shareWith, const QString &displayName, Type type);

    QString shareWith() const { return _shareWith; }
    QString displayName() const { return _displayName; }
    Type type() const { return _type; }
    /// The display name with a suffix that tells the kind of recipient.
    QString format() const;

private:
    QString _shareWith;
    QString _displayName;
    Type _type;
};

} // namespace FHC

Q_DECLARE_METATYPE(QSharedPointer<FHC::Sharee>)
