#pragma once

#include "e2e/encryptedfile.h"
#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QVector>

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;

/**
 * The decrypted metadata of one end-to-end-encrypted folder: its entries under
 * their random server-side names, and the metadata keys that encrypt them,
 * themselves encrypted with the account's key pair when stored.
 *
 * Keys and entries this account cannot decrypt are kept in their stored form
 * and written back unchanged, so that one client never destroys what another
 * wrote. Metadata that could not be read at all is not valid, and is never
 * written back: encryptedMetadata() then returns empty.
 */
class QUAYSTONESYNC_EXPORT FolderMetadata
{
public:
    /**
     * New empty metadata when `statusCode` is 404 (the folder has none yet) or
     * when `metadata` is empty and `statusCode` is -1 (a new folder);
     * otherwise the reply of a metadata fetch.
     */
    FolderMetadata(const AccountPtr &account, const QByteArray &metadata = QByteArray(), int statusCode = -1);

    /// False when the reply could not be read or none of its keys decrypts.
    bool isValid() const { return _valid; }

    /// The stored document, freshly encrypted; empty when there is no key to write with.
    QByteArray encryptedMetadata() const;

    /// Replaces the entry of the same encrypted name, or else adds it; either way it goes to the end.
    void addEncryptedFile(const EncryptedFile &file);
    /// Removes the entry of the same encrypted name, if any.
    void removeEncryptedFile(const EncryptedFile &file);
    void removeAllEncryptedFiles();
    QVector<EncryptedFile> files() const { return _files; }

    /// Whether a name from the metadata may become a path: not empty, ".", "..", and no "/" or NUL.
    static bool isUsableName(const QString &name);

private:
    void setupEmptyMetadata();
    void setupExistingMetadata(const QByteArray &metadata);
    QByteArray encryptMetadataKey(const QByteArray &data) const;
    QByteArray decryptMetadataKey(const QByteArray &encryptedKey) const;
    QByteArray encryptJsonObject(const QByteArray &obj, const QByteArray &pass) const;
    QByteArray decryptJsonObject(const QByteArray &encryptedJsonBlob, const QByteArray &pass) const;

    QVector<EncryptedFile> _files;
    QMap<int, QByteArray> _metadataKeys;
    AccountPtr _account;
    bool _valid = true;
    // Stored forms of what did not decrypt: key member name -> value, encrypted name -> entry.
    QMap<QString, QJsonValue> _undecryptableKeys;
    QMap<QString, QJsonObject> _undecryptableFiles;
};

} // namespace FHC
