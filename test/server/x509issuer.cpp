/*
 * Issues short-lived test certificates: it makes a fresh key, builds an X.509 certificate around
 * it and signs that with the same key or with a given issuer's. Qt's objects cross into OpenSSL
 * and back as PEM in memory BIOs. The order of steps in issue matters: the public key goes in
 * before the extension that hashes it, and signing comes last because the signature covers
 * everything else.
 */
#include "server/x509issuer.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace FHC {
namespace TestServer {
namespace X509Issuer {

namespace {
    // Taking the free function as a template argument leaves the deleter without state and ties
    // each alias below to its matching free call.
    template <typename T, void (*F)(T *)>
    struct Deleter
    {
        void operator()(T *p) const { F(p); }
    };
    using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
    using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
    using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

    QByteArray bioToBytes(BIO *bio)
    {
        // The pointer leads into the BIO's own buffer, so the bytes are copied to outlive it.
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        return QByteArray(data, static_cast<int>(size));
    }

    /// Reads from `bytes` without a copy: they must outlive the BIO.
    BioPtr bioFrom(const QByteArray &bytes)
    {
        return BioPtr(BIO_new_mem_buf(bytes.constData(), bytes.size()));
    }

    bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
    {
        // The context supplies the certificates for computed values: "hash" reads the subject's
        // public key, "keyid" the issuer's key identifier.
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
        X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!ext)
            return false;
        // X509_add_ext stores a copy, so ext is freed here whether or not that worked. The -1
        // appends it.
        const bool ok = X509_add_ext(cert, ext, -1) == 1;
        X509_EXTENSION_free(ext);
        return ok;
    }

    PKeyPtr generateKey(KeyType type)
    {
        return PKeyPtr(type == KeyType::Rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
    }

    void setRandomSerial(X509 *cert)
    {
        unsigned char serial[16];
        RAND_bytes(serial, sizeof serial);
        // Clearing the top bit, so that 0xC3 becomes 0x43, lets the serial encode in at most 16
        // bytes, as a set bit would need a leading zero byte.
        serial[0] &= 0x7f;
        BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
        BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
        BN_free(bn);
    }

    bool addExtensions(const Request &request, X509 *cert, X509 *issuer)
    {
        // A CA request returns from this branch, so its subjectAltName and extendedKeyUsage are
        // ignored.
        if (request.certificateAuthority) {
            return addExtension(cert, issuer, NID_basic_constraints, "critical,CA:TRUE")
                && addExtension(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign")
                && addExtension(cert, issuer, NID_subject_key_identifier, "hash");
        }
        if (!addExtension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE"))
            return false;
        if (!request.subjectAltName.isEmpty() && !addExtension(cert, issuer, NID_subject_alt_name, request.subjectAltName.constData()))
            return false;
        if (!request.extendedKeyUsage.isEmpty() && !addExtension(cert, issuer, NID_ext_key_usage, request.extendedKeyUsage.constData()))
            return false;
        return true;
    }
}

bool issue(const Request &request, const QSslCertificate &issuer, const QSslKey &issuerKey, QSslCertificate *certificate, QSslKey *key)
{
    *certificate = QSslCertificate();
    *key = QSslKey();
    PKeyPtr pkey = generateKey(request.keyType);
    if (!pkey)
        return false;

    // The issuer as OpenSSL objects; a self-signed certificate is its own issuer.
    X509Ptr issuerCert;
    PKeyPtr issuerPKey;
    const bool selfSigned = issuer.isNull() || issuerKey.isNull();
    if (!selfSigned) {
        // Both arrays are named locals because the BIOs read them in place; a temporary would be
        // gone before the parsing.
        const QByteArray certPem = issuer.toPem();
        const QByteArray keyPem = issuerKey.toPem();
        BioPtr certBio = bioFrom(certPem);
        BioPtr keyBio = bioFrom(keyPem);
        issuerCert.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
        issuerPKey.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
        if (!issuerCert || !issuerPKey)
            return false;
    }

    X509Ptr cert(X509_new());
    // The version field counts from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    setRandomSerial(cert.get());
    // Starting an hour back tolerates clocks that run behind: issued at 12:00, it holds from 11:00
    // until 12:00 the next day.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), pkey.get());

    // This points at the name inside the certificate, so the entries change it in place. They must
    // be complete before a self-signed certificate copies it as its issuer name.
    X509_NAME *name = X509_get_subject_name(cert.get());
    const QByteArray cn = request.commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Quaystone test server"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn.constData()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), selfSigned ? name : X509_get_subject_name(issuerCert.get()));

    X509 *signer = selfSigned ? cert.get() : issuerCert.get();
    if (!addExtensions(request, cert.get(), signer))
        return false;
    // With "always" this fails if the issuer has no subject key identifier. Of the certificates
    // made here only those for a CA carry one, so the others cannot act as issuer.
    if (!selfSigned && !addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always"))
        return false;
    if (X509_sign(cert.get(), selfSigned ? pkey.get() : issuerPKey.get(), EVP_sha256()) == 0)
        return false;

    BioPtr certBio(BIO_new(BIO_s_mem()));
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    // No cipher or passphrase is given, so the key is written unencrypted and QSslKey can read it
    // without one.
    if (PEM_write_bio_X509(certBio.get(), cert.get()) != 1
        || PEM_write_bio_PrivateKey(keyBio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return false;
    *certificate = QSslCertificate(bioToBytes(certBio.get()), QSsl::Pem);
    *key = QSslKey(bioToBytes(keyBio.get()), request.keyType == KeyType::Rsa ? QSsl::Rsa : QSsl::Ec, QSsl::Pem);
    // Qt yields a null object for PEM it cannot parse, so this check also covers the way back.
    return !certificate->isNull() && !key->isNull();
}

} // namespace X509Issuer
} // namespace TestServer
} // namespace FHC
