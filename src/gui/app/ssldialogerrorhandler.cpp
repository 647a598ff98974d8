#include "app/ssldialogerrorhandler.h"

#include "network/account.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSslErrorDialog, "tidewell.gui.sslerrordialog", QtInfoMsg)

namespace FHC {

bool SslDialogErrorHandler::handleErrors(QList<QSslError> errors, const QSslConfiguration &conf,
    QList<QSslCertificate> *certs, AccountPtr account)
{
    Q_UNUSED(conf)
    Q_UNUSED(certs)
    // Certificates the user approved earlier are trusted by the account's own
    // configuration already; anything else would need the user's decision.
    for (const QSslError &error : qAsConst(errors)) {
        qCWarning(lcSslErrorDialog) << "Refusing an untrusted certificate for"
                                    << (account ? account->url().toString() : QString()) << ":" << error.errorString();
    }
    return false;
}

} // namespace FHC
