/*
 * Keeps the state shared by encrypted remote deletes and records the first network error and the
 * first non-empty error text independently, so that a later failure cannot hide the cause.
 */
#include "propagation/abstractpropagateremotedeleteencrypted.h"

namespace FHC {

AbstractPropagateRemoteDeleteEncrypted::AbstractPropagateRemoteDeleteEncrypted(
    FarhavenPropagator *propagator, const SyncFileItemPtr &item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _item(item)
{
}

void AbstractPropagateRemoteDeleteEncrypted::storeFirstError(QNetworkReply::NetworkError error)
{
    if (_networkError == QNetworkReply::NoError)
        _networkError = error;
}

void AbstractPropagateRemoteDeleteEncrypted::storeFirstErrorString(const QString &errorString)
{
    if (_errorString.isEmpty())
        _errorString = errorString;
}

} // namespace FHC
