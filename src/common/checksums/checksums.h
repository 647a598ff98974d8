#pragma once

#include "common/treelayexport.h"

#include <QByteArray>

#include <memory>

class QIODevice;
struct evp_md_ctx_st;

namespace FHC {

// Canonical names of the checksum types. They travel in checksum headers
// ("TYPE:value") and are stored in the journal, so their spelling is fixed.
constexpr const char checksumTypeMd5[] = "MD5";
constexpr const char checksumTypeSha1[] = "SHA1";
constexpr const char checksumTypeSha256[] = "SHA256";
constexpr const char checksumTypeSha3_256[] = "SHA3-256";
constexpr const char checksumTypeAdler32[] = "Adler32";

/**
 * The canonical spelling of a checksum type name, matched case-insensitively
 * ("sha1" and "ADLER32" give "SHA1" and "Adler32"); empty for an unknown type.
 * Servers are not consistent in how they spell the names.
 */
TREELAY_EXPORT QByteArray canonicalChecksumType(const QByteArray &checksumType);

/**
 * A checksum of content handed in piece by piece, for content that is not at
 * hand as one device, such as a download while it is being written.
 */
class TREELAY_EXPORT ChecksumCalculator
{
public:
    /// Any spelling of a known type name; an unknown one gives a calculator that is not valid.
    explicit ChecksumCalculator(const QByteArray &checksumType);
    ~ChecksumCalculator();
    ChecksumCalculator(const ChecksumCalculator &) = delete;
    ChecksumCalculator &operator=(const ChecksumCalculator &) = delete;

    bool isValid() const { return !_type.isEmpty(); }
    /// The canonical type name; empty when not valid.
    QByteArray type() const { return _type; }
    void addData(const char *data, qint64 size);
    /// The value as the calc functions below give it; empty when a step failed.
    /// Ends the calculation.
    QByteArray result();

private:
    QByteArray _type;
    std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st *)> _context;
    unsigned long _adler32 = 0;
    bool _ok = false;
};

/// Lower-case hexadecimal digest of what the open device yields; empty when it cannot be read.
TREELAY_EXPORT QByteArray calcMd5(QIODevice *device);
TREELAY_EXPORT QByteArray calcSha1(QIODevice *device);
TREELAY_EXPORT QByteArray calcSha256(QIODevice *device);
TREELAY_EXPORT QByteArray calcSha3_256(QIODevice *device);

/**
 * Adler-32 of what the open device yields, as lower-case hexadecimal without
 * leading zeros. No data at all gives "1", the checksum of empty input.
 * Empty when the device cannot be read to its end.
 */
TREELAY_EXPORT QByteArray calcAdler32(QIODevice *device);

/// "TYPE:value"; empty when either part is empty.
TREELAY_EXPORT QByteArray makeChecksumHeader(const QByteArray &checksumType, const QByteArray &checksum);

/**
 * Splits "TYPE:value" at its first colon. An empty header clears both outputs
 * and succeeds; a header without a colon fails and leaves the outputs alone.
 */
TREELAY_EXPORT bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum);

/// The text before the first colon; empty when there is none.
TREELAY_EXPORT QByteArray parseChecksumHeaderType(const QByteArray &header);

/**
 * The header of the strongest checksum in a server's list, such as
 * "MD5:... SHA1:..." (spelled as the server spelled it), or empty.
 */
TREELAY_EXPORT QByteArray findBestChecksum(const QByteArray &checksums);

/// False when FARHAVEN_DISABLE_CHECKSUM_UPLOAD held a value when first asked.
TREELAY_EXPORT bool uploadChecksumEnabled();

/// True when FARHAVEN_DISABLE_CHECKSUM_COMPUTATIONS held a value when first asked.
TREELAY_EXPORT bool checksumComputationsDisabled();

} // namespace FHC
