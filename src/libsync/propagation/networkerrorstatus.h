#pragma once

#include "engine/syncfileitem.h"
#include "quaystonesyncexport.h"

#include <QNetworkReply>

namespace FHC {

/**
 * The item status for a request that ended with a network error. A 423 sets
 * `*anotherSyncNeeded`: the lock may be gone by the next run.
 */
QUAYSTONESYNC_EXPORT SyncFileItem::Status networkErrorStatus(
    QNetworkReply::NetworkError error, int httpCode, bool *anotherSyncNeeded = nullptr, const QByteArray &errorBody = QByteArray());

} // namespace FHC
