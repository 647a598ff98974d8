// The lock button of an account: icon and tooltip by scheme, and the menu
// it builds for certificate chains, up to the system's roots.

#include "wizard/sslbutton.h"
#include "common/utility.h"
#include "fixtures/accountfixture.h"
#include "fixtures/certificatemaker.h"
#include "fixtures/scriptedprompter.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QSslConfiguration>
#include <QWidgetAction>
#include <QtTest>

using namespace FHC;
using CertTest::CertificateFields;
using CertTest::MadeCertificate;
using CertTest::makeCertificate;

namespace {

// Marks a certificate listed below its issuer. The expected titles put two spaces per level in
// front of it: two for the first certificate under the root, four for the next.
const QString arrow = QString(QChar(0x21AA)) + QLatin1Char(' ');

// Builds one certificate for a test row. With neither issuer given, the rows expect it to show as
// self-signed. `issuer` is a made certificate, while `claimedIssuer` is a bare QSslCertificate,
// which carries no private key, so it suits a root from the system store.
MadeCertificate make(const QList<QPair<QByteArray, QString>> &subject, const MadeCertificate *issuer = nullptr,
    const QSslCertificate &claimedIssuer = QSslCertificate(), const QString &altNames = QString())
{
    CertificateFields fields;
    fields.subject = subject;
    fields.issuer = issuer;
    fields.claimedIssuer = claimedIssuer;
    fields.altNames = altNames;
    // Only a certificate without alternative names is made as a CA, so even "leaf.example" is one
    // here; the certificate of certificateDetails() is not.
    fields.ca = !altNames.isEmpty() ? false : true;
    return makeCertificate(fields);
}

// Returns the text of every action in menu order, separators included, so comparing the whole list
// checks count and order as well as wording.
QStringList texts(QMenu *menu)
{
    QStringList out;
    for (QAction *action : menu->actions())
        out.append(action->text());
    return out;
}

// Finds the submenu with exactly this title and returns the text of the label that its first
// action carries. Every miss, such as an unknown title or an empty submenu, gives an empty string,
// so a caller's check for content fails instead of crashing.
QString details(QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == title && action->menu()) {
            auto widgetAction = qobject_cast<QWidgetAction *>(action->menu()->actions().value(0));
            auto label = widgetAction ? qobject_cast<QLabel *>(widgetAction->defaultWidget()) : nullptr;
            return label ? label->text() : QString();
        }
    }
    return QString();
}

} // namespace

// The tests share one account that stays connected. They write the scripted chain and session
// ticket straight into it and then have a fresh button build its menu, so no new handshake is
// needed. A test that changes the address, the HTTP/2 flag or the approved certificates puts them
// back, because later tests read the same account.
class TestSslButton : public QObject, public AccountTest::Fixture
{
    Q_OBJECT

    AccountStatePtr _state;
    // Filled at the end of initTestCase(), before chains_data() asks systemRoot() for a
    // certificate; if it is empty, the rows that need a root are left out.
    QList<QSslCertificate> _system;

    // The title expected for a system certificate: its common name, or its organizational unit if
    // it has none. Several values are joined with a semicolon.
    QString name(const QSslCertificate &cert)
    {
        const QString cn = cert.subjectInfo(QSslCertificate::CommonName).join(';');
        return cn.isEmpty() ? cert.subjectInfo(QSslCertificate::OrganizationalUnitName).join(';') : cn;
    }

    // The entries expected before the certificate part of an https menu: server version, cipher
    // line and, without a ticket, the note about missing session support. HTTP/2 has no entry
    // here, so the account's flag must be off.
    QStringList head(bool ticket)
    {
        AccountPtr account = _state->account();
        const QSslCipher cipher = account->_sessionCipher;
        QStringList out { QStringLiteral("Server version: ") + account->serverVersion(),
            QStringList { cipher.protocolString(), cipher.authenticationMethod(), cipher.keyExchangeMethod(), cipher.encryptionMethod() }.join(QStringLiteral(", ")) };
        if (!ticket)
            out.append(QStringLiteral("No support for SSL session tickets/identifiers"));
        return out;
    }

