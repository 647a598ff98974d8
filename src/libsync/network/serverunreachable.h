#pragma once

#include "quaystonesyncexport.h"

class QNetworkReply;

namespace FHC {

/**
 * Whether a finished reply found no server: the connection was refused, no
 * route or host was found, or the request was given up for want of an
 * answer. An answer that was an error is not such a failure.
 */
QUAYSTONESYNC_EXPORT bool isServerUnreachable(const QNetworkReply &reply);

/// Marks a reply that its job gives up on for want of an answer; the job then aborts it.
QUAYSTONESYNC_EXPORT void markTimedOut(QNetworkReply &reply);

} // namespace FHC
