#pragma once

#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QLoggingCategory>
#include <QString>

#include <string>

class QFile;
typedef struct evp_pkey_st EVP_PKEY;

namespace FHC {

QUAYSTONESYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCse)
QUAYSTONESYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCseDecryption)
QUAYSTONESYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCseMetadata)

/// The end-to-end API below the account URL: relative, with its trailing slash.
QUAYSTONESYNC_EXPORT QString e2eeBaseUrl();

/**
 * The ciphers of end-to-end encryption, on OpenSSL's EVP interface. Every
 * function reports failure with an empty result: a caller that gets an empty
 * key, blob or text stops what it was doing. Nothing here logs key material.
 */
namespace EncryptionHelper {

    constexpr int tagLength = 16;
    constexpr int privateKeyKeyLength = 32; // AES-256-GCM
    constexpr int symmetricKeyLength = 16; // AES-128-GCM: metadata strings and file contents

    /// 32 lower-case hex digits of a new random UUID.
    QUAYSTONESYNC_EXPORT QByteArray generateRandomFilename();
    /// `size` random bytes; empty when the generator fails.
    QUAYSTONESYNC_EXPORT QByteArray generateRandom(int size);
    /// The 32-byte PBKDF2-HMAC-SHA1 key of the passphrase (UTF-8) and salt; empty on failure.
    QUAYSTONESYNC_EXPORT QByteArray generatePassword(const QString &passphrase, const QByteArray &salt);

    /// "base64(cipher+tag)|base64(iv)|base64(salt)" of the PEM private key; empty on failure.
    QUAYSTONESYNC_EXPORT QByteArray encryptPrivateKey(const QByteArray &key, const QByteArray &privateKey, const QByteArray &salt);
    /// The PEM private key inside a blob of encryptPrivateKey; empty on failure.
    QUAYSTONESYNC_EXPORT QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data);
    /// The salt a private-key blob carries in clear; empty when it has none.
    QUAYSTONESYNC_EXPORT QByteArray extractPrivateKeySalt(const QByteArray &data);

    /// "base64(cipher+tag)|base64(iv)" of the data under a 16-byte key; empty on failure.
    QUAYSTONESYNC_EXPORT QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data);
    /// The data inside a blob of encryptStringSymmetric; empty on failure.
    QUAYSTONESYNC_EXPORT QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data);

    /// The PEM private key as unencrypted PKCS#8 PEM; empty when it does not parse.
    QUAYSTONESYNC_EXPORT QByteArray privateKeyToPem(QByteArray key);

    /// Base64 of the RSA-OAEP (SHA-256) cipher text of `data`; empty on failure.
    QUAYSTONESYNC_EXPORT QByteArray encryptStringAsymmetric(EVP_PKEY *publicKey, const QByteArray &data);
    /// The plain bytes of a raw RSA-OAEP (SHA-256) cipher text; empty on failure.
    QUAYSTONESYNC_EXPORT QByteArray decryptStringAsymmetric(EVP_PKEY *privateKey, const QByteArray &data);

    /**
     * Writes the encrypted form of `input` (cipher text, then the 16-byte tag)
     * to `output` and the tag to `returnTag`. Both files are given closed.
     * False when a file does not open, a read or write falls short, or the
     * cipher fails; the output then holds no valid content.
     */
    QUAYSTONESYNC_EXPORT bool fileEncryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output, QByteArray &returnTag);
    /**
     * Writes the plain content of the encrypted `input` to `output`. False when
     * a file does not open, the input is shorter than the tag, a read or write
     * falls short or the tag does not match; the output must then be discarded.
     */
    QUAYSTONESYNC_EXPORT bool fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output);

    // Internal to the ciphers, public for their tests.
    /// The parts of a blob: split at "|", or in the old form at "fA==".
    QUAYSTONESYNC_EXPORT QList<QByteArray> splitCipherParts(const QByteArray &data);
    /// The text of OpenSSL's pending errors; empties the thread's error queue.
    QUAYSTONESYNC_EXPORT QByteArray collectOpenSslErrors();

} // namespace EncryptionHelper
} // namespace FHC

/// A standard string, read as UTF-8, written like a QString.
QUAYSTONESYNC_EXPORT QDebug operator<<(QDebug out, const std::string &str);
