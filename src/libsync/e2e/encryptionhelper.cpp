/*
 * Encrypts and decrypts byte strings in memory and makes the keys for that. Private keys and
 * metadata strings share one path, encryptBlob and decryptBlob, and differ in AES variant and IV
 * length; RSA work starts from a context of oaepContext. generatePassword derives a key that fits
 * encryptPrivateKey, whose blob carries the salt so that extractPrivateKeySalt can supply it for
 * deriving that key again. The functions share OpenSSL's per-thread error queue, which is emptied
 * after failures so that a later one does not report stale errors.
 */
#include "e2e/encryptionhelper.h"

#include "e2e/opensslhandles.h"

#include <QUuid>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <memory>

namespace FHC {

Q_LOGGING_CATEGORY(lcCse, "tidewell.sync.clientsideencryption", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCseDecryption, "tidewell.e2e", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCseMetadata, "tidewell.metadata", QtInfoMsg)

QString e2eeBaseUrl()
{
    return QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v1/");
}

namespace EncryptionHelper {

namespace {

    using namespace OpenSsl;

    const QByteArray oldSeparator = QByteArrayLiteral("fA==");

    /// Drops OpenSSL's pending errors: the failure was logged by its own text.
    void dropOpenSslErrors() { collectOpenSslErrors(); }

    // What differs between the two kinds of blob when encrypting. The IV length is needed only
    // here, since decryptBlob takes it from the IV it finds in the blob.
    struct GcmEncryption
    {
        const EVP_CIPHER *cipher;
        int keyLength;
        int ivLength;
        const char *initError;
    };

    /// base64(cipher text + tag) + "|" + base64(iv) of the base64 text of `data`.
    QByteArray encryptBlob(const GcmEncryption &params, const QByteArray &key, const QByteArray &data)
    {
        // OpenSSL gets the key as a bare pointer and reads as many bytes as the cipher needs, so a
        // shorter key would be read past its end.
        if (key.size() != params.keyLength) {
            qCInfo(lcCse) << "Refusing to encrypt with a key of" << key.size() << "bytes";
            return {};
        }
        // A fresh IV for each call: GCM loses its protection when an IV repeats under the same
        // key. It is no secret and travels in the blob.
        const QByteArray iv = generateRandom(params.ivLength);
        if (iv.isEmpty())
            return {};

        CipherCtx ctx(EVP_CIPHER_CTX_new());
        if (!ctx) {
            qCInfo(lcCse) << "Error creating cipher";
            dropOpenSslErrors();
            return {};
        }
        // This call only picks the cipher. Key and IV follow in a second one, because the IV
        // length has to be set in between; at GCM's default of 12 bytes a 16-byte IV would not be
        // used whole.
        if (!EVP_EncryptInit_ex(ctx.get(), params.cipher, nullptr, nullptr, nullptr)) {
            qCInfo(lcCse) << params.initError;
            dropOpenSslErrors();
            return {};
        }
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
        if (!EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, iv.size(), nullptr)) {
            qCInfo(lcCse) << "Error setting iv length";
            dropOpenSslErrors();
            return {};
        }
        if (!EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(iv))) {
            qCInfo(lcCse) << "Error initialising key and iv";
            dropOpenSslErrors();
            return {};
        }

        // The data is encrypted as base64, and decryptBlob undoes that in its last step; both
        // sides must keep this layer.
        const QByteArray plain = data.toBase64();
        QByteArray cipherText(plain.size() + tagLength, '\0');
        int len = 0;
        if (!EVP_EncryptUpdate(ctx.get(), bytes(cipherText), &len, bytes(plain), plain.size())) {
            qCInfo(lcCse) << "Error encrypting";
            dropOpenSslErrors();
            return {};
        }
        int total = len;
        // In GCM this call adds no bytes, yet it has to run: it completes the tag that is fetched
        // below.
        if (!EVP_EncryptFinal_ex(ctx.get(), bytes(cipherText) + total, &len)) {
            qCInfo(lcCse) << "Error finalizing encryption";
            dropOpenSslErrors();
            return {};
        }
        total += len;
        cipherText.resize(total);

