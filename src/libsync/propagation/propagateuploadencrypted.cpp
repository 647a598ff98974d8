#include "propagation/propagateuploadencrypted.h"

#include <QLoggingCategory>

namespace FHC {

Q_LOGGING_CATEGORY(lcPropagateUploadEncrypted, "tidewell.sync.propagator.upload", QtInfoMsg)

PropagateUploadEncrypted::PropagateUploadEncrypted(
    FarhavenPropagator *propagator, const QString &remoteParentPath, const SyncFileItemPtr &item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _remoteParentPath(remoteParentPath)
    , _item(item)
{
}

void PropagateUploadEncrypted::start()
{
    qCWarning(lcPropagateUploadEncrypted) << "End-to-end encryption is not available; cannot prepare" << _item->_file;
    // Reported later, as a real helper would: the caller is not re-entered from start().
    QMetaObject::invokeMethod(this, [this] { emit error(); }, Qt::QueuedConnection);
}

void PropagateUploadEncrypted::unlockFolder()
{
    if (_isUnlockRunning) {
        qCWarning(lcPropagateUploadEncrypted) << "Double-call to unlockFolder.";
        return;
    }
    // Nothing was locked here; the answer a successful unlock gives.
    _isFolderLocked = false;
    _folderToken.clear();
    QMetaObject::invokeMethod(this, [this] { emit folderUnlocked(_folderId, 200); }, Qt::QueuedConnection);
}

} // namespace FHC
