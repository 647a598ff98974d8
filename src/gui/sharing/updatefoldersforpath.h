#pragma once

#include "network/account.h"

#include <QString>

namespace FHC {

/**
 * After a share of `path` was created or deleted: every sync folder of the
 * account that contains the path lists it on the server again in its next
 * sync, which is scheduled soon. The share state of the items changed
 * without a change of their content.
 */
void updateFoldersForPath(const AccountPtr &account, const QString &path);

} // namespace FHC
