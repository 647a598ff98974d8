/*
 * Decrypts a file piece by piece with a single OpenSSL context that carries the cipher state from
 * call to call. The constructor prepares the context, and chunkDecryption() counts the bytes
 * consumed to recognise the last chunk, whose final 16 bytes are the tag to verify. Errors are
 * reported through empty results and flags, not exceptions.
 */
#include "e2e/streamingdecryptor.h"

#include "e2e/encryptionhelper.h"

#include <openssl/evp.h>

namespace FHC {
namespace EncryptionHelper {

namespace {
    constexpr quint64 decryptBlockSize = 1024;
    unsigned char *bytes(QByteArray &a) { return reinterpret_cast<unsigned char *>(a.data()); }
    const unsigned char *bytes(const QByteArray &a) { return reinterpret_cast<const unsigned char *>(a.constData()); }
}

// Each early return leaves _isInitialized false, and later calls then return empty without setting
// _hasFailed. Callers therefore need isInitialized() to detect a bad key or size.
StreamingDecryptor::StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize)
    : _ctx(EVP_CIPHER_CTX_new())
    , _totalSize(totalSize)
{
    // A key of another length would make the cipher read past it.
    if (!_ctx || key.size() != symmetricKeyLength || iv.isEmpty() || totalSize == 0)
        return;
    if (!EVP_DecryptInit_ex(_ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr)) {
        qCCritical(lcCse) << "Could not init cipher";
        collectOpenSslErrors();
        return;
    }
    EVP_CIPHER_CTX_set_padding(_ctx, 0);
    // The length must be set after the cipher is chosen and before the IV is given, because GCM
    // otherwise assumes 12 bytes.
    if (!EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_GCM_SET_IVLEN, iv.size(), nullptr)) {
        qCCritical(lcCse) << "Could not set iv length";
        collectOpenSslErrors();
        return;
    }
    if (!EVP_DecryptInit_ex(_ctx, nullptr, nullptr, bytes(key), bytes(iv))) {
        qCCritical(lcCse) << "Could not set key and iv";
        collectOpenSslErrors();
        return;
    }
    _isInitialized = true;
}

StreamingDecryptor::~StreamingDecryptor()
{
    EVP_CIPHER_CTX_free(_ctx);
}

QByteArray StreamingDecryptor::fail()
{
    _hasFailed = true;
    collectOpenSslErrors();
    return {};
}

QByteArray StreamingDecryptor::chunkDecryption(const char *input, quint64 chunkSize)
{
    if (!_isInitialized) {
        qCCritical(lcCse) << "Decryption failed. Decryptor is not initialized!";
        return {};
    }
    if (_hasFailed) {
        qCCritical(lcCse) << "Decryption failed. An earlier chunk failed!";
        return {};
    }
    if (!input) {
        qCCritical(lcCse) << "Decryption failed. Incorrect input!";
        return fail();
    }
    if (chunkSize == 0) {
        qCCritical(lcCse) << "Decryption failed. Incorrect chunkSize!";
        return fail();
    }
    if (_decryptedSoFar == 0)
        qCDebug(lcCse) << "Decryption started";

    const quint64 newTotal = _decryptedSoFar + chunkSize;
    if (_isFinished || newTotal > _totalSize) {
        qCCritical(lcCse) << "Decryption failed. Chunk is out of range!";
        return fail();
    }
    // With a total of 3016, a first chunk of 2000 is all cipher text. A second of 1016 reaches the
    // total, so it is split into 1000 bytes of cipher text and the 16-byte tag.
    const bool isLastChunk = newTotal == _totalSize;
    const qint64 cipherLength = isLastChunk ? qint64(chunkSize) - EncryptionHelper::tagLength : qint64(chunkSize);
    // A last chunk of exactly 16 bytes is the tag alone and is allowed. One of 10 bytes gives -6
    // and fails, since part of the tag would already have been decrypted as content.
    if (cipherLength <= 0 && chunkSize != quint64(EncryptionHelper::tagLength)) {
        qCCritical(lcCse) << "Decryption failed. Invalid input size: " << cipherLength << " !";
        return fail();
    }

    QByteArray result;
    result.reserve(int(qMax<qint64>(cipherLength, 0)));
    QByteArray out(int(decryptBlockSize) + EncryptionHelper::tagLength - 1, '\0');
    quint64 done = 0;
    // Works in blocks of at most 1024 bytes: 3000 bytes of cipher text take steps of 1024, 1024
    // and 952.
    while (done < quint64(qMax<qint64>(cipherLength, 0))) {
        const int n = int(qMin<quint64>(decryptBlockSize, quint64(cipherLength) - done));
        int len = 0;
        if (!EVP_DecryptUpdate(_ctx, bytes(out), &len, reinterpret_cast<const unsigned char *>(input + done), n)) {
            qCCritical(lcCse) << "Could not decrypt";
            return fail();
        }
        result.append(out.constData(), len);
        done += quint64(n);
        _decryptedSoFar += quint64(n);
    }

    if (isLastChunk) {
        QByteArray tag(input + cipherLength, EncryptionHelper::tagLength);
        // The expected tag has to be set before the final call, which compares it with the one
        // computed over all chunks.
        if (!EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_GCM_SET_TAG, tag.size(), bytes(tag))) {
            qCCritical(lcCse) << "Could not set expected e2EeTag";
            return fail();
        }
        int len = 0;
        if (EVP_DecryptFinal_ex(_ctx, bytes(out), &len) != 1) {
            qCCritical(lcCse) << "Could finalize decryption";
            return fail();
        }
        result.append(out.constData(), len);
        // Counting the tag brings the sum to _totalSize, and _isFinished makes any further chunk
        // fail.
        _decryptedSoFar += EncryptionHelper::tagLength;
        _isFinished = true;
        qCDebug(lcCse) << "Decryption complete";
    }
    return result;
}

} // namespace EncryptionHelper
} // namespace FHC
