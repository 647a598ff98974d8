#pragma once

#include <QByteArray>

#include <openssl/evp.h>

#include <memory>

namespace FHC {
namespace TestServer {

/**
 * A running hash through libcrypto, which uses the processor's SHA
 * instructions: Qt's own SHA-1 made the server, hashing every upload for its
 * request log and checksum checks, slower than the client it serves.
 */
class Digest
{
public:
    enum class Algorithm { Md5, Sha1, Sha256, Sha3_256 };

    explicit Digest(Algorithm algorithm)
        : _context(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        _ok = _context && EVP_DigestInit_ex(_context.get(), md(algorithm), nullptr) == 1;
    }

    void addData(const char *data, qint64 size)
    {
        _ok = _ok && EVP_DigestUpdate(_context.get(), data, static_cast<size_t>(size)) == 1;
    }

    /// The hexadecimal digest; empty when libcrypto failed.
    QByteArray resultHex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!_ok || EVP_DigestFinal_ex(_context.get(), digest, &length) != 1)
            return QByteArray();
        _ok = false;
        return QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(length)).toHex();
    }

private:
    static const EVP_MD *md(Algorithm algorithm)
    {
        switch (algorithm) {
        case Algorithm::Md5:
            return EVP_md5();
        case Algorithm::Sha1:
            return EVP_sha1();
        case Algorithm::Sha256:
            return EVP_sha256();
        case Algorithm::Sha3_256:
            return EVP_sha3_256();
        }
        return EVP_sha1();
    }

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> _context;
    bool _ok = false;
};

} // namespace TestServer
} // namespace FHC
