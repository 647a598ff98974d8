#pragma once

#include "quaystonesyncexport.h"

#include <QList>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;

/**
 * Asked by an account when a TLS handshake reports errors. The account owns
 * its handler and deletes it through this interface.
 */
class QUAYSTONESYNC_EXPORT AbstractSslErrorHandler
{
public:
    virtual ~AbstractSslErrorHandler();

    /**
     * True when the connection may go on despite the errors. On true, `certs`
     * may receive certificates that become approved for the account.
     */
    virtual bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
        AccountPtr account) = 0;
};

} // namespace FHC