    // The first system root whose issuer names nothing earlier in the store repeats.
    QSslCertificate systemRoot() const
    {
        for (int i = 0; i < _system.size(); ++i) {
            const QSslCertificate &c = _system.at(i);
            // Compares names only, without checking a signature. Two missing common names also
            // count as equal, which is why the emptiness check below is needed.
            if (c.issuerInfo(QSslCertificate::CommonName) != c.subjectInfo(QSslCertificate::CommonName))
                continue;
            bool firstOfItsIssuer = true;
            // An earlier certificate with the same issuer common name and organization rules this
            // one out. A search by those two names that stops at its first match therefore ends at
            // the returned root.
            for (int j = 0; j < i; ++j) {
                if (_system.at(j).issuerInfo(QSslCertificate::CommonName) == c.issuerInfo(QSslCertificate::CommonName)
                    && _system.at(j).issuerInfo(QSslCertificate::Organization) == c.issuerInfo(QSslCertificate::Organization))
                    firstOfItsIssuer = false;
            }
            if (firstOfItsIssuer && !c.subjectInfo(QSslCertificate::CommonName).isEmpty())
                return c;
        }
        return QSslCertificate();
    }

private slots:
    // One connected https account: the self-signed server, approved once.
    void initTestCase()
    {
        QVERIFY(initSuite());
        TestServer::Server::Options options;
        options.https = true;
        QVERIFY(initServer(options));
        PromptTest::ScopedPrompter prompter;
        // Answers the certificate dialog as a user would: the trust box is ticked before the
        // dialog is accepted. The prompter lives to the end of this method, so it also covers the
        // connection below.
        prompter->dialogs = { [](QDialog *dialog) {
            dialog->findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect"))->click();
            return int(QDialog::Accepted);
        } };
        _state = restoreAlice();
        QVERIFY(_state);
        QVERIFY(connectAndSettle(_state));
        _system = QSslConfiguration::systemCaCertificates();
    }

    void iconAndTooltip()
    {
        SslButton button;
        button.updateAccountState(nullptr);
        QVERIFY(button.isHidden());
        button.updateAccountState(_state.data());
        QVERIFY(!button.isHidden());
        const QSslCipher cipher = _state->account()->_sessionCipher;
        QCOMPARE(button.toolTip(), QStringLiteral("This connection is encrypted using %1 bit %2.\n").arg(cipher.usedBits()).arg(cipher.name()));
        QVERIFY(!button.icon().isNull());
        QCOMPARE(button.popupMode(), QToolButton::InstantPopup);

        // Served over http, the same state shows the open lock and only two entries.
        AccountPtr account = _state->account();
        // Kept so that the shared account gets its https address back at the end.
        const QUrl https = account->url();
        QUrl http = https;
        http.setScheme(QStringLiteral("http"));
        account->setUrl(http);
        account->setHttp2Supported(true);
        button.updateAccountState(_state.data());
        QCOMPARE(button.toolTip(), QStringLiteral("This connection is NOT secure as it is not encrypted.\n"));
        button.slotUpdateMenu();
        // Without encryption there is no cipher, ticket or certificate entry; HTTP/2 shows up
        // because the flag was set above.
        QCOMPARE(texts(button.menu()), (QStringList { QStringLiteral("Server version: ") + account->serverVersion(),
                                           QStringLiteral("HTTP/2"), QStringLiteral("The connection is not secure") }));
        account->setHttp2Supported(false);
        account->setUrl(https);
    }

    // Chains run from the server's certificate up to its issuer, as a peer sends them, while
    // titles run from the root down. So { leaf, ca } gives "Private CA (self-signed)" first and
    // the indented "leaf.example" second.
    void chains_data()
    {
        QTest::addColumn<QList<QSslCertificate>>("chain");
        QTest::addColumn<QStringList>("titles");

        const MadeCertificate selfSigned = make({ { "CN", "self.example" } });
        QTest::newRow("self-signed") << QList<QSslCertificate> { selfSigned.certificate }
                                     << QStringList { QStringLiteral("self.example (self-signed)") };
        const MadeCertificate unitOnly = make({ { "OU", "Storage unit" } });
        QTest::newRow("no common name") << QList<QSslCertificate> { unitOnly.certificate }
                                        << QStringList { QStringLiteral("Storage unit (self-signed)") };
        const MadeCertificate ca = make({ { "CN", "Private CA" } });
        const MadeCertificate leaf = make({ { "CN", "leaf.example" } }, &ca);
        QTest::newRow("private chain") << QList<QSslCertificate> { leaf.certificate, ca.certificate }
                                       << QStringList { QStringLiteral("Private CA (self-signed)"), QStringLiteral("  ") + arrow + QStringLiteral("leaf.example") };
        QTest::newRow("empty chain") << QList<QSslCertificate>() << QStringList();

        const QSslCertificate root = systemRoot();
        if (root.isNull())
            return; // no system store: the rows below need one
        // Names the root as its issuer. The next row's chain leaves that root out, yet its titles
        // start with it, so the button has to find it in the system store.
        const MadeCertificate intermediate = make({ { "CN", "Intermediate" } }, nullptr, root);
        const MadeCertificate server = make({ { "CN", "server.example" } }, &intermediate);
        QTest::newRow("up to a system root")
            << QList<QSslCertificate> { server.certificate, intermediate.certificate }
            << QStringList { name(root), QStringLiteral("  ") + arrow + QStringLiteral("Intermediate"), QStringLiteral("    ") + arrow + QStringLiteral("server.example") };
        // Three certificates and three titles, but the root's name stands twice and "Intermediate"
        // does not appear.
        QTest::newRow("system certificate in the middle")
            << QList<QSslCertificate> { server.certificate, root, intermediate.certificate }
            << QStringList { name(root), QStringLiteral("  ") + arrow + name(root), QStringLiteral("    ") + arrow + QStringLiteral("server.example") };
    }

