#pragma once

#include "quaystonesyncexport.h"

#include <QByteArray>

namespace FHC {

/// The local part of a server file id: its first 8 bytes (all of a shorter id).
QUAYSTONESYNC_EXPORT QByteArray localFileIdFromFullId(const QByteArray &id);

} // namespace FHC
