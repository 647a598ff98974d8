#include "server/selfsignedcertificate.h"

#include "server/x509issuer.h"

namespace FHC {
namespace TestServer {

SelfSignedCertificate SelfSignedCertificate::generate(const QString &commonName)
{
    X509Issuer::Request request;
    request.commonName = commonName;
    request.extendedKeyUsage = "serverAuth,clientAuth";
    request.subjectAltName = "IP:127.0.0.1,DNS:localhost";
    SelfSignedCertificate result;
    X509Issuer::issue(request, QSslCertificate(), QSslKey(), &result.certificate, &result.key);
    return result;
}

} // namespace TestServer
} // namespace FHC
