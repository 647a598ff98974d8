/*
 * Refuses end-to-end decryption in place of doing it: start() emits failed() from the event loop
 * and decryptFile() returns false with an error text, so a download that depends on this class
 * ends there.
 */
#include "propagation/propagatedownloadencrypted.h"

#include <QLoggingCategory>

namespace FHC {

Q_LOGGING_CATEGORY(lcPropagateDownloadEncrypted, "tidewell.sync.propagator.download.encrypted", QtInfoMsg)

PropagateDownloadEncrypted::PropagateDownloadEncrypted(
    FarhavenPropagator *propagator, const QString &parentPath, const SyncFileItemPtr &item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _parentPath(parentPath)
    , _item(item)
{
}

void PropagateDownloadEncrypted::start()
{
    qCWarning(lcPropagateDownloadEncrypted) << "End-to-end encryption is not available; cannot read the metadata of" << _parentPath;
    // Reported later, as a real helper would: the caller is not re-entered from start().
    QMetaObject::invokeMethod(this, [this] { emit failed(); }, Qt::QueuedConnection);
}

bool PropagateDownloadEncrypted::decryptFile(QFile &)
{
    // Set before returning, because errorString() is where a caller finds the reason; the file
    // passed in is left untouched.
    _errorString = tr("End-to-end encryption is not available in this version.");
    return false;
}

} // namespace FHC
