/*
 * Shows the state of a server connection as a lock icon, with a menu of details behind it.
 * updateAccountState stores the account state and sets icon and tooltip; the menu is not built
 * then but each time it is about to open, from what the account holds at that moment.
 * slotUpdateMenu lists the server and cipher facts, trims the certificate chain and adds one
 * submenu per certificate, which buildCertMenu fills with an HTML table. Without a connected
 * account the button is hidden.
 */
#include "wizard/sslbutton.h"

#include "accounts/accountstate.h"
#include "common/utility.h"
#include "network/account.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QSslConfiguration>
#include <QWidgetAction>

namespace FHC {

// The default threshold is info, so debug messages of this category stay off unless a logging rule
// enables them.
Q_LOGGING_CATEGORY(lcSsl, "tidewell.gui.ssl", QtInfoMsg)

namespace {
    // A certificate field can hold several values; two units "A" and "B" become "A;B".
    QString joinedValues(const QStringList &values)
    {
        return values.join(QLatin1Char(';'));
    }

    // A details row; an empty value gives none. `value` is inserted as it is.
    QString row(const QString &label, const QString &value)
    {
        if (value.isEmpty())
            return QString();
        return QStringLiteral("<tr><td style=\"vertical-align: top;\"><b>") + label
            + QStringLiteral("</b></td><td style=\"vertical-align: bottom;\">") + value + QStringLiteral("</td></tr>");
    }

