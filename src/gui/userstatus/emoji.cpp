/*
 * Registers Emoji with Qt's meta-type system and defines how it is written to and read from a data
 * stream, which lets lists of emoji be kept in settings.
 */
#include "userstatus/emoji.h"

namespace FHC {

int registerEmojiMetaType()
{
    // A function-local static, so registration runs once however often this is called.
    static const int id = [] {
        const int registered = qRegisterMetaType<Emoji>("FHC::Emoji");
        qRegisterMetaTypeStreamOperators<Emoji>("FHC::Emoji");
        return registered;
    }();
    return id;
}

// The order of the fields is the stored format; operator>> must read them in the same order.
QDataStream &operator<<(QDataStream &stream, const Emoji &emoji)
{
    stream << emoji.unicode << emoji.shortname;
    return stream;
}

QDataStream &operator>>(QDataStream &stream, Emoji &emoji)
{
    stream >> emoji.unicode >> emoji.shortname;
    // Not stored, but worked out again from the text.
    emoji.isCustom = emoji.unicode.startsWith(QLatin1String("image://"));
    return stream;
}

} // namespace FHC
