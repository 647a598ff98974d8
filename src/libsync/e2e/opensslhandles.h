/*
 * Gives each OpenSSL pointer type a std::unique_ptr with its own free function, so that early
 * returns release it too. The PEM readers build a temporary memory BIO and return an owning key,
 * which is null when the BIO or the parsing fails, so test the handle before use.
 */
#pragma once

// Owning handles for the OpenSSL objects the encryption code makes, and the
// few conversions between them and Qt's byte arrays. Internal to e2e/.

#include <QByteArray>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace FHC {
namespace OpenSsl {

    struct CipherCtxFree { void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); } };
    struct PkeyCtxFree { void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); } };
    struct PkeyFree { void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); } };
    // Frees a whole BIO chain, so one handle on its head owns every link. A link must not be held
    // by a second handle as well, or it is freed twice.
    struct BioFree { void operator()(BIO *b) const { BIO_free_all(b); } };
    struct X509Free { void operator()(X509 *x) const { X509_free(x); } };
    struct X509ReqFree { void operator()(X509_REQ *x) const { X509_REQ_free(x); } };
    using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
    using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
    using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
    using Bio = std::unique_ptr<BIO, BioFree>;
    using X509Cert = std::unique_ptr<X509, X509Free>;
    using X509Req = std::unique_ptr<X509_REQ, X509ReqFree>;

    // The non-const data() detaches a shared array first, so writes do not reach its copies.
    // Either pointer is good only until the array is resized or destroyed.
    inline unsigned char *bytes(QByteArray &a) { return reinterpret_cast<unsigned char *>(a.data()); }
    inline const unsigned char *bytes(const QByteArray &a) { return reinterpret_cast<const unsigned char *>(a.constData()); }

    /// A read-only memory BIO over `data`, which must outlive it.
    inline Bio memoryBio(const QByteArray &data)
    {
        return Bio(BIO_new_mem_buf(data.constData(), data.size()));
    }

    // Drains the BIO in blocks: 5000 bytes in a memory BIO come as 4096 and then 904. What was
    // read is consumed, so a second call finds nothing.
    inline QByteArray bioContents(BIO *bio)
    {
        QByteArray out;
        char buffer[4096];
        int n;
        while ((n = BIO_read(bio, buffer, sizeof(buffer))) > 0)
            out.append(buffer, n);
        return out;
    }

    inline Pkey publicKeyFromPem(const QByteArray &pem)
    {
        Bio bio = memoryBio(pem);
        return Pkey(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    }

    inline Pkey privateKeyFromPem(const QByteArray &pem)
    {
        Bio bio = memoryBio(pem);
        return Pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    }

} // namespace OpenSsl
} // namespace FHC
