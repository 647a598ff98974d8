#pragma once

#include "engine/syncfileitem.h"
#include "quaystonesyncexport.h"

#include <QObject>
#include <QString>

class QFile;

namespace FHC {

class FarhavenPropagator;

/**
 * Prepares and finishes a download inside an end-to-end-encrypted folder
 * (`parentPath`): start() looks the file up in the folder's encrypted
 * metadata and emits `fileMetadataFound` or `failed`; once the body is on
 * disk, decryptFile() puts the plain content into a new temporary file and
 * points `file` at it.
 *
 * End-to-end encryption is not part of this version yet: start() reports
 * `failed`, so encrypted bytes never land as if they were the file. Both
 * steps are virtual so the real helper, and test doubles, replace them.
 */
class QUAYSTONESYNC_EXPORT PropagateDownloadEncrypted : public QObject
{
    Q_OBJECT
public:
    PropagateDownloadEncrypted(FarhavenPropagator *propagator, const QString &parentPath, const SyncFileItemPtr &item, QObject *parent);

    virtual void start();
    /// False, with errorString() set, when the plain copy cannot be made.
    virtual bool decryptFile(QFile &file);
    QString errorString() const { return _errorString; }

signals:
    void fileMetadataFound();
    void failed();

protected:
    FarhavenPropagator *_propagator;
    QString _parentPath;
    SyncFileItemPtr _item;
    QString _errorString;
};

} // namespace FHC
