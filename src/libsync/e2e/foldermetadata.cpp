/*
 * Turns a folder's encrypted metadata, as the server's reply holds it, into a list of files with
 * their keys, and back into a document. The metadata keys are encrypted with the account's RSA key
 * pair and the file entries with a metadata key, so reading decrypts the keys first. Keys and
 * entries that cannot be decrypted are kept as stored and written back. The constructor fills this
 * state, the add and remove methods edit it, and encryptedMetadata refuses to write when reading
 * left it invalid.
 */
#include "e2e/foldermetadata.h"

#include "e2e/clientsideencryption.h"
#include "e2e/encryptionhelper.h"
#include "e2e/opensslhandles.h"
#include "network/account.h"

#include <QJsonDocument>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace FHC {

namespace {

    using namespace OpenSsl;

    const QString directoryMimeType = QStringLiteral("httpd/unix-directory");

} // namespace

FolderMetadata::FolderMetadata(const AccountPtr &account, const QByteArray &metadata, int statusCode)
    : _account(account)
{
    // A 404 means a folder without metadata, even if the answer has a body. An empty reply with
    // status 500 goes to the next branch instead: a new key made there could replace metadata that
    // still exists on the server.
    if (statusCode == 404 || (metadata.isEmpty() && statusCode == -1)) {
        qCInfo(lcCseMetadata) << "Setupping Empty Metadata";
        setupEmptyMetadata();
    } else if (metadata.isEmpty()) {
        // A failed fetch is no proof that the folder has no metadata.
        qCWarning(lcCseMetadata) << "No metadata to read; the fetch answered" << statusCode;
        _valid = false;
    } else {
        qCInfo(lcCseMetadata) << "Setting up existing metadata";
        setupExistingMetadata(metadata);
    }
}

// Accepts only what can stand as one path component, which ".." or "a/b" cannot.
// setupExistingMetadata applies it to the encrypted names in the document.
bool FolderMetadata::isUsableName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
        && !name.contains(QChar(0));
}

void FolderMetadata::setupEmptyMetadata()
{
    qCDebug(lcCse) << "Settint up empty metadata";
    const QByteArray newKey = EncryptionHelper::generateRandom(EncryptionHelper::symmetricKeyLength);
    if (newKey.isEmpty()) {
        _valid = false;
        return;
    }
    _metadataKeys.insert(0, newKey);
}

