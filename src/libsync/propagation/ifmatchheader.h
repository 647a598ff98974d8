#pragma once

#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QMap>

namespace FHC {

/**
 * The precondition that a remote item is still what discovery saw, for a
 * request that would destroy it; none without a known ETag.
 */
QUAYSTONESYNC_EXPORT QMap<QByteArray, QByteArray> ifMatchHeader(const QByteArray &etag);

} // namespace FHC
