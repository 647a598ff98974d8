#pragma once

#include "network/abstractsslerrorhandler.h"

namespace FHC {

/**
 * Lets a connection go on when the user approved every failing certificate
 * before, or approves them now in the "Untrusted Certificate" dialog.
 * Questions come one at a time: a batch that arrives while another is asked
 * waits, and takes that answer when it names the same certificates.
 */
class SslDialogErrorHandler : public AbstractSslErrorHandler
{
public:
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
        AccountPtr account) override;
};

} // namespace FHC
