/*
 * Computes content checksums with OpenSSL digests or zlib's Adler-32, and builds and takes apart
 * the "TYPE:value" headers that carry them. The calc functions share one path: the device is read
 * block by block into a ChecksumCalculator, whose result is kept only if the whole content was
 * read. The calculator has no mode field: a null digest context means Adler-32, and one flag
 * records whether it can still be used. A failed computation gives an empty value, not a partial
 * checksum.
 */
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
        // A set but empty variable counts as unset, while "0" or "false" counts as set, because
        // only emptiness is tested.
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
        // A read of 0 bytes does not by itself prove that the content is complete, so the device
        // has to confirm its end.
        if (!device->atEnd()) {
            qCWarning(lcChecksums) << "Device stopped yielding data before its end while computing" << what;
            return false;
        }
        return true;
    }

    QByteArray calcChecksum(QIODevice *device, const QByteArray &checksumType)
    {
        ChecksumCalculator calculator(checksumType);
        const bool complete = readBlocks(device, calculator.type().constData(), [&](const char *data, qint64 size) {
            calculator.addData(data, size);
        });
        // What was hashed before a failed read is dropped here, so a caller cannot mistake the
        // checksum of a prefix for that of the content.
        return complete ? calculator.result() : QByteArray();
    }

    const EVP_MD *cryptoAlgorithm(const QByteArray &canonicalType)
    {
        // These comparisons are case-sensitive, so the name must be canonical already. Adler32
        // ends at null like an unknown name, which is why the constructor handles it beforehand.
        if (canonicalType == checksumTypeMd5)
            return EVP_md5();
        if (canonicalType == checksumTypeSha1)
            return EVP_sha1();
        if (canonicalType == checksumTypeSha256)
            return EVP_sha256();
        if (canonicalType == checksumTypeSha3_256)
            return EVP_sha3_256();
        return nullptr;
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

// OpenSSL's digests use the processor's hash instructions where it has
// them; on large files that is several times faster than a plain loop.
ChecksumCalculator::ChecksumCalculator(const QByteArray &checksumType)
    : _type(canonicalChecksumType(checksumType))
    , _context(nullptr, EVP_MD_CTX_free)
{
    if (_type == checksumTypeAdler32) {
        _adler32 = adler32(0L, Z_NULL, 0);
        _ok = true;
        return;
    }
    const EVP_MD *algorithm = cryptoAlgorithm(_type);
    if (!algorithm) {
        _type.clear();
        return;
    }
    _context.reset(EVP_MD_CTX_new());
    // If OpenSSL fails here the type stays set, so the calculator counts as valid but result()
    // comes back empty.
    _ok = _context && EVP_DigestInit_ex(_context.get(), algorithm, nullptr) == 1;
}

ChecksumCalculator::~ChecksumCalculator() = default;

void ChecksumCalculator::addData(const char *data, qint64 size)
{
    if (!_ok)
        return;
    if (!_context) {
        // zlib takes at most 4 GiB a call.
        for (qint64 done = 0; done < size;) {
            // A size of 2.5 GiB goes in as 1 GiB, 1 GiB and 0.5 GiB; the running value links the
            // pieces, so the split does not change the checksum.
            const uInt piece = static_cast<uInt>(qMin<qint64>(size - done, 1 << 30));
            _adler32 = adler32(_adler32, reinterpret_cast<const Bytef *>(data + done), piece);
            done += piece;
        }
        return;
    }
    // One failed update turns the calculator off for good: later pieces are skipped and result()
    // is empty.
    _ok = EVP_DigestUpdate(_context.get(), data, static_cast<size_t>(size)) == 1;
}

QByteArray ChecksumCalculator::result()
{
    if (!_ok)
        return {};
    // A finalised digest context takes no more data, so the flag is dropped first; a second
    // result() gives an empty value.
    _ok = false;
    // The single byte "a" gives 0x00620062, written as "620062".
    if (!_context)
        return QByteArray::number(static_cast<qulonglong>(_adler32), 16);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(_context.get(), digest, &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(length)).toHex();
}

QByteArray calcMd5(QIODevice *device)
{
    return calcChecksum(device, checksumTypeMd5);
}

QByteArray calcSha1(QIODevice *device)
{
    return calcChecksum(device, checksumTypeSha1);
}

QByteArray calcSha256(QIODevice *device)
{
    return calcChecksum(device, checksumTypeSha256);
}

QByteArray calcSha3_256(QIODevice *device)
{
    return calcChecksum(device, checksumTypeSha3_256);
}

QByteArray calcAdler32(QIODevice *device)
{
    return calcChecksum(device, checksumTypeAdler32);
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
    // Only the first colon splits, so later ones stay in the value; ":abc" succeeds with an empty
    // type.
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
    // Upper-casing keeps the length, so a position found in this copy also fits the original, from
    // which the result is cut.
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

    // For "MD5:aa SHA1:bb" the start is 7 and no space follows, so the end is the size, 14, and
    // "SHA1:bb" is returned. With "SHA1:bb</x>" the value ends at the '<'.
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
    // The calc functions above do not ask this; ComputeChecksum::computeNow() and the
    // ChecksumStream constructor do.
    static const bool disabled = environmentFlagSet("FARHAVEN_DISABLE_CHECKSUM_COMPUTATIONS");
    return disabled;
}

} // namespace FHC
