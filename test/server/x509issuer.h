#pragma once

// OpenSSL steps shared by the self-signed certificate and the private CA.

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace FHC {
namespace TestServer {
namespace X509Issuer {

    enum class KeyType { Ec, Rsa };

    struct Request
    {
        QString commonName;
        KeyType keyType = KeyType::Ec;
        bool certificateAuthority = false;
        QByteArray extendedKeyUsage; // OpenSSL's words, e.g. "serverAuth,clientAuth"; empty: none
        QByteArray subjectAltName; // e.g. "IP:127.0.0.1,DNS:localhost"; empty: none
    };

    /**
     * Makes a key and a certificate valid for a day. Signed by the issuer's
     * key and named after it when both are given, else self-signed. Null
     * certificate and key on failure.
     */
    bool issue(const Request &request, const QSslCertificate &issuer, const QSslKey &issuerKey,
        QSslCertificate *certificate, QSslKey *key);

} // namespace X509Issuer
} // namespace TestServer
} // namespace FHC
