#pragma once

#include "network/abstractsslerrorhandler.h"

namespace FHC {

/**
 * Decides about certificates the system does not trust. There is no dialog
 * to ask the user yet, so every such certificate is refused.
 */
class SslDialogErrorHandler : public AbstractSslErrorHandler
{
public:
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
        AccountPtr account) override;
};

} // namespace FHC
