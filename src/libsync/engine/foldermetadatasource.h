#pragma once

#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

namespace FHC {

/**
 * Where discovery gets the real names of an end-to-end encrypted folder's
 * entries: the folder's metadata, fetched and decrypted for the account.
 *
 * Each fetchPlainNames() is answered later by exactly one of the two signals,
 * carrying the folder's file id so that several listings can share a source.
 */
class QUAYSTONESYNC_EXPORT FolderMetadataSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// Starts reading the metadata of the encrypted folder with this numeric file id.
    virtual void fetchPlainNames(const QByteArray &folderFileId) = 0;

signals:
    /// Plain name by encrypted name; where the metadata names one encrypted name twice, its first file counts.
    void plainNamesFetched(const QByteArray &folderFileId, const QHash<QString, QString> &plainNameByEncryptedName);
    void fetchFailed(const QByteArray &folderFileId, int httpCode);
};

} // namespace FHC
