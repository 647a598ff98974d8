#pragma once

#include "quaystonesyncexport.h"

#include <QString>

namespace FHC {

/// The hidden temporary file beside `previous` (a path relative to the sync
/// folder, or a bare name) that a download is written into: ".name.~hex".
/// Each call draws a new random number, so a caller whose exclusive create
/// finds the name taken calls again. The file name part stays within 255
/// bytes of UTF-8, cut between characters.
QUAYSTONESYNC_EXPORT QString createDownloadTmpFileName(const QString &previous);

} // namespace FHC
