#include "common/checksums/checksums.h"

#include <QIODevice>
#include <QLoggingCategory>

#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <functional>
#include <memory>

Q_LOGGING_CATEGORY(lcChecksums, "tidewell.sync.checksums", QtInfoMsg)

namespace FHC {

namespace {
    // Content is read in blocks of this many bytes into one buffer per computation.
    constexpr qint64 blockSize = 512000;

    bool environmentFlagSet(const char *name)
    {
        return !qEnvironmentVariable(name).isEmpty();
    }

    /**
     * Hands everything the device yields to `consume`, a block at a time.
     * False on a read error, or when the reads stop yielding data before
     * the device's end: anything short of the whole content is a failure.
     */
    bool readBlocks(QIODevice *device, const char *what, const std::function<void(const char *, qint64)> &consume)
    {
        if (!device || !device->isOpen() || !device->isReadable())
            return false;
        // Not zero-filled: only bytes just read are used, and most files are far smaller.
        const std::unique_ptr<char[]> buffer(new char[blockSize]);
        for (;;) {
            const qint64 read = device->read(buffer.get(), blockSize);
            if (read < 0) {
                qCWarning(lcChecksums) << "Read error while computing" << what << device->errorString();
                return false;
            }
            if (read == 0)
                break;
            consume(buffer.get(), read);
        }
        if (!device->atEnd()) {
            qCWarning(lcChecksums) << "Device stopped yielding data before its end while computing" << what;
            return false;
        }
        return true;
    }

    // OpenSSL's digests use the processor's hash instructions where it has
    // them; on large files that is several times faster than a plain loop.
    QByteArray calcCryptoHash(QIODevice *device, const EVP_MD *algorithm, const char *what)
    {
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1)
            return {};
        bool updated = true;
        const bool complete = readBlocks(device, what, [&](const char *data, qint64 size) {
            updated = updated && EVP_DigestUpdate(context.get(), data, static_cast<size_t>(size)) == 1;
        });
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!complete || !updated || EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
            return {};
        return QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(length)).toHex();
    }
}

QByteArray canonicalChecksumType(const QByteArray &checksumType)
{
    static const std::array<QByteArray, 5> known = {
        QByteArray(checksumTypeMd5),
        QByteArray(checksumTypeSha1),
        QByteArray(checksumTypeSha256),
        QByteArray(checksumTypeSha3_256),
        QByteArray(checksumTypeAdler32),
    };
    for (const auto &name : known) {
        if (name.compare(checksumType, Qt::CaseInsensitive) == 0)
            return name;
    }
    return {};
}

QByteArray calcMd5(QIODevice *device)
{
    return calcCryptoHash(device, EVP_md5(), "MD5");
}

QByteArray calcSha1(QIODevice *device)
{
    return calcCryptoHash(device, EVP_sha1(), "SHA1");
}

QByteArray calcSha256(QIODevice *device)
{
    return calcCryptoHash(device, EVP_sha256(), "SHA256");
}

QByteArray calcSha3_256(QIODevice *device)
{
    return calcCryptoHash(device, EVP_sha3_256(), "SHA3-256");
}

QByteArray calcAdler32(QIODevice *device)
{
    uLong value = adler32(0L, Z_NULL, 0);
    const bool complete = readBlocks(device, "Adler-32", [&](const char *data, qint64 size) {
        value = adler32(value, reinterpret_cast<const Bytef *>(data), static_cast<uInt>(size));
    });
    if (!complete)
        return {};
    return QByteArray::number(static_cast<qulonglong>(value), 16);
}

QByteArray makeChecksumHeader(const QByteArray &checksumType, const QByteArray &checksum)
{
    if (checksumType.isEmpty() || checksum.isEmpty())
        return {};
    return checksumType + ':' + checksum;
}

bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum)
{
    if (header.isEmpty()) {
        type->clear();
        checksum->clear();
        return true;
    }
    const int colon = header.indexOf(':');
    if (colon < 0)
        return false;
    *type = header.left(colon);
    *checksum = header.mid(colon + 1);
    return true;
}

QByteArray parseChecksumHeaderType(const QByteArray &header)
{
    const int colon = header.indexOf(':');
    if (colon < 0)
        return {};
    return header.left(colon);
}

QByteArray findBestChecksum(const QByteArray &checksums)
{
    if (checksums.isEmpty())
        return {};

    // Strongest first; the first one present wins wherever it stands.
    static const char *const preference[] = { "SHA3-256:", "SHA256:", "SHA1:", "MD5:", "ADLER32:" };
    const QByteArray upper = checksums.toUpper();
    int start = -1;
    for (const char *prefix : preference) {
        start = upper.indexOf(prefix);
        if (start >= 0)
            break;
    }
    if (start < 0) {
        qCWarning(lcChecksums) << "Failed to parse" << checksums;
        return {};
    }

    int end = checksums.indexOf(' ', start);
    if (end < 0)
        end = checksums.indexOf('<', start);
    if (end < 0)
        end = checksums.size();
    return checksums.mid(start, end - start);
}

bool uploadChecksumEnabled()
{
    static const bool enabled = !environmentFlagSet("FARHAVEN_DISABLE_CHECKSUM_UPLOAD");
    return enabled;
}

bool checksumComputationsDisabled()
{
    static const bool disabled = environmentFlagSet("FARHAVEN_DISABLE_CHECKSUM_COMPUTATIONS");
    return disabled;
}

} // namespace FHC
