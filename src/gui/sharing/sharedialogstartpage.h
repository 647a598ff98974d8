#pragma once

#include <QMetaType>

namespace FHC {

/// The page the share dialog opens on.
enum class ShareDialogStartPage {
    UsersAndGroups = 0,
    PublicLinks = 1,
};

} // namespace FHC

Q_DECLARE_METATYPE(FHC::ShareDialogStartPage)