void FolderMetadata::setupExistingMetadata(const QByteArray &metadata)
{
    const QJsonDocument reply = QJsonDocument::fromJson(metadata);
    // The document is JSON within JSON: ocs.data.meta-data is a string that has to be parsed
    // again. Missing levels turn into empty objects on the way, so the one check below covers
    // them.
    const QJsonValue wrapped = reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("meta-data"));
    const QJsonDocument stored = QJsonDocument::fromJson(wrapped.toString().toUtf8());
    if (!wrapped.isString() || !stored.isObject()) {
        qCWarning(lcCseMetadata) << "The metadata reply holds no metadata document; it is not used";
        _valid = false;
        return;
    }

    const QJsonObject keys = stored.object().value(QStringLiteral("metadata")).toObject().value(QStringLiteral("metadataKeys")).toObject();
    const QJsonObject files = stored.object().value(QStringLiteral("files")).toObject();
    qCDebug(lcCse) << "Keys:" << keys.size();

    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it) {
        const QByteArray decrypted = QByteArray::fromBase64(decryptMetadataKey(it.value().toString().toUtf8()));
        if (decrypted.isEmpty()) {
            qCDebug(lcCse) << "Could not decrypt metadata for key" << it.key();
            _undecryptableKeys.insert(it.key(), it.value());
            continue;
        }
        // The number becomes an int so that the keys sort by value: as text, "10" would come
        // before "9", and encryptedMetadata would take the wrong key as the highest.
        _metadataKeys.insert(it.key().toInt(), decrypted);
    }
    // There is no return here: the loop below finds no key for the entries and keeps them as
    // stored, while _valid blocks writing.
    if (_metadataKeys.isEmpty()) {
        qCWarning(lcCseMetadata) << "None of the metadata keys decrypts with this account's key; the metadata is not used";
        _valid = false;
    }

    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QJsonObject stored = it.value().toObject();
        EncryptedFile file;
        file.encryptedFilename = it.key();
        file.metadataKey = stored.value(QStringLiteral("metadataKey")).toInt();
        file.authenticationTag = QByteArray::fromBase64(stored.value(QStringLiteral("authenticationTag")).toString().toLatin1());
        file.initializationVector = QByteArray::fromBase64(stored.value(QStringLiteral("initializationVector")).toString().toLatin1());

        const QByteArray key = _metadataKeys.value(file.metadataKey);
        const QByteArray plain = isUsableName(file.encryptedFilename) && !key.isEmpty()
            ? decryptJsonObject(stored.value(QStringLiteral("encrypted")).toString().toUtf8(), key)
            : QByteArray();
        const QJsonDocument inner = QJsonDocument::fromJson(plain);
        if (!inner.isObject()) {
            qCWarning(lcCseMetadata) << "Entry" << file.encryptedFilename << "cannot be read; it is kept as stored";
            // The entry still joins _files, with an empty originalFilename; by that and this
            // stored copy encryptedMetadata recognises it.
            _undecryptableFiles.insert(file.encryptedFilename, stored);
            _files.append(file);
            continue;
        }
        const QJsonObject object = inner.object();
        file.originalFilename = object.value(QStringLiteral("filename")).toString();
        file.encryptionKey = QByteArray::fromBase64(object.value(QStringLiteral("key")).toString().toLatin1());
        file.mimetype = object.value(QStringLiteral("mimetype")).toString().toUtf8();
        file.fileVersion = object.value(QStringLiteral("version")).toInt();
        if (file.mimetype == "inode/directory")
            file.mimetype = directoryMimeType.toUtf8();
        _files.append(file);
    }
}

// Adds a base64 layer before the RSA step, which decryptMetadataKey removes after its own; the two
// must change together.
QByteArray FolderMetadata::encryptMetadataKey(const QByteArray &data) const
{
    Pkey key = publicKeyFromPem(_account->e2e()->publicKey().toPem());
    if (!key)
        return QByteArray();
    return EncryptionHelper::encryptStringAsymmetric(key.get(), data.toBase64());
}

QByteArray FolderMetadata::decryptMetadataKey(const QByteArray &encryptedKey) const
{
    Pkey key = privateKeyFromPem(_account->e2e()->privateKey());
    const QByteArray plain = key ? EncryptionHelper::decryptStringAsymmetric(key.get(), QByteArray::fromBase64(encryptedKey)) : QByteArray();
    if (plain.isEmpty()) {
        qCDebug(lcCse) << "ERROR. Could not decrypt the metadata key";
        return QByteArray();
    }
    return QByteArray::fromBase64(plain);
}

// The argument order turns round here: the helper takes the key first. Both are QByteArray, so the
// compiler would not notice a swap.
QByteArray FolderMetadata::encryptJsonObject(const QByteArray &obj, const QByteArray &pass) const
{
    return EncryptionHelper::encryptStringSymmetric(pass, obj);
}

QByteArray FolderMetadata::decryptJsonObject(const QByteArray &encryptedJsonBlob, const QByteArray &pass) const
{
    return EncryptionHelper::decryptStringSymmetric(pass, encryptedJsonBlob);
}

