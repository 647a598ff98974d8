#include "common/checksums/checksums.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <QLoggingCategory>

#include <zlib.h>

#include <array>
#include <memory>

Q_LOGGING_CATEGORY(lcChecksums, "tidewell.sync.checksums", QtInfoMsg)

namespace FHC {

namespace {
    // Adler-32 reads in blocks of this many bytes into one buffer per computation.
    constexpr qint64 adlerBufferSize = 512000;

    bool environmentFlagSet(const char *name)
    {
        return !qEnvironmentVariable(name).isEmpty();
    }

    QByteArray calcCryptoHash(QIODevice *device, QCryptographicHash::Algorithm algorithm)
    {
        if (!device || !device->isOpen() || !device->isReadable())
            return {};
        QCryptographicHash hash(algorithm);
        // addData stops at the first read that yields nothing and tells
        // whether that was the real end; anything short of it is a failure.
        if (!hash.addData(device)) {
            qCWarning(lcChecksums) << "Could not read the whole device to compute a checksum:" << device->errorString();
            return {};
        }
        return hash.result().toHex();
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
    return calcCryptoHash(device, QCryptographicHash::Md5);
}

QByteArray calcSha1(QIODevice *device)
{
    return calcCryptoHash(device, QCryptographicHash::Sha1);
}

QByteArray calcSha256(QIODevice *device)
{
    return calcCryptoHash(device, QCryptographicHash::Sha256);
}

QByteArray calcSha3_256(QIODevice *device)
{
    return calcCryptoHash(device, QCryptographicHash::Sha3_256);
}

QByteArray calcAdler32(QIODevice *device)
{
    if (!device || !device->isOpen() || !device->isReadable())
        return {};

    auto buffer = std::make_unique<char[]>(adlerBufferSize);
    uLong value = adler32(0L, Z_NULL, 0);
    for (;;) {
        const qint64 read = device->read(buffer.get(), adlerBufferSize);
        if (read < 0) {
            qCWarning(lcChecksums) << "Read error while computing Adler-32:" << device->errorString();
            return {};
        }
        if (read == 0)
            break;
        value = adler32(value, reinterpret_cast<const Bytef *>(buffer.get()), static_cast<uInt>(read));
    }
    // A read that yields nothing before the end means the data stopped coming.
    if (!device->atEnd()) {
        qCWarning(lcChecksums) << "Device stopped yielding data before its end while computing Adler-32";
        return {};
    }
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
