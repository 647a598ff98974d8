#pragma once

#include <QDataStream>
#include <QMetaType>
#include <QString>

namespace FHC {

/**
 * One emoji of the picker, the catalogue and the usage history. Two emoji are
 * the same when their `unicode` texts are equal.
 */
class Emoji
{
    Q_GADGET
    Q_PROPERTY(QString unicode MEMBER unicode)
    Q_PROPERTY(QString shortname MEMBER shortname)
    Q_PROPERTY(bool isCustom MEMBER isCustom)

public:
    Emoji() = default;
    Emoji(const QString &unicode, const QString &shortname)
        : unicode(unicode)
        , shortname(shortname)
    {
    }

    QString unicode;
    QString shortname;
    bool isCustom = false; // an image of a QML image provider ("image://...")
};

/**
 * The meta-type id of Emoji. The first call registers the type together with
 * its stream operators: stored history entries name the type, and read back
 * only while both are known.
 */
int registerEmojiMetaType();

QDataStream &operator<<(QDataStream &stream, const Emoji &emoji);
QDataStream &operator>>(QDataStream &stream, Emoji &emoji);

} // namespace FHC

Q_DECLARE_METATYPE(FHC::Emoji)
