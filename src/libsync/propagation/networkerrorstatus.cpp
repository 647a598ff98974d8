#include "propagation/networkerrorstatus.h"

namespace FHC {

SyncFileItem::Status networkErrorStatus(QNetworkReply::NetworkError error, int httpCode, bool *anotherSyncNeeded, const QByteArray &errorBody)
{
    if (error == QNetworkReply::RemoteHostClosedError)
        return SyncFileItem::NormalError;
    if (error > QNetworkReply::NoError && error < 200)
        return SyncFileItem::FatalError; // connection, TLS, time-out, cancel and proxy errors
    if (httpCode == 503) {
        // Only the server's own maintenance answer stops the run; a storage hiccup does not.
        const bool serviceUnavailable = errorBody.contains(">Sabre\\DAV\\Exception\\ServiceUnavailable<")
            && !errorBody.contains("Storage is temporarily not available");
        return serviceUnavailable ? SyncFileItem::FatalError : SyncFileItem::NormalError;
    }
    if (httpCode == 412)
        return SyncFileItem::SoftError;
    if (httpCode == 423) {
        if (anotherSyncNeeded)
            *anotherSyncNeeded = true;
        return SyncFileItem::FileLocked;
    }
    return SyncFileItem::NormalError;
}

} // namespace FHC
