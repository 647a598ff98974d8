/*
 * Decides whether a batch of TLS errors needs the user's say and, if so, builds the page and the
 * dialog that ask for it. The caller runs checkFailingCertsKnown first: it checks the batch
 * against the account's approved certificates and fills _unknownCerts, from which buildErrorPage
 * and certDiv then write the HTML. SslDialogErrorHandler shows the dialog only when that call
 * returned false, and reads trustConnection once the user has finished. Nothing here stores an
 * approval; the handler passes unknownCerts back to its own caller.
 */
#include "creds/sslerrordialog.h"

#include "common/utility.h"
#include "config/theme.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>

Q_LOGGING_CATEGORY(lcSslErrorDialog, "tidewell.gui.sslerrordialog", QtInfoMsg)

namespace FHC {

namespace {
    // Certificates effective before this date still show their SHA-1 fingerprint.
    const QDateTime sha1Cutoff(QDate(2016, 1, 1), QTime(0, 0), Qt::UTC);

    QString fingerprint(const QSslCertificate &cert, QCryptographicHash::Algorithm algorithm)
    {
        return Utility::formatFingerprint(cert.digest(algorithm).toHex(), true);
    }
}

SslErrorDialog::SslErrorDialog(AccountPtr account, QWidget *parent)
    : QDialog(parent)
    , _account(std::move(account))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setObjectName(QStringLiteral("SslErrorDialog"));
    resize(640, 560);

    auto grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    _tbErrors = new QTextBrowser(this);
    _tbErrors->setObjectName(QStringLiteral("_tbErrors"));
    _tbErrors->setOpenExternalLinks(true);
    grid->addWidget(_tbErrors, 0, 0);
    _cbTrustConnect = new QCheckBox(tr("Trust this certificate anyway"), this);
    _cbTrustConnect->setObjectName(QStringLiteral("_cbTrustConnect"));
    QFont font = _cbTrustConnect->font();
    font.setPointSize(11);
    _cbTrustConnect->setFont(font);
    grid->addWidget(_cbTrustConnect, 1, 0);
    _dialogButtonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    _dialogButtonBox->setObjectName(QStringLiteral("_dialogButtonBox"));
    grid->addWidget(_dialogButtonBox, 2, 0);

    setWindowTitle(tr("Untrusted Certificate"));

    QPushButton *okButton = _dialogButtonBox->button(QDialogButtonBox::Ok);
    // OK starts disabled and follows the check box, so the user has to tick it before accepting.
    // The clicked signal carries the new checked state, but it does not fire on setChecked(), so
    // ticking the box that way from code leaves OK as it was.
    okButton->setEnabled(false);
    okButton->setDefault(true);
    // When the theme forbids bad certificates the box cannot be clicked, so OK stays disabled and
    // cancelling is the way out that remains.
    _cbTrustConnect->setEnabled(!Theme::instance()->forbidBadSSL());
    connect(_cbTrustConnect, &QAbstractButton::clicked, okButton, &QWidget::setEnabled);
    connect(okButton, &QAbstractButton::clicked, this, &QDialog::accept);
    connect(_dialogButtonBox->button(QDialogButtonBox::Cancel), &QAbstractButton::clicked, this, &QDialog::reject);
}

QString SslErrorDialog::styleSheet() const
{
    // The selectors match the ids that buildErrorPage and certDiv write into their div tags; an id
    // renamed on one side silently loses its style.
    return QStringLiteral("#cert {margin-left: 5px;} "
                          "#ca_error { color:#a00011; margin-left:5px; margin-right:5px; }"
                          "#ca_error p { margin-top: 2px; margin-bottom:2px; }"
                          "#ccert { margin-left: 5px; }"
                          "#issuer { margin-left: 5px; }"
                          "tt { font-size: small; }");
}

// An error is passed over when its certificate is approved or already collected. Take a batch with
// two errors for an unknown certificate A, one for an approved B and one without a certificate:
// _unknownCerts ends as A alone, errorTexts holds two entries and additionalErrors one, and the
// result is false. A's second error is skipped here but still shown, since buildErrorPage goes
// through the whole batch again.
bool SslErrorDialog::checkFailingCertsKnown(const QList<QSslError> &errors)
{
    _unknownCerts.clear();
    const QList<QSslCertificate> approved = _account->approvedCerts();
    QStringList errorTexts;
    QStringList additionalErrors;
    for (const QSslError &error : errors) {
        const QSslCertificate cert = error.certificate();
        if (approved.contains(cert) || _unknownCerts.contains(cert))
            continue;
        errorTexts.append(error.errorString());
        if (cert.isNull())
            additionalErrors.append(error.errorString());
        else
            _unknownCerts.append(cert);
    }

    // The texts are tested and not _unknownCerts, because an error without a certificate must also
    // lead to a question. An empty batch counts as known.
    if (errorTexts.isEmpty()) {
        _allTrusted = true;
        return true;
    }

    _errorPage = buildErrorPage(errors, additionalErrors);
    // Owned by the view: the page lives as long as the dialog.
    auto document = new QTextDocument(_tbErrors);
    // The style sheet has to be registered before setHtml, which looks it up while parsing, and
    // under the same name as the link in the page head.
    document->addResource(QTextDocument::StyleSheetResource, QUrl(QStringLiteral("format.css")), styleSheet());
    document->setHtml(_errorPage);
    _tbErrors->setDocument(document);
    _tbErrors->show();
    return false;
}

