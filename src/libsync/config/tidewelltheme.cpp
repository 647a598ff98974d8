#include "config/tidewelltheme.h"

#include "config/themesettings.h"

namespace FHC {

namespace {
    Theme *testTheme = nullptr;
}

// The base only knows it is subclassed; which theme a build uses is decided here.
Theme *Theme::instance()
{
    static Theme *const instance = new TidewellTheme;
    return testTheme ? testTheme : instance;
}

void Theme::setInstanceForTests(Theme *theme)
{
    testTheme = theme;
}

TidewellTheme::TidewellTheme() = default;

QString TidewellTheme::wizardUrlHint() const
{
    return QStringLiteral("https://" QUAYSTONE_THEME_TRYOUT_SERVER_HOST);
}

} // namespace FHC
