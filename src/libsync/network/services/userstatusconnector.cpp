/*
 * Holds the status value type with its mapping from online state to theme image, and the base
 * connector, whose constructor registers the types its signals carry.
 */
#include "network/services/userstatusconnector.h"

#include "config/theme.h"

namespace FHC {

UserStatus::UserStatus() = default;

UserStatus::UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state,
    bool messagePredefined, const Optional<ClearAt> &clearAt)
    : _id(id)
    , _message(message)
    , _icon(icon)
    , _state(state)
    , _messagePredefined(messagePredefined)
    , _clearAt(clearAt)
{
}

QUrl UserStatus::stateIcon() const
{
    switch (_state) {
    case OnlineStatus::Online:
        return Theme::instance()->statusOnlineImageSource();
    case OnlineStatus::DoNotDisturb:
        return Theme::instance()->statusDoNotDisturbImageSource();
    case OnlineStatus::Away:
        return Theme::instance()->statusAwayImageSource();
    // Offline shares the invisible image, so the icon does not tell the two states apart.
    case OnlineStatus::Offline:
    case OnlineStatus::Invisible:
        return Theme::instance()->statusInvisibleImageSource();
    }
    return Theme::instance()->statusOnlineImageSource();
}

UserStatusConnector::UserStatusConnector(QObject *parent)
    : QObject(parent)
{
    // Queued connections find argument types by name at run time, so these strings must match the
    // fully qualified spelling in the signal declarations.
    qRegisterMetaType<UserStatus>("FHC::UserStatus");
    qRegisterMetaType<std::vector<UserStatus>>("std::vector<FHC::UserStatus>");
    qRegisterMetaType<UserStatusConnector::Error>("FHC::UserStatusConnector::Error");
}

UserStatusConnector::~UserStatusConnector() = default;

} // namespace FHC
