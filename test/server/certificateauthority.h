#pragma once

#include "server/selfsignedcertificate.h"
#include "server/x509issuer.h"

namespace FHC {
namespace TestServer {

/**
 * A private root CA made on the spot. It issues server certificates for
 * 127.0.0.1 and localhost and client certificates; a client that trusts
 * root() accepts the server's, and a server that trusts root() accepts the
 * client's. Issued pairs come in the same certificate-and-key type as the
 * self-signed one.
 */
class CertificateAuthority
{
public:
    using KeyType = X509Issuer::KeyType;

    /// Null root on failure.
    static CertificateAuthority create(const QString &commonName = QStringLiteral("Quaystone test root CA"));

    bool isNull() const { return _root.isNull(); }
    QSslCertificate root() const { return _root.certificate; }

    SelfSignedCertificate issueServer(KeyType keyType = KeyType::Ec) const;
    SelfSignedCertificate issueClient(const QString &commonName, KeyType keyType = KeyType::Ec) const;

private:
    SelfSignedCertificate _root;
};

} // namespace TestServer
} // namespace FHC
