#pragma once

#include "quaystonesyncexport.h"

#include <QByteArray>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace FHC {
namespace EncryptionHelper {

    /**
     * Decrypts an encrypted file (AES-128-GCM cipher text, then the 16-byte tag)
     * chunk by chunk as it arrives. Chunks come in order and add up to the total
     * size; the final call holds the whole tag. The content is authentic only
     * once isFinished() is true. After any failure every later call fails too.
     */
    class QUAYSTONESYNC_EXPORT StreamingDecryptor
    {
    public:
        StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize);
        ~StreamingDecryptor();
        StreamingDecryptor(const StreamingDecryptor &) = delete;
        StreamingDecryptor &operator=(const StreamingDecryptor &) = delete;

        /// The plain bytes of this chunk; empty on failure (or for a final call of the tag alone).
        QByteArray chunkDecryption(const char *input, quint64 chunkSize);

        bool isInitialized() const { return _isInitialized; }
        bool isFinished() const { return _isFinished; }
        bool hasFailed() const { return _hasFailed; }

    private:
        QByteArray fail();

        EVP_CIPHER_CTX *_ctx = nullptr;
        bool _isInitialized = false;
        bool _isFinished = false;
        bool _hasFailed = false;
        quint64 _decryptedSoFar = 0;
        quint64 _totalSize = 0;
    };

} // namespace EncryptionHelper
} // namespace FHC