        QByteArray tag(tagLength, '\0');
        if (!EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagLength, bytes(tag))) {
            qCInfo(lcCse) << "Error getting the e2EeTag";
            dropOpenSslErrors();
            return {};
        }
        // For 5 bytes of data: 8 characters of base64 give 8 bytes of cipher text, with the tag 24
        // bytes, in base64 32 characters. A 12-byte IV adds the separator and 16 characters, so
        // the blob has 49.
        return (cipherText + tag).toBase64() + '|' + iv.toBase64();
    }

    /// The data inside a blob of encryptBlob; parts after the IV are ignored.
    QByteArray decryptBlob(const EVP_CIPHER *cipher, int keyLength, const char *initError, const QByteArray &key, const QByteArray &data)
    {
        qCDebug(lcCse) << "decryptStringSymmetric key length:" << key.size();
        qCDebug(lcCse) << "decryptStringSymmetric data length:" << data.size();
        if (key.size() != keyLength) {
            qCInfo(lcCse) << "Refusing to decrypt with a key of" << key.size() << "bytes";
            return {};
        }
        const QList<QByteArray> parts = splitCipherParts(data);
        if (parts.size() < 2) {
            qCInfo(lcCse) << "Not enough parts found";
            return {};
        }
        qCDebug(lcCse) << "decryptStringSymmetric cipherTXT length:" << parts.at(0).size();
        qCDebug(lcCse) << "decryptStringSymmetric IV length:" << parts.at(1).size();

        QByteArray cipherText = QByteArray::fromBase64(parts.at(0));
        const QByteArray iv = QByteArray::fromBase64(parts.at(1));
        // Without the whole tag there is nothing to authenticate against.
        if (cipherText.size() < tagLength) {
            qCInfo(lcCse) << "Cipher text shorter than the tag";
            return {};
        }
        if (iv.isEmpty()) {
            qCInfo(lcCse) << "No IV in the blob";
            return {};
        }
        // The tag is the end of the decoded bytes: 24 of them leave 8 of cipher text. Exactly 16
        // leave none and stand for empty data, whose result looks the same as a failure.
        QByteArray tag = cipherText.right(tagLength);
        cipherText.chop(tagLength);

        CipherCtx ctx(EVP_CIPHER_CTX_new());
        if (!ctx) {
            qCInfo(lcCse) << "Error creating cipher";
            dropOpenSslErrors();
            return {};
        }
        if (!EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr)) {
            qCInfo(lcCse) << initError;
            dropOpenSslErrors();
            return {};
        }
        if (!EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, iv.size(), nullptr)) {
            qCInfo(lcCse) << "Error setting IV size";
            dropOpenSslErrors();
            return {};
        }
        if (!EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(iv))) {
            qCInfo(lcCse) << "Error initialising key and iv";
            dropOpenSslErrors();
            return {};
        }
        QByteArray plain(cipherText.size() + tagLength, '\0');
        int len = 0;
        if (!EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(cipherText), cipherText.size())) {
            qCInfo(lcCse) << "Could not decrypt";
            dropOpenSslErrors();
            return {};
        }
        // These bytes are not authenticated yet; they must not leave the function before the final
        // call below has accepted the tag.
        plain.resize(len);
        if (!EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag.size(), bytes(tag))) {
            qCInfo(lcCse) << "Could not set e2EeTag";
            dropOpenSslErrors();
            return {};
        }
        QByteArray rest(tagLength, '\0');
        if (EVP_DecryptFinal_ex(ctx.get(), bytes(rest), &len) != 1) {
            qCInfo(lcCse) << "Tag did not match!";
            dropOpenSslErrors();
            return {};
        }
        return QByteArray::fromBase64(plain);
    }

    /// A key context set up for RSA-OAEP with SHA-256 (digest and MGF1); null on failure.
    PkeyCtx oaepContext(EVP_PKEY *key, bool encrypt, const QLoggingCategory &(*category)())
    {
        // Failures return with OpenSSL's errors still queued; both callers empty the queue when
        // they get null.
        PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
        if (!ctx) {
            qCInfo(category) << (encrypt ? "Could not initialize the pkey context." : "Could not create the PKEY context.");
            return {};
        }
        // The operation is set first, because the settings below are refused on a context without
        // one. The OAEP digest in turn needs the padding mode chosen before it.
        const int init = encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get());
        if (init <= 0) {
            qCInfo(category) << (encrypt ? "Error initilaizing the encryption." : "Could not init the decryption of the metadata");
            return {};
        }
        if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0) {
            qCInfo(category) << "Error setting the encryption padding.";
            return {};
        }
        if (EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) <= 0) {
            qCInfo(category) << "Error setting OAEP SHA 256";
            return {};
        }
        if (EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) <= 0) {
            qCInfo(category) << "Error setting MGF1 padding";
            return {};
        }
        return ctx;
    }

} // namespace