    void chains()
    {
        QFETCH(QList<QSslCertificate>, chain);
        QFETCH(QStringList, titles);
        AccountPtr account = _state->account();
        account->_peerCertificateChain = chain;
        account->_sessionTicket = QByteArray();
        SslButton button;
        button.updateAccountState(_state.data());
        // Has to be registered before the menu is built. It also makes the row fail if the warning
        // never comes.
        if (chain.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, "Empty certificate chain");
        button.slotUpdateMenu();
        // For "private chain" this adds up to six texts: three from head(), the heading and two
        // titles. An empty chain has neither heading nor titles.
        QStringList expected = head(false);
        if (!chain.isEmpty())
            expected += QStringLiteral("Certificate information:");
        expected += titles;
        QCOMPARE(texts(button.menu()), expected);
    }

    // A certificate's details: alternative names one per line, the approval note, escaping.
    void certificateDetails()
    {
        // The names hold characters that are special in HTML. The menu title must keep them as
        // they are, while the details must escape them.
        const MadeCertificate cert = make({ { "CN", "x<y.example" }, { "O", "Org & Co" } }, nullptr, QSslCertificate(),
            QStringLiteral("DNS:a.example,DNS:b.example,DNS:c.example"));
        AccountPtr account = _state->account();
        account->_peerCertificateChain = { cert.certificate };
        account->_sessionTicket = QByteArrayLiteral("ticket");
        const QList<QSslCertificate> approvedBefore = account->approvedCerts();
        account->setApprovedCerts({ cert.certificate });
        SslButton button;
        button.updateAccountState(_state.data());
        button.slotUpdateMenu();
        QVERIFY(!texts(button.menu()).contains(QStringLiteral("No support for SSL session tickets/identifiers")));
        const QString html = details(button.menu(), QStringLiteral("x<y.example (self-signed)"));
        // One name a line, in the order of the certificate's name map.
        const QString names = QStringList(cert.certificate.subjectAlternativeNames().values()).join(QStringLiteral("<br/>"));
        // Three names need two separators. This also keeps the next check meaningful, since every
        // text contains an empty string.
        QCOMPARE(names.count(QStringLiteral("<br/>")), 2);
        QVERIFY2(html.contains(names), qPrintable(html));
        QVERIFY(html.contains(QStringLiteral("x&lt;y.example")));
        QVERIFY(html.contains(QStringLiteral("Org &amp; Co")));
        QVERIFY(html.endsWith(QStringLiteral("<p><b>Note:</b> This certificate was manually approved</p></body></html>")));
        QVERIFY(!html.contains(QStringLiteral("State/Province:"))); // empty rows are left out
        // A SHA-256 digest is 32 bytes, so 64 hex digits, shown as two lines of 32 digits each.
        const QByteArray sha256 = cert.certificate.digest(QCryptographicHash::Sha256).toHex();
        QVERIFY(html.contains(Utility::formatFingerprint(sha256.left(32), false) + QStringLiteral("<br/>")
            + Utility::formatFingerprint(sha256.mid(32), false)));
        account->setApprovedCerts(approvedBefore);
    }

    // The button outlives the state it was given. Building the menu afterwards must neither touch
    // the deleted object nor add an entry. The state is a separate one on the same account, so the
    // shared `_state` stays intact.
    void destroyedStateLeavesMenuEmpty()
    {
        SslButton button;
        {
            auto state = new AccountState(_state->account());
            // Not connected: hidden, nothing held.
            button.updateAccountState(state);
            QVERIFY(button.isHidden());
            delete state;
        }
        button.slotUpdateMenu();
        QVERIFY(button.menu()->actions().isEmpty());
    }
};

// Creates the QApplication that the button and its menu need, then runs the test slots in the
// order they are declared.
QTEST_MAIN(TestSslButton)
#include "testsslbutton.moc"