// Gives the whole document or nothing: one key or entry that fails to encrypt ends it with an
// empty result, so no file is silently left out.
QByteArray FolderMetadata::encryptedMetadata() const
{
    qCDebug(lcCse) << "Generating metadata";
    if (!_valid || _metadataKeys.isEmpty()) {
        qCWarning(lcCseMetadata) << "Refusing to write metadata without a usable metadata key";
        return QByteArray();
    }

    QJsonObject metadataKeys;
    for (auto it = _metadataKeys.constBegin(); it != _metadataKeys.constEnd(); ++it) {
        // A 16-byte key is 24 characters here and 32 after encryptMetadataKey encodes it once
        // more; RSA encrypts those 32. Reading removes both layers.
        const QByteArray encrypted = encryptMetadataKey(it.value().toBase64());
        if (encrypted.isEmpty()) {
            qCWarning(lcCseMetadata) << "Metadata generation failed!";
            return QByteArray();
        }
        metadataKeys.insert(QString::number(it.key()), QString::fromLatin1(encrypted));
    }
    for (auto it = _undecryptableKeys.constBegin(); it != _undecryptableKeys.constEnd(); ++it) {
        // A readable key with the same number must not be overwritten by the stored one.
        if (!_metadataKeys.contains(it.key().toInt()))
            metadataKeys.insert(it.key(), it.value());
    }
    const QJsonObject metadata { { QStringLiteral("metadataKeys"), metadataKeys }, { QStringLiteral("version"), 1 } };

    // The map is sorted and, after the check at the top, not empty, so the last key has the
    // highest number: with keys 0 and 2, entries are encrypted under 2.
    const int currentKeyNumber = _metadataKeys.lastKey();
    const QByteArray currentKey = _metadataKeys.last();
    QJsonObject files;
    for (const EncryptedFile &file : _files) {
        const auto stored = _undecryptableFiles.constFind(file.encryptedFilename);
        // Written back as it came, with its own key number, since its content is unknown.
        if (file.originalFilename.isEmpty() && stored != _undecryptableFiles.constEnd()) {
            files.insert(file.encryptedFilename, *stored);
            continue;
        }
        const QJsonObject inner {
            { QStringLiteral("key"), QString::fromLatin1(file.encryptionKey.toBase64()) },
            { QStringLiteral("filename"), file.originalFilename },
            { QStringLiteral("mimetype"), QString::fromUtf8(file.mimetype) },
            { QStringLiteral("version"), file.fileVersion },
        };
        const QByteArray encrypted = encryptJsonObject(QJsonDocument(inner).toJson(QJsonDocument::Compact), currentKey);
        if (encrypted.isEmpty()) {
            qCWarning(lcCseMetadata) << "Metadata generation failed!";
            return QByteArray();
        }
        // The key number is the current one even for an entry read under an older key, as it has
        // just been encrypted anew. The IV and tag are carried over; the encrypted text has its
        // own.
        files.insert(file.encryptedFilename, QJsonObject {
            { QStringLiteral("encrypted"), QString::fromLatin1(encrypted) },
            { QStringLiteral("initializationVector"), QString::fromLatin1(file.initializationVector.toBase64()) },
            { QStringLiteral("authenticationTag"), QString::fromLatin1(file.authenticationTag.toBase64()) },
            { QStringLiteral("metadataKey"), currentKeyNumber },
        });
    }

    const QJsonObject document { { QStringLiteral("metadata"), metadata }, { QStringLiteral("files"), files } };
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

// An entry is identified by its encrypted name, so adding one replaces an entry of that name and
// puts the new one at the end.
void FolderMetadata::addEncryptedFile(const EncryptedFile &file)
{
    removeEncryptedFile(file);
    _files.append(file);
}

void FolderMetadata::removeEncryptedFile(const EncryptedFile &file)
{
    for (int i = 0; i < _files.size(); ++i) {
        if (_files.at(i).encryptedFilename == file.encryptedFilename) {
            _files.remove(i);
            // The stored copy goes as well; otherwise it could be written back for a later entry
            // of that name that has no original name.
            _undecryptableFiles.remove(file.encryptedFilename);
            return;
        }
    }
}

// The metadata keys stay, so encryptedMetadata can still write a document, with an empty files
// object.
void FolderMetadata::removeAllEncryptedFiles()
{
    _files.clear();
    _undecryptableFiles.clear();
}

} // namespace FHC