QByteArray generateRandomFilename()
{
    return QUuid::createUuid().toRfc4122().toHex();
}

QByteArray generateRandom(int size)
{
    if (size < 0)
        return {};
    QByteArray result(size, '\0');
    if (size > 0 && RAND_bytes(bytes(result), size) != 1) {
        qCInfo(lcCse) << "Random byte generation failed!";
        dropOpenSslErrors();
        return {};
    }
    return result;
}

// The same passphrase and salt give the same key, which is how a stored private key can be opened
// again. The 1024 iterations, the hash and the key length all shape the result, so changing one of
// them makes earlier blobs unreadable.
QByteArray generatePassword(const QString &passphrase, const QByteArray &salt)
{
    qCInfo(lcCse) << "Start encryption key generation!";
    const QByteArray password = passphrase.toUtf8();
    QByteArray key(privateKeyKeyLength, '\0');
    if (PKCS5_PBKDF2_HMAC_SHA1(password.constData(), password.size(), bytes(salt), salt.size(), 1024, key.size(), bytes(key)) != 1) {
        qCInfo(lcCse) << "Failed to generate encryption key";
        dropOpenSslErrors();
        return {};
    }
    qCInfo(lcCse) << "Encryption key generated!";
    return key;
}

// The salt is appended in clear because it is needed to derive the key before anything can be
// decrypted. decryptBlob skips this third part.
QByteArray encryptPrivateKey(const QByteArray &key, const QByteArray &privateKey, const QByteArray &salt)
{
    const QByteArray blob = encryptBlob({ EVP_aes_256_gcm(), privateKeyKeyLength, 12, "Error initializing context with aes_256" }, key, privateKey);
    if (blob.isEmpty())
        return {};
    return blob + '|' + salt.toBase64();
}

QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data)
{
    return decryptBlob(EVP_aes_256_gcm(), privateKeyKeyLength, "Error initialising context with aes 256", key, data);
}

QByteArray extractPrivateKeySalt(const QByteArray &data)
{
    const QList<QByteArray> parts = splitCipherParts(data);
    // Part 0 is the cipher text, part 1 the IV, part 2 the salt. A blob of encryptStringSymmetric
    // has just two parts and gives an empty result.
    if (parts.size() < 3) {
        qCInfo(lcCse) << "Not enough parts found";
        return {};
    }
    return QByteArray::fromBase64(parts.at(2));
}

// Uses a 16-byte IV where private keys use 12 bytes; decryptBlob can read both.
QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data)
{
    return encryptBlob({ EVP_aes_128_gcm(), symmetricKeyLength, 16, "Error initializing context with aes_128" }, key, data);
}

QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data)
{
    return decryptBlob(EVP_aes_128_gcm(), symmetricKeyLength, "Error initialising context with aes 128", key, data);
}

