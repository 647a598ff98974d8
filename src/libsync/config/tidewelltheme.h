#pragma once

#include "config/theme.h"

namespace FHC {

/**
 * The theme of this build: the defaults of Theme, plus the try-out server
 * offered as a hint in the setup wizard.
 */
class QUAYSTONESYNC_EXPORT TidewellTheme : public Theme
{
    Q_OBJECT
public:
    TidewellTheme();

    QString wizardUrlHint() const override;
};

} // namespace FHC
