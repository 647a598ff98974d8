#pragma once

#include "network/account.h"

#include <QDialog>
#include <QList>
#include <QSslCertificate>
#include <QSslError>

class QCheckBox;
class QDialogButtonBox;
class QTextBrowser;

namespace FHC {

/**
 * "Untrusted Certificate": lists each certificate of a batch of TLS errors
 * that the user has not approved, with its errors and details, and asks
 * whether to trust it.
 */
class SslErrorDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SslErrorDialog(AccountPtr account, QWidget *parent = nullptr);

    /// True when nothing in the batch is unknown; otherwise fills the error page.
    bool checkFailingCertsKnown(const QList<QSslError> &errors);
    /// The user's decision, read once the dialog is finished.
    bool trustConnection();

    /// The certificates of the last batch neither approved nor null, each once.
    QList<QSslCertificate> unknownCerts() const { return _unknownCerts; }
    /// The HTML shown for the last batch with unknown certificates.
    QString errorPage() const { return _errorPage; }

    QString certDiv(const QSslCertificate &cert) const;
    QString styleSheet() const;

private:
    QString buildErrorPage(const QList<QSslError> &errors, const QStringList &additionalErrors) const;

    bool _allTrusted = false;
    QList<QSslCertificate> _unknownCerts;
    QString _errorPage;
    AccountPtr _account;
    QTextBrowser *_tbErrors;
    QCheckBox *_cbTrustConnect;
    QDialogButtonBox *_dialogButtonBox;
};

} // namespace FHC
