#pragma once

#include <QSslCertificate>
#include <QSslKey>

namespace FHC {
namespace TestServer {

/** A certificate and key made on the spot, for 127.0.0.1 and localhost. */
struct SelfSignedCertificate
{
    QSslCertificate certificate;
    QSslKey key;

    bool isNull() const { return certificate.isNull() || key.isNull(); }

    // An EC P-256 key (fast to make) and a certificate valid for a day,
    // with the subject alternative names 127.0.0.1 and localhost.
    static SelfSignedCertificate generate(const QString &commonName = QStringLiteral("127.0.0.1"));
};

} // namespace TestServer
} // namespace FHC
