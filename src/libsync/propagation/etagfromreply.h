#pragma once

#include "quaystonesyncexport.h"

#include <QByteArray>

class QNetworkReply;

namespace FHC {

/// The normalised ETag of a reply: "FH-ETag" when present, else "ETag"; empty when neither is.
QUAYSTONESYNC_EXPORT QByteArray getEtagFromReply(QNetworkReply *reply);

} // namespace FHC