    // Adds a line that only informs: it is disabled and cannot be chosen.
    void addEntry(QMenu *menu, const QString &text)
    {
        menu->addAction(text)->setEnabled(false);
    }
}

SslButton::SslButton(QWidget *parent)
    : QToolButton(parent)
    , _menu(new QMenu(this))
{
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    // Filling the menu on aboutToShow keeps it current without rebuilding it on each state change.
    // InstantPopup opens it on a plain press of the button.
    connect(_menu, &QMenu::aboutToShow, this, &SslButton::slotUpdateMenu);
    setMenu(_menu);
}

void SslButton::updateAccountState(AccountState *accountState)
{
    // The null test must come first. Nothing is stored on this path, so _accountState keeps its
    // earlier value while the button is hidden.
    if (!accountState || !accountState->isConnected()) {
        setVisible(false);
        return;
    }
    setVisible(true);
    _accountState = accountState;

    AccountPtr account = _accountState->account();
    // The address scheme alone chooses the icon; the cipher is read only for https.
    if (account->url().scheme() == QLatin1String("https")) {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-https.svg")));
        const QSslCipher cipher = account->_sessionCipher;
        setToolTip(tr("This connection is encrypted using %1 bit %2.\n").arg(cipher.usedBits()).arg(cipher.name()));
    } else {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-http.svg")));
        setToolTip(tr("This connection is NOT secure as it is not encrypted.\n"));
    }
}

void SslButton::slotUpdateMenu()
{
    // Cleared first, so that entries from the last opening neither pile up nor remain when there
    // is no account state.
    _menu->clear();
    if (!_accountState)
        return;

    AccountPtr account = _accountState->account();
    addEntry(_menu, tr("Server version: %1").arg(account->serverVersion()));
    if (account->isHttp2Supported())
        addEntry(_menu, QStringLiteral("HTTP/2"));
    // Without encryption there is no cipher, session or certificate to list, so the menu ends
    // here.
    if (account->url().scheme() != QLatin1String("https")) {
        addEntry(_menu, tr("The connection is not secure"));
        return;
    }

    const QSslCipher cipher = account->_sessionCipher;
    addEntry(_menu, QStringList { cipher.protocolString(), cipher.authenticationMethod(), cipher.keyExchangeMethod(),
                        cipher.encryptionMethod() }
                        .join(QStringLiteral(", ")));
    if (account->_sessionTicket.isEmpty())
        addEntry(_menu, tr("No support for SSL session tickets/identifiers"));

    QList<QSslCertificate> chain = account->_peerCertificateChain;
    // The code below calls chain.last(), which needs a list that is not empty.
    if (chain.isEmpty()) {
        qCWarning(lcSsl) << "Empty certificate chain";
        return;
    }
    addEntry(_menu, tr("Certificate information:"));

    const QList<QSslCertificate> systemCerts = QSslConfiguration::systemCaCertificates();
    // Nothing above a certificate the system trusts matters.
    for (int i = 0; i < chain.size(); ++i) {
        if (systemCerts.contains(chain.at(i))) {
            // Keeps the trusted certificate itself: if the second of three is in the system's
            // list, the first two remain.
            chain = chain.mid(0, i + 1);
            break;
        }
    }
    // The root the chain's last certificate names as its issuer, if the system has it.
    const QSslCertificate &last = chain.last();
    for (const QSslCertificate &candidate : systemCerts) {
        if (candidate.issuerInfo(QSslCertificate::CommonName) == last.issuerInfo(QSslCertificate::CommonName)
            && candidate.issuerInfo(QSslCertificate::Organization) == last.issuerInfo(QSslCertificate::Organization)) {
            chain.append(candidate);
            break;
        }
    }

    const QList<QSslCertificate> approved = account->approvedCerts();
    // The chain starts with the server's own certificate, so walking it backwards puts the topmost
    // issuer first. In a chain of three, the server's certificate comes last with pos 2 and the
    // deepest indent.
    int pos = 0;
    for (auto it = chain.crbegin(); it != chain.crend(); ++it)
        _menu->addMenu(buildCertMenu(_menu, *it, approved, pos++, systemCerts));
}

// Builds the submenu for one certificate: the details become an HTML text in a label, and a
// QWidgetAction places that label in the menu. `pos` is the depth in the chain and only affects
// the indent of the title; `approved` and `systemCerts` decide the note and the self-signed mark.
QMenu *SslButton::buildCertMenu(QMenu *parent, const QSslCertificate &cert, const QList<QSslCertificate> &approved,
    int pos, const QList<QSslCertificate> &systemCerts)
{
    const QString cn = joinedValues(cert.subjectInfo(QSslCertificate::CommonName));
    const QString ou = joinedValues(cert.subjectInfo(QSslCertificate::OrganizationalUnitName));
    const QString org = joinedValues(cert.subjectInfo(QSslCertificate::Organization));
    const QString country = joinedValues(cert.subjectInfo(QSslCertificate::CountryName));
    const QString state = joinedValues(cert.subjectInfo(QSslCertificate::StateOrProvinceName));
    QString issuer = joinedValues(cert.issuerInfo(QSslCertificate::CommonName));
    // An issuer without a common name is shown by its organizational unit.
    if (issuer.isEmpty())
        issuer = joinedValues(cert.issuerInfo(QSslCertificate::OrganizationalUnitName));
    const QString sha1 = Utility::formatFingerprint(cert.digest(QCryptographicHash::Sha1).toHex(), false);
    const QByteArray sha256 = cert.digest(QCryptographicHash::Sha256).toHex();
    // The 64 hex digits are split into two lines of 32. Each half is escaped on its own, so that
    // the line break between them stays markup.
    const QString sha256Text = Utility::escape(Utility::formatFingerprint(sha256.left(sha256.size() / 2), false))
        + QStringLiteral("<br/>") + Utility::escape(Utility::formatFingerprint(sha256.mid(sha256.size() / 2), false));
    const QString serial = QString::fromUtf8(cert.serialNumber());
    const QString effective = cert.effectiveDate().date().toString(Qt::TextDate);
    const QString expires = cert.expiryDate().date().toString(Qt::TextDate);
    // Joined with spaces, which the details below turn into line breaks to show one name per line.
    const QString altNames = QStringList(cert.subjectAlternativeNames().values()).join(QLatin1Char(' '));

    // The label renders rich text and row() inserts values unchanged, so text from the certificate
    // goes through Utility::escape before it is put into the table.
    QString details = QStringLiteral("<html><body>");
    details += QStringLiteral("<h3>") + tr("Certificate Details") + QStringLiteral("</h3>");
    details += QStringLiteral("<table>");
    details += row(tr("Common Name (CN):"), Utility::escape(cn));
    // The breaks are put in after escaping; the other way round they would be escaped too and
    // appear as text.
    details += row(tr("Subject Alternative Names:"), Utility::escape(altNames).replace(QLatin1Char(' '), QStringLiteral("<br/>")));
    details += row(tr("Organization (O):"), Utility::escape(org));
    details += row(tr("Organizational Unit (OU):"), Utility::escape(ou));
    details += row(tr("State/Province:"), Utility::escape(state));
    details += row(tr("Country:"), Utility::escape(country));
    details += row(tr("Serial:"), Utility::escape(serial));
    details += QStringLiteral("</table>");
    details += QStringLiteral("<h3>") + tr("Issuer") + QStringLiteral("</h3>");
    details += QStringLiteral("<table>");
    details += row(tr("Issuer:"), Utility::escape(issuer));
    details += row(tr("Issued on:"), Utility::escape(effective));
    details += row(tr("Expires on:"), Utility::escape(expires));
    details += QStringLiteral("</table>");
    details += QStringLiteral("<h3>") + tr("Fingerprints") + QStringLiteral("</h3>");
    details += QStringLiteral("<table>");
    details += row(tr("SHA-256:"), sha256Text);
    details += row(tr("SHA-1:"), Utility::escape(sha1));
    details += QStringLiteral("</table>");
    // Matches the whole certificate, not just its name.
    if (approved.contains(cert))
        details += QStringLiteral("<p><b>") + tr("Note:") + QStringLiteral("</b> ") + tr("This certificate was manually approved")
            + QStringLiteral("</p>");
    details += QStringLiteral("</body></html>");

    QString title;
    // The first entry has no prefix; pos 2 gives four spaces, the arrow and a space.
    if (pos > 0)
        title = QString(2 * pos, QLatin1Char(' ')) + QChar(0x21AA) + QLatin1Char(' ');
    const QString name = cn.isEmpty() ? ou : cn;
    // A root from the system's list normally names itself as issuer too, so this test comes first
    // and keeps the self-signed mark off it. For the others the mark rests on equal common names
    // and units of issuer and subject, not on a check of the signature.
    if (systemCerts.contains(cert))
        title += name;
    else if (cert.issuerInfo(QSslCertificate::CommonName) == cert.subjectInfo(QSslCertificate::CommonName)
        && cert.issuerInfo(QSslCertificate::OrganizationalUnitName) == cert.subjectInfo(QSslCertificate::OrganizationalUnitName))
        title += tr("%1 (self-signed)").arg(name);
    else
        title += name;

    auto label = new QLabel(parent);
    label->setStyleSheet(QStringLiteral("QLabel { padding: 8px; }"));
    label->setTextFormat(Qt::RichText);
    label->setText(details);
    auto action = new QWidgetAction(parent);
    // The action takes ownership of the label.
    action->setDefaultWidget(label);
    auto menu = new QMenu(parent);
    // This is the text the parent menu shows for the submenu.
    menu->menuAction()->setText(title);
    menu->addAction(action);
    return menu;
}

} // namespace FHC