QString SslErrorDialog::buildErrorPage(const QList<QSslError> &errors, const QStringList &additionalErrors) const
{
    QString page = QStringLiteral("<html><head>"
                                  "<link rel='stylesheet' type='text/css' href='format.css'>"
                                  "</head><body>");
    const QString host = _account->url().host(QUrl::FullyDecoded);
    page += QStringLiteral("<h3>") + tr("Cannot connect securely to <i>%1</i>:").arg(host) + QStringLiteral("</h3>");
    page += QStringLiteral("<div id=\"ca_errors\">");
    for (const QSslCertificate &cert : _unknownCerts) {
        page += QStringLiteral("<div id=\"ca_error\">");
        // Qt's own error texts, not the server's: shown as they are.
        for (const QSslError &error : errors) {
            if (error.certificate() == cert)
                page += QStringLiteral("<p>") + error.errorString() + QStringLiteral("</p>");
        }
        page += QStringLiteral("</div>");
        page += certDiv(cert);
        if (_unknownCerts.count() > 1)
            page += QStringLiteral("<hr/>");
    }
    if (!additionalErrors.isEmpty()) {
        page += QStringLiteral("<h4>") + tr("Additional errors:") + QStringLiteral("</h4>");
        for (const QString &text : additionalErrors)
            page += QStringLiteral("<div id=\"ca_error\"><p>") + text + QStringLiteral("</p></div>");
    }
    page += QStringLiteral("</div></body></html>");
    return page;
}

// The names in a certificate are whatever its maker wrote, so each goes through Utility::escape
// before it joins the HTML. The placeholder for an empty subject field is added after that step
// and therefore spells its angle brackets as entities.
QString SslErrorDialog::certDiv(const QSslCertificate &cert) const
{
    const auto orNotSpecified = [this](const QString &value) {
        return value.isEmpty() ? tr("&lt;not specified&gt;") : value;
    };
    QString div = QStringLiteral("<div id=\"cert\">");
    div += QStringLiteral("<h3>") + tr("with Certificate %1").arg(Utility::escape(cert.subjectInfo(QSslCertificate::CommonName)))
        + QStringLiteral("</h3>");
    div += QStringLiteral("<div id=\"ccert\">");
    const QStringList subject {
        tr("Organization: %1").arg(orNotSpecified(Utility::escape(cert.subjectInfo(QSslCertificate::Organization)))),
        tr("Unit: %1").arg(orNotSpecified(Utility::escape(cert.subjectInfo(QSslCertificate::OrganizationalUnitName)))),
        tr("Country: %1").arg(orNotSpecified(Utility::escape(cert.subjectInfo(QSslCertificate::CountryName)))),
    };
    div += QStringLiteral("<p>") + subject.join(QStringLiteral("<br/>")) + QStringLiteral("</p>");
    div += QStringLiteral("<p>");
    // The comparison is strict: a certificate effective from noon UTC on 31 December 2015 gets the
    // SHA-1 line, one effective from exactly midnight UTC on 1 January 2016 does not.
    if (cert.effectiveDate() < sha1Cutoff)
        div += tr("Fingerprint (SHA1): <tt>%1</tt>").arg(fingerprint(cert, QCryptographicHash::Sha1)) + QStringLiteral("<br/>");
    div += tr("Fingerprint (SHA-256): <tt>%1</tt>").arg(fingerprint(cert, QCryptographicHash::Sha256)) + QStringLiteral("<br/>");
    div += tr("Fingerprint (SHA-512): <tt>%1</tt>").arg(fingerprint(cert, QCryptographicHash::Sha512)) + QStringLiteral("<br/>");
    div += QStringLiteral("<br/>");
    div += tr("Effective Date: %1").arg(cert.effectiveDate().toString(Qt::TextDate)) + QStringLiteral("<br/>");
    div += tr("Expiration Date: %1").arg(cert.expiryDate().toString(Qt::TextDate)) + QStringLiteral("</p>");
    div += QStringLiteral("</div>");
    div += QStringLiteral("<h3>") + tr("Issuer: %1").arg(Utility::escape(cert.issuerInfo(QSslCertificate::CommonName)))
        + QStringLiteral("</h3>");
    div += QStringLiteral("<div id=\"issuer\">");
    const QStringList issuer {
        tr("Organization: %1").arg(Utility::escape(cert.issuerInfo(QSslCertificate::Organization))),
        tr("Unit: %1").arg(Utility::escape(cert.issuerInfo(QSslCertificate::OrganizationalUnitName))),
        tr("Country: %1").arg(Utility::escape(cert.issuerInfo(QSslCertificate::CountryName))),
    };
    div += QStringLiteral("<p>") + issuer.join(QStringLiteral("<br/>")) + QStringLiteral("</p>");
    div += QStringLiteral("</div>");
    div += QStringLiteral("</div>");
    return div;
}

bool SslErrorDialog::trustConnection()
{
    if (_allTrusted)
        return true;
    // The tick alone is no consent: it can still be set after Cancel, which is why ask() also
    // requires the Accepted result.
    const bool trusted = _cbTrustConnect->isChecked();
    qCInfo(lcSslErrorDialog) << "SSL-Connection is trusted: " << (trusted ? "true" : "false");
    return trusted;
}

} // namespace FHC
