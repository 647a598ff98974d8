/*
 * Creates a root certificate and signs server and client certificates with its key; create must
 * have succeeded first, since both issue methods pass the stored root pair to X509Issuer.
 */
#include "server/certificateauthority.h"

namespace FHC {
namespace TestServer {

CertificateAuthority CertificateAuthority::create(const QString &commonName)
{
    X509Issuer::Request request;
    request.commonName = commonName;
    request.certificateAuthority = true;
    CertificateAuthority ca;
    // There is no parent to sign the root, so the issuer pair is null. The outcome is not returned
    // here; callers ask isNull.
    X509Issuer::issue(request, QSslCertificate(), QSslKey(), &ca._root.certificate, &ca._root.key);
    return ca;
}

SelfSignedCertificate CertificateAuthority::issueServer(KeyType keyType) const
{
    X509Issuer::Request request;
    request.commonName = QStringLiteral("127.0.0.1");
    request.keyType = keyType;
    request.extendedKeyUsage = "serverAuth";
    // Clients match the address they connect to against these names, so both ways of reaching the
    // local server are listed.
    request.subjectAltName = "IP:127.0.0.1,DNS:localhost";
    SelfSignedCertificate issued;
    X509Issuer::issue(request, _root.certificate, _root.key, &issued.certificate, &issued.key);
    return issued;
}

SelfSignedCertificate CertificateAuthority::issueClient(const QString &commonName, KeyType keyType) const
{
    X509Issuer::Request request;
    request.commonName = commonName;
    request.keyType = keyType;
    // Limits the certificate to client logins, as serverAuth does for the server's.
    request.extendedKeyUsage = "clientAuth";
    SelfSignedCertificate issued;
    X509Issuer::issue(request, _root.certificate, _root.key, &issued.certificate, &issued.key);
    return issued;
}

} // namespace TestServer
} // namespace FHC
