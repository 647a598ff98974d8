#pragma once

#include <QByteArray>
#include <QString>

namespace FHC {

/// One entry of an encrypted folder's metadata.
struct EncryptedFile
{
    QByteArray encryptionKey; // the file's own AES key
    QByteArray mimetype; // "httpd/unix-directory" for a directory
    QByteArray initializationVector;
    QByteArray authenticationTag;
    QString encryptedFilename; // the random name on the server
    QString originalFilename; // the plain name
    int fileVersion = 0;
    int metadataKey = 0; // number of the metadata key that encrypts the entry
};

} // namespace FHC
