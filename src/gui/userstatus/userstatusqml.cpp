/*
 * Registers the emoji and status models as creatable QML types and UserStatus for its enum values
 * only. It then registers Emoji and UserStatus as meta types, so that variants and signals can
 * carry them.
 */
#include "userstatus/userstatusqml.h"

#include "userstatus/emoji.h"
#include "userstatus/emojimodel.h"
#include "userstatus/userstatusselectormodel.h"

#include <QtQml>

namespace FHC {

void registerUserStatusQmlTypes(const char *uri)
{
    qmlRegisterType<EmojiModel>(uri, 1, 0, "EmojiModel");
    qmlRegisterType<UserStatusSelectorModel>(uri, 1, 0, "UserStatusSelectorModel");
    qmlRegisterUncreatableMetaObject(UserStatus::staticMetaObject, uri, 1, 0, "UserStatus",
        QStringLiteral("Access to Status enum"));
    registerEmojiMetaType();
    qRegisterMetaType<UserStatus>("UserStatus");
}

} // namespace FHC
