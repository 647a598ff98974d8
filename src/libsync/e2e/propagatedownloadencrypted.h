#pragma once

#include "e2e/encryptedfile.h"
#include "engine/syncfileitem.h"
#include "quaystonesyncexport.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QObject>
#include <QString>

class QFile;

namespace FHC {

class FarhavenPropagator;

/**
 * Prepares and finishes a download inside an end-to-end-encrypted folder:
 * start() looks the file up, by its encrypted name, in the metadata of its
 * parent folder and emits `fileMetadataFound` or `failed`; once the encrypted
 * body is on disk, decryptFile() puts the plain content into a new temporary
 * file beside it and points `file` at it. The folder is only read, never
 * locked. start() and decryptFile() are virtual so test doubles replace them.
 */
class QUAYSTONESYNC_EXPORT PropagateDownloadEncrypted : public QObject
{
    Q_OBJECT
public:
    PropagateDownloadEncrypted(FarhavenPropagator *propagator, const QString &parentPath, const SyncFileItemPtr &item, QObject *parent);

    virtual void start();
    /// False, with errorString() set, when the plain copy cannot be made; `file` then still names the download.
    virtual bool decryptFile(QFile &file);
    QString errorString() const { return _errorString; }

signals:
    void fileMetadataFound();
    void failed();

private slots:
    void checkFolderId(const QStringList &list);
    void checkFolderEncryptedMetadata(const QJsonDocument &json);
    void folderIdError();
    void folderEncryptedMetadataError(const QByteArray &fileId, int httpReturnCode);

protected:
    FarhavenPropagator *_propagator;
    QString _parentPath;
    SyncFileItemPtr _item;
    QString _errorString;

private:
    QFileInfo _info;
    EncryptedFile _encryptedInfo;
};

} // namespace FHC
