#include "config/tidewelltheme.h"

#include "config/themesettings.h"

namespace FHC {

TidewellTheme::TidewellTheme() = default;

QString TidewellTheme::wizardUrlHint() const
{
    return QStringLiteral("https://" QUAYSTONE_THEME_TRYOUT_SERVER_HOST);
}

} // namespace FHC
