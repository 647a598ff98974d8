#include "config/tidewelltheme.h"

#include "config/themesettings.h"

namespace FHC {

// The base only knows it is subclassed; which theme a build uses is decided here.
Theme *Theme::instance()
{
    static Theme *const instance = new TidewellTheme;
    return instance;
}

TidewellTheme::TidewellTheme() = default;

QString TidewellTheme::wizardUrlHint() const
{
    return QStringLiteral("https://" QUAYSTONE_THEME_TRYOUT_SERVER_HOST);
}

} // namespace FHC