QByteArray privateKeyToPem(QByteArray key)
{
    Bio in(BIO_new_mem_buf(key.constData(), key.size()));
    Bio out(BIO_new(BIO_s_mem()));
    if (!in || !out)
        return {};
    Pkey pkey(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    if (!pkey) {
        qCInfo(lcCse) << "Could not read the private key";
        dropOpenSslErrors();
        return {};
    }
    // Reading and writing the key again brings it into one form: PEM that starts with "BEGIN RSA
    // PRIVATE KEY" comes out with "BEGIN PRIVATE KEY".
    if (PEM_write_bio_PKCS8PrivateKey(out.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        qCInfo(lcCse) << "Could not write the private key";
        dropOpenSslErrors();
        return {};
    }
    return bioContents(out.get());
}

// The result is base64, while decryptStringAsymmetric expects raw bytes, so a caller has to decode
// in between. OAEP limits the input: a 2048-bit key with SHA-256 takes at most 256 - 2 * 32 - 2 =
// 190 bytes, and longer data fails.
QByteArray encryptStringAsymmetric(EVP_PKEY *publicKey, const QByteArray &data)
{
    if (!publicKey) {
        qCInfo(lcCse) << "No public key to encrypt with";
        return {};
    }
    PkeyCtx ctx = oaepContext(publicKey, true, lcCse);
    if (!ctx) {
        dropOpenSslErrors();
        return {};
    }
    size_t outLen = 0;
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &outLen, bytes(data), data.size()) != 1) {
        qCInfo(lcCse) << "Error retrieving the size of the encrypted data";
        dropOpenSslErrors();
        return {};
    }
    qCInfo(lcCse) << "Encryption Length:" << outLen;
    QByteArray out(static_cast<int>(outLen), '\0');
    if (EVP_PKEY_encrypt(ctx.get(), bytes(out), &outLen, bytes(data), data.size()) != 1) {
        qCInfo(lcCse) << "Could not encrypt key." << -1;
        dropOpenSslErrors();
        return {};
    }
    out.resize(static_cast<int>(outLen));
    return out.toBase64();
}

QByteArray decryptStringAsymmetric(EVP_PKEY *privateKey, const QByteArray &data)
{
    qCInfo(lcCseDecryption) << "Start to work the decryption.";
    if (!privateKey) {
        qCInfo(lcCseDecryption) << "No private key to decrypt with";
        return {};
    }
    PkeyCtx ctx = oaepContext(privateKey, false, lcCseDecryption);
    if (!ctx) {
        dropOpenSslErrors();
        return {};
    }
    // The size asked for first is an upper limit: with a 2048-bit key 256 bytes, even for a text
    // of 32. The resize at the end cuts off the rest, which would otherwise stay as zero bytes.
    size_t outLen = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &outLen, bytes(data), data.size()) <= 0) {
        qCInfo(lcCseDecryption) << "Could not determine the buffer length";
        dropOpenSslErrors();
        return {};
    }
    qCInfo(lcCseDecryption) << "Size of output is: " << outLen;
    qCInfo(lcCseDecryption) << "Size of data is: " << data.size();
    QByteArray out(static_cast<int>(outLen), '\0');
    if (EVP_PKEY_decrypt(ctx.get(), bytes(out), &outLen, bytes(data), data.size()) <= 0) {
        qCCritical(lcCseDecryption) << "Could not decrypt the data." << collectOpenSslErrors();
        return {};
    }
    qCInfo(lcCseDecryption) << "data decrypted successfully";
    out.resize(static_cast<int>(outLen));
    return out;
}

// The base64 alphabet has no "|", so finding one proves the new form. Data without a separator
// comes back as a single part, which the callers here reject by count.
QList<QByteArray> splitCipherParts(const QByteArray &data)
{
    const bool oldFormat = !data.contains('|');
    QList<QByteArray> parts;
    if (!oldFormat) {
        parts = data.split('|');
    } else {
        int from = 0;
        int at;
        // In the old form "AAAAfA==BBBB" the separator is found at 4: "AAAA" is the first part,
        // the search goes on from 8, and "BBBB" is added after the loop.
        while ((at = data.indexOf(oldSeparator, from)) >= 0) {
            parts.append(data.mid(from, at - from));
            from = at + oldSeparator.size();
        }
        parts.append(data.mid(from));
    }
    qCInfo(lcCse) << "found parts:" << parts.size();
    qCInfo(lcCse) << "old format?" << oldFormat;
    return parts;
}

QByteArray collectOpenSslErrors()
{
    Bio errors(BIO_new(BIO_s_mem()));
    if (!errors) {
        // Even without a buffer for the text the queue is emptied, which callers count on.
        ERR_clear_error();
        return {};
    }
    ERR_print_errors(errors.get());
    return bioContents(errors.get());
}

} // namespace EncryptionHelper
} // namespace FHC

QDebug operator<<(QDebug out, const std::string &str)
{
    return out << QString::fromStdString(str);
}
